// NetWeave.so: the TCP transport of the system. Listening ports, outgoing links and the
// links themselves are u32 handles issued by this module (0 = failure); messages are
// framed by the u32 total size at offset 8 of their 64-byte header.
//
// Threads and callbacks. Links are spread over a few network threads (lanes); every
// CListenCallBack::OnAccept and CLinkCallBack call of a link runs on its lane, where its
// bytes are moved too, so a message is handed over without a thread hop. Callbacks of
// one link never run two at a time and come in this order: OnReceive per whole message
// in arrival order, OnSent per accepted send in send order, OnClose once, last.
// Callbacks may call WsAsyncSend, WsSendNow, WsDisconnect and WsCloseHandle (also on
// their own link), WsConnect, WsStartListen and WsCloseListen without deadlock. A
// callback should be short; one that blocks holds its own link's deliveries and, for a
// couple of milliseconds, those of the other links on its lane: then a helper thread
// takes over the lane's other links until the callback returns (at most 64 helpers at a
// time in the process).
//
// Closing rule. Once WsCloseHandle, WsCloseListen or StopIocpClient has returned, no
// callback of the links it closed runs any more (nor OnAccept of that port): the call
// waits for a callback of those links that is running on another thread. So the owner
// may free its callback objects right after the call. Called from inside a callback of
// such a link, it does not wait for that callback itself; what the closed link still
// owes (OnSent of its queued messages, OnClose) is then delivered on the same thread
// right after that callback returns. Do not call these while holding a lock that a
// callback of the links being closed may be waiting for.
//
// Buffers. WsAsyncSend does not copy the message: the bytes go to the socket straight
// from the sender's buffer (gathered writes), so the buffer must stay untouched until
// OnSent. Every message that WsAsyncSend accepted (result 0) comes back through OnSent
// exactly once: after a whole send, or when the link closes first, with the bytes that
// did go out. This holds also for messages queued when the handle is closed: their
// OnSent calls are made before WsCloseHandle (or WsCloseListen, StopIocpClient,
// WsUninitialize) returns, on the calling thread, followed by OnClose when the link had
// not reported it yet; so a caller holding its own (recursive) lock sees them re-enter.
//
// WsDisconnect from inside a callback of the same link: OnClose comes only after that
// callback has returned, so a callback must not wait for its own link's OnClose.
#pragma once

#include "core/qd_types.h"
#include "protocol/transport_callbacks.h"

#if defined(__GNUC__)
#define NETWEAVE_API __attribute__((visibility("default")))
#else
#define NETWEAVE_API
#endif

extern "C" {

// --- Module life -----------------------------------------------------------------------

// Starts the module's threads. Counted: each successful call needs one WsUninitialize.
// `callback_threads`: the number of lanes (network threads on which links and their
// callbacks run), 0 = the default (4); at most 64. Besides them the module runs a
// control thread (accepting, connecting) and a supervisor. Returns 1, or 0 when the
// threads cannot be started.
NETWEAVE_API BOOL WsInitialize(u32 callback_threads);

// Undoes one WsInitialize. The last one closes every port, client transport and link
// (with the closing rule above) and joins the threads. Returns 1, or 0 when the module
// was not initialised or when called from one of the module's own threads (refused).
NETWEAVE_API BOOL WsUninitialize();

// --- Settings (process-wide; they apply to links made and messages sent afterwards) ----

// Largest message accepted in either direction, header included (default 64 MiB).
// A received frame whose size field is below 64 or above it drops its link. Values
// below 64 are refused (result 0).
NETWEAVE_API BOOL WsSetMaxMessageBytes(u32 bytes);
NETWEAVE_API u32 WsGetMaxMessageBytes();

// Bytes a link may hold queued for sending (default 16 MiB); beyond it WsAsyncSend
// answers 1 (busy). A single message larger than the bound is still taken when the
// link's queue is empty. 0 is refused.
NETWEAVE_API BOOL WsSetSendQueueBytes(u32 bytes);

// How long a lane with nothing to do keeps polling its sockets before it sleeps, in
// microseconds (default 50, at most 1,000; 0 = never). A lane polls only while its
// recent wake-ups came within that time and not while every core has work, and backs
// off after polls that found nothing; so a quiet or busy machine loses nothing by it.
// Values above 1,000 are refused.
NETWEAVE_API BOOL WsSetSpinMicroseconds(u32 microseconds);

// Time WsConnect may take for name lookup and connection (default 10,000 ms). 0 is
// refused.
NETWEAVE_API BOOL WsSetConnectTimeout(u32 milliseconds);

// --- Server side -----------------------------------------------------------------------

// Listens on TCP `port` (0 = a free port, see WsGetListenPort). `callback` receives
// OnAccept for each new link and must outlive WsCloseListen. `reserved` is 0. `options`
// may be null (every interface, address reuse); with options->bind_loopback = 1 the
// port is reachable from this machine only (127.0.0.1). Returns the listen handle, or
// 0 when the module is not initialised, the callback is null, the options are too
// short or the port cannot be bound.
NETWEAVE_API u32 WsStartListen(CListenCallBack* callback, u16 port, u32 reserved,
                               const ListenOptions* options);

// As WsStartListen, on each address of `addresses`: IP literals separated by ','
// ("127.0.0.1,::1"); an IPv6 address takes IPv6 links only. Null or empty
// addresses mean what WsStartListen does. Every address gets the same port (port 0:
// the free port the first one got). 0 also when an address is not an IP literal,
// there are more than 8, or one cannot be bound (none is bound then).
NETWEAVE_API u32 WsStartListenOn(CListenCallBack* callback, const char* addresses, u16 port,
                                 u32 reserved, const ListenOptions* options);

// Why the last WsStartListen or WsStartListenOn of the calling thread returned 0:
// a text naming the address and the system's reason ("cannot bind 0.0.0.0:5552:
// Address already in use"), copied into `text` (cut to size - 1 bytes and ended
// by NUL; nothing copied when text is null or size is 0). Returns the length of
// the whole text, 0 after a success.
NETWEAVE_API u32 WsGetListenError(char* text, u32 size);

// The port a listen handle is bound to (useful after port 0); 0 for an unknown handle.
NETWEAVE_API u16 WsGetListenPort(u32 listen_handle);

// Stops listening and closes every link accepted on the port (closing rule above).
// Returns 1, or 0 for an unknown handle.
NETWEAVE_API BOOL WsCloseListen(u32 listen_handle);

// --- Client side -----------------------------------------------------------------------

// Makes a client transport: the owner of outgoing links. Returns its handle, 0 when the
// module is not initialised.
NETWEAVE_API u32 StartIocpClient();

// Closes every link of the client transport (closing rule above) and releases it.
// Returns 1, or 0 for an unknown handle.
NETWEAVE_API BOOL StopIocpClient(u32 client_handle);

// Connects to `host` (dotted address or name) on `port`, waiting at most the connect
// time-out. `callback` receives the link's callbacks and must outlive the link's
// WsCloseHandle (or StopIocpClient). Returns the link handle, or 0 when the transport is
// unknown, the callback or host is null, the name cannot be resolved, the peer refuses
// or the time-out passes. Receiving starts at once, so OnReceive may come before the
// caller has stored the handle.
NETWEAVE_API u32 WsConnect(u32 client_handle, CLinkCallBack* callback, const char* host,
                           u16 port);

// --- Links (owner = the listen handle or the client transport handle of the link) ------

// Starts closing the link; returns at once. Queued messages come back through OnSent
// and OnClose follows. The handle stays valid until WsCloseHandle. Returns 1, or 0 when
// the link is unknown or not the owner's.
NETWEAVE_API BOOL WsDisconnect(u32 owner_handle, u32 link_handle);

// A cap of one link's received messages, below the module's (WsSetMaxMessageBytes):
// a frame whose size field is above it drops the link as soon as its header has
// arrived, before its body is buffered. For links that have not yet proved who they
// are. `bytes` 0 lifts it (the module's cap again); other values below 64 are
// refused. May be called from OnAccept of the link (it then holds for the first
// byte). Returns 1, or 0 when the link is unknown or not the owner's.
NETWEAVE_API BOOL WsSetLinkMaxMessageBytes(u32 owner_handle, u32 link_handle, u32 bytes);

// The bytes the link's receive buffer takes now, for diagnostics: 64 KiB on a quiet
// link, up to 1 MiB while a stream fills it, beyond that only as far as one received
// message needs; 0 before the first read and after the link went down. 0 also when
// the link is unknown or not the owner's.
NETWEAVE_API u32 WsGetLinkReceiveBufferBytes(u32 owner_handle, u32 link_handle);

// Closes the link when still open and releases its handle (closing rule above). Every
// link handle is to be closed once, also after OnClose. Returns 1, or 0 when the link
// is unknown (already closed) or not the owner's.
NETWEAVE_API BOOL WsCloseHandle(u32 owner_handle, u32 link_handle);

// Queues one message for sending; never blocks on the network. `desc` is copied; its
// message must start with the 64-byte header whose size field equals desc->length.
// Results:
//   0  queued; OnSent follows exactly once;
//   1  busy: the link's send queue is full (slow reader); try again later;
//  -1  no such link: unknown handle, not the owner's, not yet accepted, or closing;
//  -2  refused message: null descriptor or message, length below 64 or above the
//      message cap, or a size field that differs from the length.
// On any result but 0 the message stays the sender's and no OnSent comes for it.
NETWEAVE_API i32 WsAsyncSend(u32 owner_handle, u32 link_handle, const SendDescriptor* desc);

// As WsAsyncSend, but the send may finish within the call. When nothing of the link is
// queued ahead of the message, the call writes it to the socket at once; when the
// kernel took every byte it answers 2 and no OnSent comes for the message (the buffer
// is the sender's again when the call returns). Otherwise what is left is queued and
// the result is 0 with exactly one OnSent, as for WsAsyncSend. So each message has one
// completion route: the result 2, or OnSent after 0. Bytes leave in the order of the
// calls, mixed with WsAsyncSend on the same link. Results 1, -1 and -2 as WsAsyncSend.
NETWEAVE_API i32 WsSendNow(u32 owner_handle, u32 link_handle, const SendDescriptor* desc);

}  // extern "C"
