// Test helpers of the session message tests: a received message as bytes that a
// test can damage, times and a sample log record.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocol/session_messages.h"

namespace session_test {

// A received message as a byte vector that tests can damage.
struct Wire {
  std::vector<u8> bytes;

  explicit Wire(const NetMsgPtr& msg) {
    EXPECT_NE(msg, nullptr);
    if (msg == nullptr) return;
    u32 size;
    std::memcpy(&size, msg.get() + 8, 4);
    bytes.assign(msg.get(), msg.get() + size);
  }
  NetMsg View() const { return NetMsg(static_cast<const void*>(bytes.data()), Size()); }
  u32 Size() const { return static_cast<u32>(bytes.size()); }
  void SetU8(u32 at, u8 v) { bytes.at(at) = v; }
  void SetU16(u32 at, u16 v) { std::memcpy(&bytes.at(at + 1) - 1, &v, 2); }
  void SetU32(u32 at, u32 v) { std::memcpy(&bytes.at(at + 3) - 3, &v, 4); }
  u8 U8(u32 at) const { return bytes.at(at); }
  u16 U16(u32 at) const {
    u16 v;
    std::memcpy(&v, &bytes.at(at + 1) - 1, 2);
    return v;
  }
  u32 U32(u32 at) const {
    u32 v;
    std::memcpy(&v, &bytes.at(at + 3) - 3, 4);
    return v;
  }
  // Grows the message by `n` bytes of `fill` and fixes the size field.
  void Grow(u32 n, u8 fill) {
    bytes.insert(bytes.end(), n, fill);
    SetU32(8, Size());
  }
  // Cuts the message to `n` bytes and fixes the size field.
  void Cut(u32 n) {
    bytes.resize(n);
    if (n >= 12) SetU32(8, n);
  }
};

inline QD_Time MakeTime(u16 y, u16 mo, u16 d, u16 h, u16 mi, u16 s = 0, u16 ms = 0) {
  QD_Time t;
  t.wYear = y;
  t.wMonth = mo;
  t.wDay = d;
  t.wHour = h;
  t.wMinute = mi;
  t.wSecond = s;
  t.wMilliseconds = ms;
  return t;
}

// A record with a target, a 16-bit overflow in value1 and three distinct times.
inline SessionLogRecordFields SampleRecord(u64 mask) {
  SessionLogRecordFields fields;
  fields.target = "D:\\Backup\\0131";
  fields.value1 = 0x12345;  // 16-bit fields keep 0x2345
  fields.value2 = 9;
  fields.camera_mask = mask;
  fields.times[0] = MakeTime(2024, 1, 31, 8, 0);
  fields.times[1] = MakeTime(2024, 1, 30, 0, 0);
  fields.times[2] = MakeTime(2024, 1, 31, 23, 59, 59, 999);
  return fields;
}

}  // namespace session_test
