// The interfaces through which the socket transport (NetWeave.so) reaches its users:
// the accept callback of a listening port, the per-link callback, the send descriptor
// handed to WsAsyncSend and the options block of WsStartListen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/qd_types.h"

class CLinkCallBack;

// Called by the transport on one of its own threads for each new link of a listening
// port. The object must stay valid until WsCloseListen for that port has returned.
class CListenCallBack {
 public:
  // A new link arrived on `listen_handle`. `peer` is "a.b.c.d:port", valid only during
  // the call. Returns the callback object of this link, or null to refuse it (the
  // transport then closes the link; no further callback is made for it).
  virtual CLinkCallBack* OnAccept(u32 listen_handle, u32 link_handle, const char* peer) = 0;
  // Reserved by the transport; never called.
  virtual void OnListenReserved(u32 /*listen_handle*/, u32 /*value*/) {}

 protected:
  // The transport never deletes a callback object: its owner does, after closing.
  ~CListenCallBack() = default;
};

// Send descriptor: what a sender hands to WsAsyncSend. The transport keeps its own
// copy; OnSent receives a pointer to that copy, valid only during the call, and the
// callee may clear its words. The message buffer belongs to the sender throughout; the
// transport reads it until OnSent reports the send finished.
struct SendDescriptor {
  void* message;      // the whole message (header and body)
  uintptr_t length;   // bytes to send: the message's size field
  uintptr_t reserved; // 0
};
static_assert(sizeof(SendDescriptor) == 3 * sizeof(void*), "three words of pointer width");
static_assert(offsetof(SendDescriptor, length) == sizeof(void*), "length is the second word");

// Called by the transport for one link, always on the transport's own threads and never
// two at a time for the same link. Every default does nothing.
class CLinkCallBack {
 public:
  // The link is gone. Called exactly once per link that was accepted or connected, and
  // always last: no other callback of the link follows it.
  virtual void OnClose(u32 /*link_handle*/) {}
  // One whole received message of `length` bytes (its size field equals `length`).
  // `message` is valid only during the call; copy what must be kept.
  virtual void OnReceive(u32 /*link_handle*/, const u8* /*message*/, u32 /*length*/) {}
  // The send of one message has ended: `bytes_sent` equals desc->length when it went out
  // whole, less when the link closed first (0 = nothing of it was sent). Called exactly
  // once per message that WsAsyncSend accepted; from here on the sender may free it.
  virtual void OnSent(u32 /*link_handle*/, SendDescriptor* /*desc*/, u32 /*bytes_sent*/) {}
  // Reserved by the transport; never called.
  virtual void OnLinkReserved(u32 /*link_handle*/, void* /*arg*/, u32 /*value*/) {}

 protected:
  ~CLinkCallBack() = default;
};

// The 16-byte options block of WsStartListen. Null options mean the defaults below.
struct ListenOptions {
  u32 size;            // 0: 16, the size of the block; a smaller value is refused
  u32 accept_depth;    // 4: 1; accepts kept outstanding (the transport keeps one)
  u16 reserved8;       // 8: 0
  u8 reuse_address;    // 10: 1; the port may be bound again while old links linger
  u8 bind_loopback;    // 11: 0 = listen on every interface, 1 = on 127.0.0.1 only
  u8 os_hint;          // 12: 0, 2 or 23 by the host's OS version; not used on Linux
  u8 reserved13[3];    // 13: 0
};
static_assert(sizeof(ListenOptions) == 16, "ListenOptions is 16 bytes");
static_assert(offsetof(ListenOptions, accept_depth) == 4, "accept_depth at 4");
static_assert(offsetof(ListenOptions, reuse_address) == 10, "reuse_address at 10");
static_assert(offsetof(ListenOptions, bind_loopback) == 11, "bind_loopback at 11");
static_assert(offsetof(ListenOptions, os_hint) == 12, "os_hint at 12");
