// Folder searches: the Windows wildcard rules, the order and the dots, the
// trailing-backslash and single-entry quirks, and the entry properties.
#include "platform/file_find.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/file_attributes.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// Checks wildcard matching on plain strings first, then whole folder searches over a small tree in
// a temporary folder mapped to D:. The search tests mostly go through Names, which runs First and
// then Next until one fails and keeps the names in the order they came. That way one comparison
// covers the matches, their order and the dot entries. Entry properties need the search object
// itself, so the last test steps through it by hand.
TEST(MatchWildcard, WindowsRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // A question mark may match nothing at the end of a name or before a dot, so file?.txt takes
  // file.txt, but it never stands for a dot, so a?b refuses a.b. The pattern *.* takes names
  // without a dot too, and a pattern ending in a dot takes nothing but those.
  const Case cases[] = {
      {"*", "anything.at.all", true},     {"*.*", "noext", true},         {"*.*", "a.b", true},
      {"*.*", ".hidden", true},           {"*.dat", "12-30.dat", true},   {"*.dat", "12-30.DAT", true},
      {"*.DAT", "x.dat", true},           {"*.dat", "x.data", false},     {"*.dat", "x.dat.bak", false},
      {"*.dat", "a.b.dat", true},         {"*.dat", "dat", false},        {"?.dat", "1.dat", true},
      {"?.dat", "12.dat", false},         {"file?.txt", "file.txt", true}, {"file?.txt", "file1.txt", true},
      {"a??", "a", true},                 {"a??", "abc", true},           {"a??", "abcd", false},
      {"a?b", "a.b", false},              {"*.", "noext", true},          {"*.", "a.b", false},
      {"abc.*", "abc", true},             {"abc.*", "abc.d", true},       {"abc.*", "abcd", false},
      {"CAM*", "cam01", true},            {"cam*01", "CAM1201", true},    {"cam*01", "cam012", false},
      {"*a*b*c", "xaybzc", true},         {"", "", true},                 {"", "a", false},
      {"exact.txt", "EXACT.TXT", true},   {"*1?", "x1", true},            {"Cam0?", "cam10", false},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// The final b can't match in a name made of 200 a's, so a matcher that retries each star in every
// position would take practically forever. The test is that it ends at all with the right answer.
TEST(MatchWildcard, HostilePatternsStayCheap) {
  std::string pattern;
  for (int i = 0; i < 60; ++i) pattern += "*a";
  pattern += "b";
  EXPECT_FALSE(plat::MatchWildcard(pattern, std::string(200, 'a')));
}

class FileFindTest : public ::testing::Test {
 protected:
  // The names mix upper and lower case and include one without an extension, so order, case and
  // the *. pattern can be told apart. Sub stays empty.
  void SetUp() override {
    ASSERT_TRUE(plat::SetDriveMapping('D', dir_.path()));
    dir_.WriteFile("Rec/12-30.dat", "12345");
    dir_.WriteFile("Rec/b.DAT", "");
    dir_.WriteFile("Rec/c.txt", "");
    dir_.WriteFile("Rec/noext", "");
    std::filesystem::create_directory(dir_.Child("Rec/Sub"));
  }
  void TearDown() override { plat::ResetPathMappings(); }

  // A First that fails gives an empty list, so a missing folder and a pattern without matches look
  // the same here.
  std::vector<std::string> Names(const std::string& pattern) {
    std::vector<std::string> names;
    plat::FileFind find;
    plat::FoundEntry e;
    for (bool ok = find.First(pattern, &e); ok; ok = find.Next(&e)) names.push_back(e.name);
    return names;
  }
  fixtures::TempDir dir_;
};

TEST_F(FileFindTest, ListsInWindowsOrderWithDots) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Names("D:\\Rec\\*.dat"), (V{"12-30.dat", "b.DAT"}));
  // The order ignores case: by byte value Sub would come before the lower-case names.
  EXPECT_EQ(Names("D:\\rec\\*.*"), (V{".", "..", "12-30.dat", "b.DAT", "c.txt", "noext", "Sub"}));
  // Forward slashes and a lower-case drive letter work as well, and the folder Sub matches because
  // its name has no dot.
  EXPECT_EQ(Names("d:/REC/*."), (V{".", "..", "noext", "Sub"}));
  EXPECT_EQ(Names("D:\\Rec\\?.txt"), (V{"c.txt"}));
  EXPECT_EQ(Names("D:\\*"), (V{"Rec"}));  // no dots in a drive root
  EXPECT_TRUE(Names("D:\\Rec\\*.avi").empty());
  EXPECT_TRUE(Names("D:\\Missing\\*.*").empty());
  // A pattern without a drive or share finds nothing; it is not taken relative to the current
  // folder.
  EXPECT_TRUE(Names("*.*").empty());
}

TEST_F(FileFindTest, SingleEntriesAndTheTrailingBackslash) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Names("D:\\Rec"), (V{"Rec"}));
  EXPECT_EQ(Names("D:\\REC"), (V{"Rec"}));  // the stored spelling
  EXPECT_EQ(Names("D:\\rec\\B.dat"), (V{"b.DAT"}));
  // A trailing backslash leaves no last name to look for, so the search finds nothing even though
  // the folder exists.
  EXPECT_TRUE(Names("D:\\Rec\\").empty());
  EXPECT_TRUE(Names("D:\\").empty());
  EXPECT_TRUE(Names("D:").empty());
  EXPECT_TRUE(Names("D:\\Rec\\none.dat").empty());
  // The dots are resolved before the search, so this looks for c.txt in Rec.
  EXPECT_EQ(Names("D:\\Rec\\Sub\\..\\c.txt"), (V{"c.txt"}));
}

TEST_F(FileFindTest, SharesHaveNoDotsInTheirRoot) {
  ASSERT_TRUE(plat::SetHostMapping("nas", dir_.path()));
  using V = std::vector<std::string>;
  // The host maps to the temporary folder, which makes Rec the share. As a share root it lists no
  // dots, though the same folder searched as D:\Rec does.
  EXPECT_EQ(Names("\\\\nas\\Rec\\*."), (V{"noext", "Sub"}));
  EXPECT_EQ(Names("\\\\nas\\Rec\\Sub\\*"), (V{".", ".."}));
  EXPECT_TRUE(Names("\\\\nas\\Rec").empty());  // a share itself is not an entry
}

TEST_F(FileFindTest, EntryPropertiesAndFolder) {
  // With the sidecar forced, storing an attribute in Rec puts an extra file there, which the
  // search has to hide.
  plat::ForceAttributeSidecarForTesting(true);
  ASSERT_TRUE(plat::SetFileAttributes("D:\\Rec\\12-30.dat", plat::kFileAttributeHidden));
  plat::FileFind find;
  plat::FoundEntry e;
  ASSERT_TRUE(find.First("D:\\REC\\..\\Rec\\*", &e));
  // Folder gives the resolved path with its trailing backslash, ready for a found name to be
  // appended.
  EXPECT_EQ(find.Folder(), "D:\\Rec\\");
  EXPECT_EQ(e.name, ".");
  EXPECT_TRUE(e.IsDots());
  EXPECT_TRUE(e.IsDirectory());
  ASSERT_TRUE(find.Next(&e));
  // The first step gives the .. entry and the second the first real file.
  ASSERT_TRUE(find.Next(&e));
  EXPECT_EQ(e.name, "12-30.dat");  // the sidecar file itself is never listed
  EXPECT_EQ(e.size, 5u);
  // Hidden files are still listed; leaving them out is up to the caller.
  EXPECT_EQ(e.attributes, plat::kFileAttributeHidden);
  EXPECT_FALSE(e.IsDirectory());
  EXPECT_NE(e.last_write_time, 0u);
  while (find.Next(&e)) EXPECT_NE(e.name, plat::kDosAttributeSidecar);
  // TearDown resets the mappings but not this switch, so the test turns it off itself.
  plat::ForceAttributeSidecarForTesting(false);
  find.Close();
  EXPECT_FALSE(find.Next(&e));
}

}  // namespace
