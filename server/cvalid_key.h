// CValidKey: the web-camera user-key lookup of a login. It keys a Blowfish
// cipher from "Qen6cam.ini" [WebCam] "Key" and deciphers the user name and
// password that "QenWebcamUserKey.ini" [Key] keeps under a user key text.
#pragma once

#include <string>
#include <string_view>

#include "core/blowfish.h"
#include "core/qd_types.h"

// The cipher key when "Qen6cam.ini" has none: the setting "QenLan.ini"
// [Security] kWebCamKeySetting in the program folder, whose own default is
// kWebCamDefaultKey (the key the installations' user-key files are made with).
inline constexpr const char* kWebCamKeySetting = "WebCamDefaultKey";
inline constexpr const char* kWebCamDefaultKey = "qwzrtkpvmxsulyb";
// Characters of the cipher key text that are used; the key is that text
// followed by zero bytes up to kWebCamKeyBytes.
inline constexpr u32 kWebCamKeyChars = 15;
inline constexpr u32 kWebCamKeyBytes = 16;
// Ciphertext bytes of one field that are deciphered (64 hexadecimal digits).
inline constexpr u32 kWebCamFieldBytes = 32;

// One user-key lookup: made on the worker's stack for one login, keyed by
// LoadKey, used for one LookUpUser and destroyed; the settings are read anew
// each time, so changes take effect with the next login. Owns its cipher
// context (wiped when destroyed); not copyable; not thread-safe.
class CValidKey {
 public:
  CValidKey();
  virtual ~CValidKey();
  CValidKey(const CValidKey&) = delete;
  CValidKey& operator=(const CValidKey&) = delete;

  // Reads the cipher key, keys the cipher and notes the user-key file's path
  // (also in g_strWebcamUserKey). Returns 1.
  BOOL LoadKey();

  // The entry of `key_text` in [Key] of the user-key file: "<user hex>_<password
  // hex>", each the ciphertext of a zero-terminated field (an empty text is an
  // empty field). The key text is matched exactly as it stands (case, blanks and
  // all) against the key names of the file; an empty text is never found. TRUE
  // and both outs set when an entry with an underscore exists; else FALSE and
  // the outs untouched.
  BOOL LookUpUser(std::string_view key_text, std::string* user, std::string* password);

  // byte i := the two characters at 2i read as a hexadecimal number (a
  // character that is not a hexadecimal digit ends it; none gives 0), for i
  // below half the text's length and below out_size.
  static void HexToBytes(std::string_view hex, u8* out, size_t out_size);

  // The user-key file: "QenWebcamUserKey.ini" in the folder of the process's
  // executable (Windows form), unless a test set another.
  static std::string UserKeyFilePath();
  // Replaces the user-key file's path (Windows form); empty restores the rule.
  static void SetUserKeyFileForTesting(std::string windows_path);

 private:
  // Deciphers one field's hex text into `out` (at most kWebCamFieldBytes chars).
  void DecodeField(std::string_view hex, std::string* out) const;

  BlowfishContext cipher_;
  std::string key_file_;  // set by LoadKey
};
