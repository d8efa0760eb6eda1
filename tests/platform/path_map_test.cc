// The path map: drive and host tables, parsing and refusals, the case-blind
// lookup with its cache, the way back to Windows form, canonical paths.
#include "platform/path_map.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/fixtures/temp_dir.h"

namespace {

// Resolves Windows paths against drive and host tables that are global to the process and compares
// the results with native paths under two temporary folders. The fixture maps C: to "/", D: to one
// folder and host rec1 to the other, so a test can put real files there and look them up through
// either spelling. Tables and cache outlive a single call, so the order of calls within a test
// matters, and TearDown puts the tables back before the next test.
class PathMapTest : public ::testing::Test {
 protected:
  // The Load calls come first because each replaces its whole table; run after the Set calls, they
  // would drop D: and rec1 again.
  void SetUp() override {
    ASSERT_TRUE(plat::LoadDriveMappings("C=/"));
    ASSERT_TRUE(plat::LoadHostMappings(""));
    ASSERT_TRUE(plat::SetDriveMapping('D', root_.path()));
    ASSERT_TRUE(plat::SetHostMapping("rec1", host_.path()));
  }
  void TearDown() override { plat::ResetPathMappings(); }

  // Plain joining: rest brings its own leading slash, and an empty rest gives the folder without a
  // trailing one.
  std::string Root(const std::string& rest) const { return root_.path() + rest; }
  std::string Host(const std::string& rest) const { return host_.path() + rest; }

  fixtures::TempDir root_;
  fixtures::TempDir host_;
};

TEST_F(PathMapTest, MapsOrRefusesAsWritten) {
  struct Case {
    std::string windows;
    bool ok;
    std::string native;  // relative to the D: root ("@" prefix: to the rec1 host root)
  };
  // The drive letter's case, the kind of slash and doubled slashes don't matter, but a trailing
  // separator survives. In D:\a\.\b\..\c the dot goes and ".." cancels b, leaving /a/c. A ".."
  // that would climb above the drive or host root refuses the whole path instead of stopping at
  // the root. The last case needs its length of 6, as a plain literal would end at the NUL and
  // pass as D:\a.
  const Case cases[] = {
      {"D:\\a\\b", true, "/a/b"},
      {"d:/a/b", true, "/a/b"},
      {"D:\\a/b\\\\c", true, "/a/b/c"},
      {"D:\\a\\b\\", true, "/a/b/"},
      {"D:\\a\\.\\b\\..\\c", true, "/a/c"},
      {"D:\\a\\..", true, ""},
      {"D:", true, ""},
      {"D:\\", true, "/"},
      {"\\\\rec1\\share\\x.avi", true, "@/share/x.avi"},
      {"\\\\REC1\\x", true, "@/x"},
      {"//rec1/x", true, "@/x"},
      {"D:\\..\\x", false, ""},
      {"D:\\a\\..\\..\\x", false, ""},
      {"\\\\rec1\\..\\x", false, ""},
      {"D:a", false, ""},
      {"\\a\\b", false, ""},
      {"a\\b", false, ""},
      {"", false, ""},
      {"E:\\x", false, ""},
      {"\\\\nohost\\x", false, ""},
      {"\\\\?\\C:\\x", false, ""},
      {"\\\\.\\pipe\\x", false, ""},
      {"\\\\", false, ""},
      {std::string("D:\\a\0b", 6), false, ""},
  };
  for (const Case& c : cases) {
    auto got = plat::ResolvePath(c.windows);
    // ASSERT rather than EXPECT, since the lines below dereference the result and an empty one
    // must not get there.
    ASSERT_EQ(got.has_value(), c.ok) << c.windows;
    if (!c.ok) continue;
    std::string want = c.native.rfind('@', 0) == 0 ? Host(c.native.substr(1)) : Root(c.native);
    EXPECT_EQ(*got, want) << c.windows;
  }
}

// The limit counts characters of the Windows spelling. No file of that name exists, and that alone
// is no reason to refuse.
TEST_F(PathMapTest, RefusesPathsOver259Characters) {
  std::string ok = "D:\\" + std::string(256, 'a');  // 259 characters
  std::string too_long = ok + "a";
  EXPECT_TRUE(plat::ResolvePath(ok).has_value());
  EXPECT_FALSE(plat::ResolvePath(too_long).has_value());
}

TEST_F(PathMapTest, NormalisedWindowsForm) {
  // The drive letter keeps its case, slashes turn into single backslashes, and x\.. cancels out.
  EXPECT_EQ(plat::NormalizeWindowsPath("d:/Rec//x\\..\\a.dat"), "d:\\Rec\\a.dat");
  EXPECT_EQ(plat::NormalizeWindowsPath("D:"), "D:\\");
  EXPECT_EQ(plat::NormalizeWindowsPath("\\\\rec1"), "\\\\rec1\\");
  EXPECT_EQ(plat::NormalizeWindowsPath("D:\\Rec\\"), "D:\\Rec\\");
  // This function reports a refusal as an empty string, where ResolvePath gives an empty optional.
  EXPECT_EQ(plat::NormalizeWindowsPath("D:\\..\\x"), "");
  auto m = plat::MapPath("\\\\rec1\\share\\a\\");
  ASSERT_TRUE(m);
  // Depth counts the components below the root, share and a, without the host name.
  EXPECT_EQ(m->depth, 2u);
  EXPECT_TRUE(m->trailing_separator);
}

TEST_F(PathMapTest, FindsNamesWithoutRegardToCase) {
  root_.WriteFile("Rec/Cam01/File.DAT", "x");
  EXPECT_EQ(plat::ResolvePath("D:\\REC\\cam01\\file.dat"), Root("/Rec/Cam01/File.DAT"));
  // A missing leaf keeps its spelling inside the folder that matched.
  EXPECT_EQ(plat::ResolvePath("D:\\rec\\CAM01\\New.avi"), Root("/Rec/Cam01/New.avi"));
  // Nothing matches: the rest stays as spelled.
  EXPECT_EQ(plat::ResolvePath("D:\\rec\\Cam02\\x"), Root("/Rec/Cam02/x"));
  // The separator is kept even though the match is a file, so the caller still sees what was asked
  // for.
  EXPECT_EQ(plat::ResolvePath("D:\\rec\\CAM01\\file.dat\\"), Root("/Rec/Cam01/File.DAT/"));
}

// Needs a file system that tells case apart; elsewhere abc and ABC would be one file. With no
// exact match, picking the smallest name keeps the answer independent of the order in which the
// folder lists its entries.
TEST_F(PathMapTest, ExactSpellingWinsThenSmallestName) {
  root_.WriteFile("abc", "1");
  root_.WriteFile("ABC", "2");
  root_.WriteFile("xY", "3");
  root_.WriteFile("Xy", "4");
  EXPECT_EQ(plat::ResolvePath("D:\\abc"), Root("/abc"));
  EXPECT_EQ(plat::ResolvePath("D:\\ABC"), Root("/ABC"));
  EXPECT_EQ(plat::ResolvePath("D:\\xy"), Root("/Xy"));  // 'X' sorts before 'x'
}

TEST_F(PathMapTest, CacheServesRepeatsAndDropsEntriesThatVanish) {
  root_.WriteFile("Rec/File.DAT", "x");
  // The exact counts below hold only if the counters start from zero here, whatever earlier tests
  // looked up.
  plat::ClearPathCache();
  EXPECT_EQ(plat::ResolvePath("D:\\REC\\FILE.DAT"), Root("/Rec/File.DAT"));
  // One miss for a path of two components: a lookup counts once, not once for each folder.
  EXPECT_EQ(plat::GetPathCacheStats().misses, 1u);
  EXPECT_EQ(plat::ResolvePath("D:\\REC\\FILE.DAT"), Root("/Rec/File.DAT"));
  EXPECT_EQ(plat::GetPathCacheStats().hits, 1u);

  // Renamed in a new spelling: the cached answer is gone and found again.
  std::filesystem::rename(Root("/Rec"), Root("/rEC"));
  EXPECT_EQ(plat::ResolvePath("D:\\REC\\FILE.DAT"), Root("/rEC/File.DAT"));
  // At least one, because how many entries the rename makes stale depends on how the lookup caches
  // folders.
  EXPECT_GE(plat::GetPathCacheStats().stale, 1u);
  // A sibling under the renamed folder resolves through the fresh entry.
  root_.WriteFile("rEC/Other.dat", "y");
  EXPECT_EQ(plat::ResolvePath("D:\\rec\\other.DAT"), Root("/rEC/Other.dat"));
}

TEST_F(PathMapTest, CacheStaysBounded) {
  root_.WriteFile("Rec/x", "");
  // Each round asks for a new leaf, n0, n1 and so on, ten more than the cache may hold. In the
  // string below, "\\n" is a separator followed by the letter n, not a line break.
  for (std::size_t i = 0; i < plat::kPathCacheCapacity + 10; ++i) {
    root_.WriteFile("Rec/F" + std::to_string(i % 50), "");
    plat::ResolvePath("D:\\REC\\f" + std::to_string(i % 50) + "\\n" + std::to_string(i));
    plat::ResolvePath("D:\\ReC\\F" + std::to_string(i % 50));
  }
  EXPECT_LE(plat::GetPathCacheStats().entries, plat::kPathCacheCapacity);
}

TEST_F(PathMapTest, BackToWindowsFormByLongestMatch) {
  // E: lies inside D:'s folder, and both lie under C: at "/", so a path in sub matches three
  // drives and the longest must win. The subway case shares only letters with sub, not a whole
  // component, and so stays on D:.
  ASSERT_TRUE(plat::SetDriveMapping('E', Root("/sub")));
  struct Case {
    std::string native;
    std::string windows;
  };
  const Case cases[] = {
      {"/", "C:\\"},
      {"/opt/qdlql/", "C:\\opt\\qdlql\\"},
      {"/opt//qdlql/./x/../y", "C:\\opt\\qdlql\\y"},
      {Root(""), "D:\\"},
      {Root("/a/b.avi"), "D:\\a\\b.avi"},
      {Root("/sub/x/"), "E:\\x\\"},
      {Root("/subway"), "D:\\subway"},
      {Host("/share/x"), "\\\\rec1\\share\\x"},
      {"relative/x", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::ToWindowsPath(c.native), c.windows) << c.native;

  // An empty target removes the drive. With C: gone nothing covers /etc, so the way back gives an
  // empty string.
  ASSERT_TRUE(plat::SetDriveMapping('C', ""));
  EXPECT_EQ(plat::ToWindowsPath("/etc"), "");
  EXPECT_FALSE(plat::ResolvePath("C:\\etc").has_value());
}

TEST_F(PathMapTest, SettingsAreAllOrNothing) {
  // C=/ is valid, but the relative target after it rejects the whole list, so D: still points at
  // the fixture's folder.
  EXPECT_FALSE(plat::LoadDriveMappings("C=/;D=relative"));
  EXPECT_EQ(plat::ResolvePath("D:\\x"), Root("/x"));  // unchanged
  EXPECT_FALSE(plat::LoadDriveMappings("CC=/x"));
  EXPECT_FALSE(plat::LoadDriveMappings("C"));
  EXPECT_FALSE(plat::LoadHostMappings("a\\b=/x"));
  EXPECT_FALSE(plat::SetDriveMapping('1', "/x"));
  EXPECT_FALSE(plat::SetHostMapping("h", "rel"));

  // Accepted variations: a lower-case letter, a colon before "=", a slash at the end of the target
  // and a closing semicolon. The target's slash is not doubled in the result.
  ASSERT_TRUE(plat::LoadDriveMappings("c:=/;D=/srv/rec/;"));
  EXPECT_EQ(plat::ResolvePath("D:\\x"), "/srv/rec/x");
  EXPECT_EQ(plat::ResolvePath("C:\\x"), "/x");
  ASSERT_TRUE(plat::LoadHostMappings("Rec2=/srv/r2"));
  EXPECT_EQ(plat::ResolvePath("\\\\rec2\\x"), "/srv/r2/x");
  EXPECT_FALSE(plat::ResolvePath("\\\\rec1\\x").has_value());
}

// Setting a variable changes nothing until the reset. Both are unset at the end because TearDown
// resets once more and would read them again.
TEST_F(PathMapTest, EnvironmentSettingsAreReadOnReset) {
  ::setenv("QDLQL_DRIVES", "D=/srv/rec", 1);
  ::setenv("QDLQL_UNC_HOSTS", "nas=/mnt/nas", 1);
  plat::ResetPathMappings();
  EXPECT_EQ(plat::ResolvePath("D:\\a"), "/srv/rec/a");
  EXPECT_FALSE(plat::ResolvePath("C:\\a").has_value());  // the setting replaces the default
  EXPECT_EQ(plat::ResolvePath("\\\\NAS\\a"), "/mnt/nas/a");
  ::setenv("QDLQL_DRIVES", "D=nonsense", 1);
  plat::ResetPathMappings();
  EXPECT_EQ(plat::ResolvePath("C:\\a"), "/a");  // a bad setting leaves the default
  ::unsetenv("QDLQL_DRIVES");
  ::unsetenv("QDLQL_UNC_HOSTS");
}

TEST_F(PathMapTest, CanonicalPathFollowsLinksForConfinement) {
  root_.WriteFile("Rec/a.dat", "x");
  ASSERT_EQ(::symlink(Root("/Rec").c_str(), Root("/link").c_str()), 0);
  ASSERT_EQ(::symlink("/etc", Root("/out").c_str()), 0);
  // The temporary folder may itself lie behind a link, so expected paths start from its canonical
  // form.
  std::string real_root = std::filesystem::canonical(root_.path()).string();

  auto inside = plat::CanonicalPath("D:\\LINK\\a.dat");
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, real_root + "/Rec/a.dat");
  // The folder new doesn't exist: links are followed as far as the path exists and the rest is
  // appended, so a file about to be created can be checked too.
  auto created = plat::CanonicalPath("D:\\link\\new\\b.dat");
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, real_root + "/Rec/new/b.dat");
  EXPECT_TRUE(plat::PathIsWithin(*created, real_root));

  auto outside = plat::CanonicalPath("D:\\out\\passwd");
  // A link that leads out still yields a path, here under /etc. Confinement comes from the
  // PathIsWithin call that follows, so a caller needs both steps.
  ASSERT_TRUE(outside);
  EXPECT_FALSE(plat::PathIsWithin(*outside, real_root));
  EXPECT_FALSE(plat::CanonicalPath("D:\\..\\x").has_value());
}

// A shared text prefix is not enough: /srv/recx is outside /srv/rec. A trailing slash on the
// folder makes no difference, and "/" holds every absolute path but no relative one.
TEST(PathIsWithin, ComparesWholeComponents) {
  EXPECT_TRUE(plat::PathIsWithin("/srv/rec", "/srv/rec"));
  EXPECT_TRUE(plat::PathIsWithin("/srv/rec/a", "/srv/rec/"));
  EXPECT_FALSE(plat::PathIsWithin("/srv/recx", "/srv/rec"));
  EXPECT_FALSE(plat::PathIsWithin("/srv", "/srv/rec"));
  EXPECT_TRUE(plat::PathIsWithin("/anything", "/"));
  EXPECT_FALSE(plat::PathIsWithin("relative", "/"));
}

}  // namespace
