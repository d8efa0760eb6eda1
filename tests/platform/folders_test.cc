// The program folder, the Windows folder with its setting and default, the
// current folder and the folder of a module.
#include "platform/folders.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/path_map.h"
#include "tests/fixtures/scoped_env.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::ScopedEnv;

// Checks how the special folders are found and how they look in Windows form. The fixture maps C:
// to the native root, so any absolute path has a Windows spelling and each native result can be
// compared with its C: form. Overrides, environment variables and mappings decide the answers and
// are shared by the whole process, so TearDown clears the first and last, while ScopedEnv blocks
// hold the variables.
class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plat::LoadDriveMappings("C=/")); }
  void TearDown() override {
    plat::SetProgramFolderOverride("");
    plat::SetWindowsFolderOverride("");
    plat::ResetPathMappings();
  }
};

TEST_F(FoldersTest, ProgramFolderIsTheModuleFolderInWindowsForm) {
  std::string exe = std::filesystem::canonical("/proc/self/exe").string();
  // The + 1 keeps the final slash, because the folder calls return their paths with one.
  std::string folder = exe.substr(0, exe.rfind('/') + 1);
  EXPECT_EQ(plat::NativeProgramFolder(), folder);
  EXPECT_EQ(plat::ProgramFolder(), plat::ToWindowsPath(folder));
  EXPECT_EQ(plat::ProgramFolder().back(), '\\');
  EXPECT_EQ(plat::ProgramFolder().substr(0, 3), "C:\\");

  plat::SetProgramFolderOverride("/opt/qdlql");
  // The override is given without a final slash, and one is added.
  EXPECT_EQ(plat::ProgramFolder(), "C:\\opt\\qdlql\\");
  ASSERT_TRUE(plat::SetDriveMapping('C', ""));
  EXPECT_EQ(plat::ProgramFolder(), "");  // nothing covers it
}

TEST_F(FoldersTest, WindowsFolderFromSettingOrPerUserDefault) {
  fixtures::TempDir tmp;
  {
    ScopedEnv setting("QDLQL_WINDOWS_DIR", "/srv/win");
    EXPECT_EQ(plat::WindowsFolder(), "C:\\srv\\win\\");
  }
  {
    ScopedEnv setting("QDLQL_WINDOWS_DIR", nullptr);
    ScopedEnv data("XDG_DATA_HOME", tmp.path().c_str());
    // Asking for the folder also creates it, which is why the stat right after it succeeds. Mode
    // 0700 keeps it to the user.
    EXPECT_EQ(plat::NativeWindowsFolder(), tmp.path() + "/qdlql/windows/");
    struct stat st;
    ASSERT_EQ(::stat((tmp.path() + "/qdlql/windows").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  {
    ScopedEnv setting("QDLQL_WINDOWS_DIR", nullptr);
    // A relative XDG_DATA_HOME is ignored, so the path falls back to .local/share under HOME.
    ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
    ScopedEnv home("HOME", tmp.path().c_str());
    EXPECT_EQ(plat::NativeWindowsFolder(), tmp.path() + "/.local/share/qdlql/windows/");
  }
  plat::SetWindowsFolderOverride(tmp.path());
  EXPECT_EQ(plat::NativeWindowsFolder(), tmp.path() + "/");
}

TEST_F(FoldersTest, ModuleFolders) {
  std::string exe = std::filesystem::canonical("/proc/self/exe").string();
  EXPECT_EQ(plat::ModuleFolder(nullptr), exe.substr(0, exe.rfind('/') + 1));
  // RTLD_NOLOAD gives a handle only if the library is already loaded. It still counts as a
  // reference, which the dlclose below gives back.
  void* libc = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(libc, nullptr);
  auto folder = plat::ModuleFolder(libc);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->front(), '/');
  EXPECT_EQ(folder->back(), '/');
  ::dlclose(libc);
  int not_a_module = 0;
  // The address of a local variable is no module handle, and the result is empty rather than a
  // guessed folder.
  EXPECT_FALSE(plat::ModuleFolder(&not_a_module));
}

TEST_F(FoldersTest, CurrentFolderAndEnterableFolders) {
  fixtures::TempDir tmp;
  // The system reports the current folder with links resolved, so the expected path must be
  // resolved too.
  std::string real = std::filesystem::canonical(tmp.path()).string();
  std::string before = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir(real.c_str()), 0);
  EXPECT_EQ(plat::CurrentFolder(), plat::ToWindowsPath(real));
  // The old folder is restored before the other checks, so the process doesn't stay in a temporary
  // folder if one of them ends the test.
  ASSERT_EQ(::chdir(before.c_str()), 0);

  ASSERT_TRUE(plat::SetDriveMapping('D', tmp.path()));
  tmp.WriteFile("Rec/a.dat", "");
  EXPECT_TRUE(plat::FolderCanBeEntered("D:\\rec\\"));
  EXPECT_TRUE(plat::FolderCanBeEntered("D:\\"));
  // The path must be a folder: an existing file is refused just like a missing name.
  EXPECT_FALSE(plat::FolderCanBeEntered("D:\\Rec\\a.dat"));
  EXPECT_FALSE(plat::FolderCanBeEntered("D:\\none"));
}

}  // namespace
