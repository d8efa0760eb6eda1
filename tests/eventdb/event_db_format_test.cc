// Tests of the event database layout: the bytes the writer puts where the format
// says, the backup-layout test and the record arithmetic.
#include "eventdb/event_db_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tools/samplegen/event_db_writer.h"

namespace {

u32 U32At(const std::string& bytes, std::size_t at) {
  u32 v = 0;
  std::memcpy(&v, bytes.data() + at, sizeof(v));
  return v;
}

std::vector<EventItem2> ThreeEvents() {
  return samplegen::MakeSampleEvents(3, "20090102030405006", 60, 30, kMediaAvi, "d:\\rec\\0102\\");
}

TEST(EventDbFormatTest, LiveImagePutsHeaderAndRecordsAtTheirOffsets) {
  std::string image = samplegen::BuildEventDbImage(ThreeEvents(), {});
  ASSERT_EQ(image.size(), 32u + 3 * 352u);
  EXPECT_EQ(U32At(image, 0), 3u);   // record slots
  EXPECT_EQ(U32At(image, 4), 3u);   // used records
  EXPECT_STREQ(image.data() + 8, "20090102");
  EXPECT_EQ(U32At(image, 28), 32u);  // offset of record 0
  const char* rec1 = image.data() + 32 + 352;
  EXPECT_EQ(rec1[0], 1);  // state
  EXPECT_STREQ(rec1 + 1, "20090102030505006");
  EXPECT_STREQ(rec1 + 19, "d:\\rec\\0102\\");
  EXPECT_EQ(rec1[279], 0);                        // AVI
  EXPECT_EQ(rec1[280], kRecordFlagTimes);         // start ms and end present
  EXPECT_EQ(U32At(image, 32 + 352 + 284), (1u << 20) + 1);
  EXPECT_EQ(std::string(rec1 + 288, 3), "006");
  EXPECT_EQ(std::string(rec1 + 291, 17), "20090102030535006");
}

TEST(EventDbFormatTest, BackupImageCarriesNameBlockAndRecordsAt292) {
  samplegen::EventDbLayout layout;
  layout.backup = true;
  layout.channel = 12;
  std::string image = samplegen::BuildEventDbImage(ThreeEvents(), layout);
  ASSERT_EQ(image.size(), 292u + 3 * 352u);
  EXPECT_EQ(U32At(image, 28), 292u);
  EXPECT_STREQ(image.data() + 32, "Camera 12");
  for (std::size_t i = 32 + std::strlen("Camera 12"); i < 292; ++i) ASSERT_EQ(image[i], 0) << i;
  EXPECT_STREQ(image.data() + 292 + 1, "20090102030405006");
}

TEST(EventDbFormatTest, DeletedRunsCountInSlotsButNotInUsedRecords) {
  auto items = samplegen::MakeSampleEvents(10, "20090102030405006", 60, 30, kMediaWav, "d:\\a\\");
  std::string image = samplegen::BuildEventDbImage(items, {}, {{2, 3}, {9, 5}});
  EXPECT_EQ(U32At(image, 0), 10u);
  EXPECT_EQ(U32At(image, 4), 6u);
  for (u32 i = 0; i < 10; ++i) {
    bool deleted = (i >= 2 && i < 5) || i == 9;
    EXPECT_EQ(image[32 + i * 352], deleted ? 0 : 1) << i;
  }
}

TEST(EventDbFormatTest, DamageVariants) {
  auto items = ThreeEvents();
  samplegen::EventDbDamage torn;
  torn.torn_tail_bytes = 100;
  EXPECT_EQ(samplegen::BuildEventDbImage(items, {}, {}, torn).size(), 32u + 3 * 352u + 100u);
  torn.torn_tail_bytes = 5000;  // never a whole record
  EXPECT_EQ(samplegen::BuildEventDbImage(items, {}, {}, torn).size(), 32u + 4 * 352u - 1u);

  samplegen::EventDbDamage header;
  header.header_slots = 10;
  header.header_used = 15;
  header.header_offset = 0;
  std::string image = samplegen::BuildEventDbImage(items, {}, {}, header);
  EXPECT_EQ(U32At(image, 0), 10u);
  EXPECT_EQ(U32At(image, 4), 15u);
  EXPECT_EQ(U32At(image, 28), 0u);

  samplegen::EventDbDamage cut;
  cut.truncate_to = 20;
  EXPECT_EQ(samplegen::BuildEventDbImage(items, {}, {}, cut).size(), 20u);
}

TEST(EventDbFormatTest, ItemsThatDoNotFitAreCountedNotWritten) {
  auto items = ThreeEvents();
  items[1].folder = std::string(300, 'x');
  u32 bad = 0;
  std::string image = samplegen::BuildEventDbImage(items, {}, {}, {}, &bad);
  EXPECT_EQ(bad, 1u);
  EXPECT_EQ(image[32 + 352], 0);  // a zero record, no text past its field
}

TEST(EventDbFormatTest, BackupFileNameTest) {
  struct Case {
    const char* path;
    bool backup;
  };
  const Case cases[] = {
      {"C:\\REC\\BACKUP12.DB", true},     {"c:\\rec\\backupa2.db", true},
      {"BACKUP1.DB", true},               {"/rec/Backup3.db", true},
      {"C:\\BACKUP\\CAM01.DB", false},    {"C:\\REC\\CAM01BACKUP.DB", false},
      {"C:\\REC\\BACKU.DB", false},       {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsBackupFileName(c.path), c.backup) << c.path;
}

TEST(EventDbFormatTest, RecordArithmeticNeverWrapsAndIgnoresPartialRecords) {
  EXPECT_EQ(WholeRecordsInFile(32 + 12 * 352, 32), 12u);
  EXPECT_EQ(WholeRecordsInFile(32 + 12 * 352 + 351, 32), 12u);
  EXPECT_EQ(WholeRecordsInFile(31, 32), 0u);
  EXPECT_EQ(WholeRecordsInFile(292, 292), 0u);
  EXPECT_EQ(RecordSlotOffset(0xFFFFFFF0u, 0xFFFFFFFFu), 0xFFFFFFF0ull + 0xFFFFFFFFull * 352);
  EXPECT_EQ(Record0OffsetFor(true), 292u);
  EXPECT_EQ(Record0OffsetFor(false), 32u);
}

}  // namespace

// The in-line length of a text field against strnlen: a NUL at every place (or
// none) and every kind of byte around it, the high bytes and 0x01 included,
// since the word-wise scan must not take them for a NUL nor miss one after them.
template <std::size_t N>
void CheckFieldLength() {
  for (int fill : {0x31, 0x01, 0x7F, 0x80, 0x81, 0xFF}) {
    for (std::size_t nul = 0; nul <= N; ++nul) {
      for (int after : {0x00, 0x01, 0x80, 0x39}) {
        char field[N];
        std::memset(field, fill, N);  // NOLINT: a byte value
        if (nul < N) {
          field[nul] = '\0';
          for (std::size_t i = nul + 1; i < N; ++i) field[i] = static_cast<char>(after);
        }
        ASSERT_EQ(FieldLength(field), ::strnlen(field, N))
            << "width " << N << " fill " << fill << " nul at " << nul << " then " << after;
      }
    }
  }
}

TEST(EventDbFormatTest, FieldLengthMatchesStrnlenForEveryWidthOfARecord) {
  CheckFieldLength<3>();    // start milliseconds
  CheckFieldLength<17>();   // end stamp
  CheckFieldLength<18>();   // time name
  CheckFieldLength<24>();
  CheckFieldLength<260>();  // folder
}
