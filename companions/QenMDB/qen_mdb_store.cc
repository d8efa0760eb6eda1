// Day files of the log databases on SQLite: names, the schema check on open, and
// rows to records and back (every value a bound parameter).
#include "qen_mdb_store.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "QenMDB_schema.h"

namespace qenmdb {
namespace {

// Opens the day files and converts between table rows and records for both reading and writing.
// The two open functions return a connection only when the file carries the expected application
// id and schema version, which the writing one sets on a new file. ReadRow depends on the column
// order of kSelect and BindRow on the parameter order of kInsert, so a change to a statement must
// be made here too. SQLite counts columns from 0 and parameters from 1, which is why the two sets
// of numbers differ by one.
u32 ColU32(sqlite3_stmt* s, int i) { return static_cast<u32>(sqlite3_column_int64(s, i)); }

// Copies up to the first zero byte, at most kTextField - 1 bytes. The field is cleared beforehand,
// so it is terminated and has no leftovers, and a NULL column gives an empty text. The cut counts
// bytes, so it can split a multi-byte character.
void ColText(sqlite3_stmt* s, int i, char* field) {
  const unsigned char* t = sqlite3_column_text(s, i);
  // Asked after sqlite3_column_text, which may convert the value and so change its byte count.
  int n = sqlite3_column_bytes(s, i);
  std::memset(field, 0, mdb::kTextField);
  if (t == nullptr || n <= 0) return;
  std::size_t len = static_cast<std::size_t>(n) < mdb::kTextField - 1 ? static_cast<std::size_t>(n) : mdb::kTextField - 1;
  len = ::strnlen(reinterpret_cast<const char*>(t), len);
  std::memcpy(field, t, len);
}

// The bounded length keeps a field without a terminator from being read past its end.
// SQLITE_TRANSIENT makes SQLite take its own copy, so the record need not outlive the call.
bool BindText(sqlite3_stmt* s, int i, const char* field) {
  return sqlite3_bind_text(s, i, field, static_cast<int>(::strnlen(field, mdb::kTextField - 1)), SQLITE_TRANSIENT) ==
         SQLITE_OK;
}
// Widened without a sign: 0xFFFFFFFF is stored as 4294967295, not -1, and ColU32 narrows it back.
bool BindU32(sqlite3_stmt* s, int i, u32 v) { return sqlite3_bind_int64(s, i, static_cast<i64>(v)) == SQLITE_OK; }
bool BindTime(sqlite3_stmt* s, int i, const mdb::OleDate& d) {
  i64 ms = 0;
  if (!OleToMs(d, &ms)) return false;
  return sqlite3_bind_int64(s, i, ms) == SQLITE_OK;
}

// Opening does not yet read the file's contents, so a file that is no database is usually found
// out here. *out is left alone on failure.
bool Pragma(sqlite3* db, const char* sql, i64* out) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return false;
  bool ok = sqlite3_step(s) == SQLITE_ROW;
  if (ok) *out = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return ok;
}

}  // namespace

bool OleToMs(const mdb::OleDate& ole, i64* ms) { return mdb::OleToMilliseconds(ole, ms); }

mdb::OleDate MsToOle(i64 ms) {
  i64 s = ms / 1000, rest = ms % 1000;
  // Division truncates toward zero, but the milliseconds must be 0 to 999. For -1500 it gives s =
  // -1 and rest = -500, corrected to s = -2 and rest = 500.
  if (rest < 0) {
    rest += 1000;
    s -= 1;
  }
  return mdb::OleFromSeconds(s, static_cast<u32>(rest));
}

// Goes through the OLE date so that query bounds take the same conversion as record times.
bool TimeToMs(const QD_Time& t, i64* ms) {
  mdb::OleDate d;
  if (!mdb::TimeToOle(t, &d)) return false;
  return OleToMs(d, ms);
}

// Kind 1 and 20240307 give "Pos20240307.mdb".
std::string DayFileName(u32 kind_file, u32 ymd) {
  char name[32];
  std::snprintf(name, sizeof(name), kind_file == 0 ? kSysFilePattern : kPosFilePattern, ymd);
  return name;
}

sqlite3* OpenForReading(const std::string& native_path, bool* damaged) {
  *damaged = false;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(native_path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails, and it must be closed;
    // closing null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  *damaged = true;
  // The file could be opened, so a failure from here on counts as damage. StartQuery relies on the
  // difference: it skips a missing day but refuses a damaged one.
  i64 app = 0, version = 0;
  if (!Pragma(db, "PRAGMA application_id", &app) || !Pragma(db, "PRAGMA user_version", &version) ||
      app != kApplicationId || version != kSchemaVersion) {
    sqlite3_close(db);
    return nullptr;
  }
  *damaged = false;
  return db;
}

sqlite3* OpenForWriting(const std::string& native_path, u32 kind_file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(native_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  i64 app = 0, version = 0;
  if (!Pragma(db, "PRAGMA application_id", &app) || !Pragma(db, "PRAGMA user_version", &version)) {
    sqlite3_close(db);
    return nullptr;
  }
  // A newly created database reads 0 for both values, so it gets its marks here; any other
  // mismatch is refused before the file is changed.
  if (app == 0 && version == 0) {
    char pragmas[96];
    std::snprintf(pragmas, sizeof(pragmas), "PRAGMA application_id=%d; PRAGMA user_version=%d;", kApplicationId,
                  kSchemaVersion);
    if (sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return nullptr;
    }
  } else if (app != kApplicationId || version != kSchemaVersion) {
    sqlite3_close(db);
    return nullptr;
  }
  // Run at every open; IF NOT EXISTS leaves existing tables and their rows as they are.
  if (sqlite3_exec(db, kind_file == 0 ? kCreateSys : kCreatePos, nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

void ReadRow(sqlite3_stmt* s, mdb::SystemRecord* r) {
  r->time = MsToOle(sqlite3_column_int64(s, 0));
  r->event_code = ColU32(s, 1);
  ColText(s, 2, r->text);
  for (int i = 0; i < 4; ++i) r->values[i] = ColU32(s, 3 + i);
  // Only the low 16 bits are kept, so a stored 65536 would read as 0.
  r->flag = static_cast<u16>(ColU32(s, 7));
}
void ReadRow(sqlite3_stmt* s, mdb::MonitorRecord* r) {
  r->time = MsToOle(sqlite3_column_int64(s, 0));
  r->event_code = ColU32(s, 1);
  r->channel = ColU32(s, 2);
  r->value = ColU32(s, 3);
  ColText(s, 4, r->text);
  r->channel2 = ColU32(s, 5);
  r->flag = static_cast<u16>(ColU32(s, 6));
}
void ReadRow(sqlite3_stmt* s, mdb::LoginRecord* r) {
  r->time = MsToOle(sqlite3_column_int64(s, 0));
  ColText(s, 1, r->text1);
  ColText(s, 2, r->text2);
  ColText(s, 3, r->text3);
  r->values[0] = ColU32(s, 4);
  r->values[1] = ColU32(s, 5);
  r->flag = static_cast<u16>(ColU32(s, 6));
}
void ReadRow(sqlite3_stmt* s, mdb::CounterRecord* r) {
  r->time1 = MsToOle(sqlite3_column_int64(s, 0));
  r->time2 = MsToOle(sqlite3_column_int64(s, 1));
  for (int i = 0; i < 4; ++i) r->values[i] = ColU32(s, 2 + i);
  r->flag = static_cast<u16>(ColU32(s, 6));
}
// Here value is column 0 and the time column 1, unlike the other tables, which start with a time.
void ReadRow(sqlite3_stmt* s, mdb::PosRecord* r) {
  r->value = ColU32(s, 0);
  r->time = MsToOle(sqlite3_column_int64(s, 1));
  ColText(s, 2, r->text1);
  for (int i = 0; i < 4; ++i) r->values[i] = ColU32(s, 3 + i);
  ColText(s, 7, r->text2);
  r->flag = static_cast<u16>(ColU32(s, 8));
}

// Binding stops at the first failure and returns false. The four values take parameters 4 to 7,
// read back by ReadRow from columns 3 to 6.
bool BindRow(sqlite3_stmt* s, const mdb::SystemRecord& r) {
  bool ok = BindTime(s, 1, r.time) && BindU32(s, 2, r.event_code) && BindText(s, 3, r.text);
  for (int i = 0; i < 4 && ok; ++i) ok = BindU32(s, 4 + i, r.values[i]);
  return ok && BindU32(s, 8, r.flag);
}
bool BindRow(sqlite3_stmt* s, const mdb::MonitorRecord& r) {
  return BindTime(s, 1, r.time) && BindU32(s, 2, r.event_code) && BindU32(s, 3, r.channel) &&
         BindU32(s, 4, r.value) && BindText(s, 5, r.text) && BindU32(s, 6, r.channel2) && BindU32(s, 7, r.flag);
}
bool BindRow(sqlite3_stmt* s, const mdb::LoginRecord& r) {
  return BindTime(s, 1, r.time) && BindText(s, 2, r.text1) && BindText(s, 3, r.text2) && BindText(s, 4, r.text3) &&
         BindU32(s, 5, r.values[0]) && BindU32(s, 6, r.values[1]) && BindU32(s, 7, r.flag);
}
bool BindRow(sqlite3_stmt* s, const mdb::CounterRecord& r) {
  // Both times must convert: an invalid time2 fails the row even when time1 is good.
  bool ok = BindTime(s, 1, r.time1) && BindTime(s, 2, r.time2);
  for (int i = 0; i < 4 && ok; ++i) ok = BindU32(s, 3 + i, r.values[i]);
  return ok && BindU32(s, 7, r.flag);
}
bool BindRow(sqlite3_stmt* s, const mdb::PosRecord& r) {
  bool ok = BindU32(s, 1, r.value) && BindTime(s, 2, r.time) && BindText(s, 3, r.text1);
  for (int i = 0; i < 4 && ok; ++i) ok = BindU32(s, 4 + i, r.values[i]);
  return ok && BindText(s, 8, r.text2) && BindU32(s, 9, r.flag);
}

}  // namespace qenmdb
