// The frame every protocol message shares: the 64-byte NetMsgHeader, the limits of
// the category/code space and the naming scheme of the message catalogue
// (Msg + category word + code + Req/Reply/Note). Readers and builders include this.
#pragma once

#include <cstddef>
#include <string>

#include "core/qd_types.h"

// Protocol version this system puts into byte 0 of every message it builds.
inline constexpr u8 kNetMsgVersion = 0x35;
// Every message starts with this many header bytes; a shorter one is no message.
inline constexpr u32 kNetMsgHeaderSize = 64;
// Receipt limits: category < 7, code < 21, flag < 2.
inline constexpr u8 kNetMsgCategoryCount = 7;
inline constexpr u8 kNetMsgCodeCount = 21;
inline constexpr u8 kNetMsgFlagCount = 2;

// The categories of the wire protocol (byte 1 of the header).
enum NetMsgCategory : u8 {
  kNetCatAvi = 0,
  kNetCatFile = 1,
  kNetCatFindFile = 2,
  kNetCatWave = 3,
  kNetCatSession = 4,
  kNetCatDb = 5,
  kNetCatMdb = 6,
};

// Byte 3 of the header.
enum NetMsgFlag : u8 {
  kNetFlagNoReply = 0,    // one-way request, reply, note
  kNetFlagWantReply = 1,  // the sender waits for a reply
};

// The 64-byte header at offset 0 of every message. All fields little-endian.
// A message is one heap block: this header, the fixed body of its type from
// offset 64, then an optional variable part; `size` covers all three.
//
// Message layouts are standard-layout structs that hold a NetMsgHeader as their
// first member, so that a received buffer (checked for size first) can be read
// through them; see net_msg.h for the checked views and the builders.
struct NetMsgHeader {
  u8 version;         // 0: protocol version of the sender (0x35 here)
  u8 category;        // 1: NetMsgCategory
  u8 code;            // 2: code within the category, 0..20
  u8 flag;            // 3: NetMsgFlag
  u32 thread_id;      // 4: thread that built the message; replies carry the requester's
  u32 size;           // 8: total size in bytes, header included
  u32 event;          // 12: requester's reply-event token, echoed in the reply, else 0
  u8 reserved16;      // 16: 0
  u8 reserved[47];    // 17..63: 0

  // An all-zero header (used before InitFromRequest or a read into it).
  NetMsgHeader();
  // version 0x35, the given category/code/flag, the calling thread's id,
  // size := total_size, bytes 12..63 zero.
  NetMsgHeader(u8 category, u8 code, u32 total_size, u8 flag);
  NetMsgHeader(const NetMsgHeader&) = default;

  // Copies bytes 0..3, thread id, size, event and byte 16; zeroes bytes 17..63.
  // Nothing happens for self-assignment.
  NetMsgHeader& operator=(const NetMsgHeader& other);

  // The reply header rule: operator= from the request, then version := 0x35,
  // flag := 0, size := reply_size, byte 16 := 0. The reply keeps the request's
  // category, code, thread id and event value.
  void InitFromRequest(const NetMsgHeader& request, u32 reply_size);

  u32 GetSize() const { return size; }
};

static_assert(sizeof(NetMsgHeader) == 64, "NetMsgHeader is 64 bytes on the wire");
static_assert(offsetof(NetMsgHeader, version) == 0);
static_assert(offsetof(NetMsgHeader, category) == 1);
static_assert(offsetof(NetMsgHeader, code) == 2);
static_assert(offsetof(NetMsgHeader, flag) == 3);
static_assert(offsetof(NetMsgHeader, thread_id) == 4);
static_assert(offsetof(NetMsgHeader, size) == 8);
static_assert(offsetof(NetMsgHeader, event) == 12);
static_assert(offsetof(NetMsgHeader, reserved16) == 16);
static_assert(offsetof(NetMsgHeader, reserved) == 17);

// --- Naming of the catalogue -----------------------------------------------
//
// Each message type is named Msg, its category word, its code and Req, Reply or
// Note: MsgSession7Note is category 4, code 7, a note. The category words are the
// one table below; everything else derives from it.

enum class NetMsgKind : u8 { kReq = 0, kReply = 1, kNote = 2 };

struct NetMsgCategoryName {
  u8 category;
  const char* word;
};

inline constexpr NetMsgCategoryName kNetMsgCategoryNames[kNetMsgCategoryCount] = {
    {kNetCatAvi, "Avi"},     {kNetCatFile, "File"}, {kNetCatFindFile, "FindFile"},
    {kNetCatWave, "Wave"},   {kNetCatSession, "Session"}, {kNetCatDb, "DB"},
    {kNetCatMdb, "MDB"},
};

// The category word ("Avi" ... "MDB"), or null for a category outside 0..6.
constexpr const char* NetMsgCategoryWord(u8 category) {
  return category < kNetMsgCategoryCount ? kNetMsgCategoryNames[category].word : nullptr;
}

// "Req", "Reply" or "Note".
constexpr const char* NetMsgKindWord(NetMsgKind kind) {
  return kind == NetMsgKind::kReq ? "Req" : kind == NetMsgKind::kReply ? "Reply" : "Note";
}

// Index of a (category, code) pair in the 7 x 21 request table.
constexpr u32 NetMsgTypeIndex(u8 category, u8 code) {
  return static_cast<u32>(category) * kNetMsgCodeCount + code;
}

// The type name of a message: NetMsgTypeName(4, 7, kNote) == "MsgSession7Note".
// A category outside 0..6 gives "Msg?<category>/<code>", so logs stay readable.
std::string NetMsgTypeName(u8 category, u8 code, NetMsgKind kind);

// The name of the message this header starts: Req when the flag asks for a reply,
// else Note (a header alone cannot tell a reply from a one-way request).
std::string NetMsgTypeName(const NetMsgHeader& header);
