// A plain loopback socket for the transport's tests: the peer whose bytes on the wire a
// test chooses or checks, optionally with a small receive buffer (a slow reader).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "core/qd_types.h"

namespace netweave_test {

class RawSocket {
 public:
  explicit RawSocket(int receive_buffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  ~RawSocket() { Close(); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool Connect(u16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  bool Write(const u8* data, std::size_t n) {
    while (n > 0) {
      const ssize_t w = send(fd_, data, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  // Reads until `bytes` arrived in all (over every call), the peer closed or the limit
  // passed; every byte received so far.
  const std::vector<u8>& ReadAll(std::size_t bytes,
                                 std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    std::vector<u8> chunk(256 * 1024);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got_.size() < bytes && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t r = recv(fd_, chunk.data(), chunk.size(), 0);
      if (r <= 0) break;
      got_.insert(got_.end(), chunk.data(), chunk.data() + r);
    }
    return got_;
  }
  // True when the peer closed within the limit (data before the end is skipped).
  bool WaitEof(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    u8 buf[64 * 1024];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t r = recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) return true;
    }
    return false;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::vector<u8> got_;
};

}  // namespace netweave_test
