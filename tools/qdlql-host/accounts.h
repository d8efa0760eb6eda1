// The account file of qdlql-host: one user a line with a salted PBKDF2-HMAC-SHA256
// hash of the password (never the password), read and written with mode 0600.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qdhost {

// Line format (text, one account a line, "#" starts a comment):
//   <user>:<rights hex>:<iterations>:<salt hex, 16 bytes>:<hash hex, 32 bytes>
// user: 1 to 32 characters, no ':' and no control characters. rights: the
// rights word given to the user at login (0x0110: ordinary and option-5 login).
struct Account {
  std::string user;
  uint16_t rights = 0x0110;
  uint32_t iterations = 0;
  std::vector<uint8_t> salt;
  std::vector<uint8_t> hash;
};

inline constexpr uint32_t kDefaultIterations = 200000;
inline constexpr uint32_t kMaxIterations = 10000000;

// Parses the file; lines that do not parse are skipped and counted in *bad.
// Nothing when the file cannot be read.
std::optional<std::vector<Account>> LoadAccounts(const std::string& path, int* bad = nullptr);

// Adds or replaces the user with a new salt and hash and writes the file
// atomically with mode 0600 (folders made 0700). False with a message in *error.
bool SetAccount(const std::string& path, const std::string& user, const std::string& password,
                uint16_t rights, uint32_t iterations, std::string* error);

// Whether the password matches (constant-time compare of the hashes).
bool CheckPassword(const Account& account, const std::string& password);

bool ValidUserName(const std::string& user);

// The login check: the account of `user` when its password matches, else
// nothing. One hash is derived whether the user exists or not (an unknown user
// is checked against a stand-in account with the default cost), so the time
// does not tell which names exist. An empty password never matches.
std::optional<Account> CheckLogin(const std::vector<Account>& accounts, const std::string& user,
                                  const std::string& password);

}  // namespace qdhost
