// The application object: globals in their order, start-up and shut-down
// sequences, the servers the host started and the link pool's lock and flag.
#include "core/qd_lqlserver_app.h"
#include "server/start_report.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "core/app_folders.h"
#include "core/companion_bindings.h"
#include "core/companion_server_hooks.h"
#include "core/path_helpers.h"
#include "core/perf_counter.h"
#include "core/performance_settings.h"
#include "core/utils.h"
#include "platform/folders.h"
#include "protocol/qd_server_or_client.h"
#include "server/qd_server.h"

// Holds the library's process-wide state and brings it up and down around the host's use of it.
// The constructor builds the events and mutexes and points the globals at them, InitInstance loads
// modules and starts the transport, and ExitInstance undoes this, with the servers first because
// they use the rest. CreateLanServer and StopLanServer pass server ownership through a list under
// servers_lock_: whoever takes a server off the list deletes it.
QD_Event* g_evServerExit = nullptr;
QD_Event* g_evServerRestart = nullptr;
QD_Mutex* g_mtxDatabaseView = nullptr;
QD_Event* g_evClientGotData = nullptr;
std::string g_strLogViewChildFolder;
std::string g_strLogViewFolder;
std::string g_strWebcamUserKey;
QD_Event* g_evNvrHelperReady = nullptr;
QD_Mutex* g_mtxEventDb = nullptr;
u32 g_uRepairAviMsg = 0;

CQDLQLServerApp* theApp = nullptr;

namespace {
ClientLinkDetailsSource g_client_details_source = nullptr;
}  // namespace

void SetClientLinkDetailsSource(ClientLinkDetailsSource source) { g_client_details_source = source; }
ClientLinkDetailsSource GetClientLinkDetailsSource() { return g_client_details_source; }

std::string UncHostPrefixOf(const std::string& folder) {
  if (folder.size() < 3 || folder[0] != '\\' || folder[1] != '\\') return {};
  const std::size_t slash = folder.find('\\', 2);
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

u32 RegisterWindowMessageA(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  u32 hash = 2166136261u;  // FNV-1a: the same name gives the same number everywhere
  for (const char* p = name; *p != '\0'; ++p) hash = (hash ^ static_cast<u8>(*p)) * 16777619u;
  // The remainder is at most 0x3FFF, which keeps the sum inside 0xC000 to 0xFFFF. For the name "a"
  // the hash is 0xE40C292C, the remainder 0x292C and the result 0xE92C. Different names can share
  // a number.
  return 0xC000u + hash % 0x4000u;
}

// The globals with a constructor, as members in the order they are built.
struct CQDLQLServerApp::Globals {
  // This body runs after the members below are built, so their initialisers must not read the
  // values set here.
  Globals() {
    g_nOsVersionCode = GetWindowsVersionCode();
    GetModuleFolder(nullptr, g_strProgramFolder);  // the host executable's folder for now
    g_strWindowsFolder = plat::WindowsFolder();
    // File names are appended directly, as SetStackSizeFromIni does, so the folder must end in a
    // backslash.
    if (!g_strWindowsFolder.empty() && g_strWindowsFolder.back() != '\\') g_strWindowsFolder += '\\';
  }
  QD_Event server_exit{FALSE, FALSE, "QD_PLAYDEX_SERVER_EXIT"};
  QD_Event server_restart{FALSE, FALSE, "QD_PLAYDEX_SERVER_RESTART"};
  QD_Mutex database_view{FALSE, "QuendraDatabasePlayDexExFromOlna"};
  QD_Event client_got_data{FALSE, FALSE, "QenLanPlaydexClientEventFromVendrik AlreadyGetData"};
  struct Texts {
    // Being a member, it does its clearing between two of the objects. The emptied
    // g_strUncHostPrefix makes InitInstance work it out afresh.
    Texts() {
      g_strLogViewChildFolder.clear();
      g_strLogViewFolder.clear();
      g_strUncHostPrefix.clear();
      g_strWebcamUserKey.clear();
    }
  } texts;
  QD_Event nvr_helper_ready{FALSE, FALSE, "QenPlaydexServerForNVRWasReadyFromVendrik"};
  QD_Mutex event_db{FALSE, nullptr};
  u32 repair_message = RegisterWindowMessageA("QdLQSvrRepairAvi_Message");
};

CQDLQLServerApp::CQDLQLServerApp() : globals_(std::make_unique<Globals>()) {
  g_evServerExit = &globals_->server_exit;
  g_evServerRestart = &globals_->server_restart;
  g_mtxDatabaseView = &globals_->database_view;
  g_evClientGotData = &globals_->client_got_data;
  g_evNvrHelperReady = &globals_->nvr_helper_ready;
  g_mtxEventDb = &globals_->event_db;
  g_uRepairAviMsg = globals_->repair_message;
  // The pointers above follow the newest object, while theApp stays with the first until that one
  // is destroyed.
  if (theApp == nullptr) theApp = this;
}

CQDLQLServerApp::~CQDLQLServerApp() {
  // Servers the host never stopped and ExitInstance did not see (no start-up ran).
  for (QDServerOrClient* server : servers_) delete server;
  servers_.clear();
  if (theApp == this) theApp = nullptr;
  // The constructor sets these pointers together, so testing one tells whether they belong to this
  // object. They are nulled before the objects go, so that none is left dangling.
  if (g_evServerExit == &globals_->server_exit) {
    g_uRepairAviMsg = 0;
    g_mtxEventDb = nullptr;
    g_evNvrHelperReady = nullptr;
    g_evClientGotData = nullptr;
    g_mtxDatabaseView = nullptr;
    g_evServerRestart = nullptr;
    g_evServerExit = nullptr;
  }
  globals_.reset();
}

BOOL CQDLQLServerApp::InitInstance() {
  InitPerformanceFrequency();
  LoadModules();
  // Must follow LoadModules, which replaces the executable's folder with the library's.
  if (g_strUncHostPrefix.empty()) g_strUncHostPrefix = UncHostPrefixOf(g_strProgramFolder);
  {
    ScopedMutexLock lock(&pool_lock_);
    shutting_down_ = 0;
  }
  // Just the low byte counts: 0x101 gives 1, 0x100 gives 0. ExitInstance shuts the transport down
  // only when this is nonzero.
  transport_up_ = CallWsInitialize(0) & 0xFF;
  // The transport's network threads poll as long as the worker and the callers spin.
  (void)CallWsSetSpinMicroseconds(ReadSpinMicrosecondsSetting());
  // The objects that servers use are made now, so that at exit they are still
  // there when the servers still running are stopped.
  SetServerHooks(CompanionServerHooks());
  (void)NetWeaveServerTransport()->SetMaxMessageBytes(ReadMaxMessageBytesSetting());
  return 1;
}

int CQDLQLServerApp::ExitInstance() {
  // Servers still running are stopped before anything they use goes away.
  std::vector<QDServerOrClient*> servers;
  {
    ScopedMutexLock lock(&servers_lock_);
    // Emptying the list first means a StopLanServer running at the same time gets false for these
    // servers instead of deleting one twice; the deletes then run without the lock.
    servers.swap(servers_);
  }
  for (auto it = servers.rbegin(); it != servers.rend(); ++it) delete *it;
  SetServerHooks(nullptr);

  {
    ScopedMutexLock lock(&pool_lock_);
    shutting_down_ = 1;
    while (!pool_.empty()) {
      delete pool_.back().client;
      pool_.pop_back();
    }
  }
  if (transport_up_) {
    CallWsUninitialize();
    transport_up_ = 0;
  }
  u32 client_transport = 0;
  std::function<void()> stop_helper;
  {
    ScopedMutexLock lock(&servers_lock_);
    client_transport = client_transport_;
    client_transport_ = 0;
    stop_helper = std::move(stop_storage_helper_);
    // A moved-from std::function has no defined content, so it is emptied explicitly; a second
    // exit then finds nothing to run.
    stop_storage_helper_ = nullptr;
  }
  // The transport closed its client transports with its last WsUninitialize; the
  // stop of an already closed one answers 0 and does nothing.
  if (client_transport != 0) CallStopIocpClient(client_transport);
  if (stop_helper) stop_helper();
  UnloadModules();
  return 0;
}

BOOL CQDLQLServerApp::PreTranslateMessage(void* /*msg*/) { return 0; }

void CQDLQLServerApp::LoadModules() {
  const std::string folder = plat::ProgramFolder();
  if (!folder.empty()) g_strProgramFolder = folder;
  LoadQdCryptoDll();
  LoadQdDBManDll();
}

void CQDLQLServerApp::UnloadModules() { UnloadAllCompanionModules(); }

void CQDLQLServerApp::RegisterServer(QDServerOrClient* server) {
  if (server == nullptr) return;
  ScopedMutexLock lock(&servers_lock_);
  servers_.push_back(server);
}

bool CQDLQLServerApp::UnregisterServer(QDServerOrClient* server) {
  ScopedMutexLock lock(&servers_lock_);
  const auto it = std::find(servers_.begin(), servers_.end(), server);
  // False tells the caller that it does not own the server and must not delete it.
  if (server == nullptr || it == servers_.end()) return false;
  servers_.erase(it);
  return true;
}

std::size_t CQDLQLServerApp::ServerCount() const {
  ScopedMutexLock lock(&servers_lock_);
  return servers_.size();
}

void CQDLQLServerApp::SetClientTransport(u32 handle) {
  ScopedMutexLock lock(&servers_lock_);
  client_transport_ = handle;
}

u32 CQDLQLServerApp::client_transport() const {
  ScopedMutexLock lock(&servers_lock_);
  return client_transport_;
}

void CQDLQLServerApp::SetStorageHelperStop(std::function<void()> stop) {
  ScopedMutexLock lock(&servers_lock_);
  stop_storage_helper_ = std::move(stop);
}

QDServer* CreateLanServer(u32 host_mode, IQCallBack* host, BOOL storage_mode, u32 port, u32 max_users,
                          u32 max_idle_minutes, u32 listen_option) {
  QDServerOptions options;
  if (const char* env = std::getenv("QDLQL_KEEPALIVE_MS")) {
    const long ms = std::strtol(env, nullptr, 10);
    // Text without digits parses as 0 and, like 50 or 20000, falls outside the range and leaves
    // the default.
    if (ms >= 100 && ms <= 10000) options.timing.keepalive_ms = static_cast<u32>(ms);
  }
  auto* server = new (std::nothrow) QDServer(storage_mode ? 1 : 0, host, host_mode, options);
  if (server == nullptr) {
    SetStartError(StartError::kInternal, "out of memory");
    return nullptr;
  }
  if (!server->Start(listen_option, port, max_users, max_idle_minutes)) {
    delete server;
    return nullptr;
  }
  if (theApp != nullptr) theApp->RegisterServer(server);
  return server;
}

bool StopLanServer(QDServer* server) {
  if (server == nullptr) return false;
  // The pointer is only compared with the list before this succeeds, so an already stopped server
  // is not touched. Without an application object there is no such check, and each server may be
  // passed just once.
  if (theApp != nullptr && !theApp->UnregisterServer(server)) return false;
  delete server;
  return true;
}
