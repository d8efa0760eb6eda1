// The worker's spin-then-block wait: its setting, and request after request
// from several links through the worker with spinning at its longest and off,
// where a lost wake-up would leave a request waiting for the keep-alive.
#include <atomic>
#include <thread>

#include "core/performance_settings.h"
#include "platform/spin_policy.h"
#include "tests/server/server_test_util.h"

namespace {

using namespace server_test;

TEST(WorkerSpinSettingTest, SpinMicrosecondsFromTheSettings) {
  ServerEnv env;
  struct Case {
    const char* file;
    u32 expected;
  };
  const Case cases[] = {
      {"", kDefaultSpinMicroseconds},
      {"[Performance]\nSpinMicroseconds=0\n", 0},
      {"[Performance]\nSpinMicroseconds=20\n", 20},
      {"[Performance]\nSpinMicroseconds=1000\n", plat::SpinPolicy::kMaxBudgetUs},
      {"[Performance]\nSpinMicroseconds=1001\n", plat::SpinPolicy::kMaxBudgetUs},
      {"[Performance]\nSpinMicroseconds=99999999999\n", plat::SpinPolicy::kMaxBudgetUs},
      {"[Performance]\nSpinMicroseconds=-5\n", kDefaultSpinMicroseconds},
      {"[Performance]\nSpinMicroseconds=fast\n", kDefaultSpinMicroseconds},
      {"[Performance]\nSpinMicroseconds=\n", kDefaultSpinMicroseconds},
      {"[Security]\nSpinMicroseconds=0\n", kDefaultSpinMicroseconds},  // another section
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    env.WriteProgramFile("QenLan.ini", c.file);
    EXPECT_EQ(ReadSpinMicrosecondsSetting(), c.expected);
  }
}

class WorkerSpinTest : public ::testing::TestWithParam<u32> {};

TEST_P(WorkerSpinTest, RequestAfterRequestFromSeveralLinksIsEveryOneHandled) {
  ServerEnv env;
  env.WriteProgramFile("QenLan.ini", "[Performance]\nSpinMicroseconds=" + std::to_string(GetParam()) + "\n");
  FakeTransport transport;
  FakeHooks hooks;
  QDServerOptions options;
  options.timing = FastTiming();
  options.timing.keepalive_ms = 60000;  // a lost wake-up is not rescued by the keep-alive turn
  options.transport = &transport;
  options.hooks = &hooks;
  constexpr u32 kLinks = 4;
  constexpr int kPerLink = 3000;
  std::atomic<int> handled[kLinks + 1] = {};
  auto server = std::make_unique<TestServer>(0, nullptr, options);
  server->SetRequestHandlerForTesting(4, 12, [&](QDServer&, u32 link, NetMsg&) {
    if (link >= 1 && link <= kLinks) handled[link].fetch_add(1);
    return kRequestDone;
  });
  ASSERT_TRUE(server->Start(0, 5552, 0, 0));
  for (u32 link = 1; link <= kLinks; ++link) {
    ASSERT_NE(server->OnAccept(FakeTransport::kListen, link, "10.0.0.1:4000"), nullptr);
    ASSERT_TRUE(server->SetLogin(link, 1));
  }
  std::atomic<int> stalled{0};
  std::vector<std::thread> senders;
  for (u32 link = 1; link <= kLinks; ++link) {
    senders.emplace_back([&, link] {
      const std::vector<u8> request = Request(4, 12);
      for (int i = 0; i < kPerLink; ++i) {
        // Now and then a pause, so that the worker also blocks between requests.
        if (i % 700 == 699) std::this_thread::sleep_for(std::chrono::microseconds(500));
        server->OnLinkReceive(link, request.data(), static_cast<u32>(request.size()));
        // One request in flight per link: each is handled before the next goes.
        // (Polled without sleeping, so that the worker's wake-ups come quickly.)
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (handled[link].load() <= i) {
          if (std::chrono::steady_clock::now() >= deadline) {
            stalled.fetch_add(1);
            return;
          }
          std::this_thread::yield();
        }
      }
    });
  }
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(stalled.load(), 0);
  for (u32 link = 1; link <= kLinks; ++link) EXPECT_EQ(handled[link].load(), kPerLink) << "link " << link;
  server.reset();
}

INSTANTIATE_TEST_SUITE_P(SpinOnAndOff, WorkerSpinTest, ::testing::Values(1000u, 0u),
                         [](const ::testing::TestParamInfo<u32>& info) {
                           return "Spin" + std::to_string(info.param) + "us";
                         });

}  // namespace
