// The path helpers: existence, the tail search, the relocation of media files
// for local, UNC and remote hosts, the date walk, the folder test and the module
// folder.
#include "core/path_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/app_folders.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// Drive D: and E: on two temporary folders, hosts rec1, rec2 and srv on others,
// the program folder D:\Prog\.
class PathHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::LoadDriveMappings("C=/"));
    ASSERT_TRUE(plat::SetDriveMapping('D', d_.path()));
    ASSERT_TRUE(plat::SetDriveMapping('E', e_.path()));
    ASSERT_TRUE(plat::SetHostMapping("rec2", rec2_.path()));
    ASSERT_TRUE(plat::SetHostMapping("srv", srv_.path()));
    std::filesystem::create_directory(d_.Child("Prog"));
    g_strProgramFolder = "D:\\Prog\\";
    g_strUncHostPrefix.clear();
  }
  void TearDown() override {
    g_strProgramFolder.clear();
    g_strUncHostPrefix.clear();
    plat::ResetPathMappings();
  }
  fixtures::TempDir d_, e_, rec2_, srv_;
};

TEST_F(PathHelpersTest, PathExists) {
  d_.WriteFile("Rec/a.avi", "");
  EXPECT_TRUE(PathExists("D:\\Rec\\a.avi"));
  EXPECT_TRUE(PathExists("d:\\rec\\A.AVI"));
  EXPECT_TRUE(PathExists("D:\\Rec"));
  EXPECT_TRUE(PathExists("D:\\Rec\\*.avi"));
  EXPECT_FALSE(PathExists("D:\\Rec\\*.wav"));
  EXPECT_FALSE(PathExists("D:\\Rec\\"));
  EXPECT_FALSE(PathExists("D:\\Rec\\b.avi"));
  EXPECT_FALSE(PathExists("Q:\\Rec\\a.avi"));
  EXPECT_FALSE(PathExists(""));
}

TEST_F(PathHelpersTest, FindPathUnderFolderDropsLeadingParts) {
  srv_.WriteFile("Cam01/a.avi", "");
  EXPECT_EQ(FindPathUnderFolder("\\\\srv\\", "D\\Event\\Cam01\\a.avi"), "\\\\srv\\Cam01\\a.avi");
  srv_.WriteFile("Event/Cam01/a.avi", "");
  EXPECT_EQ(FindPathUnderFolder("\\\\srv\\", "D\\Event\\Cam01\\a.avi"), "\\\\srv\\Event\\Cam01\\a.avi");
  EXPECT_EQ(FindPathUnderFolder("\\\\srv\\", "D\\Event\\Cam09\\x.avi"), "");
  EXPECT_EQ(FindPathUnderFolder("\\\\srv\\", "nobackslash"), "");
}

TEST_F(PathHelpersTest, ExistingPathIsLeftAlone) {
  d_.WriteFile("Event/x.avi", "");
  std::string out = "untouched";
  EXPECT_FALSE(BuildHostMediaPath("rec2", "D:\\Event\\x.avi", &out));
  EXPECT_EQ(out, "untouched");
  EXPECT_FALSE(BuildHostMediaPath("", "D:\\Event\\x.avi", nullptr));
}

TEST_F(PathHelpersTest, RemoteHostTakesThePlaceOfDriveOrServer) {
  rec2_.WriteFile("D/Event/Cam01/a.avi", "");
  std::string out;
  EXPECT_TRUE(BuildHostMediaPath("rec2", "\\\\rec1\\D\\Event\\Cam01\\a.avi", &out));
  EXPECT_EQ(out, "\\\\rec2\\D\\Event\\Cam01\\a.avi");
  EXPECT_FALSE(BuildHostMediaPath("rec2", "E:\\Event\\x.avi", &out));
  EXPECT_EQ(out, "\\\\rec2\\Event\\x.avi");
  rec2_.WriteFile("Event/x.avi", "");
  EXPECT_TRUE(BuildHostMediaPath("REC2", "E:\\Event\\x.avi", &out));
  // Every occurrence of the drive is replaced, as the recorder did it.
  EXPECT_FALSE(BuildHostMediaPath("rec2", "E:\\E:\\x.avi", &out));
  EXPECT_EQ(out, "\\\\rec2\\\\\\rec2\\x.avi");
}

TEST_F(PathHelpersTest, LocalHostOnAUncProgramFolder) {
  g_strProgramFolder = "\\\\srv\\share\\Prog\\";
  g_strUncHostPrefix = "\\\\srv\\";
  srv_.WriteFile("E/Event/x.avi", "");
  std::string out;
  EXPECT_TRUE(BuildHostMediaPath("local", "E:\\Event\\x.avi", &out));
  EXPECT_EQ(out, "\\\\srv\\E\\Event\\x.avi");
  srv_.WriteFile("Cam01/y.avi", "");
  EXPECT_TRUE(BuildHostMediaPath("LOCAL", "E:\\Event\\Cam01\\y.avi", &out));
  EXPECT_EQ(out, "\\\\srv\\Cam01\\y.avi");
  EXPECT_FALSE(BuildHostMediaPath("", "E:\\Event\\none.avi", &out));
  EXPECT_EQ(out, "");
}

TEST_F(PathHelpersTest, LocalHostMovesToTheProgramFoldersDrive) {
  d_.WriteFile("Event/x.avi", "");
  std::string out;
  EXPECT_TRUE(BuildHostMediaPath("local", "E:\\Event\\x.avi", &out));
  EXPECT_EQ(out, "D:\\Event\\x.avi");
  EXPECT_TRUE(BuildHostMediaPath("LOCAL", "e:\\Event\\x.avi", &out));
  EXPECT_EQ(out, "D:\\Event\\x.avi");
}

TEST_F(PathHelpersTest, LocalHostFallsBackToTheProgramFolder) {
  std::string out;
  d_.WriteFile("Prog/Cam01/20240131/a.avi", "");
  EXPECT_TRUE(BuildHostMediaPath("local", "D:\\Event\\Cam01\\20240131\\a.avi", &out));
  EXPECT_EQ(out, "D:\\Prog\\Cam01\\20240131\\a.avi");
  // Same drive, file nowhere: program folder + file name, answered 1 untested.
  EXPECT_TRUE(BuildHostMediaPath("local", "D:\\Event\\Cam02\\20240131\\b.avi", &out));
  EXPECT_EQ(out, "D:\\Prog\\b.avi");
  EXPECT_TRUE(BuildHostMediaPath("LOCAL", "D:\\b.avi", &out));
  EXPECT_EQ(out, "D:\\Prog\\b.avi");
  // Another drive and nothing there either: the same fallback.
  EXPECT_TRUE(BuildHostMediaPath("", "E:\\Cam01\\c.avi", &out));
  EXPECT_EQ(out, "D:\\Prog\\c.avi");
}

class FindFilesByDateTest : public PathHelpersTest {
 protected:
  void SetUp() override {
    PathHelpersTest::SetUp();
    d_.WriteFile("Obj/2024-01-31/12-30.dat", "");
    d_.WriteFile("Obj/2024-01-31/08-05.dat", "");
    d_.WriteFile("Obj/2024-01-31/note.txt", "");
    d_.WriteFile("Obj/2024-01-31/Deeper/13-00.dat", "");
    d_.WriteFile("Obj/2024-02-01/00-00.dat", "");
    d_.WriteFile("Obj/loose.dat", "");
  }
  static QD_TimeRange Range(u16 y1, u16 mo1, u16 d1, u16 h1, u16 mi1, u16 s1, u16 y2, u16 mo2, u16 d2, u16 h2,
                            u16 mi2, u16 s2) {
    QD_Time a, b;
    a.wYear = y1, a.wMonth = mo1, a.wDay = d1, a.wHour = h1, a.wMinute = mi1, a.wSecond = s1;
    b.wYear = y2, b.wMonth = mo2, b.wDay = d2, b.wHour = h2, b.wMinute = mi2, b.wSecond = s2;
    return QD_TimeRange(a, b);
  }
  std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(FindFilesByDateTest, ListsDateFolderFiles) {
  std::vector<std::string> out = {"stale"};
  FindFilesByDate("D:\\Obj", nullptr, &out, nullptr);
  EXPECT_EQ(Sorted(out), (std::vector<std::string>{"202401310805", "202401311230", "202402010000", "loose"}));
  std::vector<std::string> again;
  FindFilesByDate("D:\\Obj\\", nullptr, &again, nullptr);
  EXPECT_EQ(Sorted(again), Sorted(out));
}

TEST_F(FindFilesByDateTest, RangeFiltersByDateAndMinute) {
  std::vector<std::string> out;
  QD_TimeRange until_1229 = Range(2024, 1, 31, 0, 0, 0, 2024, 1, 31, 12, 29, 59);
  FindFilesByDate("D:\\Obj", nullptr, &out, &until_1229);
  EXPECT_EQ(out, (std::vector<std::string>{"202401310805"}));
  QD_TimeRange whole = Range(2024, 1, 31, 12, 30, 0, 2024, 2, 1, 0, 0, 0);
  FindFilesByDate("D:\\Obj", nullptr, &out, &whole);
  EXPECT_EQ(Sorted(out), (std::vector<std::string>{"202401311230", "202402010000"}));  // loose.dat: no date
}

TEST_F(FindFilesByDateTest, NothingForMissingFolders) {
  std::vector<std::string> out = {"stale"};
  FindFilesByDate("D:\\None", nullptr, &out, nullptr);
  EXPECT_TRUE(out.empty());
  FindFilesByDate(nullptr, nullptr, &out, nullptr);
  FindFilesByDate("D:\\Obj", nullptr, nullptr, nullptr);
}

TEST_F(PathHelpersTest, DirectoryExistsNeverMovesTheCurrentFolder) {
  d_.WriteFile("Rec/a.dat", "");
  const std::string before = std::filesystem::current_path().string();
  char previous[kMaxPath] = "unchanged";
  EXPECT_TRUE(DirectoryExists("D:\\rec\\", FALSE, sizeof previous, previous));
  EXPECT_EQ(std::filesystem::current_path().string(), before);
  EXPECT_EQ(std::string(previous), plat::ToWindowsPath(before));
  EXPECT_TRUE(DirectoryExists("D:\\Rec", TRUE, 0, nullptr));
  EXPECT_FALSE(DirectoryExists("D:\\Rec\\a.dat", TRUE, 0, nullptr));
  EXPECT_FALSE(DirectoryExists("D:\\None", TRUE, 0, nullptr));
  char tiny[2] = "x";
  EXPECT_FALSE(DirectoryExists("", TRUE, sizeof tiny, tiny));
  EXPECT_FALSE(DirectoryExists(nullptr, TRUE, sizeof tiny, tiny));
  EXPECT_TRUE(DirectoryExists("D:\\Rec", TRUE, sizeof tiny, tiny));
  EXPECT_STREQ(tiny, "x");  // too small for the folder: left alone
}

TEST_F(PathHelpersTest, ModuleFolderOfTheExecutable) {
  std::string out = "x";
  GetModuleFolder(nullptr, out);
  std::string exe = std::filesystem::canonical("/proc/self/exe").string();
  EXPECT_EQ(out, plat::ToWindowsPath(exe.substr(0, exe.rfind('/') + 1)));
  EXPECT_EQ(out.back(), '\\');
  int not_a_module = 0;
  GetModuleFolder(&not_a_module, out);
  EXPECT_EQ(out, "");
}

}  // namespace
