// Helpers of the server tests: a folder and object namespace per test, a
// scripted transport and module hooks that record what the server asks of them,
// a server that exposes its records to tests, and request builders.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/app_folders.h"
#include "platform/kernel_objects.h"
#include "platform/path_map.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "server/qd_server.h"
#include "tests/fixtures/temp_dir.h"

namespace server_test {

using namespace std::chrono_literals;

// Polls `done` until it holds or `timeout` passes.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3000ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A request of `size` bytes (zero body) with the given header.
inline std::vector<u8> Request(u8 category, u8 code, u32 size = kNetMsgHeaderSize, u8 flag = 1) {
  std::vector<u8> message(size, 0);
  const NetMsgHeader header(category, code, size, flag);
  std::memcpy(message.data(), &header, sizeof(header));
  return message;
}

// A reply of `size` bytes to a request (the reply header rule), from NetMsgAlloc.
inline u8* NewReply(const NetMsg& request, u32 size) {
  u8* reply = NetMsgAlloc(size);
  if (reply == nullptr || request.Header() == nullptr) return reply;
  NetMsgHeader header;
  header.InitFromRequest(*request.Header(), size);
  std::memcpy(reply, &header, sizeof(header));
  return reply;
}

// Per-test folders (program, Windows, registry) and a private object namespace.
class ServerEnv {
 public:
  ServerEnv() {
    static std::atomic<int> counter{0};
    plat::SetObjectNamespace("qdsrvtest-" + std::to_string(getpid()) + "-" +
                             std::to_string(counter.fetch_add(1)));
    saved_program_ = g_strProgramFolder;
    saved_windows_ = g_strWindowsFolder;
    native_program_ = dir_.path() + "/program/";
    native_windows_ = dir_.path() + "/windows/";
    dir_.WriteFile("program/.keep", "");
    dir_.WriteFile("windows/.keep", "");
    dir_.WriteFile("user/.keep", "");
    g_strProgramFolder = plat::ToWindowsPath(native_program_);
    g_strWindowsFolder = plat::ToWindowsPath(native_windows_);
    plat::SetProfileWindowsFolder(native_windows_);
    plat::SetRegistryUserFolder(dir_.path() + "/user");
    plat::SetRegistryMachineFolder(native_windows_);
  }
  ~ServerEnv() {
    g_strProgramFolder = saved_program_;
    g_strWindowsFolder = saved_windows_;
  }
  ServerEnv(const ServerEnv&) = delete;
  ServerEnv& operator=(const ServerEnv&) = delete;

  const std::string& native_program() const { return native_program_; }
  const std::string& native_windows() const { return native_windows_; }
  std::string WriteProgramFile(const std::string& name, const std::string& text) {
    return dir_.WriteFile("program/" + name, text);
  }
  std::string WriteWindowsFile(const std::string& name, const std::string& text) {
    return dir_.WriteFile("windows/" + name, text);
  }

 private:
  fixtures::TempDir dir_;
  std::string native_program_;
  std::string native_windows_;
  std::string saved_program_;
  std::string saved_windows_;
};

// A transport that answers sends from a script (then with its default result)
// and records every call. Accepted sends are kept until the test completes them
// with Complete() (or until destruction, where they are freed).
class FakeTransport : public ServerTransport {
 public:
  static constexpr u32 kListen = 77;

  ~FakeTransport() override {
    for (auto& sent : pending_) NetMsgFree(sent.message);
  }

  u32 StartListen(CListenCallBack* callback, u16 port, const ListenOptions* options) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refuse_listen_) return 0;
    listener_ = callback;
    port_ = port;
    if (options != nullptr) options_ = *options;
    ++listens_;
    return kListen;
  }
  u32 StartListenOn(CListenCallBack* callback, const std::string& addresses, u16 port,
                    const ListenOptions* options) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      addresses_ = addresses;
    }
    return StartListen(callback, port, options);
  }
  std::string addresses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return addresses_;
  }
  u16 ListenPort(u32) override { return port_; }
  BOOL CloseListen(u32 handle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_listens_.push_back(handle);
    return TRUE;
  }
  i32 AsyncSend(u32, u32 link, const SendDescriptor* desc) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++send_calls_;
    i32 result = default_result_;
    if (!script_.empty()) {
      result = script_.front();
      script_.pop_front();
    }
    if (result == kSendQueued) {
      Sent sent{link, static_cast<u8*>(desc->message), static_cast<u32>(desc->length)};
      pending_.push_back(sent);
      cv_.notify_all();
    }
    return result;
  }
  BOOL Disconnect(u32, u32 link) override {
    std::lock_guard<std::mutex> lock(mutex_);
    disconnects_.push_back(link);
    return TRUE;
  }
  BOOL CloseHandle(u32, u32 link) override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_handles_.push_back(link);
    return TRUE;
  }

  struct Sent {
    u32 link;
    u8* message;
    u32 length;
  };

  void Script(const std::vector<i32>& results, i32 default_result = kSendQueued) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.assign(results.begin(), results.end());
    default_result_ = default_result;
  }
  // Waits for the n-th accepted send (counting from 1) to be pending.
  bool WaitForPending(size_t n, std::chrono::milliseconds timeout = 3000ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return pending_.size() >= n; });
  }
  // Takes the oldest pending send out; the caller completes it through the server.
  Sent TakePending() {
    std::lock_guard<std::mutex> lock(mutex_);
    Sent sent = pending_.front();
    pending_.pop_front();
    return sent;
  }
  size_t PendingCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
  }
  u32 send_calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return send_calls_;
  }
  std::vector<u32> disconnects() {
    std::lock_guard<std::mutex> lock(mutex_);
    return disconnects_;
  }
  std::vector<u32> closed_handles() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_handles_;
  }
  std::vector<u32> closed_listens() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_listens_;
  }
  ListenOptions options() {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_;
  }
  void set_refuse_listen(bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_listen_ = refuse;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  CListenCallBack* listener_ = nullptr;
  u16 port_ = 0;
  ListenOptions options_{};
  std::string addresses_;  // of the last StartListenOn
  bool refuse_listen_ = false;
  int listens_ = 0;
  std::deque<i32> script_;
  i32 default_result_ = kSendQueued;
  u32 send_calls_ = 0;
  std::deque<Sent> pending_;
  std::vector<u32> disconnects_;
  std::vector<u32> closed_handles_;
  std::vector<u32> closed_listens_;
};

// Module hooks that report "present" and count what the server asks.
class FakeHooks : public ServerHooks {
 public:
  BOOL LoadDbMan() override { return ++loads, TRUE; }
  void UnloadDbMan() override { ++unloads; }
  DMIPCInterface* CreateDMIPC(u32 kind) override {
    ipc_kind = kind;
    return reinterpret_cast<DMIPCInterface*>(&ipc_storage);
  }
  BOOL StartDMIPC(DMIPCInterface*, u32 arg) override {
    ipc_start_arg = arg;
    return ipc_start_result;
  }
  void ReleaseDMIPC(DMIPCInterface** ipc) override {
    if (ipc != nullptr && *ipc != nullptr) ++ipc_releases;
    if (ipc != nullptr) *ipc = nullptr;
  }
  u32 CrypInit(u32, u32) override { return 0x5150; }
  void CrypUninit(u32 context) override { uninit_context = context; }
  void CryptDestroyKey(u32 key) override {
    std::lock_guard<std::mutex> lock(mutex);
    destroyed_keys.push_back(key);
  }
  void ReleaseTalker(i32 id, BOOL) override {
    std::lock_guard<std::mutex> lock(mutex);
    released_talkers.push_back(id);
  }
  void ReleaseAllTalkers() override { ++release_all; }

  std::atomic<int> loads{0}, unloads{0}, ipc_releases{0}, release_all{0};
  u32 ipc_kind = 0, ipc_start_arg = 99, uninit_context = 0;
  BOOL ipc_start_result = TRUE;
  int ipc_storage = 0;
  std::mutex mutex;
  std::vector<u32> destroyed_keys;
  std::vector<i32> released_talkers;
};

// A server whose records tests may change, and which counts the handle closes.
class TestServer : public QDServer {
 public:
  TestServer(u32 storage_mode, IQCallBack* host, const QDServerOptions& options)
      : QDServer(storage_mode, host, 0, options) {}
  ~TestServer() override { Shutdown(); }

  // Sets the login state (and a user) of a link's record; false when none.
  bool SetLogin(u32 link, u32 state, bool all_cameras = false) {
    ServerLockScope lock(this);
    ClientRecord* record = FindRecord(link);
    if (record == nullptr) return false;
    record->login_state = state;
    if (all_cameras) {
      for (u16& word : record->user.camera_mask0) word = 0xFFFF;
      for (u16& word : record->user.camera_mask1) word = 0xFFFF;
    }
    CopyToField(record->user.user_name, sizeof(record->user.user_name), "alice");
    return true;
  }
  // Gives a link's record key material of the key exchange.
  bool GiveKey(u32 link, u32 key_handle) {
    ServerLockScope lock(this);
    ClientRecord* record = FindRecord(link);
    if (record == nullptr) return false;
    record->private_key = new u8[16]();
    record->private_key_length = 16;
    record->key_handle = key_handle;
    return true;
  }
  std::vector<u32> handle_closes() {
    std::lock_guard<std::mutex> lock(closes_mutex_);
    return handle_closes_;
  }

 protected:
  void CloseHandlesOfLink(u32 link) override {
    std::lock_guard<std::mutex> lock(closes_mutex_);
    handle_closes_.push_back(link);
  }

 private:
  std::mutex closes_mutex_;
  std::vector<u32> handle_closes_;
};

// Short periods for tests.
inline QDServerTiming FastTiming() {
  QDServerTiming timing;
  timing.keepalive_ms = 10000;
  timing.sweep_ms = 30000;
  timing.busy_retry_ms = 1;
  timing.gone_retry_ms = 1;
  timing.gone_window_ms = 50;
  timing.send_time_limit_ms = 500;
  timing.login_grace_ms = 60000;
  // No key pool unless a test asks for one: a pool's server makes keys ahead at
  // every start and waits, when it stops, for the one being made.
  timing.key_pool_size = 0;
  return timing;
}

}  // namespace server_test
