// One TCP link of NetWeave.so: framing of received messages by their size field, the
// gathered send queue with its byte bound, teardown, and the callback gate that keeps
// callbacks serial per link and stops them when the handle is closed.
//
// Receiving and every callback run on the link's strand on its lane. Sending does not
// need the strand: a send writes to the socket from the caller's thread, and what the
// kernel did not take is written by handlers on the lane outside the strand, so a
// link's queue drains also while one of its callbacks is running. A close or
// disconnect shuts and closes the socket and takes the queue back at once. Every
// write to the socket and every use of the socket object happens under mu_, so
// whoever holds mu_ knows that no system call is using a queued buffer.
#include <errno.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstring>

#include "platform/wipe.h"
#include "weave_core.h"

namespace netweave {

Link::Link(std::shared_ptr<Owner> owner, asio::ip::tcp::socket socket, Lane& lane)
    : owner_(std::move(owner)),
      strand_(asio::make_strand(lane.context())),
      socket_(std::move(socket)),
      fd_(socket_.native_handle()) {}

Link::~Link() {
  asio::error_code ec;
  socket_.close(ec);  // a link that never started
}

// --- Callback gate ------------------------------------------------------------------

// Runs `fn` as a callback of this link: marks it running (so that a closer on another
// thread waits for it), counts it for the owner, and afterwards delivers what a closer
// running inside `fn` left owed. `lk` holds mu_ on entry and on return.
template <class Fn>
void Link::InvokeLocked(std::unique_lock<std::mutex>& lk, Fn&& fn) {
  in_cb_ = true;
  cb_thread_ = std::this_thread::get_id();
  CLinkCallBack* cb = cb_;
  lk.unlock();
  CallbackScope scope(owner_.get());
  fn();
  lk.lock();
  in_cb_ = false;
  changed_.notify_all();
  while (!owed_sends_.empty() || owed_close_) {
    std::deque<PendingSend> sends;
    sends.swap(owed_sends_);
    const bool close = owed_close_;
    owed_close_ = false;
    lk.unlock();
    DeliverOwed(cb, sends, close);
    lk.lock();
  }
}

void Link::DeliverOwed(CLinkCallBack* cb, std::deque<PendingSend>& sends, bool close) {
  if (cb == nullptr) return;
  for (PendingSend& s : sends) cb->OnSent(token_, &s.desc, s.sent);
  if (close) cb->OnClose(token_);
}

void Link::ScheduleDrainLocked() {
  if (drain_posted_) return;
  drain_posted_ = true;
  asio::post(strand_, [self = shared_from_this()] { self->Drain(); });
}

// strand_: OnSent for finished sends, then OnClose once the link is down and every
// received message has been delivered.
void Link::Drain() {
  std::unique_lock<std::mutex> lk(mu_);
  drain_posted_ = false;
  for (;;) {
    if (handle_closed_ || cb_ == nullptr) return;  // the closer delivers what is left
    if (!done_.empty()) {
      PendingSend s = done_.front();
      done_.pop_front();
      InvokeLocked(lk, [&] { cb_->OnSent(token_, &s.desc, s.sent); });
      continue;
    }
    if (teardown_done_ && !close_delivered_ && !rx_delivering_) {
      close_delivered_ = true;
      InvokeLocked(lk, [&] { cb_->OnClose(token_); });
      continue;
    }
    return;
  }
}

// --- Start ---------------------------------------------------------------------------

void Link::StartAccepted(CListenCallBack* listen_callback, std::string peer) {
  asio::post(strand_, [self = shared_from_this(), listen_callback, peer = std::move(peer)] {
    self->RunAccept(listen_callback, peer);
  });
}

// strand_.
void Link::RunAccept(CListenCallBack* listen_callback, const std::string& peer) {
  if (!owner_->TryEnter()) return;  // the port is closing; its closer ends this link
  std::unique_lock<std::mutex> lk(mu_);
  if (handle_closed_) {
    lk.unlock();
    owner_->Leave();
    return;
  }
  in_cb_ = true;
  cb_thread_ = std::this_thread::get_id();
  lk.unlock();
  CLinkCallBack* accepted = nullptr;
  {
    CallbackScope scope(owner_.get(), /*entered=*/true);
    accepted = listen_callback->OnAccept(owner_->token(), token_, peer.c_str());
  }
  lk.lock();
  in_cb_ = false;
  changed_.notify_all();
  if (handle_closed_) return;  // closed during OnAccept: nothing is owed, no OnClose
  if (accepted == nullptr) {
    // Refused: the link ends without any callback.
    handle_closed_ = true;
    lk.unlock();
    Module::Get().TakeLink(token_);
    owner_->RemoveLink(token_);
    Teardown();
    return;
  }
  cb_ = accepted;
  ready_ = true;
  // WsDisconnect may have come during OnAccept: then OnClose is due now.
  if (teardown_done_) ScheduleDrainLocked();
  lk.unlock();
  ContinueRx();
}

void Link::StartConnected(CLinkCallBack* callback) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    cb_ = callback;
    ready_ = true;
  }
  asio::post(strand_, [self = shared_from_this()] { self->ContinueRx(); });
}

// --- Receiving -------------------------------------------------------------------------

// Received bytes may be credentials: a buffer is wiped (as far as it was written)
// before it is freed.
void Link::ReleaseRx() {
  plat::WipeMemory(rx_.get(), rx_dirty_);
  rx_.reset();
  rx_cap_ = rx_begin_ = rx_end_ = rx_dirty_ = 0;
  rx_bytes_.store(0, std::memory_order_relaxed);
}

// strand_: a buffer of `bytes` holding the partial frame, which is at the front.
void Link::ResizeRx(std::size_t bytes) {
  std::unique_ptr<u8[]> fresh = std::make_unique_for_overwrite<u8[]>(bytes);
  if (rx_end_ > 0) std::memcpy(fresh.get(), rx_.get(), rx_end_);
  plat::WipeMemory(rx_.get(), rx_dirty_);
  rx_ = std::move(fresh);
  rx_cap_ = bytes;
  rx_dirty_ = rx_end_;
  rx_bytes_.store(bytes, std::memory_order_relaxed);
}

// strand_, mu_ held: the buffer size for the next read, the partial frame (rx_end_ bytes)
// being at the front and `need` the size of the first incomplete frame. A read that
// filled the buffer doubles it up to kRxStream, so a fast stream takes more per system
// call; a frame larger than the buffer grows it towards its size, never more than
// twice what is held (so a size field alone cannot claim memory). It shrinks back to
// kRxBase once it holds little and the socket has nothing waiting (the link is idle),
// or at once after a message beyond kRxStream.
std::size_t Link::RxSizeWanted(std::size_t need) {
  if (rx_cap_ == 0) return kRxBase;
  const std::size_t held = rx_end_;
  std::size_t want = rx_cap_;
  if (held == rx_cap_) want = std::min<std::size_t>(need, std::max(rx_cap_ * 2, kRxBase));
  if (rx_filled_ && rx_cap_ < kRxStream) want = std::max(want, std::min(rx_cap_ * 2, kRxStream));
  if (want == rx_cap_ && rx_cap_ > kRxBase && held <= kRxBase && need <= kRxBase) {
    asio::error_code ec;
    if (rx_cap_ > kRxStream || (!rx_filled_ && socket_.available(ec) == 0 && !ec)) want = kRxBase;
  }
  return want;
}

// strand_: hands every whole message in the buffer to OnReceive, each at an 8-aligned
// address, then reads more; drops the link on a bad size field (after the good
// messages before it).
void Link::ContinueRx() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (io_down_) {
      ReleaseRx();
      return;
    }
  }
  std::size_t off = rx_begin_;
  std::size_t need = kHeaderBytes;  // bytes of the first incomplete frame
  bool bad = false;
  while (rx_end_ - off >= kSizeFieldOffset + 4) {
    u32 cap = GetSettings().max_message_bytes.load(std::memory_order_relaxed);
    const u32 link_cap = rx_limit_.load(std::memory_order_relaxed);
    if (link_cap != 0 && link_cap < cap) cap = link_cap;
    const u32 size = ReadSizeField(rx_.get() + off);
    if (size < kHeaderBytes || size > cap) {
      bad = true;
      break;
    }
    if (rx_end_ - off < size) {
      need = size;
      break;
    }
    if (off % 8 != 0) {
      std::memmove(rx_.get(), rx_.get() + off, rx_end_ - off);
      rx_end_ -= off;
      off = 0;
    }
    std::unique_lock<std::mutex> lk(mu_);
    if (handle_closed_ || close_delivered_ || cb_ == nullptr) {
      off = rx_end_;  // nobody takes them any more
      break;
    }
    const u8* message = rx_.get() + off;
    rx_delivering_ = true;
    InvokeLocked(lk, [&] { cb_->OnReceive(token_, message, size); });
    rx_delivering_ = false;
    if (teardown_done_ && !close_delivered_) ScheduleDrainLocked();
    off += size;
  }
  rx_begin_ = off;
  if (bad) {
    Teardown();
    ReleaseRx();
    return;
  }
  // Make room: the partial frame to the front, then the buffer sized for the next read.
  const std::size_t held = rx_end_ - rx_begin_;
  if (rx_ && rx_begin_ > 0) {
    std::memmove(rx_.get(), rx_.get() + rx_begin_, held);
    rx_begin_ = 0;
    rx_end_ = held;
  }
  std::lock_guard<std::mutex> lk(mu_);
  if (io_down_) {
    ReleaseRx();
    return;
  }
  const std::size_t want = RxSizeWanted(need);
  if (want != rx_cap_) ResizeRx(want);
  socket_.async_read_some(
      asio::buffer(rx_.get() + rx_end_, rx_cap_ - rx_end_),
      asio::bind_executor(strand_, [self = shared_from_this()](const asio::error_code& ec,
                                                               std::size_t bytes) {
        self->OnRead(ec, bytes);
      }));
}

void Link::OnRead(const asio::error_code& ec, std::size_t bytes) {
  if (ec) {
    Teardown();
    ReleaseRx();
    return;
  }
  rx_filled_ = rx_end_ + bytes == rx_cap_;
  rx_end_ += bytes;
  rx_dirty_ = std::max(rx_dirty_, rx_end_);
  ContinueRx();
}

// --- Sending ---------------------------------------------------------------------------

i32 Link::Send(const SendDescriptor& desc, bool may_finish) {
  std::unique_lock<std::mutex> lk(mu_);
  if (!ready_ || io_down_ || handle_closed_) return -1;
  const u64 bound = GetSettings().send_queue_bytes.load(std::memory_order_relaxed);
  if (!queue_.empty() && queued_bytes_ + desc.length > bound) return 1;
  u32 sent = 0;
  if (queue_.empty()) {
    // Nothing queued ahead: write from this thread, which saves a thread hop per
    // message. ShutDownLocked sets io_down_ under mu_ before it closes the
    // descriptor.
    const ssize_t w = ::send(fd_, desc.message, desc.length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w > 0) sent = static_cast<u32>(w);
    if (sent == desc.length) {
      if (may_finish) return 2;  // finished here: nothing is owed for this message
      done_.push_back(PendingSend{desc, sent});
      ScheduleDrainLocked();
      return 0;
    }
    // Partly sent, would block or failed: the strand goes on or finds the error.
  }
  queue_.push_back(PendingSend{desc, sent});
  queued_bytes_ += desc.length;
  if (!write_posted_) {
    write_posted_ = true;
    asio::post(strand_.get_inner_executor(), [self = shared_from_this()] {
      std::lock_guard<std::mutex> inner(self->mu_);
      self->write_posted_ = false;
      self->WriteLocked();
    });
  }
  return 0;
}

// The lane (any of its threads, not the strand), mu_ held: writes the queue, up to
// kMaxGather messages per system call straight from their buffers, until it is empty
// or the kernel takes no more; then a wait for room resumes it. The wait is armed
// before the last try, so room that comes in between is not missed.
void Link::WriteLocked() {
  bool failed = false;
  while (!io_down_ && !queue_.empty()) {
    iovec iov[kMaxGather];
    std::size_t count = 0;
    for (const PendingSend& s : queue_) {
      if (count == kMaxGather) break;
      iov[count].iov_base = static_cast<u8*>(s.desc.message) + s.sent;
      iov[count].iov_len = s.desc.length - s.sent;
      ++count;
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    const ssize_t w = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w > 0) {
      u64 left = static_cast<u64>(w);
      while (left > 0 && !queue_.empty()) {
        PendingSend& s = queue_.front();
        const u64 take = std::min<u64>(left, s.desc.length - s.sent);
        s.sent += static_cast<u32>(take);
        left -= take;
        if (s.sent != s.desc.length) break;
        queued_bytes_ -= s.desc.length;
        done_.push_back(s);
        queue_.pop_front();
      }
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_armed_) break;
      wait_armed_ = true;
      socket_.async_wait(asio::socket_base::wait_write,
                         [self = shared_from_this()](const asio::error_code& ec) {
                           self->OnWritable(ec);
                         });
      continue;
    }
    failed = true;  // the link is broken
    break;
  }
  if (!done_.empty()) ScheduleDrainLocked();
  if (failed) ShutDownLocked();
}

void Link::OnWritable(const asio::error_code& /*ec*/) {
  std::lock_guard<std::mutex> lk(mu_);
  wait_armed_ = false;
  WriteLocked();
}

// --- Closing ---------------------------------------------------------------------------

void Link::Disconnect() {
  std::lock_guard<std::mutex> lk(mu_);
  ShutDownLocked();
}

// Any thread, mu_ held: no more bytes in or out, the socket is closed (the operations
// under way end as aborted); every unsent message moves to done_ with the bytes that
// went out, and OnClose becomes due. No write can be using a queued buffer meanwhile
// (they happen under mu_).
void Link::ShutDownLocked() {
  if (!io_down_) {
    io_down_ = true;
    asio::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);  // the peer sees the end
    socket_.close(ec);
  }
  if (teardown_done_) return;
  while (!queue_.empty()) {
    done_.push_back(queue_.front());
    queue_.pop_front();
  }
  queued_bytes_ = 0;
  teardown_done_ = true;
  ScheduleDrainLocked();
}

void Link::Teardown() {
  std::lock_guard<std::mutex> lk(mu_);
  ShutDownLocked();
}

void Link::CloseHandle() {
  std::unique_lock<std::mutex> lk(mu_);
  if (handle_closed_) return;
  handle_closed_ = true;
  const std::thread::id me = std::this_thread::get_id();
  changed_.wait(lk, [&] { return !in_cb_ || cb_thread_ == me; });
  const bool inside = in_cb_;  // called from this link's own running callback
  ShutDownLocked();
  std::deque<PendingSend> sends;
  sends.swap(done_);
  const bool close = cb_ != nullptr && !close_delivered_;
  close_delivered_ = true;
  if (inside) {
    for (PendingSend& s : sends) owed_sends_.push_back(s);
    owed_close_ = owed_close_ || close;
    return;
  }
  CLinkCallBack* cb = cb_;
  lk.unlock();
  CallbackScope scope(owner_.get());
  DeliverOwed(cb, sends, close);
}

}  // namespace netweave
