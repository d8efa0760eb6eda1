// qdlql ls, get and put end to end: a real qdlql-host child serves a recorder
// folder on loopback; folders are listed, files go up and come back unchanged,
// and paths outside the served folders are refused with a clear message.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/tools/host_fixture.h"

namespace {

using Child = fixtures::ChildProcess;
std::string ReadFile(const std::string& path) { return fixtures::ReadTextFile(path); }

constexpr char kPassword[] = "file pass 9";

class QdlqlFileTest : public tools_test::HostFixture {
 protected:
  // CAM01.DB gets exactly 2144 bytes so that the listing can be checked for that size, and the
  // CAM01 folder with a file in it gives ls a folder to show and put a place to write to.
  void SetUp() override {
    MakeEnv("qdlqlfiletest");
    recorder_ = dir_.Child("recorder");
    dir_.WriteFile("recorder/CAM01.DB", std::string(2144, 'd'));
    dir_.WriteFile("recorder/CAM01/clip.avi", "avi");
    ASSERT_TRUE(AddUser("alice", kPassword));
    ASSERT_TRUE(StartHost({"--recorder", recorder_}));
  }
  // qdlql COMMAND TARGET alice ARGS... --password-stdin; its status and output.
  int Run(const std::string& command, const std::vector<std::string>& args, std::string* output) {
    // The command's own arguments follow the user name, and --password-stdin closes the line. With
    // args empty the command lacks its folder, which the refusal test relies on.
    std::vector<std::string> argv{command, Target(), "alice"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--password-stdin");
    return RunQdlql(argv, std::string(kPassword) + "\n", output);
  }

  std::string recorder_;
};

TEST_F(QdlqlFileTest, LsListsTheFolderWithSizes) {
  std::string output;
  ASSERT_EQ(Run("ls", {recorder_}, &output), 0) << output;
  // A folder has dashes in place of size and time, and its name ends in a slash, which tells it
  // from a file.
  EXPECT_NE(output.find("d              -  -                 CAM01/"), std::string::npos) << output;
  EXPECT_NE(output.find("-           2144  "), std::string::npos) << output;
  EXPECT_NE(output.find("CAM01.DB"), std::string::npos) << output;
  EXPECT_EQ(output.find(".."), std::string::npos) << "dots are not listed";
}

TEST_F(QdlqlFileTest, PutAndGetBringTheSameBytesBack) {
  std::string data(777777, '\0');
  // Neighbouring blocks of 256 bytes differ, because i >> 8 goes up by one: byte 0 is 0 and byte
  // 256 is 1. A lost or shifted block therefore shows, and the zero bytes catch handling as text.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 31) ^ (i >> 8));
  const std::string local = dir_.WriteFile("up.bin", data);
  std::string output;
  ASSERT_EQ(Run("put", {local, recorder_ + "/CAM01/up.bin"}, &output), 0) << output;
  // The served file is compared on disk before get runs, so a fault in put is not mistaken for one
  // in get.
  EXPECT_EQ(ReadFile(recorder_ + "/CAM01/up.bin"), data);
  const std::string back = dir_.Child("back.bin");
  ASSERT_EQ(Run("get", {recorder_ + "/CAM01/up.bin", back}, &output), 0) << output;
  EXPECT_EQ(ReadFile(back), data);
  EXPECT_NE(output.find("777777 bytes"), std::string::npos) << output;
  EXPECT_EQ(output.find('['), std::string::npos) << "no progress bar without a terminal";
  // An empty file comes back empty.
  dir_.WriteFile("recorder/empty.bin", "");
  ASSERT_EQ(Run("get", {recorder_ + "/empty.bin", dir_.Child("empty.out")}, &output), 0) << output;
  EXPECT_EQ(ReadFile(dir_.Child("empty.out")), "");
}

TEST_F(QdlqlFileTest, RefusalsExitWithTheirStatusAndAClearMessage) {
  // Each case checks the status and a part of the message: 70 when the remote side turns the
  // request down, 73 when the local file cannot be read or written, and 64 for a bad command line.
  // The path with /../ begins with the served folder yet leads out of it, so comparing the
  // beginnings of paths would not be enough. The put outside the roots sends a local file that
  // exists, so the remote path is what it fails on.
  const struct {
    const char* name;
    std::string command;
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {"ls outside the roots", "ls", {"/etc"}, 70, "does not serve it"},
      {"get outside the roots", "get", {"/etc/passwd", dir_.Child("passwd")}, 70, "does not serve it"},
      {"get through ..", "get", {recorder_ + "/../accounts", dir_.Child("accounts.out")}, 70, "does not serve it"},
      {"get of a missing file", "get", {recorder_ + "/none.bin", dir_.Child("none.out")}, 70, "no such file"},
      {"get of a folder", "get", {recorder_ + "/CAM01", dir_.Child("folder.out")}, 70, "is a folder"},
      {"get into a folder that is not there", "get", {recorder_ + "/CAM01.DB", "/nonexistent/dir/x"}, 73,
       "cannot write"},
      {"put outside the roots", "put", {dir_.WriteFile("x.txt", "x"), dir_.Child("outside.txt")}, 70, "refused"},
      {"put of a missing local file", "put", {dir_.Child("nothing"), recorder_ + "/n.txt"}, 73, "cannot read"},
      {"ls without a folder", "ls", {}, 64, "REMOTE_FOLDER is required"},
  };
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(Run(c.command, c.args, &output), c.status) << c.name << ": " << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.name << ": " << output;
  }
  // The status alone does not show that a refusal came before the write, so the target is looked
  // for as well; a refused get must not leave a local file either.
  EXPECT_EQ(access(dir_.Child("outside.txt").c_str(), F_OK), -1) << "nothing was written outside";
  EXPECT_EQ(access(dir_.Child("passwd").c_str(), F_OK), -1);
}

TEST_F(QdlqlFileTest, HelpNamesTheCommands) {
  for (const char* command : {"ls", "get", "put"}) {
    const std::string log = dir_.Child(std::string("help-") + command);
    // Help is started without Run, because it has to work with no target, user or password. A log
    // for each command keeps the texts apart.
    Child child({bin_ + "qdlql", command, "--help"}, env_, log, "");
    EXPECT_EQ(child.Wait(20000), 0) << command;
    EXPECT_NE(ReadFile(log).find(std::string("usage: qdlql ") + command), std::string::npos) << ReadFile(log);
  }
}

}  // namespace
