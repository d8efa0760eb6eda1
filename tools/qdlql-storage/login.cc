// qdlql-storage's side of the storage login: the challenge (a stand-in salt for
// unknown names), the check of the client's proof and the server's own proof.
#include "login.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>
#include <mutex>

#include "../qdlql-host/accounts.h"
#include "companions/QenNetDbMgrDll/storage_io.h"
#include "companions/QenNetDbMgrDll/storage_login.h"

namespace qdstorage {
namespace {

using namespace storage_wire;

// Each of the two receives in ServeLogin gets this limit for itself: one for the start, one for
// the proof.
constexpr int kLoginStepTimeoutMs = 30000;

// A secret of this run, which keys the stand-in salts of unknown names.
const u8* StandInSecret() {
  // Clients log in on threads of their own, so call_once keeps two first logins from both filling
  // the secret. It then stays the same until the process ends, which keeps the salts made from it
  // stable.
  static u8 secret[32];
  static std::once_flag once;
  std::call_once(once, [] {
    if (RAND_bytes(secret, sizeof(secret)) != 1) std::memset(secret, 0x3C, sizeof(secret));
  });
  return secret;
}

// The salt is the start of an HMAC-SHA256 over the name. The same unknown name therefore gets the
// same salt at each attempt of a run, as a real account does; a fresh random one would change and
// give the name away. kSaltBytes may not exceed the 32 bytes of the digest.
void StandInSalt(const std::string& user, u8 (&salt)[kSaltBytes]) {
  u8 mac[32];
  unsigned int length = 0;
  HMAC(EVP_sha256(), StandInSecret(), 32, reinterpret_cast<const u8*>(user.data()), user.size(), mac, &length);
  std::memcpy(salt, mac, sizeof(salt));
}

}  // namespace

bool ServeLogin(int fd, const std::string& accounts_path, std::string* user) {
  FrameHeader header;
  std::string body;
  if (!RecvFrame(fd, &header, &body, kMaxRequestBody, kLoginStepTimeoutMs)) return false;
  LoginStartRequest start{};
  if (header.type != kLoginStart || body.size() != sizeof(start)) {
    // The readable login of earlier versions, or anything else: refused.
    OPENSSL_cleanse(body.data(), body.size());
    SendFrame(fd, header.type, kBadRequest, header.sequence, nullptr, 0);
    return false;
  }
  std::memcpy(&start, body.data(), sizeof(start));
  *user = FieldText(start.user);

  // The account's key, or a random one that no proof matches.
  LoginChallenge challenge{};
  u8 key[kKeyBytes];
  bool known = false;
  auto accounts = qdhost::LoadAccounts(accounts_path);
  if (accounts) {
    for (const qdhost::Account& a : *accounts) {
      // An entry whose salt or key has another length is passed over, which keeps both copies
      // below within their arrays. The first entry that fits wins.
      if (a.user != *user || a.salt.size() != kSaltBytes || a.hash.size() != kKeyBytes) continue;
      challenge.iterations = a.iterations;
      std::memcpy(challenge.salt, a.salt.data(), kSaltBytes);
      std::memcpy(key, a.hash.data(), kKeyBytes);
      known = true;
      break;
    }
  }
  // Also taken when the accounts could not be loaded. The exchange goes on with a normal-looking
  // challenge, so the refusal comes at the same step as for a wrong password.
  if (!known) {
    challenge.iterations = qdhost::kDefaultIterations;
    StandInSalt(*user, challenge.salt);
    if (RAND_bytes(key, sizeof(key)) != 1) return false;
  }
  bool accepted = false;
  LoginAccepted reply{};
  LoginProof proof{};
  u8 expected[kProofBytes];
  // The nonce must be drawn before the challenge leaves. RecvFrame overwrites header, so the
  // replies below carry the sequence of the proof frame, not of the start frame.
  if (RAND_bytes(challenge.server_nonce, sizeof(challenge.server_nonce)) == 1 &&
      SendFrame(fd, kLoginStart, kOk, header.sequence, &challenge, sizeof(challenge)) &&
      RecvFrame(fd, &header, &body, kMaxRequestBody, kLoginStepTimeoutMs) && header.type == kLoginProof &&
      body.size() == sizeof(proof)) {
    std::memcpy(&proof, body.data(), sizeof(proof));
    // The server's proof is computed last, once the client's has matched, so a client that fails
    // never receives it. The separate labels keep one side's proof from serving as the other's.
    accepted = known && !user->empty() &&
               LoginProofOf(key, sizeof(key), kClientProofLabel, start.user, start.client_nonce,
                            challenge.server_nonce, expected) &&
               SameProof(proof.proof, expected) &&
               LoginProofOf(key, sizeof(key), kServerProofLabel, start.user, start.client_nonce,
                            challenge.server_nonce, reply.server_proof);
    if (accepted) {
      SendFrame(fd, kLoginProof, kOk, header.sequence, &reply, sizeof(reply));
    } else {
      SendFrame(fd, kLoginProof, kRefused, header.sequence, nullptr, 0);
    }
  }
  // A plain memset of arrays that are not read again may be optimised away; OPENSSL_cleanse is
  // not.
  OPENSSL_cleanse(key, sizeof(key));
  OPENSSL_cleanse(expected, sizeof(expected));
  return accepted;
}

}  // namespace qdstorage
