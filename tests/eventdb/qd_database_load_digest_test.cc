// The items every load builds, pinned field by field: generated databases with
// deleted runs, damaged stamps, repeated-hour events, skipped states and names
// without a date go through each open and loader, and a digest of every item
// (every field, both lists, in order) and of the markers and the day index must
// be the one the loaders gave before they were made faster.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>

#include "tests/eventdb/qd_database_fixture.h"

namespace {

using namespace dbtest;

// FNV-1a over a canonical text of everything a load leaves behind.
class Digest {
 public:
  void Add(std::string_view text) {
    for (unsigned char c : text) hash_ = (hash_ ^ c) * 1099511628211ull;
    hash_ = (hash_ ^ 0xFF) * 1099511628211ull;  // field separator
  }
  void Add(u64 n) { Add(std::to_string(n)); }
  u64 value() const { return hash_; }

 private:
  u64 hash_ = 14695981039346656037ull;
};

void AddItem(Digest* d, const EventItem2& e) {
  for (u64 n : {u64{e.host_mapping}, u64{e.state}, u64{e.media_type}, u64{e.folder_kind}, u64{e.codec_type},
                u64{e.flags}, u64{e.media_size}, u64{e.duration}, u64{e.frame_count}, u64{e.tz_value},
                static_cast<u64>(static_cast<i64>(e.dst_correction)), u64{e.fixed_path}, u64{e.link_token}}) {
    d->Add(n);
  }
  for (const std::string& t : {std::string(e.start), std::string(e.end), std::string(e.time_name),
                               std::string(e.folder), std::string(e.host), std::string(e.full_path)}) {
    d->Add(t);
  }
}

u64 DigestOf(QD_DataBase* db, u32* items) {
  Digest d;
  *items = 0;
  for (u32 list = 0; list < 2; ++list) {
    d.Add(static_cast<u64>(db->GetItemCount(list)));
    for (i32 k = 0; k < db->GetItemCount(list); ++k) {
      AddItem(&d, *db->GetItem(list, k, kGetExact));
      ++*items;
    }
  }
  d.Add(db->mode());
  d.Add(db->source_kind());
  d.Add(db->newest_time_text());
  d.Add(static_cast<u64>(db->newest_position()));
  d.Add(db->newest_repeat_flag());
  d.Add(db->oldest_position());
  d.Add(db->oldest_date_text());
  d.Add(db->GetFromText());
  d.Add(db->GetToText());
  for (i32 m = 0; m < db->GetMonthCount(); ++m) {
    const MonthDays* e = db->GetMonthAt(m);
    d.Add(std::string(e->Key()));
    for (int day = 0; day < kDaysPerEntry; ++day) d.Add(e->day_positions[day]);
  }
  return d.value();
}

// Events of several days, one a minute, with every kind of damage a record
// may carry in its stamps, some in the repeated hour, some in states that do
// not load and some whose name has no date.
std::vector<EventItem2> DamagedDays(u32 days) {
  std::vector<EventItem2> items;
  for (u32 day = 0; day < days; ++day) {
    const std::string date = samplegen::AddMs("20090301000000000", i64{day} * 86'400'000).substr(0, 8);
    auto part = DayOf(date, 1200, "0300");
    items.insert(items.end(), part.begin(), part.end());
  }
  const char* damaged_ends[] = {"20090230030435006", "2009010110x000000", "20090101250000000",
                                "20090101095959000", "", "20090131100000000", "20090301030000000"};
  for (size_t i = 0; i < items.size(); ++i) {
    EventItem2& e = items[i];
    if (i % 7 == 0) {
      e.end = damaged_ends[(i / 7) % std::size(damaged_ends)];
      e.dst_correction = (i % 2 == 0) ? 0 : ((i % 3 == 0) ? -60 : 60);
    }
    if (i % 11 == 0) e.start = e.time_name.substr(0, 14) + "9x9";
    if (i % 13 == 0) e.start = e.end = "";  // no times at all
    if (i % 17 == 0) e.tz_value = static_cast<u32>(i);
    if (i % 19 == 0) e.state = static_cast<u32>(i % 8);
    if (i % 23 == 0) {
      e.folder_kind = 1;
      e.folder = "d:\\rec\\qddst\\a much longer folder name than most\\";
    }
    if (i % 29 == 0) e.time_name = e.time_name.substr(0, 6) + "x" + e.time_name.substr(7);
    if (i % 31 == 0) e.time_name = e.time_name.substr(0, 12);
    if (i % 37 == 0) e.flags |= kItemFlagComplete;
    e.media_type = static_cast<u32>(i % 41 == 0 ? kMediaWav : kMediaAvi);
  }
  return items;
}

std::vector<samplegen::DeletedRun> Deletions(u32 records) {
  std::vector<samplegen::DeletedRun> runs;
  for (u32 i = 5; i + 40 < records; i += 97) runs.push_back({i, 1 + i % 40});
  return runs;
}

class DbLoadDigestTest : public DbTest {};

TEST_F(DbLoadDigestTest, EveryLoadBuildsTheItemsItAlwaysBuilt) {
  const auto big = DamagedDays(5);       // 6,000 records: the index opens
  const auto small = DamagedDays(1);     // 1,200 records: whole in memory
  const std::string big_path = Write(big, Deletions(static_cast<u32>(big.size())), {}, "CAM01.DB");
  const std::string small_path = Write(small, Deletions(static_cast<u32>(small.size())), {}, "CAM02.DB");
  struct Case {
    const char* what;
    std::function<bool(QD_DataBase*)> load;
    u64 digest;
  } cases[] = {
      {"recent window, whole file", [&](QD_DataBase* db) { return db->OpenAllInMemory(big_path, 0xFFFFFFFFLL, nullptr); },
       0x8c253df7078da8e0ull},
      {"recent window, 26 hours", [&](QD_DataBase* db) { return db->OpenAllInMemory(big_path, 93'600'000, nullptr); },
       0x3bf426c37438e269ull},
      {"small file whole", [&](QD_DataBase* db) { return db->Open(small_path, FALSE, nullptr); }, 0x88015f53095e394full},
      {"index and the newest day", [&](QD_DataBase* db) { return db->Open(big_path, TRUE, nullptr); }, 0xe9a0dfe1fcdb4a18ull},
      {"one day with its lead-in",
       [&](QD_DataBase* db) { return db->Open(big_path, FALSE, nullptr) && db->LoadDay("20090303"); }, 0x5b60cb424febdd54ull},
      {"a range of days",
       [&](QD_DataBase* db) { return db->Open(big_path, FALSE, nullptr) && db->LoadRange("20090302", "20090304"); },
       0x386f5490198bed62ull},
      {"refresh after a day",
       [&](QD_DataBase* db) {
         return db->Open(big_path, FALSE, nullptr) && db->LoadDay("20090304") && db->Refresh();
       },
       0xfa70bd62eac3a6bfull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QD_DataBase db;
    db.SetAviReader(nullptr);
    ASSERT_TRUE(c.load(&db));
    u32 items = 0;
    const u64 digest = DigestOf(&db, &items);
    EXPECT_GT(items, 100u);
    EXPECT_EQ(digest, c.digest) << std::hex << "0x" << digest << " over " << std::dec << items << " items";
  }
}

}  // namespace
