// Tests of the companion bindings: all-or-nothing binding from the program folder,
// guarded calls while a module is missing, the counted loads of the database
// manager, and that no load ever changes the current folder.
#include "core/companion_bindings.h"

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app_folders.h"
#include "platform/folders.h"
#include "platform/path_map.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"

namespace {

std::string Cwd() {
  char buffer[4096];
  return getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "";
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Points the program folder at a native folder for one test and puts everything
// back afterwards; the fake modules record their calls into log_path().
class BindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_folder_ = g_strProgramFolder;
    log_path_ = temp_.Child("calls.log");
    setenv("QDLQL_FAKE_MODULE_LOG", log_path_.c_str(), 1);
  }
  void TearDown() override {
    SetBindingTraceForTesting(nullptr);
    UnloadAllCompanionModules();
    unsetenv("QDLQL_FAKE_MODULE_LOG");
    g_strProgramFolder = saved_folder_;
  }
  static void UseFolder(const std::string& native) {
    g_strProgramFolder = plat::ToWindowsPath(native + "/");
    ASSERT_FALSE(g_strProgramFolder.empty());
  }
  static std::string RealModules() { return fixtures::BinFolder(); }
  static std::string Fakes(const char* kind) { return std::string(QDLQL_TEST_MODULES_DIR) + "/" + kind; }
  const std::string& log_path() const { return log_path_; }

  fixtures::TempDir temp_;

 private:
  std::string saved_folder_;
  std::string log_path_;
};

TEST_F(BindingsTest, CompleteCryptoModuleIsBoundAndAnswers) {
  UseFolder(Fakes("fake"));
  ASSERT_EQ(LoadQdCryptoDll(), 1);
  EXPECT_EQ(CheckQdCryptoFunctions(), 1);
  EXPECT_EQ(CallQdCrypInit(0, 0), 7u);
  EXPECT_EQ(CallQdCryptGenKey(7, kQdCryptFlagsDefault), 0x1234u);
  UnloadQdCryptoDll();
  EXPECT_EQ(CheckQdCryptoFunctions(), 0);
  EXPECT_EQ(CallQdCryptGenKey(7, kQdCryptFlagsDefault), 0u);
}

TEST_F(BindingsTest, ModuleMissingOneEntryPointIsRefusedAndItsCallsFail) {
  UseFolder(Fakes("broken"));
  EXPECT_EQ(LoadQdCryptoDll(), 0);
  EXPECT_EQ(CheckQdCryptoFunctions(), 0);
  EXPECT_EQ(CompanionModuleReferences("QdCrypto.so"), 0u);
  EXPECT_EQ(CallQdCrypInit(0, 0), 0u);  // the fake would answer 7
  EXPECT_EQ(CallQdCryptGenKey(7, kQdCryptFlagsDefault), 0u);
  CallQdFreeCryptBuffer(nullptr);
  EXPECT_TRUE(ReadLines(log_path()).empty());
}

TEST_F(BindingsTest, DbManagerLackingAnUnusedEntryIsFreedWithoutInitial) {
  UseFolder(Fakes("broken"));
  EXPECT_EQ(LoadQdDBManDll(), 0);
  EXPECT_EQ(CheckQdDBManFunctions(), 0);
  EXPECT_EQ(CallQenDBMan_CreateDMIPC(3), nullptr);
  CallQenDBMan_Initial();  // does nothing while unbound
  EXPECT_TRUE(ReadLines(log_path()).empty());
}

TEST_F(BindingsTest, MissingFilesAndNonModulesReportFailure) {
  UseFolder(temp_.path());
  EXPECT_EQ(LoadQdCryptoDll(), 0);
  EXPECT_EQ(LoadQdDBManDll(), 0);
  EXPECT_EQ(LoadQdPortDll(), 0);
  EXPECT_EQ(LoadQenNetDbMgrDll(), 0);
  EXPECT_EQ(CallIsQenPort(5552), 0);
  i32 id = -1;
  EXPECT_EQ(CallQeniSCSIConnect("h", 3260, 0, "u", nullptr, "p", 0, &id), 0);
  EXPECT_EQ(id, -1);

  UseFolder(Fakes("fake"));  // its QdPort.so is a text file
  EXPECT_EQ(LoadQdPortDll(), 0);
  EXPECT_EQ(CheckQdPortFunctions(), 0);
}

TEST_F(BindingsTest, EmptyProgramFolderLoadsNothing) {
  g_strProgramFolder.clear();
  EXPECT_EQ(LoadQdCryptoDll(), 0);
  EXPECT_EQ(LoadQdDBManDll(), 0);
}

TEST_F(BindingsTest, NoLoadChangesTheCurrentFolder) {
  ASSERT_EQ(chdir(temp_.path().c_str()), 0);
  const std::string before = Cwd();
  for (const std::string& folder : {RealModules(), Fakes("fake"), Fakes("broken"), temp_.path()}) {
    UseFolder(folder);
    for (BOOL (*load)() : {LoadQdCryptoDll, LoadQdDBManDll, LoadQdPortDll, LoadQenNetDbMgrDll}) {
      load();
      EXPECT_EQ(Cwd(), before) << folder;
    }
    UnloadAllCompanionModules();
    EXPECT_EQ(Cwd(), before) << folder;
  }
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(BindingsTest, DbManagerLoadsOnceAndStaysWhileItsObjectsLive) {
  UseFolder(RealModules());
  ASSERT_EQ(LoadQdDBManDll(), 1);  // start-up
  ASSERT_EQ(LoadQdDBManDll(), 1);  // a server start
  EXPECT_EQ(CompanionModuleReferences("QdDBMan.so"), 2u);
  DMIPCInterface* ipc = CallQenDBMan_CreateDMIPC(3);
  ASSERT_NE(ipc, nullptr);
  EXPECT_EQ(LiveDMIPCObjects(), 1u);

  UnloadQdDBManDll(FALSE);
  UnloadQdDBManDll(FALSE);
  EXPECT_EQ(CompanionModuleReferences("QdDBMan.so"), 0u);
  EXPECT_EQ(CheckQdDBManFunctions(), 1) << "freed while its IPC object is held";
  EXPECT_EQ(ipc->Start(0), 1);  // the object's code is still there
  ipc->NotifyDriveAccess("C", 1);
  ipc->NotifyDriveAccess("C", 0);

  CallQenDBMan_ReleaseDMIPC(&ipc);
  EXPECT_EQ(ipc, nullptr);
  EXPECT_EQ(LiveDMIPCObjects(), 0u);
  EXPECT_EQ(CheckQdDBManFunctions(), 0) << "the last release frees the module";
}

TEST_F(BindingsTest, EveryDbManagerLoadCallsInitialAndUnloadWithUninitCallsIt) {
  UseFolder(Fakes("fake"));
  ASSERT_EQ(LoadQdDBManDll(), 1);
  ASSERT_EQ(LoadQdDBManDll(), 1);
  UnloadQdDBManDll(FALSE);
  UnloadQdDBManDll(TRUE);
  EXPECT_EQ(ReadLines(log_path()),
            (std::vector<std::string>{"QenDBMan_Initial", "QenDBMan_Initial", "QenDBMan_UnInit"}));
  EXPECT_EQ(CheckQdDBManFunctions(), 0);
}

TEST_F(BindingsTest, CryptoThroughTheBindingsRoundTrips) {
  UseFolder(RealModules());
  ASSERT_EQ(LoadQdCryptoDll(), 1);
  const u32 context = CallQdCrypInit(0, 0);
  ASSERT_NE(context, 0u);
  const u32 key = CallQdCryptGenKey(context, kQdCryptFlagsDefault);
  ASSERT_NE(key, 0u);
  u32 public_length = 0, private_length = 0;
  ASSERT_EQ(CallQdExportPublicKey(key, &public_length, nullptr), 1);
  ASSERT_EQ(CallQdExportPrivateKey(key, &private_length, nullptr), 1);
  std::vector<u8> public_blob(public_length), private_blob(private_length);
  ASSERT_EQ(CallQdExportPublicKey(key, &public_length, public_blob.data()), 1);
  ASSERT_EQ(CallQdExportPrivateKey(key, &private_length, private_blob.data()), 1);

  const std::string text = "admin:secret";
  QdCryptResult* cipher = CallQdEncryptByKey(context, public_blob.data(), public_length,
                                             reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()));
  ASSERT_NE(cipher, nullptr);
  QdCryptResult* plain = CallQdDecryptByKey(context, private_blob.data(), private_length, cipher->data, cipher->length);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain->data), plain->length), text);
  CallQdFreeCryptBuffer(plain);
  CallQdFreeCryptBuffer(cipher);
  EXPECT_EQ(CallQdCryptDestroyKey(key), 1);
  EXPECT_EQ(CallQdCrypUninit(context), 1);
}

TEST_F(BindingsTest, TraceShowsLoadersInTheOrderTheyRun) {
  std::vector<std::string> steps;
  SetBindingTraceForTesting([&](std::string_view step) { steps.emplace_back(step); });
  UseFolder(temp_.path());
  LoadQdCryptoDll();
  LoadQdDBManDll();
  UnloadAllCompanionModules();
  SetBindingTraceForTesting(nullptr);
  EXPECT_EQ(steps, (std::vector<std::string>{"LoadQdCryptoDll", "LoadQdDBManDll", "UnloadQenNetDbMgrDll",
                                             "UnloadQdPortDll", "UnloadQdDBManDll", "UnloadQdCryptoDll"}));
}

}  // namespace
