// The storage-system query messages of the event-database category as built and
// read on both sides: the 5/15, 5/16 and 5/19 requests, and the 5/19 answer (the
// servers' numbers, values, address texts and names).
#pragma once

#include <string>
#include <vector>

#include "protocol/db_format.h"
#include "protocol/net_msg.h"

NetMsgPtr BuildMsgDB15Req(i32 session, u16 timeout_s);
NetMsgPtr BuildMsgDB16Req(i32 session, u8 word0, const char* text);
NetMsgPtr BuildMsgDB19Req(u8 list_code, i16 session);

struct DbServerList {
  std::vector<u16> numbers;
  std::vector<u32> values;
  std::vector<std::string> addresses;  // one per server
  std::vector<std::string> names;      // one per server
};
// The answer to 5/19: 76 + 6n + L1 + L2 bytes. Texts are cut at their first NUL.
NetMsgPtr BuildMsgDB19Reply(const NetMsgHeader& request, const DbServerList& list);
// The answer as received, checked: n numbers and values and both text blocks
// inside the message, each block ending with a terminator. The raw blocks (what a
// command hands out) in first_block and second_block when they are given.
bool ReadMsgDB19Reply(const NetMsg& msg, DbServerList* out, std::string* first_block = nullptr,
                      std::string* second_block = nullptr);
