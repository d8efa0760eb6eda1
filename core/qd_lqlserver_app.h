// CQDLQLServerApp: the library's application object. It builds the process-wide
// globals in their fixed order, runs the start-up (InitInstance) and shut-down
// (ExitInstance) sequences, keeps the link pool with its lock and the servers the
// host started, and stops every one of them that still runs at unload.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/qd_event.h"
#include "core/qd_mutex.h"
#include "core/qd_types.h"

class QDServerOrClient;

// --- Process-wide globals ----------------------------------------------------------
// Built by the CQDLQLServerApp constructor in this order and destroyed in reverse
// by its destructor: the version code (g_nOsVersionCode, core/utils.h), the
// program folder (the executable's folder until LoadModules sets the library's
// folder) and the Windows folder (core/app_folders.h), the named events and
// mutexes below, the log-viewer folders, the UNC host prefix, the web-camera user
// key and the repair message number. The object pointers are null while no
// application object exists (tests of other parts that build none).

inline constexpr const char* g_LanguageCodes[21] = {"EN",  "SC",  "TC",  "FRA", "GEM", "JPN", "POL",
                                                    "PTU", "RUS", "SPN", "ARB", "HEB", "HUN", "CZH",
                                                    "ITA", "NLD", "DAN", "TAI", "SRL", "PRS", "EN"};
inline constexpr const char* g_EventFolderKinds[5] = {"Event", "QDDST", "LEvent", "MEvent", "AEvent"};
inline constexpr const char* g_FileExtensions[5] = {".Avi", ".Wav", ".M1v", ".Vid", ".UnK"};

extern QD_Event* g_evServerExit;      // "QD_PLAYDEX_SERVER_EXIT", auto-reset; nobody signals it here
extern QD_Event* g_evServerRestart;   // "QD_PLAYDEX_SERVER_RESTART", auto-reset
extern QD_Mutex* g_mtxDatabaseView;   // "QuendraDatabasePlayDexExFromOlna", not owned
extern QD_Event* g_evClientGotData;   // "QenLanPlaydexClientEventFromVendrik AlreadyGetData", auto-reset
extern std::string g_strLogViewChildFolder;  // empty until a log viewer sets it
extern std::string g_strLogViewFolder;
extern std::string g_strWebcamUserKey;       // empty until the user-key login loads it
extern QD_Event* g_evNvrHelperReady;  // "QenPlaydexServerForNVRWasReadyFromVendrik", auto-reset
extern QD_Mutex* g_mtxEventDb;        // unnamed
extern u32 g_uRepairAviMsg;           // number of the message "QdLQSvrRepairAvi_Message"

// The host prefix of a UNC folder: two backslashes, the host name and one
// backslash (for \\srv\share\ it is \\srv\ ); empty for a folder on a drive
// or a host name that no backslash follows.
std::string UncHostPrefixOf(const std::string& folder);

// The number a registered window message name stands for: 0xC000 to 0xFFFF, the
// same in every process (there is no window system to register it with).
u32 RegisterWindowMessageA(const char* name);

// --- Client link details -----------------------------------------------------------
// What the client getters of the exports read from a client link. The client links'
// code installs the source once at start-up; without one the getters treat every
// link as unknown.
class QDClient;
struct ClientLinkDetails {
  std::string host;           // the connected host text
  u32 port = 0;
  std::string user;           // the name the link logged in with
  std::string password;       // wiped by the getters after use
  std::string computer_name;  // the peer's computer name
};
using ClientLinkDetailsSource = bool (*)(const QDClient* client, ClientLinkDetails* out);
void SetClientLinkDetailsSource(ClientLinkDetailsSource source);
ClientLinkDetailsSource GetClientLinkDetailsSource();

// --- The application object ------------------------------------------------------

// One pooled client link; the pool operations belong to the link pool's code
// (client/qd_link_pool.h). Every field is guarded by the pool lock.
struct PoolEntry {
  // 0: the LoginStatus of the login that made the link; 1: hand-outs not yet
  // released; 2: client commands running on the link right now.
  u32 words[3] = {0, 0, 0};
  QDServerOrClient* client = nullptr;  // owned by the pool; deleted at exit
  bool released = false;  // no longer handed out; deleted when busy drops to 0

  u32& status() { return words[0]; }
  u32& use_count() { return words[1]; }
  u32& busy() { return words[2]; }
};

class CQDLQLServerApp {
 public:
  // Builds the globals (see above) and registers as theApp when there is none yet.
  // The shared library makes one when it is loaded; tests that link the archive
  // make their own and own it.
  CQDLQLServerApp();
  // Destroys the globals in reverse order. ExitInstance must have run when
  // InitInstance did.
  virtual ~CQDLQLServerApp();

  CQDLQLServerApp(const CQDLQLServerApp&) = delete;
  CQDLQLServerApp& operator=(const CQDLQLServerApp&) = delete;

  // Start-up, in order: performance-counter frequency; LoadModules; the UNC host
  // prefix of the program folder; shutting down := 0 (pool lock); transport up :=
  // WsInitialize(0) & 0xFF (a failure does not stop the library). Returns 1.
  virtual BOOL InitInstance();
  // Shut-down, in order: every server still running is stopped and deleted;
  // shutting down := 1 and the pooled links deleted last to first (pool lock);
  // WsUninitialize when the transport came up; StopIocpClient of the shared
  // client transport; the storage helper's stop; UnloadModules. Returns 0.
  virtual int ExitInstance();
  // No message pump on Linux: 0 (not translated).
  virtual BOOL PreTranslateMessage(void* msg);

  // g_strProgramFolder := this library's folder; QdCrypto.so; the imported
  // bindings need nothing at run time; QdDBMan.so (with QenDBMan_Initial).
  virtual void LoadModules();
  // Every run-time module in reverse order; QdDBMan.so without QenDBMan_UnInit.
  virtual void UnloadModules();

  // Servers started through the exports. Register takes ownership; Unregister
  // gives it back and answers false for a server that is not registered (already
  // stopped, or never started here). Thread-safe.
  void RegisterServer(QDServerOrClient* server);
  bool UnregisterServer(QDServerOrClient* server);
  std::size_t ServerCount() const;

  // The shared client transport (0 = none), stopped at exit. Set by the link pool.
  void SetClientTransport(u32 handle);
  u32 client_transport() const;
  // Run at exit after the transport's stop: the storage helper's stop.
  void SetStorageHelperStop(std::function<void()> stop);

  // The link pool (Part of the client links). Hold pool_lock() while touching
  // pool() or shutting_down().
  QD_Mutex& pool_lock() { return pool_lock_; }
  std::vector<PoolEntry>& pool() { return pool_; }
  BOOL shutting_down() const { return shutting_down_; }
  BOOL transport_up() const { return transport_up_; }

 private:
  struct Globals;
  std::unique_ptr<Globals> globals_;

  QD_Mutex pool_lock_;
  BOOL shutting_down_ = 0;           // guarded by pool_lock_
  std::vector<PoolEntry> pool_;      // guarded by pool_lock_
  BOOL transport_up_ = 0;            // start-up and exit only

  mutable QD_Mutex servers_lock_;
  std::vector<QDServerOrClient*> servers_;  // guarded by servers_lock_; owned
  u32 client_transport_ = 0;                // guarded by servers_lock_
  std::function<void()> stop_storage_helper_;  // guarded by servers_lock_
};

// The application object of the library (null while there is none).
extern CQDLQLServerApp* theApp;

// --- Servers -------------------------------------------------------------------------

class IQCallBack;
class QDServer;

// Makes a QDServer (storage mode, host object, host mode) and starts it (listen
// option, port, max users, max idle minutes; 0 = the defaults). On success the
// server is registered with theApp (when there is one) and returned; the caller
// stops it with StopLanServer. Null on any failure, with nothing left behind.
// The keep-alive period of the server is 10,000 ms, or the value of the
// environment variable QDLQL_KEEPALIVE_MS (100 to 10,000) for tests.
QDServer* CreateLanServer(u32 host_mode, IQCallBack* host, BOOL storage_mode, u32 port, u32 max_users,
                          u32 max_idle_minutes, u32 listen_option);
// Stops and deletes a server of CreateLanServer. With an application object, a
// server that is not registered with it (already stopped, or not made here) is
// left alone and the result is false.
bool StopLanServer(QDServer* server);
