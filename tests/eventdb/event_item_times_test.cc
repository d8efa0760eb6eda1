// The start and end stamps of items loaded from records: which stamps count as
// known, the span they give, and that the durations a load stores are the
// 32-bit differences of the texts, whatever damage the stamps carry.
#include <gtest/gtest.h>

#include "core/qd_time.h"
#include "tests/eventdb/qd_database_fixture.h"

namespace {

using namespace dbtest;

// An event whose record carries the given start milliseconds and end stamp as
// they stand (no check), with a daylight-saving correction when non-zero.
EventItem2 WithTimes(const std::string& time_name, const std::string& ms, const std::string& end, i32 correction = 0) {
  EventItem2 e = Ev(time_name, kEventNormal, 0, 0);
  e.start = time_name.substr(0, 14) + ms;
  e.end = end;
  e.dst_correction = correction;
  return e;
}

RawEventRecord RecordOf(const EventItem2& e) {
  RawEventRecord r{};
  EXPECT_TRUE(samplegen::MakeRecord(e, &r));
  return r;
}

TEST(EventItemTimesTest, StampsFromRecords) {
  const std::string name = "20090102030405006";
  const struct {
    const char* what;
    std::string ms, end;
    i32 correction;
    bool times;        // both stamps known
    u32 duration;      // ms
    std::string kept_end;  // the end text the item keeps ("" = forgotten)
  } cases[] = {
      {"thirty seconds", "006", "20090102030435006", 0, true, 30000, "20090102030435006"},
      {"milliseconds count", "006", "20090102030405999", 0, true, 993, "20090102030405999"},
      {"equal stamps last a second", "006", "20090102030405006", 0, true, 1000, "20090102030406006"},
      {"an end before the start, without a correction", "006", "20080301000000006", 0, false, 0, ""},
      {"an end an hour early, corrected", "006", "20090102020435006", -60, true, 30000, "20090102030435006"},
      {"an end corrected the wrong way", "006", "20090102020435006", 60, false, 0, ""},
      {"February 30th", "006", "20090230030435006", 0, false, 0, "20090230030435006"},
      {"29 February of a common year", "006", "20090229000000000", 0, false, 0, "20090229000000000"},
      {"hour 24", "006", "20090102240000000", 0, false, 0, "20090102240000000"},
      {"minute 60", "006", "20090102036000000", 0, false, 0, "20090102036000000"},
      {"month 13", "006", "20091302030435006", 0, false, 0, "20091302030435006"},
      {"year 0099", "006", "00990102030435006", 0, false, 0, "00990102030435006"},
      {"a letter in the end", "006", "2009010203043500x", 0, false, 0, "2009010203043500x"},
      {"a letter in the start", "0x6", "20090102030435006", 0, false, 0, "20090102030435006"},
      {"a sign in the end", "006", "+0090102030435006", 0, false, 0, "+0090102030435006"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EventItem2 item(RecordOf(WithTimes(name, c.ms, c.end, c.correction)));
    EXPECT_EQ((item.flags & kItemFlagTimes) != 0, c.times);
    EXPECT_EQ(item.duration, c.duration);
    EXPECT_EQ(item.end, c.kept_end);
  }
}

// Every byte value in every place of an end stamp: the stamp counts exactly
// when all 17 characters are digits naming a calendar time at or after the start.
TEST(EventItemTimesTest, EveryCharacterOfAStampIsChecked) {
  const std::string name = "20090102030405006";
  const std::string base_end = "20090102030435006";
  for (size_t at = 0; at < base_end.size(); ++at) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string end = base_end;
      end[at] = static_cast<char>(byte);
      if (byte == 0) continue;  // a NUL ends the field's text: another length
      bool digits = true;
      for (char c : end) digits = digits && c >= '0' && c <= '9';
      const bool valid = digits && QD_Time(end).HasCalendarPosition() && end >= name;
      EventItem2 item(RecordOf(WithTimes(name, "006", end)));
      ASSERT_EQ((item.flags & kItemFlagTimes) != 0, valid) << at << " " << byte;
      if (valid) {
        const i64 span = QD_Time(item.end).DiffMs(QD_Time(item.start));
        ASSERT_EQ(item.duration, static_cast<u32>(std::min<i64>(span, 0xFFFFFFFFll))) << at << " " << byte;
      }
    }
  }
}

TEST(EventItemTimesTest, TheCalendarTestIsTheCalendarFormsValidity) {
  for (u16 year : {0, 99, 100, 101, 1900, 2000, 2008, 2009, 2100, 9999, 10000, 65535}) {
    for (u16 month = 0; month <= 13; ++month) {
      for (u16 day = 0; day <= 32; ++day) {
        for (u16 hour : {0, 23, 24}) {
          for (u16 minute : {0, 59, 60}) {
            for (u16 second : {0, 59, 60, 65535}) {
              QD_Time t;
              t.wYear = year;
              t.wMonth = month;
              t.wDay = day;
              t.wHour = hour;
              t.wMinute = minute;
              t.wSecond = second;
              ASSERT_EQ(t.HasCalendarPosition(), t.ToOleDateTime().valid)
                  << year << "-" << month << "-" << day << " " << hour << ":" << minute << ":" << second;
            }
          }
        }
      }
    }
  }
}

class LoadedDurationsTest : public DbTest {};

// A load builds its items in place; what it stores must be what storing a copy
// gives: the 32-bit difference of the two texts when both are there, else 0.
TEST_F(LoadedDurationsTest, EveryLoadedDurationIsTheDifferenceOfItsTexts) {
  std::vector<EventItem2> items = DayOf("20090101", 300);
  const char* damaged_ends[] = {"20090230030435006", "2009010110x000000", "20090101250000000",
                                "20090101095959000", "20090101100000000", "20090131100000000"};
  for (size_t i = 0; i < items.size(); i += 7) {
    items[i].end = damaged_ends[(i / 7) % std::size(damaged_ends)];
    items[i].dst_correction = (i % 2 == 0) ? 0 : 60;
  }
  items[5].start = items[5].time_name.substr(0, 14) + "9x9";
  const std::string path = Write(items, {{10, 3}, {100, 1}});

  for (bool whole_file : {true, false}) {
    SCOPED_TRACE(whole_file ? "recent window" : "one day");
    QD_DataBase db;
    if (whole_file) {
      ASSERT_TRUE(db.OpenAllInMemory(path, 0xFFFFFFFFLL, nullptr));
    } else {
      ASSERT_TRUE(db.Open(path, FALSE, nullptr));
      ASSERT_TRUE(db.LoadDay("20090101"));
    }
    ASSERT_GT(db.GetItemCount(0), 250);
    for (i32 k = 0; k < db.GetItemCount(0); ++k) {
      const EventItem2* item = db.GetItem(0, k, 0);
      ASSERT_NE(item, nullptr);
      const u32 expected = HasTimeRange(*item) ? static_cast<u32>(DiffMsTexts(item->start, item->end)) : 0;
      EXPECT_EQ(item->duration, expected) << item->time_name << " " << item->start << " " << item->end;
    }
  }
}

}  // namespace
