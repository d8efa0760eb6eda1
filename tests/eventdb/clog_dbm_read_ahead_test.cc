// Tests of CLogDBM's read-ahead window: every read, seek and write gives the
// same results, positions and file bytes with the window as without it, and a
// file that grows or tears at its end while it is read is never misread.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/app_folders.h"
#include "eventdb/clog_dbm.h"
#include "platform/kernel_objects.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/samplegen/event_db_writer.h"

namespace {

using samplegen::DeletedRun;
using samplegen::EventDbDamage;
using samplegen::EventDbLayout;

// Window sizes: off, one that holds exactly two records, sizes that split
// records across refills, one block of the block reader, the default, the cap.
const u32 kWindows[] = {0, 704, 1000, 4096, kBlockReadRecords * 352, kReadAheadBytes, kMaxReadAheadBytes};

std::string ReadAll(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every field of an item, as one text, so that two reads compare in full.
std::string ItemKey(const EventItem2& item) {
  std::ostringstream o;
  o << item.host_mapping << '|' << item.state << '|' << item.media_type << '|' << item.folder_kind << '|'
    << item.codec_type << '|' << item.flags << '|' << item.media_size << '|' << item.duration << '|'
    << item.frame_count << '|' << item.tz_value << '|' << item.dst_correction << '|' << item.fixed_path << '|'
    << item.link_token << '|' << item.start << '|' << item.end << '|' << item.time_name << '|' << item.folder
    << '|' << item.host << '|' << item.full_path;
  return o.str();
}

std::string RecordKey(const RawEventRecord& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof(record));
}

class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetObjectNamespace("eventdb-readahead-" + std::to_string(::getpid()));
    g_strProgramFolder = plat::ToWindowsPath(dir_.path()) + "\\";
    CLogDBM::SetHeaderLockWait(2000);
  }
  void TearDown() override { CLogDBM::SetHeaderLockWait(kDefaultHeaderLockWaitMs); }

  std::string Native(const std::string& name) const { return dir_.Child(name); }
  std::string WinPath(const std::string& name) const { return plat::ToWindowsPath(dir_.Child(name)); }

  static std::vector<EventItem2> Items(u32 n) {
    return samplegen::MakeSampleEvents(n, "20090102030405006", 60, 30, kMediaWav, "d:\\rec\\0102\\");
  }
  std::string Write(const std::string& name, const std::vector<EventItem2>& items, EventDbLayout layout = {},
                    const std::vector<DeletedRun>& deleted = {}, const EventDbDamage& damage = {}) {
    EXPECT_TRUE(samplegen::WriteEventDbFile(Native(name), items, layout, deleted, damage));
    return WinPath(name);
  }

  // Opens a database for reading with the given window; the file stands at record 0.
  static void OpenWith(CLogDBM* db, const std::string& path, u32 window) {
    db->SetReadAhead(window);
    ASSERT_NE(db->Open(path, -1, 0, FALSE, nullptr), kOpenRefused);
    ASSERT_TRUE(db->OpenForAccess(kInfiniteWait, FALSE));
  }

  fixtures::TempDir dir_;
};

// ---- Sequential reads give the same results with and without the window -------

enum class Reader { kUsedSkipping, kUsedStopping, kNextUsed, kRecords };

// One call of a reader: what it returned, where it left the position and what
// it filled in.
std::vector<std::string> Trace(CLogDBM* db, Reader reader, u64 max_calls) {
  std::vector<std::string> out;
  for (u64 call = 0; call < max_calls; ++call) {
    const u64 before = db->position();
    std::string filled;
    u64 result = 0;
    switch (reader) {
      case Reader::kUsedSkipping:
      case Reader::kUsedStopping: {
        EventItem2 item;
        result = db->ReadUsedRecord(&item, reader == Reader::kUsedSkipping, FALSE);
        filled = ItemKey(item);
        break;
      }
      case Reader::kNextUsed: {
        RawEventRecord record{};
        result = db->ReadNextUsedRecord(&record);
        filled = RecordKey(record);
        break;
      }
      case Reader::kRecords: {
        RawEventRecord record{};
        result = db->Read(&record, sizeof(record));
        filled = RecordKey(record);
        break;
      }
    }
    out.push_back(std::to_string(result) + "@" + std::to_string(db->position()) + ":" + filled);
    if (result == 0 && db->position() == before) break;
  }
  return out;
}

struct SequentialCase {
  const char* label;
  const char* name;
  u32 records;
  bool backup;
  std::vector<DeletedRun> deleted;
  u32 torn_tail_bytes;
};

class ReadAheadSequentialTest : public ReadAheadTest, public ::testing::WithParamInterface<SequentialCase> {};

TEST_P(ReadAheadSequentialTest, EveryReaderGivesTheSameItemsAndPositions) {
  const SequentialCase& c = GetParam();
  EventDbLayout layout;
  layout.backup = c.backup;
  layout.channel = 5;
  EventDbDamage damage;
  damage.torn_tail_bytes = c.torn_tail_bytes;
  const std::string path = Write(c.name, Items(c.records), layout, c.deleted, damage);
  const std::string bytes_before = ReadAll(Native(c.name));

  for (Reader reader : {Reader::kUsedSkipping, Reader::kUsedStopping, Reader::kNextUsed, Reader::kRecords}) {
    std::vector<std::string> expected;
    for (u32 window : kWindows) {
      CLogDBM db;
      OpenWith(&db, path, window);
      auto trace = Trace(&db, reader, u64{c.records} + 3);
      // The file's own position agrees with the reader's at the end.
      const u64 at = db.position();
      db.UpdatePosition();
      EXPECT_EQ(db.position(), at) << c.label << " window " << window;
      db.CloseFile();
      if (window == 0) {
        expected = trace;
        ASSERT_FALSE(expected.empty()) << c.label;
        continue;
      }
      ASSERT_EQ(trace.size(), expected.size()) << c.label << " window " << window << " reader "
                                               << static_cast<int>(reader);
      for (std::size_t i = 0; i < trace.size(); ++i) {
        ASSERT_EQ(trace[i], expected[i]) << c.label << " window " << window << " call " << i;
      }
    }
  }
  EXPECT_EQ(ReadAll(Native(c.name)), bytes_before) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadAheadSequentialTest,
    ::testing::Values(
        SequentialCase{"every tenth deleted", "CAM01.DB", 600, false, {{0, 1}, {10, 1}, {20, 1}, {590, 10}}, 0},
        SequentialCase{"backup layout, runs", "BACKUP5.DB", 300, true, {{0, 3}, {150, 50}, {299, 1}}, 0},
        SequentialCase{"torn tail, one by one", "CAM02.DB", 250, false, {{100, 7}}, 123},
        SequentialCase{"block reads, torn tail", "CAM03.DB", 2500, false, {{5, 1000}, {1100, 1100}}, 200},
        SequentialCase{"block reads, only the last used", "CAM04.DB", 2300, false, {{0, 2299}}, 0},
        SequentialCase{"block reads, all deleted", "CAM05.DB", 2100, false, {{0, 2100}}, 0},
        SequentialCase{"empty file", "CAM06.DB", 0, false, {}, 0}),
    [](const ::testing::TestParamInfo<SequentialCase>& info) {
      std::string name = info.param.label;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// ---- Seeks into and out of the window ---------------------------------------------

TEST_F(ReadAheadTest, SeeksBackIntoAndOutOfTheWindowReadTheRightRecords) {
  auto items = Items(1000);
  const std::string path = Write("CAM07.DB", items, {}, {{3, 2}});
  auto slot = [](u64 i) { return RecordSlotOffset(kLiveRecord0Offset, i); };

  // A script of seeks and reads; each step gives its result, the position and
  // the bytes it read.
  struct Step {
    enum { kSeekTo, kSeekFrom, kRead, kNextUsed } op;
    i64 arg;
    u32 from_or_n;
  };
  const Step script[] = {
      {Step::kNextUsed, 0, 0},                                 // record 0: fills the window
      {Step::kNextUsed, 0, 0},                                 // record 1, from the window
      {Step::kSeekTo, static_cast<i64>(slot(0)), 0},           // back into the window
      {Step::kRead, 0, 352},                                   // record 0 again
      {Step::kSeekFrom, 352 * 2, QD_File::current},            // forward inside it
      {Step::kNextUsed, 0, 0},                                 // skips the deleted 3 and 4
      {Step::kSeekTo, static_cast<i64>(slot(900)), 0},         // out of the window
      {Step::kNextUsed, 0, 0},                                 // record 900
      {Step::kSeekFrom, -352 * 2, QD_File::current},           // back to 899, out again
      {Step::kRead, 0, 100},                                   // a piece of a record
      {Step::kRead, 0, 252},                                   // and the rest of it
      {Step::kSeekFrom, 0, QD_File::end},                      // the end
      {Step::kRead, 0, 352},                                   // nothing there
      {Step::kSeekFrom, -352, QD_File::end},                   // the last record
      {Step::kNextUsed, 0, 0},
      {Step::kSeekTo, 0, 0},                                   // the header, read afresh
      {Step::kRead, 0, 32},
      {Step::kSeekFrom, -1, QD_File::begin},                   // refused, nothing moves
      {Step::kRead, 0, 352},                                   // record 0
  };
  std::vector<std::string> expected;
  for (u32 window : kWindows) {
    CLogDBM db;
    OpenWith(&db, path, window);
    std::vector<std::string> trace;
    for (const Step& step : script) {
      std::string got(352, '\0');
      u64 result = 0;
      switch (step.op) {
        case Step::kSeekTo:
          result = db.SeekTo(static_cast<u32>(step.arg));
          break;
        case Step::kSeekFrom:
          result = db.Seek(step.arg, step.from_or_n);
          break;
        case Step::kRead:
          result = db.Read(got.data(), step.from_or_n);
          break;
        case Step::kNextUsed: {
          RawEventRecord record{};
          result = db.ReadNextUsedRecord(&record);
          std::memcpy(got.data(), &record, sizeof(record));
          break;
        }
      }
      trace.push_back(std::to_string(result) + "@" + std::to_string(db.position()) + ":" + got);
    }
    db.CloseFile();
    if (window == 0) {
      expected = trace;
      continue;
    }
    ASSERT_EQ(trace.size(), expected.size());
    for (std::size_t i = 0; i < trace.size(); ++i) EXPECT_EQ(trace[i], expected[i]) << "window " << window << " step " << i;
  }
  // What the script must read, window or not.
  auto result_at = [&](std::size_t i) { return expected[i].substr(0, expected[i].find(':')); };
  EXPECT_EQ(result_at(0), std::to_string(slot(0)) + "@" + std::to_string(slot(1)));
  EXPECT_EQ(result_at(3), "1@" + std::to_string(slot(1)));
  EXPECT_EQ(result_at(5), std::to_string(slot(5)) + "@" + std::to_string(slot(6)));
  EXPECT_EQ(result_at(7), std::to_string(slot(900)) + "@" + std::to_string(slot(901)));
  EXPECT_EQ(result_at(10), "1@" + std::to_string(slot(900)));
  EXPECT_EQ(result_at(12), "0@" + std::to_string(slot(1000)));
  EXPECT_EQ(result_at(14), std::to_string(slot(999)) + "@" + std::to_string(slot(1000)));
  EXPECT_EQ(result_at(18), "1@" + std::to_string(slot(1)));
  EXPECT_NE(expected[9].find(items[899].time_name), std::string::npos);
}

// ---- Writes after reads --------------------------------------------------------

TEST_F(ReadAheadTest, WritesAfterReadsChangeTheRightBytesAndAreSeen) {
  auto items = Items(400);
  std::string expected_bytes;
  for (u32 window : kWindows) {
    const std::string path = Write("CAM08.DB", items);
    CLogDBM db;
    OpenWith(&db, path, window);
    RawEventRecord record{};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(db.ReadNextUsedRecord(&record), RecordSlotOffset(32, i));

    // A rewrite of a record the window already holds: deleted on disk, and the
    // reader that goes on does not see it.
    RawEventRecord deleted{};
    ASSERT_TRUE(samplegen::MakeRecord(items[7], &deleted));
    deleted.state = kEventDeleted;
    ASSERT_TRUE(db.WriteRecordAt(static_cast<u32>(RecordSlotOffset(32, 7)), &deleted, FALSE));
    ASSERT_TRUE(db.SeekTo(static_cast<u32>(RecordSlotOffset(32, 5))));
    EXPECT_EQ(db.ReadNextUsedRecord(&record), RecordSlotOffset(32, 5));
    EXPECT_EQ(db.ReadNextUsedRecord(&record), RecordSlotOffset(32, 6));
    EXPECT_EQ(db.ReadNextUsedRecord(&record), RecordSlotOffset(32, 8)) << "window " << window;
    EXPECT_EQ(db.header().used_records, 399u);

    // A plain write lands at the reader's position, not where the file was
    // read ahead to.
    EXPECT_EQ(db.position(), RecordSlotOffset(32, 9));
    RawEventRecord marked = record;
    marked.media_size = 0xA5A5A5A5;
    ASSERT_TRUE(db.Write(&marked, sizeof(marked)));
    EXPECT_EQ(db.position(), RecordSlotOffset(32, 10));
    ASSERT_TRUE(db.SeekTo(static_cast<u32>(RecordSlotOffset(32, 9))));
    ASSERT_TRUE(db.Read(&record, sizeof(record)));
    EXPECT_EQ(record.media_size, 0xA5A5A5A5u);
    EXPECT_EQ(db.ReadNextUsedRecord(&record), RecordSlotOffset(32, 10));
    db.CloseFile();

    const std::string bytes = ReadAll(Native("CAM08.DB"));
    ASSERT_EQ(bytes.size(), 32u + 400 * 352u);
    if (window == 0) {
      expected_bytes = bytes;
      std::string original = samplegen::BuildEventDbImage(items, {});
      // Only the header, the state of record 7 and record 9 changed.
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == original[i]) continue;
        const bool allowed = i < 32 || i == RecordSlotOffset(32, 7) ||
                             (i >= RecordSlotOffset(32, 9) && i < RecordSlotOffset(32, 10));
        ASSERT_TRUE(allowed) << "byte " << i;
      }
    }
    EXPECT_EQ(bytes, expected_bytes) << "window " << window;
  }
}

// ---- A file that grows while it is read -------------------------------------------

enum class Appender { kSecondObject, kChildProcess };

void AppendElsewhere(Appender how, const std::string& path, const std::vector<EventItem2>& items) {
  auto append = [&] {
    CLogDBM writer;
    for (const EventItem2& item : items) {
      if (!writer.AppendItem(path, &item, FALSE)) return false;
    }
    return true;
  };
  if (how == Appender::kSecondObject) {
    ASSERT_TRUE(append());
    return;
  }
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(append() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

class ReadAheadGrowingTest : public ReadAheadTest, public ::testing::WithParamInterface<Appender> {};

TEST_P(ReadAheadGrowingTest, RecordsAppendedAfterTheWindowWasFilledAreRead) {
  // Small files, where the window reaches the end, and one longer than it.
  for (u32 records : {10u, 400u}) {
    auto items = Items(records + 3);
    for (u32 window : kWindows) {
      const std::string name = "CAM09.DB";
      const std::string path = Write(name, {items.begin(), items.begin() + records});
      CLogDBM db;
      OpenWith(&db, path, window);
      EventItem2 item;
      for (u32 i = 0; i < 3; ++i) ASSERT_EQ(db.ReadUsedRecord(&item, TRUE, FALSE), RecordSlotOffset(32, i));

      AppendElsewhere(GetParam(), path, {items.begin() + records, items.end()});

      std::vector<std::string> names;
      for (u64 at; (at = db.ReadUsedRecord(&item, TRUE, FALSE)) != 0;) {
        EXPECT_EQ(at, RecordSlotOffset(32, names.size() + 3));
        names.push_back(item.time_name);
      }
      ASSERT_EQ(names.size(), records) << "window " << window;
      for (u32 i = 0; i < records; ++i) EXPECT_EQ(names[i], items[i + 3].time_name);
      EXPECT_EQ(db.position(), RecordSlotOffset(32, records + 3));
      // The header the appender rewrote is read afresh.
      EventDbHeader header{};
      ASSERT_TRUE(db.SeekTo(0));
      ASSERT_TRUE(db.Read(&header, sizeof(header)));
      EXPECT_EQ(header.record_slots, records + 3) << "window " << window;
      db.CloseFile();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Appenders, ReadAheadGrowingTest,
                         ::testing::Values(Appender::kSecondObject, Appender::kChildProcess),
                         [](const ::testing::TestParamInfo<Appender>& info) {
                           return info.param == Appender::kSecondObject ? "SecondObject" : "ChildProcess";
                         });

// Reads that start in the header, piece by piece or as a block of the block
// reader, leave it out of the window: the header an appender rewrites after
// them is read as it is now.
TEST_F(ReadAheadTest, HeaderIsReadAfreshAfterReadsThatStartInIt) {
  for (u32 records : {10u, 2200u}) {  // one by one, and in blocks (2,100 deleted)
    auto items = Items(records + 1);
    for (u32 window : kWindows) {
      const std::string path = Write("CAM13.DB", {items.begin(), items.begin() + records}, {}, {{0, 2100}});
      CLogDBM db;
      OpenWith(&db, path, window);
      char piece[16];
      ASSERT_TRUE(db.SeekTo(0));
      ASSERT_TRUE(db.Read(piece, sizeof(piece)));
      ASSERT_TRUE(db.Read(piece, sizeof(piece)));
      ASSERT_TRUE(db.Read(piece, sizeof(piece)));
      ASSERT_TRUE(db.SeekTo(0));
      EventItem2 item;
      db.ReadUsedRecord(&item, FALSE, FALSE);

      AppendElsewhere(Appender::kSecondObject, path, {items[records]});
      EventDbHeader header{};
      ASSERT_TRUE(db.SeekTo(0));
      ASSERT_TRUE(db.Read(&header, sizeof(header)));
      EXPECT_EQ(header.record_slots, records + 1) << records << " window " << window;
      db.CloseFile();
    }
  }
}

// A record that reaches the disk in two pieces: the reader at the growing end
// fails and stays put while it is torn, the same way with a window as without,
// and reads it whole once its last byte is there.
TEST_F(ReadAheadTest, TornRecordAtTheGrowingEndIsNeverTakenAsWhole) {
  auto items = Items(6);
  RawEventRecord last{};
  ASSERT_TRUE(samplegen::MakeRecord(items[5], &last));
  const char* last_bytes = reinterpret_cast<const char*>(&last);
  for (u32 torn : {1u, 100u, 351u}) {
    std::vector<std::string> expected;
    for (u32 window : kWindows) {
      const std::string path = Write("CAM10.DB", {items.begin(), items.begin() + 5});
      CLogDBM db;
      OpenWith(&db, path, window);
      std::vector<std::string> trace;
      RawEventRecord record{};
      for (int i = 0; i < 5; ++i) ASSERT_EQ(db.ReadNextUsedRecord(&record), RecordSlotOffset(32, i));
      {
        std::ofstream out(Native("CAM10.DB"), std::ios::binary | std::ios::app);
        out.write(last_bytes, torn);
      }
      // Torn: nothing is read, the position stays at the record's slot, and
      // the caller's buffer holds what a direct read leaves in it.
      for (int attempt = 0; attempt < 2; ++attempt) {
        std::memset(&record, 0x5A, sizeof(record));
        EXPECT_EQ(db.ReadNextUsedRecord(&record), 0u) << "torn " << torn << " window " << window;
        EXPECT_EQ(db.position(), RecordSlotOffset(32, 5));
        trace.push_back(RecordKey(record));
        EventItem2 item;
        EXPECT_EQ(db.ReadUsedRecord(&item, TRUE, FALSE), 0u);
        EXPECT_TRUE(item.time_name.empty());
        EXPECT_EQ(db.position(), RecordSlotOffset(32, 5));
      }
      {
        std::ofstream out(Native("CAM10.DB"), std::ios::binary | std::ios::app);
        out.write(last_bytes + torn, static_cast<std::streamsize>(sizeof(last) - torn));
      }
      EventItem2 item;
      EXPECT_EQ(db.ReadUsedRecord(&item, TRUE, FALSE), RecordSlotOffset(32, 5)) << "window " << window;
      EXPECT_EQ(item.time_name, items[5].time_name);
      EXPECT_EQ(db.ReadUsedRecord(&item, TRUE, FALSE), 0u);
      EXPECT_EQ(db.position(), RecordSlotOffset(32, 6));
      db.CloseFile();
      if (window == 0) {
        expected = trace;
      } else {
        EXPECT_EQ(trace, expected) << "torn " << torn << " window " << window;
      }
    }
  }
}

// The object's own append over a torn tail it has read ahead: what it reads
// there next is the new record, not the torn bytes it saw before.
TEST_F(ReadAheadTest, OwnAppendOverATornTailIsReadAsWritten) {
  auto items = Items(6);
  for (u32 window : kWindows) {
    const std::string path = Write("CAM12.DB", {items.begin(), items.begin() + 5});
    {
      std::ofstream out(Native("CAM12.DB"), std::ios::binary | std::ios::app);
      out.write(std::string(100, 'x').data(), 100);
    }
    CLogDBM db;
    OpenWith(&db, path, window);
    RawEventRecord record{};
    // Four records read: the window holds the fifth and the torn bytes.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(db.ReadNextUsedRecord(&record), RecordSlotOffset(32, i));
    ASSERT_TRUE(db.AppendItem(path, &items[5], FALSE));
    ASSERT_TRUE(db.SeekTo(static_cast<u32>(RecordSlotOffset(32, 5))));
    char state = 0;
    ASSERT_TRUE(db.Read(&state, 1));
    EXPECT_EQ(state, static_cast<char>(kEventNormal)) << "window " << window;
    ASSERT_TRUE(db.SeekTo(static_cast<u32>(RecordSlotOffset(32, 5))));
    EventItem2 item;
    EXPECT_EQ(db.ReadUsedRecord(&item, TRUE, FALSE), RecordSlotOffset(32, 5));
    EXPECT_EQ(item.time_name, items[5].time_name);
    db.CloseFile();
  }
}

// The window goes with the access: records rewritten between two accesses
// (here by a second object holding the lock in turn) are read as they are now.
TEST_F(ReadAheadTest, WindowDoesNotOutliveTheAccess) {
  auto items = Items(50);
  const std::string path = Write("CAM11.DB", items);
  CLogDBM reader;
  OpenWith(&reader, path, kReadAheadBytes);
  EventItem2 item;
  ASSERT_EQ(reader.ReadUsedRecord(&item, TRUE, FALSE), RecordSlotOffset(32, 0));
  reader.CloseFile();

  CLogDBM writer;
  ASSERT_EQ(writer.Open(path, -1, 0, FALSE, nullptr), kOpenHeaderConsistent);
  RawEventRecord deleted{};
  ASSERT_TRUE(samplegen::MakeRecord(items[1], &deleted));
  deleted.state = kEventDeleted;
  ASSERT_TRUE(writer.WriteRecordAt(static_cast<u32>(RecordSlotOffset(32, 1)), &deleted, TRUE));

  ASSERT_TRUE(reader.OpenForAccess(kInfiniteWait, FALSE));
  EXPECT_EQ(reader.header().used_records, 49u);
  ASSERT_TRUE(reader.SeekTo(static_cast<u32>(RecordSlotOffset(32, 1))));
  EXPECT_EQ(reader.ReadUsedRecord(&item, TRUE, FALSE), RecordSlotOffset(32, 2));
  reader.CloseFile();
}

}  // namespace
