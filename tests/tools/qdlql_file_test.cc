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

namespace {

using Child = fixtures::ChildProcess;
std::string ReadFile(const std::string& path) { return fixtures::ReadTextFile(path); }

constexpr char kPassword[] = "file pass 9";

class QdlqlFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = {"QDLQL_WINDOWS_DIR=" + dir_.path() + "/windows", "QDLQL_CONFIG_DIR=" + dir_.path() + "/config",
            "QDLQL_OBJECT_NAMESPACE=qdlqlfiletest-" + std::to_string(getpid()), "XDG_CONFIG_HOME=" + dir_.path(),
            "TZ=UTC", "LC_ALL=C"};
    dir_.WriteFile("windows/.keep", "");
    recorder_ = dir_.Child("recorder");
    dir_.WriteFile("recorder/CAM01.DB", std::string(2144, 'd'));
    dir_.WriteFile("recorder/CAM01/clip.avi", "avi");
    const std::string accounts = dir_.Child("accounts");
    Child add({bin_ + "qdlql-host", "adduser", "--accounts", accounts, "--password-stdin", "alice"}, env_,
              dir_.Child("adduser.log"), std::string(kPassword) + "\n");
    ASSERT_EQ(add.Wait(20000), 0) << ReadFile(dir_.Child("adduser.log"));
    // A free port can be taken by another test before the host binds it: a
    // host that cannot start is tried again on another port.
    bool serving = false;
    for (int attempt = 0; attempt < 5 && !serving; ++attempt) {
      port_ = fixtures::FreeLoopbackPort();
      const std::string log = dir_.Child("host-" + std::to_string(attempt) + ".log");
      host_ = std::make_unique<Child>(std::vector<std::string>{bin_ + "qdlql-host", "serve", "--port",
                                                               std::to_string(port_), "--recorder", recorder_,
                                                               "--accounts", accounts},
                                      env_, log);
      bool failed = false;
      for (int i = 0; i < 1000 && !serving && !failed; ++i) {
        const std::string text = ReadFile(log);
        serving = text.find("serving on port") != std::string::npos;
        failed = text.find("cannot start") != std::string::npos;
        if (!serving && !failed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!serving) {
        host_->Signal(SIGTERM);
        host_->Wait(10000);
        host_.reset();
      }
    }
    ASSERT_TRUE(serving) << ReadFile(dir_.Child("host-4.log"));
  }
  void TearDown() override {
    if (host_) {
      host_->Signal(SIGTERM);
      EXPECT_EQ(host_->Wait(10000), 0);
    }
  }
  // qdlql COMMAND TARGET alice ARGS... --password-stdin; its status and output.
  int Run(const std::string& command, const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> argv{bin_ + "qdlql", command, "127.0.0.1:" + std::to_string(port_), "alice"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--password-stdin");
    const std::string log = dir_.Child("qdlql-" + std::to_string(runs_++) + ".log");
    Child child(argv, env_, log, std::string(kPassword) + "\n");
    const int status = child.Wait(60000);
    *output = ReadFile(log);
    return status;
  }

  fixtures::TempDir dir_;
  const std::string bin_ = fixtures::BinFolder();
  std::vector<std::string> env_;
  std::string recorder_;
  unsigned port_ = 0;
  std::unique_ptr<Child> host_;
  int runs_ = 0;
};

TEST_F(QdlqlFileTest, LsListsTheFolderWithSizes) {
  std::string output;
  ASSERT_EQ(Run("ls", {recorder_}, &output), 0) << output;
  EXPECT_NE(output.find("d              -  -                 CAM01/"), std::string::npos) << output;
  EXPECT_NE(output.find("-           2144  "), std::string::npos) << output;
  EXPECT_NE(output.find("CAM01.DB"), std::string::npos) << output;
  EXPECT_EQ(output.find(".."), std::string::npos) << "dots are not listed";
}

TEST_F(QdlqlFileTest, PutAndGetBringTheSameBytesBack) {
  std::string data(777777, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 31) ^ (i >> 8));
  const std::string local = dir_.WriteFile("up.bin", data);
  std::string output;
  ASSERT_EQ(Run("put", {local, recorder_ + "/CAM01/up.bin"}, &output), 0) << output;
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
      {"ls without a folder", "ls", {}, 64, "usage"},
  };
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(Run(c.command, c.args, &output), c.status) << c.name << ": " << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.name << ": " << output;
  }
  EXPECT_EQ(access(dir_.Child("outside.txt").c_str(), F_OK), -1) << "nothing was written outside";
  EXPECT_EQ(access(dir_.Child("passwd").c_str(), F_OK), -1);
}

TEST_F(QdlqlFileTest, HelpNamesTheCommands) {
  for (const char* command : {"ls", "get", "put"}) {
    const std::string log = dir_.Child(std::string("help-") + command);
    Child child({bin_ + "qdlql", command, "--help"}, env_, log, "");
    EXPECT_EQ(child.Wait(20000), 0) << command;
    EXPECT_NE(ReadFile(log).find(std::string("usage: qdlql ") + command), std::string::npos) << ReadFile(log);
  }
}

}  // namespace
