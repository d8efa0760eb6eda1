// Tests of BlowfishContext: the tables from pi, the published vectors, a cross-check
// against OpenSSL's Blowfish for random keys and blocks, the little-endian halves of
// the byte walks and the rule for a length that is not a multiple of 8.
#include "core/blowfish.h"

#include <gtest/gtest.h>

// OpenSSL keeps Blowfish as a deprecated legacy cipher; it is only the reference here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The generated tables, checked directly.
#include "core/blowfish_tables.inc"

TEST(BlowfishTablesTest, DigitsOfPiAtBothEnds) {
  EXPECT_EQ(kBlowfishInitP[0], 0x243F6A88u);
  EXPECT_EQ(kBlowfishInitP[17], 0x8979FB1Bu);
  EXPECT_EQ(kBlowfishInitS[0][0], 0xD1310BA6u);
  EXPECT_EQ(kBlowfishInitS[3][255], 0x3AC372E6u);
}

struct Vector {
  const char* key;     // hex, big-endian bytes as published
  u32 plain[2];        // the published plaintext as two words
  u32 cipher[2];
};

// Published Blowfish test vectors (key, plaintext, ciphertext).
const Vector kVectors[] = {
    {"0000000000000000", {0x00000000, 0x00000000}, {0x4EF99745, 0x6198DD78}},
    {"FFFFFFFFFFFFFFFF", {0xFFFFFFFF, 0xFFFFFFFF}, {0x51866FD5, 0xB85ECB8A}},
    {"3000000000000000", {0x10000000, 0x00000001}, {0x7D856F9A, 0x613063F2}},
    {"1111111111111111", {0x11111111, 0x11111111}, {0x2466DD87, 0x8B963C9D}},
    {"0123456789ABCDEF", {0x11111111, 0x11111111}, {0x61F9C380, 0x2281B096}},
    {"FEDCBA9876543210", {0x01234567, 0x89ABCDEF}, {0x0ACEAB0F, 0xC6A0A28D}},
};

std::vector<u8> FromHex(const std::string& hex) {
  std::vector<u8> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<u8>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(BlowfishTest, PublishedVectorsBothWays) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.key);
    const std::vector<u8> key = FromHex(v.key);
    BlowfishContext bf;
    ASSERT_TRUE(bf.SetKey(key.data(), static_cast<i32>(key.size())));
    u32 left = v.plain[0], right = v.plain[1];
    bf.EncryptBlock(left, right);
    EXPECT_EQ(left, v.cipher[0]);
    EXPECT_EQ(right, v.cipher[1]);
    bf.DecryptBlock(left, right);
    EXPECT_EQ(left, v.plain[0]);
    EXPECT_EQ(right, v.plain[1]);
  }
}

TEST(BlowfishTest, MatchesOpenSslForRandomKeysAndBlocks) {
  std::mt19937 rng(20240131);
  for (int round = 0; round < 200; ++round) {
    // Key lengths 1..72 cover the short keys and the longest that still matter.
    const int length = 1 + static_cast<int>(rng() % 72);
    std::vector<u8> key(length);
    for (u8& b : key) b = static_cast<u8>(rng());
    BlowfishContext ours;
    ASSERT_TRUE(ours.SetKey(key.data(), length));
    BF_KEY theirs;
    BF_set_key(&theirs, length, key.data());

    // Word form: both take the halves as numbers.
    u32 left = static_cast<u32>(rng()), right = static_cast<u32>(rng());
    BF_LONG data[2] = {left, right};
    ours.EncryptBlock(left, right);
    BF_encrypt(data, &theirs);
    ASSERT_EQ(left, data[0]) << "key length " << length;
    ASSERT_EQ(right, data[1]);

    // Byte form: our halves are little-endian, OpenSSL's big-endian, so the same
    // block goes to OpenSSL with each 4-byte half reversed.
    u8 block[8];
    for (u8& b : block) b = static_cast<u8>(rng());
    u8 swapped[8];
    for (int i = 0; i < 8; ++i) swapped[i] = block[(i / 4) * 4 + 3 - i % 4];
    u8 our_out[8];
    ours.EncryptEcb(block, our_out, 8);
    u8 their_out[8];
    BF_ecb_encrypt(swapped, their_out, &theirs, BF_ENCRYPT);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(our_out[i], their_out[(i / 4) * 4 + 3 - i % 4]) << i;
    u8 back[8];
    ours.DecryptEcb(our_out, back, 8);
    ASSERT_EQ(std::memcmp(back, block, 8), 0);
  }
}

TEST(BlowfishTest, HalvesAreLittleEndian) {
  BlowfishContext bf;
  const u8 key[] = {'k', 'e', 'y'};
  ASSERT_TRUE(bf.SetKey(key, 3));
  const u8 block[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  u32 left = 0x04030201, right = 0x08070605;
  bf.EncryptBlock(left, right);
  u8 out[8];
  bf.EncryptEcb(block, out, 8);
  u32 got_left, got_right;
  std::memcpy(&got_left, out, 4);  // the test host is little-endian, as the wire is
  std::memcpy(&got_right, out + 4, 4);
  EXPECT_EQ(got_left, left);
  EXPECT_EQ(got_right, right);
}

TEST(BlowfishTest, RefusesEmptyKeyAndKeepsOldKey) {
  BlowfishContext bf;
  const u8 key[] = {1, 2, 3, 4};
  ASSERT_TRUE(bf.SetKey(key, 4));
  u32 l1 = 7, r1 = 9;
  bf.EncryptBlock(l1, r1);
  EXPECT_FALSE(bf.SetKey(key, 0));
  EXPECT_FALSE(bf.SetKey(nullptr, 4));
  EXPECT_FALSE(bf.SetKey(key, -3));
  u32 l2 = 7, r2 = 9;
  bf.EncryptBlock(l2, r2);
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(r1, r2);
}

TEST(BlowfishTest, KeyBytesFoldCyclically) {
  // "ab" folded cyclically is "abab...": the same schedule as the 72-byte repeat.
  const u8 short_key[] = {'a', 'b'};
  u8 long_key[72];
  for (int i = 0; i < 72; ++i) long_key[i] = short_key[i % 2];
  BlowfishContext a, b;
  ASSERT_TRUE(a.SetKey(short_key, 2));
  ASSERT_TRUE(b.SetKey(long_key, 72));
  u32 la = 1, ra = 2, lb = 1, rb = 2;
  a.EncryptBlock(la, ra);
  b.EncryptBlock(lb, rb);
  EXPECT_EQ(la, lb);
  EXPECT_EQ(ra, rb);
}

class BlowfishEcbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user-key cipher key: the default text and zero bytes up to 16.
    u8 key[16] = {};
    std::memcpy(key, "qwzrtkpvmxsulyb", 15);
    ASSERT_TRUE(bf_.SetKey(key, 16));
  }
  BlowfishContext bf_;
};

TEST_F(BlowfishEcbTest, UserKeyFieldRoundTrip) {
  // A user name padded to 32 bytes, enciphered and deciphered again.
  u8 plain[32] = {};
  std::memcpy(plain, "operator", 8);
  u8 cipher[32];
  bf_.EncryptEcb(plain, cipher, 32);
  EXPECT_NE(std::memcmp(plain, cipher, 32), 0);
  u8 back[32] = {};
  bf_.DecryptEcb(cipher, back, 32);
  EXPECT_EQ(std::memcmp(plain, back, 32), 0);
  // In place: source and destination the same buffer.
  bf_.DecryptEcb(cipher, cipher, 32);
  EXPECT_EQ(std::memcmp(plain, cipher, 32), 0);
}

TEST_F(BlowfishEcbTest, ShortLastBlockIsDecipheredWhole) {
  u8 plain[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  u8 cipher[16];
  bf_.EncryptEcb(plain, cipher, 16);
  // Length 9: the second block is deciphered whole, all 16 bytes come back.
  u8 out[24];
  std::memset(out, 0xEE, sizeof(out));
  bf_.DecryptEcb(cipher, out, 9);
  EXPECT_EQ(std::memcmp(out, plain, 16), 0);
  EXPECT_EQ(out[16], 0xEE) << "nothing past the rounded-up length is written";
  EXPECT_EQ(BlowfishContext::EcbSpan(9), 16u);
  EXPECT_EQ(BlowfishContext::EcbSpan(16), 16u);
  EXPECT_EQ(BlowfishContext::EcbSpan(0), 0u);
  // Length 0 touches nothing.
  u8 untouched[8];
  std::memset(untouched, 0x5A, 8);
  bf_.DecryptEcb(cipher, untouched, 0);
  for (u8 b : untouched) EXPECT_EQ(b, 0x5A);
}

TEST_F(BlowfishEcbTest, EachBlockStandsAlone) {
  // ECB: equal plaintext blocks give equal ciphertext blocks.
  u8 plain[16] = {};
  u8 cipher[16];
  bf_.EncryptEcb(plain, cipher, 16);
  EXPECT_EQ(std::memcmp(cipher, cipher + 8, 8), 0);
}

}  // namespace
