// The per-thread reason of a failed server start and the process's choice of
// listen addresses.
#include "server/start_report.h"

#include <arpa/inet.h>

#include <mutex>

namespace {

// Keeps the last start outcome per thread, so starts on different threads do not overwrite each
// other's, and one address list for the process behind a mutex. A new list is checked entry by
// entry before the lock is taken and then replaces the old one whole. Readers get copies.
thread_local StartError tls_code = StartError::kOk;
thread_local std::string tls_text;

std::mutex& AddressMutex() {
  static std::mutex* mutex = new std::mutex();  // lives for the process
  return *mutex;
}
std::string& Addresses() {  // guarded by AddressMutex()
  static std::string* addresses = new std::string();
  return *addresses;
}

bool IsIpLiteral(const std::string& text) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

void SetStartError(StartError code, std::string text) {
  tls_code = code;
  tls_text = code == StartError::kOk ? std::string() : std::move(text);
}

StartError LastStartError(std::string* text) {
  if (text != nullptr) *text = tls_text;
  return tls_code;
}

bool SetListenAddresses(const std::string& addresses) {
  int count = 0;
  for (std::size_t from = 0; !addresses.empty();) {
    const std::size_t comma = addresses.find(',', from);
    const std::string one = addresses.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    // An empty entry is no literal, so a leading, doubled or trailing comma fails the whole list.
    // An entirely empty list skips the loop and is stored.
    if (!IsIpLiteral(one) || ++count > 8) return false;
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  std::lock_guard<std::mutex> lock(AddressMutex());
  Addresses() = addresses;
  return true;
}

std::string ListenAddresses() {
  std::lock_guard<std::mutex> lock(AddressMutex());
  return Addresses();
}
