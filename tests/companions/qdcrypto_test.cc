// Tests of QdCrypto.so: key generation and its size floor, the two-call export,
// RSA-OAEP round trips with exported keys, and refusal of wrong keys and blobs.
#include "companions/QdCrypto/QdCrypto.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The first call, with a null buffer, asks for the length and the second fills the buffer. A
// failure in either gives an empty vector, which callers must check for.
std::vector<u8> ExportBlob(BOOL (*export_fn)(u32, u32*, u8*), u32 key) {
  u32 length = 0;
  if (!export_fn(key, &length, nullptr) || length == 0) return {};
  std::vector<u8> blob(length);
  if (!export_fn(key, &length, blob.data())) return {};
  // The second call may report fewer bytes than the first, so the blob is trimmed to what was
  // really written.
  blob.resize(length);
  return blob;
}

// d2i_PUBKEY advances the pointer it is given, hence the separate p. A blob that does not parse
// gives 0 bits, and EVP_PKEY_free accepts the null key.
int PublicKeyBits(const std::vector<u8>& blob) {
  const unsigned char* p = blob.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(blob.size()));
  const int bits = key != nullptr ? EVP_PKEY_get_bits(key) : 0;
  EVP_PKEY_free(key);
  return bits;
}

// The explicit length keeps zero bytes inside a cipher, where a C string would stop early.
std::string Text(const QdCryptResult* result) {
  return std::string(reinterpret_cast<const char*>(result->data), result->length);
}

// One context with one key pair and its exported blobs, made once for the suite.
class CryptoTest : public ::testing::Test {
 protected:
  // The tests share this context and key, so none of them may destroy either. Nothing is asserted
  // here; a failed setup shows up in the tests that use the values.
  static void SetUpTestSuite() {
    context_ = QdCrypInit(0, 0);
    key_ = QdCryptGenKey(context_, kQdCryptFlagsDefault);
    public_ = ExportBlob(QdExportPublicKey, key_);
    private_ = ExportBlob(QdExportPrivateKey, key_);
  }
  // Ending the context also ends its keys, so key_ needs no destroy call of its own.
  static void TearDownTestSuite() { QdCrypUninit(context_); }

  // Returns null on refusal; otherwise the caller must release the result with QdFreeCryptBuffer.
  // The same holds for Decrypt.
  static QdCryptResult* Encrypt(const std::string& text, const std::vector<u8>& blob) {
    return QdEncryptByKey(context_, blob.data(), static_cast<u32>(blob.size()),
                          reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()));
  }
  static QdCryptResult* Decrypt(const QdCryptResult* cipher, const std::vector<u8>& blob) {
    return QdDecryptByKey(context_, blob.data(), static_cast<u32>(blob.size()), cipher->data, cipher->length);
  }

  static u32 context_;
  static u32 key_;
  static std::vector<u8> public_;
  static std::vector<u8> private_;
};
u32 CryptoTest::context_ = 0;
u32 CryptoTest::key_ = 0;
std::vector<u8> CryptoTest::public_;
std::vector<u8> CryptoTest::private_;

TEST_F(CryptoTest, ExportedPublicKeyEnciphersForThePrivateKey) {
  ASSERT_NE(key_, 0u);
  ASSERT_FALSE(public_.empty());
  ASSERT_FALSE(private_.empty());
  // The lengths are 12, 1 and 500 bytes. OAEP padding leaves less than 256 bytes of text per
  // 2048-bit block, so the last one must be split over several blocks and joined again.
  for (const std::string& text : {std::string("admin:secret"), std::string(":"), std::string(500, 'x')}) {
    QdCryptResult* cipher = Encrypt(text, public_);
    ASSERT_NE(cipher, nullptr);
    EXPECT_EQ(cipher->length % 256, 0u) << "whole 2048-bit blocks";
    // The cipher does not begin with the text (for a text of one byte a random
    // first byte matches one time in 256: only texts of 5 bytes and more).
    if (text.size() >= 5) {
      EXPECT_NE(Text(cipher).find(text.substr(0, 5)), 0u);
    }
    QdCryptResult* plain = Decrypt(cipher, private_);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(Text(plain), text);
    // The terminator is not counted in length, so the result's buffer must hold at least length +
    // 1 bytes.
    EXPECT_EQ(plain->data[plain->length], 0) << "terminated beyond its length";
    QdFreeCryptBuffer(plain);
    QdFreeCryptBuffer(cipher);
  }
}

TEST_F(CryptoTest, TwoCallExportReportsTheLengthAndRefusesShortBuffers) {
  u32 length = 0;
  ASSERT_EQ(QdExportPublicKey(key_, &length, nullptr), 1);
  EXPECT_EQ(length, public_.size());
  std::vector<u8> small(length - 1);
  // The length argument is the buffer's capacity going in and the size needed coming out, even on
  // refusal, so a separate variable keeps length intact for the comparison.
  u32 small_length = length - 1;
  EXPECT_EQ(QdExportPublicKey(key_, &small_length, small.data()), 0);
  EXPECT_EQ(small_length, length) << "the size needed";
  EXPECT_EQ(QdExportPublicKey(key_, nullptr, nullptr), 0);
  EXPECT_EQ(QdExportPublicKey(0xDEAD, &length, nullptr), 0);
}

TEST_F(CryptoTest, AnotherKeyOrABadBlobDoesNotDecipher) {
  // The second key lives in the same context as key_, so the refusal below comes from the key
  // itself and not from a different context.
  const u32 other = QdCryptGenKey(context_, kQdCryptFlagsDefault);
  ASSERT_NE(other, 0u);
  const std::vector<u8> other_private = ExportBlob(QdExportPrivateKey, other);
  QdCryptResult* cipher = Encrypt("admin:secret", public_);
  ASSERT_NE(cipher, nullptr);
  EXPECT_EQ(Decrypt(cipher, other_private), nullptr) << "wrong private key";
  EXPECT_EQ(Decrypt(cipher, public_), nullptr) << "a public blob cannot decipher";
  std::vector<u8> damaged = private_;
  // A DER sequence starts with 0x30, which this turns into 0xCF.
  damaged[0] ^= 0xFF;  // no DER sequence any more
  EXPECT_EQ(Decrypt(cipher, damaged), nullptr);
  // This copies only the struct, so data still belongs to cipher and is freed once, through
  // cipher. The 12-byte text makes one block of 256 bytes, so the length passed is 255.
  QdCryptResult shortened = *cipher;
  shortened.length = cipher->length - 1;  // not whole blocks
  EXPECT_EQ(QdDecryptByKey(context_, private_.data(), static_cast<u32>(private_.size()), cipher->data,
                           shortened.length),
            nullptr);
  EXPECT_EQ(QdDecryptByKey(0, private_.data(), static_cast<u32>(private_.size()), cipher->data, cipher->length),
            nullptr)
      << "unknown context";
  EXPECT_EQ(Encrypt("x", private_), nullptr) << "a private blob is no public key";
  QdFreeCryptBuffer(cipher);
  EXPECT_EQ(QdCryptDestroyKey(other), 1);
  // A handle is good for one destroy; the repeat must report 0 and do no harm.
  EXPECT_EQ(QdCryptDestroyKey(other), 0);
  QdFreeCryptBuffer(nullptr);
}

TEST(CryptoKeySizeTest, SmallRequestsAreRaisedTo2048Bits) {
  const u32 context = QdCrypInit(1, 0);
  ASSERT_NE(context, 0u);
  for (u32 flags : {0x04000000u, 0x02000000u, 0u}) {
    const u32 key = QdCryptGenKey(context, flags);
    ASSERT_NE(key, 0u) << flags;
    // The size is measured on the exported key, not taken from the library's word. A failed export
    // would give 0 bits and fail here too.
    EXPECT_EQ(PublicKeyBits(ExportBlob(QdExportPublicKey, key)), 2048) << flags;
  }
  EXPECT_EQ(QdCrypUninit(context), 1);
  EXPECT_EQ(QdCrypUninit(context), 0);
}

TEST(CryptoContextTest, UninitEndsTheContextsKeys) {
  const u32 context = QdCrypInit(0, 0);
  const u32 key = QdCryptGenKey(context, kQdCryptFlagsDefault);
  ASSERT_NE(key, 0u);
  ASSERT_EQ(QdCrypUninit(context), 1);
  u32 length = 0;
  // The key was never destroyed by itself, so its handle can only have ended with the context.
  EXPECT_EQ(QdExportPublicKey(key, &length, nullptr), 0);
  // A context that has ended must not issue new keys; 0 is the failure value for a handle.
  EXPECT_EQ(QdCryptGenKey(context, kQdCryptFlagsDefault), 0u);
}

}  // namespace
