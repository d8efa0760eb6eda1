// QenNetDbMgrDll.so: the storage-system database manager companion module, a client
// of qdlql-storage. Requests return at once; their answers arrive on the module's
// own thread (one per connection) at the callback object registered for it.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/qd_types.h"

#if defined(__GNUC__)
#define QENNETDB_API __attribute__((visibility("default")))
#else
#define QENNETDB_API
#endif

// The callback interface the module calls, on its own thread, with the answer of a
// request. `data` is module memory, valid only during the call.
class CQenNetDBMgrCallback {
 public:
  virtual void OnDataArrived(i32 connection_id, u32 code, void* data) = 0;

 protected:
  ~CQenNetDBMgrCallback() = default;
};

// Message codes delivered to OnDataArrived.
inline constexpr u32 kNetDbMsgHostInfo = 1795;    // StorageListReply of StorageHostRecord
inline constexpr u32 kNetDbMsgCameraInfo = 1796;  // StorageListReply of StorageCameraRecord
inline constexpr u32 kNetDbMsgDateList = 1797;    // StorageListReply of StorageDateRecord
inline constexpr u32 kNetDbMsgEventList = 1798;   // StorageListReply of StorageEventRecord
inline constexpr u32 kNetDbMsgDetail = 1799;      // not sent by this module
inline constexpr u32 kNetDbMsgFullPath = 1800;    // zero-terminated text, or null
inline constexpr u32 kNetDbMsgLost = 2305;        // the connection is lost; data null

// Results of QeniSCSIConnect.
inline constexpr i32 kNetDbConnected = 16;
inline constexpr i32 kNetDbRefused = 17;
inline constexpr i32 kNetDbConnectFailed = 0;

// Path modes of QeniSCSIGetEventFullpath.
inline constexpr i32 kNetDbPathAudio = 1;
inline constexpr i32 kNetDbPathRepeatedHour = 8;

#pragma pack(push, 1)
// The list answers: a record count and the records back to back.
struct StorageListReply {
  u32 reserved;
  const void* records;
  i32 count;
};

// One host of the storage system. The module terminates both texts inside their fields.
struct StorageHostRecord {
  u8 reserved0[15];
  u8 host_number;
  char second_text[2469];  // the host's recorder folder label
  char first_text[235];    // the host's name
};
static_assert(sizeof(StorageHostRecord) == 2720);
static_assert(offsetof(StorageHostRecord, host_number) == 15);
static_assert(offsetof(StorageHostRecord, second_text) == 16);
static_assert(offsetof(StorageHostRecord, first_text) == 2485);

struct StorageCameraRecord {
  u16 camera_number;
  char name[40];
};
static_assert(sizeof(StorageCameraRecord) == 42);
static_assert(offsetof(StorageCameraRecord, name) == 2);

// A day: the start of a SYSTEMTIME (year, month, day of week, day, ...).
struct StorageDateRecord {
  u16 year;
  u16 month;
  u16 day_of_week;
  u16 day;
  u8 reserved[16];
};
static_assert(sizeof(StorageDateRecord) == 24);
static_assert(offsetof(StorageDateRecord, day) == 6);

// A SYSTEMTIME: the QD_Time layout.
struct StorageTime {
  u16 year, month, day_of_week, day, hour, minute, second, milliseconds;
};
static_assert(sizeof(StorageTime) == 16);

struct StorageEventRecord {
  u8 reserved0;
  StorageTime start;
  StorageTime end;
  u8 state;
  u8 media_type;
  u8 reserved35;
  u32 media_size;
  u8 reserved40[8];
  u8 repeated_hour;
  u8 reserved49[7];
};
static_assert(sizeof(StorageEventRecord) == 56);
static_assert(offsetof(StorageEventRecord, start) == 1);
static_assert(offsetof(StorageEventRecord, end) == 17);
static_assert(offsetof(StorageEventRecord, state) == 33);
static_assert(offsetof(StorageEventRecord, media_type) == 34);
static_assert(offsetof(StorageEventRecord, media_size) == 36);
static_assert(offsetof(StorageEventRecord, repeated_hour) == 48);

// One storage server address of QeniSCSIGetServerList.
struct StorageServerRecord {
  u8 number;
  u8 address[6];
  u8 six_part;  // 0 = four-part address
  u8 reserved8[4];
  u32 value;
  char name[72];
};
static_assert(sizeof(StorageServerRecord) == 88);
static_assert(offsetof(StorageServerRecord, value) == 12);
static_assert(offsetof(StorageServerRecord, name) == 16);
#pragma pack(pop)
static_assert(std::is_trivially_copyable_v<StorageEventRecord>);

extern "C" {

// Connects to qdlql-storage at host:port and logs the user in (blocking, bounded by
// the module's connect and answer time-outs). kNetDbConnected with *connection_id
// written; kNetDbRefused when the storage refuses the account; else 0.
QENNETDB_API i32 QeniSCSIConnect(const char* host, i32 port, u8 zero, const char* user, const char* extra,
                                 const char* password, i32 connect_kind, i32* connection_id);
// Closes the connection. Once it returns, no callback of that connection runs or
// will run (also when it is called from within that connection's callback).
QENNETDB_API i32 QeniSCSIDisconnect(i32 connection_id);
QENNETDB_API i32 QeniSCSIDBMgrRegCallBack(i32 connection_id, CQenNetDBMgrCallback* callback);

// Requests: 1 when sent (or queued as lost), 0 for an unknown connection. Every
// request of a known connection is answered by its message or by kNetDbMsgLost.
QENNETDB_API i32 QeniSCSIGetHostInfo(i32 connection_id, i32 selector);
QENNETDB_API i32 QeniSCSIGetCameraInfo(i32 connection_id, u32 host_number, const char* host);
QENNETDB_API i32 QeniSCSIGetDateList(i32 connection_id, u32 host_number, const char* host, i32 channel,
                                     BOOL audio);
QENNETDB_API i32 QeniSCSIGetEventList(i32 connection_id, u32 host_number, const char* host, i32 channel,
                                      u32 time0, u32 time1, u32 time2, u32 time3, BOOL audio);
QENNETDB_API i32 QeniSCSIGetEventFullpath(i32 connection_id, u32 host_number, const char* host, i32 channel,
                                          u32 time0, u32 time1, u32 time2, u32 time3, i32 mode);
// Not supported by qdlql-storage: always 0 (present for the all-or-nothing binding).
QENNETDB_API i32 QeniSCSIGetEventDetail(i32 connection_id, u32 host_number, const char* host, i32 channel);

// Synchronous (bounded): the storage servers known to the storage system. Returns
// the number of StorageServerRecord at *result (module memory, freed with
// QeniSCSIReleaseBuffer), 0 with *result null on failure.
QENNETDB_API i32 QeniSCSIGetServerList(i32 connection_id, u32 list_code, void** result);
QENNETDB_API i32 QeniSCSIReleaseBuffer(void* buffer, u32 zero);

}  // extern "C"
