// Account file of qdlql-host: parsing, PBKDF2 hashing and the atomic 0600 write.
#include "accounts.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qdhost {
namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::optional<std::vector<uint8_t>> Unhex(const std::string& text, std::size_t bytes) {
  if (text.size() != bytes * 2) return std::nullopt;
  std::vector<uint8_t> out(bytes);
  for (std::size_t i = 0; i < bytes; ++i) {
    unsigned value = 0;
    if (std::sscanf(text.substr(i * 2, 2).c_str(), "%2x", &value) != 1) return std::nullopt;
    out[i] = static_cast<uint8_t>(value);
  }
  return out;
}

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(line);
  for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
  if (!line.empty() && line.back() == sep) parts.emplace_back();
  return parts;
}

bool Derive(const std::string& password, const std::vector<uint8_t>& salt, uint32_t iterations,
            std::vector<uint8_t>* out) {
  out->assign(kHashBytes, 0);
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                           static_cast<int>(kHashBytes), out->data()) == 1;
}

bool MakeFolders(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string folder = path.substr(0, at);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::optional<Account> ParseLine(const std::string& line) {
  const std::vector<std::string> parts = Split(line, ':');
  if (parts.size() != 5 || !ValidUserName(parts[0])) return std::nullopt;
  Account account;
  account.user = parts[0];
  char* end = nullptr;
  const unsigned long rights = std::strtoul(parts[1].c_str(), &end, 16);
  if (parts[1].empty() || *end != '\0' || rights > 0xFFFF) return std::nullopt;
  account.rights = static_cast<uint16_t>(rights);
  const unsigned long iterations = std::strtoul(parts[2].c_str(), &end, 10);
  if (parts[2].empty() || *end != '\0' || iterations == 0 || iterations > kMaxIterations) return std::nullopt;
  account.iterations = static_cast<uint32_t>(iterations);
  auto salt = Unhex(parts[3], kSaltBytes);
  auto hash = Unhex(parts[4], kHashBytes);
  if (!salt || !hash) return std::nullopt;
  account.salt = *salt;
  account.hash = *hash;
  return account;
}

}  // namespace

bool ValidUserName(const std::string& user) {
  if (user.empty() || user.size() > 32) return false;
  for (unsigned char c : user) {
    if (c < 0x20 || c == 0x7F || c == ':') return false;
  }
  return true;
}

std::optional<std::vector<Account>> LoadAccounts(const std::string& path, int* bad) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<Account> accounts;
  int skipped = 0;
  std::string line;
  for (int n = 0; n < 100000 && std::getline(in, line); ++n) {
    if (line.empty() || line[0] == '#') continue;
    if (auto account = ParseLine(line)) {
      accounts.push_back(std::move(*account));
    } else {
      ++skipped;
    }
  }
  if (bad != nullptr) *bad = skipped;
  return accounts;
}

bool SetAccount(const std::string& path, const std::string& user, const std::string& password,
                uint16_t rights, uint32_t iterations, std::string* error) {
  if (!ValidUserName(user)) {
    *error = "a user name has 1 to 32 characters and no ':'";
    return false;
  }
  if (password.empty()) {
    *error = "the password is empty";
    return false;
  }
  std::vector<Account> accounts = LoadAccounts(path).value_or(std::vector<Account>{});
  Account account;
  account.user = user;
  account.rights = rights;
  account.iterations = iterations;
  account.salt.resize(kSaltBytes);
  if (RAND_bytes(account.salt.data(), static_cast<int>(kSaltBytes)) != 1 ||
      !Derive(password, account.salt, iterations, &account.hash)) {
    *error = "cannot derive the password hash";
    return false;
  }
  bool replaced = false;
  for (Account& existing : accounts) {
    if (existing.user == user) {
      existing = account;
      replaced = true;
    }
  }
  if (!replaced) accounts.push_back(account);

  std::string text = "# qdlql-host accounts: user:rights:iterations:salt:pbkdf2-sha256\n";
  for (const Account& a : accounts) {
    char rights_text[8];
    std::snprintf(rights_text, sizeof(rights_text), "%04x", a.rights);
    text += a.user + ":" + rights_text + ":" + std::to_string(a.iterations) + ":" + Hex(a.salt) + ":" +
            Hex(a.hash) + "\n";
  }
  if (!MakeFolders(path)) {
    *error = "cannot make the folder of " + path;
    return false;
  }
  const std::string temp = path + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot write " + temp;
    return false;
  }
  const bool written = fchmod(fd, 0600) == 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       fsync(fd) == 0;
  close(fd);
  if (!written || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

bool CheckPassword(const Account& account, const std::string& password) {
  std::vector<uint8_t> hash;
  if (!Derive(password, account.salt, account.iterations, &hash)) return false;
  const bool same = hash.size() == account.hash.size() && CRYPTO_memcmp(hash.data(), account.hash.data(), hash.size()) == 0;
  OPENSSL_cleanse(hash.data(), hash.size());
  return same;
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
