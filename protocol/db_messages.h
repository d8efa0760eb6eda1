// Builders and checked readers of the event-database messages (category 5):
// opens, close, a day's events with their time codes, recorded days, lookups by
// time and ranges, and the empty answers of the storage-system queries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/qd_time.h"
#include "core/qd_types.h"
#include "protocol/db_format.h"
#include "protocol/net_msg.h"

// Ownership: every Build* returns a new buffer the caller owns (release() it to
// a send); null when memory runs out. Lists longer than a u16 count can state
// are cut to kDbMaxWireCount entries, and the message is sized for what it
// states. Every Read* returns false unless the message is category 5 with the
// expected code, holds the fixed part and every count and length lies inside it.

// The dispatcher's check of a received category-5 request: a catalogue code and
// a size between its fixed and longest size.
bool CheckDbRequest(const NetMsg& msg);

// Whether a yyyymmdd number is a calendar date (years 1601-9999).
bool IsWholeDbDate(u32 ymd);

// Copies the fixed part of a category-5 message of `code` into *out (T is one
// of the layouts of db_format.h); false when the message is too short or of
// another category or code.
template <typename T>
bool ReadDbFixed(const NetMsg& msg, u8 code, T* out) {
  if (msg.Category() != kNetCatDb || msg.Code() != code) return false;
  const u8* bytes = msg.At(0, sizeof(T));
  if (bytes == nullptr) return false;
  std::memcpy(static_cast<void*>(out), bytes, sizeof(T));
  return true;
}

// A fixed text field as a text: up to its first zero, at most width - 1 bytes
// (a field without a terminator is cut, never read past).
std::string DbFieldText(const char* field, u32 width);
// Copies a text into a fixed field: at most width - 1 bytes and a terminator.
void DbSetFieldText(char* field, u32 width, std::string_view text);

// --- Open --------------------------------------------------------------------------

NetMsgPtr BuildMsgDB0Req(u8 kind, u8 channel, u8 channel_kind);

struct DbOpenRequest {
  u8 channel = 0;
  u8 channel_kind = 0;
  u8 kind = 0;
  u8 param_byte = 0;
  u8 server_flag = 0;
  i8 session = -1;
  u32 window_ms = 0;
  std::string name;  // at most 35 characters
  bool has_time = false;
  QD_Time from;
};
// 112 bytes, or 128 with the from time when has_time is set.
NetMsgPtr BuildMsgDB17Req(const DbOpenRequest& open);
// 5/17 as sent; a 128-byte form's time only when byte 70 is set and the bytes
// are there (a short message's flag is ignored).
bool ReadMsgDB17Req(const NetMsg& msg, DbOpenRequest* out);

// What an open reply carries.
struct DbOpenReply {
  u32 handle = 0;
  std::string name;
  QD_Time file_time;
  std::vector<std::vector<u32>> day_lists;  // 5/0: one list; 5/17: k lists
};
// Answer to 5/0: 124 bytes with every field zero for handle 0, else 125 + 4n.
NetMsgPtr BuildMsgDB0Reply(const NetMsgHeader& request, u32 handle, const std::vector<u32>& days,
                           std::string_view name, const QD_Time& file_time);
// Answer to 5/17: 133 + 4n bytes, one list (n days and a zero entry).
NetMsgPtr BuildMsgDB17Reply(const NetMsgHeader& request, u32 handle, const std::vector<u32>& days,
                            std::string_view name, const QD_Time& file_time);
// The days of 5/0 are read from 125; the day walk of 5/17 stops at the
// message's end and after its k lists.
bool ReadMsgDB0Reply(const NetMsg& msg, DbOpenReply* out);
bool ReadMsgDB17Reply(const NetMsg& msg, DbOpenReply* out);

// --- Close, day load, days after -----------------------------------------------------

NetMsgPtr BuildMsgDB1Req(u32 handle, u8 kind);
NetMsgPtr BuildMsgDB2Req(u32 date, u32 handle, u8 kind, u8 force);
NetMsgPtr BuildMsgDB11Req(u32 date, u32 handle, u8 kind);

// One event of a day reply.
struct DbDayEntry {
  i32 code = 0;
  u32 media_size = 0;
  i8 state = 0;
};
NetMsgPtr BuildMsgDB2Reply(const NetMsgHeader& request, u8 channel_kind, u8 channel,
                           const std::vector<DbDayEntry>& entries);
struct DbDayReply {
  u8 channel_kind = 0;
  u8 channel = 0;
  std::vector<DbDayEntry> entries;
};
bool ReadMsgDB2Reply(const NetMsg& msg, DbDayReply* out);

// The time code of an event for a requester of `version`, from its time name
// (at least 14 characters: YYYYMMDDhhmmss), its completion mark and its list.
// The decimal text is converted saturating at INT32_MAX, as peers expect.
i32 DbTimeCode(u8 version, std::string_view time_name, bool mark, u32 list);

// One decoded event of a day reply.
struct DbDecodedTime {
  std::string time_name;  // 17 characters: the channel number in the last three
  u32 list = 0;
  bool mark = false;
  u32 index = 0;          // of the entry in the reply
};
// Decodes the codes of a reply to the request for `date` (yyyymmdd) of a
// database of channel `channel`: the form from the digits of the first code,
// the hhmmss wrap past midnight, the DD forms against the date and the day
// before. Codes that fit neither day or carry a bad list digit are skipped.
std::vector<DbDecodedTime> DecodeDbTimeCodes(u32 date, u32 channel, const std::vector<DbDayEntry>& entries);

NetMsgPtr BuildMsgDB11Reply(const NetMsgHeader& request, const std::vector<u32>& days);
bool ReadMsgDB11Reply(const NetMsg& msg, std::vector<u32>* days);

// --- Lookups by time -------------------------------------------------------------------

// 5/8 or 5/9 (code) with one layout.
NetMsgPtr BuildMsgDB8Req(u8 code, u32 handle, const QD_Time& time, u8 kind, u8 list);
NetMsgPtr BuildMsgDB8Reply(const NetMsgHeader& request, bool found, std::string_view path);
bool ReadMsgDB8Reply(const NetMsg& msg, bool* found, std::string* path);

// One event of a 5/9 or 5/12 reply.
struct DbTimeEntry {
  QD_Time time;
  u32 media_size = 0;
  i8 state = 0;
};
NetMsgPtr BuildMsgDB9Reply(const NetMsgHeader& request, u8 channel_kind, u8 channel,
                           const QD_Time& found_time, const std::vector<DbTimeEntry>& entries);
struct DbItemsReply {
  u8 channel_kind = 0;
  u8 channel = 0;
  QD_Time found_time;
  std::vector<DbTimeEntry> entries;
};
bool ReadMsgDB9Reply(const NetMsg& msg, DbItemsReply* out);

NetMsgPtr BuildMsgDB10Req(u8 count_protected, u8 kind, u32 handle);
NetMsgPtr BuildMsgDB10Reply(const NetMsgHeader& request, u8 state, u8 list, std::string_view name);
bool ReadMsgDB10Reply(const NetMsg& msg, u8* state, u8* list, std::string* name);

NetMsgPtr BuildMsgDB12Req(u32 handle, const QD_Time& from, const QD_Time& to, u8 kind, u8 list);
NetMsgPtr BuildMsgDB12Reply(const NetMsgHeader& request, const std::vector<DbTimeEntry>& entries);
bool ReadMsgDB12Reply(const NetMsg& msg, std::vector<DbTimeEntry>* entries);

NetMsgPtr BuildMsgDB20Req(u8 kind, u8 list, u32 handle, const QD_Time& time);
struct DbMediaFacts {
  bool found = false;
  u32 frame_count = 0;
  QD_Time time;
  QD_Time start;
  QD_Time end;
};
NetMsgPtr BuildMsgDB20Reply(const NetMsgHeader& request, const DbMediaFacts& facts);
bool ReadMsgDB20Reply(const NetMsg& msg, DbMediaFacts* out);

// --- Storage-system queries ------------------------------------------------------------

// The answers of 5/15 and 5/16 (code) and of 5/19 with no entries.
NetMsgPtr BuildMsgDB15EmptyReply(const NetMsgHeader& request);
NetMsgPtr BuildMsgDB19EmptyReply(const NetMsgHeader& request);
// The counts of a received 5/15 or 5/16 reply, checked: n numbers and T text
// bytes inside the message, the text block ending with a terminator.
bool ReadMsgDB15Reply(const NetMsg& msg, std::vector<u16>* numbers, std::vector<std::string>* texts);
