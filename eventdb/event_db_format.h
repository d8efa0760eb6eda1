// Layout of an event database file: the 32-byte header, the 352-byte event
// records and the backup copy's name block. The reader (CLogDBM), the record
// mapping (EventItem2) and the sample generator all build on this one header.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "core/qd_types.h"

static_assert(std::endian::native == std::endian::little,
              "event database files are little-endian and read in place");

// ---- Header (file offset 0) -------------------------------------------------
//   u32 record slots | u32 used records | char[18] last appended date |
//   u8 created mark | u8 reserved | u32 offset of record 0
struct EventDbHeader {
  u32 record_slots;    // 352-byte records after record 0's offset, deleted ones included
  u32 used_records;    // records whose state byte is not 0
  char last_date[18];  // yyyymmdd of the last appended event, NUL-terminated
  u8 created_mark;     // 1 when this library created the header
  u8 reserved;         // 0
  u32 record0_offset;  // 32, or 292 in backup copies
};

inline constexpr std::size_t kEventDbHeaderSize = 32;
static_assert(sizeof(EventDbHeader) == kEventDbHeaderSize);
static_assert(std::is_trivially_copyable_v<EventDbHeader> && std::is_standard_layout_v<EventDbHeader>);
static_assert(offsetof(EventDbHeader, record_slots) == 0);
static_assert(offsetof(EventDbHeader, used_records) == 4);
static_assert(offsetof(EventDbHeader, last_date) == 8);
static_assert(offsetof(EventDbHeader, created_mark) == 26);
static_assert(offsetof(EventDbHeader, reserved) == 27);
static_assert(offsetof(EventDbHeader, record0_offset) == 28);

// ---- Backup layout ----------------------------------------------------------
// A backup copy (file name beginning with "BACKUP") carries a 260-byte name block
// ("Camera %d", NUL-padded, for camera and audio backups alike) after the header.
inline constexpr std::size_t kBackupNameBlockSize = 260;
inline constexpr u32 kLiveRecord0Offset = 32;
inline constexpr u32 kBackupRecord0Offset = 292;
static_assert(kLiveRecord0Offset == kEventDbHeaderSize);
static_assert(kBackupRecord0Offset == kEventDbHeaderSize + kBackupNameBlockSize);

// Offset of record 0 for the layout of a live file or a backup copy.
constexpr u32 Record0OffsetFor(bool backup) { return backup ? kBackupRecord0Offset : kLiveRecord0Offset; }

// The name block of a backup copy: "Camera %d" with the channel number, NUL-padded.
inline void FormatBackupNameBlock(char (&block)[kBackupNameBlockSize], u32 channel) {
  std::memset(block, 0, sizeof(block));
  std::snprintf(block, sizeof(block), "Camera %u", channel);
}

// The one test for the backup layout, used by every reader and writer: the file
// name (the text after the last backslash or slash) begins with "BACKUP",
// compared without regard to case.
inline bool IsBackupFileName(std::string_view path) {
  std::size_t slash = path.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  static constexpr std::string_view kPrefix = "BACKUP";
  if (name.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

// ---- Event record -----------------------------------------------------------
//   0 u8 state | 1 char[18] time name | 19 char[260] folder | 279 u8 media type |
//   280 u8 flags | 281 u8 event-folder kind | 282 u8[2] reserved |
//   284 u32 media size | 288 char[3] start ms | 291 char[17] end stamp |
//   308 u32 time-zone value | 312 u32 daylight-saving correction | 316 u8[36] zero
struct RawEventRecord {
  u8 state;             // EventState; 0 = deleted (the slot stays in the file)
  char time_name[18];   // YYYYMMDDhhmmssmmm, NUL-terminated
  char folder[260];     // folder of the media file, ending in a backslash, NUL-terminated
  u8 media_type;        // 0 AVI, 1 WAV, 2 M1V, 3 VID, 4 other
  u8 flags;             // kRecordFlag* bits
  u8 folder_kind;       // 0 ordinary event, 1 repeated daylight-saving hour ("\qddst")
  u8 reserved[2];       // 0
  u32 media_size;       // media file size in bytes (low 32 bits)
  char start_ms[3];     // milliseconds of the start, 3 digits, no terminator
  char end_stamp[17];   // end stamp YYYYMMDDhhmmssmmm, no terminator
  u32 tz_value;         // first time-zone value of the media (carried, not interpreted)
  u32 dst_correction;   // daylight-saving correction in minutes (an i32 in two's complement)
  u8 zero[36];          // 0
};

// The length of a record's text field: up to its first NUL or the field's end.
// Short fields (the stamps) are scanned in line, eight bytes at a time, rather
// than by a library call.
template <std::size_t N>
inline std::size_t FieldLength(const char (&field)[N]) {
  if constexpr (N <= 24) {
    std::size_t n = 0;
    if constexpr (std::endian::native == std::endian::little) {
      constexpr u64 kOnes = 0x0101010101010101ull;
      constexpr u64 kTops = 0x8080808080808080ull;
      for (; n + 8 <= N; n += 8) {
        u64 v;
        std::memcpy(&v, field + n, 8);
        // The lowest byte flagged here is the first NUL (a flag above it may be false).
        const u64 zeros = (v - kOnes) & ~v & kTops;
        if (zeros != 0) return n + static_cast<std::size_t>(std::countr_zero(zeros)) / 8;
      }
    }
    while (n < N && field[n] != '\0') ++n;
    return n;
  } else {
    return ::strnlen(field, N);
  }
}

inline constexpr std::size_t kRawEventRecordSize = 352;
static_assert(sizeof(RawEventRecord) == kRawEventRecordSize);
static_assert(std::is_trivially_copyable_v<RawEventRecord> && std::is_standard_layout_v<RawEventRecord>);
static_assert(offsetof(RawEventRecord, state) == 0);
static_assert(offsetof(RawEventRecord, time_name) == 1);
static_assert(offsetof(RawEventRecord, folder) == 19);
static_assert(offsetof(RawEventRecord, media_type) == 279);
static_assert(offsetof(RawEventRecord, flags) == 280);
static_assert(offsetof(RawEventRecord, folder_kind) == 281);
static_assert(offsetof(RawEventRecord, reserved) == 282);
static_assert(offsetof(RawEventRecord, media_size) == 284);
static_assert(offsetof(RawEventRecord, start_ms) == 288);
static_assert(offsetof(RawEventRecord, end_stamp) == 291);
static_assert(offsetof(RawEventRecord, tz_value) == 308);
static_assert(offsetof(RawEventRecord, dst_correction) == 312);
static_assert(offsetof(RawEventRecord, zero) == 316);

// Record flag byte (offset 280).
inline constexpr u8 kRecordFlagTimes = 0x01;     // start ms (288) and end stamp (291) present
inline constexpr u8 kRecordFlagTimeZone = 0x02;  // time-zone values (308, 312) present
inline constexpr u8 kRecordFlagComplete = 0x04;  // completion mark of the media's time-zone chunk

// Widths of the texts, for the readers that stop at the field's end.
inline constexpr std::size_t kTimeNameChars = 17;      // 17 digits + NUL in an 18-byte field
inline constexpr std::size_t kFolderFieldSize = sizeof(RawEventRecord::folder);
inline constexpr std::size_t kMaxFolderChars = kFolderFieldSize - 1;  // 259 with the closing backslash
static_assert(sizeof(RawEventRecord::time_name) == kTimeNameChars + 1);

// Media types and event-folder kinds as they are stored; the tables indexed by
// them have these many entries (values read from a file are clamped to them).
inline constexpr u32 kMediaTypeCount = 5;  // 0 AVI, 1 WAV, 2 M1V, 3 VID, 4 other
inline constexpr u32 kFolderKindCount = 5;  // 0 Event, 1 QDDST, 2 LEvent, 3 MEvent, 4 AEvent

// ---- File arithmetic ----------------------------------------------------------

// Byte offset of record slot i. 64-bit so that no header value can wrap it.
constexpr u64 RecordSlotOffset(u32 record0_offset, u64 slot) {
  return static_cast<u64>(record0_offset) + slot * kRawEventRecordSize;
}

// Whole records between record 0 and the end of a file of the given size; a
// partial record at the end is not counted.
constexpr u64 WholeRecordsInFile(u64 file_size, u32 record0_offset) {
  return file_size <= record0_offset ? 0 : (file_size - record0_offset) / kRawEventRecordSize;
}

// Reads run in blocks of this many records once this many slots are unused.
inline constexpr u32 kBlockReadRecords = 100;
inline constexpr u32 kBlockReadUnusedSlots = 2000;

// Positions are seeked as signed 32-bit values: files are limited to 2 GB.
inline constexpr u64 kMaxEventDbFileSize = 0x7FFFFFFFull;
