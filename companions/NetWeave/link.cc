// One TCP link of NetWeave.so: framing of received messages by their size field, the
// gathered send queue with its byte bound, teardown, and the callback gate that keeps
// callbacks serial per link and stops them when the handle is closed.
#include <cstring>
#include <span>

#include <sys/socket.h>

#include "platform/wipe.h"
#include "weave_core.h"

namespace netweave {

Link::Link(std::shared_ptr<Owner> owner, asio::ip::tcp::socket socket, asio::io_context& net,
           asio::io_context& cb)
    : owner_(std::move(owner)),
      io_strand_(asio::make_strand(net)),
      cb_strand_(asio::make_strand(cb)),
      socket_(std::move(socket)),
      fd_(socket_.native_handle()) {}

Link::~Link() {
  asio::error_code ec;
  socket_.close(ec);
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
  asio::post(cb_strand_, [self = shared_from_this()] { self->Drain(); });
}

// cb_strand_: OnSent for finished sends, then OnClose once the link is down and every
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
  asio::post(cb_strand_, [self = shared_from_this(), listen_callback, peer = std::move(peer)] {
    self->RunAccept(listen_callback, peer);
  });
}

void Link::RunAccept(CListenCallBack* listen_callback, const std::string& peer) {
  if (!owner_->TryEnter()) return;  // the port is closing; its closer ends this link
  CallbackScope scope(owner_.get(), /*entered=*/true);
  std::unique_lock<std::mutex> lk(mu_);
  if (handle_closed_) return;
  in_cb_ = true;
  cb_thread_ = std::this_thread::get_id();
  lk.unlock();
  CLinkCallBack* accepted = listen_callback->OnAccept(owner_->token(), token_, peer.c_str());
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
    asio::post(io_strand_, [self = shared_from_this()] { self->Teardown(); });
    return;
  }
  cb_ = accepted;
  ready_ = true;
  // WsDisconnect may have come during OnAccept: then OnClose is due now.
  if (teardown_done_) ScheduleDrainLocked();
  lk.unlock();
  asio::post(io_strand_, [self = shared_from_this()] { self->ContinueRx(); });
}

void Link::StartConnected(CLinkCallBack* callback) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    cb_ = callback;
    ready_ = true;
  }
  asio::post(io_strand_, [self = shared_from_this()] { self->ContinueRx(); });
}

// --- Receiving -------------------------------------------------------------------------

// Received bytes may be credentials: a buffer is wiped (as far as it was written)
// before it is freed.
void Link::ReleaseRx() {
  plat::WipeMemory(rx_.get(), rx_dirty_);
  rx_.reset();
  rx_cap_ = rx_begin_ = rx_end_ = rx_frames_end_ = rx_dirty_ = 0;
  rx_bytes_.store(0, std::memory_order_relaxed);
}

// io_strand_: a buffer of `bytes` holding the partial frame, which is at the front.
void Link::ResizeRx(std::size_t bytes) {
  std::unique_ptr<u8[]> fresh = std::make_unique_for_overwrite<u8[]>(bytes);
  if (rx_end_ > 0) std::memcpy(fresh.get(), rx_.get(), rx_end_);
  plat::WipeMemory(rx_.get(), rx_dirty_);
  rx_ = std::move(fresh);
  rx_cap_ = bytes;
  rx_dirty_ = rx_end_;
  rx_bytes_.store(bytes, std::memory_order_relaxed);
}

// io_strand_: the buffer size for the next read, the partial frame (rx_end_ bytes)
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

// io_strand_: finds the whole messages in the buffer and hands them to the callback
// strand, or drops the link on a bad size field, or reads more.
void Link::ContinueRx() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (io_down_) {
      ReleaseRx();
      return;
    }
  }
  u32 cap = GetSettings().max_message_bytes.load();
  const u32 link_cap = rx_limit_.load();
  if (link_cap != 0 && link_cap < cap) cap = link_cap;
  std::size_t off = rx_begin_;
  bool bad = false;
  std::size_t need = kHeaderBytes;  // bytes of the first incomplete frame
  while (rx_end_ - off >= kSizeFieldOffset + 4) {
    const u32 size = ReadSizeField(rx_.get() + off);
    if (size < kHeaderBytes || size > cap) {
      bad = true;
      break;
    }
    if (rx_end_ - off < size) {
      need = size;
      break;
    }
    off += size;
  }
  if (off > rx_begin_) {
    // Whole messages first; a bad frame after them is found on the next pass.
    rx_frames_end_ = off;
    {
      std::lock_guard<std::mutex> lk(mu_);
      rx_delivering_ = true;
    }
    asio::post(cb_strand_, [self = shared_from_this()] { self->DeliverFrames(); });
    return;
  }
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
  const std::size_t want = RxSizeWanted(need);
  if (want != rx_cap_) ResizeRx(want);
  socket_.async_read_some(
      asio::buffer(rx_.get() + rx_end_, rx_cap_ - rx_end_),
      asio::bind_executor(io_strand_, [self = shared_from_this()](const asio::error_code& ec,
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

// cb_strand_: one OnReceive per whole message, each at an 8-aligned address.
void Link::DeliverFrames() {
  std::unique_lock<std::mutex> lk(mu_);
  std::size_t off = rx_begin_;
  while (off < rx_frames_end_) {
    const u32 size = ReadSizeField(rx_.get() + off);
    if (handle_closed_ || close_delivered_ || cb_ == nullptr) {
      off = rx_frames_end_;
      break;
    }
    if (off % 8 != 0) {
      std::memmove(rx_.get(), rx_.get() + off, rx_end_ - off);
      rx_end_ -= off;
      rx_frames_end_ -= off;
      off = 0;
    }
    const u8* message = rx_.get() + off;
    InvokeLocked(lk, [&] { cb_->OnReceive(token_, message, size); });
    off += size;
  }
  rx_begin_ = off;
  rx_delivering_ = false;
  if (teardown_done_ && !close_delivered_) ScheduleDrainLocked();
  lk.unlock();
  asio::post(io_strand_, [self = shared_from_this()] { self->ContinueRx(); });
}

// --- Sending ---------------------------------------------------------------------------

i32 Link::Send(const SendDescriptor& desc, bool may_finish) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!ready_ || io_down_ || handle_closed_) return -1;
  const u64 bound = GetSettings().send_queue_bytes.load();
  if (!queue_.empty() && queued_bytes_ + desc.length > bound) return 1;
  u32 sent = 0;
  if (!writing_ && queue_.empty()) {
    // Nothing in flight: try the socket straight from this thread, which saves a thread
    // hop per message. Safe beside the read on io_strand_; Teardown sets io_down_ under
    // mu_ before it closes the descriptor.
    const ssize_t w = ::send(fd_, desc.message, desc.length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w > 0) sent = static_cast<u32>(w);
    if (sent == desc.length) {
      if (may_finish) return 2;  // finished here: nothing is owed for this message
      done_.push_back(PendingSend{desc, sent});
      ScheduleDrainLocked();
      return 0;
    }
    // Partly sent, would block or failed: the write path goes on or finds the error.
  }
  queue_.push_back(PendingSend{desc, sent});
  queued_bytes_ += desc.length;
  if (!writing_) {
    writing_ = true;
    asio::post(io_strand_, [self = shared_from_this()] { self->StartWrite(); });
  }
  return 0;
}

// io_strand_: writes up to kMaxGather queued messages straight from their buffers.
void Link::StartWrite() {
  std::unique_lock<std::mutex> lk(mu_);
  if (io_down_ || queue_.empty()) {
    writing_ = false;
    const bool down = io_down_;
    lk.unlock();
    if (down) Teardown();
    return;
  }
  std::size_t count = 0;
  for (const PendingSend& s : queue_) {
    if (count == kMaxGather) break;
    wbufs_[count++] = asio::const_buffer(static_cast<const u8*>(s.desc.message) + s.sent,
                                         s.desc.length - s.sent);
  }
  in_flight_ = count;
  lk.unlock();
  asio::async_write(
      socket_, std::span<const asio::const_buffer>(wbufs_.data(), count),
      asio::bind_executor(io_strand_, [self = shared_from_this()](const asio::error_code& ec,
                                                                  std::size_t bytes) {
        self->OnWrite(ec, bytes);
      }));
}

void Link::OnWrite(const asio::error_code& ec, std::size_t bytes) {
  std::unique_lock<std::mutex> lk(mu_);
  std::size_t left = bytes;
  for (std::size_t i = 0; i < in_flight_ && !queue_.empty(); ++i) {
    PendingSend& s = queue_.front();
    const u64 take = std::min<u64>(left, s.desc.length - s.sent);
    s.sent += static_cast<u32>(take);
    left -= take;
    if (s.sent != s.desc.length) break;
    queued_bytes_ -= s.desc.length;
    done_.push_back(s);
    queue_.pop_front();
  }
  in_flight_ = 0;
  if (!done_.empty()) ScheduleDrainLocked();
  if (ec || io_down_) {
    writing_ = false;
    lk.unlock();
    Teardown();
    return;
  }
  if (!queue_.empty()) {
    lk.unlock();
    StartWrite();
    return;
  }
  writing_ = false;
}

// --- Closing ---------------------------------------------------------------------------

void Link::Disconnect() {
  asio::post(io_strand_, [self = shared_from_this()] { self->Teardown(); });
}

// io_strand_: closes the socket; once no write is in flight, every unsent message moves
// to done_ with the bytes that went out, and OnClose becomes due.
void Link::Teardown() {
  std::unique_lock<std::mutex> lk(mu_);
  if (!io_down_) {
    io_down_ = true;
    lk.unlock();
    asio::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    lk.lock();
  }
  if (writing_ || teardown_done_) return;  // OnWrite comes back here once aborted
  FinishTeardownLocked();
}

void Link::FinishTeardownLocked() {
  while (!queue_.empty()) {
    done_.push_back(queue_.front());
    queue_.pop_front();
  }
  queued_bytes_ = 0;
  teardown_done_ = true;
  changed_.notify_all();
  ScheduleDrainLocked();
}

void Link::CloseHandle() {
  std::unique_lock<std::mutex> lk(mu_);
  if (handle_closed_) return;
  handle_closed_ = true;
  const std::thread::id me = std::this_thread::get_id();
  changed_.wait(lk, [&] { return !in_cb_ || cb_thread_ == me; });
  const bool inside = in_cb_;  // called from this link's own running callback
  lk.unlock();
  asio::post(io_strand_, [self = shared_from_this()] { self->Teardown(); });
  lk.lock();
  changed_.wait(lk, [&] { return teardown_done_; });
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
