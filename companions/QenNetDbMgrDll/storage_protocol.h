// The wire protocol between QenNetDbMgrDll.so and qdlql-storage: a 16-byte frame
// header, the request bodies and the reply bodies. Every field little-endian; the
// reply records are the module's own record layouts (QenNetDbMgrDll.h).
#pragma once

#include <cstddef>
#include <type_traits>

#include "companions/QenNetDbMgrDll/QenNetDbMgrDll.h"
#include "core/qd_types.h"

namespace storage_wire {

// ---- Frame --------------------------------------------------------------------
//   u32 magic "QDSP" | u32 body bytes | u16 type | u16 status | u32 sequence
// A reply carries the type and sequence of its request; status 0 = done.
#pragma pack(push, 1)
struct FrameHeader {
  u32 magic;
  u32 body_bytes;
  u16 type;
  u16 status;
  u32 sequence;
};
#pragma pack(pop)
static_assert(sizeof(FrameHeader) == 16);
static_assert(offsetof(FrameHeader, type) == 8);
static_assert(offsetof(FrameHeader, sequence) == 12);

inline constexpr u32 kMagic = 0x50534451;  // "QDSP"
// Bodies above these are refused (a request body is small; a reply holds records).
inline constexpr u32 kMaxRequestBody = 4096;
inline constexpr u32 kMaxReplyBody = 32u << 20;
// The most records a list reply may carry (also bounded by the body size).
inline constexpr u32 kMaxRecords = 200000;

// ---- Login ----------------------------------------------------------------------
// Neither the password nor its hash travels. The storage system keeps per account
// a salt, an iteration count and K = PBKDF2-HMAC-SHA256(password, salt, iterations,
// 32 bytes); the exchange proves knowledge of K both ways:
//   1. kLoginStart  LoginStartRequest (user, extra, kind, 16-byte client nonce)
//      → kOk with LoginChallenge (iterations, salt, 16-byte server nonce). An
//        unknown user gets a stand-in salt that is stable for the name (keyed by
//        a secret of the running storage system), so the answer does not tell
//        which names exist.
//   2. kLoginProof  LoginProof: HMAC-SHA256(K, "QDSP client proof" | user field |
//        client nonce | server nonce)
//      → kOk with LoginAccepted: HMAC-SHA256(K, "QDSP server proof" | the same),
//        which the module checks (a peer that does not hold K cannot accept a
//        login), or kRefused.
// The module refuses a challenge above kMaxLoginIterations. A listener learns the
// salt and the nonces only: a guess of the password costs it the full PBKDF2.
// The readable login of earlier versions (type 1) is refused with kBadRequest.
enum Type : u16 {
  kLogin = 1,       // retired: refused
  kHostInfo = 2,    // HostInfoRequest → ListBody of StorageHostRecord
  kCameraInfo = 3,  // HostRequest → ListBody of StorageCameraRecord
  kDateList = 4,    // ChannelRequest → ListBody of StorageDateRecord
  kEventList = 5,   // DayRequest → ListBody of StorageEventRecord
  kEventPath = 6,   // DayRequest → PathBody
  kServerList = 7,  // ServerListRequest → ListBody of StorageServerRecord
  kLoginStart = 8,  // LoginStartRequest → LoginChallenge
  kLoginProof = 9,  // LoginProof → LoginAccepted or status kRefused
};

enum Status : u16 {
  kOk = 0,
  kRefused = 1,      // login refused
  kNotLoggedIn = 2,  // a query before a successful login
  kBadRequest = 3,   // the body did not parse
  kNotFound = 4,     // no such host, channel or event
};

// Texts are fixed fields, NUL-padded; a reader takes at most the field's width.
inline constexpr std::size_t kNameField = 64;

inline constexpr std::size_t kNonceBytes = 16;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kProofBytes = 32;
inline constexpr u32 kMaxLoginIterations = 10000000;

#pragma pack(push, 1)
struct LoginStartRequest {
  char user[kNameField];
  char extra[kNameField];
  i32 connect_kind;
  u8 client_nonce[kNonceBytes];
};
static_assert(sizeof(LoginStartRequest) == 148);
static_assert(offsetof(LoginStartRequest, client_nonce) == 132);

struct LoginChallenge {
  u32 iterations;
  u8 salt[kSaltBytes];
  u8 server_nonce[kNonceBytes];
};
static_assert(sizeof(LoginChallenge) == 36);

struct LoginProof {
  u8 proof[kProofBytes];
};
struct LoginAccepted {
  u8 server_proof[kProofBytes];
};
static_assert(sizeof(LoginProof) == 32 && sizeof(LoginAccepted) == 32);

struct HostInfoRequest {
  i32 selector;
};

struct HostRequest {
  u32 host_number;
  char host[kNameField];
};
static_assert(sizeof(HostRequest) == 68);

struct ChannelRequest {
  HostRequest host;
  i32 channel_index;  // 0-based
  u32 audio;          // 0 or 1
};
static_assert(sizeof(ChannelRequest) == 76);

struct DayRequest {
  HostRequest host;
  i32 channel_index;
  StorageTime time;  // the day (event list) or the event's start (path)
  i32 audio_or_mode;  // event list: audio 0/1; path: kNetDbPathAudio | kNetDbPathRepeatedHour bits
};
static_assert(sizeof(DayRequest) == 92);

struct ServerListRequest {
  u32 list_code;
};

// A list reply: the count, then count records of the type's layout.
struct ListBody {
  u32 count;
};

// A path reply: the path text, NUL-padded.
struct PathBody {
  char path[kMaxPath];
};
#pragma pack(pop)

inline constexpr std::size_t RecordSizeOf(u16 type) {
  switch (type) {
    case kHostInfo: return sizeof(StorageHostRecord);
    case kCameraInfo: return sizeof(StorageCameraRecord);
    case kDateList: return sizeof(StorageDateRecord);
    case kEventList: return sizeof(StorageEventRecord);
    case kServerList: return sizeof(StorageServerRecord);
    default: return 0;
  }
}

}  // namespace storage_wire
