// The format of the log databases: SQLite files, one per day and family
// ("Sys%08d.mdb" holds the System, Monitor, Login and Counter tables,
// "Pos%08d.mdb" the Pos table), the statements the reader and the writer use, and
// what the reader's filter records and result array values mean.
#pragma once

#include "core/qd_types.h"

namespace qenmdb {

// PRAGMA application_id and user_version of every log database; a file with
// other values is refused as damaged or foreign.
inline constexpr i32 kApplicationId = 0x51444D42;  // "QDMB"
inline constexpr i32 kSchemaVersion = 1;

inline constexpr char kSysFilePattern[] = "Sys%08u.mdb";
inline constexpr char kPosFilePattern[] = "Pos%08u.mdb";

// Times are INTEGER milliseconds since 1899-12-30 00:00:00 (the OLE date's epoch),
// local wall-clock time. u32 values are stored as their unsigned value.
inline constexpr char kCreateSys[] =
    "CREATE TABLE IF NOT EXISTS System(time INTEGER NOT NULL, event_code INTEGER NOT NULL, text TEXT NOT NULL,"
    " v1 INTEGER NOT NULL, v2 INTEGER NOT NULL, v3 INTEGER NOT NULL, v4 INTEGER NOT NULL, flag INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS System_time ON System(time);"
    "CREATE TABLE IF NOT EXISTS Monitor(time INTEGER NOT NULL, event_code INTEGER NOT NULL, channel INTEGER NOT NULL,"
    " value INTEGER NOT NULL, text TEXT NOT NULL, channel2 INTEGER NOT NULL, flag INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS Monitor_time ON Monitor(time);"
    "CREATE TABLE IF NOT EXISTS Login(time INTEGER NOT NULL, text1 TEXT NOT NULL, text2 TEXT NOT NULL,"
    " text3 TEXT NOT NULL, v1 INTEGER NOT NULL, v2 INTEGER NOT NULL, flag INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS Login_time ON Login(time);"
    "CREATE TABLE IF NOT EXISTS Counter(time1 INTEGER NOT NULL, time2 INTEGER NOT NULL, v1 INTEGER NOT NULL,"
    " v2 INTEGER NOT NULL, v3 INTEGER NOT NULL, v4 INTEGER NOT NULL, flag INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS Counter_time ON Counter(time1);";
inline constexpr char kCreatePos[] =
    "CREATE TABLE IF NOT EXISTS Pos(value INTEGER NOT NULL, time INTEGER NOT NULL, text1 TEXT NOT NULL,"
    " v1 INTEGER NOT NULL, v2 INTEGER NOT NULL, v3 INTEGER NOT NULL, v4 INTEGER NOT NULL, text2 TEXT NOT NULL,"
    " flag INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS Pos_time ON Pos(time);";

// The reader's selects: the time range as two bound parameters; records in time
// order, ties in the order they were written.
inline constexpr const char* kSelect[5] = {
    "SELECT time, event_code, text, v1, v2, v3, v4, flag FROM System WHERE time >= ?1 AND time <= ?2"
    " ORDER BY time, rowid",
    "SELECT time, event_code, channel, value, text, channel2, flag FROM Monitor WHERE time >= ?1 AND time <= ?2"
    " ORDER BY time, rowid",
    "SELECT time, text1, text2, text3, v1, v2, flag FROM Login WHERE time >= ?1 AND time <= ?2"
    " ORDER BY time, rowid",
    "SELECT time1, time2, v1, v2, v3, v4, flag FROM Counter WHERE time1 >= ?1 AND time1 <= ?2"
    " ORDER BY time1, rowid",
    "SELECT value, time, text1, v1, v2, v3, v4, text2, flag FROM Pos WHERE time >= ?1 AND time <= ?2"
    " ORDER BY time, rowid",
};
inline constexpr const char* kInsert[5] = {
    "INSERT INTO System VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
    "INSERT INTO Monitor VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
    "INSERT INTO Login VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
    "INSERT INTO Counter VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
    "INSERT INTO Pos VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
};

// Filters (a query's filter records of its kind; a record passes when any filter
// matches, every record when there is none). A filter field of 0xFFFFFFFF
// matches anything; a filter flag byte of 1 passes only records whose flag is
// non-zero; a filter date-time other than 0.0 bounds the record's time.
//   System:  id = v3 (the source), value 2 = v2, event code, value 4 = v4.
//   Monitor: id = the listed channel (channel, or channel2 when channel is 0 or
//            above 32), value 2 = value, event code; value 4 is not compared.
//   Login:   only the flag and the date-times.
//   Counter: id = v1 (the source), value 2 = v2.
//   Pos:     value 1 = value (the Pos value), id = v1 (the source); a non-empty
//            text 1 must occur in the record's text 1, a non-empty text 2 in its
//            text 2 (case-sensitive). Value 3 is not compared.
// Result arrays: at most kBatchRecords records each; value 1 numbers the arrays
// of a query from 0, value 2 is 1 on its last array, else 0. A query that finds
// nothing delivers one empty array.
inline constexpr u32 kBatchRecords = 1000;
// A query may span at most this many days.
inline constexpr u32 kMaxQueryDays = 3660;

}  // namespace qenmdb
