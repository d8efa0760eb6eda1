// The TCP listener test against real loopback sockets: IPv4 and IPv6
// listeners, ports nobody listens on, established connections, and the owner.
#include "platform/tcp_listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A TCP socket of the test, closed when the object goes.
class Socket {
 public:
  explicit Socket(int family) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }

  // Binds to the address (port 0: the kernel picks one); listens when asked.
  bool Bind(const char* address, bool listen) {
    if (fd_ < 0) return false;
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (std::string(address).find(':') != std::string::npos) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
      a6->sin6_family = AF_INET6;
      if (::inet_pton(AF_INET6, address, &a6->sin6_addr) != 1) return false;
      len = sizeof *a6;
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
      a4->sin_family = AF_INET;
      if (::inet_pton(AF_INET, address, &a4->sin_addr) != 1) return false;
      len = sizeof *a4;
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0) return false;
    return !listen || ::listen(fd_, 4) == 0;
  }

  bool ConnectTo(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }

  std::uint16_t LocalPort() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }

 private:
  int fd_;
};

std::string ThisExecutable() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

TEST(TcpListeners, FindsAnIpv4ListenerAndItsOwner) {
  Socket listener(AF_INET);
  ASSERT_TRUE(listener.Bind("127.0.0.1", true));
  const std::uint16_t port = listener.LocalPort();
  std::string owner = "unset";
  EXPECT_TRUE(plat::IsTcpPortListening(port, &owner));
  EXPECT_EQ(owner, ThisExecutable());
  EXPECT_TRUE(plat::IsTcpPortListening(port, nullptr));
}

TEST(TcpListeners, FindsIpv6Listeners) {
  for (const char* address : {"::1", "::"}) {
    Socket listener(AF_INET6);
    if (!listener.Bind(address, true)) GTEST_SKIP() << "no IPv6 on this machine";
    const std::uint16_t port = listener.LocalPort();
    std::string owner;
    EXPECT_TRUE(plat::IsTcpPortListening(port, &owner)) << address;
    EXPECT_EQ(owner, ThisExecutable()) << address;
  }
}

TEST(TcpListeners, IgnoresSocketsThatDoNotListen) {
  // Bound but not listening.
  Socket bound(AF_INET);
  ASSERT_TRUE(bound.Bind("127.0.0.1", false));
  std::string owner = "unchanged";
  EXPECT_FALSE(plat::IsTcpPortListening(bound.LocalPort(), &owner));
  EXPECT_EQ(owner, "unchanged");

  // The local port of an established outgoing connection, and the listener's
  // own port once it is closed while the connection lives on.
  auto listener = std::make_unique<Socket>(AF_INET);
  ASSERT_TRUE(listener->Bind("127.0.0.1", true));
  const std::uint16_t server_port = listener->LocalPort();
  Socket client(AF_INET);
  ASSERT_TRUE(client.ConnectTo(server_port));
  const int accepted = ::accept4(listener->fd(), nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  EXPECT_FALSE(plat::IsTcpPortListening(client.LocalPort(), &owner));
  EXPECT_TRUE(plat::IsTcpPortListening(server_port, nullptr));
  listener.reset();
  EXPECT_FALSE(plat::IsTcpPortListening(server_port, nullptr));  // only the established pair is left
  ::close(accepted);
  EXPECT_EQ(owner, "unchanged");
}

}  // namespace
