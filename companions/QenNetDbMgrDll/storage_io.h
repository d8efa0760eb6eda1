// Blocking socket helpers shared by QenNetDbMgrDll.so and qdlql-storage: whole
// writes, whole reads with a bound in time, and frame reads checked against the
// protocol's limits.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "companions/QenNetDbMgrDll/storage_protocol.h"

namespace storage_wire {

inline bool SendAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads exactly size bytes. timeout_ms < 0 waits without a bound (for a reader
// thread that is stopped by shutting the socket down).
inline bool RecvAll(int fd, void* data, std::size_t size, int timeout_ms) {
  char* p = static_cast<char*>(data);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  while (size > 0) {
    int wait = -1;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait = static_cast<int>(left.count());
    }
    pollfd pfd{fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline bool SendFrame(int fd, u16 type, u16 status, u32 sequence, const void* body, u32 body_bytes) {
  FrameHeader header{kMagic, body_bytes, type, status, sequence};
  std::string frame(reinterpret_cast<const char*>(&header), sizeof(header));
  if (body_bytes != 0) frame.append(static_cast<const char*>(body), body_bytes);
  return SendAll(fd, frame.data(), frame.size());
}

// Reads one frame; false on a closed socket, a time-out, a wrong magic or a body
// above max_body (the stream cannot be trusted after that).
inline bool RecvFrame(int fd, FrameHeader* header, std::string* body, u32 max_body, int timeout_ms) {
  if (!RecvAll(fd, header, sizeof(*header), timeout_ms)) return false;
  if (header->magic != kMagic || header->body_bytes > max_body) return false;
  body->resize(header->body_bytes);
  return header->body_bytes == 0 || RecvAll(fd, body->data(), body->size(), timeout_ms);
}

// Copies a fixed text field into a terminated string (never past the field).
template <std::size_t N>
inline std::string FieldText(const char (&field)[N]) {
  return std::string(field, ::strnlen(field, N));
}

}  // namespace storage_wire
