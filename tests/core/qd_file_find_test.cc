// QDFileFind: the framework's look-ahead loop, `more`, CheckFoundItem and the
// found entry's properties.
#include "core/qd_file_find.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/file_attributes.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// Maps drive D to a temporary folder holding Rec with a.dat (3 bytes), b.dat (empty) and the
// folder Day. The mapping is process-wide, so TearDown resets it.
class QDFileFindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::SetDriveMapping('D', dir_.path()));
    dir_.WriteFile("Rec/a.dat", "123");
    dir_.WriteFile("Rec/b.dat", "");
    std::filesystem::create_directory(dir_.Child("Rec/Day"));
  }
  void TearDown() override { plat::ResetPathMappings(); }
  fixtures::TempDir dir_;
};

TEST_F(QDFileFindTest, LookAheadLoopVisitsEveryEntryOnce) {
  QDFileFind find;
  std::vector<std::string> paths;
  BOOL working = find.FindFile("D:\\rec\\*.*", 0);
  ASSERT_TRUE(working);
  EXPECT_FALSE(find.HasFound());  // find-first only fetches
  // FindNextFile makes the entry fetched earlier the current one and returns whether another
  // follows. The entry must therefore be used even when the call returns FALSE: the fifth call
  // returns FALSE with Day as the current entry.
  while (working) {
    working = find.FindNextFile();
    EXPECT_EQ(find.more, working);
    paths.push_back(find.GetFilePath());
  }
  // The folder part keeps the caller's spelling, "rec", although the folder on disk is "Rec".
  EXPECT_EQ(paths, (std::vector<std::string>{"D:\\rec\\.", "D:\\rec\\..", "D:\\rec\\a.dat", "D:\\rec\\b.dat",
                                             "D:\\rec\\Day"}));
  EXPECT_TRUE(find.IsDirectory());  // the last one stays found
  EXPECT_EQ(find.GetFileName(), "Day");
  // With no fetched entry left, a further call also drops the current one.
  EXPECT_FALSE(find.FindNextFile());
  EXPECT_FALSE(find.HasFound());
}

TEST_F(QDFileFindTest, FoundEntryProperties) {
  ASSERT_TRUE(plat::SetFileAttributes("D:\\Rec\\a.dat", plat::kFileAttributeHidden | plat::kFileAttributeArchive));
  QDFileFind find;
  ASSERT_TRUE(find.FindFile("D:\\Rec\\A.DAT"));
  EXPECT_FALSE(find.FindNextFile());  // the one entry, and nothing after it
  EXPECT_EQ(find.GetFileName(), "a.dat");
  EXPECT_EQ(find.GetFileTitle(), "a");
  // The name comes from the disk, so the search for A.DAT reports a.dat.
  EXPECT_EQ(find.GetFilePath(), "D:\\Rec\\a.dat");
  EXPECT_EQ(find.GetRoot(), "D:\\Rec\\");
  EXPECT_EQ(find.GetLength(), 3u);
  EXPECT_TRUE(find.IsHidden());
  EXPECT_TRUE(find.IsArchived());
  EXPECT_FALSE(find.IsReadOnly());
  EXPECT_FALSE(find.IsSystem());
  EXPECT_FALSE(find.IsDirectory());
  EXPECT_FALSE(find.IsDots());
  EXPECT_NE(find.GetLastWriteTime(), 0u);
  EXPECT_NE(find.GetCreationTime(), 0u);

  EXPECT_FALSE(find.FindFile(nullptr));
  // A pattern without a name part fails, and a failed search also discards the entry found before
  // it, as the empty name and zero length show.
  EXPECT_FALSE(find.FindFile("D:\\Rec\\"));
  EXPECT_EQ(find.GetFileName(), "");
  EXPECT_EQ(find.GetLength(), 0u);
}

TEST_F(QDFileFindTest, CheckFoundItem) {
  QDFileFind find;
  ASSERT_TRUE(find.FindFile("D:\\Rec\\*.dat"));
  // CheckFoundItem moves on one entry like FindNextFile and returns 1 while more follow, 0 for a
  // last entry that can be read and 65535 on failure.
  EXPECT_EQ(find.CheckFoundItem(), 1u);  // a.dat, b.dat follows
  EXPECT_EQ(find.CheckFoundItem(), 0u);  // b.dat, the last, readable
  EXPECT_FALSE(find.more);

  ASSERT_TRUE(find.FindFile("D:\\Rec\\Day"));
  EXPECT_EQ(find.CheckFoundItem(), 0u);  // a folder that can be entered

  // An empty folder still lists "." and "..", which gives 1 and then 0.
  ASSERT_TRUE(find.FindFile("D:\\Rec\\Day\\*"));
  EXPECT_EQ(find.CheckFoundItem(), 1u);
  EXPECT_EQ(find.CheckFoundItem(), 0u);  // ".." last
  EXPECT_TRUE(find.IsDots());

  // The last entry vanished after it was listed: its attributes cannot be read.
  ASSERT_TRUE(find.FindFile("D:\\Rec\\b.dat"));
  // FindFile has already fetched the entry, so removing the file now makes the attribute check
  // fail and not the search.
  std::filesystem::remove(dir_.Child("Rec/b.dat"));
  EXPECT_EQ(find.CheckFoundItem(), 65535u);

  QDFileFind idle;
  EXPECT_EQ(idle.CheckFoundItem(), 65535u);
  EXPECT_FALSE(idle.more);
}

}  // namespace
