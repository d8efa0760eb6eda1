// CValidKey: the cipher key from "Qen6cam.ini", the user-key file in the
// executable's folder, and the hex and Blowfish decoding of its entries.
#include "server/cvalid_key.h"

#include <cstring>
#include <mutex>

#include "core/app_folders.h"
#include "core/path_helpers.h"
#include "core/qd_lqlserver_app.h"
#include "platform/profile.h"
#include "platform/wipe.h"
#include "server/user_block_mapping.h"

namespace {

constexpr const char* kCipherKeyFile = "Qen6cam.ini";  // bare name: the Windows folder
constexpr const char* kUserKeyFileName = "QenWebcamUserKey.ini";
constexpr u32 kValueBytes = 256;  // an entry is read into 256 bytes, terminator included

// Guards g_strWebcamUserKey (every server's worker writes it) and the test path.
std::mutex g_key_file_mutex;
std::string g_key_file_for_testing;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Equal texts, in a time that depends on the lengths only.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

CValidKey::CValidKey() = default;

CValidKey::~CValidKey() = default;  // the cipher wipes its schedule

BOOL CValidKey::LoadKey() {
  // 16 bytes of room: at most 15 characters and a terminator; the rest stays 0.
  char key[kValueBytes] = {};
  const std::string fallback = plat::GetProfileString(g_strProgramFolder + "QenLan.ini", "Security",
                                                      kWebCamKeySetting, kWebCamDefaultKey);
  plat::GetPrivateProfileStringA("WebCam", "Key", fallback.c_str(), key, kWebCamKeyBytes,
                                 kCipherKeyFile);
  cipher_.SetKey(reinterpret_cast<const u8*>(key), static_cast<i32>(kWebCamKeyBytes));
  plat::WipeMemory(key, sizeof(key));

  key_file_ = UserKeyFilePath();
  std::lock_guard<std::mutex> lock(g_key_file_mutex);
  g_strWebcamUserKey = key_file_;
  return TRUE;
}

BOOL CValidKey::LookUpUser(std::string_view key_text, std::string* user, std::string* password) {
  if (key_text.empty() || key_file_.empty()) return FALSE;
  std::string value;
  bool found = false;
  for (auto& entry : plat::GetProfileSection(key_file_, "Key")) {
    // Every entry is compared, so the time does not tell where a match lies.
    if (SameText(entry.first, key_text) && !found) {
      value = entry.second;
      found = true;
    }
    plat::WipeMemory(entry.second.data(), entry.second.size());
  }
  if (!found || value.empty()) return FALSE;
  if (value.size() > kValueBytes - 1) value.resize(kValueBytes - 1);
  const size_t split = value.find('_');
  if (split == std::string::npos) {
    plat::WipeMemory(value.data(), value.size());
    return FALSE;
  }
  std::string got_user;
  std::string got_password;
  DecodeField(std::string_view(value).substr(0, split), &got_user);
  DecodeField(std::string_view(value).substr(split + 1), &got_password);
  plat::WipeMemory(value.data(), value.size());
  if (user != nullptr) *user = std::move(got_user);
  if (password != nullptr) *password = std::move(got_password);
  plat::WipeMemory(got_password.data(), got_password.size());
  return TRUE;
}

void CValidKey::DecodeField(std::string_view hex, std::string* out) const {
  out->clear();
  if (hex.empty()) return;
  u8 cipher_text[kValueBytes] = {};
  u8 plain[kValueBytes] = {};
  HexToBytes(hex, cipher_text, sizeof(cipher_text));
  cipher_.DecryptEcb(cipher_text, plain, kWebCamFieldBytes);
  out->assign(reinterpret_cast<const char*>(plain), strnlen(reinterpret_cast<const char*>(plain),
                                                            kWebCamFieldBytes));
  plat::WipeMemory(cipher_text, sizeof(cipher_text));
  plat::WipeMemory(plain, sizeof(plain));
}

void CValidKey::HexToBytes(std::string_view hex, u8* out, size_t out_size) {
  if (out == nullptr) return;
  const size_t count = hex.size() / 2;
  for (size_t i = 0; i < count && i < out_size; ++i) {
    unsigned value = 0;
    for (size_t j = 0; j < 2; ++j) {
      const int digit = HexDigit(hex[2 * i + j]);
      if (digit < 0) break;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    out[i] = static_cast<u8>(value);
  }
}

std::string CValidKey::UserKeyFilePath() {
  {
    std::lock_guard<std::mutex> lock(g_key_file_mutex);
    if (!g_key_file_for_testing.empty()) return g_key_file_for_testing;
  }
  std::string folder;
  GetModuleFolder(nullptr, folder);  // the executable's folder, with its backslash
  if (folder.empty()) return std::string();
  return folder + kUserKeyFileName;
}

void CValidKey::SetUserKeyFileForTesting(std::string windows_path) {
  std::lock_guard<std::mutex> lock(g_key_file_mutex);
  g_key_file_for_testing = std::move(windows_path);
}
