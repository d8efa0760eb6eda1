// Tests of the application object: the globals it builds and removes, the order
// of start-up and shut-down against recording fake modules, servers still
// running at unload, and the UNC host prefix of the program folder.
#include "core/qd_lqlserver_app.h"

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app_folders.h"
#include "core/companion_bindings.h"
#include "platform/folders.h"
#include "platform/kernel_objects.h"
#include "protocol/qd_server_or_client.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// Checks the application object by comparing records of what it did. The binding trace, the
// deleted links and the storage helper's stop go into one list in memory, while the fake modules
// log their own calls to a file that is read back by line. Whole lists are compared, so an extra
// or missing step fails as well as a wrong order. The application publishes itself through globals
// such as theApp, so each test builds at most one, after SetUp has redirected the folders.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A server or pooled link that notes when it is deleted.
class NotingLink : public QDServerOrClient {
 public:
  // The list is borrowed and must outlive the link, because the destructor still writes to it.
  NotingLink(std::vector<std::string>* steps, std::string name)
      : QDServerOrClient(kServerRole, 0, nullptr), steps_(steps), name_(std::move(name)) {}
  ~NotingLink() override { steps_->push_back(name_ + " deleted"); }

 private:
  std::vector<std::string>* steps_;
  std::string name_;
};

// Runs the application against the fake modules: the program folder is their
// folder, the Windows folder a temporary one, and every step is recorded.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps named events and mutexes of test processes running side by side apart.
    plat::SetObjectNamespace("apptest-" + std::to_string(getpid()));
    plat::SetProgramFolderOverride(std::string(QDLQL_TEST_MODULES_DIR) + "/fake");
    plat::SetWindowsFolderOverride(windows_.path());
    log_path_ = windows_.Child("calls.log");
    setenv("QDLQL_FAKE_MODULE_LOG", log_path_.c_str(), 1);
    // The callback captures this fixture, so TearDown has to remove it before steps_ goes away.
    SetBindingTraceForTesting([this](std::string_view step) { steps_.emplace_back(step); });
  }
  void TearDown() override {
    // Removed first, so the unloading below is no longer recorded.
    SetBindingTraceForTesting(nullptr);
    UnloadAllCompanionModules();
    unsetenv("QDLQL_FAKE_MODULE_LOG");
    plat::SetProgramFolderOverride("");
    plat::SetWindowsFolderOverride("");
  }

  fixtures::TempDir windows_;
  std::string log_path_;
  std::vector<std::string> steps_;
};

TEST_F(AppTest, GlobalsExistWhileTheApplicationDoes) {
  {
    // The inner scope destroys the application before the checks that its globals are gone.
    CQDLQLServerApp app;
    EXPECT_EQ(theApp, &app);
    ASSERT_NE(g_evServerExit, nullptr);
    ASSERT_NE(g_mtxDatabaseView, nullptr);
    ASSERT_NE(g_mtxEventDb, nullptr);
    for (const char* name : {"QD_PLAYDEX_SERVER_EXIT", "QD_PLAYDEX_SERVER_RESTART",
                             "QenLanPlaydexClientEventFromVendrik AlreadyGetData",
                             "QenPlaydexServerForNVRWasReadyFromVendrik"}) {
      // Opening by name proves the event exists under exactly this name; it must also start unset.
      plat::Handle event = plat::OpenEvent(name);
      EXPECT_FALSE(event.IsNull()) << name;
      EXPECT_FALSE(plat::IsEventSet(event)) << name;
    }
    EXPECT_FALSE(plat::OpenMutex("QuendraDatabasePlayDexExFromOlna").IsNull());
    // Windows gives registered messages numbers from 0xC000 up, and registering the same text
    // again returns the same number.
    EXPECT_GE(g_uRepairAviMsg, 0xC000u);
    EXPECT_EQ(g_uRepairAviMsg, RegisterWindowMessageA("QdLQSvrRepairAvi_Message"));
    EXPECT_EQ(g_strWindowsFolder.back(), '\\');
  }
  EXPECT_EQ(theApp, nullptr);
  EXPECT_EQ(g_evServerExit, nullptr);
  // A null global alone would not show a leaked handle; a name that can no longer be opened does.
  EXPECT_TRUE(plat::OpenEvent("QD_PLAYDEX_SERVER_EXIT").IsNull());
}

TEST_F(AppTest, StartUpRunsInOrder) {
  CQDLQLServerApp app;
  ASSERT_EQ(app.InitInstance(), 1);
  EXPECT_EQ(steps_, (std::vector<std::string>{"LoadQdCryptoDll", "LoadQdDBManDll", "QenDBMan_Initial",
                                              "WsInitialize"}));
  // The trace above shows the callers' side; this log shows that the fake module itself was
  // reached, once.
  EXPECT_EQ(ReadLines(log_path_), std::vector<std::string>{"QenDBMan_Initial"});
  EXPECT_EQ(CheckQdCryptoFunctions(), 1);
  EXPECT_EQ(CheckQdDBManFunctions(), 1);
  EXPECT_EQ(app.transport_up(), 1);
  EXPECT_EQ(app.shutting_down(), 0);
  EXPECT_EQ(g_strProgramFolder, plat::ProgramFolder());
  EXPECT_TRUE(g_strUncHostPrefix.empty());
  app.ExitInstance();
}

TEST_F(AppTest, ShutDownRunsInOrderAndStopsServersFirst) {
  CQDLQLServerApp app;
  ASSERT_EQ(app.InitInstance(), 1);
  // Ownership passes to the application: ExitInstance deletes the server and the pooled links, so
  // the test does not.
  app.RegisterServer(new NotingLink(&steps_, "server"));
  {
    // The scope releases the pool lock before ExitInstance is called.
    ScopedMutexLock lock(&app.pool_lock());
    app.pool().push_back(PoolEntry{{0, 0, 0}, new NotingLink(&steps_, "first pooled")});
    app.pool().push_back(PoolEntry{{0, 0, 0}, new NotingLink(&steps_, "second pooled")});
  }
  // Start-up makes no client transport, so one is started here to give shut-down something to
  // stop.
  app.SetClientTransport(CallStartIocpClient());
  app.SetStorageHelperStop([this] { steps_.emplace_back("storage helper stopped"); });
  // Drops the start-up steps, leaving just those of ExitInstance to compare.
  steps_.clear();

  EXPECT_EQ(app.ExitInstance(), 0);
  // Links go before the transport they may use, and the pool empties from the back. Modules are
  // unloaded last, the database module before the crypto module, the reverse of their loading.
  EXPECT_EQ(steps_, (std::vector<std::string>{"server deleted", "second pooled deleted", "first pooled deleted",
                                              "WsUninitialize", "StopIocpClient", "storage helper stopped",
                                              "UnloadQenNetDbMgrDll", "UnloadQdPortDll", "UnloadQdDBManDll",
                                              "UnloadQdCryptoDll"}));
  EXPECT_EQ(ReadLines(log_path_), std::vector<std::string>{"QenDBMan_Initial"}) << "no QenDBMan_UnInit at exit";
  EXPECT_EQ(app.shutting_down(), 1);
  EXPECT_EQ(app.ServerCount(), 0u);
  EXPECT_EQ(CheckQdCryptoFunctions(), 0);
  EXPECT_EQ(CheckQdDBManFunctions(), 0);
}

TEST_F(AppTest, TransportToleratesUninitializeBeforeTheClientStops) {
  // Uses the bindings directly, without an application, to reverse the usual order of stopping the
  // client first.
  ASSERT_EQ(CallWsInitialize(0), 1);
  const u32 client = CallStartIocpClient();
  ASSERT_NE(client, 0u);
  EXPECT_EQ(CallWsUninitialize(), 1);
  EXPECT_EQ(CallStopIocpClient(client), 0);  // already closed with the transport
  ASSERT_EQ(CallWsInitialize(0), 1);          // and the transport comes up again
  EXPECT_EQ(CallWsUninitialize(), 1);
}

TEST_F(AppTest, UnregisteredServersAreRefused) {
  CQDLQLServerApp app;
  auto* server = new NotingLink(&steps_, "server");
  app.RegisterServer(server);
  // Success hands the server back to the caller, who then deletes it. The second call returns
  // false, so two stops of one server cannot both delete it.
  EXPECT_TRUE(app.UnregisterServer(server));
  EXPECT_FALSE(app.UnregisterServer(server)) << "a second stop of the same server";
  EXPECT_FALSE(app.UnregisterServer(nullptr));
  delete server;
}

TEST(UncHostPrefixTest, TakesTheHostPartOfUncFolders) {
  // The prefix keeps both leading backslashes, the host and the backslash after it. Without that
  // closing backslash, as in the third row, the result is empty, as it is for drive paths and a
  // single leading backslash.
  struct Case {
    const char* folder;
    const char* prefix;
  } cases[] = {
      {"\\\\srv\\share\\folder\\", "\\\\srv\\"},
      {"\\\\srv\\", "\\\\srv\\"},
      {"\\\\srv", ""},
      {"C:\\opt\\qdlql\\", ""},
      {"\\single\\", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UncHostPrefixOf(c.folder), c.prefix) << c.folder;
}

}  // namespace
