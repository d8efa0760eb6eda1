// The SQLite side of the log databases shared by the reader and the writer:
// day file names, opening with the schema check, and the mapping between table
// rows and result records.
#pragma once

#include <sqlite3.h>

#include <string>

#include "media/mdb_filters.h"

namespace qenmdb {

// Milliseconds since 1899-12-30 of an OLE date; false when it is not valid.
bool OleToMs(const mdb::OleDate& ole, i64* ms);
mdb::OleDate MsToOle(i64 ms);
// Milliseconds of a local time; false without a calendar position.
bool TimeToMs(const QD_Time& t, i64* ms);

// "Sys%08u.mdb" (kind_file 0) or "Pos%08u.mdb" (1).
std::string DayFileName(u32 kind_file, u32 ymd);
// Read-only; null when the file is missing (*damaged false) or when it is not a
// database of ours or is damaged (*damaged true).
sqlite3* OpenForReading(const std::string& native_path, bool* damaged);
// Creates the file and its schema when needed; null on failure.
sqlite3* OpenForWriting(const std::string& native_path, u32 kind_file);

void ReadRow(sqlite3_stmt* s, mdb::SystemRecord* r);
void ReadRow(sqlite3_stmt* s, mdb::MonitorRecord* r);
void ReadRow(sqlite3_stmt* s, mdb::LoginRecord* r);
void ReadRow(sqlite3_stmt* s, mdb::CounterRecord* r);
void ReadRow(sqlite3_stmt* s, mdb::PosRecord* r);

bool BindRow(sqlite3_stmt* s, const mdb::SystemRecord& r);
bool BindRow(sqlite3_stmt* s, const mdb::MonitorRecord& r);
bool BindRow(sqlite3_stmt* s, const mdb::LoginRecord& r);
bool BindRow(sqlite3_stmt* s, const mdb::CounterRecord& r);
bool BindRow(sqlite3_stmt* s, const mdb::PosRecord& r);

}  // namespace qenmdb
