// Log databases made in code for the tests: day files written through the
// module's writer with reproducible records, and a callback that collects the
// reader's result arrays.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "companions/QenMDB/QenMDB.h"
#include "media/mdb_filters.h"

namespace logdb_fixture {

inline constexpr i64 kMsPerDay = 86400000;

// Milliseconds since 1899-12-30 of a local date and time.
inline i64 MsOf(u16 y, u16 mo, u16 d, u16 h = 0, u16 mi = 0, u16 s = 0, u16 ms = 0) {
  QD_Time t;
  t.wYear = y, t.wMonth = mo, t.wDay = d, t.wHour = h, t.wMinute = mi, t.wSecond = s, t.wMilliseconds = ms;
  mdb::OleDate o;
  mdb::TimeToOle(t, &o);
  i64 out = 0;
  mdb::OleToMilliseconds(o, &out);
  return out;
}

inline mdb::OleDate OleOfMs(i64 ms) {
  i64 s = ms / 1000;
  return mdb::OleFromSeconds(s, static_cast<u32>(ms - s * 1000));
}

inline QD_Time TimeOf(u16 y, u16 mo, u16 d, u16 h = 0, u16 mi = 0, u16 s = 0) {
  QD_Time t;
  t.wYear = y, t.wMonth = mo, t.wDay = d, t.wHour = h, t.wMinute = mi, t.wSecond = s;
  return t;
}

template <class R>
bool Write(const std::string& folder, u32 ymd, u32 kind_file, const std::vector<R>& records) {
  QenMdbWriter* w = QenMDB_OpenWriter(folder.c_str(), ymd, kind_file);
  if (w == nullptr) return false;
  bool ok = true;
  for (std::size_t at = 0; at < records.size() && ok; at += 5000) {
    mdb::RecordArray<R> a;
    std::size_t end = std::min(records.size(), at + 5000);
    a.records.assign(records.begin() + at, records.begin() + end);
    std::vector<u8> b(mdb::SerializedSize(a));
    ok = mdb::Serialize(a, b.data(), b.size()) &&
         QenMDB_WriteRecords(w, mdb::RecordTypeOf<R>(), b.data(), static_cast<u32>(b.size())) ==
             static_cast<i32>(end - at);
  }
  QenMDB_CloseWriter(w);
  return ok;
}

// `count` System records of one day, spread over it, sources 1-4, codes cycling
// through the System classes and a few others.
inline std::vector<mdb::SystemRecord> SystemDay(u16 y, u16 mo, u16 d, int count, u32 seed = 1) {
  static const u32 kCodes[] = {203, 204, 209, 210, 232, 234, 235, 236, 237, 100, 205};
  std::vector<mdb::SystemRecord> out(count);
  const i64 day = MsOf(y, mo, d);
  u32 x = seed;
  for (int i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    mdb::SystemRecord& r = out[i];
    r.time = OleOfMs(day + static_cast<i64>(i) * (kMsPerDay / count));
    r.event_code = kCodes[(x >> 8) % 11];
    std::snprintf(r.text, sizeof(r.text), "system event %d", i);
    r.values[0] = i;
    r.values[1] = (x >> 4) % 3;
    r.values[2] = 1 + (x >> 12) % 4;
    r.values[3] = 0;
    r.flag = (x >> 20) % 5 == 0 ? 1 : 0;
  }
  return out;
}

inline std::vector<mdb::PosRecord> PosDay(u16 y, u16 mo, u16 d, int count, u32 seed = 7) {
  static const char* kItems[] = {"Coffee", "Milk", "Bread", "Cheese", "Apples"};
  std::vector<mdb::PosRecord> out(count);
  const i64 day = MsOf(y, mo, d);
  u32 x = seed;
  for (int i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    mdb::PosRecord& r = out[i];
    r.value = 1 + (x >> 6) % 2;
    r.time = OleOfMs(day + static_cast<i64>(i) * (kMsPerDay / count));
    std::snprintf(r.text1, sizeof(r.text1), "%s", kItems[(x >> 10) % 5]);
    std::snprintf(r.text2, sizeof(r.text2), "%u.%02u", (x >> 14) % 20, (x >> 3) % 100);
    r.values[0] = 1 + (x >> 18) % 3;
    r.values[1] = 10;
    r.values[3] = (x >> 22) % 4 == 0 ? 1 : 0;
    r.flag = static_cast<u16>((x >> 5) % 1000);
  }
  return out;
}

// Collects result arrays of one type; can hold the reader inside a callback.
class Collector : public ITextOutCallBack {
 public:
  void OnTextOut(u32 type, u32 length, const u8* buffer, u32 user, u32, u32) override {
    std::unique_lock<std::mutex> lock(mu_);
    ++calls_;
    last_type_ = type;
    last_user_ = user;
    std::size_t consumed = 0;
    mdb::RecordArray<mdb::SystemRecord> sys;
    mdb::RecordArray<mdb::PosRecord> pos;
    if (type == mdb::kRecordSystem && mdb::Deserialize(buffer, length, &sys, &consumed)) {
      system.insert(system.end(), sys.records.begin(), sys.records.end());
      if (sys.value2 != 0) done_ = true;
    } else if (type == mdb::kRecordPos && mdb::Deserialize(buffer, length, &pos, &consumed)) {
      this->pos.insert(this->pos.end(), pos.records.begin(), pos.records.end());
      if (pos.value2 != 0) done_ = true;
    } else {
      bad_ = true;
    }
    in_callback_ = true;
    cv_.notify_all();
    if (hold_) cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !hold_; });
    in_callback_ = false;
    cv_.notify_all();
  }
  bool WaitDone() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return done_; });
  }
  bool WaitInCallback() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return calls_ > 0; });
  }
  void Hold(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = on;
    cv_.notify_all();
  }
  int calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  bool done() {
    std::lock_guard<std::mutex> lock(mu_);
    return done_;
  }
  bool bad() {
    std::lock_guard<std::mutex> lock(mu_);
    return bad_;
  }
  u32 last_user() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_user_;
  }

  std::vector<mdb::SystemRecord> system;
  std::vector<mdb::PosRecord> pos;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int calls_ = 0;
  u32 last_type_ = 0;
  u32 last_user_ = 0;
  bool done_ = false;
  bool bad_ = false;
  bool hold_ = false;
  bool in_callback_ = false;
};

// The serialised folder block of a Windows-form folder.
inline std::vector<u8> FolderBlock(const std::string& windows) {
  std::vector<u8> b(4 + 2 + windows.size() + 128, 0);
  u32 magic = mdb::kFilterInfoMagic;
  u16 n = static_cast<u16>(windows.size());
  std::memcpy(b.data(), &magic, 4);
  std::memcpy(b.data() + 4, &n, 2);
  std::memcpy(b.data() + 6, windows.data(), windows.size());
  return b;
}

inline std::vector<u8> QueryBlock(const mdb::MdbQueryInfo& q) {
  std::vector<u8> b(mdb::SerializedSize(q));
  mdb::Serialize(q, b.data(), b.size());
  return b;
}

}  // namespace logdb_fixture
