// The writer entry points of QenMDB.so: day files made with the schema, records
// appended from serialised result arrays in one transaction per call.
#include <string>

#include "QenMDB.h"
#include "QenMDB_schema.h"
#include "qen_mdb_store.h"

// Appends typed records to one SQLite day file per open writer. The handle keeps the database and
// its file kind from opening to closing. Each write call checks the record type against that kind,
// then hands the buffer to a shared template that decodes and inserts it. A call stores its whole
// array or none of it.
struct QenMdbWriter {
  sqlite3* db = nullptr;
  u32 kind_file = 0;
};

namespace {

template <class R>
i32 WriteArray(sqlite3* db, int kind, const u8* buffer, u32 length) {
  mdb::RecordArray<R> array;
  std::size_t consumed = 0;
  // Decoding comes before BEGIN, so a malformed buffer leaves the database untouched.
  if (!mdb::Deserialize(buffer, length, &array, &consumed)) return -1;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, qenmdb::kInsert[kind], -1, &s, nullptr) != SQLITE_OK) return -1;
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return -1;
  }
  bool ok = true;
  for (const R& r : array.records) {
    if (!qenmdb::BindRow(s, r) || sqlite3_step(s) != SQLITE_DONE) {
      ok = false;
      break;
    }
    sqlite3_reset(s);
    // A reset keeps the bound values; clearing them keeps one row's values out of the next.
    sqlite3_clear_bindings(s);
  }
  sqlite3_finalize(s);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) {
    // A failed COMMIT can leave the transaction open, and the next call's BEGIN would then fail.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return -1;
  }
  return static_cast<i32>(array.records.size());
}

}  // namespace

extern "C" {

QENMDB_API QenMdbWriter* QenMDB_OpenWriter(const char* folder, u32 ymd, u32 kind_file) {
  if (folder == nullptr || kind_file > 1 || ymd < 1000101 || ymd > 99991231) return nullptr;
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += qenmdb::DayFileName(kind_file, ymd);
  sqlite3* db = qenmdb::OpenForWriting(path, kind_file);
  if (db == nullptr) return nullptr;
  return new QenMdbWriter{db, kind_file};
}

// File kind 0 takes system, monitor, login and counter records, kind 1 only pos records; a
// mismatch gives -1 before the buffer is decoded. A result of 0 is a success with an empty array.
QENMDB_API i32 QenMDB_WriteRecords(QenMdbWriter* w, u32 record_type, const u8* buffer, u32 length) {
  if (w == nullptr || buffer == nullptr) return -1;
  bool sys = w->kind_file == 0;
  switch (record_type) {
    case mdb::kRecordSystem: return sys ? WriteArray<mdb::SystemRecord>(w->db, mdb::kKindSystem, buffer, length) : -1;
    case mdb::kRecordMonitor: return sys ? WriteArray<mdb::MonitorRecord>(w->db, mdb::kKindMonitor, buffer, length) : -1;
    case mdb::kRecordLogin: return sys ? WriteArray<mdb::LoginRecord>(w->db, mdb::kKindLogin, buffer, length) : -1;
    case mdb::kRecordCounter: return sys ? WriteArray<mdb::CounterRecord>(w->db, mdb::kKindCounter, buffer, length) : -1;
    case mdb::kRecordPos: return sys ? -1 : WriteArray<mdb::PosRecord>(w->db, mdb::kKindPos, buffer, length);
    default: return -1;
  }
}

QENMDB_API void QenMDB_CloseWriter(QenMdbWriter* w) {
  if (w == nullptr) return;
  // WriteArray finalizes its statement on each path, so none is left to keep the database from
  // closing.
  sqlite3_close(w->db);
  delete w;
}

}  // extern "C"
