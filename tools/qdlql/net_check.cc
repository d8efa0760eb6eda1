// The name and connection checks behind qdlql's failure messages.
#include "tools/qdlql/net_check.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qdlql {
namespace {

// The addresses of a name; freed by the destructor.
struct Addresses {
  addrinfo* list = nullptr;
  int error = 0;
  Addresses(const std::string& host, u32 port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    // The port goes in as decimal text, so every address in the list is ready for connect. On
    // failure the list stays null and the destructor frees nothing.
    error = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  }
  ~Addresses() {
    if (list != nullptr) freeaddrinfo(list);
  }
  // A copy would free the same list a second time.
  Addresses(const Addresses&) = delete;
  Addresses& operator=(const Addresses&) = delete;
};

std::string ResolverReason(int error) {
  // EAI_SYSTEM only says that the cause is in errno, so this must run before another call can
  // change errno.
  if (error == EAI_SYSTEM) return std::strerror(errno);
  return gai_strerror(error);
}

}  // namespace

bool HostResolves(const std::string& host, std::string* reason) {
  // No connection is made here; port 1 merely fills the argument.
  const Addresses addresses(host, 1);
  if (addresses.error == 0 && addresses.list != nullptr) return true;
  *reason = addresses.error != 0 ? ResolverReason(addresses.error) : "no address";
  return false;
}

ConnectCheck CheckConnect(const std::string& host, u32 port, u32 timeout_ms, std::string* reason) {
  const Addresses addresses(host, port);
  if (addresses.error != 0) {
    *reason = ResolverReason(addresses.error);
    return ConnectCheck::kFailed;
  }
  // One deadline covers all addresses: with 10000 ms, a first address refused after 3000 leaves
  // 7000 for the rest.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  ConnectCheck result = ConnectCheck::kFailed;
  *reason = "no address";
  for (const addrinfo* a = addresses.list; a != nullptr; a = a->ai_next) {
    // Non-blocking, so that connect returns at once and the poll below bounds the wait.
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      *reason = std::strerror(errno);
      continue;
    }
    int error = 0;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLOUT, 0};
        // A negative time-out would make poll wait without end, so a spent deadline counts as not
        // ready.
        const int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready == 0) {
          close(fd);
          return ConnectCheck::kTimedOut;
        }
        socklen_t size = sizeof error;
        // A writable socket may also be a failed one; SO_ERROR holds the outcome, 0 meaning
        // connected.
        if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      }
    }
    close(fd);
    if (error == 0) return ConnectCheck::kConnected;
    *reason = std::strerror(error);
    result = error == ETIMEDOUT ? ConnectCheck::kTimedOut : ConnectCheck::kFailed;
  }
  return result;
}

}  // namespace qdlql
