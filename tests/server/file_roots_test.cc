// FileRoots: the defaults, the setting, and paths that try to leave the roots by
// "..", by a symbolic link or through a drive that is not mapped.
#include "server/file_roots.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/path_map.h"
#include "tests/server/server_test_util.h"

namespace {

using server_test::ServerEnv;

// Settings and Contains both take paths in Windows form, while the temporary folders are native,
// so each path goes through this conversion first.
std::string Win(const std::string& native) { return plat::ToWindowsPath(native); }

TEST(FileRootsTest, DefaultsAreTheProgramAndWindowsFolders) {
  ServerEnv env;
  const FileRoots roots = FileRoots::FromSettings();
  EXPECT_TRUE(roots.Contains(Win(env.native_program() + "QenLan.ini")));
  EXPECT_TRUE(roots.Contains(Win(env.native_windows() + "rec/CAM01.avi")));
  EXPECT_FALSE(roots.Contains("C:\\etc\\passwd"));
}

TEST(FileRootsTest, TheSettingReplacesTheDefaults) {
  ServerEnv env;
  fixtures::TempDir served;
  served.WriteFile("rec/a.avi", "x");
  // The setting names two roots with spaces around the semicolon. Only the rec folder exists, and
  // the size check below expects one root, so the absent folder has to be dropped without spoiling
  // the list.
  env.WriteProgramFile("QenLan.ini", "[Security]\nFileRoots=" + Win(served.path()) + "\\rec ; C:\\no\\such\n");
  const FileRoots roots = FileRoots::FromSettings();
  ASSERT_EQ(roots.native_roots().size(), 1u);
  EXPECT_TRUE(roots.Contains(Win(served.Child("rec/a.avi"))));
  EXPECT_FALSE(roots.Contains(Win(env.native_program() + "QenLan.ini")));
}

TEST(FileRootsTest, PathsThatLeaveTheRootsAreOutside) {
  fixtures::TempDir dir;
  dir.WriteFile("served/in.txt", "x");
  dir.WriteFile("secret/key.txt", "x");
  // The link lies inside the served folder but points at its sibling, so a check on the path's
  // text alone would accept link\key.txt.
  ASSERT_EQ(symlink(dir.Child("secret").c_str(), dir.Child("served/link").c_str()), 0);
  const FileRoots roots({Win(dir.Child("served"))});
  const std::string served = Win(dir.Child("served"));
  // A file that does not exist yet still counts as inside. The "x" case names a sibling folder
  // that merely begins with the root's name, so a bare prefix comparison would get it wrong.
  const struct {
    std::string path;
    bool inside;
  } cases[] = {
      {served, true},
      {served + "\\in.txt", true},
      {served + "\\new\\not-yet.txt", true},
      {served + "\\..\\secret\\key.txt", false},
      {served + "\\link\\key.txt", false},
      {served + "x\\in.txt", false},
      {"Q:\\in.txt", false},
      {"\\\\nohost\\share\\in.txt", false},
      {"relative\\in.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(roots.Contains(c.path), c.inside) << c.path;
}

}  // namespace
