// Where an installed system finds its files: the private folder of the companion
// modules beside the library or the programs, and the settings files that the
// settings folder ($QDLQL_CONFIG_DIR, else /etc/qdlql) holds in place of the
// program folder's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/folders.h"
#include "platform/path_map.h"
#include "platform/profile.h"
#include "tests/fixtures/scoped_env.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::ScopedEnv;

std::string Real(const std::string& path) { return std::filesystem::canonical(path).string(); }

TEST(PrivateFolderTest, TheInstalledFolderWhenPresentElseTheModuleFolder) {
  fixtures::TempDir tmp;
  tmp.WriteFile("prefix/bin/qdlql", "a program, not a folder");
  tmp.WriteFile("prefix/lib/libQDLQLServer.so", "");
  const std::string bin = Real(tmp.Child("prefix/bin")) + "/";
  const std::string lib = Real(tmp.Child("prefix/lib")) + "/";
  // The build tree: one folder, and a program named like the private folder.
  EXPECT_EQ(plat::PrivateFolderOf(bin, "qdlql"), bin);
  EXPECT_EQ(plat::PrivateFolderOf(lib, "qdlql"), lib);
  EXPECT_EQ(plat::PrivateFolderOf(bin, "../lib/qdlql"), bin);

  // Installed: the library and the programs reach the same private folder.
  tmp.WriteFile("prefix/lib/qdlql/QDLQLServer.xml", "");
  const std::string priv = Real(tmp.Child("prefix/lib/qdlql")) + "/";
  EXPECT_EQ(plat::PrivateFolderOf(lib, "qdlql"), priv);
  EXPECT_EQ(plat::PrivateFolderOf(bin, "../lib/qdlql"), priv);
  EXPECT_EQ(plat::PrivateFolderOf(lib.substr(0, lib.size() - 1), "qdlql"), priv) << "no trailing slash";
  EXPECT_EQ(plat::PrivateFolderOf(lib, ""), lib);
  EXPECT_EQ(plat::PrivateFolderOf("", "qdlql"), "");
}

class SettingsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::LoadDriveMappings("C=/"));
    tmp_.WriteFile("program/.keep", "");
    program_ = Real(tmp_.Child("program"));
    plat::SetProgramFolderOverride(program_);
    config_ = tmp_.Child("config");
  }
  void TearDown() override {
    plat::SetProgramFolderOverride("");
    plat::ResetPathMappings();
  }
  std::string ProgramFile(const std::string& name) const { return plat::ToWindowsPath(program_ + "/" + name); }

  fixtures::TempDir tmp_;
  std::string program_;
  std::string config_;
  plat::ProfileDoc doc_;
};

TEST_F(SettingsFolderTest, FolderFromTheSettingElseEtc) {
  {
    ScopedEnv env("QDLQL_CONFIG_DIR", "/srv/qdlql/");
    EXPECT_EQ(plat::ProfileSettingsFolder(), "/srv/qdlql");
  }
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    ScopedEnv env("QDLQL_CONFIG_DIR", value);
    EXPECT_EQ(plat::ProfileSettingsFolder(), "/etc/qdlql") << (value ? value : "(unset)");
  }
}

TEST_F(SettingsFolderTest, SettingsFolderFileComesBeforeTheProgramFolders) {
  ScopedEnv env("QDLQL_CONFIG_DIR", config_.c_str());
  tmp_.WriteFile("program/QenLan.ini", "[Security]\r\nKeyPoolSize=3\r\nMaxLoginFailures=7\r\n");
  // Only the program folder holds it: that file is read.
  EXPECT_EQ(plat::GetProfileInt(ProgramFile("QenLan.ini"), "Security", "KeyPoolSize", -1), 3);

  // The settings folder's file stands for the program folder's, whole: a key
  // only the program folder's file has is not merged in.
  tmp_.WriteFile("config/QenLan.ini", "[Security]\r\nKeyPoolSize=9\r\n");
  EXPECT_EQ(plat::GetProfileInt(ProgramFile("QenLan.ini"), "Security", "KeyPoolSize", -1), 9);
  EXPECT_EQ(plat::GetProfileInt(ProgramFile("QenLan.ini"), "Security", "MaxLoginFailures", -1), -1);
  EXPECT_EQ(plat::ResolveProfilePath(ProgramFile("QenLan.ini")), config_ + "/QenLan.ini");

  // A write goes to the file in use; the program folder's stays as it was.
  ASSERT_TRUE(plat::WriteProfileString(ProgramFile("QenLan.ini"), "Security", "FileRoots", "C:\\rec\\"));
  EXPECT_EQ(plat::GetProfileString(plat::ToWindowsPath(config_ + "/QenLan.ini"), "Security", "FileRoots", ""),
            "C:\\rec\\");
  EXPECT_EQ(plat::GetProfileString(ProgramFile("QenLan.ini"), "Security", "FileRoots", ""), "C:\\rec\\");
  ASSERT_TRUE(plat::WriteProfileString(ProgramFile("QenLan.ini"), "Security", "KeyPoolSize", "4"));
  EXPECT_EQ(plat::ReadProfileFile(program_ + "/QenLan.ini", &doc_), plat::ProfileReadStatus::kOk);
  ASSERT_NE(doc_.FindEntry("Security", "KeyPoolSize"), nullptr);
  EXPECT_EQ(doc_.FindEntry("Security", "KeyPoolSize")->value, "3");
  EXPECT_EQ(doc_.FindEntry("Security", "FileRoots"), nullptr);

  // Without the settings folder's file the program folder's is read again.
  ASSERT_EQ(::unlink((config_ + "/QenLan.ini").c_str()), 0);
  EXPECT_EQ(plat::GetProfileInt(ProgramFile("QenLan.ini"), "Security", "MaxLoginFailures", -1), 7);
}

TEST_F(SettingsFolderTest, OnlyIniFilesOfTheProgramFolderAreTaken) {
  ScopedEnv env("QDLQL_CONFIG_DIR", config_.c_str());
  struct Case {
    const char* program_file;  // written into the program folder (or elsewhere)
    const char* config_file;   // the same name in the settings folder
    bool from_settings;
  };
  const Case cases[] = {
      {"program/QenObjectIndex.ini", "config/QenObjectIndex.ini", true},
      {"program/UPPER.INI", "config/UPPER.INI", true},
      {"program/notes.txt", "config/notes.txt", false},       // not a settings file
      {"program/sub/QenLan.ini", "config/QenLan.ini", false},  // below the program folder
      {"elsewhere/QenLan.ini", "config/QenLan.ini", false},    // another folder
  };
  for (const Case& c : cases) {
    const std::string own = tmp_.WriteFile(c.program_file, "[A]\r\nk=program\r\n");
    const std::string other = tmp_.WriteFile(c.config_file, "[A]\r\nk=settings\r\n");
    EXPECT_EQ(plat::GetProfileString(plat::ToWindowsPath(own), "A", "k", ""), c.from_settings ? "settings" : "program")
        << c.program_file;
    ASSERT_EQ(::unlink(other.c_str()), 0);
  }
  // A folder of that name in the settings folder is no settings file.
  const std::string own = tmp_.WriteFile("program/QenLan.ini", "[A]\r\nk=program\r\n");
  tmp_.WriteFile("config/QenLan.ini/.keep", "");
  EXPECT_EQ(plat::GetProfileString(plat::ToWindowsPath(own), "A", "k", ""), "program");
}

}  // namespace
