// EventItem2: one recorded event (one AVI or WAV media file) with its state,
// types, times, time-zone values and path; the event states and their rules;
// the mapping to and from the 352-byte record of an event database file.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <string_view>

#include "core/qd_types.h"
#include "eventdb/event_db_format.h"
#include "eventdb/event_text.h"

// The state of an event, a u32 in the item and a u8 in the record.
enum EventState : u32 {
  kEventDeleted = 0,            // the record slot stays in the file; final
  kEventNormal = 1,
  kEventDamaged = 2,            // the media file could not be opened
  kEventNormal2 = 3,            // handled like 1
  kEventProtected = 4,          // the media file carries the system attribute
  kEventFixed5 = 5,             // no change is accepted
  kEventFixed6 = 6,             // no change is accepted (video-server records)
  kEventProtectedDamaged = 7,
};

// Media types (the item's media type and the record byte at 279).
enum EventMediaType : u32 { kMediaAvi = 0, kMediaWav = 1, kMediaM1v = 2, kMediaVid = 3, kMediaOther = 4 };

// Item flag bits.
inline constexpr u32 kItemFlagTimes = 0x01;     // start and end stamps known
inline constexpr u32 kItemFlagTimeZone = 0x02;  // time-zone values known
inline constexpr u32 kItemFlagComplete = 0x04;  // completion mark of the media's time-zone chunk

// Codec type of an item whose video stream has not been looked at.
inline constexpr u32 kCodecTypeUnknown = 99;

// Event-folder names (by event-folder kind) and media extensions (by media type).
// Out-of-range values, as a damaged record may hold, give the last entry.
const char* EventFolderName(u32 folder_kind);
const char* MediaExtension(u32 media_type);

// FILE_ATTRIBUTE_SYSTEM: the mark of a protected media file.
inline constexpr u32 kSystemAttribute = 0x4;

// Whether a path's media file carries the system attribute.
BOOL HasSystemAttribute(const std::string& path);

class EventItemBlocks;

// A plain value: copied freely, owned by whoever holds it. Copying copies every
// field. Items that came from a server carry the token of the client link they
// came over (never a pointer), and their full path is left as the server gave it.
class EventItem2 {
 public:
  EventItem2() = default;
  // From a record, without touching any media file.
  explicit EventItem2(const RawEventRecord& record);
  EventItem2(const EventItem2&) = default;
  EventItem2& operator=(const EventItem2&) = default;

  // Items made with new come on their own or, with new (blocks), from the
  // blocks of a load (null when no block can be had); delete frees either kind
  // (eventdb/event_item_blocks.cc).
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void* operator new(std::size_t size, EventItemBlocks& blocks) noexcept;
  static void operator delete(void* item) noexcept;
  static void operator delete(void* item, const std::nothrow_t&) noexcept;
  static void operator delete(void* item, EventItemBlocks& blocks) noexcept;

  // Copies every field of other; null and the item itself are ignored.
  void Assign(const EventItem2* other);
  // FromRecord (record, 0).
  void AssignRecord(const RawEventRecord& record) { FromRecord(&record, 0); }

  // Numbers 0, texts empty.
  void Clear();

  // Record mapping. A full write sets state, types, size, time name and folder
  // (a backslash added when missing) and the optional groups; a partial write
  // sets the state and only the groups the record's flag byte lacks. Returns 0
  // and leaves the record untouched when the time name (at most 17 characters)
  // or the folder (at most 259 with its backslash) would not fit its field.
  BOOL ToRecord(RawEventRecord* record, BOOL full) const;
  // Clears the item and fills it from the record; texts stop at their first NUL
  // or their field's end. With read media the media file may be opened for the
  // frame count or the duration. A null record only clears.
  void FromRecord(const RawEventRecord* record, BOOL read_media);

  // Start and end known and start <= stamp <= end (text comparison).
  BOOL ContainsTime(std::string_view stamp) const;
  // The media file's attributes can be read and include the system attribute.
  BOOL IsProtectedFile();
  // Fills the item from a media file on disk. 0 for a missing file, or for a file
  // of an unknown name whose start time cannot be read.
  BOOL ParsePath(const std::string& path, BOOL keep_protection, BOOL read_times);
  // The state rules (see event_item2.cc); apply_to_file lets a change that
  // leaves protection remove the system attribute from the media file.
  BOOL SetState(u32 new_state, BOOL apply_to_file);
  BOOL Protect(BOOL apply_to_file);
  void MarkDamaged(BOOL apply_to_file) { SetState(kEventDamaged, apply_to_file); }
  // Rebuilds the full path when needed and maps it to the item's host.
  void GetFullPath();

  // Media times. The readers of the media chunks are in eventdb/time_chunk.h;
  // these order them as the item needs.
  BOOL LoadTimeRange(BOOL time_name_trusted);
  BOOL EnsureFrameCount();
  BOOL EnsureDuration();
  // Normalises start and end (daylight-saving correction, equal stamps) and
  // computes the duration in milliseconds.
  void UpdateDuration();

  BOOL StateIs0() const { return state == kEventDeleted; }
  BOOL StateIs5() const { return state == kEventFixed5; }
  BOOL StateIs6() const { return state == kEventFixed6; }

  // Comparisons by time name, byte-wise.
  BOOL IsAfter(std::string_view text) const { return time_name > text; }
  BOOL IsNotAfter(std::string_view text) const { return time_name <= text; }
  BOOL IsEqual(std::string_view text) const { return time_name == text; }
  bool operator<(const EventItem2& other) const { return time_name < other.time_name; }
  bool operator==(const EventItem2& other) const { return time_name == other.time_name; }

  // Marks an item that came over a client link: its full path is used as given.
  void SetFromLink(u32 token) {
    fixed_path = true;
    link_token = token;
  }

  // Fields, in the order of the original value type. Clear resets each by name.
  u32 host_mapping = 0;  // non-zero: GetFullPath always maps the path to the host
  u32 state = 0;         // EventState
  u32 media_type = 0;    // EventMediaType
  u32 folder_kind = 0;   // 0 ordinary event, 1 repeated daylight-saving hour
  u32 codec_type = 0;    // CodecType of the video stream; kCodecTypeUnknown unknown
  u32 flags = 0;         // kItemFlag* bits
  u32 media_size = 0;    // bytes (low 32 bits)
  u32 duration = 0;      // end - start in ms; 0 = not known
  u32 frame_count = 0;   // 0 = not known
  u32 tz_value = 0;      // first value of the media's time-zone chunk
  i32 dst_correction = 0;  // minutes
  bool fixed_path = false;  // GetFullPath leaves the full path untouched
  u32 link_token = 0;       // with fixed_path: token of the client link the item came over
  EventText start;      // YYYYMMDDhhmmssmmm or empty
  EventText end;        // same form or empty
  EventText time_name;  // normally the 17-digit start stamp of the file name
  std::string folder;     // folder of the media file, normally ending in a backslash
  std::string host;       // "local", the host holding the media, or empty
  std::string full_path;  // full path of the media file
};
