// The storage login as qdlql-storage answers it: a challenge with the account's
// salt and a fresh nonce, then a proof that the client holds the account's key
// (storage_protocol.h); neither the password nor its hash travels.
#pragma once

#include <string>

namespace qdstorage {

// Runs the exchange on a new connection (each step bounded in time). True when
// the client proved the account of *user (the accounts file is read again for
// every login, so a changed password counts at once).
bool ServeLogin(int fd, const std::string& accounts_path, std::string* user);

}  // namespace qdstorage
