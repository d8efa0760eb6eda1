// The command-family framework: the handler type, the {local, remote} rows of a
// family table, the dispatch rule shared by every family, the command codes and
// the layout checks of the contexts declared in QDLQLServer.h.
#pragma once

#include <cstddef>

#include "QDLQLServer.h"
#include "core/qd_types.h"

// A command handler: (context, parameter block) -> the command's result. Both
// pointers are the caller's and may be used only during the call.
using NetCommandHandler = u32 (*)(void* context, void* parameters);

// Returns 0 and does nothing: the side of a command that has no handler.
u32 NullCommandHandler(void* context, void* parameters);
// Returns 1 and does nothing.
u32 TrueCommandHandler(void* context, void* parameters);

// One row of a two-sided family: the local handler first, the remote one second.
struct NetCommandRow {
  NetCommandHandler local;
  NetCommandHandler remote;
};

// A family's constant table: `count` rows, row i serving command code i.
struct NetCommandTable {
  const NetCommandRow* rows;
  i32 count;
  const char* family;  // for diagnostics
};

// The dispatch rule: 0 for a null context or a code outside 0..count-1, else the
// remote handler of the row when `remote` is set, the local one otherwise, with
// (context, parameters); its result unchanged.
u32 DispatchNetCommand(const NetCommandTable& table, i32 code, void* context, bool remote,
                       void* parameters);

// The parameter block of a one-argument entry: right after the fixed context
// (null for a null context).
template <typename Context>
void* NetParametersAfter(Context* context) {
  return context == nullptr ? nullptr : reinterpret_cast<u8*>(context) + sizeof(Context);
}

// The tables of the families (one file each: commands/net_*_table.cc). Later
// work replaces a placeholder handler of a row with the command's own.
const NetCommandTable& NetFileCommandTable();
const NetCommandTable& NetFindFileCommandTable();
const NetCommandTable& NetAviCommandTable();
const NetCommandTable& NetWaveCommandTable();
const NetCommandTable& NetDbCommandTable();
const NetCommandTable& NetMdbCommandTable();
const NetCommandTable& NetLogCommandTable();
const NetCommandTable& NetOtherCommandTable();

// --- Context layouts ---------------------------------------------------------------
// Link and handle words are pointer-wide; the one-argument entries read the
// parameters at sizeof(context).

static_assert(offsetof(NetFileContext, link) == 0);
static_assert(offsetof(NetFileContext, handle) == sizeof(void*));
static_assert(offsetof(NetFileContext, spare) == 2 * sizeof(void*));
static_assert(sizeof(NetFileContext) == 2 * sizeof(void*) + 8);

static_assert(offsetof(NetFindFileContext, handle) == sizeof(void*));
static_assert(offsetof(NetFindFileContext, spare) == 2 * sizeof(void*));
static_assert(sizeof(NetFindFileContext) == 2 * sizeof(void*) + 8);

static_assert(offsetof(NetAviContext, handle) == sizeof(void*));
static_assert(offsetof(NetAviContext, open_flags) == 2 * sizeof(void*));
static_assert(sizeof(NetAviContext) == 2 * sizeof(void*) + 8);

static_assert(offsetof(NetWaveContext, handle) == sizeof(void*));
static_assert(sizeof(NetWaveContext) == 2 * sizeof(void*) + 8);

static_assert(offsetof(NetDbContext, refresh_first) == 0);
static_assert(offsetof(NetDbContext, kind) == 4);
static_assert(offsetof(NetDbContext, link) == 8);
static_assert(offsetof(NetDbContext, handle) == 8 + sizeof(void*));
static_assert(offsetof(NetDbContext, spare) == 8 + 2 * sizeof(void*));
static_assert(sizeof(NetDbContext) == 16 + 2 * sizeof(void*));

static_assert(offsetof(NetMdbContext, spare) == 0);
static_assert(offsetof(NetMdbContext, link) == 8);
static_assert(offsetof(NetMdbContext, handle) == 8 + sizeof(void*));
static_assert(sizeof(NetMdbContext) == 8 + 2 * sizeof(void*));

static_assert(offsetof(NetLogContext, owner) == 0);
static_assert(offsetof(NetLogContext, link) == sizeof(void*));
static_assert(sizeof(NetLogContext) == 2 * sizeof(void*));

static_assert(offsetof(NetOtherContext, link) == 0);
static_assert(offsetof(NetOtherContext, spare) == sizeof(void*));
static_assert(sizeof(NetOtherContext) == sizeof(void*) + 8);

// --- Command codes -------------------------------------------------------------------

enum NetFileCommand : i32 {
  NETFILE_OPEN = 0, NETFILE_CLOSE, NETFILE_READ, NETFILE_WRITE, NETFILE_SEEK,
  NETFILE_SEEK_TO_BEGIN, NETFILE_SEEK_TO_END, NETFILE_GET_LENGTH, NETFILE_GET_POSITION,
  NETFILE_GET_FILE_PATH, NETFILE_SET_STATUS, NETFILE_GET_STATUS, NETFILE_FETCH,
  NETFILE_CANCEL_FETCH, NETFILE_FETCH_OBJECT_INDEX, NETFILE_CANCEL_OBJECT_INDEX,
  NETFILE_LIST_OBJECT_INDEX,
  kNetFileCommandCount
};
static_assert(kNetFileCommandCount == 17);

enum NetFindFileCommand : i32 {
  NETFINDFILE_FIND_FIRST = 0, NETFINDFILE_FIND_NEXT, NETFINDFILE_CLOSE, NETFINDFILE_EXISTS,
  kNetFindFileCommandCount
};
static_assert(kNetFindFileCommandCount == 4);

enum NetAviCommand : i32 {
  NETAVI_OPEN = 0, NETAVI_CLOSE, NETAVI_READ_FRAME, NETAVI_REQUEST_FRAMES, NETAVI_GET_FRAME_TIME,
  NETAVI_FIND_FRAME_BY_TIME, NETAVI_CANCEL_FRAMES, NETAVI_PLAY, NETAVI_OPEN_BASIC,
  NETAVI_STOP_PLAY, NETAVI_CHANGE_PLAY, NETAVI_GET_WATERMARK, NETAVI_CHECK_WATERMARK,
  NETAVI_GET_FILE_INFO, NETAVI_SEEK_PLAY, NETAVI_GET_FRAME_TIME_GPS, NETAVI_READ_FRAME_GPS,
  NETAVI_REQUEST_FRAMES_EX, NETAVI_PLAY_EX, NETAVI_OPEN_EX, NETAVI_GET_VIDEO_INFO,
  NETAVI_PLAY_EX2,
  kNetAviCommandCount
};
static_assert(kNetAviCommandCount == 22);

enum NetWaveCommand : i32 {
  NETWAVE_OPEN = 0, NETWAVE_CLOSE, NETWAVE_READ_AT_TIME, NETWAVE_QUERY_STATE, NETWAVE_READ,
  NETWAVE_STREAM_RAW,
  kNetWaveCommandCount
};
static_assert(kNetWaveCommandCount == 6);

enum NetDbCommand : i32 {
  NETDB_OPEN = 0, NETDB_REFRESH, NETDB_CLOSE, NETDB_LOAD_DATE, NETDB_DELETE_UP_TO,
  NETDB_DELETE_ITEMS, NETDB_SET_ITEM, NETDB_GET_FILE_AT_TIME, NETDB_GET_ITEMS_AT_TIME,
  NETDB_HAS_ACTIVE_RECORDS, NETDB_SET_DAY_STATE, NETDB_SET_ITEMS_STATE, NETDB_GET_DAYS_AFTER,
  NETDB_GET_ITEMS_IN_RANGE, NETDB_GET_RECORDED_DAYS, NETDB_GET_TIME_TEXTS, NETDB_SET_NAME,
  NETDB_GET_NAME, NETDB_GET_ITEM_COUNT, NETDB_GET_ITEM, NETDB_GET_HOST,
  NETDB_FIND_ITEM_AT_OR_BEFORE, NETDB_FIND_ITEM_AT_OR_AFTER, NETDB_GET_ITEMS_IN_RANGE_REL,
  NETDB_FIND_ITEM_AT_TIME, NETDB_IS_ALL_IN_MEMORY, NETDB_GET_CHANNEL_KIND,
  NETDB_GET_CHANNEL_NUMBER, NETDB_GET_NVR_HOST_INFO, NETDB_GET_NVR_CAMERA_INFO,
  NETDB_GET_FILE_TIME, NETDB_COUNT_RECORDED_DAYS, NETDB_APPLY_ITEM_STATES,
  NETDB_FIND_ITEM_BY_PREFIX, NETDB_GET_NVR_SERVER_LIST, NETDB_NOOP_35,
  NETDB_GET_FILE_INFO_AT_TIME,
  kNetDbCommandCount
};
static_assert(kNetDbCommandCount == 37);

enum NetMdbCommand : i32 {
  NETMDB_OPEN = 0, NETMDB_CLOSE, NETMDB_QUERY_MONITOR, NETMDB_QUERY_SYSTEM, NETMDB_QUERY_COUNTER,
  NETMDB_QUERY_LOGIN, NETMDB_QUERY_POS, NETMDB_STOP_QUERY, NETMDB_SEND_CONTROL_1002,
  NETMDB_SEND_CONTROL_1003,
  kNetMdbCommandCount
};
static_assert(kNetMdbCommandCount == 10);

enum NetLogCommand : i32 {
  NETLOG_ADD_BACKUP = 0, NETLOG_ADD_DELETE, NETLOG_ADD_MERGE, NETLOG_HAS_LOG_FILES,
  NETLOG_SHOW_VIEWER, NETLOG_CLOSE_VIEWER,
  kNetLogCommandCount
};
static_assert(kNetLogCommandCount == 6);

enum NetOtherCommand : i32 {
  NETOTHER_GET_USER_BLOCK = 0, NETOTHER_GET_PROGRAM_FOLDER, NETOTHER_GET_CAMERA_NAME,
  NETOTHER_LIST_LOG_FILES, NETOTHER_LIST_OBJECT_INDEX_FILES, NETOTHER_LIST_CAMERAS,
  NETOTHER_OPEN_DB_MANAGER, NETOTHER_CLOSE_DB_MANAGER, NETOTHER_HAS_RIGHT,
  NETOTHER_HAS_CAMERA_RIGHT, NETOTHER_LIST_BOOKMARKS,
  kNetOtherCommandCount
};
static_assert(kNetOtherCommandCount == 11);
