// Fuzz target of the client's receive path: arbitrary frames reach a client link
// through its transport callback, as replies (checked and dropped when no
// request waits for them) and as streamed replies naming a callback registered
// on the link, which the link thread or the receiving thread delivers; the
// registration may end between frames.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "QDLQLServer.h"
#include "client/qd_basic_client.h"
#include "protocol/net_msg_format.h"

namespace {

// Accepts every send and completes it at once.
class NullTransport : public ClientTransport {
 public:
  u32 Connect(u32, CLinkCallBack* callback, const char*, u16) override {
    target = callback;
    return 7;
  }
  i32 AsyncSend(u32, u32 link, const SendDescriptor* desc) override {
    if (target != nullptr) {
      SendDescriptor copy = *desc;
      target->OnSent(link, &copy, static_cast<u32>(copy.length));
    }
    return 0;
  }
  BOOL Disconnect(u32, u32) override { return TRUE; }
  BOOL CloseHandle(u32, u32) override { return TRUE; }
  CLinkCallBack* target = nullptr;
};

class FuzzLink : public QDBasicClient {
 public:
  using QDBasicClient::QDBasicClient;
  ~FuzzLink() override { ShutdownLink(); }
  void Receive(const u8* m, u32 length) { OnReceive(link_handle(), m, length); }
};

std::atomic<u64> g_delivered{0};
void CountDelivery(QDBasicClient*, IQCallBack*, IQCallBack*, const u8* message, u32 length) {
  // The message is whole and as long as it says.
  u32 size = 0;
  std::memcpy(&size, message + 8, 4);
  if (size != length) __builtin_trap();
  g_delivered.fetch_add(message[length - 1] | 1u);
}

QDBasicClientTiming FuzzTiming() {
  QDBasicClientTiming timing;
  timing.reply_timeout_ms = 50;
  timing.reply_taken_timeout_ms = 20;
  timing.wait_slice_ms = 5;
  timing.busy_retry_ms = 1;
  timing.disconnect_wait_ms = 50;
  return timing;
}

}  // namespace

// Input: a sequence of [u8 selector][u16 length][bytes] frames. The selector
// says whether the frame's size field is made to agree with its length, whether
// the u32 at a place of the frame takes the registered callback's token (so that
// streamed replies reach their target), and whether the registration ends after
// the frame.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool installed = [] {
    SetStreamedReplyDispatcher(&CountDelivery);
    return true;
  }();
  (void)installed;
  NullTransport transport;
  FuzzLink link(2, nullptr, 5552, "10.0.0.1", &transport, FuzzTiming());
  transport.target = &link;
  if (!link.StartLinkThread()) return 0;
  link.AttachLink(1, 7);
  IQCallBack callback;
  const u32 token = link.RegisterCallback(&callback);
  std::size_t at = 0;
  while (at + 3 <= size) {
    const u8 selector = data[at];
    u16 length = 0;
    std::memcpy(&length, data + at + 1, 2);
    at += 3;
    const std::size_t n = std::min<std::size_t>(length, size - at);
    std::vector<u8> frame(data + at, data + at + n);
    at += n;
    if (frame.size() >= kNetMsgHeaderSize && (selector & 1) != 0) {
      // A well-framed message: its size field says its length.
      const u32 whole = static_cast<u32>(frame.size());
      std::memcpy(frame.data() + 8, &whole, 4);
    }
    if ((selector & 2) != 0 && frame.size() >= 4) {
      const std::size_t place = (std::size_t{selector} >> 2) * 4 % (frame.size() - 3);
      std::memcpy(frame.data() + place, &token, 4);
    }
    if (frame.empty()) continue;
    link.Receive(frame.data(), static_cast<u32>(frame.size()));
    if ((selector & 0x80) != 0) link.UnregisterCallback(token);
  }
  return 0;
}
