// qdlql-host as a service: it tells $NOTIFY_SOCKET when it serves ("READY=1")
// and when it stops ("STOPPING=1"), over a socket file or an abstract socket
// name; a relative recorder folder is served as the absolute folder it names.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/tools/host_fixture.h"

namespace {

// A datagram socket that plays the service manager's side.
class NotifyListener {
 public:
  // name: a file path, or "@..." for an abstract name.
  explicit NotifyListener(const std::string& name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || name.size() >= sizeof(address.sun_path)) return;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0;
  }
  ~NotifyListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;

  bool bound() const { return bound_; }

  // The next message, or "" when none came within a generous bound.
  std::string Next() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) return {};
    char buffer[256];
    const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

class HostServiceTest : public tools_test::HostFixture {};

TEST_F(HostServiceTest, TellsTheServiceManagerWhenItServesAndWhenItStops) {
  const std::string names[] = {dir_.Child("notify"), "@qdlql-notify-test-" + std::to_string(getpid())};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    NotifyListener manager(name);
    ASSERT_TRUE(manager.bound());
    MakeEnv("notify");
    env_.push_back("NOTIFY_SOCKET=" + name);
    ASSERT_TRUE(StartHost());
    EXPECT_EQ(manager.Next(), "READY=1");
    EXPECT_EQ(StopHost(), 0);
    EXPECT_EQ(manager.Next(), "STOPPING=1");
  }
}

TEST_F(HostServiceTest, ARelativeRecorderFolderIsServedAsTheFolderItNames) {
  dir_.WriteFile("recorder/QenMulti.ini", "[General]\r\n");
  const std::filesystem::path absolute = std::filesystem::canonical(dir_.Child("recorder"));
  const std::filesystem::path relative = std::filesystem::relative(absolute, std::filesystem::current_path());
  ASSERT_TRUE(relative.is_relative());
  MakeEnv("relrec", absolute.string());
  ASSERT_TRUE(StartHost({"--recorder", relative.string()}));
  EXPECT_NE(HostLog().find(", recorder " + absolute.string() + ")"), std::string::npos) << HostLog();
}

}  // namespace
