// Writes event database files for tests, benchmarks and the sample recorder:
// valid files (live, backup layout, audio) from a list of items, and damaged
// variants (torn tail, header that disagrees with the size, wrong used count).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/qd_types.h"
#include "eventdb/event_db_format.h"
#include "eventdb/event_item2.h"

namespace samplegen {

// The layout of the file to write. An audio database is an ordinary file named
// "AUDn.DB" whose items are WAV events; a backup copy is named "BACKUPn.DB" or
// "BACKUPAn.DB" and uses the backup layout.
struct EventDbLayout {
  bool backup = false;  // name block after the header, records at 292
  u32 channel = 1;      // the number in the backup name block ("Camera %d")
  u8 created_mark = 0;  // header byte 26
};

// A run of records written in state 0 (deleted); a valid file counts them in
// its slots but not in its used records.
struct DeletedRun {
  u32 first = 0;
  u32 count = 0;
};

// Damage applied after the valid image is built; each part independently.
struct EventDbDamage {
  u32 torn_tail_bytes = 0;                  // a partial record (1..351 bytes) at the end
  std::optional<u32> header_slots;          // record slots that disagree with the size
  std::optional<u32> header_used;           // a used count that disagrees with the records
  std::optional<u32> header_offset;         // the offset-of-record-0 word
  std::optional<std::size_t> truncate_to;   // cut the whole file to this many bytes
};

// The record of one item, built with EventItem2::ToRecord (full). False when an
// item's texts do not fit the record.
bool MakeRecord(const EventItem2& item, RawEventRecord* record);

// The bytes of an event database holding the items in the given order. Items
// whose texts do not fit a record are written as zero records (and reported
// through *bad_items when given).
std::string BuildEventDbImage(const std::vector<EventItem2>& items, const EventDbLayout& layout,
                              const std::vector<DeletedRun>& deleted = {}, const EventDbDamage& damage = {},
                              u32* bad_items = nullptr);

// Writes BuildEventDbImage to a native path (replacing the file). False when the
// file cannot be written.
bool WriteEventDbFile(const std::string& native_path, const std::vector<EventItem2>& items,
                      const EventDbLayout& layout, const std::vector<DeletedRun>& deleted = {},
                      const EventDbDamage& damage = {});

// Sample events: count items starting at first_stamp (17 digits), one every
// step_seconds, each length_seconds long, of the media type, in the folder
// (Windows form, ending in a backslash), state 1, size 1 MiB + index.
std::vector<EventItem2> MakeSampleEvents(u32 count, const std::string& first_stamp, u32 step_seconds,
                                         u32 length_seconds, u32 media_type, const std::string& folder);

}  // namespace samplegen
