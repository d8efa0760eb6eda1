// The log-database commands on this machine: open, a System query whose
// results reach the host's list slot, stop, close, and the commands that need
// a handle or a parameter block.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "QDLQLServer.h"
#include "commands/net_command_table.h"
#include "core/app_folders.h"
#include "media/mdb_params.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/media/log_db_fixture.h"

namespace {

using namespace logdb_fixture;

class Host : public IQCallBack_8500 {
 public:
  void OnSystemLogList(const void* p) override {
    auto* a = static_cast<const MdbListArgs*>(p);
    std::lock_guard<std::mutex> lock(mu);
    records += a->n;
    handle = a->handle;
    if (a->value2 != 0) done = true;
    cv.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
  }
  std::mutex mu;
  std::condition_variable cv;
  int records = 0;
  uintptr_t handle = 0;
  bool done = false;
};

class NetMdbLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_strWindowsFolder;
    g_strWindowsFolder = plat::ToWindowsPath(windows_.path()) + "\\";
    windows_.WriteFile("QenMulti.ini", "[MDB]\nLocation=" + plat::ToWindowsPath(logs_.path()) + "\n");
    ASSERT_TRUE(Write(logs_.path(), 20240305, 0, SystemDay(2024, 3, 5, 1500)));
  }
  void TearDown() override { g_strWindowsFolder = saved_; }
  fixtures::TempDir windows_, logs_;
  std::string saved_;
};

TEST_F(NetMdbLocal, OpenQueryCloseThroughTheExport) {
  Host host;
  MdbOpenParams open{3, 0, &host};
  NetMdbContext c{};
  ASSERT_EQ(QenNetMDB_Command2(NETMDB_OPEN, &c, &open), 1u);
  ASSERT_NE(c.handle, 0u);
  MdbQueryParams p{};
  p.start = TimeOf(2024, 3, 5);
  p.end = TimeOf(2024, 3, 5, 23, 59, 59);
  ASSERT_EQ(QenNetMDB_Command2(NETMDB_QUERY_SYSTEM, &c, &p), 1u);
  ASSERT_TRUE(host.Wait());
  // Mask 0 asks for the nine System codes; the day also holds others.
  int expected = 0;
  for (const mdb::SystemRecord& r : SystemDay(2024, 3, 5, 1500)) expected += r.event_code != 100 && r.event_code != 205;
  EXPECT_EQ(host.records, expected);
  EXPECT_LT(expected, 1500);
  EXPECT_EQ(host.handle, c.handle);
  EXPECT_EQ(QenNetMDB_Command2(NETMDB_STOP_QUERY, &c, nullptr), 1u);
  EXPECT_EQ(QenNetMDB_Command2(NETMDB_SEND_CONTROL_1002, &c, nullptr), 1u);
  EXPECT_EQ(QenNetMDB_Command2(NETMDB_QUERY_LOGIN, &c, &p), 0u);
  EXPECT_EQ(QenNetMDB_Command2(NETMDB_QUERY_MONITOR, &c, nullptr), 0u) << "no parameter block";
  // A close during a running query: no result arrives after it returns.
  ASSERT_EQ(QenNetMDB_Command2(NETMDB_QUERY_SYSTEM, &c, &p), 1u);
  EXPECT_EQ(QenNetMDB_Command2(NETMDB_CLOSE, &c, nullptr), 1u);
  EXPECT_EQ(c.handle, 0u);
  // The reader has been released: the host object may go at once (ASan sees any later call).
}

TEST_F(NetMdbLocal, CommandsWithoutAHandle) {
  NetMdbContext c{};
  EXPECT_EQ(QenNetMDB_Command2(NETMDB_CLOSE, &c, nullptr), 1u);
  EXPECT_EQ(QenNetMDB_Command2(NETMDB_OPEN, &c, nullptr), 0u);
  EXPECT_EQ(c.handle, 0u);
  MdbQueryParams p{};
  EXPECT_EQ(QenNetMDB_Command2(NETMDB_QUERY_SYSTEM, &c, &p), 0u);
  EXPECT_EQ(QenNetMDB_Command2(NETMDB_STOP_QUERY, &c, nullptr), 0u);
  EXPECT_EQ(QenNetMDB_Command2(NETMDB_SEND_CONTROL_1003, &c, nullptr), 0u);
}

}  // namespace
