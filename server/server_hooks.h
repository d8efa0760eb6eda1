// The points where a server reaches the companion modules: the socket transport
// (NetWeave.so), the database manager ("QdDBMan"), the crypto library and the
// storage talker manager. Each is a small interface with a default.
#pragma once

#include <string>

#include "companions/QdCrypto/QdCrypto.h"  // QdCryptResult
#include "core/qd_types.h"
#include "protocol/transport_callbacks.h"

class DMIPCInterface;  // the database manager's IPC object

// The database manager, the crypto library and the storage talker manager as the
// server core uses them. The default answers "module absent" everywhere, so a
// server runs without them: no IPC object, crypto context 0 (key exchange then
// yields no key), no talkers. The real bindings derive from it.
//
// Threads: called on host threads (Start, Stop), the worker, the key pool's
// thread (key generation and destruction) and transport threads (key and
// talker release); an implementation must be thread-safe.
class ServerHooks {
 public:
  virtual ~ServerHooks() = default;

  // Loads (or reloads) "QdDBMan" from the program folder and calls
  // QenDBMan_Initial; FALSE when it is absent or incomplete.
  virtual BOOL LoadDbMan() { return FALSE; }
  // Unloads it without QenDBMan_UnInit.
  virtual void UnloadDbMan() {}
  // QenDBMan_CreateDMIPC(kind); null without the module. The object is the
  // server's until ReleaseDMIPC.
  virtual DMIPCInterface* CreateDMIPC(u32 /*kind*/) { return nullptr; }
  // The IPC object's first call (slot 1) with `arg`; 0 means it is not usable.
  virtual BOOL StartDMIPC(DMIPCInterface* /*ipc*/, u32 /*arg*/) { return FALSE; }
  // QenDBMan_ReleaseDMIPC; clears *ipc. Nothing for a null object.
  virtual void ReleaseDMIPC(DMIPCInterface** ipc) {
    if (ipc != nullptr) *ipc = nullptr;
  }

  // QdCrypInit(a, b): a crypto context, 0 when the library is absent.
  virtual u32 CrypInit(u32 /*a*/, u32 /*b*/) { return 0; }
  virtual void CrypUninit(u32 /*context*/) {}
  // QdCryptDestroyKey(key) for a key of the key exchange.
  virtual void CryptDestroyKey(u32 /*key*/) {}
  // The key exchange and the enciphered login: QdCryptGenKey (0 = no key), the
  // two-call exports, QdDecryptByKey (null = failure; freed with FreeCryptBuffer).
  // Key generation is slow: the server calls it outside its lock, mostly on its
  // key pool's thread.
  virtual u32 CryptGenKey(u32 /*context*/, u32 /*flags*/) { return 0; }
  virtual BOOL ExportPublicKey(u32 /*key*/, u32* /*length*/, u8* /*buffer*/) { return FALSE; }
  virtual BOOL ExportPrivateKey(u32 /*key*/, u32* /*length*/, u8* /*buffer*/) { return FALSE; }
  virtual QdCryptResult* DecryptByKey(u32 /*context*/, const u8* /*blob*/, u32 /*blob_length*/,
                                      const u8* /*data*/, u32 /*length*/) {
    return nullptr;
  }
  virtual void FreeCryptBuffer(QdCryptResult* /*buffer*/) {}

  // The process-wide storage talker manager. ConnectStorageTalker logs a user in
  // to a storage system (host null = the local one): 0 connected (*id := the
  // talker's id when id is not null), 1 library missing or no memory, 2 refused
  // by the storage system, 3 other failure. It may block: the server calls it
  // outside its lock.
  virtual i32 ConnectStorageTalker(const char* /*host*/, i32 /*port*/, const char* /*user*/,
                                   const char* /*extra*/, const char* /*password*/,
                                   i32 /*connect_kind*/, i32* /*id*/) {
    return 1;
  }
  // Release one talker (with its release flag) and release every talker.
  virtual void ReleaseTalker(i32 /*talker_id*/, BOOL /*flag*/) {}
  virtual void ReleaseAllTalkers() {}
};

// The hooks servers use from now on; null restores the defaults. Not owned: the
// object must outlive every server made after the call. A server keeps the hooks
// it was made with.
void SetServerHooks(ServerHooks* hooks);
ServerHooks* GetServerHooks();

// The transport entry points the server calls, with the results of NetWeave.h.
// The default forwards to NetWeave.so; tests and the fuzz target give their own.
class ServerTransport {
 public:
  virtual ~ServerTransport() = default;
  virtual u32 StartListen(CListenCallBack* callback, u16 port, const ListenOptions* options) = 0;
  // The same on the given IP literals ("127.0.0.1,::1"); empty = StartListen.
  virtual u32 StartListenOn(CListenCallBack* callback, const std::string& addresses, u16 port,
                            const ListenOptions* options) {
    return addresses.empty() ? StartListen(callback, port, options) : 0;
  }
  // Why the last listen of this thread failed (address and system reason).
  virtual std::string ListenError() { return {}; }
  virtual u16 ListenPort(u32 listen_handle) = 0;
  virtual BOOL CloseListen(u32 listen_handle) = 0;
  virtual i32 AsyncSend(u32 listen_handle, u32 link, const SendDescriptor* desc) = 0;
  // As AsyncSend, but the send may finish within the call: kSendDone says every byte
  // went to the kernel and no OnSent follows (the buffer is the caller's again). The
  // default queues (AsyncSend).
  virtual i32 SendNow(u32 listen_handle, u32 link, const SendDescriptor* desc) {
    return AsyncSend(listen_handle, link, desc);
  }
  virtual BOOL Disconnect(u32 listen_handle, u32 link) = 0;
  virtual BOOL CloseHandle(u32 listen_handle, u32 link) = 0;
  // A receive cap of the link below the transport's (0 = lift it): a frame above
  // it drops the link before its body is buffered. Never waits.
  virtual BOOL SetLinkMaxMessageBytes(u32 /*listen_handle*/, u32 /*link*/, u32 /*bytes*/) {
    return TRUE;
  }
  // The largest message in either direction (process-wide); below 64 refused.
  virtual BOOL SetMaxMessageBytes(u32 /*bytes*/) { return TRUE; }
};

// "QenLan.ini" [Security] "MaxMessageBytes" in the program folder: the largest
// message the transport takes, default 64 MiB; a value below 64 reads as the
// default. Read where the transport comes up and at every server start.
inline constexpr u32 kDefaultMaxMessageBytes = 64u << 20;
u32 ReadMaxMessageBytesSetting();

// Send results of the transport.
inline constexpr i32 kSendQueued = 0;
inline constexpr i32 kSendBusy = 1;
inline constexpr i32 kSendNoLink = -1;
inline constexpr i32 kSendRefused = -2;
inline constexpr i32 kSendDone = 2;  // SendNow only: sent within the call

// The process's NetWeave transport (a static object).
ServerTransport* NetWeaveServerTransport();
