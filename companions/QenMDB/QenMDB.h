// QenMDB.so: the log-database reader module. A reader object takes a database
// folder and queries (serialised query blocks) through its control operation and
// hands the results, in batches, to a registered text-out callback on a thread
// of its own. The writer entry points make such databases (tests, samples).
#pragma once

#include "core/qd_types.h"

#if defined(__GNUC__)
#define QENMDB_API __attribute__((visibility("default")))
#else
#define QENMDB_API
#endif

// Receives the reader's result arrays (record types 0x3000-0x3004, the buffer a
// serialised result array valid during the call) on the reader's thread.
class ITextOutCallBack {
 public:
  virtual ~ITextOutCallBack() = default;
  virtual void OnTextOut(u32 record_type, u32 length, const u8* buffer, u32 user_value, u32 unused1,
                         u32 unused2) = 0;
  virtual void OnTextOutSpare(u32, u32, u32, u32, u32) {}
};

// Made by QenMDB_CreateReader, released by QenMDB_ReleaseReader.
class CQenMdbReader {
 public:
  virtual ~CQenMdbReader() = default;
  // Controls (codes of media/mdb_filters.h): 0x2000 sets the database folder
  // (serialised folder block), 0x1000 starts a query (serialised query block)
  // after stopping the one running, 0x1001 stops the running query and waits for
  // the batch in flight, 0x1002 and 0x1003 are accepted and do nothing. Returns
  // 1 when done, 0 when refused (no folder, no database for any day of the
  // range, a damaged database, a malformed block).
  virtual u8 Control(u32 code, u32 length, const void* data, u32 user_value, u32 unused1, u32 unused2) = 0;
  // The callback that receives the results, with the user value it is given.
  virtual u8 RegisterCallback(ITextOutCallBack* callback, u32 user_value) = 0;
};

extern "C" {
// `block` points to 24 zero bytes. Null on failure.
QENMDB_API CQenMdbReader* QenMDB_CreateReader(const void* block);
// Stops the running query and waits for its thread: no callback runs once this
// has returned. From the reader's own callback it is refused (0, nothing released).
QENMDB_API u8 QenMDB_ReleaseReader(CQenMdbReader* reader);

// Writer: opens (creating with the schema) the day file of `kind_file` (0 = the
// "Sys" file of System, Monitor, Login and Counter, 1 = the "Pos" file) for the
// day `ymd` (yyyymmdd) in the native folder `folder`. Null on failure.
struct QenMdbWriter;
QENMDB_API QenMdbWriter* QenMDB_OpenWriter(const char* folder, u32 ymd, u32 kind_file);
// Appends the records of a serialised result array of `record_type` (one
// transaction). Returns the records written, -1 on failure.
QENMDB_API i32 QenMDB_WriteRecords(QenMdbWriter* writer, u32 record_type, const u8* buffer, u32 length);
QENMDB_API void QenMDB_CloseWriter(QenMdbWriter* writer);
}
