// CodecVersionTable: what is known of the six codec libraries of the system
// (version, last-write time, size, path), the description of the six entries,
// and the 120-byte wire form that the codec handshake (request 4/0) carries.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "core/qd_time.h"
#include "core/qd_types.h"

inline constexpr int kCodecEntryCount = 6;

// The wire form: six little-endian i32 versions, then six 16-byte QD_Time
// last-write times, no gap. MsgSession0Req carries it at offset 76.
struct CodecVersionWire {
  i32 version[kCodecEntryCount];
  QD_Time modified[kCodecEntryCount];
};
static_assert(sizeof(CodecVersionWire) == 120, "codec table wire form is 120 bytes");
static_assert(offsetof(CodecVersionWire, version) == 0, "versions first");
static_assert(offsetof(CodecVersionWire, modified) == 24, "times follow the six versions");
inline constexpr std::size_t kCodecWireBytes = sizeof(CodecVersionWire);
inline constexpr std::size_t kCodecWireVersionsBytes = 4 * kCodecEntryCount;

// One codec entry: the file it is searched for by name in a codec folder, the
// base name tried in the load-library folder ("%s%s.dll", and "%s%sD.dll" when
// the debug name is tried), and the Drivers32 values in the order tried.
struct CodecLibraryInfo {
  const char* file_name;  // upper case, matched as a substring of the upper-cased full path
  const char* base_name;
  bool try_debug_name;
  int value_count;
  const char* values[4];
};
extern const CodecLibraryInfo kCodecLibraries[kCodecEntryCount];

// The order in which the registry read fills the entries.
inline constexpr int kDrivers32FillOrder[kCodecEntryCount] = {0, 1, 2, 3, 5, 4};

// The table itself. Users read the fields directly and index them below 6. A
// reset entry has version 0, the zero time, size 0 and an empty path.
struct CodecVersionTable {
  i32 version[kCodecEntryCount];        // packed file version; 0 = none found or no version resource
  QD_Time modified[kCodecEntryCount];   // last-write time as local time, milliseconds 0
  u32 fileSize[kCodecEntryCount];       // size in bytes, low 32 bits
  std::string path[kCodecEntryCount];   // full path (Windows form)

  CodecVersionTable() { Reset(); }

  void Reset();
  void ResetEntry(int index);  // ignores an index outside 0-5

  // The 120 bytes of the wire form, written little-endian whatever the host.
  std::array<u8, kCodecWireBytes> WireForm() const;
  void WriteWireForm(u8 out[kCodecWireBytes]) const;

  // The entries whose version here is greater (signed) than the requester's, in
  // index order, for the requester's versions of entries 0 to count - 1 (at most
  // 6 are looked at).
  std::vector<int> EntriesNewerThan(const i32* their_versions, std::size_t count) const;
};

// Reads the versions of a received wire form: those of entries 0 to count - 1
// that lie wholly within the `size` bytes at `data` (and at most 6). Returns how
// many were read into `versions`.
std::size_t ReadWireVersions(const u8* data, std::size_t size, std::size_t count, i32 versions[kCodecEntryCount]);
