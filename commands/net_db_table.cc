// The command table of the event databases family: row i holds the local and the
// remote handler of command code i. Rows that still hold NullCommandHandler are
// filled in as the family's commands are built.
#include "commands/net_command_table.h"

namespace {

constexpr NetCommandRow kNetDbRows[] = {
    {NullCommandHandler, NullCommandHandler},  //  0 NETDB_OPEN
    {NullCommandHandler, NullCommandHandler},  //  1 NETDB_REFRESH
    {NullCommandHandler, NullCommandHandler},  //  2 NETDB_CLOSE
    {NullCommandHandler, NullCommandHandler},  //  3 NETDB_LOAD_DATE
    {NullCommandHandler, NullCommandHandler},  //  4 NETDB_DELETE_UP_TO
    {NullCommandHandler, NullCommandHandler},  //  5 NETDB_DELETE_ITEMS
    {NullCommandHandler, NullCommandHandler},  //  6 NETDB_SET_ITEM
    {NullCommandHandler, NullCommandHandler},  //  7 NETDB_GET_FILE_AT_TIME
    {NullCommandHandler, NullCommandHandler},  //  8 NETDB_GET_ITEMS_AT_TIME
    {NullCommandHandler, NullCommandHandler},  //  9 NETDB_HAS_ACTIVE_RECORDS
    {NullCommandHandler, NullCommandHandler},  // 10 NETDB_SET_DAY_STATE
    {NullCommandHandler, NullCommandHandler},  // 11 NETDB_SET_ITEMS_STATE
    {NullCommandHandler, NullCommandHandler},  // 12 NETDB_GET_DAYS_AFTER
    {NullCommandHandler, NullCommandHandler},  // 13 NETDB_GET_ITEMS_IN_RANGE
    {NullCommandHandler, NullCommandHandler},  // 14 NETDB_GET_RECORDED_DAYS
    {NullCommandHandler, NullCommandHandler},  // 15 NETDB_GET_TIME_TEXTS
    {NullCommandHandler, NullCommandHandler},  // 16 NETDB_SET_NAME
    {NullCommandHandler, NullCommandHandler},  // 17 NETDB_GET_NAME
    {NullCommandHandler, NullCommandHandler},  // 18 NETDB_GET_ITEM_COUNT
    {NullCommandHandler, NullCommandHandler},  // 19 NETDB_GET_ITEM
    {NullCommandHandler, NullCommandHandler},  // 20 NETDB_GET_HOST
    {NullCommandHandler, NullCommandHandler},  // 21 NETDB_FIND_ITEM_AT_OR_BEFORE
    {NullCommandHandler, NullCommandHandler},  // 22 NETDB_FIND_ITEM_AT_OR_AFTER
    {NullCommandHandler, NullCommandHandler},  // 23 NETDB_GET_ITEMS_IN_RANGE_REL
    {NullCommandHandler, NullCommandHandler},  // 24 NETDB_FIND_ITEM_AT_TIME
    {NullCommandHandler, NullCommandHandler},  // 25 NETDB_IS_ALL_IN_MEMORY
    {NullCommandHandler, NullCommandHandler},  // 26 NETDB_GET_CHANNEL_KIND
    {NullCommandHandler, NullCommandHandler},  // 27 NETDB_GET_CHANNEL_NUMBER
    {NullCommandHandler, NullCommandHandler},  // 28 NETDB_GET_NVR_HOST_INFO
    {NullCommandHandler, NullCommandHandler},  // 29 NETDB_GET_NVR_CAMERA_INFO
    {NullCommandHandler, NullCommandHandler},  // 30 NETDB_GET_FILE_TIME
    {NullCommandHandler, NullCommandHandler},  // 31 NETDB_COUNT_RECORDED_DAYS
    {NullCommandHandler, NullCommandHandler},  // 32 NETDB_APPLY_ITEM_STATES
    {NullCommandHandler, NullCommandHandler},  // 33 NETDB_FIND_ITEM_BY_PREFIX
    {NullCommandHandler, NullCommandHandler},  // 34 NETDB_GET_NVR_SERVER_LIST
    {NullCommandHandler, NullCommandHandler},  // 35 NETDB_NOOP_35
    {NullCommandHandler, NullCommandHandler},  // 36 NETDB_GET_FILE_INFO_AT_TIME
};
static_assert(sizeof(kNetDbRows) / sizeof(kNetDbRows[0]) == kNetDbCommandCount);

constexpr NetCommandTable kNetDbTable = {kNetDbRows, kNetDbCommandCount, "NetDb"};

}  // namespace

const NetCommandTable& NetDbCommandTable() { return kNetDbTable; }
