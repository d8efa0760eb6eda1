// Registry keys in profile-style files: the two roots and their folders, typed
// values as documented, opening only existing keys, enumeration and deletion.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/fixtures/temp_dir.h"

namespace {

// Stores typed values through registry keys and reads them back from profile-style files, one for
// each root, in two temporary folders. A key must be bound by Create or Open before values can be
// set, queried, listed or deleted through it, and Close ends that. Tests often write through one
// key object and read through another, so the values have to come from the file. The fixture
// redirects both root folders, which are global settings, and restores them afterwards.
constexpr const char* kNetwork = "Software\\Quendra\\Marshal Desk\\Network";
// The hand-written file below spells this same path as its section header, so the two must be
// changed together.
constexpr const char* kDrivers32 = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_user_ = plat::RegistryUserFolder();
    saved_machine_ = plat::RegistryMachineFolder();
    // Neither config nor qdlql exists yet, so the first Create has to make both levels.
    plat::SetRegistryUserFolder(user_.path() + "/config/qdlql");  // made on first write
    plat::SetRegistryMachineFolder(machine_.path());
  }
  void TearDown() override {
    plat::SetRegistryUserFolder(saved_user_);
    plat::SetRegistryMachineFolder(saved_machine_);
  }

  fixtures::TempDir user_;
  fixtures::TempDir machine_;
  std::string saved_user_;
  std::string saved_machine_;
};

TEST_F(RegistryTest, DwordAndStringValuesRoundTrip) {
  plat::RegistryKey key;
  // Open doesn't create anything: it fails here, and Create on the next line succeeds for the same
  // path.
  EXPECT_FALSE(key.Open(plat::RegistryRoot::kCurrentUser, kNetwork)) << "no file yet";
  ASSERT_TRUE(key.Create(plat::RegistryRoot::kCurrentUser, kNetwork));
  ASSERT_TRUE(key.SetDword("MaxUserQL", 32));
  ASSERT_TRUE(key.SetDword("MaxIdleQL", 0xFFFFFFFFu));
  // An ordinary profile read trims blanks and removes outer quotes, so this value survives only if
  // the registry code protects it when storing.
  ASSERT_TRUE(key.SetString("Name", "  spaced \"quoted\" text "));
  // The variable isn't expanded on the way in or out; the type only tells the caller that
  // expansion is wanted.
  ASSERT_TRUE(key.SetString("Path", "%SystemRoot%\\x.dll", plat::RegistryType::kExpandString));
  ASSERT_TRUE(key.SetString("Empty", ""));

  plat::RegistryKey again;
  // A different case and a trailing backslash still lead to the same key.
  ASSERT_TRUE(again.Open(plat::RegistryRoot::kCurrentUser, "software\\QUENDRA\\marshal desk\\network\\"));
  EXPECT_EQ(again.QueryDword("maxuserql"), 32u);
  EXPECT_EQ(again.QueryDword("MaxIdleQL"), 0xFFFFFFFFu);
  EXPECT_EQ(again.QueryString("Name"), "  spaced \"quoted\" text ");
  EXPECT_EQ(again.QueryString("Path"), "%SystemRoot%\\x.dll");
  EXPECT_EQ(again.QueryValue("Path")->type, plat::RegistryType::kExpandString);
  // An empty string is a stored value and differs from a missing one, which gives an empty
  // optional.
  EXPECT_EQ(again.QueryString("Empty"), "");
  // A value of the other type is not given out.
  EXPECT_FALSE(again.QueryString("MaxUserQL").has_value());
  EXPECT_FALSE(again.QueryDword("Name").has_value());
  EXPECT_FALSE(again.QueryDword("Missing").has_value());

  struct stat st {};
  ASSERT_EQ(::stat(plat::RegistryFile(plat::RegistryRoot::kCurrentUser).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the user's registry is private";
}

TEST_F(RegistryTest, HandWrittenFileReadsAsDocumented) {
  fixtures::TempDir dir;
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before Open reads it.
  std::ofstream(machine_.Child("HKEY_LOCAL_MACHINE.ini"))
      << "[Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32]\n"
         "vidc.QENX=\"C:\\Windows\\System32\\QenCodec.dll\"\n"
         "vidc.QM20=C:\\Codecs\\QXQM20.DLL\n"
         "vidc.PlaydexLoadLibPath=expand:\"C:\\LoadLib\"\n"
         "Count=dword:A\n"
         "BadDword=dword:xyz\n"
         "BadExpand=expand:unquoted\n";
  plat::RegistryKey key;
  ASSERT_TRUE(key.Open(plat::RegistryRoot::kLocalMachine, kDrivers32));
  struct Case {
    const char* name;
    plat::RegistryType type;
    u32 dword;
    const char* text;
  };
  // Dwords are written in hex, so dword:A is 10. A plain string may go without quotes, but after
  // "expand:" they are required. Entries that don't parse are still listed, in file order, as
  // kOther.
  const Case cases[] = {
      {"vidc.QENX", plat::RegistryType::kString, 0, "C:\\Windows\\System32\\QenCodec.dll"},
      {"vidc.QM20", plat::RegistryType::kString, 0, "C:\\Codecs\\QXQM20.DLL"},
      {"vidc.PlaydexLoadLibPath", plat::RegistryType::kExpandString, 0, "C:\\LoadLib"},
      {"Count", plat::RegistryType::kDword, 10, ""},
      {"BadDword", plat::RegistryType::kOther, 0, ""},
      {"BadExpand", plat::RegistryType::kOther, 0, ""},
  };
  const std::vector<plat::RegistryValue> values = key.EnumValues();
  // ASSERT, because the loop uses the same index for both lists and a surplus value would run past
  // the end of cases.
  ASSERT_EQ(values.size(), std::size(cases));
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(values[i].name, cases[i].name);
    EXPECT_EQ(values[i].type, cases[i].type) << cases[i].name;
    EXPECT_EQ(values[i].dword, cases[i].dword) << cases[i].name;
    EXPECT_EQ(values[i].text, cases[i].text) << cases[i].name;
  }
  EXPECT_FALSE(key.QueryString("BadExpand").has_value());
  EXPECT_FALSE(key.QueryDword("BadDword").has_value());
}

TEST_F(RegistryTest, OnlyExistingKeysOpen) {
  plat::RegistryKey key;
  ASSERT_TRUE(key.Create(plat::RegistryRoot::kLocalMachine, kDrivers32));
  struct Case {
    const char* subkey;
    bool opens;
  };
  // The key was created without values and still opens. Matching goes by whole components, so
  // Software\Micro fails where Software\Microsoft succeeds, and the Wow6432Node path is a name
  // like others, not redirected to the key above.
  const Case cases[] = {
      {kDrivers32, true},
      {"Software\\Microsoft", true},  // a parent of an existing key exists
      {"Software\\Micro", false},     // a name prefix is no parent
      {"Software\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32", false},
      {"", false},
      {"Bad]\n[Key", false},
  };
  for (const Case& c : cases) {
    plat::RegistryKey probe;
    EXPECT_EQ(probe.Open(plat::RegistryRoot::kLocalMachine, c.subkey), c.opens) << c.subkey;
  }
  plat::RegistryKey user;
  EXPECT_FALSE(user.Open(plat::RegistryRoot::kCurrentUser, kDrivers32)) << "the roots are separate files";
  key.Close();
  // After Close, calls on the key fail quietly: queries come back empty and sets return false.
  EXPECT_FALSE(key.QueryValue("x").has_value());
  EXPECT_FALSE(key.SetDword("x", 1));
}

TEST_F(RegistryTest, DeleteAndRefuseUnstorableNames) {
  plat::RegistryKey key;
  ASSERT_TRUE(key.Create(plat::RegistryRoot::kCurrentUser, kNetwork));
  ASSERT_TRUE(key.SetDword("MaxUserQL", 5));
  ASSERT_TRUE(key.SetDword("MaxIdleQL", 9));
  EXPECT_TRUE(key.DeleteValue("maxuserql"));
  // Deleting a value that isn't there counts as success, as with profile keys.
  EXPECT_TRUE(key.DeleteValue("never there"));
  EXPECT_FALSE(key.QueryDword("MaxUserQL").has_value());
  EXPECT_EQ(key.QueryDword("MaxIdleQL"), 9u);

  // Names and texts that the file format couldn't give back are refused. That includes the empty
  // name, which in the Windows registry stands for a key's default value.
  EXPECT_FALSE(key.SetDword("a=b", 1));
  EXPECT_FALSE(key.SetDword("", 1));
  EXPECT_FALSE(key.SetString("Name", "two\nlines"));
  EXPECT_FALSE(key.SetString("[Name]", "x"));
  // Only MaxIdleQL is left: one value was deleted, and none of the refused calls left an entry
  // behind.
  EXPECT_EQ(key.EnumValues().size(), 1u);
}

TEST_F(RegistryTest, DefaultUserFolderFollowsTheEnvironment) {
  const char* names[] = {"QDLQL_CONFIG_DIR", "XDG_CONFIG_HOME", "HOME"};
  // Copies are needed because setenv may invalidate the pointer that getenv returned. The had
  // flags tell a variable that was unset from one that was set but empty.
  std::string saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    saved[i] = v != nullptr ? v : "";
  }
  ::setenv("HOME", "/home/tester", 1);
  ::unsetenv("QDLQL_CONFIG_DIR");
  ::unsetenv("XDG_CONFIG_HOME");
  // The variables are added from weakest to strongest, so each check shows the new one overriding
  // those before it. HOME gets .config/qdlql appended and XDG_CONFIG_HOME only qdlql, while
  // QDLQL_CONFIG_DIR is taken as the folder itself. Trailing slashes are dropped.
  EXPECT_EQ(plat::DefaultRegistryUserFolder(), "/home/tester/.config/qdlql");
  ::setenv("XDG_CONFIG_HOME", "/xdg/", 1);
  EXPECT_EQ(plat::DefaultRegistryUserFolder(), "/xdg/qdlql");
  ::setenv("QDLQL_CONFIG_DIR", "/explicit/dir/", 1);
  EXPECT_EQ(plat::DefaultRegistryUserFolder(), "/explicit/dir");
  for (int i = 0; i < 3; ++i) {
    if (had[i]) {
      ::setenv(names[i], saved[i].c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
}

}  // namespace
