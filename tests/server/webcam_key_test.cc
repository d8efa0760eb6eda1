// CValidKey: the cipher key of "Qen6cam.ini" (and its setting), the user-key
// file's entries, the exact key-name match and the hex and Blowfish decoding.
#include <cstring>

#include "core/blowfish.h"
#include "core/qd_lqlserver_app.h"
#include "server/cvalid_key.h"
#include "tests/server/server_test_util.h"

namespace {

using namespace server_test;

// The 64-digit hex ciphertext of a field (zero-padded to 32 bytes) under the key
// text followed by zero bytes up to 16.
std::string CipherHex(const std::string& text, const std::string& key_text = kWebCamDefaultKey,
                      bool lower = false) {
  BlowfishContext cipher;
  u8 key[16] = {};
  std::memcpy(key, key_text.data(), std::min<size_t>(key_text.size(), 16));
  cipher.SetKey(key, 16);
  u8 plain[32] = {};
  std::memcpy(plain, text.data(), std::min<size_t>(text.size(), 32));
  u8 out[32];
  cipher.EncryptEcb(plain, out, 32);
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string hex;
  for (u8 b : out) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

class WebcamKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { CValidKey::SetUserKeyFileForTesting(""); }
  void TearDown() override { CValidKey::SetUserKeyFileForTesting(""); }
  void Keys(const std::string& entries) {
    const std::string file = env_.WriteProgramFile("keys.ini", "[Key]\n" + entries);
    CValidKey::SetUserKeyFileForTesting(plat::ToWindowsPath(file));
  }
  // The lookup of `key_text`: "user:password", or "(none)".
  std::string Look(const std::string& key_text) {
    CValidKey valid;
    EXPECT_TRUE(valid.LoadKey());
    std::string user = "u?", password = "p?";
    if (!valid.LookUpUser(key_text, &user, &password)) {
      EXPECT_EQ(user, "u?") << "the outs are set only when found";
      return "(none)";
    }
    return user + ":" + password;
  }
  ServerEnv env_;
};

TEST_F(WebcamKeyTest, EntriesUnderTheDefaultKey) {
  Keys("cam1=" + CipherHex("viewer") + "_" + CipherHex("s3cret", kWebCamDefaultKey, true) + "\n" +
       "only_user=" + CipherHex("solo") + "_\n" + "guest=_\n" + "nounderscore=" + CipherHex("x") + "\n" +
       "Spaced Key=" + CipherHex("sp") + "_\n");
  struct Case {
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"cam1", "viewer:s3cret"},  // either case of hex digits
      {"only_user", "solo:"},
      {"guest", ":"},             // an underscore alone: both fields empty
      {"nounderscore", "(none)"},
      {"CAM1", "(none)"},         // the key text must match as it stands
      {"cam1 ", "(none)"},
      {"Spaced Key", "sp:"},
      {"", "(none)"},
      {"missing", "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Look(c.key), c.expected);
  }
}

TEST_F(WebcamKeyTest, CipherKeyFromQen6camIniAndFromTheSetting) {
  // Only the first 15 characters of a 20-character key, then a zero byte, key the cipher.
  const std::string long_key = "ABCDEFGHIJKLMNOPQRST";
  env_.WriteWindowsFile("Qen6cam.ini", "[WebCam]\nKey=" + long_key + "\n");
  Keys("k=" + CipherHex("cut", long_key.substr(0, 15)) + "_\n" + "d=" + CipherHex("dflt") + "_\n");
  EXPECT_EQ(Look("k"), "cut:");
  EXPECT_NE(Look("d"), "dflt:") << "a wrong key gives unreadable names";

  // Without Qen6cam.ini the setting gives the key; without the setting, the default.
  env_.WriteWindowsFile("Qen6cam.ini", "");
  EXPECT_EQ(Look("d"), "dflt:");
  env_.WriteProgramFile("QenLan.ini", "[Security]\nWebCamDefaultKey=otherkey\n");
  Keys("o=" + CipherHex("other", "otherkey") + "_\n");
  EXPECT_EQ(Look("o"), "other:");
}

TEST_F(WebcamKeyTest, ShortAndBadHexDecodeAsTheirDigitsGive) {
  // Ten digits: five bytes, the rest of the 32 zero before deciphering.
  const std::string full = CipherHex("abc");
  Keys("ten=" + full.substr(0, 10) + "_\n");
  CValidKey valid;
  ASSERT_TRUE(valid.LoadKey());
  std::string user, password;
  ASSERT_TRUE(valid.LookUpUser("ten", &user, &password));
  EXPECT_LE(user.size(), 32u);

  u8 bytes[4] = {9, 9, 9, 9};
  CValidKey::HexToBytes("4g" "g4" "Ff" "1", bytes, sizeof(bytes));
  EXPECT_EQ(bytes[0], 0x04) << "a non-digit ends the number";
  EXPECT_EQ(bytes[1], 0x00) << "no digit gives 0";
  EXPECT_EQ(bytes[2], 0xFF);
  EXPECT_EQ(bytes[3], 9) << "an odd last digit is not read";
  u8 small[2] = {};
  CValidKey::HexToBytes("0102030405", small, sizeof(small));  // never past the buffer
  EXPECT_EQ(small[1], 0x02);
}

TEST_F(WebcamKeyTest, UserKeyFileIsInTheExecutablesFolder) {
  const std::string path = CValidKey::UserKeyFilePath();
  ASSERT_FALSE(path.empty());
  EXPECT_NE(path.find("\\QenWebcamUserKey.ini"), std::string::npos) << path;
  CValidKey valid;
  valid.LoadKey();
  EXPECT_EQ(g_strWebcamUserKey, path);
}

}  // namespace
