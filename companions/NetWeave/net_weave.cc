// The entry points of NetWeave.so and the module behind them: the counted start and
// stop of the thread pools, the handle tables (u32 handles, never pointers) and the
// settings. No exception leaves an entry point.
#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "weave_core.h"

namespace netweave {

namespace {

// Initialize turns a request for 0 lanes into 4 and cuts anything above 64 down to 64, so 200
// becomes 64.
constexpr u32 kDefaultLanes = 4;
constexpr u32 kMaxLanes = 64;

// True on the control thread and on threads that called MarkModuleThread. Uninitialize refuses to
// run on them, because it joins the module's threads and a thread cannot join itself.
thread_local bool tls_module_thread = false;

}  // namespace

Settings& GetSettings() {
  static Settings settings;
  return settings;
}

Module& Module::Get() {
  // Lives for the process: late handlers and threads may still reach it at exit.
  static Module* module = new Module();
  return *module;
}

bool Module::OnModuleThread() { return tls_module_thread; }
void Module::MarkModuleThread() { tls_module_thread = true; }

bool Module::Running() {
  std::lock_guard<std::mutex> lk(mu_);
  return running_;
}

// Round robin over the active lanes: with 3 active, counter values 6, 7, 8 give lanes 0, 1, 2. The
// lower bound of 1 avoids a division by zero after a stop has set active_lanes_ to 0; lanes_
// itself must not be empty.
Lane& Module::NextLane() {
  std::lock_guard<std::mutex> lk(mu_);
  const u32 count = std::max<u32>(active_lanes_, 1);
  return *lanes_[next_lane_++ % count];
}

// Counted start: only the first call creates threads. A nested call just raises the count and its
// lane number is ignored, so each successful call needs its own Uninitialize.
BOOL Module::Initialize(u32 lanes) {
  std::lock_guard<std::mutex> lk(mu_);
  if (refcount_ > 0) {
    ++refcount_;
    return TRUE;
  }
  if (lanes == 0) lanes = kDefaultLanes;
  lanes = std::min(lanes, kMaxLanes);
  if (!control_) control_ = std::make_unique<asio::io_context>();
  // The context is kept across stop and start. Once run() has returned for lack of work it stays
  // stopped, and without the restart a new control thread would leave run() at once.
  control_->restart();
  // The work guard keeps run() from returning while no accept or connect is pending.
  control_work_.emplace(control_->get_executor());
  std::vector<Lane*> started;
  // lanes_ only grows: a start with 4 lanes after one with 2 reuses the first two objects and adds
  // two. Only lanes that have started are collected, so the rollback below knows which ones to
  // stop.
  try {
    while (lanes_.size() < lanes) lanes_.push_back(std::make_unique<Lane>(static_cast<u32>(lanes_.size())));
    // Named for `top -H`: the control thread (accepting, connecting), the lanes and the
    // supervisor (names of at most 15 bytes, the kernel's limit).
    control_thread_ = std::thread([context = control_.get()] {
      pthread_setname_np(pthread_self(), "qdlql-netctl");
      tls_module_thread = true;
      // An exception thrown by a handler leaves run(), which may then be called again without a
      // restart. A normal return means the work guard is gone and nothing is left to do, so the
      // thread ends.
      for (;;) {
        try {
          context->run();
          return;
        } catch (...) {
          // A handler threw; keep serving the others.
        }
      }
    });
    for (u32 i = 0; i < lanes; ++i) {
      lanes_[i]->Start();
      started.push_back(lanes_[i].get());
    }
    supervisor_.Start(started);
  } catch (...) {
    // Rollback of a partial start: all started lanes are told to stop before the first is joined,
    // then the guard is dropped so that the control thread can end. The count is still 0, so a
    // later Initialize may try again.
    for (Lane* lane : started) lane->Stop();
    for (Lane* lane : started) lane->Join();
    control_work_.reset();
    if (control_thread_.joinable()) control_thread_.join();
    return FALSE;
  }
  active_lanes_ = lanes;
  refcount_ = 1;
  running_ = true;
  return TRUE;
}

// Only the call that brings the count to 0 stops anything. A refusal, because nothing is
// initialised or the caller is a module thread, leaves the count as it was.
BOOL Module::Uninitialize() {
  std::unordered_map<u32, std::shared_ptr<Owner>> owners;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (refcount_ == 0 || tls_module_thread) return FALSE;
    if (--refcount_ > 0) return TRUE;
    // Cleared under the same lock as the swap, so AddOwner and AddLink refuse from here on and no
    // owner can slip into the table after it was emptied.
    running_ = false;
    owners.swap(owners_);
  }
  // Runs without mu_, since Owner::Close takes that lock through TakeLink and waits for callbacks
  // that may call entry points. The threads must still be alive: a listener closes its acceptors
  // in a handler on the control context and waits for it.
  for (auto& [token, owner] : owners) owner->Close();
  std::vector<Lane*> lanes;
  {
    std::lock_guard<std::mutex> lk(mu_);
    links_.clear();  // every link belongs to an owner; nothing should be left
    control_work_.reset();
    for (u32 i = 0; i < active_lanes_; ++i) lanes.push_back(lanes_[i].get());
    active_lanes_ = 0;
  }
  for (Lane* lane : lanes) lane->Stop();
  if (control_thread_.joinable()) control_thread_.join();
  for (Lane* lane : lanes) lane->Join();
  // Stopped after the lanes are joined, because callbacks on a lane poke the supervisor.
  supervisor_.Stop();
  return TRUE;
}

// Owners and links share one number space, so a handle is never both. 0 is kept for failure: after
// 0xFFFFFFFF the counter goes on at 1. The caller holds mu_, and the search gives up after 1024
// taken numbers.
u32 Module::NewTokenLocked() {
  for (u32 tries = 0; tries < 1024; ++tries) {
    const u32 token = next_token_++;
    if (next_token_ == 0) next_token_ = 1;
    if (token != 0 && owners_.count(token) == 0 && links_.count(token) == 0) return token;
  }
  return 0;
}

u32 Module::AddOwner(const std::shared_ptr<Owner>& owner) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!running_) return 0;
  const u32 token = NewTokenLocked();
  if (token == 0) return 0;
  // The token is set before the owner becomes reachable through the table.
  owner->set_token(token);
  owners_[token] = owner;
  return token;
}

std::shared_ptr<Owner> Module::FindOwner(u32 token) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = owners_.find(token);
  return it == owners_.end() ? nullptr : it->second;
}

// Finding and erasing happen under one lock, so of several threads closing the same handle just
// one gets the pointer and does the closing.
std::shared_ptr<Owner> Module::TakeOwner(u32 token) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = owners_.find(token);
  if (it == owners_.end()) return nullptr;
  std::shared_ptr<Owner> owner = std::move(it->second);
  owners_.erase(it);
  return owner;
}

// Enters the link in the module's table only. The caller then adds it to its owner, which files it
// under the token set here, and must take it out again if the owner refuses.
u32 Module::AddLink(const std::shared_ptr<Link>& link) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!running_) return 0;
  const u32 token = NewTokenLocked();
  if (token == 0) return 0;
  link->set_token(token);
  links_[token] = link;
  return token;
}

std::shared_ptr<Link> Module::FindLink(u32 token) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = links_.find(token);
  return it == links_.end() ? nullptr : it->second;
}

std::shared_ptr<Link> Module::TakeLink(u32 token) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = links_.find(token);
  if (it == links_.end()) return nullptr;
  std::shared_ptr<Link> link = std::move(it->second);
  links_.erase(it);
  return link;
}

namespace {

// The link of `link_token` when it belongs to `owner_token`.
std::shared_ptr<Link> OwnedLink(u32 owner_token, u32 link_token) {
  // The returned pointer keeps the link alive for the caller even if another thread closes the
  // handle meanwhile.
  if (owner_token == 0 || link_token == 0) return nullptr;
  std::shared_ptr<Link> link = Module::Get().FindLink(link_token);
  if (!link || link->owner_token() != owner_token) return nullptr;
  return link;
}

BOOL CloseOwner(u32 token, Owner::Kind kind) {
  std::shared_ptr<Owner> owner = Module::Get().FindOwner(token);
  // The kind is checked before the owner is taken, so a client handle passed to WsCloseListen
  // stays usable.
  if (!owner || owner->kind() != kind) return FALSE;
  owner = Module::Get().TakeOwner(token);
  if (!owner) return FALSE;  // a concurrent close won
  owner->Close();
  return TRUE;
}

}  // namespace

}  // namespace netweave

using netweave::Module;

namespace netweave {
namespace {

// WsAsyncSend and WsSendNow: the checks of the message, then the link's send.
i32 SendMessage(u32 owner_handle, u32 link_handle, const SendDescriptor* desc, bool may_finish) {
  // Results: -2 for a refused message or an exception, -1 for an unknown link or one that is not
  // ready or is down, 0 when accepted with OnSent to follow, 1 when the queue is full, 2 when
  // finished at once.
  if (desc == nullptr || desc->message == nullptr) return -2;
  // The length is checked first so that the size field lies within the message when it is read.
  if (desc->length < netweave::kHeaderBytes ||
      desc->length > netweave::GetSettings().max_message_bytes.load()) {
    return -2;
  }
  // The receiver cuts the stream by this field; a value other than the real length would shift
  // every message after it.
  if (netweave::ReadSizeField(static_cast<const u8*>(desc->message)) != desc->length) return -2;
  try {
    std::shared_ptr<netweave::Link> link = netweave::OwnedLink(owner_handle, link_handle);
    if (!link) return -1;
    return link->Send(*desc, may_finish);
  } catch (...) {
    return -2;
  }
}

}  // namespace
}  // namespace netweave

extern "C" {

BOOL WsInitialize(u32 callback_threads) {
  try {
    return Module::Get().Initialize(callback_threads);
  } catch (...) {
    return FALSE;
  }
}

BOOL WsUninitialize() {
  try {
    return Module::Get().Uninitialize();
  } catch (...) {
    return FALSE;
  }
}

// The limit holds for both directions: SendMessage refuses longer messages, and ContinueRx drops a
// link whose size field exceeds it.
BOOL WsSetMaxMessageBytes(u32 bytes) {
  if (bytes < netweave::kHeaderBytes) return FALSE;
  netweave::GetSettings().max_message_bytes = bytes;
  return TRUE;
}

u32 WsGetMaxMessageBytes() { return netweave::GetSettings().max_message_bytes; }

BOOL WsSetSpinMicroseconds(u32 microseconds) {
  if (microseconds > netweave::kMaxSpinUs) return FALSE;
  netweave::GetSettings().spin_us = microseconds;
  return TRUE;
}

// The bound applies only while something is queued. With a bound of 1000 and 900 bytes queued, a
// message of 200 gets result 1, but on an empty queue even one of 5000 is accepted.
BOOL WsSetSendQueueBytes(u32 bytes) {
  if (bytes == 0) return FALSE;
  netweave::GetSettings().send_queue_bytes = bytes;
  return TRUE;
}

BOOL WsSetConnectTimeout(u32 milliseconds) {
  if (milliseconds == 0) return FALSE;
  netweave::GetSettings().connect_timeout_ms = milliseconds;
  return TRUE;
}

u32 WsStartListen(CListenCallBack* callback, u16 port, u32 /*reserved*/,
                  const ListenOptions* options) {
  // The reason is stored before the checks it describes, so each early return leaves the right
  // text. It is kept per thread, so WsGetListenError must be called on the thread that failed.
  netweave::SetListenError("the listen arguments are refused");
  if (callback == nullptr) return 0;
  // A caller's structure smaller than this one would be read past its end.
  if (options != nullptr && options->size < sizeof(ListenOptions)) return 0;
  // Without options the port listens on all IPv4 addresses with address reuse on.
  const bool loopback = options != nullptr && options->bind_loopback != 0;
  const bool reuse = options == nullptr || options->reuse_address != 0;
  try {
    // Building the acceptor needs the network context, which exists once initialised.
    netweave::SetListenError("the transport module is not initialised");
    if (!Module::Get().Running()) return 0;
    std::shared_ptr<netweave::Owner> listener =
        netweave::MakeListener(callback, port, loopback, reuse);
    if (!listener) return 0;
    // Registered before accepting starts, because OnAccept passes the listener's token to the
    // callback.
    const u32 token = Module::Get().AddOwner(listener);
    if (token == 0) return 0;
    netweave::StartAccepting(*listener);
    return token;
  } catch (...) {
    return 0;
  }
}

// With an address list only reuse_address is taken from the options; bind_loopback has no effect.
u32 WsStartListenOn(CListenCallBack* callback, const char* addresses, u16 port, u32 reserved,
                    const ListenOptions* options) {
  if (addresses == nullptr || addresses[0] == '\0') {
    return WsStartListen(callback, port, reserved, options);
  }
  netweave::SetListenError("the listen arguments are refused");
  if (callback == nullptr) return 0;
  if (options != nullptr && options->size < sizeof(ListenOptions)) return 0;
  const bool reuse = options == nullptr || options->reuse_address != 0;
  try {
    std::vector<asio::ip::address> list;
    const std::string text(addresses);
    std::size_t from = 0;
    for (;;) {
      const std::size_t comma = text.find(',', from);
      const std::string one = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
      asio::error_code ec;
      const asio::ip::address address = asio::ip::make_address(one, ec);
      // Tested before the push, so a ninth entry is refused even when it is valid.
      if (ec || list.size() == 8) {
        netweave::SetListenError("'" + one + "' is not one of at most 8 IP addresses to listen on");
        return 0;
      }
      list.push_back(address);
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    netweave::SetListenError("the transport module is not initialised");
    if (!Module::Get().Running()) return 0;
    std::shared_ptr<netweave::Owner> listener = netweave::MakeListenerOn(callback, list, port, reuse);
    if (!listener) return 0;
    const u32 token = Module::Get().AddOwner(listener);
    if (token == 0) return 0;
    netweave::StartAccepting(*listener);
    return token;
  } catch (...) {
    return 0;
  }
}

// Returns the full length without the terminator, also when the text was cut: a 40-byte error with
// size 16 copies 15 bytes and returns 40. A null text just asks for the length.
u32 WsGetListenError(char* text, u32 size) {
  const std::string& error = netweave::LastListenError();
  if (text != nullptr && size > 0) {
    const std::size_t n = std::min<std::size_t>(error.size(), size - 1);
    std::memcpy(text, error.data(), n);
    text[n] = '\0';
  }
  return static_cast<u32>(error.size());
}

u16 WsGetListenPort(u32 listen_handle) {
  std::shared_ptr<netweave::Owner> owner = Module::Get().FindOwner(listen_handle);
  // ListenerPort casts to the listener type unchecked, so the kind must be tested here.
  if (!owner || owner->kind() != netweave::Owner::Kind::kListener) return 0;
  return netweave::ListenerPort(*owner);
}

// Also closes the links this port accepted, and waits for its callbacks, except those the calling
// thread is itself inside.
BOOL WsCloseListen(u32 listen_handle) {
  try {
    return netweave::CloseOwner(listen_handle, netweave::Owner::Kind::kListener);
  } catch (...) {
    return FALSE;
  }
}

// A client groups the links made by WsConnect, so that StopIocpClient can close them together.
u32 StartIocpClient() {
  try {
    auto owner = std::make_shared<netweave::Owner>(netweave::Owner::Kind::kClient);
    return Module::Get().AddOwner(owner);
  } catch (...) {
    return 0;
  }
}

BOOL StopIocpClient(u32 client_handle) {
  try {
    return netweave::CloseOwner(client_handle, netweave::Owner::Kind::kClient);
  } catch (...) {
    return FALSE;
  }
}

// Blocks the caller until the connection stands, fails or times out.
u32 WsConnect(u32 client_handle, CLinkCallBack* callback, const char* host, u16 port) {
  if (callback == nullptr || host == nullptr || host[0] == '\0') return 0;
  try {
    std::shared_ptr<netweave::Owner> owner = Module::Get().FindOwner(client_handle);
    if (!owner || owner->kind() != netweave::Owner::Kind::kClient) return 0;
    // The owner check above comes first: an owner is registered only while the module runs, so
    // lanes exist by now.
    netweave::Lane& lane = Module::Get().NextLane();
    std::optional<asio::ip::tcp::socket> socket =
        netweave::ConnectSocket(host, port, netweave::GetSettings().connect_timeout_ms, lane);
    if (!socket) return 0;
    auto link = std::make_shared<netweave::Link>(owner, std::move(*socket), lane);
    const u32 token = Module::Get().AddLink(link);
    if (token == 0) return 0;
    // A refusal means Owner::Close has already collected its links and would miss this one. The
    // table entry is undone, and the link's destructor closes the socket.
    if (!owner->AddLink(link)) {  // the transport was stopped meanwhile
      Module::Get().TakeLink(token);
      return 0;
    }
    link->StartConnected(callback);
    return token;
  } catch (...) {
    return 0;
  }
}

// The handle stays valid: OnSent for unfinished messages and then OnClose still arrive, and
// WsCloseHandle is still needed to release it.
BOOL WsDisconnect(u32 owner_handle, u32 link_handle) {
  std::shared_ptr<netweave::Link> link = netweave::OwnedLink(owner_handle, link_handle);
  if (!link) return FALSE;
  link->Disconnect();
  return TRUE;
}

BOOL WsSetLinkMaxMessageBytes(u32 owner_handle, u32 link_handle, u32 bytes) {
  // 0 lifts the link's own limit. Otherwise the smaller of the two limits counts, so a link value
  // above the module's changes nothing.
  if (bytes != 0 && bytes < netweave::kHeaderBytes) return FALSE;
  std::shared_ptr<netweave::Link> link = netweave::OwnedLink(owner_handle, link_handle);
  if (!link) return FALSE;
  link->SetMaxMessageBytes(bytes);
  return TRUE;
}

u32 WsGetLinkReceiveBufferBytes(u32 owner_handle, u32 link_handle) {
  try {
    std::shared_ptr<netweave::Link> link = netweave::OwnedLink(owner_handle, link_handle);
    return link ? static_cast<u32>(link->ReceiveBufferBytes()) : 0;
  } catch (...) {
    return 0;
  }
}

BOOL WsCloseHandle(u32 owner_handle, u32 link_handle) {
  try {
    std::shared_ptr<netweave::Link> link = netweave::OwnedLink(owner_handle, link_handle);
    if (!link) return FALSE;
    // Taking the link out of the table picks the one closer before the owner forgets it.
    // CloseHandle then waits for a callback running on another thread; called from the link's own
    // callback it returns at once, and what is owed follows when that callback ends.
    if (!Module::Get().TakeLink(link_handle)) return FALSE;  // a concurrent close won
    link->owner()->RemoveLink(link_handle);
    link->CloseHandle();
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

// The message is sent straight from the caller's buffer, which must stay unchanged until OnSent.
// OnSent comes even if the kernel took everything at once.
i32 WsAsyncSend(u32 owner_handle, u32 link_handle, const SendDescriptor* desc) {
  return netweave::SendMessage(owner_handle, link_handle, desc, false);
}

// Result 2 means the kernel took the whole message and no OnSent follows; after 0 the buffer is in
// use until OnSent, as with WsAsyncSend.
i32 WsSendNow(u32 owner_handle, u32 link_handle, const SendDescriptor* desc) {
  return netweave::SendMessage(owner_handle, link_handle, desc, true);
}

}  // extern "C"
