// The small utilities: version code, WOW64, precise sleep, the listener test
// through the core wrapper, SafeAlloc and the login request to the host.
#include "core/utils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

TEST(Utils, VersionCodeIsTheNewest) {
  EXPECT_EQ(GetWindowsVersionCode(), 19);
  EXPECT_EQ(g_nOsVersionCode, 19);
  EXPECT_GE(g_nOsVersionCode, 13);  // the thresholds other parts test
  EXPECT_EQ(IsWow64(), FALSE);
}

TEST(Utils, PreciseSleepIsNeverShort) {
  for (u32 ms : {14u, 15u}) {
    const auto start = std::chrono::steady_clock::now();
    PreciseSleep(ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms));
  }
}

TEST(Utils, TcpPortListening) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const u16 port = ntohs(a.sin_port);
  std::string owner = "unchanged";
  EXPECT_EQ(IsTcpPortListening(port, &owner), FALSE);  // bound, not listening
  EXPECT_EQ(owner, "unchanged");
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_EQ(IsTcpPortListening(port, &owner), TRUE);
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(owner, std::string(self, static_cast<std::size_t>(n)));
  ::close(fd);
}

TEST(Utils, SafeAllocFailsWithNull) {
  void* p = SafeAlloc(64);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, 64);
  SafeFree(p);
  void* empty = SafeAlloc(0);
  EXPECT_NE(empty, nullptr);
  SafeFree(empty);
  EXPECT_EQ(SafeAlloc(kSafeAllocLimit + 1), nullptr);
  EXPECT_EQ(SafeAlloc(static_cast<std::size_t>(-1)), nullptr);
  SafeFree(nullptr);
}

// ---- login from the host --------------------------------------------------

// What the fake host function answers; set by each case.
struct HostAnswer {
  BYTE result = 1;
  std::string user;
  std::string password;
  bool fill_whole_buffer = false;  // write 256 bytes without a terminator
  u32 seen_user_len = 0;
  u32 seen_password_len = 0;
  bool buffers_were_zero = false;
  int calls = 0;
};
HostAnswer g_answer;

BYTE FakeHostLogin(char* user_buf, u32* user_len, char* password_buf, u32* password_len) {
  ++g_answer.calls;
  g_answer.seen_user_len = *user_len;
  g_answer.seen_password_len = *password_len;
  bool zero = true;
  for (int i = 0; i < 256; ++i) zero = zero && user_buf[i] == 0 && password_buf[i] == 0;
  g_answer.buffers_were_zero = zero;
  if (g_answer.fill_whole_buffer) {
    std::memset(user_buf, 'U', 256);
    std::memset(password_buf, 'P', 256);
  } else {
    std::memcpy(user_buf, g_answer.user.c_str(), g_answer.user.size() + 1);
    std::memcpy(password_buf, g_answer.password.c_str(), g_answer.password.size() + 1);
  }
  return g_answer.result;
}

class HostLoginTest : public ::testing::Test {
 protected:
  void SetUp() override { g_answer = HostAnswer(); }
  static constexpr char kGuard = '#';
  // A buffer of `size` usable bytes inside guard bytes on both sides.
  struct Guarded {
    char bytes[300];
    explicit Guarded() { std::memset(bytes, kGuard, sizeof bytes); }
    char* at() { return bytes + 8; }
    bool GuardsIntact(u32 size) const {
      for (int i = 0; i < 8; ++i) {
        if (bytes[i] != kGuard) return false;
      }
      for (std::size_t i = 8 + size; i < sizeof bytes; ++i) {
        if (bytes[i] != kGuard) return false;
      }
      return true;
    }
  };
};

TEST_F(HostLoginTest, CopiesAnswersCutToTheBuffers) {
  struct Case { std::string user; u32 user_size; u32 password_size; std::string want_user; std::string want_password; };
  const Case cases[] = {
      {"admin", 36, 128, "admin", "secret"},
      {"admin", 6, 7, "admin", "secret"},  // exactly fits with its terminator
      {"admin", 5, 6, "admi", "secre"},    // one short: cut and terminated
      {"admin", 1, 2, "", "s"},
      {std::string(255, 'u'), 260, 260, std::string(255, 'u'), "secret"},
  };
  for (const Case& c : cases) {
    g_answer.user = c.user;
    g_answer.password = "secret";
    HostLoginInfo info{0, &FakeHostLogin};
    Guarded user, password;
    EXPECT_EQ(GetLoginFromHostCallback(&info, user.at(), c.user_size, password.at(), c.password_size), 1);
    EXPECT_EQ(std::string(user.at()), c.want_user);
    EXPECT_EQ(std::string(password.at()), c.want_password);
    EXPECT_TRUE(user.GuardsIntact(c.user_size)) << c.user_size;
    EXPECT_TRUE(password.GuardsIntact(c.password_size)) << c.password_size;
  }
  EXPECT_EQ(g_answer.seen_user_len, 255u);
  EXPECT_EQ(g_answer.seen_password_len, 255u);
  EXPECT_TRUE(g_answer.buffers_were_zero);
}

TEST_F(HostLoginTest, SizeZeroAndNullBuffersReceiveNothing) {
  g_answer.user = "admin";
  g_answer.password = "secret";
  HostLoginInfo info{0, &FakeHostLogin};
  Guarded user, password;
  EXPECT_EQ(GetLoginFromHostCallback(&info, user.at(), 0, password.at(), 0), 1);
  EXPECT_TRUE(user.GuardsIntact(0));
  EXPECT_TRUE(password.GuardsIntact(0));
  EXPECT_EQ(GetLoginFromHostCallback(&info, nullptr, 36, nullptr, 128), 1);
}

TEST_F(HostLoginTest, NoFunctionOrNoAnswerLeavesBuffersUntouched) {
  Guarded user, password;
  HostLoginInfo none{0, nullptr};
  EXPECT_EQ(GetLoginFromHostCallback(&none, user.at(), 36, password.at(), 128), 0);
  EXPECT_EQ(GetLoginFromHostCallback(nullptr, user.at(), 36, password.at(), 128), 0);
  EXPECT_EQ(g_answer.calls, 0);

  g_answer.result = 0;
  g_answer.user = "admin";
  HostLoginInfo info{0, &FakeHostLogin};
  EXPECT_EQ(GetLoginFromHostCallback(&info, user.at(), 36, password.at(), 128), 0);
  EXPECT_EQ(g_answer.calls, 1);
  EXPECT_TRUE(user.GuardsIntact(0));
  EXPECT_TRUE(password.GuardsIntact(0));

  g_answer.result = 7;  // any non-zero answer is returned as it is
  EXPECT_EQ(GetLoginFromHostCallback(&info, user.at(), 36, password.at(), 128), 7);
}

TEST_F(HostLoginTest, UnterminatedAnswerIsCutAt256) {
  g_answer.fill_whole_buffer = true;
  HostLoginInfo info{0, &FakeHostLogin};
  Guarded user, password;
  EXPECT_EQ(GetLoginFromHostCallback(&info, user.at(), 280, password.at(), 10), 1);
  EXPECT_EQ(std::string(user.at()), std::string(256, 'U'));
  EXPECT_EQ(std::string(password.at()), std::string(9, 'P'));
  EXPECT_TRUE(user.GuardsIntact(280));
  EXPECT_TRUE(password.GuardsIntact(10));
}

}  // namespace
