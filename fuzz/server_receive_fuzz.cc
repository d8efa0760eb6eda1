// Fuzz target of message receipt: arbitrary frames from two links (one logged
// in, one not) go through QDServer::OnLinkReceive, the worker and handlers that
// stream (result 0), park under a reply (result 2) or finish, over a transport
// that completes sends whole or cut short as the input says.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kernel_objects.h"
#include "server/qd_server.h"

namespace {

constexpr u32 kListen = 5;

class HoldingTransport : public ServerTransport {
 public:
  u32 StartListen(CListenCallBack*, u16, const ListenOptions*) override { return kListen; }
  u16 ListenPort(u32) override { return 0; }
  BOOL CloseListen(u32) override { return TRUE; }
  i32 AsyncSend(u32, u32 link, const SendDescriptor* desc) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.size() >= 64) return kSendBusy;
    pending_.push_back({link, *desc});
    return kSendQueued;
  }
  BOOL Disconnect(u32, u32) override { return TRUE; }
  BOOL CloseHandle(u32, u32) override { return TRUE; }

  // Completes every held send; `cut` sends only part of each.
  void CompleteAll(QDServer* server, bool cut) {
    for (;;) {
      Held held;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.empty()) return;
        held = pending_.front();
        pending_.pop_front();
      }
      const u32 length = static_cast<u32>(held.desc.length);
      server->OnLinkSent(held.link, &held.desc, cut ? length / 2 : length);
    }
  }

 private:
  struct Held {
    u32 link;
    SendDescriptor desc;
  };
  std::mutex mutex_;
  std::deque<Held> pending_;
};

class FuzzServer : public QDServer {
 public:
  FuzzServer(const QDServerOptions& options) : QDServer(1, nullptr, 0, options) {}
  ~FuzzServer() override { Shutdown(); }
  void LogIn(u32 link) {
    ServerLockScope lock(this);
    if (ClientRecord* record = FindRecord(link)) record->login_state = 1;
  }
};

u8* ReplyTo(const NetMsg& request, u32 size) {
  u8* reply = NetMsgAlloc(size);
  if (reply == nullptr || request.Header() == nullptr) return reply;
  NetMsgHeader header;
  header.InitFromRequest(*request.Header(), size);
  std::memcpy(reply, &header, sizeof(header));
  return reply;
}

struct Harness {
  HoldingTransport transport;
  std::unique_ptr<FuzzServer> server;

  Harness() {
    plat::SetObjectNamespace("qdfuzz-" + std::to_string(getpid()));
    QDServerOptions options;
    options.transport = &transport;
    options.timing.login_grace_ms = 3600 * 1000;
    server = std::make_unique<FuzzServer>(options);
    // Pre-login pair: the first body byte picks the result; passes are counted
    // in the request itself, so a stream always ends.
    server->SetRequestHandlerForTesting(4, 12, [](QDServer& s, u32 link, NetMsg& request) {
      u8 choice = 0, pass = 0;
      request.ReadU8(64, &choice);
      request.ReadU8(65, &pass);
      request.WriteU8(65, static_cast<u8>(pass + 1));
      if (pass >= 3) return u32{kRequestDone};
      switch (choice % 4) {
        case 0:
          s.SendToLink(link, ReplyTo(request, 72));
          return u32{kRequestAgain};
        case 1:
          s.SendToLinkAndPark(link, ReplyTo(request, 80));
          return u32{kRequestParked};
        case 2:
          return u32{kRequestParked};  // parked without a reply: finished
        default:
          return u32{choice};  // any value
      }
    }, 68);
    // Needs a login: reached only from the logged-in link.
    server->SetRequestHandlerForTesting(5, 11, [](QDServer& s, u32 link, NetMsg& request) {
      u32 field = 0;
      request.ReadU32(64, &field);
      s.SendToLink(link, ReplyTo(request, 68 + (field & 0xFF)));
      return u32{kRequestDone};
    }, 76);
    server->Start(0, 6000, 0, 0);
    server->OnAccept(kListen, 1, "127.0.0.1:1");
    server->OnAccept(kListen, 2, "127.0.0.1:2");
    server->LogIn(2);
  }
};

bool Idle(QDServer* server) {
  return server->received().QueuedCount() == 0 && !server->received().HasCurrent();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness();  // lives for the process
  QDServer* server = harness->server.get();
  // Frames: [u8 link selector][u16 length][bytes...]; a frame is delivered with
  // its length as the received length, so sizes and fields may disagree.
  size_t at = 0;
  bool cut = false;
  while (at + 3 <= size) {
    const u32 link = (data[at] & 1) != 0 ? 2 : 1;
    cut = (data[at] & 2) != 0;
    u32 length = static_cast<u32>(data[at + 1]) | (static_cast<u32>(data[at + 2]) << 8);
    at += 3;
    if (length > size - at) length = static_cast<u32>(size - at);
    server->OnLinkReceive(link, data + at, length);
    at += length;
  }
  // Let the worker run what was queued, completing sends as they come.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  do {
    harness->transport.CompleteAll(server, cut);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  } while (!(Idle(server) && server->sent().Count() == 0) && std::chrono::steady_clock::now() < deadline);
  harness->transport.CompleteAll(server, cut);
  return 0;
}
