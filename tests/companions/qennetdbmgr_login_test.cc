// The storage login between QenNetDbMgrDll.so and its storage system: nothing a
// listener sees holds the password or the account's key, a peer that does not
// hold the key cannot accept a login, costly challenges are refused, and
// qdlql-storage refuses the readable login of earlier versions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "companions/QenNetDbMgrDll/QenNetDbMgrDll.h"
#include "companions/QenNetDbMgrDll/storage_io.h"
#include "companions/QenNetDbMgrDll/storage_login.h"
#include "tests/fixtures/storage_system.h"

namespace {

using namespace storage_wire;

int ListenLoopback(unsigned* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 1) != 0) return -1;
  socklen_t n = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  *port = ntohs(a.sin_port);
  return fd;
}

int ConnectLoopback(unsigned port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A storage system that does not hold the account: it sends a challenge of the
// given cost, keeps every byte it receives and accepts whatever proof comes.
class ImpostorStorage {
 public:
  explicit ImpostorStorage(u32 iterations) : iterations_(iterations) {
    listen_ = ListenLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~ImpostorStorage() {
    Join();
    ::close(listen_);
  }
  // Waits for the impostor to see the module close the link.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  ImpostorStorage(const ImpostorStorage&) = delete;
  ImpostorStorage& operator=(const ImpostorStorage&) = delete;

  unsigned port() const { return port_; }
  // Valid after Join.
  const std::string& received() const { return received_; }
  const LoginChallenge& challenge() const { return challenge_; }
  bool proof_arrived() const { return proof_arrived_; }

 private:
  void Run() {
    const int fd = ::accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    FrameHeader header;
    std::string body;
    if (RecvFrame(fd, &header, &body, kMaxRequestBody, 60000)) {
      received_ += body;
      challenge_.iterations = iterations_;
      std::memset(challenge_.salt, 0x11, sizeof(challenge_.salt));
      std::memset(challenge_.server_nonce, 0x22, sizeof(challenge_.server_nonce));
      SendFrame(fd, kLoginStart, kOk, header.sequence, &challenge_, sizeof(challenge_));
      if (RecvFrame(fd, &header, &body, kMaxRequestBody, 60000)) {
        received_ += body;
        proof_arrived_ = header.type == kLoginProof;
        LoginAccepted made_up{};
        std::memset(made_up.server_proof, 0x33, sizeof(made_up.server_proof));
        SendFrame(fd, kLoginProof, kOk, header.sequence, &made_up, sizeof(made_up));
      }
    }
    // Hold the link until the module has looked at the answer.
    char byte;
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
    ::close(fd);
  }

  const u32 iterations_;
  int listen_ = -1;
  unsigned port_ = 0;
  std::thread thread_;
  std::string received_;
  LoginChallenge challenge_{};
  bool proof_arrived_ = false;
};

constexpr const char kPassword[] = "a-long-secret-password";

TEST(StorageLoginTest, NothingOnTheWireHoldsThePasswordOrTheKeyAndAnImpostorCannotAccept) {
  ImpostorStorage impostor(1000);
  i32 id = -1;
  EXPECT_EQ(QeniSCSIConnect("127.0.0.1", static_cast<i32>(impostor.port()), 0, "keeper", nullptr, kPassword, 0, &id),
            kNetDbConnectFailed);
  impostor.Join();
  EXPECT_TRUE(impostor.proof_arrived());
  const std::string& seen = impostor.received();
  EXPECT_NE(seen.find("keeper"), std::string::npos);
  EXPECT_EQ(seen.find(kPassword), std::string::npos);
  EXPECT_EQ(seen.find("a-long-secret"), std::string::npos);
  u8 key[kKeyBytes];
  ASSERT_TRUE(DeriveAccountKey(kPassword, std::strlen(kPassword), impostor.challenge().salt, 1000, key));
  EXPECT_EQ(seen.find(std::string(reinterpret_cast<const char*>(key), sizeof(key))), std::string::npos);
}

TEST(StorageLoginTest, ChallengeAboveTheCostBoundIsRefusedWithoutAProof) {
  ImpostorStorage impostor(kMaxLoginIterations + 1);
  i32 id = -1;
  EXPECT_EQ(QeniSCSIConnect("127.0.0.1", static_cast<i32>(impostor.port()), 0, "keeper", nullptr, kPassword, 0, &id),
            kNetDbConnectFailed);
  impostor.Join();
  EXPECT_FALSE(impostor.proof_arrived());
}

TEST(StorageLoginTest, StorageSystemRefusesTheReadableLoginAndProofsOfAnotherKey) {
  fixtures::TempDir dir;
  fixtures::StorageSystem storage(dir);
  // The readable form of earlier versions: user, extra, password, kind.
  const int fd = ConnectLoopback(storage.port());
  ASSERT_GE(fd, 0);
  char old_login[64 + 64 + 128 + 4] = {};
  std::strcpy(old_login, fixtures::StorageSystem::kUser);
  std::strcpy(old_login + 128, fixtures::StorageSystem::kPassword);
  ASSERT_TRUE(SendFrame(fd, kLogin, kOk, 0, old_login, sizeof(old_login)));
  FrameHeader header;
  std::string body;
  ASSERT_TRUE(RecvFrame(fd, &header, &body, kMaxRequestBody, 60000));
  EXPECT_EQ(header.status, kBadRequest);
  ::close(fd);

  // The real exchange with a key of another password: refused.
  const int second = ConnectLoopback(storage.port());
  ASSERT_GE(second, 0);
  LoginStartRequest start{};
  std::strcpy(start.user, fixtures::StorageSystem::kUser);
  ASSERT_TRUE(SendFrame(second, kLoginStart, kOk, 0, &start, sizeof(start)));
  ASSERT_TRUE(RecvFrame(second, &header, &body, kMaxRequestBody, 60000));
  ASSERT_EQ(header.status, kOk);
  LoginChallenge challenge{};
  ASSERT_EQ(body.size(), sizeof(challenge));
  std::memcpy(&challenge, body.data(), sizeof(challenge));
  u8 key[kKeyBytes];
  ASSERT_TRUE(DeriveAccountKey("wrong", 5, challenge.salt, challenge.iterations, key));
  LoginProof proof{};
  ASSERT_TRUE(LoginProofOf(key, sizeof(key), kClientProofLabel, start.user, start.client_nonce,
                           challenge.server_nonce, proof.proof));
  ASSERT_TRUE(SendFrame(second, kLoginProof, kOk, 1, &proof, sizeof(proof)));
  ASSERT_TRUE(RecvFrame(second, &header, &body, kMaxRequestBody, 60000));
  EXPECT_EQ(header.status, kRefused);
  ::close(second);

  // An unknown name gets a challenge of the same form, stable for the name.
  auto salt_of = [&](const char* user) {
    const int s = ConnectLoopback(storage.port());
    LoginStartRequest r{};
    std::strcpy(r.user, user);
    SendFrame(s, kLoginStart, kOk, 0, &r, sizeof(r));
    FrameHeader h;
    std::string b;
    LoginChallenge c{};
    if (RecvFrame(s, &h, &b, kMaxRequestBody, 60000) && h.status == kOk && b.size() == sizeof(c)) {
      std::memcpy(&c, b.data(), sizeof(c));
    }
    ::close(s);
    return std::string(reinterpret_cast<const char*>(c.salt), sizeof(c.salt)) + std::to_string(c.iterations);
  };
  EXPECT_EQ(salt_of("nobody"), salt_of("nobody"));
  EXPECT_NE(salt_of("nobody"), salt_of("somebody"));
  EXPECT_NE(salt_of("nobody").substr(16), "0");
}

}  // namespace
