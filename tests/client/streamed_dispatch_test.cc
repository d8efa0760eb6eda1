// The one dispatch of streamed answers: each kind reaches its slot with the
// fields the layout names, answers whose parts run past the message are
// dropped before any checksum or call, and a registration ends with its stream,
// its handle or its link, so that late or forged answers reach nobody.
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "QDLQLServer.h"
#include "client/qd_streamed_dispatch.h"
#include "tests/client/client_test_util.h"

namespace {

using namespace client_test;

// Records every delivery slot it is called on.
class Recorder : public IQCallBack_8500 {
 public:
  struct Call {
    int slot = 0;
    u32 a[6] = {};
    const void* data = nullptr;
    u32 length = 0;
    VCallBackArgs record{};
  };
  uint32_t OnFrameData(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, const void* data, uint32_t length,
                       const void* value1, const void* value2) override {
    Add({7, {a1, a2, a3, a4, 0, 0}, data, length, {}});
    (void)value1;
    (void)value2;
    return 0;
  }
  uint32_t OnFrameRecord(VCallBackArgs* args) override {
    Call c{12, {}, args->data1, args->length1, *args};
    Add(c);
    return 0;
  }
  void OnAudioData(const void* data, uint32_t a2, const void*, uint32_t a4) override {
    Add({8, {a2, a4, 0, 0, 0, 0}, data, a2, {}});
  }
  void OnAudioDataEx(const void* data, uint32_t a2, const void*, uint32_t a4, uint32_t a5, uint32_t) override {
    Add({9, {a2, a4, a5, 0, 0, 0}, data, a2, {}});
  }
  void Add(const Call& c) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(c);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
  }
  std::mutex mutex;
  std::vector<Call> calls;
};

// An answer of `size` bytes; Put writes little-endian fields.
struct Answer {
  Answer(u8 category, u8 code, u32 size) : bytes(size, 0) {
    NetMsgHeader header(category, code, size, kNetFlagNoReply);
    std::memcpy(bytes.data(), &header, sizeof header);
  }
  template <typename T>
  Answer& Put(u32 at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
    return *this;
  }
  void Fill(u32 at, u32 n, u8 value) { std::memset(bytes.data() + at, value, n); }
  std::vector<u8> bytes;
};

void Dispatch(IQCallBack* target, const Answer& a, IQCallBack* owner = nullptr) {
  DispatchStreamedReply(nullptr, owner, target, a.bytes.data(), static_cast<u32>(a.bytes.size()));
}

// A frame answer of `kind` carrying `length` data bytes in a message of `size`.
Answer Frame(u8 code, i32 length, u32 size, u32 token = 5) {
  Answer a(kNetCatAvi, code, size);
  switch (code) {
    case 3: a.Put<i32>(72, length).Put<u32>(88, token); break;
    case 11: a.Put<i32>(76, length).Put<u32>(88, token); break;
    case 7: a.Put<i32>(68, length).Put<u32>(80, token); break;
    case 16: a.Put<i32>(76, length).Put<u32>(84, token); break;
    case 17: a.Put<i32>(72, length).Put<u32>(84, token); break;
  }
  return a;
}

struct BoundsCase {
  const char* name;
  u8 category;
  u8 code;
  i32 length;
  u32 size;
  bool delivered;
};

class StreamedBoundsTest : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(StreamedBoundsTest, PartsMustLieInsideTheMessage) {
  const BoundsCase& c = GetParam();
  Answer a = c.category == kNetCatAvi ? Frame(c.code, c.length, c.size) : Answer(c.category, c.code, c.size);
  if (c.category == kNetCatWave) a.Put<i32>(68, c.length).Put<u32>(72, 5);
  Recorder target;
  Dispatch(&target, a);
  EXPECT_EQ(target.Count(), c.delivered ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StreamedBoundsTest,
    ::testing::Values(BoundsCase{"Avi3Fits", 0, 3, 32, 160, true}, BoundsCase{"Avi3OneOver", 0, 3, 33, 160, false},
                      BoundsCase{"Avi3Negative", 0, 3, -1, 160, false},
                      BoundsCase{"Avi3Huge", 0, 3, 0x7FFFFFFF, 160, false},
                      BoundsCase{"Avi3ShortFixed", 0, 3, 0, 127, false},
                      BoundsCase{"Avi11Fits", 0, 11, 0, 128, true}, BoundsCase{"Avi11Over", 0, 11, 1, 128, false},
                      BoundsCase{"Avi7Fits", 0, 7, 40, 160, true}, BoundsCase{"Avi7Over", 0, 7, 41, 160, false},
                      BoundsCase{"Avi16Fits", 0, 16, 40, 160, true}, BoundsCase{"Avi16Over", 0, 16, 41, 160, false},
                      BoundsCase{"Avi17Fits", 0, 17, 0, 120, true}, BoundsCase{"Avi17Over", 0, 17, 1, 120, false},
                      BoundsCase{"Wave9Fits", 3, 9, 20, 128, true}, BoundsCase{"Wave9Over", 3, 9, 21, 128, false},
                      BoundsCase{"Wave9Empty", 3, 9, 0, 108, true}, BoundsCase{"Wave4Over", 3, 4, 37, 128, false},
                      BoundsCase{"Wave4Fits", 3, 4, 36, 128, true}, BoundsCase{"Wave9Short", 3, 9, 0, 107, false}),
    [](const ::testing::TestParamInfo<BoundsCase>& info) { return std::string(info.param.name); });

TEST(StreamedDispatchTest, TheTextOfAFrameRecordMustFitBehindItsData) {
  Recorder target;
  Answer a = Frame(16, 30, 160);
  a.Put<u16>(70, 10);  // 120 + 30 + 10 = 160: fits
  Dispatch(&target, a);
  a.Put<u16>(70, 11);  // one byte past the end
  Dispatch(&target, a);
  ASSERT_EQ(target.Count(), 1u);
  const VCallBackArgs& r = target.calls[0].record;
  EXPECT_EQ(r.length1, 30u);
  EXPECT_EQ(r.length2, 10u);
  EXPECT_EQ(static_cast<const u8*>(r.data2) - static_cast<const u8*>(r.data1), 30);

  // No second part and no data: both pointers null.
  Answer empty = Frame(17, 0, 120);
  Dispatch(&target, empty);
  ASSERT_EQ(target.Count(), 2u);
  EXPECT_EQ(target.calls[1].record.data1, nullptr);
  EXPECT_EQ(target.calls[1].record.data2, nullptr);
}

TEST(StreamedDispatchTest, ChecksumIsTestedOnlyWhenGiven) {
  Recorder target;
  Answer a = Frame(3, 1000, 128 + 1000);
  a.Fill(128, 1000, 0x5A);
  a.Put<u8>(64, 0).Put<u8>(65, 9).Put<u16>(66, 300).Put<u32>(68, 42);
  Dispatch(&target, a);  // pair 0: no test
  a.Put<u64>(80, CalcBufferChecksum(a.bytes.data() + 128, 1000));
  Dispatch(&target, a);  // matching
  a.Put<u64>(80, CalcBufferChecksum(a.bytes.data() + 128, 1000) ^ (1ull << 40));
  Dispatch(&target, a);  // high word differs: dropped
  ASSERT_EQ(target.Count(), 2u);
  EXPECT_EQ(target.calls[0].a[1], 9u);
  EXPECT_EQ(target.calls[0].a[2], 300u);
  EXPECT_EQ(target.calls[0].a[3], 42u);
  EXPECT_EQ(target.calls[0].length, 1000u);
  EXPECT_EQ(target.calls[0].data, a.bytes.data() + 128);
}

class Owner : public IQCallBack_8325 {
 public:
  BOOL IsCallbackRegistered(uint32_t kind, IQCallBack*) override {
    kinds.push_back(kind);
    return answer;
  }
  BOOL answer = TRUE;
  std::vector<u32> kinds;
};

TEST(StreamedDispatchTest, TheOwnerIsAskedForFramesAndAudioButNotForFiles) {
  Recorder target;
  Owner owner;
  Answer audio(kNetCatWave, 9, 108);
  audio.Put<u32>(72, 5);
  Dispatch(&target, Frame(3, 0, 128), &owner);
  Dispatch(&target, audio, &owner);
  EXPECT_EQ(target.Count(), 2u);
  EXPECT_EQ(owner.kinds, (std::vector<u32>{0, 1}));
  owner.answer = FALSE;
  Dispatch(&target, Frame(3, 0, 128), &owner);
  Dispatch(&target, audio, &owner);
  EXPECT_EQ(target.Count(), 2u);
  // An owner too old to answer the question vouches for nothing.
  IQCallBack old_owner;
  Dispatch(&target, Frame(3, 0, 128), &old_owner);
  EXPECT_EQ(target.Count(), 2u);
}

TEST(StreamedDispatchTest, AFamilyHandlerReplacesTheBuiltInOneForItsKindOnly) {
  static int calls = 0;
  calls = 0;
  ASSERT_TRUE(SetStreamedReplyHandler(kNetCatMdb, 2, [](QDBasicClient*, IQCallBack*, IQCallBack*, const u8*, u32) {
    ++calls;
  }));
  EXPECT_FALSE(SetStreamedReplyHandler(kNetCatDb, 11, nullptr));  // not a streamed kind
  Recorder target;
  Answer list(kNetCatMdb, 2, 128);
  Dispatch(&target, list);
  Dispatch(&target, Frame(3, 0, 128));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(target.Count(), 1u);
  ASSERT_TRUE(SetStreamedReplyHandler(kNetCatMdb, 2, nullptr));
  Dispatch(&target, list);  // no built-in handler for this kind yet: dropped
  EXPECT_EQ(calls, 1);
}

// --- Registrations over a link -------------------------------------------------

class StreamRegistrationTest : public ClientEnvironment {
 protected:
  void SetUp() override {
    ClientEnvironment::SetUp();
    link_ = std::make_unique<TestLink>(0, nullptr, 5552, "10.0.0.1", &transport_script_, FastTiming());
    ASSERT_TRUE(link_->StartLinkThread());
    transport_script_.target = link_.get();
    link_->AttachLink(1, 7);
  }
  void TearDown() override {
    link_.reset();
    ClientEnvironment::TearDown();
  }
  // Sends `a` through the link and waits until its queue is empty again.
  void Receive(const Answer& a) {
    link_->Receive(a.bytes);
    for (int i = 0; i < 2000 && link_->QueuedCount() != 0; ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(2ms);
  }
  bool WaitForCount(Recorder& r, size_t n) {
    for (int i = 0; i < 3000; ++i) {
      if (r.Count() >= n) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  ScriptedTransport transport_script_;
  std::unique_ptr<TestLink> link_;
};

TEST_F(StreamRegistrationTest, AnAnswerAfterTheLastOneOfItsStreamReachesNobody) {
  auto* target = new Recorder;
  const u32 token = link_->RegisterCallback(target, 77);
  ASSERT_NE(token, 0u);
  Receive(Frame(7, 0, 120, token));
  ASSERT_TRUE(WaitForCount(*target, 1));
  Answer last = Frame(7, 0, 120, token);
  last.Put<u8>(64, 1);
  Receive(last);
  ASSERT_TRUE(WaitForCount(*target, 2));
  for (int i = 0; i < 2000 && link_->CallbackUses(token) != 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(link_->CallbackUses(token), 0u);
  EXPECT_EQ(link_->LookupCallback(token), nullptr);
  // The host releases the object; a forged late answer for it is dropped
  // (a call would touch freed memory).
  delete target;
  Receive(Frame(7, 0, 120, token));
  Receive(Frame(3, 0, 128, token));
  EXPECT_EQ(link_->LookupCallback(token), nullptr);
}

TEST_F(StreamRegistrationTest, OneObjectServesTwoStreamsUntilBothEnd) {
  Recorder target;
  const u32 token = link_->RegisterCallback(&target, 1);
  ASSERT_EQ(link_->RegisterCallback(&target, 2), token);
  EXPECT_EQ(link_->CallbackUses(token), 2u);
  Answer last = Frame(11, 0, 128, token);
  last.Put<u8>(64, 1);
  Receive(last);
  ASSERT_TRUE(WaitForCount(target, 1));
  Receive(Frame(11, 0, 128, token));  // the other stream goes on
  ASSERT_TRUE(WaitForCount(target, 2));
  // Closing its handle ends the second stream.
  link_->EndCallbacksOfHandle(2);
  EXPECT_EQ(link_->LookupCallback(token), nullptr);
  Receive(Frame(11, 0, 128, token));
  EXPECT_EQ(target.Count(), 2u);
}

TEST_F(StreamRegistrationTest, EveryAudioAnswerEndsTheUseOfItsRequest) {
  Recorder target;
  const u32 token = link_->RegisterCallback(&target, 9);
  link_->RegisterCallback(&target, 9);
  Answer block(kNetCatWave, 9, 108);
  block.Put<u32>(72, token);
  link_->Receive(block.bytes);  // 3/9 runs on the receiving thread
  EXPECT_EQ(target.Count(), 1u);
  EXPECT_EQ(link_->CallbackUses(token), 1u);
  link_->Receive(block.bytes);
  link_->Receive(block.bytes);  // a third answer to two requests
  EXPECT_EQ(target.Count(), 2u);
  EXPECT_EQ(link_->LookupCallback(token), nullptr);
}

TEST_F(StreamRegistrationTest, TheLinkGoingDownEndsEveryRegistration) {
  Recorder target;
  const u32 token = link_->RegisterCallback(&target, 3);
  link_->Disconnect(FALSE, TRUE);
  static_cast<CLinkCallBack*>(link_.get())->OnClose(7);
  EXPECT_EQ(link_->LookupCallback(token), nullptr);
  EXPECT_EQ(link_->CallbackUses(token), 0u);
}

}  // namespace
