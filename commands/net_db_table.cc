// The command table of the event databases family: row i holds the local and the
// remote handler of command code i. A side without a handler holds
// NullCommandHandler.
#include "commands/net_command_table.h"
#include "commands/net_db_change.h"
#include "commands/net_db_params.h"
#include "commands/net_db_storage.h"

namespace {

constexpr NetCommandRow kNetDbRows[] = {
    {NetDbOpenLocal, NetDbOpenRemote},  //  0 NETDB_OPEN
    {NetDbRefreshLocal, NullCommandHandler},  //  1 NETDB_REFRESH
    {NetDbCloseLocal, NetDbCloseRemote},  //  2 NETDB_CLOSE
    {NetDbLoadDateLocal, NetDbLoadDateRemote},  //  3 NETDB_LOAD_DATE
    {NetDbDeleteUpToLocal, NetDbDeleteUpToRemote},  //  4 NETDB_DELETE_UP_TO
    {NetDbDeleteItemsLocal, NetDbDeleteItemsRemote},  //  5 NETDB_DELETE_ITEMS
    {NetDbSetItemLocal, NetDbSetItemRemote},  //  6 NETDB_SET_ITEM
    {NetDbFileAtTimeLocal, NetDbFileAtTimeRemote},  //  7 NETDB_GET_FILE_AT_TIME
    {NetDbItemsAtTimeLocal, NetDbItemsAtTimeRemote},  //  8 NETDB_GET_ITEMS_AT_TIME
    {NetDbActiveLocal, NetDbActiveRemote},  //  9 NETDB_HAS_ACTIVE_RECORDS
    {NetDbSetDayStateLocal, NetDbSetDayStateRemote},  // 10 NETDB_SET_DAY_STATE
    {NetDbSetItemsStateLocal, NetDbSetItemsStateRemote},  // 11 NETDB_SET_ITEMS_STATE
    {NetDbDaysAfterLocal, NetDbDaysAfterRemote},  // 12 NETDB_GET_DAYS_AFTER
    {NetDbRangeLocal, NetDbRangeRemote},  // 13 NETDB_GET_ITEMS_IN_RANGE
    {NetDbRecordedDaysLocal, NullCommandHandler},  // 14 NETDB_GET_RECORDED_DAYS
    {NetDbTimeTextsLocal, NullCommandHandler},  // 15 NETDB_GET_TIME_TEXTS
    {NetDbSetNameLocal, NullCommandHandler},  // 16 NETDB_SET_NAME
    {NetDbGetNameLocal, NullCommandHandler},  // 17 NETDB_GET_NAME
    {NetDbItemCountLocal, NullCommandHandler},  // 18 NETDB_GET_ITEM_COUNT
    {NetDbGetItemLocal, NullCommandHandler},  // 19 NETDB_GET_ITEM
    {NetDbGetHostLocal, NullCommandHandler},  // 20 NETDB_GET_HOST
    {NetDbAtOrBeforeLocal, NullCommandHandler},  // 21 NETDB_FIND_ITEM_AT_OR_BEFORE
    {NetDbAtOrAfterLocal, NullCommandHandler},  // 22 NETDB_FIND_ITEM_AT_OR_AFTER
    {NetDbRangeRelLocal, NullCommandHandler},  // 23 NETDB_GET_ITEMS_IN_RANGE_REL
    {NetDbFindAtLocal, NullCommandHandler},  // 24 NETDB_FIND_ITEM_AT_TIME
    {NetDbAllInMemoryLocal, NullCommandHandler},  // 25 NETDB_IS_ALL_IN_MEMORY
    {NetDbChannelKindLocal, NullCommandHandler},  // 26 NETDB_GET_CHANNEL_KIND
    {NetDbChannelNumberLocal, NullCommandHandler},  // 27 NETDB_GET_CHANNEL_NUMBER
    {NullCommandHandler, NetDbNvrHostInfoRemote},  // 28 NETDB_GET_NVR_HOST_INFO
    {NullCommandHandler, NetDbNvrCameraInfoRemote},  // 29 NETDB_GET_NVR_CAMERA_INFO
    {NetDbFileTimeLocal, NullCommandHandler},  // 30 NETDB_GET_FILE_TIME
    {NetDbCountDaysLocal, NullCommandHandler},  // 31 NETDB_COUNT_RECORDED_DAYS
    {NetDbApplyStatesLocal, NullCommandHandler},  // 32 NETDB_APPLY_ITEM_STATES
    {NetDbByPrefixLocal, NullCommandHandler},  // 33 NETDB_FIND_ITEM_BY_PREFIX
    {NullCommandHandler, NetDbNvrServerListRemote},  // 34 NETDB_GET_NVR_SERVER_LIST
    {NullCommandHandler, NullCommandHandler},  // 35 NETDB_NOOP_35
    {NullCommandHandler, NetDbFileInfoRemote},  // 36 NETDB_GET_FILE_INFO_AT_TIME
};
static_assert(sizeof(kNetDbRows) / sizeof(kNetDbRows[0]) == kNetDbCommandCount);

constexpr NetCommandTable kNetDbTable = {kNetDbRows, kNetDbCommandCount, "NetDb"};

}  // namespace

const NetCommandTable& NetDbCommandTable() { return kNetDbTable; }
