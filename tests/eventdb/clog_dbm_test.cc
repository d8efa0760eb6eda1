// Tests of CLogDBM over files the generator writes: path rules, round trips of
// every layout, the header check and correction, reads over deleted runs,
// record rewrites, appends after damage, and the header mutex across processes.
#include "eventdb/clog_dbm.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/app_folders.h"
#include "core/qd_mutex.h"
#include "platform/file_attributes.h"
#include "platform/kernel_objects.h"
#include "platform/path_map.h"
#include "platform/profile.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/samplegen/event_db_writer.h"

namespace {

using samplegen::DeletedRun;
using samplegen::EventDbDamage;
using samplegen::EventDbLayout;

// Opened in binary so the string holds the exact bytes on disk, which the before and after
// comparisons depend on. A file that cannot be opened gives an empty string and no error.
std::string ReadAll(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Copies the leading bytes straight over the struct. Input shorter than the struct gives a header
// of zeros, so a count check on a missing or cut file fails plainly and nothing is read past the
// string.
EventDbHeader HeaderOf(const std::string& bytes) {
  EventDbHeader h{};
  if (bytes.size() >= sizeof(h)) std::memcpy(&h, bytes.data(), sizeof(h));
  return h;
}

class CLogDBMTest : public ::testing::Test {
 protected:
  // The process id in the namespace keeps the named mutexes of parallel test runs apart. It is set
  // before any fork, so child processes inherit it and reach the same mutexes as the parent.
  void SetUp() override {
    plat::SetObjectNamespace("eventdb-test-" + std::to_string(::getpid()));
    // The trailing backslash is needed because the ini path is built by plain concatenation.
    // Pointing at the temp folder also gives each test an ini of its own.
    g_strProgramFolder = Win(dir_.path()) + "\\";
    CLogDBM::SetHeaderLockWait(2000);
  }
  // The wait is set on the class and not on an object, so a value changed by one test would
  // otherwise carry over into the next.
  void TearDown() override { CLogDBM::SetHeaderLockWait(kDefaultHeaderLockWaitMs); }

  static std::string Win(const std::string& native) { return plat::ToWindowsPath(native); }
  std::string Native(const std::string& name) const { return dir_.Child(name); }
  std::string WinPath(const std::string& name) const { return Win(dir_.Child(name)); }

  // The fixed start time and steps make the events repeatable. Tests call this again to get the
  // expected value of something already written, so changing an argument changes both sides
  // together.
  std::vector<EventItem2> Items(u32 n, u32 media = kMediaAvi) const {
    return samplegen::MakeSampleEvents(n, "20090102030405006", 60, 30, media, "d:\\rec\\0102\\");
  }
  // Writes through the native path but returns the Windows form that CLogDBM takes. The check is
  // an EXPECT because gtest's ASSERT macros need a function returning void, so a failed write
  // marks the test and the body still runs on.
  std::string Write(const std::string& name, const std::vector<EventItem2>& items, EventDbLayout layout = {},
                    const std::vector<DeletedRun>& deleted = {}, const EventDbDamage& damage = {}) {
    EXPECT_TRUE(samplegen::WriteEventDbFile(Native(name), items, layout, deleted, damage));
    return WinPath(name);
  }

  // Every item of a file in order, with the positions they came from.
  static std::vector<EventItem2> ReadAllItems(CLogDBM* db, std::vector<u64>* positions = nullptr) {
    // Reads from the current position with deleted records skipped, so the caller needs a
    // successful OpenForAccess first. Zero can serve as the end mark because the first record lies
    // at byte 32 or later.
    std::vector<EventItem2> out;
    EventItem2 item;
    for (u64 at; (at = db->ReadUsedRecord(&item, TRUE, FALSE)) != 0;) {
      out.push_back(item);
      if (positions) positions->push_back(at);
    }
    return out;
  }

  fixtures::TempDir dir_;
};

// ---- Path rules ---------------------------------------------------------------

TEST(EventDbPathTest, ChannelKindBackupAndHostFromTheName) {
  struct Case {
    const char* path;
    bool valid;
    u32 kind;
    u32 number;
    bool backup;
    const char* host;
    u32 file_kind;
  };
  // The extension must be that of the last path part: a folder named REC.DB does not make CAM01
  // valid. PK and PD map to one file kind. A digit run that is too long is held at 999999999 and
  // does not wrap, and a backup of an audio channel is told from a camera backup by the A before
  // the number.
  const Case cases[] = {
      {"C:\\REC\\CAM07.DB", true, kChannelCamera, 7, false, "local", kFileKindDb},
      {"C:\\REC\\AUD3.DB", true, kChannelAudio, 3, false, "local", kFileKindDb},
      {"C:\\REC\\BACKUP12.DB", true, kChannelCamera, 12, true, "local", kFileKindDb},
      {"C:\\REC\\BACKUPA2.DB", true, kChannelAudio, 2, true, "local", kFileKindDb},
      {"\\\\SERVER1\\REC\\CAM01.DB", true, kChannelCamera, 1, false, "SERVER1", kFileKindDb},
      {"C:\\REC\\CAM02.PK", true, kChannelCamera, 2, false, "local", kFileKindPk},
      {"C:\\REC\\CAM02.PD", true, kChannelCamera, 2, false, "local", kFileKindPk},
      {"C:\\REC\\CAM02.RD", true, kChannelCamera, 2, false, "local", kFileKindRd},
      {"C:\\REC\\CAM02.TMP", true, kChannelCamera, 2, false, "local", kFileKindTmp},
      {"C:\\REC\\CAM99999999999999.DB", true, kChannelCamera, 999999999, false, "local", kFileKindDb},
      {"C:\\REC\\CAM01.DAT", false, 0, 0, false, "", 0},
      {"C:\\REC.DB\\CAM01", false, 0, 0, false, "", 0},
  };
  for (const Case& c : cases) {
    EventDbPathInfo info = ParseEventDbPath(c.path);
    EXPECT_EQ(info.valid, c.valid) << c.path;
    // For a refused path only the valid flag is checked; the remaining columns of those rows are
    // fillers.
    if (!c.valid) continue;
    EXPECT_EQ(info.channel_kind, c.kind) << c.path;
    EXPECT_EQ(info.channel_number, c.number) << c.path;
    EXPECT_EQ(info.backup, c.backup) << c.path;
    EXPECT_EQ(info.host, c.host) << c.path;
    EXPECT_EQ(info.file_kind, c.file_kind) << c.path;
  }
}

TEST(EventDbPathTest, MutexNamesCarryChannelAndASafeHost) {
  EXPECT_EQ(HeaderMutexName(kChannelCamera, 7, "local"), "QuendraUpdateDatabaseHeaderByOlna 7 local");
  EXPECT_EQ(HeaderMutexName(kChannelAudio, 3, "NVR1"), "QuendraUpdateAudioDatabaseHeaderByOlna 3 NVR1");
  // The length of 10 is passed because the text holds a zero byte, where a plain C string would
  // end. Slashes, the backslash and the zero become underscores, and of two dots in a row the
  // second is replaced too, so "/../" turns into "_.__".
  std::string hostile = HeaderMutexName(kChannelCamera, 1, std::string("a/../b\\c\0d", 10));
  EXPECT_EQ(hostile, "QuendraUpdateDatabaseHeaderByOlna 1 a_.__b_c_d");
  // The cap applies to the host part alone, so the prefix and the channel number stay whole
  // however long the host is.
  std::string long_name = HeaderMutexName(kChannelCamera, 1, std::string(1000, 'h'));
  EXPECT_EQ(long_name.size(), std::string("QuendraUpdateDatabaseHeaderByOlna 1 ").size() + kMaxMutexHostChars);
}

TEST_F(CLogDBMTest, UnknownExtensionIsRefusedWithoutAMutex) {
  CLogDBM db;
  // A refused open must leave no path behind, since the OpenForAccess below has to fail as well
  // and not work on a half set up object.
  EXPECT_EQ(db.Open(WinPath("CAM01.DAT"), -1, 0, FALSE, nullptr), kOpenRefused);
  EXPECT_TRUE(db.path().empty());
  EXPECT_FALSE(db.OpenForAccess(kInfiniteWait, FALSE));
}

// ---- Round trips -----------------------------------------------------------

struct LayoutCase {
  // The name and the other columns must agree: CLogDBM takes kind, number and backup from the
  // name, while the generator lays the file out by the backup flag.
  const char* name;
  bool backup;
  u32 media;
  u32 kind;
  u32 number;
};

class CLogDBMRoundTripTest : public CLogDBMTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(CLogDBMRoundTripTest, GeneratedFileReadsBackExactly) {
  const LayoutCase& c = GetParam();
  auto items = Items(25, c.media);
  // Values other than zero, one of them negative, show that both fields are stored and keep their
  // sign. The protected state on the next item shows that such a record still counts as in use.
  items[3].tz_value = 480;
  items[3].dst_correction = -60;
  items[4].state = kEventProtected;
  EventDbLayout layout;
  layout.backup = c.backup;
  layout.channel = c.number;
  std::string path = Write(c.name, items, layout);

  CLogDBM db;
  ASSERT_EQ(db.Open(path, -1, 0, FALSE, nullptr), kOpenHeaderConsistent);
  EXPECT_EQ(db.GetChannelKind(), c.kind);
  EXPECT_EQ(db.GetChannelNumber(), c.number);
  EXPECT_EQ(db.IsBackup() != 0, c.backup);
  EXPECT_EQ(db.GetDisplayName(), (c.kind == kChannelAudio ? "Audio " : "Camera ") + std::to_string(c.number));
  // Open checks the header and closes the file again. Reading needs the separate OpenForAccess,
  // which has to be paired with CloseFile.
  EXPECT_FALSE(db.IsFileOpen());
  ASSERT_TRUE(db.OpenForAccess(kInfiniteWait, FALSE));
  // A backup file has 260 more bytes between the 32 byte header and the first record, and that
  // block starts with the display name. Hence 32 + 260 = 292.
  EXPECT_EQ(db.record0_offset(), c.backup ? 292u : 32u);
  EXPECT_EQ(db.header().record_slots, 25u);
  std::vector<u64> positions;
  auto back = ReadAllItems(&db, &positions);
  // Closed before the fatal size check, which would otherwise leave the test with the file still
  // open.
  db.CloseFile();
  ASSERT_EQ(back.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Slots are 352 bytes apart, so in a plain file the last of the 25 records is at 32 + 24 * 352
    // = 8480.
    EXPECT_EQ(positions[i], RecordSlotOffset(db.record0_offset(), i));
    EXPECT_EQ(back[i].time_name, items[i].time_name);
    EXPECT_EQ(back[i].folder, items[i].folder);
    EXPECT_EQ(back[i].start, items[i].start);
    EXPECT_EQ(back[i].end, items[i].end);
    EXPECT_EQ(back[i].duration, items[i].duration);
    EXPECT_EQ(back[i].state, items[i].state);
    EXPECT_EQ(back[i].media_type, c.media);
    EXPECT_EQ(back[i].media_size, items[i].media_size);
    EXPECT_EQ(back[i].tz_value, items[i].tz_value);
    EXPECT_EQ(back[i].dst_correction, items[i].dst_correction);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CLogDBMRoundTripTest,
                         ::testing::Values(LayoutCase{"CAM07.DB", false, kMediaAvi, kChannelCamera, 7},
                                           LayoutCase{"AUD3.DB", false, kMediaWav, kChannelAudio, 3},
                                           LayoutCase{"BACKUP12.DB", true, kMediaAvi, kChannelCamera, 12},
                                           LayoutCase{"BACKUPA2.DB", true, kMediaWav, kChannelAudio, 2}));

// ---- Header check and correction -------------------------------------------

struct HeaderCase {
  const char* label;
  bool backup;
  u32 records;
  EventDbDamage damage;
  // The Open result: 0 when the header is consistent, 1 when it had to be corrected on disk.
  u32 result;
  u32 slots_after;
  u32 used_after;
  u32 offset_after;
};

class CLogDBMHeaderTest : public CLogDBMTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(CLogDBMHeaderTest, ChecksAndCorrects) {
  const HeaderCase& c = GetParam();
  EventDbLayout layout;
  layout.backup = c.backup;
  layout.channel = 4;
  // The name has to match the layout, because the first record's offset follows from the name.
  // Even an empty BACKUP4.DB ends up with 292.
  const std::string name = c.backup ? "BACKUP4.DB" : "CAM04.DB";
  std::string path = Write(name, Items(c.records), layout, {}, c.damage);
  std::string before = ReadAll(Native(name));
  CLogDBM db;
  EXPECT_EQ(db.Open(path, -1, 0, FALSE, nullptr), c.result) << c.label;
  std::string after = ReadAll(Native(name));
  EventDbHeader h = HeaderOf(after);
  EXPECT_EQ(h.record_slots, c.slots_after) << c.label;
  EXPECT_EQ(h.used_records, c.used_after) << c.label;
  EXPECT_EQ(h.record0_offset, c.offset_after) << c.label;
  // A consistent header must not be rewritten, not even with equal counts and a new byte
  // elsewhere. Cut files are left out because opening them writes a fresh header although the
  // result is consistent.
  if (c.result == kOpenHeaderConsistent && !c.damage.truncate_to) {
    EXPECT_EQ(before, after) << c.label;
  }
  // Records are never touched by a correction.
  std::size_t records_from = c.offset_after;
  // The guard skips files that had no record bytes, such as the cut ones, where substr would throw
  // for a start past the end.
  if (before.size() > records_from) {
    EXPECT_EQ(before.substr(records_from), after.substr(records_from, before.size() - records_from)) << c.label;
  }
  ASSERT_TRUE(db.OpenForAccess(kInfiniteWait, FALSE));
  // No case has deleted runs, so the number read equals the slots. The case with a used count of 3
  // still gives 12 items, which shows that reads do not stop at the used count.
  EXPECT_EQ(ReadAllItems(&db).size(), c.slots_after) << c.label;
  db.CloseFile();
}

EventDbDamage Slots(u32 s) {
  EventDbDamage d;
  d.header_slots = s;
  return d;
}
EventDbDamage SlotsUsed(u32 s, u32 u) {
  EventDbDamage d = Slots(s);
  d.header_used = u;
  return d;
}
EventDbDamage Used(u32 u) {
  EventDbDamage d;
  d.header_used = u;
  return d;
}
EventDbDamage Offset(u32 o) {
  EventDbDamage d;
  d.header_offset = o;
  return d;
}
// Adds part of a record after the last whole one. The cases stay below 352 bytes, so the tail must
// not count as a slot.
EventDbDamage Torn(u32 bytes) {
  EventDbDamage d;
  d.torn_tail_bytes = bytes;
  return d;
}
EventDbDamage Cut(std::size_t n) {
  EventDbDamage d;
  d.truncate_to = n;
  return d;
}

// The file size decides the slot count. Twelve records make 32 + 12 * 352 = 4256 bytes, so a
// header saying 10 is set to 12. With a 100 byte torn tail, (4356 - 32) / 352 still rounds down to
// 12, so a header saying 13 is lowered. A used count of 15 is above the slots and comes down to
// 12, but 3 is left alone, since deleted records can explain a lower count.
INSTANTIATE_TEST_SUITE_P(
    Table, CLogDBMHeaderTest,
    ::testing::Values(HeaderCase{"consistent", false, 12, {}, 0, 12, 12, 32},
                      HeaderCase{"slots disagree with the size", false, 12, Slots(10), 1, 12, 12, 32},
                      HeaderCase{"slots and used wrong", false, 12, SlotsUsed(10, 15), 1, 12, 12, 32},
                      HeaderCase{"used above slots", false, 12, Used(15), 1, 12, 12, 32},
                      HeaderCase{"used below slots is left", false, 12, Used(3), 0, 12, 3, 32},
                      HeaderCase{"offset word 0", false, 12, Offset(0), 1, 12, 12, 32},
                      HeaderCase{"backup consistent", true, 5, {}, 0, 5, 5, 292},
                      HeaderCase{"backup offset word 0", true, 5, Offset(0), 1, 5, 5, 292},
                      HeaderCase{"backup slots wrong", true, 5, Slots(9), 1, 5, 5, 292},
                      HeaderCase{"torn tail, slots right", false, 12, Torn(100), 0, 12, 12, 32},
                      HeaderCase{"torn tail, slots counted it", false, 12, SlotsUsed(13, 13), 1, 12, 12, 32},
                      HeaderCase{"file shorter than a header", false, 3, Cut(20), 0, 0, 0, 32},
                      HeaderCase{"empty backup file", true, 3, Cut(0), 0, 0, 0, 292}));

TEST_F(CLogDBMTest, ShortFileGetsAFreshZeroedHeader) {
  std::string path = Write("CAM05.DB", Items(3), {}, {}, Cut(20));
  CLogDBM db;
  ASSERT_EQ(db.Open(path, -1, 0, FALSE, nullptr), kOpenHeaderConsistent);
  std::string bytes = ReadAll(Native("CAM05.DB"));
  // Exactly one plain header: the 20 leftover bytes are replaced and not extended, and the three
  // records are gone with the cut.
  ASSERT_EQ(bytes.size(), 32u);
  EventDbHeader h = HeaderOf(bytes);
  EXPECT_EQ(h.created_mark, 1);
  EXPECT_EQ(h.last_date[0], '\0');  // nothing left of the torn bytes
}

TEST_F(CLogDBMTest, OtherHostIsReadOnlyAndItsHeaderIsNeverRewritten) {
  // The host name is mapped to the temp folder, so the file written below through its local path
  // is the same one opened through the network path.
  ASSERT_TRUE(plat::SetHostMapping("SERVER1", dir_.path()));
  Write("CAM01.DB", Items(12), {}, {}, Slots(10));
  std::string before = ReadAll(Native("CAM01.DB"));
  CLogDBM db;
  // The header says 10 slots for 12 records, which on a local path would be corrected. Here the
  // mismatch is reported and the bytes stay as they are.
  EXPECT_EQ(db.Open("\\\\SERVER1\\CAM01.DB", -1, 0, FALSE, nullptr), kOpenHeaderNotWritable);
  EXPECT_EQ(db.host(), "SERVER1");
  EXPECT_EQ(ReadAll(Native("CAM01.DB")), before);
  ASSERT_TRUE(db.OpenForAccess(kInfiniteWait, FALSE));
  EXPECT_TRUE(db.IsReadOnly());
  EXPECT_FALSE(db.WriteHeader());
  EXPECT_EQ(ReadAllItems(&db).size(), 12u);  // reads go by the file's size
  db.CloseFile();
  // Clears the mapping so that later tests, which have folders of their own, do not reach this one
  // through SERVER1.
  plat::SetHostMapping("SERVER1", "");
}

// ---- Reads over deleted records --------------------------------------------

TEST_F(CLogDBMTest, ReadsSkipDeletedRunsOneByOne) {
  // Each pair is a first slot and a count: slots 0 and 1, 4 to 6, and 9 are deleted, which leaves
  // 2, 3, 7 and 8. The runs touch both ends of the file, where a skip is easiest to get wrong.
  std::string path = Write("CAM02.DB", Items(10), {}, {{0, 2}, {4, 3}, {9, 1}});
  CLogDBM db;
  ASSERT_EQ(db.Open(path, -1, 0, FALSE, nullptr), kOpenHeaderConsistent);
  ASSERT_TRUE(db.OpenForAccess(kInfiniteWait, FALSE));
  std::vector<u64> positions;
  auto items = ReadAllItems(&db, &positions);
  ASSERT_EQ(items.size(), 4u);
  const u32 slots[] = {2, 3, 7, 8};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(positions[i], RecordSlotOffset(32, slots[i]));

  // Without skipping, a deleted record ends the read and is stepped over.
  ASSERT_TRUE(db.SeekTo(32));
  EventItem2 item;
  EXPECT_EQ(db.ReadUsedRecord(&item, FALSE, FALSE), 0u);
  // Moving on by one slot even though 0 was returned lets a caller repeat the call and get past
  // the deleted record. The item is handed back empty, so no old data can be mistaken for a
  // result.
  EXPECT_EQ(db.position(), 32u + 352u);
  EXPECT_TRUE(item.time_name.empty());

  RawEventRecord raw;
  ASSERT_TRUE(db.SeekTo(32));
  // This call skips by itself: from slot 0 it passes two deleted records and returns 32 + 2 * 352
  // = 736.
  EXPECT_EQ(db.ReadNextUsedRecord(&raw), RecordSlotOffset(32, 2));
  db.CloseFile();
}

TEST_F(CLogDBMTest, LongDeletedRunsAreReadInBlocks) {
  // 2,500 slots, 2,100 of them deleted: the block reader, with a partial
  // record at the end that must not hide the records before it.
  EventDbDamage torn = Torn(200);
  // The runs cover slots 5 to 1004 and 1100 to 2199, so 5 + 95 + 300 = 400 records stay in use.
  std::string path = Write("CAM03.DB", Items(2500), {}, {{5, 1000}, {1100, 1100}}, torn);
  CLogDBM db;
  ASSERT_EQ(db.Open(path, -1, 0, FALSE, nullptr), kOpenHeaderConsistent);
  ASSERT_TRUE(db.OpenForAccess(kInfiniteWait, FALSE));
  EXPECT_EQ(db.header().record_slots - db.header().used_records, 2100u);
  std::vector<u64> positions;
  auto items = ReadAllItems(&db, &positions);
  ASSERT_EQ(items.size(), 400u);
  EXPECT_EQ(positions[4], RecordSlotOffset(32, 4));
  // Items 0 to 4 come from the first five slots, so item 5 is the first after the long run, at
  // slot 1005. The 95 records up to slot 1099 fill items 5 to 99, which puts item 100 at slot
  // 2200.
  EXPECT_EQ(positions[5], RecordSlotOffset(32, 1005));
  EXPECT_EQ(positions[100], RecordSlotOffset(32, 2200));
  EXPECT_EQ(positions.back(), RecordSlotOffset(32, 2499));
  EXPECT_EQ(items.back().time_name, Items(2500).back().time_name);

  // Without skipping, the block reader stops on the first deleted record too.
  ASSERT_TRUE(db.SeekTo(static_cast<u32>(RecordSlotOffset(32, 4))));
  EventItem2 item;
  EXPECT_EQ(db.ReadUsedRecord(&item, FALSE, FALSE), RecordSlotOffset(32, 4));
  EXPECT_EQ(db.ReadUsedRecord(&item, FALSE, FALSE), 0u);
  // Slot 4 was read and the deleted slot 5 stepped over, so the position is slot 6. It has to
  // follow the records handed out, not the amount fetched from disk in a block.
  EXPECT_EQ(db.position(), RecordSlotOffset(32, 6));
  db.CloseFile();
}

// ---- Record rewrites ------------------------------------------------------

TEST_F(CLogDBMTest, WriteRecordAtKeepsTheUsedCountWithTheRecords) {
  std::string path = Write("CAM06.DB", Items(5), {}, {{1, 1}});
  CLogDBM db;
  ASSERT_EQ(db.Open(path, -1, 0, FALSE, nullptr), kOpenHeaderConsistent);
  // Reads the count from disk on each call, so the checks see what was really written and not a
  // copy held by the object.
  auto used = [&] { return HeaderOf(ReadAll(Native("CAM06.DB"))).used_records; };
  ASSERT_EQ(used(), 4u);

  RawEventRecord r;
  ASSERT_TRUE(samplegen::MakeRecord(Items(5)[0], &r));
  r.state = kEventDeleted;
  // Deleting a record in use.
  EXPECT_TRUE(db.WriteRecordAt(static_cast<u32>(RecordSlotOffset(32, 0)), &r, TRUE));
  // The count follows the change between the state on disk and the new state. In use to deleted
  // takes one off, deleted to deleted changes nothing, and deleted to normal adds one.
  EXPECT_EQ(used(), 3u);
  // Deleting it again, or deleting a record deleted on disk: no change.
  EXPECT_TRUE(db.WriteRecordAt(static_cast<u32>(RecordSlotOffset(32, 0)), &r, TRUE));
  EXPECT_TRUE(db.WriteRecordAt(static_cast<u32>(RecordSlotOffset(32, 1)), &r, TRUE));
  EXPECT_EQ(used(), 3u);
  // Bringing a deleted record back.
  r.state = kEventNormal;
  EXPECT_TRUE(db.WriteRecordAt(static_cast<u32>(RecordSlotOffset(32, 1)), &r, TRUE));
  EXPECT_EQ(used(), 4u);
  // Positions off the slot grid or past the records are refused.
  std::string before = ReadAll(Native("CAM06.DB"));
  // The three positions are ten bytes into a slot, inside the header, and 32 + 5 * 352 = 1792,
  // which is the end of the file. The last one shows that a rewrite cannot be used to append.
  EXPECT_FALSE(db.WriteRecordAt(static_cast<u32>(RecordSlotOffset(32, 1) + 10), &r, TRUE));
  EXPECT_FALSE(db.WriteRecordAt(16, &r, TRUE));
  EXPECT_FALSE(db.WriteRecordAt(static_cast<u32>(RecordSlotOffset(32, 5)), &r, TRUE));
  EXPECT_EQ(ReadAll(Native("CAM06.DB")), before);
  EXPECT_FALSE(db.IsFileOpen());
}

// ---- Appends ------------------------------------------------------------

TEST_F(CLogDBMTest, AppendCreatesAMissingFileInEitherLayout) {
  for (bool backup : {false, true}) {
    const std::string name = backup ? "BACKUP8.DB" : "CAM08.DB";
    CLogDBM db;
    auto items = Items(3);
    // No Open comes first: the append takes the path itself, and the first one creates the file
    // along with its header.
    for (const auto& item : items) ASSERT_TRUE(db.AppendItem(WinPath(name), &item, TRUE));
    std::string bytes = ReadAll(Native(name));
    const u32 offset0 = backup ? 292 : 32;
    ASSERT_EQ(bytes.size(), offset0 + 3 * 352u) << name;
    EventDbHeader h = HeaderOf(bytes);
    EXPECT_EQ(h.record_slots, 3u);
    EXPECT_EQ(h.used_records, 3u);
    EXPECT_EQ(h.record0_offset, offset0);
    EXPECT_EQ(h.created_mark, 1);
    // The date is the first eight digits of the items' time names.
    EXPECT_STREQ(h.last_date, "20090102");
    if (backup) {
      EXPECT_STREQ(bytes.data() + 32, "Camera 8");
    }
    // Compares the records byte for byte with the generator's image. The part before them is left
    // out here, as its fields are checked one by one above.
    EXPECT_EQ(samplegen::BuildEventDbImage(items, EventDbLayout{backup, 8, 1}).substr(offset0), bytes.substr(offset0));
  }
}

TEST_F(CLogDBMTest, AppendAfterATornTailLandsOnTheSlotGrid) {
  auto items = Items(6);
  // Five records are written under a header that claims six in use, as if the sixth had been
  // counted before its data arrived.
  std::string path = Write("CAM09.DB", {items.begin(), items.begin() + 5}, {}, {}, SlotsUsed(6, 6));
  {  // the torn sixth record: the header counted it, only 100 bytes reached the disk
    // The inner scope closes the stream, which flushes the 100 bytes to the file before the append
    // looks at its size.
    std::ofstream out(Native("CAM09.DB"), std::ios::binary | std::ios::app);
    out.write(std::string(100, 'x').data(), 100);
  }
  CLogDBM db;
  // The file is 32 + 5 * 352 + 100 = 1892 bytes long. The new record has to start at 1792, over
  // the torn bytes; at 1892 it would be off the grid and unreadable as a slot. The counts must
  // stay at 6 and not go to 7.
  ASSERT_TRUE(db.AppendItem(path, &items[5], TRUE));
  std::string bytes = ReadAll(Native("CAM09.DB"));
  ASSERT_EQ(bytes.size(), 32u + 6 * 352u);
  EventDbHeader h = HeaderOf(bytes);
  EXPECT_EQ(h.record_slots, 6u);
  EXPECT_EQ(h.used_records, 6u);
  // Opening again checks the append from the outside: a wrong count would come back as a corrected
  // header.
  ASSERT_EQ(db.Open(path, -1, 0, FALSE, nullptr), kOpenHeaderConsistent);
  ASSERT_TRUE(db.OpenForAccess(kInfiniteWait, FALSE));
  auto back = ReadAllItems(&db);
  db.CloseFile();
  ASSERT_EQ(back.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i].time_name, items[i].time_name);
}

TEST_F(CLogDBMTest, AppendHandlesAnEmptyBackupFile) {
  std::string path = Write("BACKUP2.DB", {}, EventDbLayout{true, 2, 0}, {}, Cut(0));
  ASSERT_EQ(ReadAll(Native("BACKUP2.DB")).size(), 0u);
  CLogDBM db;
  auto items = Items(1);
  // The file exists but has no header, so the append has to write the header and the name block
  // before the first record, just as for a missing file.
  ASSERT_TRUE(db.AppendItem(path, &items[0], FALSE));
  std::string bytes = ReadAll(Native("BACKUP2.DB"));
  ASSERT_EQ(bytes.size(), 292u + 352u);
  EXPECT_STREQ(bytes.data() + 32, "Camera 2");
  // The time name starts one byte into the record and must end in a zero for this comparison to
  // hold.
  EXPECT_STREQ(bytes.data() + 292 + 1, items[0].time_name.c_str());
}

TEST_F(CLogDBMTest, AppendDuplicateCheckByTimeNameAndKindIgnoringDeleted) {
  auto items = Items(4);
  std::string path = Write("CAM10.DB", items, {}, {{2, 1}});
  CLogDBM db;
  auto slots = [&] { return HeaderOf(ReadAll(Native("CAM10.DB"))).record_slots; };
  // Finding a duplicate counts as success, so a TRUE result does not mean that a record was added;
  // the slot count tells the two apart.
  EXPECT_TRUE(db.AppendItem(path, &items[1], TRUE));  // present: nothing written
  EXPECT_EQ(slots(), 4u);
  EventItem2 repeated_hour = items[1];
  repeated_hour.folder_kind = 1;  // same clock time in the repeated hour
  EXPECT_TRUE(db.AppendItem(path, &repeated_hour, TRUE));
  EXPECT_EQ(slots(), 5u);
  EXPECT_TRUE(db.AppendItem(path, &items[2], TRUE));  // its record is deleted: appended again
  EXPECT_EQ(slots(), 6u);
  EXPECT_TRUE(db.AppendItem(path, &items[1], FALSE));  // no check asked
  EXPECT_EQ(slots(), 7u);
  // Three of the four records were in use at the start and three were appended. The deleted one
  // keeps its slot, so 7 slots hold 6 used records.
  EXPECT_EQ(HeaderOf(ReadAll(Native("CAM10.DB"))).used_records, 6u);
}

TEST_F(CLogDBMTest, AppendRefusesAnItemThatDoesNotFitAndLeavesTheFile) {
  std::string path = Write("CAM11.DB", Items(2));
  std::string before = ReadAll(Native("CAM11.DB"));
  EventItem2 item = Items(1)[0];
  // A folder of 300 characters does not fit the record. The item has to be refused before any byte
  // is written, or the header and records could disagree.
  item.folder = std::string(300, 'f');
  CLogDBM db;
  EXPECT_FALSE(db.AppendItem(path, &item, FALSE));
  EXPECT_EQ(ReadAll(Native("CAM11.DB")), before);
}

TEST_F(CLogDBMTest, AppendClearsTheReadOnlyAttribute) {
  std::string path = Write("CAM12.DB", Items(2));
  CLogDBM db;
  ASSERT_EQ(db.Open(path, -1, 0, FALSE, nullptr), kOpenHeaderConsistent);
  ASSERT_TRUE(db.SetReadOnly(TRUE));
  EXPECT_TRUE(plat::GetFileAttributes(path) & plat::kFileAttributeReadOnly);
  // The third sample event is not among the two in the file, so the duplicate check lets it
  // through and a write really takes place.
  auto item = Items(3)[2];
  ASSERT_TRUE(db.AppendItem(path, &item, TRUE));
  // The attribute stays off after the append and is not put back.
  EXPECT_FALSE(plat::GetFileAttributes(path) & plat::kFileAttributeReadOnly);
  EXPECT_EQ(HeaderOf(ReadAll(Native("CAM12.DB"))).record_slots, 3u);
}

TEST_F(CLogDBMTest, SetReadOnlyNeedsAFileWithData) {
  CLogDBM db;
  ASSERT_EQ(db.Open(WinPath("CAM13.DB"), -1, 0, TRUE, nullptr), kOpenHeaderConsistent);  // created
  EXPECT_TRUE(db.SetReadOnly(FALSE));  // 32 bytes of header
  dir_.WriteFile("CAM14.DB", "");
  CLogDBM empty;
  empty.Close(FALSE);
  EXPECT_EQ(empty.Open(WinPath("CAM14.DB"), -1, 0, FALSE, nullptr), kOpenHeaderConsistent);
  // Opening gave the empty file a header, so it is deleted behind the object's back to leave
  // SetReadOnly without a file that holds data.
  std::remove(Native("CAM14.DB").c_str());
  EXPECT_FALSE(empty.SetReadOnly(TRUE));
}

TEST_F(CLogDBMTest, CloseWithDeleteRemovesTheFile) {
  std::string path = Write("CAM15.DB", Items(2));
  CLogDBM db;
  ASSERT_EQ(db.Open(path, -1, 0, FALSE, nullptr), kOpenHeaderConsistent);
  db.Close(TRUE);
  // An input stream on a missing file is not good, which makes this a check that the file is gone.
  EXPECT_FALSE(std::ifstream(Native("CAM15.DB")).good());
  EXPECT_TRUE(db.path().empty());
  // Closing also clears what was taken from the path, so the object does not go on reporting the
  // channel of the deleted file.
  EXPECT_EQ(db.GetChannelNumber(), 0u);
}

// ---- Lock tracing ------------------------------------------------------------

TEST_F(CLogDBMTest, DumpSettingTracesDbFilesIntoTheIni) {
  const std::string ini = g_strProgramFolder + "QenDumpMutex.ini";
  // Has to be in the ini before Open, since the trace is expected from that call.
  ASSERT_TRUE(plat::WriteProfileString(ini, "Dump", "DBMutex", "2"));
  std::string path = Write("CAM03.DB", Items(2));
  CLogDBM db;
  ASSERT_EQ(db.Open(path, -1, 0, FALSE, nullptr), kOpenHeaderConsistent);
  EXPECT_TRUE(plat::HasProfileSection(ini, "$VK-235$ Cam 3 MDB"));
  // The same object and setting with a PK name: the open succeeds as before, but no section
  // appears for channel 4.
  std::string pk = Write("CAM04.PK", Items(2));
  ASSERT_EQ(db.Open(pk, -1, 0, FALSE, nullptr), kOpenHeaderConsistent);
  EXPECT_FALSE(plat::HasProfileSection(ini, "$VK-235$ Cam 4 MDB"));
}

// ---- The header mutex across processes ---------------------------------------

// A child process holds the file's header mutex for hold_ms; the pipe tells the
// parent when it has it.
pid_t HoldInChild(const std::string& mutex_name, int hold_ms) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The child makes its own mutex object and reaches the shared one by name alone, as a separate
    // program would.
    QD_Mutex mutex(FALSE, mutex_name.c_str());
    char ok = mutex.Lock(1000) ? 1 : 0;
    (void)!::write(fds[1], &ok, 1);
    ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
    // Unlocked by hand because _exit runs no destructors. It is used so that the child does not
    // run the exit handlers and stream flushes copied from the test process.
    mutex.Unlock();
    ::_exit(ok ? 0 : 1);
  }
  ::close(fds[1]);
  // The parent has closed its own write end by now, so if the child dies early the read returns 0
  // and does not block for good. A child that failed to get the lock still sends a 0 byte, and
  // both cases end in -1.
  char ok = 0;
  if (::read(fds[0], &ok, 1) != 1 || ok != 1) pid = -1;
  ::close(fds[0]);
  return pid;
}

TEST_F(CLogDBMTest, HeaderMutexHeldByAnotherProcessMakesOpenWaitThenFailOrSucceed) {
  std::string path = Write("CAM21.DB", Items(3));
  // Must be the very name that Open builds for this path, or the child would hold an unrelated
  // mutex and the open would not wait.
  const std::string name = HeaderMutexName(kChannelCamera, 21, "local");

  // Held longer than the wait: the open fails and leaves nothing locked or open.
  CLogDBM::SetHeaderLockWait(150);
  // The hold of 800 ms is far above the wait of 150 ms, so the open gives up while the child still
  // has the mutex.
  pid_t child = HoldInChild(name, 800);
  ASSERT_GT(child, 0);
  CLogDBM db;
  EXPECT_EQ(db.Open(path, -1, 0, FALSE, nullptr), kOpenRefused);
  EXPECT_FALSE(db.IsFileOpen());
  int status = 0;
  // Waiting for the child to end also makes sure that its mutex is free before the second part
  // starts.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Held shorter than the wait: the open waits for the release and succeeds.
  CLogDBM::SetHeaderLockWait(5000);
  child = HoldInChild(name, 200);
  ASSERT_GT(child, 0);
  EXPECT_EQ(db.Open(path, -1, 0, FALSE, nullptr), kOpenHeaderConsistent);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(db.OpenForAccess(kInfiniteWait, FALSE));
  EXPECT_EQ(ReadAllItems(&db).size(), 3u);
  db.CloseFile();
}

TEST_F(CLogDBMTest, ChildSeesTheMutexHeldWhileTheFileIsOpen) {
  std::string path = Write("CAM22.DB", Items(3));
  CLogDBM db;
  ASSERT_EQ(db.Open(path, -1, 0, FALSE, nullptr), kOpenHeaderConsistent);
  ASSERT_TRUE(db.OpenForAccess(kInfiniteWait, FALSE));
  const std::string name = HeaderMutexName(kChannelCamera, 22, "local");
  // Asks from a new process whether the mutex can be had within 100 ms. The answer travels in the
  // exit status, 0 for yes, and the child ends without returning into the test.
  auto child_can_lock = [&] {
    pid_t pid = ::fork();
    if (pid == 0) {
      QD_Mutex mutex(FALSE, name.c_str());
      ::_exit(mutex.Lock(100) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WEXITSTATUS(status) == 0;
  };
  // OpenForAccess took the mutex and keeps it until CloseFile, so other processes are shut out for
  // the whole time the file is open.
  EXPECT_FALSE(child_can_lock());
  db.CloseFile();
  EXPECT_TRUE(child_can_lock());
}

}  // namespace
