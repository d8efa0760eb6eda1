// The storage login road end to end: qdlql-storage serves two recorder folders,
// a storage-mode qdlql-host checks its logins through it (QenNetDbMgrDll.so and
// the library's storage talkers), and qdlql logs in; a changed password is then
// refused although the host's pool still holds the old talker.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/storage_system.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/tools/host_fixture.h"

namespace {

using fixtures::BinFolder;
using fixtures::ReadTextFile;
using fixtures::StorageSystem;
using Child = fixtures::ChildProcess;

class QdlqlStorageTest : public tools_test::HostFixture {
 protected:
  void SetUp() override {
    MakeEnv("qdlqlstore");
    // The host fixture's own AddUser is not called here. The account the tests log in with comes
    // from storage_, so an accepted login must have been checked there.
    accounts_ = dir_.Child("host-accounts");
    ASSERT_TRUE(StartHost({"--storage", "--storage-address", "127.0.0.1:" + std::to_string(storage_.port())}));
  }
  int Login(const std::string& password, std::string* output) {
    return RunQdlql({"login", Target(), StorageSystem::kUser, "--password-stdin"}, password + "\n", output);
  }

  // Built before SetUp runs, so its port is known when the host starts. dir_ belongs to the base
  // class and is therefore constructed earlier and destroyed later than this member.
  StorageSystem storage_{dir_};
};

TEST_F(QdlqlStorageTest, LoginThroughTheStorageSystem) {
  std::string output;
  // On failure the storage side's log is printed as well, since the refusal may come from there
  // and not from the host.
  ASSERT_EQ(Login(StorageSystem::kPassword, &output), 0) << output << ReadTextFile(dir_.Child("storage.log"));
  EXPECT_NE(output.find("logged in to"), std::string::npos) << output;
  EXPECT_NE(output.find("rights: 0xFFFD"), std::string::npos) << output;
  EXPECT_NE(output.find("peer kind: 99 (storage system)"), std::string::npos) << output;
  EXPECT_EQ(output.find(StorageSystem::kPassword), std::string::npos);
  EXPECT_NE(ReadTextFile(dir_.Child("storage.log")).find("login of \"keeper\" accepted"), std::string::npos);

  // Comes right after an accepted login, so it also shows that the earlier success does not let a
  // wrong password through.
  EXPECT_EQ(Login("wrong", &output), 2) << output;

  // The pool still holds the accepted talker; a new password revokes the old one.
  ASSERT_TRUE(storage_.AddUser(StorageSystem::kUser, "new-pass"));
  // AddUser with a known name replaces its password. The password accepted above now fails and
  // "new-pass" works at once, so neither answer may be taken from the pooled talker.
  EXPECT_EQ(Login(StorageSystem::kPassword, &output), 2) << output;
  EXPECT_EQ(Login("new-pass", &output), 0) << output;

  // Read after accepted and refused logins, so the log lines of both kinds are covered.
  const std::string logs = HostLog() + ReadTextFile(dir_.Child("storage.log"));
  EXPECT_EQ(logs.find(StorageSystem::kPassword), std::string::npos) << "no password in a log";
}

}  // namespace

namespace {

TEST_F(QdlqlStorageTest, ListsTheStorageSystemsHostsAndCameras) {
  const std::string log = dir_.Child("qdlql-storage-list.log");
  Child child({bin_ + "qdlql", "storage", "127.0.0.1:" + std::to_string(port_), StorageSystem::kUser,
               "--password-stdin"},
              env_, log, std::string(StorageSystem::kPassword) + "\n");
  const int status = child.Wait(60000);
  const std::string output = ReadTextFile(log);
  ASSERT_EQ(status, 0) << output << ReadTextFile(dir_.Child("host.log"));
  EXPECT_NE(output.find("hosts: 2"), std::string::npos) << output;
  EXPECT_NE(output.find("host 1: north"), std::string::npos) << output;
  EXPECT_NE(output.find("host 2: south"), std::string::npos) << output;
  // The four leading spaces are part of the check: cameras are listed indented below their host.
  EXPECT_NE(output.find("    camera 2: Camera 2"), std::string::npos) << output;
}

}  // namespace

namespace {

TEST_F(QdlqlStorageTest, ListsDatesAndEventsInItsOwnStorageSession) {
  auto run = [&](std::vector<std::string> extra, std::string* output) {
    std::vector<std::string> args = {bin_ + "qdlql", "storage", "127.0.0.1:" + std::to_string(port_),
                                     StorageSystem::kUser, "--password-stdin"};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string log = dir_.Child("qdlql-storage-events.log");
    Child child(args, env_, log, std::string(StorageSystem::kPassword) + "\n");
    const int status = child.Wait(60000);
    *output = ReadTextFile(log);
    return status;
  };
  std::string output;
  // Without --date the events shown are those of a camera's last date: camera 1 has 20090102 and
  // 20090103 and lists 20090103.
  ASSERT_EQ(run({}, &output), 0) << output << ReadTextFile(dir_.Child("host.log"));
  // The elements are all std::string because a braced list in a range-for needs one common type.
  // Those spanning several lines also pin order and nesting, as nothing may stand between their
  // lines.
  for (const std::string& expected : {
           std::string("storage servers: 1"),
           "  127.0.0.1:" + std::to_string(storage_.port()) + " qdlql-storage",
           std::string("    camera 1: Camera 1\n      dates: 20090102 20090103\n      events of 20090103: 2\n"
                       "        2009-01-03 10:10:10  repeated"),
           std::string("    camera 2: Camera 2\n      dates: 20090104\n      events of 20090104: 1\n"),
           std::string("  host 2: south"),
           std::string("      dates: 20100505\n      events of 20100505: 1\n        2010-05-05 05:05:05  ordinary"),
       }) {
    EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
  }
  ASSERT_EQ(run({"--date", "20090102"}, &output), 0) << output;
  EXPECT_NE(output.find("      events of 20090102: 3\n        2009-01-02 03:04:05  ordinary"), std::string::npos)
      << output;
  // A camera without events on the date is not an error: camera 2 has just 20090104, and the run
  // still ends with 0.
  EXPECT_NE(output.find("      no events on 20090102"), std::string::npos) << "camera 2 has none that day\n" << output;
  // Eight digits, but month 13: refused as a bad argument.
  EXPECT_EQ(run({"--date", "20091399"}, &output), 64) << output;
}

}  // namespace
