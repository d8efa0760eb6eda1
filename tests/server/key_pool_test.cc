// The key pool of a server: key exchanges take ready pairs instead of making
// them on the worker, the pool refills, its setting, and a stop that destroys
// every unused key once before the crypto context goes, also mid-generation.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <span>

#include "protocol/session_messages.h"
#include "server/key_pool.h"
#include "tests/server/server_test_util.h"

namespace {

using namespace server_test;

constexpr u32 kLink = 51;

// Crypto hooks without a crypto module. Keys are counters; a key's "public
// blob" carries its handle so that a reply says which key it came from. A
// generation on the server's worker answers at once and is counted apart; one
// on any other thread (the pool's) waits for a permit while the gate is shut
// (bounded), and sleeps gen_sleep_ms.
class PoolHooks : public FakeHooks {
 public:
  u32 CrypInit(u32, u32) override { return crypto ? kContext : 0; }
  void CrypUninit(u32 context) override {
    std::lock_guard<std::mutex> lock(mutex);
    uninit_context = context;
    events.push_back("uninit");
  }
  void CryptDestroyKey(u32 key) override {
    std::lock_guard<std::mutex> lock(mutex);
    destroyed_keys.push_back(key);
    events.push_back("destroy");
  }
  u32 CryptGenKey(u32 context, u32) override {
    const bool on_worker = plat::GetCurrentThreadId() == worker_thread.load();
    {
      std::unique_lock<std::mutex> lock(mutex);
      ++in_progress;
      events.push_back("gen");
      if (!on_worker) {
        gate_cv.wait_for(lock, 5s, [&] { return !gated || permits > 0; });
        if (gated && permits > 0) --permits;
      }
    }
    if (!on_worker && gen_sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gen_sleep_ms));
    std::lock_guard<std::mutex> lock(mutex);
    --in_progress;
    if (context != kContext || fail_gen) return 0;
    const u32 key = next_key++;
    made_keys.push_back(key);
    if (on_worker) {
      ++worker_gens;
    } else {
      ++pool_gens;
    }
    return key;
  }
  BOOL ExportPublicKey(u32 key, u32* length, u8* buffer) override { return Export(key, 0x50, length, buffer); }
  BOOL ExportPrivateKey(u32 key, u32* length, u8* buffer) override { return Export(key, 0x70, length, buffer); }

  // Lets n more pool generations through while gated.
  void Allow(int n) {
    std::lock_guard<std::mutex> lock(mutex);
    permits += n;
    gate_cv.notify_all();
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(mutex);
    gated = false;
    gate_cv.notify_all();
  }
  int InProgress() {
    std::lock_guard<std::mutex> lock(mutex);
    return in_progress;
  }
  int PoolGens() {
    std::lock_guard<std::mutex> lock(mutex);
    return pool_gens;
  }
  int WorkerGens() {
    std::lock_guard<std::mutex> lock(mutex);
    return worker_gens;
  }
  std::vector<u32> Made() {
    std::lock_guard<std::mutex> lock(mutex);
    return made_keys;
  }
  std::vector<u32> Destroyed() {
    std::lock_guard<std::mutex> lock(mutex);
    return destroyed_keys;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }

  static constexpr u32 kContext = 0x5150;
  std::atomic<u32> worker_thread{0};
  bool crypto = true;
  bool fail_gen = false;  // set before the server starts
  bool gated = false;     // set before the server starts, opened with OpenGate
  int gen_sleep_ms = 0;

 private:
  static BOOL Export(u32 key, u8 kind, u32* length, u8* buffer) {
    constexpr u32 kBlob = 16;
    if (length == nullptr) return FALSE;
    if (buffer == nullptr) {
      *length = kBlob;
      return TRUE;
    }
    if (*length < kBlob) return FALSE;
    std::memset(buffer, kind, kBlob);
    std::memcpy(buffer, &key, sizeof(key));
    *length = kBlob;
    return TRUE;
  }

  std::condition_variable gate_cv;
  int permits = 0;
  int in_progress = 0;
  int pool_gens = 0;
  int worker_gens = 0;
  u32 next_key = 0x1000;
  std::vector<u32> made_keys;
  std::vector<std::string> events;
};

class KeyPoolTest : public ::testing::Test {
 protected:
  void TearDown() override { hooks_.OpenGate(); }

  void MakeServer(const std::string& settings = "KeyPoolSize=2\n") {
    // One filling thread unless a test asks for more: the cases below follow
    // its generations one by one.
    const std::string threads =
        settings.find("KeyPoolThreads") == std::string::npos ? "KeyPoolThreads=1\n" : "";
    env_.WriteProgramFile("QenLan.ini", "[Security]\n" + settings + threads);
    QDServerOptions options;
    options.timing = FastTiming();
    options.timing.key_pool_size = QDServerTiming::kPoolFromSettings;
    options.transport = &transport_;
    options.hooks = &hooks_;
    server_ = std::make_unique<TestServer>(0, nullptr, options);
    EXPECT_EQ(server_->ThreadId(), 0u) << "the worker starts with the server, not before";
    ASSERT_TRUE(server_->Start(0, 5553, 0, 0));
    hooks_.worker_thread = server_->ThreadId();
    ASSERT_NE(hooks_.worker_thread.load(), 0u);
  }
  // The key a 4/3 on the link answered with (from its public blob), 0 when the
  // reply carried no key.
  u32 KeyExchange(u32 link) {
    const size_t before = transport_.PendingCount();
    const NetMsgPtr request = BuildMsgSession3Req();
    server_->OnLinkReceive(link, request.get(), NetMsg(request.get(), kNetMsgHeaderSize).Header()->size);
    if (!transport_.WaitForPending(before + 1)) return 0;
    FakeTransport::Sent sent = transport_.TakePending();
    std::span<const u8> key;
    u32 handle = 0;
    if (ReadMsgSession3Reply(NetMsg(sent.message, sent.length), &key) && key.size() >= 4)
      std::memcpy(&handle, key.data(), sizeof(handle));
    SendDescriptor desc{sent.message, sent.length, 0};
    server_->OnLinkSent(sent.link, &desc, sent.length);
    return handle;
  }
  bool WaitReady(u32 count) {
    return WaitUntil([&] { return server_->KeyPoolReady() == count; }, 5000ms);
  }
  // After the server is gone: every key made was destroyed exactly once, and
  // the context was released after the last destruction and generation.
  void ExpectEveryKeyDestroyedOnceBeforeUninit() {
    std::vector<u32> made = hooks_.Made();
    std::vector<u32> destroyed = hooks_.Destroyed();
    std::sort(made.begin(), made.end());
    std::sort(destroyed.begin(), destroyed.end());
    EXPECT_EQ(destroyed, made);
    const std::vector<std::string> events = hooks_.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "uninit") << "no key made or destroyed after the context went";
    EXPECT_EQ(hooks_.InProgress(), 0);
  }

  ServerEnv env_;
  FakeTransport transport_;
  PoolHooks hooks_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(KeyPoolTest, KeyExchangeTakesReadyPairsOrTheOneThePoolIsMaking) {
  hooks_.gated = true;
  MakeServer();
  hooks_.Allow(2);
  ASSERT_TRUE(WaitReady(2));
  for (u32 i = 0; i < 3; ++i) ASSERT_NE(server_->OnAccept(FakeTransport::kListen, kLink + i, "10.0.0.9:1"), nullptr);

  // Two takes empty the pool; its thread then waits at the gate for its refill.
  const u32 first = KeyExchange(kLink);
  const u32 second = KeyExchange(kLink + 1);
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second) << "a pair per link";
  EXPECT_EQ(hooks_.WorkerGens(), 0) << "the worker made no key while the pool had some";
  EXPECT_EQ(server_->KeyPoolReady(), 0u);
  EXPECT_EQ(KeyExchange(kLink), first) << "a later exchange repeats the link's public key";

  // The pool is empty but making a key: the exchange waits for that one
  // instead of making another on the worker.
  ASSERT_TRUE(WaitUntil([&] { return hooks_.InProgress() == 1; }));
  const size_t before = transport_.PendingCount();
  const NetMsgPtr request = BuildMsgSession3Req();
  server_->OnLinkReceive(kLink + 2, request.get(), NetMsg(request.get(), kNetMsgHeaderSize).Header()->size);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(transport_.PendingCount(), before) << "no reply before the pool's key is made";
  hooks_.Allow(1);
  const u32 third = KeyExchange(kLink + 2);  // the repeat answers with the same key
  EXPECT_EQ(third, hooks_.Made().at(2)) << "the third link got the pool's third key";
  EXPECT_EQ(hooks_.WorkerGens(), 0);

  hooks_.OpenGate();
  ASSERT_TRUE(WaitReady(2)) << "the pool refills after its takes";
  EXPECT_EQ(hooks_.PoolGens(), 5);
  server_.reset();
  ExpectEveryKeyDestroyedOnceBeforeUninit();
}

// A burst of new links is served by several threads making keys side by side,
// never more at once than the pool holds.
TEST_F(KeyPoolTest, SeveralThreadsMakeKeysSideBySide) {
  hooks_.gated = true;
  MakeServer("KeyPoolSize=3\nKeyPoolThreads=3\n");
  ASSERT_TRUE(WaitUntil([&] { return hooks_.InProgress() == 3; })) << "three generations at once";
  hooks_.Allow(3);
  ASSERT_TRUE(WaitReady(3));
  EXPECT_EQ(hooks_.InProgress(), 0) << "a full pool makes no more";
  EXPECT_EQ(hooks_.PoolGens(), 3);
  server_.reset();
  ExpectEveryKeyDestroyedOnceBeforeUninit();
}

TEST_F(KeyPoolTest, PoolSizeZeroMakesTheKeyOnTheWorker) {
  MakeServer("KeyPoolSize=0\n");
  EXPECT_EQ(server_->KeyPoolSize(), 0u);
  ASSERT_NE(server_->OnAccept(FakeTransport::kListen, kLink, "10.0.0.9:1"), nullptr);
  const u32 key = KeyExchange(kLink);
  EXPECT_NE(key, 0u);
  EXPECT_EQ(KeyExchange(kLink), key);
  EXPECT_EQ(hooks_.WorkerGens(), 1);
  EXPECT_EQ(hooks_.PoolGens(), 0) << "no thread makes keys ahead";
  server_.reset();
  ExpectEveryKeyDestroyedOnceBeforeUninit();
}

TEST_F(KeyPoolTest, PoolSizeSetting) {
  struct Case {
    const char* settings;
    bool crypto;
    u32 size;
  };
  const Case cases[] = {
      {"", true, 2},                  // the default
      {"KeyPoolSize=0\n", true, 0},   // off
      {"KeyPoolSize=3\n", true, 3},
      {"KeyPoolSize=-4\n", true, 2},  // not a size: the default
      {"KeyPoolSize=99\n", true, KeyPool::kMaxSize},
      {"KeyPoolSize=3\n", false, 0},  // no crypto context: nothing to fill
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + (c.crypto ? "" : " without crypto"));
    hooks_.crypto = c.crypto;
    MakeServer(c.settings);
    EXPECT_EQ(server_->KeyPoolSize(), c.size);
    if (c.size != 0) {
      EXPECT_TRUE(WaitReady(c.size));
    }
    server_.reset();
    ExpectEveryKeyDestroyedOnceBeforeUninit();
  }
}

TEST_F(KeyPoolTest, StopDestroysEveryUnusedKeyOnceBeforeTheContextGoes) {
  struct Case {
    const char* name;
    int ready_before_stop;  // keys in the pool at the stop
    bool generating;        // a generation is under way at the stop
  };
  const Case cases[] = {
      {"full pool", 3, false},
      {"empty pool, generating", 0, true},
      {"part filled, generating", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hooks_.gated = true;
    hooks_.gen_sleep_ms = c.generating ? 100 : 0;
    const int made_before = hooks_.PoolGens();
    MakeServer("KeyPoolSize=3\n");
    ASSERT_NE(server_->OnAccept(FakeTransport::kListen, kLink, "10.0.0.9:1"), nullptr);
    // The link takes the pool's first key, and the pool is then filled to the
    // case's count.
    hooks_.Allow(1);
    ASSERT_TRUE(WaitReady(1));
    EXPECT_NE(KeyExchange(kLink), 0u) << "a link's key is released with the link";
    hooks_.Allow(c.ready_before_stop);
    ASSERT_TRUE(WaitReady(static_cast<u32>(c.ready_before_stop)));
    if (c.generating) {
      hooks_.Allow(1);  // this one sleeps inside the generation
      ASSERT_TRUE(WaitUntil([&] {
        return hooks_.InProgress() == 1 && hooks_.PoolGens() - made_before == c.ready_before_stop + 1;
      }));
    }
    server_->Stop(TRUE);  // the host's stop; the worker still runs
    EXPECT_EQ(hooks_.InProgress(), 0) << "the pool's thread was joined";
    EXPECT_EQ(server_->KeyPoolReady(), 0u);
    hooks_.OpenGate();
    server_.reset();
    ExpectEveryKeyDestroyedOnceBeforeUninit();
    hooks_.gated = false;
  }
}

TEST_F(KeyPoolTest, FailingGenerationRetriesWithoutSpinning) {
  hooks_.fail_gen = true;
  MakeServer();
  ASSERT_TRUE(WaitUntil([&] { return hooks_.Events().size() >= 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(hooks_.Events().size(), 1u) << "one try, then a pause";
  ASSERT_NE(server_->OnAccept(FakeTransport::kListen, kLink, "10.0.0.9:1"), nullptr);
  EXPECT_EQ(KeyExchange(kLink), 0u) << "no key: the reply says so";
  // The worker's own try, and the take woke the pool for another.
  EXPECT_TRUE(WaitUntil([&] { return hooks_.Events().size() >= 3; }));
  EXPECT_EQ(server_->KeyPoolReady(), 0u);
}

// The pool on its own: the pair handed out is the caller's, and a stopped pool
// hands out nothing and does not start again.
TEST(KeyPoolAloneTest, TakeGivesOwnershipAndAStoppedPoolGivesNothing) {
  PoolHooks hooks;
  hooks.worker_thread = plat::GetCurrentThreadId();
  KeyPool pool(&hooks, PoolHooks::kContext, 2);
  EXPECT_EQ(pool.Take(), 0u) << "not filled yet";
  ASSERT_TRUE(pool.StartFilling());
  ASSERT_TRUE(WaitUntil([&] { return pool.Ready() == 2; }));
  const u32 key = pool.Take();
  EXPECT_NE(key, 0u);
  ASSERT_TRUE(WaitUntil([&] { return pool.Ready() == 2; }));
  pool.StopAndDestroyKeys();
  EXPECT_EQ(pool.Take(), 0u);
  EXPECT_FALSE(pool.StartFilling());
  std::vector<u32> destroyed = hooks.Destroyed();
  std::sort(destroyed.begin(), destroyed.end());
  std::vector<u32> expected = hooks.Made();
  expected.erase(std::find(expected.begin(), expected.end(), key));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(destroyed, expected) << "the taken key is not the pool's to destroy";
  pool.StopAndDestroyKeys();
  EXPECT_EQ(hooks.Destroyed().size(), expected.size()) << "a second stop destroys nothing";
}

// A server left running at process exit: the exit stops the pool's thread (and
// waits for the key it is making) before the crypto module and OpenSSL, which
// the library's own unload hook outlives, are torn down.
TEST(KeyPoolAloneTest, ProcessExitJoinsAPoolThatIsMakingAKey) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct SlowHooks : ServerHooks {
          u32 CryptGenKey(u32, u32) override {
            started = true;
            std::this_thread::sleep_for(200ms);
            std::fprintf(stderr, "generation ended\n");
            return 7;
          }
          std::atomic<bool> started{false};
        };
        auto* hooks = new SlowHooks();                          // left for the exit, as a running server's
        auto* pool = new KeyPool(hooks, PoolHooks::kContext, 1);  // would be
        pool->StartFilling();
        WaitUntil([&] { return hooks->started.load(); });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "generation ended");
}

}  // namespace
