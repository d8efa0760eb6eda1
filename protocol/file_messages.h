// Builders and checked readers of the file messages (category 1) and the
// folder-search messages (category 2), and the mapping of the status record to
// the platform's file status.
#pragma once

#include <span>
#include <string_view>

#include "core/qd_types.h"
#include "platform/native_file.h"
#include "protocol/file_format.h"
#include "protocol/net_msg.h"

// Ownership and lifetime
// ----------------------
// Every Build* returns a new message buffer (NetMsgPtr) that the caller owns;
// release() it to hand it to a send. A Build* returns null when memory runs out
// or an input cannot be stated on the wire (a path over kFileMaxPathText bytes,
// a length past its field).
//
// Every Read* returns false, filling nothing, unless the message has the
// category and code of its type, holds the fixed part, and every length and
// text lies inside the message (texts also at most kFileMaxPathText bytes).
// Views it fills point into the message buffer and live as long as it does.
//
// Replies follow the reply rule (NetMsgHeader::InitFromRequest).

// The status record <-> the platform's status (the path is cut to 259 bytes).
FileStatusRecord ToStatusRecord(const plat::FileStatus& status);
plat::FileStatus FromStatusRecord(const FileStatusRecord& record);

// --- Requests and replies that name a handle alone (1/1, 1/5-1/8, 1/11, 2/1, 2/2)

NetMsgPtr BuildMsgFileHandleReq(u8 category, u8 code, u32 handle);
bool ReadMsgFileHandleReq(const NetMsg& msg, u8 category, u8 code, u32* handle);

// Answers of 1/4, 1/6, 1/7 and 1/8.
NetMsgPtr BuildMsgFileValueReply(const NetMsgHeader& request, u64 value);
bool ReadMsgFileValueReply(const NetMsg& msg, u8 code, u64* value);

// --- 1/0 open -----------------------------------------------------------------

NetMsgPtr BuildMsgFile0Req(u32 open_flags, std::string_view path);
bool ReadMsgFile0Req(const NetMsg& msg, u32* open_flags, std::string_view* path);
NetMsgPtr BuildMsgFile0Reply(const NetMsgHeader& request, u32 handle, u64 length);
bool ReadMsgFile0Reply(const NetMsg& msg, u32* handle, u64* length);

// --- 1/2 read, 1/3 write ----------------------------------------------------------

NetMsgPtr BuildMsgFile2Req(u32 count, u32 handle);
bool ReadMsgFile2Req(const NetMsg& msg, u32* count, u32* handle);
// A reply with room for `capacity` bytes at 68, count 0 and size 68; the
// server reads into MsgFile2ReplyData and then calls SetMsgFile2ReplyCount.
NetMsgPtr NewMsgFile2Reply(const NetMsgHeader& request, u32 capacity);
u8* MsgFile2ReplyData(u8* reply);
// count := n, size := 68 + n (n must not exceed the capacity).
void SetMsgFile2ReplyCount(u8* reply, u32 n);
// Refuses a count that runs past the message.
bool ReadMsgFile2Reply(const NetMsg& msg, std::span<const u8>* data);

NetMsgPtr BuildMsgFile3Req(u32 handle, std::span<const u8> data);
// Refuses data that runs past the message.
bool ReadMsgFile3Req(const NetMsg& msg, u32* handle, std::span<const u8>* data);

// --- 1/4 seek ---------------------------------------------------------------------

NetMsgPtr BuildMsgFile4Req(u32 origin, i64 offset, u32 handle);
// Refuses an origin outside 0..2.
bool ReadMsgFile4Req(const NetMsg& msg, u32* origin, i64* offset, u32* handle);

// --- 1/9 set status, 1/10 get status, 1/11 path -------------------------------------

NetMsgPtr BuildMsgFile9Req(const FileStatusRecord& status);
// Refuses a record whose path holds no terminator or is empty.
bool ReadMsgFile9Req(const NetMsg& msg, FileStatusRecord* status);
NetMsgPtr BuildMsgFile10Req(std::string_view path);
bool ReadMsgFile10Req(const NetMsg& msg, std::string_view* path);
// A null status gives the all-zero record.
NetMsgPtr BuildMsgFile10Reply(const NetMsgHeader& request, const FileStatusRecord* status);
bool ReadMsgFile10Reply(const NetMsg& msg, FileStatusRecord* status);
NetMsgPtr BuildMsgFile11Reply(const NetMsgHeader& request, std::string_view path);
bool ReadMsgFile11Reply(const NetMsg& msg, std::string_view* path);

// --- 1/12 download, 1/13 cancel -----------------------------------------------------

struct FileFetchRequest {
  u32 cookie = 0;
  u32 handle = 0;  // the server's, 0 in a new request
  i64 start = 0;
  u32 callback = 0;
  std::string_view path;
};
NetMsgPtr BuildMsgFile12Req(u32 cookie, std::string_view path, u32 callback, i64 start);
// Refuses a negative start offset.
bool ReadMsgFile12Req(const NetMsg& msg, FileFetchRequest* out);
// A piece with room for `capacity` data bytes behind the path, data length 0
// and the size of header, fixed part and path; the server reads into
// MsgFile12ReplyData and then calls SetMsgFile12ReplyData.
NetMsgPtr NewMsgFile12Reply(const NetMsgHeader& request, u32 cookie, u32 callback,
                            std::string_view path, u32 capacity);
u8* MsgFile12ReplyData(u8* reply);
void SetMsgFile12ReplyData(u8* reply, u32 data_length, bool end);

struct FileFetchPiece {
  bool end = false;
  u32 cookie = 0;
  u32 callback = 0;
  std::string_view path;
  std::span<const u8> data;
};
bool ReadMsgFile12Reply(const NetMsg& msg, FileFetchPiece* out);

NetMsgPtr BuildMsgFile13Req(u32 cookie, std::string_view path);
bool ReadMsgFile13Req(const NetMsg& msg, u32* cookie, std::string_view* path);

// --- 1/14, 1/15, 1/18 object index ---------------------------------------------------

struct ObjIdxSnapshot {
  bool end = false;
  u32 callback = 0;
  u16 camera = 0;
  u16 width = 0;
  u16 height = 0;
  const u8* record = nullptr;  // the 16 bytes from 76 handed over whole
  QD_Time start;
  std::span<const u8> image;
  std::string_view name;
};
bool ReadMsgFile14Reply(const NetMsg& msg, ObjIdxSnapshot* out);

struct ObjIdxRequest {
  u16 camera = 0;
  u8 time_filter = 0;
  u32 handle = 0;  // the server's, 0 in a new request
  u32 callback = 0;
  QD_Time start;
};
NetMsgPtr BuildMsgFile14Req(u16 camera, u8 time_filter, u32 callback, const QD_Time& start);
bool ReadMsgFile14Req(const NetMsg& msg, ObjIdxRequest* out);
// A snapshot answer with room for `capacity` bytes (image, then name) at 108,
// image and name lengths 0, end 0 and the size of the fixed part; the server
// writes the image at MsgFile14ReplyImage and then calls SetMsgFile14Reply,
// which puts the name behind the image (image + name must fit the capacity).
NetMsgPtr NewMsgFile14Reply(const NetMsgHeader& request, u32 callback, u16 camera, const QD_Time& start,
                            u32 capacity);
u8* MsgFile14ReplyImage(u8* reply);
void SetMsgFile14Reply(u8* reply, u16 width, u16 height, u32 image_length, std::string_view name, bool end);

NetMsgPtr BuildMsgFile15Req(const QD_Time& start);
bool ReadMsgFile15Req(const NetMsg& msg, QD_Time* start);

struct ObjIdxList {
  u16 camera = 0;
  u32 callback = 0;
  QD_Time time;
  std::span<const u8> numbers;  // count entries of 8 bytes (unaligned i64)
  u16 count = 0;
};
// Refuses a count whose entries do not all lie inside the message.
bool ReadMsgFile18Reply(const NetMsg& msg, ObjIdxList* out);
NetMsgPtr BuildMsgFile18Req(u16 camera, u32 callback, const QD_Time& time);
bool ReadMsgFile18Req(const NetMsg& msg, u16* camera, u32* callback, QD_Time* time);
// At most 65,535 numbers (the count is 16 bits); more are left out.
NetMsgPtr BuildMsgFile18Reply(const NetMsgHeader& request, u16 camera, u32 callback, const QD_Time& time,
                              const i64* numbers, u32 count);

// --- 1/17 web player package ----------------------------------------------------------

bool ReadMsgFile17Req(const NetMsg& msg, u32* handle);
// A piece with room for `capacity` data bytes behind the name.
NetMsgPtr NewMsgFile17Reply(const NetMsgHeader& request, std::string_view name, u64 position,
                            u64 length, u32 capacity);
u8* MsgFile17ReplyData(u8* reply);
void SetMsgFile17ReplyData(u8* reply, u32 data_length, bool end);

struct PackagePiece {
  bool end = false;
  u64 position = 0;
  u64 length = 0;
  std::string_view name;
  std::span<const u8> data;
};
bool ReadMsgFile17Reply(const NetMsg& msg, PackagePiece* out);

// --- 2/0 find first, 2/1 find next ------------------------------------------------------

NetMsgPtr BuildMsgFindFile0Req(std::string_view pattern);
bool ReadMsgFindFile0Req(const NetMsg& msg, std::string_view* pattern);
NetMsgPtr BuildMsgFindFile0Reply(const NetMsgHeader& request, u32 handle);
bool ReadMsgFindFile0Reply(const NetMsg& msg, u32* handle);
// Null for a name over 65,535 bytes.
NetMsgPtr BuildMsgFindFile1Reply(const NetMsgHeader& request, u8 more, u8 kind, std::string_view name);
struct FindEntry {
  u8 more = 0;
  u8 kind = 0;
  std::string_view name;
};
bool ReadMsgFindFile1Reply(const NetMsg& msg, FindEntry* out);
