// Builders and checked readers of the log-database messages (category 6): the
// open and its answer, close, the four queries with their id lists and texts,
// stop and controls, and the Monitor/System list and time-line answers.
#pragma once

#include <string_view>
#include <vector>

#include "media/mdb_params.h"
#include "protocol/mdb_format.h"
#include "protocol/net_msg.h"

// Ownership: every Build* returns a new buffer the caller owns, or null when
// memory runs out or a count cannot be stated. Every Read* returns false,
// filling nothing, unless the message is category 6 with the expected code,
// holds the fixed part and every length and count lies inside it.

NetMsgPtr BuildMsgMDB0Req(u32 client_callback);
NetMsgPtr BuildMsgMDB0Reply(const NetMsgHeader& request, u32 handle);
NetMsgPtr BuildMsgMDB1Req(u32 handle);
// code 2 (Monitor) or 3 (System).
NetMsgPtr BuildMsgMDB2Req(u8 code, u32 handle, const MdbQueryParams& p);
NetMsgPtr BuildMsgMDB4Req(u32 handle, const MdbCounterQueryParams& p);
NetMsgPtr BuildMsgMDB6Req(u32 handle, const MdbPosQueryParams& p);
// code 7, 8 or 9.
NetMsgPtr BuildMsgMDB7Req(u8 code, u32 handle);

// A query request taken apart: the whole id list (each piece converted as the C
// library's decimal conversion does) and, for 6/6, the texts found in the text
// bytes (the count is the number of terminated texts actually there, at most
// the request's count; texts longer than kMdbMaxText are cut).
struct MdbQueryRequest {
  u8 code = 0;
  u32 handle = 0;
  MdbQueryHead head{};
  u32 class_mask = 0;  // 6/2, 6/3
  u32 pos_value = 0;   // 6/6
  QD_Time start, end, reference;
  std::vector<u32> ids;
  std::vector<std::string> texts;
};
bool ReadMsgMDBQueryReq(const NetMsg& msg, MdbQueryRequest* out);
// The handle of 6/1 (at 64) and 6/7-6/9 (at 68); the callback value of 6/0.
bool ReadMsgMDBHandleReq(const NetMsg& msg, u32* handle);
bool ReadMsgMDB0Req(const NetMsg& msg, u32* client_callback);
bool ReadMsgMDB0Reply(const NetMsg& msg, u32* handle);

// Answers (code 2 or 3) from the result interface's blocks; the user value,
// client callback value and times are filled in here as well.
NetMsgPtr BuildMsgMDB2ListReply(u8 code, const MdbListArgs& a, u32 client_callback);
NetMsgPtr BuildMsgMDBRecordReply(u8 code, const MdbTimeLineArgs& a, u32 client_callback);

// A 6/2 or 6/3 list answer read back: the parts point into the message.
struct MdbListReply {
  u8 code = 0;
  u32 handle = 0, user_value = 0, client_callback = 0, value2 = 0;
  i32 value1 = 0;
  QD_Time reference;
  std::vector<u32> channels, codes;
  std::vector<u8> flags;
  std::vector<QD_Time> times;
  std::vector<std::string_view> texts;
};
bool ReadMsgMDB2ListReply(const NetMsg& msg, MdbListReply* out);

// Counter (6/4) and Pos (6/6) list answers.
NetMsgPtr BuildMsgMDB4ListReply(const MdbCounterListArgs& a, u32 client_callback);
NetMsgPtr BuildMsgMDB6ListReply(const MdbList6Args& a, u32 client_callback);

// A 6/6 list answer read back; n texts of each list must lie within their counts.
struct MdbPosListReply {
  u32 handle = 0, user_value = 0, client_callback = 0, value2 = 0;
  i32 value1 = 0;
  u8 pos_value_minus_1 = 0;
  std::vector<u32> sources;
  std::vector<u8> flags;
  std::vector<QD_Time> times;
  std::vector<std::string_view> texts1, texts2;
};
bool ReadMsgMDB6ListReply(const NetMsg& msg, MdbPosListReply* out);
