// The account file of qdlql-host and qdlql-storage: one user a line with a salted
// PBKDF2-HMAC-SHA256 hash of the password (never the password). Files another
// user could write are refused; edits keep every other line byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qdhost {

// Line format (text, one account a line, "#" starts a comment):
//   <user>:<rights hex>:<iterations>:<salt hex, 16 bytes>:<hash hex, 32 bytes>
// user: 1 to 32 characters, no ':', no control characters, not starting with '#'.
// rights: the rights word given to the user at login (0x0110: ordinary and
// option-5 login). A line may end in "\r\n"; the CR is not part of the line.
struct Account {
  std::string user;
  uint16_t rights = 0x0110;
  uint32_t iterations = 0;
  std::vector<uint8_t> salt;
  std::vector<uint8_t> hash;
};

inline constexpr uint32_t kDefaultIterations = 200000;
inline constexpr uint32_t kMaxIterations = 10000000;
inline constexpr std::size_t kMaxPassword = 32;       // what the login block carries
inline constexpr std::size_t kMaxFileBytes = 4 << 20;  // a larger account file is refused
inline constexpr uint16_t kLoginRights = 0x0110;      // ordinary login | option-5 login

// One line of the file as read: its bytes without the line end, the end ("\n",
// "\r\n", or "\r" or "" for a last line without "\n"), and the account when it
// parses. Writing text + end for every line gives back the file's bytes.
struct AccountLine {
  std::string text;
  std::string end;
  std::optional<Account> account;
  bool IsNote() const { return text.empty() || text[0] == '#'; }  // blank or comment
};

struct AccountFile {
  std::vector<AccountLine> lines;
  std::vector<Account> Accounts() const;
  // 1-based numbers of the lines that are neither notes nor accounts.
  std::vector<int> BadLines() const;
};

enum class ReadResult { kOk, kMissing, kRefused };

// Reads the file after the ownership check: the file (the target of a symbolic
// link) and its folder must belong to this user (or root) and must not be
// writable by group or others; the file must be a regular file of at most
// kMaxFileBytes. kMissing when there is no file (its folder may still be
// refused); kRefused with the reason, naming the file, in *error.
ReadResult ReadAccountFile(const std::string& path, AccountFile* file, std::string* error);

// The accounts of the file; nothing when it is missing or refused (*error says
// why, *bad counts the lines that do not parse).
std::optional<std::vector<Account>> LoadAccounts(const std::string& path, int* bad = nullptr,
                                                 std::string* error = nullptr);

// Edits. Each reads the file (refusing as ReadAccountFile does, and when it
// exists but cannot be read), changes the lines of the user only, and replaces
// the file atomically: through a symbolic link its target is replaced, an
// existing file keeps its owner, group and mode, a new one gets mode 0600 (and
// missing folders 0700). False with a message in *error; the file is unchanged.

// Adds the user, or gives an existing one a new password and these rights.
bool SetAccount(const std::string& path, const std::string& user, const std::string& password,
                uint16_t rights, uint32_t iterations, std::string* error);
// Gives an existing user a new password (rights kept); refused for an unknown user.
bool SetPassword(const std::string& path, const std::string& user, const std::string& password,
                 uint32_t iterations, std::string* error);
// Removes every account line of the user; refused for an unknown user.
bool DeleteAccount(const std::string& path, const std::string& user, std::string* error);

// Whether the password matches (constant-time compare of the hashes).
bool CheckPassword(const Account& account, const std::string& password);

bool ValidUserName(const std::string& user);
// Why the name, password or rights text cannot be used; empty when they can.
std::string UserNameProblem(const std::string& user);
std::string PasswordProblem(const std::string& password);
// Parses a rights word ("0110", "0x0110"); needs a login right.
std::string ParseRights(const std::string& text, uint16_t* rights);

// The default account file: $XDG_CONFIG_HOME/qdlql/<name>, else
// <home>/.config/qdlql/<name> with the home folder from $HOME or the user
// database. Empty when no home folder is known (the caller names a file).
std::string DefaultAccountsPath(const char* name);

// The login check: the account of `user` when its password matches, else
// nothing. One hash is derived whether the user exists or not (an unknown user
// is checked against a stand-in account with the default cost), so the time
// does not tell which names exist. An empty password never matches.
std::optional<Account> CheckLogin(const std::vector<Account>& accounts, const std::string& user,
                                  const std::string& password);

}  // namespace qdhost
