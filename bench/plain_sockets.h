// Plain blocking sockets for the benchmarks' baselines: whole reads and writes, a
// loopback client socket, a thread-per-link peer that answers the bench requests as
// the server does, a reader of framed messages, and the figures of a round.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "protocol/net_msg.h"

namespace bench {

inline bool ReadFull(int fd, u8* p, size_t n) {
  while (n > 0) {
    const ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

inline bool WriteFull(int fd, const u8* p, size_t n) {
  while (n > 0) {
    const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// A client socket connected to `port` on loopback, without Nagle's delay; -1 on failure.
inline int ConnectLoopback(u16 port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

// CPU seconds of the whole process so far.
inline double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The plain peer: a listening socket on a free loopback port and a thread per accepted
// link that answers 4/12 with the first `reply_size` bytes of the request and 4/18 with
// `chunks` framed pieces of `chunk` bytes, written from one buffer, as the bench
// handlers of the server do.
class PlainPeer {
 public:
  PlainPeer(u32 request_size, u32 reply_size, u32 chunk, u32 chunks)
      : request_size_(request_size), reply_size_(reply_size), chunk_(chunk), chunks_(chunks) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listen_fd_, 64);
    socklen_t length = sizeof(address);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int fd = accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) return;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        fds_.push_back(fd);
        peers_.emplace_back([this, fd] { Serve(fd); });
      }
    });
  }
  ~PlainPeer() {
    shutdown(listen_fd_, SHUT_RDWR);
    close(listen_fd_);
    acceptor_.join();
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    for (auto& t : peers_) t.join();
    for (int fd : fds_) close(fd);
  }
  PlainPeer(const PlainPeer&) = delete;
  PlainPeer& operator=(const PlainPeer&) = delete;
  u16 port() const { return port_; }

 private:
  void Serve(int fd) const {
    std::vector<u8> request(request_size_);
    std::vector<u8> piece(chunk_, 0);
    const NetMsgHeader stream_header(4, 18, chunk_, 1);
    std::memcpy(piece.data(), &stream_header, sizeof(stream_header));
    while (ReadFull(fd, request.data(), request_size_)) {
      if (request[2] == 18) {
        for (u32 i = 0; i < chunks_; ++i)
          if (!WriteFull(fd, piece.data(), chunk_)) return;
      } else if (!WriteFull(fd, request.data(), reply_size_)) {
        return;
      }
    }
  }

  const u32 request_size_, reply_size_, chunk_, chunks_;
  int listen_fd_ = -1;
  u16 port_ = 0;
  std::thread acceptor_;
  std::vector<int> fds_;  // written by the acceptor only; read after it is joined
  std::vector<std::thread> peers_;
};

// Reads framed messages from a blocking socket as a client would: as much as the
// kernel has per call (up to 1 MiB), whole messages counted, keep-alives skipped.
class FramedReader {
 public:
  // Until `count` messages have arrived; false when the socket failed.
  bool Read(int fd, u64 count) {
    while (count > 0) {
      while (count > 0 && end_ - begin_ >= 64) {
        u32 size = 0;
        std::memcpy(&size, buffer_.data() + begin_ + 8, 4);
        if (size < 64 || size > buffer_.size()) return false;
        if (end_ - begin_ < size) break;
        const u8* m = buffer_.data() + begin_;
        if (!(m[1] == kNetCatSession && m[2] == 7)) --count;
        begin_ += size;
      }
      if (count == 0) break;
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      const ssize_t r = recv(fd, buffer_.data() + end_, buffer_.size() - end_, 0);
      if (r <= 0) return false;
      end_ += static_cast<size_t>(r);
    }
    return true;
  }

 private:
  std::vector<u8> buffer_ = std::vector<u8>(1 << 20);
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace bench
