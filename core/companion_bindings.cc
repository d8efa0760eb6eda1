// The binding records of the run-time companion modules (load once, counted,
// all-or-nothing), their guarded wrappers, and the transport's forwarding wrappers.
#include "core/companion_bindings.h"

#include <atomic>
#include <mutex>

#include "core/app_folders.h"
#include "platform/dynamic_module.h"
#include "platform/logger.h"
#include "platform/path_map.h"

namespace {

constexpr std::size_t kMaxEntries = 11;

// One run-time module. Lock order: a module's lock is taken alone (the trace lock
// may be taken inside it).
struct ModuleRecord {
  ModuleRecord(const char* file_name, const char* const* entry_names, std::size_t entry_count)
      : file(file_name), names(entry_names), count(entry_count) {}

  const char* file;
  const char* const* names;
  std::size_t count;

  std::mutex mutex;        // guards handle, references and objects
  void* handle = nullptr;  // null while not loaded
  u32 references = 0;      // loads not yet matched by unloads
  u32 objects = 0;         // objects the module made that are still held (QdDBMan)
  // Written under mutex, read by the wrappers without it.
  std::atomic<void*> entries[kMaxEntries] = {};
};

constexpr const char* kCryptoNames[] = {"QdCrypInit",        "QdCrypUninit",       "QdCryptGenKey",
                                        "QdCryptDestroyKey", "QdExportPublicKey",  "QdExportPrivateKey",
                                        "QdEncryptByKey",    "QdDecryptByKey",     "QdFreeCryptBuffer"};
enum CryptoEntry { kCrypInit, kCrypUninit, kGenKey, kDestroyKey, kExportPublic, kExportPrivate, kEncrypt, kDecrypt, kFreeBuffer };

constexpr const char* kDbManNames[] = {"QenDBMan_Initial",      "QenDBMan_UnInit",      "QenDBMan_CreateDMIPC",
                                       "QenDBMan_ReleaseDMIPC", "QenDBMan_CretaeNetDB", "QenDBMan_ReleaseNetDB"};
enum DbManEntry { kDbInitial, kDbUnInit, kCreateIpc, kReleaseIpc };

constexpr const char* kPortNames[] = {"IsQenPort"};

constexpr const char* kNetDbNames[] = {"QeniSCSIConnect",        "QeniSCSIDisconnect",       "QeniSCSIGetServerList",
                                       "QeniSCSIGetHostInfo",    "QeniSCSIGetCameraInfo",    "QeniSCSIGetDateList",
                                       "QeniSCSIGetEventList",   "QeniSCSIGetEventDetail",   "QeniSCSIGetEventFullpath",
                                       "QeniSCSIDBMgrRegCallBack", "QeniSCSIReleaseBuffer"};
enum NetDbEntry {
  kScsiConnect, kScsiDisconnect, kScsiServerList, kScsiHostInfo, kScsiCameraInfo, kScsiDateList,
  kScsiEventList, kScsiEventDetail, kScsiEventFullpath, kScsiRegCallBack, kScsiReleaseBuffer
};

ModuleRecord g_crypto{"QdCrypto.so", kCryptoNames, std::size(kCryptoNames)};
ModuleRecord g_dbman{"QdDBMan.so", kDbManNames, std::size(kDbManNames)};
ModuleRecord g_port{"QdPort.so", kPortNames, std::size(kPortNames)};
ModuleRecord g_netdb{"QenNetDbMgrDll.so", kNetDbNames, std::size(kNetDbNames)};

std::mutex g_trace_mutex;
BindingTraceSink* g_trace = nullptr;  // guarded by g_trace_mutex

void Trace(std::string_view step) {
  std::lock_guard<std::mutex> lock(g_trace_mutex);
  if (g_trace != nullptr && *g_trace) (*g_trace)(step);
}

// Frees the module and clears every pointer. Caller holds record.mutex.
void FreeLocked(ModuleRecord& record) {
  for (auto& entry : record.entries) entry.store(nullptr, std::memory_order_release);
  plat::FreeModule(record.handle);
  record.handle = nullptr;
}

bool Load(ModuleRecord& record) {
  std::lock_guard<std::mutex> lock(record.mutex);
  if (record.handle != nullptr) {
    ++record.references;
    return true;
  }
  const std::optional<std::string> folder = plat::ResolvePath(g_strProgramFolder);
  if (g_strProgramFolder.empty() || !folder || folder->empty()) return false;
  std::string path = *folder;
  if (path.back() != '/') path += '/';
  path += record.file;
  std::string error;
  void* handle = plat::LoadModule(path, &error);
  if (handle == nullptr) {
    plat::DebugLog("%s not loaded: %s", record.file, error.c_str());
    return false;
  }
  void* found[kMaxEntries] = {};
  for (std::size_t i = 0; i < record.count; ++i) {
    found[i] = plat::ModuleEntry(handle, record.names[i]);
    if (found[i] == nullptr) {
      plat::DebugLog("%s lacks %s; not used", record.file, record.names[i]);
      plat::FreeModule(handle);
      return false;
    }
  }
  record.handle = handle;
  for (std::size_t i = 0; i < record.count; ++i) record.entries[i].store(found[i], std::memory_order_release);
  record.references = 1;
  return true;
}

void Release(ModuleRecord& record, bool all) {
  std::lock_guard<std::mutex> lock(record.mutex);
  if (record.handle == nullptr) return;
  if (all) {
    record.references = 0;
  } else if (record.references > 0) {
    --record.references;
  }
  if (record.references == 0 && record.objects == 0) FreeLocked(record);
}

BOOL Check(ModuleRecord& record) {
  std::lock_guard<std::mutex> lock(record.mutex);
  if (record.handle == nullptr) return 0;
  for (std::size_t i = 0; i < record.count; ++i) {
    if (record.entries[i].load(std::memory_order_acquire) == nullptr) return 0;
  }
  return 1;
}

template <typename Fn>
Fn Entry(ModuleRecord& record, int index) {
  return reinterpret_cast<Fn>(record.entries[index].load(std::memory_order_acquire));
}

}  // namespace

// --- Loading ----------------------------------------------------------------------

BOOL LoadQdCryptoDll() {
  Trace("LoadQdCryptoDll");
  return Load(g_crypto) ? 1 : 0;
}

BOOL LoadQdDBManDll() {
  Trace("LoadQdDBManDll");
  if (!Load(g_dbman)) return 0;
  CallQenDBMan_Initial();
  return 1;
}

BOOL LoadQdPortDll() {
  Trace("LoadQdPortDll");
  return Load(g_port) ? 1 : 0;
}

BOOL LoadQenNetDbMgrDll() {
  Trace("LoadQenNetDbMgrDll");
  return Load(g_netdb) ? 1 : 0;
}

void UnloadQdCryptoDll() {
  Trace("UnloadQdCryptoDll");
  Release(g_crypto, false);
}

void UnloadQdDBManDll(BOOL callUninit) {
  Trace("UnloadQdDBManDll");
  if (callUninit) CallQenDBMan_UnInit();
  Release(g_dbman, false);
}

void UnloadQdPortDll() {
  Trace("UnloadQdPortDll");
  Release(g_port, false);
}

void UnloadQenNetDbMgrDll() {
  Trace("UnloadQenNetDbMgrDll");
  Release(g_netdb, false);
}

void UnloadAllCompanionModules() {
  Trace("UnloadQenNetDbMgrDll");
  Release(g_netdb, true);
  Trace("UnloadQdPortDll");
  Release(g_port, true);
  Trace("UnloadQdDBManDll");
  Release(g_dbman, true);
  Trace("UnloadQdCryptoDll");
  Release(g_crypto, true);
}

BOOL CheckQdCryptoFunctions() { return Check(g_crypto); }
BOOL CheckQdDBManFunctions() { return Check(g_dbman); }
BOOL CheckQdPortFunctions() { return Check(g_port); }
BOOL CheckQenNetDbMgrFunctions() { return Check(g_netdb); }

// --- QdCrypto ----------------------------------------------------------------------

u32 CallQdCrypInit(u32 role, u32 reserved) {
  auto fn = Entry<decltype(&QdCrypInit)>(g_crypto, kCrypInit);
  return fn != nullptr ? fn(role, reserved) : 0;
}

BOOL CallQdCrypUninit(u32 context) {
  auto fn = Entry<decltype(&QdCrypUninit)>(g_crypto, kCrypUninit);
  return fn != nullptr ? fn(context) : 0;
}

u32 CallQdCryptGenKey(u32 context, u32 flags) {
  auto fn = Entry<decltype(&QdCryptGenKey)>(g_crypto, kGenKey);
  return fn != nullptr ? fn(context, flags) : 0;
}

BOOL CallQdCryptDestroyKey(u32 key) {
  auto fn = Entry<decltype(&QdCryptDestroyKey)>(g_crypto, kDestroyKey);
  return fn != nullptr ? fn(key) : 0;
}

BOOL CallQdExportPublicKey(u32 key, u32* length, u8* buffer) {
  auto fn = Entry<decltype(&QdExportPublicKey)>(g_crypto, kExportPublic);
  return fn != nullptr ? fn(key, length, buffer) : 0;
}

BOOL CallQdExportPrivateKey(u32 key, u32* length, u8* buffer) {
  auto fn = Entry<decltype(&QdExportPrivateKey)>(g_crypto, kExportPrivate);
  return fn != nullptr ? fn(key, length, buffer) : 0;
}

QdCryptResult* CallQdEncryptByKey(u32 context, const u8* key_blob, u32 key_length, const u8* data,
                                  u32 data_length) {
  auto fn = Entry<decltype(&QdEncryptByKey)>(g_crypto, kEncrypt);
  return fn != nullptr ? fn(context, key_blob, key_length, data, data_length) : nullptr;
}

QdCryptResult* CallQdDecryptByKey(u32 context, const u8* key_blob, u32 key_length, const u8* data,
                                  u32 data_length) {
  auto fn = Entry<decltype(&QdDecryptByKey)>(g_crypto, kDecrypt);
  return fn != nullptr ? fn(context, key_blob, key_length, data, data_length) : nullptr;
}

void CallQdFreeCryptBuffer(QdCryptResult* buffer) {
  auto fn = Entry<decltype(&QdFreeCryptBuffer)>(g_crypto, kFreeBuffer);
  if (fn != nullptr) fn(buffer);
}

// --- QdDBMan -----------------------------------------------------------------------

using DbManVoidFn = void (*)();
using CreateIpcFn = DMIPCInterface* (*)(u32);
using ReleaseIpcFn = void (*)(DMIPCInterface**);

void CallQenDBMan_Initial() {
  Trace("QenDBMan_Initial");
  auto fn = Entry<DbManVoidFn>(g_dbman, kDbInitial);
  if (fn != nullptr) fn();
}

void CallQenDBMan_UnInit() {
  Trace("QenDBMan_UnInit");
  auto fn = Entry<DbManVoidFn>(g_dbman, kDbUnInit);
  if (fn != nullptr) fn();
}

DMIPCInterface* CallQenDBMan_CreateDMIPC(u32 kind) {
  // Counted under the module lock, so that the module cannot go between the call
  // and the count.
  std::lock_guard<std::mutex> lock(g_dbman.mutex);
  auto fn = Entry<CreateIpcFn>(g_dbman, kCreateIpc);
  if (fn == nullptr) return nullptr;
  DMIPCInterface* object = fn(kind);
  if (object != nullptr) ++g_dbman.objects;
  return object;
}

void CallQenDBMan_ReleaseDMIPC(DMIPCInterface** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  std::lock_guard<std::mutex> lock(g_dbman.mutex);
  auto fn = Entry<ReleaseIpcFn>(g_dbman, kReleaseIpc);
  if (fn == nullptr) return;
  fn(holder);
  if (*holder != nullptr) return;  // not an object of the module: nothing released
  if (g_dbman.objects > 0) --g_dbman.objects;
  if (g_dbman.objects == 0 && g_dbman.references == 0 && g_dbman.handle != nullptr) FreeLocked(g_dbman);
}

// --- QdPort ------------------------------------------------------------------------

BOOL CallIsQenPort(u32 port) {
  auto fn = Entry<BOOL (*)(u32)>(g_port, 0);
  return fn != nullptr ? fn(port) : 0;
}

// --- QenNetDbMgrDll ----------------------------------------------------------------

i32 CallQeniSCSIConnect(const char* host, i32 port, u8 zero, const char* user, const char* extra,
                        const char* password, i32 connect_kind, i32* connection_id) {
  using Fn = i32 (*)(const char*, i32, u8, const char*, const char*, const char*, i32, i32*);
  auto fn = Entry<Fn>(g_netdb, kScsiConnect);
  return fn != nullptr ? fn(host, port, zero, user, extra, password, connect_kind, connection_id) : 0;
}

i32 CallQeniSCSIDisconnect(i32 connection_id) {
  auto fn = Entry<i32 (*)(i32)>(g_netdb, kScsiDisconnect);
  return fn != nullptr ? fn(connection_id) : 0;
}

i32 CallQeniSCSIGetServerList(i32 connection_id, u32 list_code, void** result) {
  auto fn = Entry<i32 (*)(i32, u32, void**)>(g_netdb, kScsiServerList);
  return fn != nullptr ? fn(connection_id, list_code, result) : 0;
}

i32 CallQeniSCSIGetHostInfo(i32 connection_id, i32 selector) {
  auto fn = Entry<i32 (*)(i32, i32)>(g_netdb, kScsiHostInfo);
  return fn != nullptr ? fn(connection_id, selector) : 0;
}

i32 CallQeniSCSIGetCameraInfo(i32 connection_id, u32 host_number, const char* host) {
  auto fn = Entry<i32 (*)(i32, u32, const char*)>(g_netdb, kScsiCameraInfo);
  return fn != nullptr ? fn(connection_id, host_number, host) : 0;
}

i32 CallQeniSCSIGetDateList(i32 connection_id, u32 host_number, const char* host, i32 channel, BOOL audio) {
  auto fn = Entry<i32 (*)(i32, u32, const char*, i32, BOOL)>(g_netdb, kScsiDateList);
  return fn != nullptr ? fn(connection_id, host_number, host, channel, audio) : 0;
}

i32 CallQeniSCSIGetEventList(i32 connection_id, u32 host_number, const char* host, i32 channel, u32 time0,
                             u32 time1, u32 time2, u32 time3, BOOL audio) {
  using Fn = i32 (*)(i32, u32, const char*, i32, u32, u32, u32, u32, BOOL);
  auto fn = Entry<Fn>(g_netdb, kScsiEventList);
  return fn != nullptr ? fn(connection_id, host_number, host, channel, time0, time1, time2, time3, audio) : 0;
}

i32 CallQeniSCSIGetEventFullpath(i32 connection_id, u32 host_number, const char* host, i32 channel, u32 time0,
                                 u32 time1, u32 time2, u32 time3, i32 mode) {
  using Fn = i32 (*)(i32, u32, const char*, i32, u32, u32, u32, u32, i32);
  auto fn = Entry<Fn>(g_netdb, kScsiEventFullpath);
  return fn != nullptr ? fn(connection_id, host_number, host, channel, time0, time1, time2, time3, mode) : 0;
}

i32 CallQeniSCSIDBMgrRegCallBack(i32 connection_id, CQenNetDBMgrCallback* callback) {
  auto fn = Entry<i32 (*)(i32, CQenNetDBMgrCallback*)>(g_netdb, kScsiRegCallBack);
  return fn != nullptr ? fn(connection_id, callback) : 0;
}

i32 CallQeniSCSIReleaseBuffer(void* buffer, u32 zero) {
  auto fn = Entry<i32 (*)(void*, u32)>(g_netdb, kScsiReleaseBuffer);
  return fn != nullptr ? fn(buffer, zero) : 0;
}

// --- NetWeave ----------------------------------------------------------------------

BOOL CallWsInitialize(u32 callback_threads) {
  Trace("WsInitialize");
  return WsInitialize(callback_threads);
}

BOOL CallWsUninitialize() {
  Trace("WsUninitialize");
  return WsUninitialize();
}

BOOL CallWsSetSpinMicroseconds(u32 microseconds) {
  return WsSetSpinMicroseconds(microseconds);
}

u32 CallWsStartListen(CListenCallBack* callback, u16 port, u32 reserved, const ListenOptions* options) {
  return WsStartListen(callback, port, reserved, options);
}

BOOL CallWsCloseListen(u32 listen_handle) { return WsCloseListen(listen_handle); }

u32 CallStartIocpClient() {
  Trace("StartIocpClient");
  return StartIocpClient();
}

BOOL CallStopIocpClient(u32 client_handle) {
  Trace("StopIocpClient");
  return StopIocpClient(client_handle);
}

u32 CallWsConnect(u32 client_handle, CLinkCallBack* callback, const char* host, u16 port) {
  return WsConnect(client_handle, callback, host, port);
}

BOOL CallWsDisconnect(u32 owner_handle, u32 link_handle) { return WsDisconnect(owner_handle, link_handle); }

BOOL CallWsCloseHandle(u32 owner_handle, u32 link_handle) { return WsCloseHandle(owner_handle, link_handle); }

i32 CallWsAsyncSend(u32 owner_handle, u32 link_handle, const SendDescriptor* desc) {
  return WsAsyncSend(owner_handle, link_handle, desc);
}

// --- Diagnostics -------------------------------------------------------------------

void SetBindingTraceForTesting(BindingTraceSink sink) {
  std::lock_guard<std::mutex> lock(g_trace_mutex);
  delete g_trace;
  g_trace = sink ? new BindingTraceSink(std::move(sink)) : nullptr;
}

u32 CompanionModuleReferences(std::string_view file_name) {
  for (ModuleRecord* record : {&g_crypto, &g_dbman, &g_port, &g_netdb}) {
    if (file_name == record->file) {
      std::lock_guard<std::mutex> lock(record->mutex);
      return record->handle != nullptr ? record->references : 0;
    }
  }
  return 0;
}

u32 LiveDMIPCObjects() {
  std::lock_guard<std::mutex> lock(g_dbman.mutex);
  return g_dbman.objects;
}
