// The host callback interfaces: the frame adapter from the eight-argument slot to
// the argument record, the audio adapter, and defaults that never grant rights.
#include <cstring>

#include <gtest/gtest.h>

#include "QDLQLServer.h"

namespace {

// Overrides just the two newer slots, while the tests call the older ones through an IQCallBack
// pointer. What lands in its fields has therefore passed through the adapters of the base classes.
class RecordingHost : public IQCallBack_8500 {
 public:
  uint32_t OnFrameRecord(VCallBackArgs* args) override {
    // The record is copied because args belongs to the caller. Its pointer members still point
    // into the caller's buffers, so they stay usable only as long as those do.
    last = *args;
    ++frames;
    // A non-zero marker: seeing it at the old slot proves that the adapter hands back the result
    // of the newer one.
    return 0x77;
  }
  void OnAudioDataEx(const void* data, uint32_t a2, const void* value, uint32_t a4, uint32_t a5,
                     uint32_t a6) override {
    audio_data = data;
    audio_a2 = a2;
    audio_value = value;
    audio_a4 = a4;
    audio_a5 = a5;
    audio_a6 = a6;
  }
  VCallBackArgs last{};
  int frames = 0;
  const void* audio_data = nullptr;
  const void* audio_value = nullptr;
  // The last two start at 1, so the zeros expected later must have been passed in by the adapter.
  uint32_t audio_a2 = 0, audio_a4 = 0, audio_a5 = 1, audio_a6 = 1;
};

TEST(CallbackInterfaces, FrameSlotFillsTheRecordOfTheNewerSlot) {
  RecordingHost host;
  IQCallBack* base = &host;
  const char data[5] = "abcd";
  uint8_t value1[16];
  // value1 becomes 0xA0 to 0xAF and value2 is 9 followed by zeros, so swapping the two arguments
  // would be noticed.
  for (int i = 0; i < 16; ++i) value1[i] = static_cast<uint8_t>(0xA0 + i);
  const uint8_t value2[16] = {9};

  EXPECT_EQ(base->OnFrameData(1, 2, 3, 4, data, 5, value1, value2), 0x77u);
  ASSERT_EQ(host.frames, 1);
  EXPECT_EQ(host.last.a1, 1u);
  EXPECT_EQ(host.last.a2, 2u);
  EXPECT_EQ(host.last.a3, 3u);
  EXPECT_EQ(host.last.a4, 4u);
  EXPECT_EQ(host.last.length1, 5u);  // the sixth argument
  EXPECT_EQ(host.last.data1, data);  // the fifth argument
  EXPECT_EQ(host.last.length2, 0u);
  EXPECT_EQ(host.last.data2, nullptr);
  EXPECT_EQ(host.last.value_ptr, value2);  // the eighth argument as a pointer
  EXPECT_EQ(std::memcmp(host.last.value_copy, value1, 16), 0);  // the seventh copied
}

TEST(CallbackInterfaces, AudioSlotReachesTheExtendedSlotWithTwoZeros) {
  RecordingHost host;
  IQCallBack* base = &host;
  // The contents don't matter here; the test compares addresses.
  const int data = 0;
  const int value = 0;
  base->OnAudioData(&data, 11, &value, 44);
  EXPECT_EQ(host.audio_data, &data);
  EXPECT_EQ(host.audio_a2, 11u);
  EXPECT_EQ(host.audio_value, &value);
  EXPECT_EQ(host.audio_a4, 44u);
  EXPECT_EQ(host.audio_a5, 0u);
  EXPECT_EQ(host.audio_a6, 0u);
}

TEST(CallbackInterfaces, TheFirstVersionIgnoresFrames) {
  IQCallBack plain;
  const uint8_t value[16] = {};
  EXPECT_EQ(plain.OnFrameData(1, 2, 3, 4, value, 16, value, value), 0u);
}

TEST(CallbackInterfaces, DefaultsAcceptLinksButGrantNoRights) {
  IQCallBack_8500 host;
  EXPECT_TRUE(host.AcceptLink("10.1.2.3:4000"));
  UserBlock user{};
  // Four bytes take the terminating zero along with the name.
  std::memcpy(user.user_name, "bob", 4);
  EXPECT_EQ(host.CheckAccount2(11, &user, sizeof(user)), 0u);
  // The block began zeroed, so the default call returned 0 without writing any right into it.
  EXPECT_EQ(user.rights, 0u);
  UserRecord204 record{};
  EXPECT_EQ(host.CheckAccount(11, &record), 0u);
  EXPECT_EQ(record.rights, 0u);
  EXPECT_TRUE(host.IsCallbackRegistered(0, &host));
  EXPECT_FALSE(host.OnDbOpen(1, nullptr));
  EXPECT_EQ(host.Reserved27(5), 0u);
}

}  // namespace
