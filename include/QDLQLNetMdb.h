/* The parameter blocks of the log-database command family (QenNetMDB_Command2)
 * and the argument blocks its results reach the host with (the log-result slots
 * of IQCallBack_8400: `result` points to one of the blocks below, valid during
 * the call only). Native pointer width on 64-bit Linux; the same blocks serve a
 * local handle and a remote one. */
#ifndef QDLQL_NET_MDB_H
#define QDLQL_NET_MDB_H

#include <stdint.h>

#include "QDLQLNetAvi.h" /* QdWireTime */
#include "QDLQLServer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* NETMDB_OPEN (0). user_value comes back in every result of a local handle (a
 * remote one carries the server's number of the link instead); client_callback
 * is the server's own; results go to `result` (an IQCallBack_8400 or newer;
 * none while null). */
typedef struct NetMdbOpenParams {
  uint32_t user_value;
  uint32_t client_callback;
  IQCallBack* result;
} NetMdbOpenParams;

/* Words 0-6 of every query: folder choice (non-zero = the program folder; a
 * server always queries its own configured folder), mode (0 list answers, else
 * time-line answers), flag, filter flag (not sent to a server), value A,
 * option, the kind's value. */
typedef struct NetMdbQueryHead {
  uint32_t folder_choice, mode, flag, filter_flag, value_a, option, kind_value;
} NetMdbQueryHead;

/* NETMDB_QUERY_MONITOR (2) and NETMDB_QUERY_SYSTEM (3): 0 class mask = every
 * class; ids: channels (Monitor) or sources (System), none = all. */
typedef struct NetMdbQueryParams {
  NetMdbQueryHead head;
  uint32_t class_mask;
  uint32_t id_count;
  const uint32_t* ids;
  QdWireTime start, end, reference;
} NetMdbQueryParams;

/* NETMDB_QUERY_COUNTER (4). */
typedef struct NetMdbCounterQueryParams {
  NetMdbQueryHead head;
  uint32_t id_count;
  const uint32_t* ids;
  QdWireTime start, end, reference;
} NetMdbCounterQueryParams;

/* NETMDB_QUERY_POS (6): texts are matched within the records' first text (at
 * most 259 characters each are used). */
typedef struct NetMdbPosQueryParams {
  NetMdbQueryHead head;
  uint32_t pos_value;
  uint32_t text_count;
  uint32_t id_count;
  const uint32_t* ids;
  const char* const* texts;
  QdWireTime start, end, reference;
} NetMdbPosQueryParams;

/* List results of Monitor and System (OnMonitorLogList, OnSystemLogList): n
 * entries in each array; value2 non-zero marks the last batch of a query;
 * handle = the context's handle word. */
typedef struct NetMdbListArgs {
  uint32_t value1, value2;
  int32_t n;
  uintptr_t handle;
  uint32_t user_value;
  const uint8_t* flags;
  const char* const* texts;
  const uint32_t* channels; /* channel (Monitor) or source (System) */
  const uint32_t* codes;
  const QdWireTime* times;
  const QdWireTime* reference;
} NetMdbListArgs;

/* Time-line results of Monitor, System and Counter (the ...LogRecord slots): c
 * flag words, one per second from `start`. */
typedef struct NetMdbTimeLineArgs {
  uint32_t source_key;
  uint32_t value1;
  int32_t c;
  uintptr_t handle;
  uint32_t user_value;
  const uint16_t* flags;
  const QdWireTime* reference;
  QdWireTime start;
} NetMdbTimeLineArgs;

/* List results of Counter (OnCounterLogList). */
typedef struct NetMdbCounterListArgs {
  uint32_t value1, value2;
  int32_t n;
  uintptr_t handle;
  uint32_t user_value;
  const uint8_t* flags;
  const uint32_t* sources;
  const QdWireTime* times;
  const QdWireTime* reference;
} NetMdbCounterListArgs;

/* List results of Pos (OnPosLogList): two texts per entry. */
typedef struct NetMdbList6Args {
  uint32_t pos_value_minus_1;
  uint32_t value1, value2;
  int32_t n;
  uintptr_t handle;
  uint32_t user_value;
  const uint8_t* flags;
  const char* const* texts1;
  const char* const* texts2;
  const uint32_t* sources;
  const QdWireTime* times;
  const QdWireTime* reference;
} NetMdbList6Args;

/* Time-line results of Pos (OnPosLogRecord). */
typedef struct NetMdbTimeLine6Args {
  uint32_t source_key;
  uint32_t second_value;
  uint32_t value1;
  int32_t c;
  uintptr_t handle;
  uint32_t user_value;
  const uint16_t* flags;
  const QdWireTime* reference;
  QdWireTime start;
} NetMdbTimeLine6Args;

#ifdef __cplusplus
}
#endif

#endif /* QDLQL_NET_MDB_H */
