// The account file of qdlql-host and qdlql-storage: edits that must not lose a
// line, a mode, an owner or a link target, files and folders another user could
// have planted or may write, and the names, passwords and rights refused.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qdlql-host/accounts.h"
#include "qdlql-host/command_line.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using qdhost::ReadResult;

constexpr uint32_t kCheapIterations = 1000;  // the file format, not the cost, is under test

class AccountFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.Child("conf");
    mkdir(folder_.c_str(), 0700);
    path_ = folder_ + "/accounts";
  }
  bool Set(const std::string& user, const std::string& password, uint16_t rights = 0x0110) {
    error_.clear();
    return qdhost::SetAccount(path_, user, password, rights, kCheapIterations, &error_);
  }
  std::string Read() const { return fixtures::ReadTextFile(path_); }
  void Write(const std::string& text, mode_t mode = 0600) {
    dir_.WriteFile("conf/accounts", text);
    chmod(path_.c_str(), mode);
  }
  // The line of `user` as the file holds it.
  std::string LineOf(const std::string& user) const {
    const std::string text = Read();
    const std::size_t at = text.find(user + ":");
    if (at == std::string::npos) return {};
    std::string line = text.substr(at, text.find('\n', at) - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  std::optional<qdhost::Account> Login(const std::string& user, const std::string& password) const {
    const auto accounts = qdhost::LoadAccounts(path_);
    if (!accounts) return std::nullopt;
    return qdhost::CheckLogin(*accounts, user, password);
  }

  fixtures::TempDir dir_;
  std::string folder_;
  std::string path_;
  std::string error_;
};

TEST_F(AccountFileTest, EditsKeepEveryOtherLineByteForByte) {
  ASSERT_TRUE(Set("alice", "alice pass"));
  const std::string alice = LineOf("alice");
  // Comments, blank lines, lines of a later format, a CRLF line, odd spacing and
  // no newline at the end: none of it may move.
  const std::string kept_head = "# staff of the night shift\n\n" + alice + "\r\n  # indented note\n";
  const std::string unknown = "carol:0110:future-format:with:more:fields";
  const std::string tail = "mallory is not a line of this format";
  Write(kept_head + unknown + "\n" + tail);

  ASSERT_TRUE(Set("bob", "bob pass")) << error_;
  std::string text = Read();
  ASSERT_EQ(text.rfind(kept_head + unknown + "\n" + tail + "\n", 0), 0u) << text;
  const std::string bob = LineOf("bob");
  EXPECT_EQ(text, kept_head + unknown + "\n" + tail + "\n" + bob + "\n");

  // A new password replaces alice's line in place and keeps its CRLF.
  ASSERT_TRUE(qdhost::SetPassword(path_, "alice", "new alice pass", kCheapIterations, &error_)) << error_;
  text = Read();
  const std::string new_alice = LineOf("alice");
  EXPECT_NE(new_alice, alice);
  EXPECT_EQ(text, "# staff of the night shift\n\n" + new_alice + "\r\n  # indented note\n" + unknown + "\n" + tail +
                      "\n" + bob + "\n");
  EXPECT_TRUE(Login("alice", "new alice pass"));
  EXPECT_FALSE(Login("alice", "alice pass")) << "the old password is revoked";

  ASSERT_TRUE(qdhost::DeleteAccount(path_, "bob", &error_)) << error_;
  EXPECT_EQ(Read(), "# staff of the night shift\n\n" + new_alice + "\r\n  # indented note\n" + unknown + "\n" +
                        tail + "\n");

  qdhost::AccountFile file;
  ASSERT_EQ(qdhost::ReadAccountFile(path_, &file, &error_), ReadResult::kOk);
  EXPECT_EQ(file.BadLines(), (std::vector<int>{4, 5, 6})) << "the indented note, carol and mallory";
}

TEST_F(AccountFileTest, DeletingAUserRemovesTheShadowedLinesToo) {
  ASSERT_TRUE(Set("bob", "first password"));
  const std::string first = LineOf("bob");
  Write(Read() + first + "\n");  // an older line of bob left below (hand edit, merge)
  ASSERT_TRUE(Set("bob", "second password"));
  ASSERT_TRUE(Login("bob", "second password"));
  ASSERT_TRUE(qdhost::DeleteAccount(path_, "bob", &error_)) << error_;
  EXPECT_FALSE(Login("bob", "first password")) << "the shadowed older line came alive";
  EXPECT_EQ(Read().find("bob:"), std::string::npos) << Read();
  EXPECT_FALSE(qdhost::DeleteAccount(path_, "bob", &error_));
  EXPECT_NE(error_.find("no user \"bob\""), std::string::npos) << error_;
  EXPECT_FALSE(qdhost::SetPassword(path_, "nobody", "pw", kCheapIterations, &error_)) << "passwd adds no user";
}

TEST_F(AccountFileTest, ATrailingCrCountsAsPartOfTheLineEndOnly) {
  ASSERT_TRUE(Set("alice", "alice pass"));
  const std::string alice = LineOf("alice");
  Write("# made on another system\r\n" + alice + "\r\n");
  EXPECT_TRUE(Login("alice", "alice pass")) << "the CRLF line is an account";
  EXPECT_FALSE(Login("alice", "alice pass\r"));
  qdhost::AccountFile file;
  ASSERT_EQ(qdhost::ReadAccountFile(path_, &file, &error_), ReadResult::kOk);
  EXPECT_TRUE(file.BadLines().empty());
}

TEST_F(AccountFileTest, AnExistingFileKeepsItsModeOwnerAndGroup) {
  ASSERT_TRUE(Set("alice", "alice pass"));
  chmod(path_.c_str(), 0640);  // read by a group of auditors: allowed
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path_.c_str(), 0, 65534), 0);
  }
  struct stat before {};
  ASSERT_EQ(stat(path_.c_str(), &before), 0);
  ASSERT_TRUE(Set("bob", "bob pass")) << error_;
  struct stat after {};
  ASSERT_EQ(stat(path_.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not rewritten in place";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);

  // A new file is private.
  path_ = folder_ + "/fresh";
  ASSERT_TRUE(Set("carol", "carol pass")) << error_;
  ASSERT_EQ(stat(path_.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
}

TEST_F(AccountFileTest, ASymbolicLinkIsWrittenThroughToItsTarget) {
  const std::string real_folder = dir_.Child("real");
  mkdir(real_folder.c_str(), 0700);
  const std::string real = real_folder + "/accounts";
  std::string link = path_;
  path_ = real;
  ASSERT_TRUE(Set("alice", "alice pass"));
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  path_ = link;
  ASSERT_TRUE(Set("bob", "bob pass")) << error_;
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  const std::string text = fixtures::ReadTextFile(real);
  EXPECT_NE(text.find("\nalice:"), std::string::npos) << text;
  EXPECT_NE(text.find("\nbob:"), std::string::npos) << text;

  // A link to nothing is refused; nothing is made at its target.
  const std::string dangling = folder_ + "/dangling";
  ASSERT_EQ(symlink((real_folder + "/missing").c_str(), dangling.c_str()), 0);
  path_ = dangling;
  EXPECT_FALSE(Set("carol", "carol pass"));
  EXPECT_NE(error_.find(dangling), std::string::npos) << error_;
  EXPECT_NE(access((real_folder + "/missing").c_str(), F_OK), 0);
}

// Files or folders another local user could have planted or may change: every
// read refuses them (so no login is answered from them) and every edit refuses
// them without touching the file. The message names the file or folder.
struct UnsafeCase {
  const char* name;
  mode_t file_mode;
  mode_t folder_mode;
  bool other_owner;  // the file belongs to another user (needs root to set up)
  const char* named;  // "file" or "folder"
};

class UnsafeAccountFileTest : public AccountFileTest, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(UnsafeAccountFileTest, IsRefusedForReadsAndEdits) {
  const UnsafeCase& c = GetParam();
  ASSERT_TRUE(Set("alice", "alice pass"));
  if (c.other_owner) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
  }
  chmod(path_.c_str(), c.file_mode);
  chmod(folder_.c_str(), c.folder_mode);
  const std::string before = Read();
  const std::string named = std::string(c.named) == "file" ? path_ : folder_;

  qdhost::AccountFile file;
  EXPECT_EQ(qdhost::ReadAccountFile(path_, &file, &error_), ReadResult::kRefused);
  EXPECT_NE(error_.find(named), std::string::npos) << error_;
  std::string error;
  EXPECT_FALSE(qdhost::LoadAccounts(path_, nullptr, &error));
  EXPECT_EQ(error, error_);
  EXPECT_FALSE(Set("bob", "bob pass"));
  EXPECT_NE(error_.find(named), std::string::npos) << error_;
  EXPECT_FALSE(qdhost::DeleteAccount(path_, "alice", &error_));
  chmod(folder_.c_str(), 0700);
  EXPECT_EQ(Read(), before) << "an edit changed a refused file";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeAccountFileTest,
    ::testing::Values(UnsafeCase{"FileWritableByGroup", 0620, 0700, false, "file"},
                      UnsafeCase{"FileWritableByOthers", 0602, 0700, false, "file"},
                      UnsafeCase{"FolderWritableByGroup", 0600, 0770, false, "folder"},
                      UnsafeCase{"FolderWritableByAll", 0600, 01777, false, "folder"},
                      UnsafeCase{"FileOfAnotherUser", 0600, 0700, true, "file"}),
    [](const ::testing::TestParamInfo<UnsafeCase>& info) { return std::string(info.param.name); });

TEST_F(AccountFileTest, AFileThatCannotBeReadAbortsTheEdit) {
  // Not a regular file, too large, or unreadable: the edit must not start a new
  // file over it (that would lose every account in it).
  mkdir(path_.c_str(), 0700);
  EXPECT_FALSE(Set("alice", "alice pass"));
  EXPECT_NE(error_.find(path_), std::string::npos) << error_;
  rmdir(path_.c_str());

  Write(std::string(qdhost::kMaxFileBytes + 1, '#'));
  EXPECT_FALSE(Set("alice", "alice pass"));
  EXPECT_NE(error_.find("larger than"), std::string::npos) << error_;
  EXPECT_EQ(Read().size(), qdhost::kMaxFileBytes + 1);

  if (geteuid() != 0) {  // root reads a file of mode 0000 all the same
    Write("# private\n", 0000);
    EXPECT_FALSE(Set("alice", "alice pass"));
    EXPECT_NE(error_.find("cannot read"), std::string::npos) << error_;
    chmod(path_.c_str(), 0600);
    EXPECT_EQ(Read(), "# private\n");
  }
}

TEST(AccountRulesTest, NamesPasswordsAndRightsTheLoginCannotUseAreRefused) {
  struct Case {
    std::string user;
    std::string password;
    std::string rights;
    const char* problem;  // a piece of the message; "" = accepted
  };
  const std::vector<Case> cases = {
      {"alice", "secret", "0110", ""},
      {std::string(32, 'u'), std::string(32, 'p'), "0x0100", ""},
      {"viewer", "pw", "0010", ""},
      {"", "pw", "0110", "1 to 32 characters"},
      {std::string(33, 'u'), "pw", "0110", "1 to 32 characters"},
      {"eve\nforged", "pw", "0110", "control characters"},
      {"eve\x7f", "pw", "0110", "control characters"},
      {"a:b", "pw", "0110", "':'"},
      {"#hidden", "pw", "0110", "'#'"},  // it would be read back as a comment
      {"alice", std::string(33, 'p'), "0110", "longer than 32"},
      {"alice", "", "0110", "empty"},
      {"alice", "pw", "01g0", "not a hex"},
      {"alice", "pw", "10000", "not a hex"},
      {"alice", "pw", "", "not a hex"},
      {"alice", "pw", "0001", "no login right"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "user '" << c.user << "' rights '" << c.rights << "'");
    uint16_t rights = 0;
    const std::string problem = qdhost::UserNameProblem(c.user) + qdhost::PasswordProblem(c.password) +
                                qdhost::ParseRights(c.rights, &rights);
    if (c.problem[0] == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

TEST(AccountRulesTest, WithoutHomeTheUserDatabaseNamesTheFolderNeverTheTemporaryOne) {
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string saved_home = home != nullptr ? home : "";
  const std::string saved_xdg = xdg != nullptr ? xdg : "";
  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  const std::string path = qdhost::DefaultAccountsPath("accounts");
  if (home != nullptr) setenv("HOME", saved_home.c_str(), 1);
  if (xdg != nullptr) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  EXPECT_EQ(path.rfind("/tmp", 0), std::string::npos) << path;
  if (!path.empty()) {
    EXPECT_NE(path.find("/.config/qdlql/accounts"), std::string::npos) << path;
  }
}

TEST(ListenAddressTest, EntriesAreReadAsAddressesOfOnePort) {
  struct Case {
    std::vector<std::string> entries;
    std::vector<std::string> addresses;  // empty = refused
    unsigned port;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {{"127.0.0.1"}, {"127.0.0.1"}, 0, ""},
      {{"127.0.0.1:6000", "[::1]:6000"}, {"127.0.0.1", "::1"}, 6000, ""},
      {{"::1"}, {"::1"}, 0, ""},
      {{"[fe80::1%lo]"}, {}, 0, "not an IPv6"},
      {{"[::1]", "0.0.0.0:7000"}, {"::1", "0.0.0.0"}, 7000, ""},
      {{"127.0.0.1:6000", "[::1]:6001"}, {}, 0, "differ"},
      {{"localhost:6000"}, {}, 0, "not an IPv4"},
      {{"127.0.0.1:0"}, {}, 0, "not a port"},
      {{"127.0.0.1:65536"}, {}, 0, "not a port"},
      {{"127.0.0.1:"}, {}, 0, "empty port"},
      {{"[::1"}, {}, 0, "[IPV6]:PORT"},
      {{"[::1]6000"}, {}, 0, "[IPV6]:PORT"},
      {{"127.0.0.1", "127.0.0.1"}, {}, 0, "twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries.front());
    std::vector<std::string> addresses;
    unsigned port = 0;
    std::string error;
    const bool ok = qdhost::ParseListenAddresses(c.entries, &addresses, &port, &error);
    EXPECT_EQ(ok, !c.addresses.empty()) << error;
    if (ok) {
      EXPECT_EQ(addresses, c.addresses);
      EXPECT_EQ(port, c.port);
    } else {
      EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    }
  }
}

}  // namespace
