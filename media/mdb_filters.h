// The byte formats the log-database reader takes and gives: the query block with
// its five optional filter arrays, the filter records, and the result arrays of
// the five log kinds, each with a serialiser and the deserialiser that mirrors it.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/qd_time.h"
#include "core/qd_types.h"

namespace mdb {

// Every block, array and record starts with this number.
inline constexpr u32 kFilterInfoMagic = 6699;
// Fixed text fields in memory; on the wire a u16 length and the characters.
inline constexpr std::size_t kTextField = 260;

// Log kinds in the reader's order.
enum MdbKind : u32 { kKindSystem = 0, kKindMonitor = 1, kKindLogin = 2, kKindCounter = 3, kKindPos = 4 };
inline constexpr int kKindCount = 5;

// Record types of the result arrays the reader hands out.
enum TextOutRecordType : u32 {
  kRecordSystem = 0x3000,
  kRecordMonitor = 0x3001,
  kRecordLogin = 0x3002,
  kRecordCounter = 0x3003,
  kRecordPos = 0x3004,
};

// Reader controls.
inline constexpr u32 kControlQuery = 0x1000;
inline constexpr u32 kControlStop = 0x1001;
inline constexpr u32 kControl1002 = 0x1002;
inline constexpr u32 kControl1003 = 0x1003;
inline constexpr u32 kControlSetFolder = 0x2000;

// The framework's OLE date-time: days since 1899-12-30 (fraction = time of day)
// and a status (0 valid). 12 bytes on the wire.
struct OleDate {
  double date = 0.0;
  i32 status = 0;
  bool operator==(const OleDate& o) const { return date == o.date && status == o.status; }
};
inline constexpr std::size_t kOleDateBytes = 12;

// ---- filter records -------------------------------------------------------
struct FilterSystem {
  u32 id = 0xFFFFFFFFu, value2 = 0xFFFFFFFFu, event_code = 0xFFFFFFFFu, value4 = 0xFFFFFFFFu;
  u8 flag = 0;
  OleDate from, to;
};
struct FilterMonitor {
  u32 id = 0xFFFFFFFFu, value2 = 0xFFFFFFFFu, event_code = 0xFFFFFFFFu, value4 = 0xFFFFFFFFu;
  OleDate from, to;
  u8 flag = 0;
};
struct FilterLogin {
  u32 values[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  char text1[kTextField] = {}, text2[kTextField] = {}, text3[kTextField] = {};
  OleDate from, to;
  u8 flag = 0;
};
struct FilterCounter {
  u32 id = 0xFFFFFFFFu, value2 = 0xFFFFFFFFu;
  OleDate from, to;
  u8 flag = 0;
};
// Value 4 and the two date-times do not travel.
struct FilterPos {
  u32 value1 = 0xFFFFFFFFu, id = 0xFFFFFFFFu, value3 = 0xFFFFFFFEu, value4 = 0xFFFFFFFFu;
  char text1[kTextField] = {}, text2[kTextField] = {};
  OleDate from, to;
  u8 flag = 0;
};

// The query block. Exactly the queried kind's flag is 1; an array slot is absent
// (nullopt) or present with any number of records.
struct MdbQueryInfo {
  QD_Time start, end;
  u8 kind_flags[kKindCount] = {};
  u8 has_option = 0;
  u32 kind_values[kKindCount] = {};
  u32 value_a = 0;
  u32 option = 0;
  u8 flag_b = 1;
  std::optional<std::vector<FilterSystem>> system;
  std::optional<std::vector<FilterMonitor>> monitor;
  std::optional<std::vector<FilterLogin>> login;
  std::optional<std::vector<FilterCounter>> counter;
  std::optional<std::vector<FilterPos>> pos;
};

// ---- result records -------------------------------------------------------
struct SystemRecord {
  OleDate time;
  u32 event_code = 0xFFFFFFFFu;
  char text[kTextField] = {};
  u32 values[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};  // [2] = source
  u16 flag = 0;
};
struct MonitorRecord {
  OleDate time;
  u32 event_code = 0xFFFFFFFFu, channel = 0xFFFFFFFFu, value = 0xFFFFFFFFu;
  char text[kTextField] = {};
  u32 channel2 = 0;
  u16 flag = 0;
};
struct LoginRecord {
  OleDate time;
  char text1[kTextField] = {}, text2[kTextField] = {}, text3[kTextField] = {};
  u32 values[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  u16 flag = 0;
};
struct CounterRecord {
  OleDate time1, time2;
  u32 values[4] = {0, 0, 0, 0};  // [0] = source
  u16 flag = 0;
};
struct PosRecord {
  u32 value = 0;
  OleDate time;
  char text1[kTextField] = {};
  u32 values[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu, 0};  // [0] = source, [1] = second value
  char text2[kTextField] = {};
  u16 flag = 0;
};

template <class Record>
struct RecordArray {
  u32 value1 = 0;
  u32 value2 = 0;
  std::vector<Record> records;
};

// Serialised lengths; 0 for a record whose text has no terminator in its field.
std::size_t SerializedSize(const FilterSystem& f);
std::size_t SerializedSize(const FilterMonitor& f);
std::size_t SerializedSize(const FilterLogin& f);
std::size_t SerializedSize(const FilterCounter& f);
std::size_t SerializedSize(const FilterPos& f);
std::size_t SerializedSize(const MdbQueryInfo& q);
template <class Record>
std::size_t SerializedSize(const RecordArray<Record>& a);

// Serialisers: true when the whole value fit in [buffer, buffer + length).
// Nothing is ever written past the end.
bool Serialize(const FilterSystem& f, u8* buffer, std::size_t length);
bool Serialize(const FilterMonitor& f, u8* buffer, std::size_t length);
bool Serialize(const FilterLogin& f, u8* buffer, std::size_t length);
bool Serialize(const FilterCounter& f, u8* buffer, std::size_t length);
bool Serialize(const FilterPos& f, u8* buffer, std::size_t length);
bool Serialize(const MdbQueryInfo& q, u8* buffer, std::size_t length);
template <class Record>
bool Serialize(const RecordArray<Record>& a, u8* buffer, std::size_t length);

// Deserialisers: true with *consumed = the bytes read; on failure false and the
// value is left default. Counts are bounded by the bytes that remain before
// anything is allocated.
bool Deserialize(const u8* buffer, std::size_t length, FilterSystem* f, std::size_t* consumed);
bool Deserialize(const u8* buffer, std::size_t length, FilterMonitor* f, std::size_t* consumed);
bool Deserialize(const u8* buffer, std::size_t length, FilterLogin* f, std::size_t* consumed);
bool Deserialize(const u8* buffer, std::size_t length, FilterCounter* f, std::size_t* consumed);
bool Deserialize(const u8* buffer, std::size_t length, FilterPos* f, std::size_t* consumed);
bool Deserialize(const u8* buffer, std::size_t length, MdbQueryInfo* q, std::size_t* consumed);
template <class Record>
bool Deserialize(const u8* buffer, std::size_t length, RecordArray<Record>* a, std::size_t* consumed);

// The record type of each result kind.
template <class Record>
constexpr u32 RecordTypeOf();
template <> constexpr u32 RecordTypeOf<SystemRecord>() { return kRecordSystem; }
template <> constexpr u32 RecordTypeOf<MonitorRecord>() { return kRecordMonitor; }
template <> constexpr u32 RecordTypeOf<LoginRecord>() { return kRecordLogin; }
template <> constexpr u32 RecordTypeOf<CounterRecord>() { return kRecordCounter; }
template <> constexpr u32 RecordTypeOf<PosRecord>() { return kRecordPos; }

// OLE dates and local times. To a QD_Time: rounded to the nearest second,
// milliseconds 0; false (and the zero time) for a date outside 0100-9999, a
// status other than 0 or a value that is not a number.
bool OleToTime(const OleDate& ole, QD_Time* out);
// From a QD_Time with its milliseconds; false for a time without a calendar
// position (the date is then 0.0 with status 1).
bool TimeToOle(const QD_Time& t, OleDate* out);
// Whole seconds since 1899-12-30 00:00:00, rounded; false as OleToTime.
bool OleToSeconds(const OleDate& ole, i64* seconds);
// Milliseconds since 1899-12-30 00:00:00.000, rounded; false as OleToTime.
bool OleToMilliseconds(const OleDate& ole, i64* ms);
OleDate OleFromSeconds(i64 seconds, u32 ms = 0);

}  // namespace mdb
