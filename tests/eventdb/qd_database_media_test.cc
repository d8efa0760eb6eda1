// Tests of the QD_DataBase media-file sources (named files and folder scans with
// their date filter, links and depth bound), the single-file item of the
// current recording and the incremental update.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/eventdb/qd_database_fixture.h"

namespace {

using namespace dbtest;

class Reporter : public ChannelFileReporter {
 public:
  BOOL GetChannelFile(u32, char* buffer) override {
    CopyToField(buffer, kMaxPath, path.c_str());
    return !path.empty();
  }
  std::string path;
};

class DbMediaTest : public DbTest {
 protected:
  // A media file under the temporary folder; its Windows path.
  std::string Media(const std::string& rel, const std::string& bytes = "x") {
    dir_.WriteFile(rel, bytes);
    return plat::ToWindowsPath(dir_.Child(rel));
  }
  std::string WinDir(const std::string& rel = "") const {
    return plat::ToWindowsPath(rel.empty() ? dir_.path() : dir_.Child(rel));
  }
};

TEST_F(DbMediaTest, OpenFromItemsKeepsTheChannelsMediaAndDropsDuplicates) {
  std::vector<std::string> paths = {Media("0102/EVENT20090102100000000.AVI"), Media("0102/EVENT20090102110000000.WAV"),
                                    Media("0102/notes.txt"), Media("0103/EVENT20090103090000000.AVI"),
                                    Media("0102b/EVENT20090102100000000.AVI"),
                                    WinDir() + "\\missing\\EVENT20090104000000000.AVI"};
  std::vector<const char*> argv;
  for (const auto& p : paths) argv.push_back(p.c_str());
  QD_DataBase db;
  ASSERT_TRUE(db.OpenFromItems(2, kChannelCamera, static_cast<i32>(argv.size()), argv.data(), FALSE));
  EXPECT_EQ(db.source_kind(), kDbSourceMediaFiles);
  EXPECT_EQ(db.mode(), kDbAllInMemory);
  EXPECT_EQ(db.GetChannelNumber(), 2u);
  EXPECT_EQ(Names(db.GetItemList(0)), (std::vector<std::string>{"20090102100000000", "20090103090000000"}));
  ASSERT_EQ(db.GetMonthCount(), 1);
  EXPECT_EQ(db.GetMonthAt(0)->day_positions[1], kDayRecordedNoFile);
  EXPECT_EQ(db.GetFromText(), "20090102");
  EXPECT_EQ(db.GetToText(), "20090103");
  EXPECT_FALSE(db.Refresh());  // no record file to read
  // An audio channel takes the WAV file only.
  QD_DataBase audio;
  ASSERT_TRUE(audio.OpenFromItems(1, kChannelAudio, static_cast<i32>(argv.size()), argv.data(), FALSE));
  EXPECT_EQ(Names(audio.GetItemList(0)), (std::vector<std::string>{"20090102110000000"}));
  QD_DataBase none;
  EXPECT_FALSE(none.OpenFromItems(1, kChannelCamera, 1, argv.data() + 2, FALSE));
  EXPECT_FALSE(none.IsOpen());
}

TEST_F(DbMediaTest, FolderScanFiltersDateFoldersAndCollectsByExtension) {
  Media("rec/1231/EVENT20091231100000000.AVI");
  Media("rec/0101/EVENT20100101100000000.AVI");
  Media("rec/0105/EVENT20100105100000000.AVI");
  Media("rec/Cam01/EVENT20100102100000000.AVI");
  Media("rec/2009/EVENT20090301100000000.AVI");
  Media("rec/A.AVI.BAK");
  Media("rec/sound.wav");
  QD_DataBase db;
  QD_TimeRange filter = QD_TimeRange::FromTexts("20091230000000000", "20100102235959999");
  std::vector<std::string> found;
  db.ScanMediaFolder(WinDir("rec"), 1, FALSE, &found, &filter);
  std::vector<std::string> names;
  for (const auto& p : found) names.push_back(p.substr(p.rfind('\\') + 1));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.AVI.BAK", "EVENT20090301100000000.AVI", "EVENT20091231100000000.AVI",
                                             "EVENT20100101100000000.AVI", "EVENT20100102100000000.AVI"}));
  // "2009" probes as month 20 day 9: outside a March filter.
  QD_TimeRange march = QD_TimeRange::FromTexts("20090301000000000", "20090331235959999");
  found.clear();
  db.ScanMediaFolder(WinDir("rec") + "\\", 1, TRUE, &found, &march);
  names.clear();
  for (const auto& p : found) names.push_back(p.substr(p.rfind('\\') + 1));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.AVI.BAK", "EVENT20100102100000000.AVI", "sound.wav"}));
}

TEST_F(DbMediaTest, FolderScanDoesNotFollowLinksAndStopsAtItsDepth) {
  Media("rec/0102/EVENT20090102100000000.AVI");
  // A link back up the tree would make the scan endless.
  std::filesystem::create_directory_symlink(dir_.Child("rec"), dir_.Child("rec/0102/loop"));
  std::string deep = "rec";
  for (int i = 0; i < kMaxScanDepth + 2; ++i) deep += "/d" + std::to_string(i);
  Media(deep + "/EVENT20090103100000000.AVI");
  QD_DataBase db;
  std::vector<std::string> found;
  db.ScanMediaFolder(WinDir("rec"), 1, FALSE, &found, nullptr);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].find("EVENT20090102100000000.AVI"), std::string::npos);

  const std::string folder = WinDir("rec");
  const char* folders[] = {folder.c_str()};
  ASSERT_TRUE(db.OpenFromFolders(1, kChannelCamera, 1, folders, nullptr));
  EXPECT_EQ(db.GetItemCount(0), 1);
  EXPECT_EQ(db.GetFromText(), "");  // folder scans leave the texts alone
}

TEST_F(DbMediaTest, SingleFileItemStandsInUntilItsRecordArrives) {
  auto items = DayOf("20090102", 3, "0900");
  const std::string path = Write(items);
  auto owned = std::make_unique<Reporter>();
  Reporter& reporter = *owned;
  reporter.path = "D:\\REC\\0102\\EVENT20090102100000000.AVI";
  QD_DataBase db;
  db.SetAviReader(std::move(owned));
  ASSERT_TRUE(db.Open(path, FALSE, nullptr));
  ASSERT_NE(db.single_file_item(), nullptr);
  EXPECT_EQ(db.GetItemCount(0), 4);
  EXPECT_EQ(db.GetMonthAt(0)->day_positions[1], kDayLiveFilePosition);  // the smaller position wins
  // The recorder appends the file's record: it replaces the stand-in.
  EventItem2 rec = Ev("20090102100000000");
  items.push_back(rec);
  reporter.path.clear();
  Write(items);
  EXPECT_TRUE(db.Update("20090102"));
  EXPECT_EQ(db.single_file_item(), nullptr);
  ASSERT_EQ(db.GetItemCount(0), 4);
  EXPECT_EQ(db.GetItem(0, 3, kGetExact)->state, kEventNormal);
}

TEST_F(DbMediaTest, UpdateReadsOnlyWhatWasAppended) {
  auto items = DayOf("20090102", 10);
  QD_DataBase db;
  ASSERT_TRUE(db.Open(Write(items), FALSE, nullptr));
  EXPECT_FALSE(db.Update("20090102"));  // unchanged file
  // Three records of a new day: a new day in the index.
  auto next = DayOf("20090103", 3);
  items.insert(items.end(), next.begin(), next.end());
  Write(items);
  EXPECT_TRUE(db.Update("20090102"));
  EXPECT_EQ(AllDays(&db), (std::vector<std::string>{"20090102", "20090103"}));
  EXPECT_EQ(db.GetItemCount(0), 13);
  EXPECT_FALSE(db.Update("20090102"));
  // A record in a state that does not load, and one without a date, add nothing.
  items.push_back(Ev("20090103200000000", kEventProtectedDamaged));
  items.push_back(Ev("2009013x200000000"));
  Write(items);
  EXPECT_FALSE(db.Update("20090103"));
  EXPECT_EQ(db.GetItemCount(0), 13);
  // A new record on the watched date.
  items.push_back(Ev("20090103210000000"));
  Write(items);
  EXPECT_TRUE(db.Update("20090103"));
  EXPECT_EQ(db.newest_time_text(), "20090103210000000");
}

TEST_F(DbMediaTest, UpdateOfAnIndexedViewIndexesDaysItDoesNotLoad) {
  auto items = Concat({DayOf("20090101", 800), DayOf("20090102", 800)});
  QD_DataBase db;
  ASSERT_TRUE(db.Open(Write(items), FALSE, nullptr));
  ASSERT_TRUE(db.LoadDay("20090102"));
  items.push_back(Ev("20090103100000000"));
  Write(items);
  EXPECT_TRUE(db.Update("20090102"));
  EXPECT_EQ(db.GetItemCount(0), 800);
  EXPECT_EQ(AllDays(&db).back(), "20090103");
}

TEST_F(DbMediaTest, UpdateOfAFullMemoryViewSwitchesToTheIndex) {
  auto items = DayOf("20090101", 1500, "0000", 30);
  QD_DataBase db;
  ASSERT_TRUE(db.Open(Write(items), FALSE, nullptr));
  ASSERT_EQ(db.GetItemCount(0), 1500);
  items.push_back(Ev("20090102100000000"));
  Write(items);
  EXPECT_TRUE(db.Update(""));
  EXPECT_EQ(db.mode(), kDbIndexAndDay);
  EXPECT_EQ(db.GetItemCount(0), 1500);
  EXPECT_EQ(AllDays(&db).back(), "20090102");
}

}  // namespace
