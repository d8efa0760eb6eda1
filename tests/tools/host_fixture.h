// What the end-to-end tests of the programs share: a temporary folder with the
// run's own settings folders and kernel-object namespace, an account file, a
// qdlql-host child serving loopback, and qdlql children run against it.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"

namespace tools_test {

class HostFixture : public ::testing::Test {
 protected:
  // The environment of every child: settings, registry and kernel objects of
  // the test's own. `windows` is the host's Windows folder (the recorder folder
  // for tests that serve one); empty = <dir>/windows.
  void MakeEnv(const std::string& tag, std::string windows = "") {
    if (windows.empty()) {
      windows = dir_.path() + "/windows";
      dir_.WriteFile("windows/.keep", "");
    }
    env_ = {"QDLQL_WINDOWS_DIR=" + windows, "QDLQL_CONFIG_DIR=" + dir_.path() + "/config",
            "QDLQL_OBJECT_NAMESPACE=" + tag + "-" + std::to_string(getpid()), "XDG_CONFIG_HOME=" + dir_.path(),
            "TZ=UTC", "LC_ALL=C"};
    accounts_ = dir_.Child("accounts");
  }

  // Adds an account to the account file.
  ::testing::AssertionResult AddUser(const std::string& user, const std::string& password) {
    const std::string log = dir_.Child("adduser-" + user + ".log");
    fixtures::ChildProcess add({HostProgram(), "adduser", "--accounts", accounts_, "--password-stdin", user},
                               env_, log, password + "\n");
    if (add.Wait(20000) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << fixtures::ReadTextFile(log);
  }

  // Starts `qdlql-host serve` with the account file and `extra` on a free
  // loopback port. A port handed out as free can be taken by another test's
  // server before the host binds it: a host that cannot start is tried again
  // on a new port (five times).
  ::testing::AssertionResult StartHost(const std::vector<std::string>& extra = {}) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = fixtures::FreeLoopbackPort();
      host_log_ = dir_.Child("host-" + std::to_string(host_starts_++) + ".log");
      std::vector<std::string> argv{HostProgram(), "serve", "--port", std::to_string(port_), "--accounts",
                                    accounts_};
      argv.insert(argv.end(), extra.begin(), extra.end());
      host_ = std::make_unique<fixtures::ChildProcess>(argv, env_, host_log_);
      bool serving = false, failed = false;
      for (int i = 0; i < 2000 && !serving && !failed; ++i) {
        const std::string text = fixtures::ReadTextFile(host_log_);
        serving = text.find("serving on port") != std::string::npos;
        failed = text.find("cannot start") != std::string::npos;
        if (!serving && !failed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (serving) return ::testing::AssertionSuccess();
      StopHost();
    }
    return ::testing::AssertionFailure() << "qdlql-host did not start: " << fixtures::ReadTextFile(host_log_);
  }

  // SIGTERM to the host; its exit status (-1 when it did not end in time).
  int StopHost() {
    if (!host_) return 0;
    host_->Signal(SIGTERM);
    const int status = host_->Wait(10000);
    host_.reset();
    return status;
  }

  void TearDown() override {
    if (host_) {
      EXPECT_EQ(StopHost(), 0) << "the host stops cleanly";
    }
  }

  // Runs qdlql with `args` and `input` on its standard input; its exit status,
  // and its output (standard output and error) in *output.
  int RunQdlql(const std::vector<std::string>& args, const std::string& input, std::string* output,
               int timeout_ms = 60000) {
    std::vector<std::string> argv{bin_ + "qdlql"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = dir_.Child("qdlql-" + std::to_string(runs_++) + ".log");
    fixtures::ChildProcess child(argv, env_, log, input);
    const int status = child.Wait(timeout_ms);
    *output = fixtures::ReadTextFile(log);
    return status;
  }

  std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }
  // The qdlql-host to run: the build's, unless a test runs one from a program
  // folder of its own.
  std::string HostProgram() const { return host_program_.empty() ? bin_ + "qdlql-host" : host_program_; }
  std::string HostLog() const { return fixtures::ReadTextFile(host_log_); }

  fixtures::TempDir dir_;
  const std::string bin_ = fixtures::BinFolder();
  std::vector<std::string> env_;
  std::string accounts_;
  unsigned port_ = 0;
  std::unique_ptr<fixtures::ChildProcess> host_;
  std::string host_program_;

 private:
  std::string host_log_;
  int host_starts_ = 0;
  int runs_ = 0;
};

}  // namespace tools_test
