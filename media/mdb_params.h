// The parameter blocks of the log-database commands and the argument blocks the
// query object hands to the result interface (native pointer width: host and
// library share them in-process; nothing here travels on the wire).
#pragma once

#include "core/qd_time.h"
#include "core/qd_types.h"

class IQCallBack;

// Open: the user value comes back with every result; the client callback value
// is kept for the server; results go to `result` (none while it is null).
struct MdbOpenParams {
  u32 user_value;
  u32 client_callback;
  IQCallBack* result;
};

// Words 0-6 of every query: folder choice (non-zero = the program folder), mode
// (0 list answers, other time-line answers), flag (1 sets flag B), filter flag
// (1 sets every filter's flag byte), value A, option, the kind's value.
struct MdbQueryHead {
  u32 folder_choice;
  u32 mode;
  u32 flag;
  u32 filter_flag;
  u32 value_a;
  u32 option;
  u32 kind_value;
};

// Monitor and System.
struct MdbQueryParams {
  MdbQueryHead head;
  u32 class_mask;
  u32 id_count;
  const u32* ids;
  QD_Time start, end, reference;
};

struct MdbCounterQueryParams {
  MdbQueryHead head;
  u32 id_count;
  const u32* ids;
  QD_Time start, end, reference;
};

struct MdbLoginQueryParams {
  MdbQueryHead head;
  QD_Time start, end, reference;
};

struct MdbPosQueryParams {
  MdbQueryHead head;
  u32 pos_value;
  u32 text_count;
  u32 id_count;
  const u32* ids;
  const char* const* texts;
  QD_Time start, end, reference;
};

// List answers of Monitor and System (slots 17 and 19).
struct MdbListArgs {
  u32 value1, value2;
  i32 n;
  uintptr_t handle;
  u32 user_value;
  const u8* flags;
  const char* const* texts;
  const u32* channels;  // channel (Monitor) or source (System)
  const u32* codes;
  const QD_Time* times;
  const QD_Time* reference;
};

// Time-line answers of Monitor, System and Counter (slots 18, 20, 22).
struct MdbTimeLineArgs {
  u32 source_key;
  u32 value1;
  i32 c;
  uintptr_t handle;
  u32 user_value;
  const u16* flags;
  const QD_Time* reference;
  QD_Time start;
};

// List answers of Counter (slot 21).
struct MdbCounterListArgs {
  u32 value1, value2;
  i32 n;
  uintptr_t handle;
  u32 user_value;
  const u8* flags;
  const u32* sources;
  const QD_Time* times;
  const QD_Time* reference;
};

// List answers of Pos (slot 25).
struct MdbList6Args {
  u32 pos_value_minus_1;
  u32 value1, value2;
  i32 n;
  uintptr_t handle;
  u32 user_value;
  const u8* flags;
  const char* const* texts1;
  const char* const* texts2;
  const u32* sources;
  const QD_Time* times;
  const QD_Time* reference;
};

// Time-line answers of Pos (slot 26).
struct MdbTimeLine6Args {
  u32 source_key;
  u32 second_value;
  u32 value1;
  i32 c;
  uintptr_t handle;
  u32 user_value;
  const u16* flags;
  const QD_Time* reference;
  QD_Time start;
};

// The longest time line one answer carries: 31 days of seconds. Records of a
// group past it are left out of that group's line.
inline constexpr i64 kMdbMaxTimeLineSeconds = 31LL * 86400;
