// The event database writer of the sample generator: records come from
// EventItem2::ToRecord and the layout from eventdb/event_db_format.h.
#include "tools/samplegen/event_db_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace samplegen {
namespace {

// 17-digit stamp <-> milliseconds on the proleptic calendar (no time zone).
bool ParseStamp(const std::string& text, i64* ms) {
  // With the length fixed and only digits let through, the stoi calls below get at most four
  // digits and cannot throw.
  if (text.size() != kTimeNameChars) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  auto num = [&](std::size_t at, std::size_t n) { return std::stoi(text.substr(at, n)); };
  using namespace std::chrono;
  year_month_day date{year{num(0, 4)}, month{static_cast<unsigned>(num(4, 2))}, day{static_cast<unsigned>(num(6, 2))}};
  // Rejects days the calendar does not have, such as 20240230.
  if (!date.ok()) return false;
  // Days counted from 1970-01-01; 2024-03-01 is day 19783.
  i64 days = sys_days(date).time_since_epoch().count();
  *ms = ((days * 24 + num(8, 2)) * 60 + num(10, 2)) * 60'000 + num(12, 2) * 1000 + num(14, 3);
  return true;
}

// The inverse of ParseStamp for times from 1970 on: 1709285405007 is day 19783 with 34205007 ms
// left over, which gives 20240301093005007.
std::string FormatStamp(i64 ms) {
  using namespace std::chrono;
  i64 days = ms / 86'400'000;
  i64 rest = ms % 86'400'000;
  year_month_day date{sys_days{std::chrono::days{days}}};
  char text[32];
  std::snprintf(text, sizeof(text), "%04d%02u%02u%02d%02d%02d%03d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(rest / 3'600'000), static_cast<int>(rest / 60'000 % 60),
                static_cast<int>(rest / 1000 % 60), static_cast<int>(rest % 1000));
  return text;
}

// Copies the object's bytes as they lie in memory, so T must be a plain fixed-layout type. A char
// array is deduced as an array, and the whole block is appended rather than a pointer.
template <typename T>
void Append(std::string* out, const T& value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof(value));
}

}  // namespace

bool MakeRecord(const EventItem2& item, RawEventRecord* record) {
  // Cleared first, so bytes that ToRecord does not set are zero and equal items give equal
  // records.
  std::memset(record, 0, sizeof(*record));
  return item.ToRecord(record, TRUE) != FALSE;
}

std::string BuildEventDbImage(const std::vector<EventItem2>& items, const EventDbLayout& layout,
                              const std::vector<DeletedRun>& deleted, const EventDbDamage& damage,
                              u32* bad_items) {
  std::vector<bool> is_deleted(items.size(), false);
  for (const DeletedRun& run : deleted) {
    // The sum is made in 64 bits: first 2 with count 4294967295 would wrap to 1 in 32 bits and
    // delete nothing. Runs past the end are cut off, and overlapping runs count a record once
    // because they only set flags.
    for (u64 i = run.first; i < static_cast<u64>(run.first) + run.count && i < items.size(); ++i) {
      is_deleted[i] = true;
    }
  }
  u32 used = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Leaves out items deleted by a run and items that already carry the deleted state.
    if (!is_deleted[i] && items[i].state != kEventDeleted) ++used;
  }

  EventDbHeader header{};
  header.record_slots = static_cast<u32>(items.size());
  header.used_records = used;
  // Taken from the last item in list order, not from the latest time; the 9 bytes are eight digits
  // and a terminator.
  if (!items.empty()) CopyToField(header.last_date, 9, items.back().time_name.substr(0, 8).c_str());
  header.created_mark = layout.created_mark;
  header.record0_offset = Record0OffsetFor(layout.backup);
  // The damage values replace header fields only; the records below are still laid out for the
  // real count and layout.
  if (damage.header_slots) header.record_slots = *damage.header_slots;
  if (damage.header_used) header.used_records = *damage.header_used;
  if (damage.header_offset) header.record0_offset = *damage.header_offset;

  std::string image;
  // Room for the larger of the two layouts, all the records and a torn tail, so the appends need
  // not reallocate.
  image.reserve(kBackupRecord0Offset + items.size() * kRawEventRecordSize + kRawEventRecordSize);
  Append(&image, header);
  // The name block fills the gap between header and first record that the backup offset promises.
  if (layout.backup) {
    char block[kBackupNameBlockSize];
    FormatBackupNameBlock(block, layout.channel);
    Append(&image, block);
  }
  u32 bad = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    RawEventRecord record;
    if (!MakeRecord(items[i], &record)) {
      // A zero record keeps the slot, so later records stay at their index and the slot count
      // stays right.
      std::memset(&record, 0, sizeof(record));
      ++bad;
    }
    // Only the state changes; a deleted record keeps its other contents.
    if (is_deleted[i]) record.state = kEventDeleted;
    Append(&image, record);
  }
  if (damage.torn_tail_bytes != 0) {
    RawEventRecord tail;
    EventItem2 extra = items.empty() ? EventItem2() : items.back();
    if (!MakeRecord(extra, &tail)) std::memset(&tail, 0, sizeof(tail));
    image.append(reinterpret_cast<const char*>(&tail),
                 std::min<std::size_t>(damage.torn_tail_bytes, kRawEventRecordSize - 1));
  }
  // Done last, so it may cut the torn tail, records or even the header; a size beyond the image
  // changes nothing.
  if (damage.truncate_to && *damage.truncate_to < image.size()) image.resize(*damage.truncate_to);
  if (bad_items != nullptr) *bad_items = bad;
  return image;
}

bool WriteEventDbFile(const std::string& native_path, const std::vector<EventItem2>& items,
                      const EventDbLayout& layout, const std::vector<DeletedRun>& deleted,
                      const EventDbDamage& damage) {
  // Built in full before the old file is truncated; the count of items that did not fit is not
  // asked for here.
  std::string image = BuildEventDbImage(items, layout, deleted, damage);
  std::ofstream out(native_path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  // Closed before the state is tested, because buffered data may fail to be written only at this
  // point.
  out.close();
  return static_cast<bool>(out);
}

std::vector<EventItem2> MakeSampleEvents(u32 count, const std::string& first_stamp, u32 step_seconds,
                                         u32 length_seconds, u32 media_type, const std::string& folder) {
  std::vector<EventItem2> items;
  i64 base = 0;
  // A bad first stamp gives an empty list, the same result as a count of 0.
  if (!ParseStamp(first_stamp, &base)) return items;
  items.reserve(count);
  for (u32 i = 0; i < count; ++i) {
    EventItem2 item;
    // Widened before multiplying: 1300 steps of 3600 seconds are 4680000000 ms, more than 32 bits
    // hold.
    i64 at = base + static_cast<i64>(i) * step_seconds * 1000;
    item.state = kEventNormal;
    item.media_type = media_type;
    // Each size differs by one byte, so an item can be told apart by its size.
    item.media_size = (1u << 20) + i;
    item.time_name = FormatStamp(at);
    item.start = item.time_name;
    item.end = FormatStamp(at + static_cast<i64>(std::max<u32>(length_seconds, 1)) * 1000);
    item.folder = folder;
    // Called after start and end are set, since the duration depends on them.
    item.UpdateDuration();
    items.push_back(item);
  }
  return items;
}

}  // namespace samplegen
