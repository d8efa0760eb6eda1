// Owners of links in NetWeave.so: the common closing and callback accounting, the
// listening port with its accept loop, and the bounded outgoing connect.
#include <algorithm>
#include <chrono>

#include <unistd.h>

#include "weave_core.h"

namespace netweave {

namespace {

// The owners whose callbacks the current thread is inside, innermost last.
thread_local std::vector<const Owner*> tls_callback_owners;

}  // namespace

// --- Owner -----------------------------------------------------------------------------

bool Owner::AddLink(const std::shared_ptr<Link>& link) {
  std::lock_guard<std::mutex> lk(mu_);
  if (closed_) return false;
  links_[link->token()] = link;
  return true;
}

void Owner::RemoveLink(u32 link_token) {
  std::lock_guard<std::mutex> lk(mu_);
  links_.erase(link_token);
}

bool Owner::TryEnter() {
  std::lock_guard<std::mutex> lk(mu_);
  if (closed_) return false;
  ++running_;
  return true;
}

void Owner::Enter() {
  std::lock_guard<std::mutex> lk(mu_);
  ++running_;
}

void Owner::Leave() {
  std::lock_guard<std::mutex> lk(mu_);
  --running_;
  idle_.notify_all();
}

void Owner::Close() {
  std::unordered_map<u32, std::shared_ptr<Link>> links;
  {
    std::lock_guard<std::mutex> lk(mu_);
    closed_ = true;
    links.swap(links_);
  }
  StopOwnWork();
  for (auto& [token, link] : links) {
    Module::Get().TakeLink(token);
    link->CloseHandle();
  }
  // Callbacks of this owner still running elsewhere (OnAccept, or what a link closed
  // from its own callback still owed) end before the owner may be freed.
  const int own_depth = CallbackScope::DepthOf(this);
  std::unique_lock<std::mutex> lk(mu_);
  idle_.wait(lk, [&] { return running_ <= own_depth; });
}

// --- CallbackScope ---------------------------------------------------------------------

CallbackScope::CallbackScope(Owner* owner, bool entered) : owner_(owner) {
  if (!entered) owner_->Enter();
  tls_callback_owners.push_back(owner_);
  Runner* runner = CurrentRunner();
  if (runner != nullptr && runner->busy_since_ns.load(std::memory_order_relaxed) == 0) {
    // The outermost callback on a lane: the supervisor times it.
    runner->callbacks.fetch_add(1, std::memory_order_relaxed);
    runner->busy_since_ns.store(NowNs(), std::memory_order_seq_cst);
    Module::Get().supervisor().Poke();
    marked_ = runner;
  }
}

CallbackScope::~CallbackScope() {
  if (marked_ != nullptr) marked_->busy_since_ns.store(0, std::memory_order_release);
  tls_callback_owners.pop_back();
  owner_->Leave();
}

int CallbackScope::DepthOf(const Owner* owner) {
  return static_cast<int>(
      std::count(tls_callback_owners.begin(), tls_callback_owners.end(), owner));
}

// --- Listening port --------------------------------------------------------------------

namespace {

// One listening port on one or more local addresses: an acceptor each, all
// served on the listener's strand of the control context. Each accepted link goes
// to the next lane.
class Listener final : public Owner {
 public:
  Listener(CListenCallBack* callback, std::vector<asio::ip::tcp::acceptor> acceptors)
      : Owner(Kind::kListener), callback_(callback),
        strand_(asio::make_strand(Module::Get().control())) {
    for (asio::ip::tcp::acceptor& acceptor : acceptors) {
      acceptors_.push_back(std::make_unique<asio::ip::tcp::acceptor>(std::move(acceptor)));
      retries_.push_back(std::make_unique<asio::steady_timer>(strand_));
    }
    asio::error_code ec;
    if (!acceptors_.empty()) port_ = acceptors_.front()->local_endpoint(ec).port();
  }

  u16 port() const { return port_; }

  void Start() {
    for (std::size_t i = 0; i < acceptors_.size(); ++i) {
      asio::post(strand_, [self = Self(), i] { self->DoAccept(i); });
    }
  }

 protected:
  // Closes the acceptors on the strand and waits, so no accept completes afterwards.
  void StopOwnWork() override {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    asio::post(strand_, [&] {
      asio::error_code ec;
      for (auto& retry : retries_) retry->cancel();
      for (auto& acceptor : acceptors_) acceptor->close(ec);
      std::lock_guard<std::mutex> lk(mu);
      done = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return done; });
  }

 private:
  std::shared_ptr<Listener> Self() {
    return std::static_pointer_cast<Listener>(shared_from_this());
  }

  void DoAccept(std::size_t i) {
    if (!acceptors_[i]->is_open()) return;
    Lane& lane = Module::Get().NextLane();
    acceptors_[i]->async_accept(
        lane.context(),
        asio::bind_executor(strand_, [self = Self(), i, &lane](const asio::error_code& ec,
                                                               asio::ip::tcp::socket socket) {
          self->OnAccepted(i, ec, std::move(socket), lane);
        }));
  }

  void OnAccepted(std::size_t i, const asio::error_code& ec, asio::ip::tcp::socket socket,
                  Lane& lane) {
    if (!acceptors_[i]->is_open()) return;
    if (ec) {
      // Out of descriptors or a transient failure: try again shortly, without spinning.
      retries_[i]->expires_after(std::chrono::milliseconds(50));
      retries_[i]->async_wait([self = Self(), i](const asio::error_code& wait_ec) {
        if (!wait_ec) self->DoAccept(i);
      });
      return;
    }
    asio::error_code opt_ec;
    socket.set_option(asio::ip::tcp::no_delay(true), opt_ec);
    const asio::ip::tcp::endpoint peer = socket.remote_endpoint(opt_ec);
    if (!opt_ec) {
      std::string text = peer.address().to_string() + ":" + std::to_string(peer.port());
      auto link = std::make_shared<Link>(shared_from_this(), std::move(socket), lane);
      if (Module::Get().AddLink(link) != 0) {
        if (AddLink(link)) {
          link->StartAccepted(callback_, std::move(text));
        } else {
          Module::Get().TakeLink(link->token());
        }
      }
    }
    DoAccept(i);
  }

  CListenCallBack* const callback_;
  Strand strand_;
  // The vectors are fixed after construction; the objects are used on strand_ only.
  std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> acceptors_;
  std::vector<std::unique_ptr<asio::steady_timer>> retries_;
  u16 port_ = 0;
};

thread_local std::string tls_listen_error;

std::shared_ptr<Owner> Refuse(const std::string& what, const asio::error_code& ec) {
  tls_listen_error = what + ": " + ec.message();
  return nullptr;
}

}  // namespace

const std::string& LastListenError() { return tls_listen_error; }
void SetListenError(std::string text) { tls_listen_error = std::move(text); }

std::shared_ptr<Owner> MakeListener(CListenCallBack* callback, u16 port, bool loopback,
                                    bool reuse_address) {
  const asio::ip::address address =
      loopback ? asio::ip::address(asio::ip::address_v4::loopback())
               : asio::ip::address(asio::ip::address_v4::any());
  return MakeListenerOn(callback, {address}, port, reuse_address);
}

std::shared_ptr<Owner> MakeListenerOn(CListenCallBack* callback,
                                      const std::vector<asio::ip::address>& addresses, u16 port,
                                      bool reuse_address) {
  tls_listen_error.clear();
  std::vector<asio::ip::tcp::acceptor> acceptors;
  for (const asio::ip::address& address : addresses) {
    // Port 0 picks a free port for the first address; the others take the same one.
    const asio::ip::tcp::endpoint endpoint(address, port);
    const std::string where = (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) +
                              ":" + std::to_string(port);
    asio::ip::tcp::acceptor acceptor(Module::Get().control());
    asio::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return Refuse("cannot open a socket for " + where, ec);
    if (reuse_address) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    // An IPv6 address stands for itself only; IPv4 clients come through their own entry.
    if (address.is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec) return Refuse("cannot bind " + where, ec);
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Refuse("cannot listen on " + where, ec);
    if (port == 0) port = acceptor.local_endpoint(ec).port();
    acceptors.push_back(std::move(acceptor));
  }
  if (acceptors.empty()) {
    tls_listen_error = "no address to listen on";
    return nullptr;
  }
  return std::make_shared<Listener>(callback, std::move(acceptors));
}

void StartAccepting(Owner& listener) { static_cast<Listener&>(listener).Start(); }

u16 ListenerPort(const Owner& listener) {
  return static_cast<const Listener&>(listener).port();
}

// --- Outgoing connect ------------------------------------------------------------------

namespace {

// One connect attempt. Its handlers run on `strand`; the caller waits on `cv`. Once
// `done` is set no handler touches the socket again, so the caller may take it.
struct ConnectOp : std::enable_shared_from_this<ConnectOp> {
  explicit ConnectOp(asio::io_context& net)
      : strand(asio::make_strand(net)), socket(net), resolver(strand), timer(strand) {}

  bool IsDone() {
    std::lock_guard<std::mutex> lk(mu);
    return done;
  }

  // strand only.
  void Finish(const asio::error_code& ec) {
    if (IsDone()) return;
    asio::error_code ignored;
    timer.cancel();
    resolver.cancel();
    if (ec) socket.close(ignored);
    std::lock_guard<std::mutex> lk(mu);
    done = true;
    result = ec;
    cv.notify_all();
  }

  void Start(const std::string& host, u16 port, u32 timeout_ms) {
    timer.expires_after(std::chrono::milliseconds(timeout_ms));
    timer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (!ec) self->Finish(asio::error::timed_out);
    });
    asio::error_code parse_ec;
    const asio::ip::address address = asio::ip::make_address(host, parse_ec);
    if (!parse_ec) {
      socket.async_connect(asio::ip::tcp::endpoint(address, port),
                           asio::bind_executor(strand, [self = shared_from_this()](
                                                           const asio::error_code& ec) {
                             self->Finish(ec);
                           }));
      return;
    }
    resolver.async_resolve(
        host, std::to_string(port),
        [self = shared_from_this()](const asio::error_code& ec,
                                    asio::ip::tcp::resolver::results_type results) {
          if (self->IsDone()) return;
          if (ec) {
            self->Finish(ec);
            return;
          }
          asio::async_connect(self->socket, results,
                              asio::bind_executor(self->strand, [self](const asio::error_code& c_ec,
                                                                       const asio::ip::tcp::endpoint&) {
                                self->Finish(c_ec);
                              }));
        });
  }

  Strand strand;
  asio::ip::tcp::socket socket;
  asio::ip::tcp::resolver resolver;
  asio::steady_timer timer;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;           // guarded by mu
  asio::error_code result;     // guarded by mu
};

}  // namespace

std::optional<asio::ip::tcp::socket> ConnectSocket(const char* host, u16 port, u32 timeout_ms,
                                                   Lane& lane) {
  auto op = std::make_shared<ConnectOp>(Module::Get().control());
  const std::string host_text(host);
  asio::post(op->strand, [op, host_text, port, timeout_ms] {
    op->Start(host_text, port, timeout_ms);
  });
  std::unique_lock<std::mutex> lk(op->mu);
  // The op's own timer ends it; the margin only guards against stalled network threads.
  const auto limit = std::chrono::milliseconds(timeout_ms) + std::chrono::seconds(2);
  if (!op->cv.wait_for(lk, limit, [&] { return op->done; })) {
    lk.unlock();
    asio::post(op->strand, [op] { op->Finish(asio::error::timed_out); });
    return std::nullopt;
  }
  if (op->result) return std::nullopt;
  lk.unlock();
  // The socket moves to the link's lane: the descriptor leaves the control context
  // (no handler of the op touches it any more) and joins the lane's.
  asio::error_code ec;
  op->socket.set_option(asio::ip::tcp::no_delay(true), ec);
  const asio::ip::tcp::endpoint local = op->socket.local_endpoint(ec);
  if (ec) return std::nullopt;
  const int fd = op->socket.release(ec);
  if (ec) return std::nullopt;
  asio::ip::tcp::socket moved(lane.context());
  moved.assign(local.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::nullopt;
  }
  return moved;
}

}  // namespace netweave
