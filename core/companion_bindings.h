// The bindings to the companion modules: the run-time modules (QdCrypto.so,
// QdDBMan.so, QdPort.so, QenNetDbMgrDll.so), each bound all-or-nothing from the
// program folder, with guarded wrappers that report failure while a module is
// missing; and the plain forwarding wrappers of the transport linked at build time.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "companions/NetWeave/NetWeave.h"
#include "companions/QdCrypto/QdCrypto.h"
#include "core/dmipc_interface.h"
#include "core/qd_types.h"

// --- Loading ----------------------------------------------------------------------
//
// A run-time module is loaded by absolute path: the native form of
// g_strProgramFolder followed by "QdCrypto.so", "QdDBMan.so", "QdPort.so" or
// "QenNetDbMgrDll.so" (the maker's ".dll" names with ".so"). Its own dependencies
// are found through its run path; the process's current folder is never changed.
// When the file is missing, does not load, or lacks any one of its required entry
// points, it is freed again, every pointer stays null and the loader returns 0.
//
// Every module is loaded once and counted: a load while it is bound only adds a
// reference and returns 1 (the module of a previous load stays, so objects it made
// and functions running in it stay valid); each unload takes one away and the
// module is freed when none is left. The database manager is in addition never
// freed while an IPC object it made is still held (CallQenDBMan_CreateDMIPC
// counts them): its last unload is then deferred until the last object is
// released. LoadQdDBManDll calls QenDBMan_Initial after every successful load.
// Loaders and unloaders are thread-safe (one lock per module); a wrapper may run
// on any thread while its caller holds a load of the module.
//
// Required entry points:
//   QdCrypto.so        QdCrypInit QdCrypUninit QdCryptGenKey QdCryptDestroyKey
//                      QdExportPublicKey QdExportPrivateKey QdEncryptByKey
//                      QdDecryptByKey QdFreeCryptBuffer
//   QdDBMan.so         QenDBMan_Initial QenDBMan_UnInit QenDBMan_CreateDMIPC
//                      QenDBMan_ReleaseDMIPC QenDBMan_CretaeNetDB QenDBMan_ReleaseNetDB
//   QdPort.so          IsQenPort
//   QenNetDbMgrDll.so  QeniSCSIConnect QeniSCSIDisconnect QeniSCSIGetServerList
//                      QeniSCSIGetHostInfo QeniSCSIGetCameraInfo QeniSCSIGetDateList
//                      QeniSCSIGetEventList QeniSCSIGetEventDetail
//                      QeniSCSIGetEventFullpath QeniSCSIDBMgrRegCallBack
//                      QeniSCSIReleaseBuffer

BOOL LoadQdCryptoDll();
BOOL LoadQdDBManDll();
BOOL LoadQdPortDll();
BOOL LoadQenNetDbMgrDll();

// Each takes one reference away (nothing when the module is not loaded).
void UnloadQdCryptoDll();
// With callUninit, QenDBMan_UnInit is called first (when the module is bound).
void UnloadQdDBManDll(BOOL callUninit);
void UnloadQdPortDll();
void UnloadQenNetDbMgrDll();

// Drops every reference of every run-time module in the reverse order of the
// table above and frees them (the database manager without QenDBMan_UnInit, and
// only once its IPC objects are released). For the library's exit.
void UnloadAllCompanionModules();

// 1 when the module is bound with every required entry point.
BOOL CheckQdCryptoFunctions();
BOOL CheckQdDBManFunctions();
BOOL CheckQdPortFunctions();
BOOL CheckQenNetDbMgrFunctions();

// --- Guarded calls of the run-time modules ------------------------------------------
// Each calls the entry point when bound, else returns 0 / null (or does nothing).
// Arguments and results pass unchanged; what they mean is said in the module's
// header (companions/<Name>/<Name>.h).

u32 CallQdCrypInit(u32 role, u32 reserved);  // the server passes 0, 0; a client link 1, 0
BOOL CallQdCrypUninit(u32 context);
u32 CallQdCryptGenKey(u32 context, u32 flags);  // flags kQdCryptFlagsDefault
BOOL CallQdCryptDestroyKey(u32 key);
BOOL CallQdExportPublicKey(u32 key, u32* length, u8* buffer);
BOOL CallQdExportPrivateKey(u32 key, u32* length, u8* buffer);
QdCryptResult* CallQdEncryptByKey(u32 context, const u8* key_blob, u32 key_length, const u8* data,
                                  u32 data_length);
QdCryptResult* CallQdDecryptByKey(u32 context, const u8* key_blob, u32 key_length, const u8* data,
                                  u32 data_length);
void CallQdFreeCryptBuffer(QdCryptResult* buffer);

void CallQenDBMan_Initial();
void CallQenDBMan_UnInit();
// The server passes 3. The object belongs to the caller until CallQenDBMan_ReleaseDMIPC,
// and the module stays loaded while it lives.
DMIPCInterface* CallQenDBMan_CreateDMIPC(u32 kind);
// Releases *holder and clears it.
void CallQenDBMan_ReleaseDMIPC(DMIPCInterface** holder);

BOOL CallIsQenPort(u32 port);  // 0 (not reserved) while the module is missing

// The storage-system database manager (Part of the storage talkers): a callback
// object receives the answers on the module's own thread.
class CQenNetDBMgrCallback;
i32 CallQeniSCSIConnect(const char* host, i32 port, u8 zero, const char* user, const char* extra,
                        const char* password, i32 connect_kind, i32* connection_id);
i32 CallQeniSCSIDisconnect(i32 connection_id);
i32 CallQeniSCSIGetServerList(i32 connection_id, u32 list_code, void** result);
i32 CallQeniSCSIGetHostInfo(i32 connection_id, i32 selector);
i32 CallQeniSCSIGetCameraInfo(i32 connection_id, u32 host_number, const char* host);
i32 CallQeniSCSIGetDateList(i32 connection_id, u32 host_number, const char* host, i32 channel, BOOL audio);
i32 CallQeniSCSIGetEventList(i32 connection_id, u32 host_number, const char* host, i32 channel, u32 time0,
                             u32 time1, u32 time2, u32 time3, BOOL audio);
i32 CallQeniSCSIGetEventFullpath(i32 connection_id, u32 host_number, const char* host, i32 channel, u32 time0,
                                 u32 time1, u32 time2, u32 time3, i32 mode);
i32 CallQeniSCSIDBMgrRegCallBack(i32 connection_id, CQenNetDBMgrCallback* callback);
i32 CallQeniSCSIReleaseBuffer(void* buffer, u32 zero);

// --- Forwarding wrappers of the transport (NetWeave.so, linked at build time) -------

BOOL CallWsInitialize(u32 callback_threads);
BOOL CallWsUninitialize();
BOOL CallWsSetSpinMicroseconds(u32 microseconds);
u32 CallWsStartListen(CListenCallBack* callback, u16 port, u32 reserved, const ListenOptions* options);
BOOL CallWsCloseListen(u32 listen_handle);
u32 CallStartIocpClient();
BOOL CallStopIocpClient(u32 client_handle);
u32 CallWsConnect(u32 client_handle, CLinkCallBack* callback, const char* host, u16 port);
BOOL CallWsDisconnect(u32 owner_handle, u32 link_handle);
BOOL CallWsCloseHandle(u32 owner_handle, u32 link_handle);
i32 CallWsAsyncSend(u32 owner_handle, u32 link_handle, const SendDescriptor* desc);

// --- Diagnostics for tests ---------------------------------------------------------

// While set, every loader, unloader, module initialise / uninitialise call and the
// transport's life-cycle calls (WsInitialize, WsUninitialize, StartIocpClient,
// StopIocpClient) report their name to the sink, in the order they run, before
// they act. An empty function removes it. Not for use while other threads load.
using BindingTraceSink = std::function<void(std::string_view step)>;
void SetBindingTraceForTesting(BindingTraceSink sink);

// References held on a module (0 = not loaded) and the IPC objects of the
// database manager still held.
u32 CompanionModuleReferences(std::string_view file_name);  // "QdDBMan.so", ...
u32 LiveDMIPCObjects();
