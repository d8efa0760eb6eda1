// Tests of EventItem2: the state rules, the record mapping both ways (with texts
// that do not fit), the duration rules and the comparisons by time name.
#include "eventdb/event_item2.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "core/app_folders.h"
#include "platform/file_attributes.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// Zeroing the whole struct gives state 0, no flags and a NUL at the start of each text field, so a
// test sets just what its case needs.
RawEventRecord ZeroRecord() {
  RawEventRecord r;
  std::memset(&r, 0, sizeof(r));
  return r;
}

// The start equals the time name, because a record keeps no full start stamp. The end lies exactly
// one minute later. The duration is deliberately left unset, since reading a record has to work it
// out.
EventItem2 WavItem() {
  EventItem2 item;
  item.state = kEventNormal;
  item.media_type = kMediaWav;
  item.media_size = 123456;
  item.time_name = "20090102030405006";
  item.folder = "d:\\rec\\0102\\";
  item.start = "20090102030405006";
  item.end = "20090102030505006";
  item.tz_value = 480;
  item.dst_correction = -60;
  item.flags = kItemFlagTimes | kItemFlagTimeZone | kItemFlagComplete;
  return item;
}

// ---- State rules ---------------------------------------------------------

struct StateCase {
  // A row such as {4, 2, 0, 1, 7} reads: from state 4, ask for state 2 without apply; the call
  // returns 1 and the item ends in state 7.
  u32 from;
  u32 to;
  // In the table this decides the outcome just for changes out of 4 and 7. It does not open the
  // fixed states: {5, 1, 1, 0, 5} is refused although apply is 1.
  BOOL apply;
  BOOL result;
  // A refused change leaves the state at its old value. An accepted one need not end at the
  // requested state: 4 to 2 gives 7, and 7 to 1 without apply gives 4.
  u32 after;
};

class EventStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(EventStateTest, FollowsTheTransitionTable) {
  const StateCase& c = GetParam();
  EventItem2 item;  // no folder: no media file is touched
  item.state = c.from;
  // The result is compared as a number, so success has to be exactly 1 and not merely non-zero.
  EXPECT_EQ(item.SetState(c.to, c.apply), c.result);
  EXPECT_EQ(item.state, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventStateTest,
    ::testing::Values(
        // 0 is final, 5 and 6 are fixed: every change is refused, protection too.
        StateCase{0, 1, 1, 0, 0}, StateCase{0, 4, 1, 0, 0}, StateCase{5, 1, 1, 0, 5}, StateCase{5, 4, 1, 0, 5},
        StateCase{6, 0, 1, 0, 6}, StateCase{6, 4, 0, 0, 6},
        // 1, 2 and 3 take any new state without touching the file.
        StateCase{1, 2, 0, 1, 2}, StateCase{2, 1, 0, 1, 1}, StateCase{3, 0, 0, 1, 0}, StateCase{1, 5, 0, 1, 5},
        StateCase{2, 7, 0, 1, 7},
        // New state 4 is protection, whatever apply says.
        StateCase{1, 4, 0, 1, 4}, StateCase{2, 4, 0, 1, 4}, StateCase{4, 4, 0, 1, 4},
        // Protected: damage keeps protection, leaving it needs apply.
        StateCase{4, 2, 0, 1, 7}, StateCase{4, 1, 0, 0, 4}, StateCase{4, 1, 1, 1, 1}, StateCase{4, 0, 1, 1, 0},
        // Protected and damaged: repaired stays protected, other changes need apply.
        StateCase{7, 1, 0, 1, 4}, StateCase{7, 3, 0, 1, 4}, StateCase{7, 2, 0, 0, 7}, StateCase{7, 2, 1, 1, 2},
        // A value no record can hold is refused.
        StateCase{1, 8, 1, 0, 1}, StateCase{1, 0xFFFFFFFF, 1, 0, 1}));

TEST(EventItem2Test, ProtectRefusesDeletedAndFixedStates) {
  // TRUE is passed on purpose: even the stronger form of the call must not move these three
  // states.
  for (u32 s : {0u, 5u, 6u}) {
    EventItem2 item;
    item.state = s;
    EXPECT_FALSE(item.Protect(TRUE)) << s;
    EXPECT_EQ(item.state, s);
  }
  EventItem2 item;
  // Protecting a damaged item ends in plain protected, not in protected and damaged, and it works
  // without apply. Damage that arrives after protection is kept, as the next test shows, so the
  // order of the two calls matters.
  item.state = kEventDamaged;
  EXPECT_TRUE(item.Protect(FALSE));
  EXPECT_EQ(item.state, kEventProtected);
}

TEST(EventItem2Test, MarkDamagedKeepsProtection) {
  EventItem2 item;
  item.state = kEventProtected;
  item.MarkDamaged(TRUE);
  EXPECT_EQ(item.state, kEventProtectedDamaged);
  // The field is assigned directly because going through SetState would follow the transition
  // rules, where a repair out of protected and damaged lands on protected instead of normal.
  item.state = kEventNormal;
  item.MarkDamaged(TRUE);
  EXPECT_EQ(item.state, kEventDamaged);
}

// ---- Record mapping --------------------------------------------------------

TEST(EventItem2Test, FullRecordRoundTrip) {
  EventItem2 item = WavItem();
  RawEventRecord r = ZeroRecord();
  // TRUE asks for the full write, which fills the name, the folder and each group the item's flags
  // announce.
  ASSERT_TRUE(item.ToRecord(&r, TRUE));
  EXPECT_EQ(r.state, 1);
  EXPECT_EQ(r.media_type, 1);
  // The item and the record have their own flag constants, so the groups are translated one by one
  // and the values must not be copied across as they are.
  EXPECT_EQ(r.flags, kRecordFlagTimes | kRecordFlagTimeZone | kRecordFlagComplete);
  EXPECT_EQ(r.media_size, 123456u);
  // Just the last three digits of the start are stored; the other fourteen come from the time name
  // on reading. The field has no room for a NUL, so the length is given here, as it is for the end
  // stamp.
  EXPECT_EQ(std::string(r.start_ms, 3), "006");
  EXPECT_EQ(std::string(r.end_stamp, 17), "20090102030505006");
  EXPECT_EQ(r.tz_value, 480u);
  // The record field is unsigned, so -60 is held as 4294967236 and needs the cast to become
  // negative again.
  EXPECT_EQ(static_cast<i32>(r.dst_correction), -60);
  for (u8 b : r.zero) ASSERT_EQ(b, 0);

  EventItem2 back;
  back.FromRecord(&r, FALSE);
  EXPECT_EQ(back.state, item.state);
  EXPECT_EQ(back.media_type, item.media_type);
  EXPECT_EQ(back.media_size, item.media_size);
  EXPECT_EQ(back.time_name, item.time_name);
  EXPECT_EQ(back.folder, item.folder);
  EXPECT_EQ(back.start, item.start);
  EXPECT_EQ(back.end, item.end);
  EXPECT_EQ(back.tz_value, 480u);
  EXPECT_EQ(back.dst_correction, -60);
  EXPECT_EQ(back.flags, item.flags);
  // The record has no duration field. Reading derives it from 03:04:05.006 to 03:05:05.006, which
  // is 60000 ms, so it is checked against a number and not against the source item.
  EXPECT_EQ(back.duration, 60000u);
}

TEST(EventItem2Test, FullWriteAddsTheClosingBackslashAndOmitsAbsentGroups) {
  EventItem2 item;
  item.state = kEventNormal;
  item.time_name = "20090102030405006";
  item.folder = "d:\\rec\\0102";
  RawEventRecord r = ZeroRecord();
  ASSERT_TRUE(item.ToRecord(&r, TRUE));
  EXPECT_STREQ(r.folder, "d:\\rec\\0102\\");
  // The item announces no groups, so the flag byte stays 0, and that is how a reader knows that
  // the times are absent.
  EXPECT_EQ(r.flags, 0);
  EXPECT_EQ(r.tz_value, 0u);
}

TEST(EventItem2Test, TextsThatDoNotFitAreRefusedAndTheRecordStaysAsItWas) {
  struct Case {
    // The limits include the terminator: an 18-byte time name holds 17 characters and a 260-byte
    // folder holds 259. The closing backslash counts before the check, so 259 letters without one
    // need 261 bytes and are refused.
    std::size_t time_name_len;
    std::string folder;
    bool fits;
  };
  const Case cases[] = {
      {17, std::string(258, 'f'), true},          // 259 with the added backslash
      {17, std::string(258, 'f') + "\\", true},   // 259, already closed
      {17, std::string(259, 'f'), false},         // 260 with the backslash
      {17, std::string(259, 'f') + "\\", false},
      {18, "d:\\", false},
      {0, "d:\\", true},
  };
  for (const Case& c : cases) {
    EventItem2 item;
    item.state = kEventNormal;
    item.time_name = std::string(c.time_name_len, '1');
    item.folder = c.folder;
    RawEventRecord r;
    // A non-zero pattern makes both outcomes visible: a terminator has to be really written to be
    // seen, and a refused call must leave each byte at 0xAB.
    std::memset(&r, 0xAB, sizeof(r));
    EXPECT_EQ(item.ToRecord(&r, TRUE) != 0, c.fits) << c.time_name_len << " " << c.folder.size();
    if (c.fits) {
      // One character more is expected when the folder came without its backslash. back() needs a
      // non-empty string, so a new row must not have an empty folder.
      EXPECT_EQ(::strnlen(r.folder, sizeof(r.folder)), c.folder.size() + (c.folder.back() == '\\' ? 0 : 1));
      // For the short folder "d:\" this last byte lies far behind the text, so a NUL here shows
      // that the write reaches the field's end and leaves no old bytes there.
      EXPECT_EQ(r.folder[sizeof(r.folder) - 1], '\0');
      EXPECT_EQ(r.time_name[sizeof(r.time_name) - 1], '\0');
    } else {
      // Comparing the whole struct catches a write that stores some fields first and finds out
      // later that a text is too long.
      RawEventRecord untouched;
      std::memset(&untouched, 0xAB, sizeof(untouched));
      EXPECT_EQ(std::memcmp(&r, &untouched, sizeof(r)), 0);
    }
  }
}

TEST(EventItem2Test, PartialWriteSetsStateAndOnlyTheMissingGroups) {
  RawEventRecord r = ZeroRecord();
  CopyToField(r.time_name, sizeof(r.time_name), "20090102030405006");
  r.flags = kRecordFlagTimes;
  // The record's milliseconds differ from the item's "006", so the check below can tell a kept
  // group from an overwritten one.
  std::memcpy(r.start_ms, "111", 3);
  std::memcpy(r.end_stamp, "20090102039999999", 17);
  // The item carries all three groups while the record has just the times, so the zone and the
  // completion flag are the ones left to add.
  EventItem2 item = WavItem();
  item.state = kEventProtected;
  item.time_name = "not written";
  // FALSE selects the partial write: the state is set, but the time name already in the record
  // stays, which the odd name given above would reveal.
  ASSERT_TRUE(item.ToRecord(&r, FALSE));
  EXPECT_EQ(r.state, kEventProtected);
  EXPECT_STREQ(r.time_name, "20090102030405006");
  EXPECT_EQ(std::string(r.start_ms, 3), "111");  // the record already had times
  EXPECT_EQ(r.flags, kRecordFlagTimes | kRecordFlagTimeZone | kRecordFlagComplete);
  EXPECT_EQ(r.tz_value, 480u);
  // The size was 0 in the record and is taken from the item, although no flag of its own announces
  // it.
  EXPECT_EQ(r.media_size, 123456u);
}

TEST(EventItem2Test, UnterminatedRecordTextsStopAtTheirFieldsEnd) {
  RawEventRecord r = ZeroRecord();
  // No field gets a NUL, so a reader that trusted the terminator would run on into the next field.
  // The sizes expected below, 18 and 260, are the full field widths.
  std::memset(r.time_name, '7', sizeof(r.time_name));
  std::memset(r.folder, 'f', sizeof(r.folder));
  std::memset(r.start_ms, '9', sizeof(r.start_ms));
  std::memset(r.end_stamp, '9', sizeof(r.end_stamp));
  r.state = kEventNormal;
  r.media_type = kMediaWav;
  // Every flag bit is set, so the record claims to have times. The reader still has to test the
  // digits and drop the item's times flag when they form no date.
  r.flags = 0xFF;
  EventItem2 item;
  item.FromRecord(&r, FALSE);
  EXPECT_EQ(item.time_name.size(), 18u);
  EXPECT_EQ(item.folder.size(), 260u);
  EXPECT_EQ(item.duration, 0u);  // "9999..." is no date
  EXPECT_EQ(item.flags & kItemFlagTimes, 0u);
  // The constructor is a second way in from a record and has to apply the same field limits as
  // FromRecord.
  EventItem2 direct(r);
  EXPECT_EQ(direct.time_name, item.time_name);
  EXPECT_EQ(direct.start, item.start);
}

TEST(EventItem2Test, RecordConstructorAndFromRecordAgreeOnTheStart) {
  struct Case {
    u8 flags;
    const char* ms;
    const char* end;
    // The start is the first 14 characters of the time name plus the milliseconds:
    // "20090102030405" and "123" give "20090102030405123". It stays empty if the flag, the
    // milliseconds or the end is missing.
    const char* start;
  };
  const Case cases[] = {
      {kRecordFlagTimes, "123", "20090102030505006", "20090102030405123"},
      {kRecordFlagTimes, "", "20090102030505006", ""},
      {kRecordFlagTimes, "123", "", ""},
      {0, "123", "20090102030505006", ""},
  };
  for (const Case& c : cases) {
    RawEventRecord r = ZeroRecord();
    r.state = kEventNormal;
    r.media_type = kMediaWav;
    r.flags = c.flags;
    CopyToField(r.time_name, sizeof(r.time_name), "20090102030405006");
    // These texts fill their fields to the last byte, so they are copied without a terminator. An
    // empty text copies nothing and leaves the zeros, which stand for an absent value.
    std::memcpy(r.start_ms, c.ms, std::strlen(c.ms));
    std::memcpy(r.end_stamp, c.end, std::strlen(c.end));
    EventItem2 built(r);
    EventItem2 filled;
    filled.FromRecord(&r, FALSE);
    EXPECT_EQ(built.start, c.start) << c.ms << "/" << c.end;
    EXPECT_EQ(filled.start, c.start) << c.ms << "/" << c.end;
    EXPECT_EQ(built.end, filled.end);
    EXPECT_EQ(built.duration, filled.duration);
  }
}

// Every field of an item, as one text, for comparisons in full.
std::string AllFields(const EventItem2& item) {
  // Both tests for leftover values see just what is listed here, so a field added to EventItem2
  // must be added to this text too, or a forgotten reset goes unnoticed.
  return std::to_string(item.host_mapping) + "|" + std::to_string(item.state) + "|" +
         std::to_string(item.media_type) + "|" + std::to_string(item.folder_kind) + "|" +
         std::to_string(item.codec_type) + "|" + std::to_string(item.flags) + "|" + std::to_string(item.media_size) +
         "|" + std::to_string(item.duration) + "|" + std::to_string(item.frame_count) + "|" +
         std::to_string(item.tz_value) + "|" + std::to_string(item.dst_correction) + "|" +
         std::to_string(item.fixed_path) + "|" + std::to_string(item.link_token) + "|" + item.start + "|" + item.end +
         "|" + item.time_name + "|" + item.folder + "|" + item.host + "|" + item.full_path;
}

// An item with every field away from its default and long texts.
EventItem2 DirtyItem() {
  EventItem2 item = WavItem();
  item.host_mapping = 1;
  item.folder_kind = 1;
  item.codec_type = kCodecTypeUnknown;
  // No row yields a duration of 77, so a value left over from an earlier use stands out.
  item.duration = 77;
  item.frame_count = 99;
  item.SetFromLink(42);
  // Texts of this length are too long for the small-string storage of the common standard
  // libraries, so the reset is also tried on heap-allocated strings.
  item.folder = std::string(200, 'f') + "\\";
  item.host = std::string(40, 'h');
  item.full_path = std::string(240, 'p');
  return item;
}

TEST(EventItem2Test, ClearResetsEveryField) {
  EventItem2 item = DirtyItem();
  item.Clear();
  // The reference is a newly built item, so Clear and the default member values have to stay in
  // step.
  EXPECT_EQ(AllFields(item), AllFields(EventItem2()));
}

// Fields that a record does not supply matter most here: if FromRecord skipped one, a fresh item
// would show its default and a reused one the previous value, such as link token 42.
TEST(EventItem2Test, FromRecordIntoAUsedItemGivesTheSameItemAsIntoAFreshOne) {
  struct Case {
    const char* label;
    u8 flags;
    const char* time_name;
    const char* ms;
    const char* end;
    u32 dst_correction;
  };
  const Case cases[] = {
      {"times, zone and completion", kRecordFlagTimes | kRecordFlagTimeZone | kRecordFlagComplete,
       "20090102030405006", "006", "20090102030505006", static_cast<u32>(-60)},
      {"no flags", 0, "20090102030405006", "006", "20090102030505006", 0},
      {"end before start, corrected", kRecordFlagTimes | kRecordFlagTimeZone, "20091025025000000", "000",
       "20091025021000000", 60},
      {"equal stamps", kRecordFlagTimes, "20090102030405006", "006", "20090102030405006", 0},
      {"times flag without times", kRecordFlagTimes, "20090102030405006", "", "", 0},
      {"short time name", kRecordFlagTimes, "2009", "123", "20090102030505006", 0},
      {"no date at all", kRecordFlagTimes, "99999999999999999", "999", "99999999999999999", 0},
  };
  for (const Case& c : cases) {
    RawEventRecord r = ZeroRecord();
    r.state = kEventProtected;
    r.media_type = kMediaWav;
    r.flags = c.flags;
    r.media_size = 4321;
    r.tz_value = 480;
    r.dst_correction = c.dst_correction;
    CopyToField(r.time_name, sizeof(r.time_name), c.time_name);
    CopyToField(r.folder, sizeof(r.folder), "d:\\rec\\");
    std::memcpy(r.start_ms, c.ms, std::strlen(c.ms));
    std::memcpy(r.end_stamp, c.end, std::strlen(c.end));
    // The fresh item is the reference, so the rows need no expected values; they differ just in
    // the path they take through the time handling.
    EventItem2 fresh;
    fresh.FromRecord(&r, FALSE);
    EventItem2 used = DirtyItem();
    used.FromRecord(&r, FALSE);
    EXPECT_EQ(AllFields(used), AllFields(fresh)) << c.label;
    // And again over the item just filled, as a reader that reuses one does.
    used.FromRecord(&r, FALSE);
    EXPECT_EQ(AllFields(used), AllFields(fresh)) << c.label;
  }
}

TEST(EventItem2Test, TableLookupsClampRawRecordBytes) {
  EXPECT_STREQ(EventFolderName(0), "Event");
  EXPECT_STREQ(EventFolderName(1), "QDDST");
  // A record byte can hold up to 255, far beyond the names there are, so a large index must yield
  // a fallback name instead of reading past the table.
  EXPECT_STREQ(EventFolderName(200), "AEvent");
  EXPECT_STREQ(MediaExtension(1), ".Wav");
  EXPECT_STREQ(MediaExtension(255), ".UnK");
}

// ---- Durations -------------------------------------------------------------

struct DurationCase {
  const char* start;
  const char* end;
  // Minutes, subtracted from the end when it lies before the start: with -60 an end of 01:20
  // becomes 02:20, and from 01:50 that is 30 minutes, or 1800000 ms.
  i32 correction;
  // Two failures look different afterwards. Stamps in an order that cannot be mended are both
  // cleared, while a malformed stamp such as "2009110101" leaves both texts as they were; the
  // duration is 0 and the times flag is off in either case.
  const char* start_after;
  const char* end_after;
  // Milliseconds: 01:00:00.000 to 01:01:30.500 gives 90500.
  u32 duration;
  bool times_flag;
};

class UpdateDurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(UpdateDurationTest, NormalisesAndMeasures) {
  const DurationCase& c = GetParam();
  EventItem2 item;
  item.start = c.start;
  item.end = c.end;
  item.dst_correction = c.correction;
  item.UpdateDuration();
  EXPECT_EQ(item.start, c.start_after);
  EXPECT_EQ(item.end, c.end_after);
  EXPECT_EQ(item.duration, c.duration);
  EXPECT_EQ((item.flags & kItemFlagTimes) != 0, c.times_flag);
}

// INT_MIN has no positive counterpart in 32 bits, so that row checks that the correction copes
// with it. The equal stamps sit half a second before New Year, so the added second has to carry
// through day, month and year.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateDurationTest,
    ::testing::Values(
        DurationCase{"20091101010000000", "20091101010130500", 0, "20091101010000000", "20091101010130500", 90500,
                     true},
        // The repeated hour: an end before the start moved by the correction.
        DurationCase{"20091101015000000", "20091101012000000", -60, "20091101015000000", "20091101022000000",
                     1800000, true},
        DurationCase{"20091101015000000", "20091101012000000", 0, "", "", 0, false},
        // A correction that leaves the end before the start gives no span.
        DurationCase{"20091101015000000", "20091101012000000", 60, "", "", 0, false},
        DurationCase{"20091101015000000", "20091101012000000", INT_MIN, "", "", 0, false},
        // Equal stamps: one second.
        DurationCase{"20091231235959500", "20091231235959500", 0, "20091231235959500", "20100101000000500", 1000,
                     true},
        DurationCase{"", "", 0, "", "", 0, false},
        DurationCase{"2009110101", "20091101012000000", 0, "2009110101", "20091101012000000", 0, false}));

TEST(EventItem2Test, ContainsTimeAndComparisonsByTimeName) {
  EventItem2 item = WavItem();
  // Both ends belong to the span: the start and the end stamp are inside, and one millisecond past
  // the end is outside.
  EXPECT_TRUE(item.ContainsTime("20090102030405006"));
  EXPECT_TRUE(item.ContainsTime("20090102030505006"));
  EXPECT_FALSE(item.ContainsTime("20090102030505007"));
  // Without an end there is no span, so even the start stamp is no longer contained.
  item.end.clear();
  EXPECT_FALSE(item.ContainsTime("20090102030405006"));

  EventItem2 later = WavItem();
  // Just the time name differs; start and end are the same in both items, so the order can come
  // from nowhere else. Stamps of 17 digits sort as text in time order.
  later.time_name = "20090102030405007";
  EXPECT_TRUE(item < later);
  EXPECT_FALSE(later < item);
  EXPECT_FALSE(item == later);
  EXPECT_TRUE(later.IsAfter("20090102030405006"));
  EXPECT_FALSE(later.IsNotAfter("20090102030405006"));
  EXPECT_TRUE(later.IsNotAfter("20090102030405007"));
  EXPECT_TRUE(later.IsEqual("20090102030405007"));
}

TEST(EventItem2Test, AssignIgnoresNullAndSelf) {
  EventItem2 item = WavItem();
  item.Assign(nullptr);
  // Self-assignment must not clear the item before copying from it; the check below covers this
  // call and the null one together.
  item.Assign(&item);
  EXPECT_EQ(item.time_name, "20090102030405006");
  EventItem2 other;
  other.Assign(&item);
  EXPECT_EQ(other.folder, item.folder);
  // One call sets both the token and the fixed-path mark, and that mark later makes GetFullPath
  // leave the stored path alone.
  other.SetFromLink(7);
  EXPECT_TRUE(other.fixed_path);
  EXPECT_EQ(other.link_token, 7u);
}

}  // namespace

// ---- Media files on disk: parsing, protection, full paths --------------------


namespace {

class EventItem2FileTest : public ::testing::Test {
 protected:
  // This is a global, so it is set again before each test to point into that test's own directory.
  void SetUp() override { g_strProgramFolder = Win(dir_.path()) + "\\"; }
  static std::string Win(const std::string& native) { return plat::ToWindowsPath(native); }
  // Writes a media file and returns its Windows path.
  std::string Media(const std::string& name, u32 attributes = 0) {
    // The length is what the parse test expects as the media size, so the two numbers must change
    // together.
    std::string native = dir_.WriteFile(name, std::string(1234, 'm'));
    std::string win = Win(native);
    if (attributes != 0) {
      EXPECT_TRUE(plat::SetFileAttributes(win, attributes));
    }
    return win;
  }
  // The test framework builds a new fixture object for each test, so files and attributes from one
  // test do not reach the next.
  fixtures::TempDir dir_;
};

std::string Lower(std::string s) {
  // tolower is undefined for negative values, so the character goes through unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(EventItem2FileTest, ParsePathOfAnEventFile) {
  // The system attribute on the file is what marks an event as protected.
  std::string path = Media("0102/EVENT20090102030405006.AVI", plat::kFileAttributeSystem);
  EventItem2 item;
  ASSERT_TRUE(item.ParsePath(path, FALSE, FALSE));
  EXPECT_EQ(item.media_type, kMediaAvi);
  EXPECT_EQ(item.time_name, "20090102030405006");
  // The folder keeps its closing backslash, hence the + 1, and the parsed paths come out in lower
  // case whatever the case on disk.
  EXPECT_EQ(item.folder, Lower(path.substr(0, path.rfind('\\') + 1)));
  EXPECT_EQ(item.full_path, Lower(path));
  EXPECT_EQ(item.media_size, 1234u);
  EXPECT_EQ(item.state, kEventNormal);
  EXPECT_EQ(item.folder_kind, 0u);
  // Listed without keeping protection: the system attribute is taken off.
  EXPECT_FALSE(plat::GetFileAttributes(path) & plat::kFileAttributeSystem);

  // The first parse took the attribute off, so it has to be set again before the parse that keeps
  // protection.
  ASSERT_TRUE(plat::SetFileAttributes(path, plat::kFileAttributeSystem));
  ASSERT_TRUE(item.ParsePath(path, TRUE, FALSE));
  EXPECT_EQ(item.state, kEventProtected);
  EXPECT_TRUE(plat::GetFileAttributes(path) & plat::kFileAttributeSystem);
}

TEST_F(EventItem2FileTest, ParsePathNameKinds) {
  struct Case {
    const char* name;
    u32 media_type;
    // "EVENT" and 17 digits give just the digits, a "levent" name keeps its prefix but loses the
    // extension, and other names stay whole, as in "clip.m1v". An empty entry marks a row where
    // the parse must fail.
    const char* time_name;
    u32 folder_kind;
  };
  const Case cases[] = {
      {"a/levent20090102030405006.wav", kMediaWav, "levent20090102030405006", 0},
      {"b/clip.m1v", kMediaM1v, "clip.m1v", 0},
      {"c/readme", kMediaOther, "readme", 0},
      {"d/EVENT2009010203040500.AVI", kMediaAvi, "", 0},  // 16 digits: an unknown name
  };
  for (const Case& c : cases) {
    EventItem2 item;
    BOOL ok = item.ParsePath(Media(c.name), FALSE, FALSE);
    EXPECT_EQ(item.media_type, c.media_type) << c.name;
    if (c.time_name[0] != '\0') {
      EXPECT_TRUE(ok) << c.name;
      EXPECT_EQ(item.time_name, c.time_name) << c.name;
    } else {
      EXPECT_FALSE(ok) << c.name;  // its start cannot be read from the media
    }
  }
  EventItem2 missing;
  EXPECT_FALSE(missing.ParsePath(Win(dir_.Child("nothing.avi")), FALSE, FALSE));
  EXPECT_TRUE(missing.time_name.empty());
}

// The steps build on each other: each SetState starts from the state the previous one left, so
// they cannot be reordered.
TEST_F(EventItem2FileTest, ProtectionFollowsTheSystemAttribute) {
  std::string path = Media("p/event20090102030405006.wav");
  EventItem2 item;
  ASSERT_TRUE(item.ParsePath(path, TRUE, FALSE));
  ASSERT_TRUE(item.SetState(kEventProtected, FALSE));  // protection always reaches the file
  EXPECT_TRUE(item.IsProtectedFile());
  ASSERT_TRUE(item.SetState(kEventDamaged, FALSE));
  EXPECT_EQ(item.state, kEventProtectedDamaged);
  EXPECT_TRUE(item.IsProtectedFile());
  ASSERT_TRUE(item.SetState(kEventNormal, FALSE));
  EXPECT_EQ(item.state, kEventProtected);
  // This is the same request as two steps before, but now the item is undamaged and protected, so
  // without apply it is refused and the file keeps its attribute.
  EXPECT_FALSE(item.SetState(kEventNormal, FALSE));
  EXPECT_TRUE(item.IsProtectedFile());
  ASSERT_TRUE(item.SetState(kEventNormal, TRUE));
  EXPECT_FALSE(item.IsProtectedFile());
  // The attribute is also read by path, so the release is proved on the file itself and not just
  // through the item.
  EXPECT_FALSE(HasSystemAttribute(path));
}

TEST_F(EventItem2FileTest, GetFullPathBuildsLocalNames) {
  struct Case {
    const char* folder;
    u32 kind;
    u32 type;
    // A plain stamp gets the folder kind's name as prefix and the media extension. "levent1" gets
    // just the extension, and a name of type "other" is used as it is because it already has one.
    const char* time_name;
    // The folder's style decides the rest: a path with slashes gets a lower-case name and
    // extension, and a missing separator is added in the matching form. An empty folder gives an
    // empty path.
    const char* full;
  };
  const Case cases[] = {
      {"d:\\rec\\0102\\", 0, kMediaWav, "20090102030405006", "d:\\rec\\0102\\Event20090102030405006.Wav"},
      {"d:\\rec\\0102\\", 1, kMediaAvi, "20090102030405006", "d:\\rec\\0102\\QDDST20090102030405006.Avi"},
      {"d:\\rec\\0102\\", 0, kMediaAvi, "levent1", "d:\\rec\\0102\\levent1.Avi"},
      {"d:\\rec\\0102", 0, kMediaAvi, "20090102030405006", "d:\\rec\\0102\\Event20090102030405006.Avi"},
      {"/rec/0102/", 0, kMediaAvi, "20090102030405006", "/rec/0102/event20090102030405006.avi"},
      {"/rec", 0, kMediaWav, "20090102030405006", "/rec/event20090102030405006.wav"},
      {"d:\\rec\\", 0, kMediaOther, "clip.xyz", "d:\\rec\\clip.xyz"},
      {"", 0, kMediaAvi, "20090102030405006", ""},
      {"d:\\rec\\", 250, 200, "20090102030405006", "d:\\rec\\"},  // type 200 is "other": folder + name
      {"d:\\rec\\", 250, kMediaAvi, "20090102030405006", "d:\\rec\\AEvent20090102030405006.Avi"},
  };
  for (const Case& c : cases) {
    EventItem2 item;
    item.folder = c.folder;
    item.folder_kind = c.kind;
    item.media_type = c.type;
    item.time_name = c.time_name;
    item.host = "local";
    item.GetFullPath();
    std::string expected = c.full;
    // The row for type 200 lists just the folder, so its expected path is put together here as
    // "d:\rec\20090102030405006".
    if (c.type == 200) expected = std::string(c.folder) + c.time_name;
    EXPECT_EQ(item.full_path, expected) << c.folder << " " << c.time_name;
  }
}

TEST_F(EventItem2FileTest, GetFullPathMapsRemoteHostsAndKeepsFixedPaths) {
  ASSERT_TRUE(plat::SetHostMapping("NVR1", dir_.path()));
  // The file lies where the mapping leads: the drive letter is dropped and rec\0102 continues
  // below the directory that stands for NVR1.
  Media("rec/0102/Event20090102030405006.Wav");
  EventItem2 item;
  item.folder = "d:\\rec\\0102\\";
  item.media_type = kMediaWav;
  item.time_name = "20090102030405006";
  item.host = "NVR1";
  item.GetFullPath();
  EXPECT_EQ(item.full_path, "\\\\NVR1\\rec\\0102\\Event20090102030405006.Wav");
  // The call rewrites the folder as well as the full path, and the new folder has no closing
  // backslash.
  EXPECT_EQ(item.folder, "\\\\NVR1\\rec\\0102");

  EventItem2 from_server = item;
  from_server.full_path = "e:\\as\\the\\server\\said.avi";
  // The link mark must be set before GetFullPath runs; otherwise the path would be built anew from
  // the folder and the mapped host.
  from_server.SetFromLink(42);
  from_server.GetFullPath();
  EXPECT_EQ(from_server.full_path, "e:\\as\\the\\server\\said.avi");

  EventItem2 unreachable = item;
  unreachable.host = "NVR2";
  // The copied item already has the folder in its share form, so the local one is put back, and
  // the old path is cleared so that the result can come just from this call.
  unreachable.folder = "d:\\rec\\0102\\";
  unreachable.full_path.clear();
  unreachable.GetFullPath();
  EXPECT_EQ(unreachable.full_path, "d:\\rec\\0102\\Event20090102030405006.Wav");  // no mapping found
  // The mapping belongs neither to the item nor to the fixture, so the test itself resets it at
  // the end.
  plat::SetHostMapping("NVR1", "");
}

}  // namespace
