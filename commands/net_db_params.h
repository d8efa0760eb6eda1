// The parameter blocks of the event-database commands as they lie on 64-bit
// Linux (u32 words in order, pointer words pointer-wide), the block with which
// the server runs a command locally, and the handlers of the family's table.
#pragma once

#include <cstddef>

#include "QDLQLServer.h"
#include "core/qd_time.h"
#include "core/qd_types.h"
#include "core/u32_list.h"

class DMIPCInterface;
class EventItem2;
class EventItemList;

// Command 0, NETDB_OPEN.
struct NetDbOpenParams {
  u32 server_flag;       // 0: sent to the server (5/17 byte 68)
  u32 xu_flag;           // 1: XU edition file names (kind 0)
  u32 channel_kind;      // 2: 0 camera, 1 audio
  u32 channel;           // 3: 1-based
  u32 folder_count;      // 4: texts in `folders`
  u32 path_count;        // 5: texts in `paths`
  u32 param_byte;        // 6: 5/17 byte 67
  u32 unused7;           // 7
  i64 window_ms;         // 8, 9: kind 0: the newest records within it; remote: the low word is sent
  QD_Time from;          // 10-13
  QD_Time to;            // 14-17
  const char* name;      // 18: the name text sent in 5/17
  const char* const* folders;  // 19
  const char* const* paths;    // 20
  U32List* day_lists;    // 21: out, remote: the recorded-day lists (QenFreeArray type 3)
  DMIPCInterface* ipc;   // 22: kind 0
  u8* result_block;      // 23: remote: file time at 8 (16 bytes), channel name at 120 (char[36])
};
inline constexpr u32 kNetDbResultTimeOffset = 8;
inline constexpr u32 kNetDbResultNameOffset = 120;
inline constexpr u32 kNetDbResultBlockSize = 156;
static_assert(offsetof(NetDbOpenParams, window_ms) == 32 && offsetof(NetDbOpenParams, from) == 40 &&
              offsetof(NetDbOpenParams, name) == 72 && sizeof(NetDbOpenParams) == 120);

// Command 3, NETDB_LOAD_DATE. Local: the back end's own item lists
// (EventItemArray*, never freed by the caller); remote: new EventItemList
// objects (QenFreeArray type 4).
struct NetDbLoadDateParams {
  u32 force;
  u32 from_date;  // in/out
  u32 to_date;
  u32 pad;
  void* list0;    // out
  void* list1;    // out
};

struct NetDbDaysAfterParams {  // 12
  u32 date;
  u32 pad;
  U32List* days;  // out, QenFreeArray type 6
};
struct NetDbRecordedDaysParams {  // 14
  u32* days;          // out, QenFreeArray type 1
  const char* month;  // six digits or null
};
struct NetDbTimeTextsParams {  // 15
  const char* from;
  const char* to;
};
struct NetDbTextParams {  // 16, 17, 20, 31, 33, 35: one text word
  const char* text;
};
struct NetDbListParams {  // 18
  u32 list;
};
struct NetDbFileTimeParams {  // 30
  QD_Time time;
};

struct NetDbFileAtTimeParams {  // 7
  i32 list;
  i32 size;
  char* buffer;
  QD_Time time;
};
struct NetDbItemsAtTimeParams {  // 8
  i32 list;
  u32 date;
  QD_Time* found;
  QD_Time time;
  EventItemList* items;  // out, QenFreeArray type 4
};
struct NetDbActiveParams {  // 9
  u32 count_protected;
  u32 pad;
  EventItem2* item;  // filled
};
struct NetDbRangeParams {  // 13
  u32 audio;
  u32 list;
  EventItemList* items;  // out, QenFreeArray type 4
  QD_Time from;
  QD_Time to;
};
struct NetDbGetItemParams {  // 19
  u32 direction;
  u32 list;
  i32 index;  // in/out
  u32 date;
  EventItem2* item;  // out: an item of the back end's list
};
struct NetDbFindNearParams {  // 21, 22
  u32 binary_search;
  u32 list;
  const char* time;
  EventItem2* item;  // out: an item of the back end's list
};
struct NetDbRangeRelParams {  // 23
  u32 list;
  i32 start;
  const char* from;
  const char* to;
  EventItemList* items;  // out, QenFreeArray type 4
};
struct NetDbFindAtParams {  // 24
  u32 exact;
  u32 by_time_name;
  u32 list;
  i32 low;
  i32 high;
  u32 pad;
  EventItem2* copy;
  const char* time;
};
struct NetDbFileInfoParams {  // 36
  u32 list;
  QD_Time time;
  u32 frame_count;
  QD_Time start;
  QD_Time end;
};

// The block with which the server runs a command locally: the context, then the
// parameters, zeroed before use. On 64-bit the parameter area is as large as the
// largest block above (the open's: 120 bytes), so the block is 32 + 120 bytes.
inline constexpr u32 kNetDbParamBytes = sizeof(NetDbOpenParams);
struct NetDbCommandBlock {
  NetDbContext context;
  alignas(8) u8 parameters[kNetDbParamBytes];
  template <typename T>
  T* As() {
    static_assert(sizeof(T) <= kNetDbParamBytes);
    return reinterpret_cast<T*>(parameters);
  }
};
static_assert(sizeof(NetDbCommandBlock) == 32 + 120);

// Runs command `code` on the block with no link: the local side.
u32 RunLocalDbCommand(i32 code, NetDbCommandBlock* block);

// The handlers of the family's table (commands/net_db_*.cc).
u32 NetDbOpenLocal(void* context, void* parameters);
u32 NetDbOpenRemote(void* context, void* parameters);
u32 NetDbRefreshLocal(void* context, void* parameters);
u32 NetDbCloseLocal(void* context, void* parameters);
u32 NetDbCloseRemote(void* context, void* parameters);
u32 NetDbLoadDateLocal(void* context, void* parameters);
u32 NetDbLoadDateRemote(void* context, void* parameters);
u32 NetDbDaysAfterLocal(void* context, void* parameters);
u32 NetDbDaysAfterRemote(void* context, void* parameters);
u32 NetDbRecordedDaysLocal(void* context, void* parameters);
u32 NetDbTimeTextsLocal(void* context, void* parameters);
u32 NetDbSetNameLocal(void* context, void* parameters);
u32 NetDbGetNameLocal(void* context, void* parameters);
u32 NetDbItemCountLocal(void* context, void* parameters);
u32 NetDbGetHostLocal(void* context, void* parameters);
u32 NetDbAllInMemoryLocal(void* context, void* parameters);
u32 NetDbChannelKindLocal(void* context, void* parameters);
u32 NetDbChannelNumberLocal(void* context, void* parameters);
u32 NetDbFileTimeLocal(void* context, void* parameters);
u32 NetDbCountDaysLocal(void* context, void* parameters);
u32 NetDbFileAtTimeLocal(void* context, void* parameters);
u32 NetDbFileAtTimeRemote(void* context, void* parameters);
u32 NetDbItemsAtTimeLocal(void* context, void* parameters);
u32 NetDbItemsAtTimeRemote(void* context, void* parameters);
u32 NetDbActiveLocal(void* context, void* parameters);
u32 NetDbActiveRemote(void* context, void* parameters);
u32 NetDbRangeLocal(void* context, void* parameters);
u32 NetDbRangeRemote(void* context, void* parameters);
u32 NetDbGetItemLocal(void* context, void* parameters);
u32 NetDbAtOrBeforeLocal(void* context, void* parameters);
u32 NetDbAtOrAfterLocal(void* context, void* parameters);
u32 NetDbRangeRelLocal(void* context, void* parameters);
u32 NetDbFindAtLocal(void* context, void* parameters);
u32 NetDbByPrefixLocal(void* context, void* parameters);
u32 NetDbFileInfoRemote(void* context, void* parameters);
