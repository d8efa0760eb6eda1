// Account file of qdlql-host and qdlql-storage: the ownership checks, parsing,
// PBKDF2 hashing and the edits that replace the file atomically line by line.
#include "accounts.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qdhost {
namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr int kMaxLines = 100000;

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::vector<uint8_t>> Unhex(const std::string& text, std::size_t bytes) {
  if (text.size() != bytes * 2) return std::nullopt;
  std::vector<uint8_t> out(bytes);
  for (std::size_t i = 0; i < bytes; ++i) {
    const int high = HexDigit(text[i * 2]);
    const int low = HexDigit(text[i * 2 + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return out;
}

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at = line.find(sep); at != std::string::npos; at = line.find(sep, from)) {
    parts.push_back(line.substr(from, at - from));
    from = at + 1;
  }
  parts.push_back(line.substr(from));
  return parts;
}

bool Derive(const std::string& password, const std::vector<uint8_t>& salt, uint32_t iterations,
            std::vector<uint8_t>* out) {
  out->assign(kHashBytes, 0);
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                           static_cast<int>(kHashBytes), out->data()) == 1;
}

std::string Reason() { return std::strerror(errno); }

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool MakeFolders(const std::string& folder) {
  for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    const std::string part = at == std::string::npos ? folder : folder.substr(0, at);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) return true;
  }
}

// The rule sshd calls StrictModes: what this user (or root) owns and nobody
// else may write.
std::string OwnershipProblem(const struct stat& st, const std::string& what, const std::string& path) {
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    return "refusing the account file: " + what + " " + path + " belongs to another user (uid " +
           std::to_string(st.st_uid) + ")";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "refusing the account file: " + what + " " + path + " is writable by group or others (mode " + mode +
           ")";
  }
  return {};
}

// The file an edit or a read works on: the target of a symbolic link, else the path.
bool ResolveTarget(const std::string& path, std::string* target, std::string* error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    *target = path;
    return true;
  }
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) {
    *error = "the account file " + path + " is a symbolic link to nothing (" + Reason() + ")";
    return false;
  }
  *target = resolved;
  return true;
}

std::optional<Account> ParseLine(const std::string& line) {
  const std::vector<std::string> parts = Split(line, ':');
  if (parts.size() != 5 || !ValidUserName(parts[0])) return std::nullopt;
  Account account;
  account.user = parts[0];
  for (char c : parts[1]) {
    if (HexDigit(c) < 0) return std::nullopt;
  }
  char* end = nullptr;
  const unsigned long rights = std::strtoul(parts[1].c_str(), &end, 16);
  if (parts[1].empty() || parts[1].size() > 4 || *end != '\0' || rights > 0xFFFF) return std::nullopt;
  account.rights = static_cast<uint16_t>(rights);
  for (char c : parts[2]) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const unsigned long iterations = std::strtoul(parts[2].c_str(), &end, 10);
  if (parts[2].empty() || parts[2].size() > 9 || iterations == 0 || iterations > kMaxIterations) return std::nullopt;
  account.iterations = static_cast<uint32_t>(iterations);
  auto salt = Unhex(parts[3], kSaltBytes);
  auto hash = Unhex(parts[4], kHashBytes);
  if (!salt || !hash) return std::nullopt;
  account.salt = *salt;
  account.hash = *hash;
  return account;
}

void SplitLines(const std::string& bytes, AccountFile* file) {
  std::size_t from = 0;
  while (from < bytes.size()) {
    const std::size_t newline = bytes.find('\n', from);
    AccountLine line;
    line.text = bytes.substr(from, newline == std::string::npos ? std::string::npos : newline - from);
    line.end = newline == std::string::npos ? "" : "\n";
    if (!line.text.empty() && line.text.back() == '\r') {
      line.text.pop_back();
      line.end.insert(0, "\r");
    }
    if (!line.IsNote()) line.account = ParseLine(line.text);
    file->lines.push_back(std::move(line));
    if (newline == std::string::npos) break;
    from = newline + 1;
  }
}

std::string FormatAccount(const Account& a) {
  char rights_text[8];
  std::snprintf(rights_text, sizeof(rights_text), "%04x", a.rights);
  return a.user + ":" + rights_text + ":" + std::to_string(a.iterations) + ":" + Hex(a.salt) + ":" + Hex(a.hash);
}

bool MakeAccount(const std::string& user, const std::string& password, uint16_t rights, uint32_t iterations,
                 Account* account, std::string* error) {
  account->user = user;
  account->rights = rights;
  account->iterations = iterations;
  account->salt.resize(kSaltBytes);
  if (RAND_bytes(account->salt.data(), static_cast<int>(kSaltBytes)) != 1 ||
      !Derive(password, account->salt, iterations, &account->hash)) {
    *error = "cannot derive the password hash";
    return false;
  }
  return true;
}

// Writes the lines to a fresh file beside `target` with the metadata of the
// existing file (or 0600) and renames it over `target`.
bool Replace(const std::string& target, const AccountFile& file, const struct stat* existing, std::string* error) {
  std::string text;
  for (const AccountLine& line : file.lines) text += line.text + line.end;
  std::string temp = target + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot write beside " + target + ": " + Reason();
    return false;
  }
  bool ok = true;
  if (existing != nullptr && (existing->st_uid != geteuid() || existing->st_gid != getegid()) &&
      fchown(fd, existing->st_uid, existing->st_gid) != 0) {
    *error = "cannot keep the owner and group of " + target + ": " + Reason();
    ok = false;
  }
  if (ok && fchmod(fd, existing != nullptr ? (existing->st_mode & 07777) : 0600) != 0) {
    *error = "cannot keep the mode of " + target + ": " + Reason();
    ok = false;
  }
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "cannot write " + temp + ": " + Reason();
      ok = false;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (ok && fsync(fd) != 0) {
    *error = "cannot write " + temp + ": " + Reason();
    ok = false;
  }
  close(fd);
  if (ok && rename(temp.c_str(), target.c_str()) != 0) {
    *error = "cannot replace " + target + ": " + Reason();
    ok = false;
  }
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  const int folder = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

// Holds the folder's flock so that two edits do not lose each other's lines.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);  // closing ends the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

// Reads the file for an edit, calls `change` on its lines and writes the result.
template <typename Change>
bool Edit(const std::string& path, std::string* error, Change change) {
  std::string target;
  if (!ResolveTarget(path, &target, error)) return false;
  const std::string folder = FolderOf(target);
  if (!MakeFolders(folder)) {
    *error = "cannot make the folder " + folder + ": " + Reason();
    return false;
  }
  FolderLock lock(folder);
  AccountFile file;
  const ReadResult read = ReadAccountFile(target, &file, error);
  if (read == ReadResult::kRefused) return false;
  struct stat existing {};
  const bool exists = read == ReadResult::kOk && stat(target.c_str(), &existing) == 0;
  if (!exists) {
    file.lines.push_back({"# qdlql accounts: user:rights:iterations:salt:pbkdf2-sha256", "\n", std::nullopt});
  }
  if (!change(&file)) return false;
  return Replace(target, file, exists ? &existing : nullptr, error);
}

}  // namespace

std::vector<Account> AccountFile::Accounts() const {
  std::vector<Account> accounts;
  for (const AccountLine& line : lines) {
    if (line.account) accounts.push_back(*line.account);
  }
  return accounts;
}

std::vector<int> AccountFile::BadLines() const {
  std::vector<int> bad;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].IsNote() && !lines[i].account) bad.push_back(static_cast<int>(i + 1));
  }
  return bad;
}

std::string UserNameProblem(const std::string& user) {
  if (user.empty() || user.size() > 32) return "a user name has 1 to 32 characters";
  if (user[0] == '#') return "a user name cannot start with '#'";
  for (unsigned char c : user) {
    if (c < 0x20 || c == 0x7F) return "a user name cannot hold control characters";
    if (c == ':') return "a user name cannot hold ':'";
  }
  return {};
}

bool ValidUserName(const std::string& user) { return UserNameProblem(user).empty(); }

std::string PasswordProblem(const std::string& password) {
  if (password.empty()) return "the password is empty";
  if (password.size() > kMaxPassword) {
    return "the password is longer than " + std::to_string(kMaxPassword) + " characters (the login cannot carry it)";
  }
  return {};
}

std::string ParseRights(const std::string& text, uint16_t* rights) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
  bool hex = !digits.empty() && digits.size() <= 4;
  for (char c : digits) hex = hex && HexDigit(c) >= 0;
  if (!hex) return "--rights: '" + text + "' is not a hex rights word (0 to ffff)";
  const auto value = static_cast<uint16_t>(std::strtoul(digits.c_str(), nullptr, 16));
  if ((value & kLoginRights) == 0) {
    return "--rights: " + text + " gives no login right (0100 or 0010; the default is 0110)";
  }
  *rights = value;
  return {};
}

ReadResult ReadAccountFile(const std::string& path, AccountFile* file, std::string* error) {
  file->lines.clear();
  std::string target;
  if (!ResolveTarget(path, &target, error)) return ReadResult::kRefused;
  const std::string folder = FolderOf(target);
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) {
    if (std::string problem = OwnershipProblem(st, "its folder", folder); !problem.empty()) {
      *error = problem;
      return ReadResult::kRefused;
    }
  }
  const int fd = open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::kMissing;
    *error = "cannot read the account file " + target + ": " + Reason();
    return ReadResult::kRefused;
  }
  std::string problem;
  if (fstat(fd, &st) != 0) {
    problem = "cannot read the account file " + target + ": " + Reason();
  } else if (!S_ISREG(st.st_mode)) {
    problem = "refusing the account file " + target + ": not a regular file";
  } else if (problem = OwnershipProblem(st, "the file", target); problem.empty() &&
                                                                  st.st_size > static_cast<off_t>(kMaxFileBytes)) {
    problem = "refusing the account file " + target + ": larger than " + std::to_string(kMaxFileBytes) + " bytes";
  }
  std::string bytes;
  if (problem.empty()) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        problem = "cannot read the account file " + target + ": " + Reason();
        break;
      }
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
      if (bytes.size() > kMaxFileBytes) {
        problem = "refusing the account file " + target + ": larger than " + std::to_string(kMaxFileBytes) + " bytes";
        break;
      }
    }
  }
  close(fd);
  if (problem.empty()) {
    SplitLines(bytes, file);
    if (file->lines.size() > static_cast<std::size_t>(kMaxLines)) {
      problem = "refusing the account file " + target + ": more than " + std::to_string(kMaxLines) + " lines";
    }
  }
  if (!problem.empty()) {
    file->lines.clear();
    *error = problem;
    return ReadResult::kRefused;
  }
  return ReadResult::kOk;
}

std::optional<std::vector<Account>> LoadAccounts(const std::string& path, int* bad, std::string* error) {
  AccountFile file;
  std::string why;
  const ReadResult read = ReadAccountFile(path, &file, &why);
  if (error != nullptr) *error = read == ReadResult::kMissing ? "there is no account file " + path : why;
  if (bad != nullptr) *bad = static_cast<int>(file.BadLines().size());
  if (read != ReadResult::kOk) return std::nullopt;
  return file.Accounts();
}

bool SetAccount(const std::string& path, const std::string& user, const std::string& password, uint16_t rights,
                uint32_t iterations, std::string* error) {
  if (std::string problem = UserNameProblem(user); !problem.empty()) {
    *error = problem;
    return false;
  }
  if (std::string problem = PasswordProblem(password); !problem.empty()) {
    *error = problem;
    return false;
  }
  Account account;
  if (!MakeAccount(user, password, rights, iterations, &account, error)) return false;
  return Edit(path, error, [&](AccountFile* file) {
    for (AccountLine& line : file->lines) {
      if (line.account && line.account->user == user) {
        line.text = FormatAccount(account);
        line.account = account;
        return true;
      }
    }
    if (!file->lines.empty() && file->lines.back().end.empty()) file->lines.back().end = "\n";
    file->lines.push_back({FormatAccount(account), "\n", account});
    return true;
  });
}

bool SetPassword(const std::string& path, const std::string& user, const std::string& password,
                 uint32_t iterations, std::string* error) {
  if (std::string problem = PasswordProblem(password); !problem.empty()) {
    *error = problem;
    return false;
  }
  return Edit(path, error, [&](AccountFile* file) {
    for (AccountLine& line : file->lines) {
      if (line.account && line.account->user == user) {
        Account account;
        if (!MakeAccount(user, password, line.account->rights, iterations, &account, error)) return false;
        line.text = FormatAccount(account);
        line.account = account;
        return true;
      }
    }
    *error = "there is no user \"" + user + "\" in " + path;
    return false;
  });
}

bool DeleteAccount(const std::string& path, const std::string& user, std::string* error) {
  return Edit(path, error, [&](AccountFile* file) {
    // Every line of the user goes: a shadowed older line must not come alive.
    const std::size_t before = file->lines.size();
    std::erase_if(file->lines, [&](const AccountLine& line) { return line.account && line.account->user == user; });
    if (file->lines.size() == before) {
      *error = "there is no user \"" + user + "\" in " + path;
      return false;
    }
    return true;
  });
}

bool CheckPassword(const Account& account, const std::string& password) {
  std::vector<uint8_t> hash;
  if (!Derive(password, account.salt, account.iterations, &hash)) return false;
  const bool same =
      hash.size() == account.hash.size() && CRYPTO_memcmp(hash.data(), account.hash.data(), hash.size()) == 0;
  OPENSSL_cleanse(hash.data(), hash.size());
  return same;
}

std::string DefaultAccountsPath(const char* name) {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/qdlql/" + name;
  }
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
    home = env;
  } else {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      home = found->pw_dir;
    }
  }
  if (home.empty()) return {};
  return home + "/.config/qdlql/" + name;
}

std::optional<Account> CheckLogin(const std::vector<Account>& accounts, const std::string& user,
                                  const std::string& password) {
  static const Account kStandIn = [] {
    Account account;
    account.user = "";
    account.iterations = kDefaultIterations;
    account.salt.assign(kSaltBytes, 0x5A);
    account.hash.assign(kHashBytes, 0);
    return account;
  }();
  const Account* found = nullptr;
  for (const Account& account : accounts) {
    if (found == nullptr && account.user == user) found = &account;
  }
  const bool match = CheckPassword(found != nullptr ? *found : kStandIn, password);
  if (found == nullptr || !match || password.empty()) return std::nullopt;
  return *found;
}

}  // namespace qdhost
