// Reading the served recorder folders: the event databases of each channel, read
// record by record and bounded by the file's size.
#include "catalog.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "eventdb/event_db_format.h"

namespace qdstorage {
namespace {

// The native path of the channel's database in the folder, or empty: the
// recorder's own name ("Cam1.db", "Aud1.db") or the two-digit form
// ("CAM01.DB"), matched without regard to case.
std::string DatabasePath(const std::string& folder, i32 channel_index, bool audio) {
  // The index counts from 0 and the file names from 1: video index 0 looks for "Cam1.db" or
  // "CAM01.DB". From index 9 on, both patterns give the same name apart from case.
  if (channel_index < 0 || channel_index >= 64) return {};
  char recorder_name[32];
  char two_digit_name[32];
  std::snprintf(recorder_name, sizeof(recorder_name), "%s%d.db", audio ? "Aud" : "Cam", channel_index + 1);
  std::snprintf(two_digit_name, sizeof(two_digit_name), "%s%02d.DB", audio ? "AUD" : "CAM", channel_index + 1);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return {};
  while (dirent* e = ::readdir(dir.get())) {
    if (::strcasecmp(e->d_name, recorder_name) == 0 || ::strcasecmp(e->d_name, two_digit_name) == 0) {
      // The name is returned as the directory spells it, because a case-sensitive file system
      // would not open the pattern's spelling. If both forms exist, the one readdir meets first
      // wins.
      return folder + "/" + e->d_name;
    }
  }
  return {};
}

// Calls fn for every used record of the database; false when it cannot be read.
template <typename Fn>
bool ForEachRecord(const std::string& path, Fn fn) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return false;
  EventDbHeader header;
  // The header's contents are not used; reading it proves that the file holds at least a whole
  // header. Where the records begin depends on the file's name, not on the header.
  if (std::fread(&header, sizeof(header), 1, file.get()) != 1) return false;
  const u32 offset = IsBackupFileName(path) ? kBackupRecord0Offset : kLiveRecord0Offset;
  if (std::fseek(file.get(), offset, SEEK_SET) != 0) return false;
  RawEventRecord record;
  u64 read = 0;
  // The record count is capped, so the scan ends even if the file keeps growing. A partial record
  // at the end stops the loop and still counts as success.
  while (read * kRawEventRecordSize < kMaxEventDbFileSize && std::fread(&record, sizeof(record), 1, file.get()) == 1) {
    ++read;
    // State 0 marks an unused slot: it is skipped, but the scan goes on, since used records may
    // follow.
    if (record.state != 0) fn(record);
  }
  return true;
}

// Checks exactly `size` characters, so fixed-width fields need no terminator. It has to pass
// before Number is called, which does not check its input.
bool Digits(const char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The longest field read here has four digits, so the sum cannot overflow.
u32 Number(const char* text, std::size_t size) {
  u32 n = 0;
  for (std::size_t i = 0; i < size; ++i) n = n * 10 + static_cast<u32>(text[i] - '0');
  return n;
}

bool SameDay(const StorageTime& a, const StorageTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace

// The 17 digits are year (4), month, day, hour, minute and second (2 each) and milliseconds (3); a
// stamp ending in "235959123" gives 23:59:59.123. Characters after the 17th are ignored. *time is
// written only on success, so callers can keep a default in it.
bool ParseStamp(const char* text, std::size_t size, StorageTime* time) {
  if (size < 17 || !Digits(text, 17)) return false;
  StorageTime t{};
  t.year = static_cast<u16>(Number(text, 4));
  t.month = static_cast<u16>(Number(text + 4, 2));
  t.day = static_cast<u16>(Number(text + 6, 2));
  t.hour = static_cast<u16>(Number(text + 8, 2));
  t.minute = static_cast<u16>(Number(text + 10, 2));
  t.second = static_cast<u16>(Number(text + 12, 2));
  t.milliseconds = static_cast<u16>(Number(text + 14, 3));
  // Milliseconds need no test, as three digits cannot exceed 999.
  if (t.year < 1601 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
      t.second > 59) {
    return false;
  }
  *time = t;
  return true;
}

// Host numbers count from 1. The number decides when the name is empty or agrees with it;
// otherwise the name is searched for. With hosts A and B, (1, "B") finds B, and (0, "") finds
// nothing. The result points into hosts_, so it must not be kept across a change to that list.
const Host* Catalog::FindHost(u32 host_number, const std::string& host) const {
  if (host_number >= 1 && host_number <= hosts_.size() &&
      (host.empty() || hosts_[host_number - 1].name == host)) {
    return &hosts_[host_number - 1];
  }
  for (const Host& h : hosts_) {
    if (!host.empty() && h.name == host) return &h;
  }
  return nullptr;
}

std::vector<StorageHostRecord> Catalog::HostRecords() const {
  std::vector<StorageHostRecord> records(hosts_.size());
  for (std::size_t i = 0; i < hosts_.size(); ++i) {
    StorageHostRecord& r = records[i];
    std::memset(&r, 0, sizeof(r));
    // Counted from 1 to match what FindHost accepts.
    r.host_number = static_cast<u8>(i + 1);
    CopyToField(r.first_text, sizeof(r.first_text), hosts_[i].name.c_str());
    CopyToField(r.second_text, sizeof(r.second_text), hosts_[i].name.c_str());
  }
  return records;
}

// A camera is listed when its video database exists, so a channel with audio alone does not
// appear. Only an unknown host gives false; a folder without databases gives true and an empty
// list.
bool Catalog::Cameras(u32 host_number, const std::string& host, std::vector<StorageCameraRecord>* out) const {
  const Host* h = FindHost(host_number, host);
  if (h == nullptr) return false;
  out->clear();
  for (i32 c = 0; c < 64; ++c) {
    if (DatabasePath(h->folder, c, false).empty()) continue;
    StorageCameraRecord r{};
    r.camera_number = static_cast<u16>(c + 1);
    std::snprintf(r.name, sizeof(r.name), "Camera %d", c + 1);
    out->push_back(r);
  }
  return true;
}

bool Catalog::Dates(u32 host_number, const std::string& host, i32 channel_index, bool audio,
                    std::vector<StorageDateRecord>* out) const {
  const Host* h = FindHost(host_number, host);
  if (h == nullptr) return false;
  const std::string path = DatabasePath(h->folder, channel_index, audio);
  if (path.empty()) return false;
  // Each day is packed into one number so that the set drops repeats and sorts by date: year 2000,
  // month 5, day 9 becomes 20000509, and the divisions below take it apart again. Records whose
  // stamp does not parse are left out.
  std::set<u32> days;
  if (!ForEachRecord(path, [&](const RawEventRecord& r) {
        StorageTime t;
        if (ParseStamp(r.time_name, sizeof(r.time_name), &t)) days.insert(u32{t.year} * 10000 + t.month * 100u + t.day);
      })) {
    return false;
  }
  // Cleared only after the scan has succeeded, so a failure leaves the caller's list as it was.
  out->clear();
  for (u32 d : days) {  // ascending, as the clients expect
    StorageDateRecord r{};
    r.year = static_cast<u16>(d / 10000);
    r.month = static_cast<u16>(d / 100 % 100);
    r.day = static_cast<u16>(d % 100);
    out->push_back(r);
  }
  return true;
}

bool Catalog::Events(u32 host_number, const std::string& host, i32 channel_index, bool audio,
                     const StorageTime& day, std::vector<StorageEventRecord>* out) const {
  const Host* h = FindHost(host_number, host);
  if (h == nullptr) return false;
  const std::string path = DatabasePath(h->folder, channel_index, audio);
  if (path.empty()) return false;
  out->clear();
  return ForEachRecord(path, [&](const RawEventRecord& r) {
    StorageEventRecord e{};
    // This return leaves the lambda, not Events: the record is skipped and the scan continues.
    if (!ParseStamp(r.time_name, sizeof(r.time_name), &e.start) || !SameDay(e.start, day)) return;
    // Without this flag the start keeps the milliseconds from time_name and the end stays all
    // zero. With it, start_ms replaces those milliseconds if it is numeric, and an unreadable end
    // stamp again gives a zero end.
    if ((r.flags & kRecordFlagTimes) != 0) {
      if (Digits(r.start_ms, 3)) e.start.milliseconds = static_cast<u16>(Number(r.start_ms, 3));
      if (!ParseStamp(r.end_stamp, sizeof(r.end_stamp), &e.end)) e.end = StorageTime{};
    }
    e.state = r.state;
    e.media_type = r.media_type;
    e.media_size = r.media_size;
    // Path applies the same folder_kind test to its mode bit, which tells apart two events whose
    // stamps show the same time.
    e.repeated_hour = r.folder_kind == 1 ? 1 : 0;
    out->push_back(e);
  });
}

bool Catalog::Path(u32 host_number, const std::string& host, i32 channel_index, const StorageTime& start, i32 mode,
                   std::string* out) const {
  const Host* h = FindHost(host_number, host);
  if (h == nullptr) return false;
  const bool audio = (mode & kNetDbPathAudio) != 0;
  const bool repeated = (mode & kNetDbPathRepeatedHour) != 0;
  const std::string path = DatabasePath(h->folder, channel_index, audio);
  if (path.empty()) return false;
  bool found = false;
  // The scan cannot be stopped early, so `found` makes the lambda pass over the remaining records
  // and the first match wins. The result of ForEachRecord can be ignored because an unreadable
  // file leaves `found` false.
  ForEachRecord(path, [&](const RawEventRecord& r) {
    StorageTime t;
    if (found || !ParseStamp(r.time_name, sizeof(r.time_name), &t) || (r.folder_kind == 1) != repeated) return;
    // Milliseconds are left out of the match: Events may have taken them from start_ms, so they
    // need not equal those in time_name.
    if (!SameDay(t, start) || t.hour != start.hour || t.minute != start.minute || t.second != start.second) return;
    // The folder field may fill its array without a terminator, hence the bounded length. No
    // separator is added before "Event", so the stored folder has to end with its own.
    const std::string folder(r.folder, ::strnlen(r.folder, sizeof(r.folder)));
    *out = folder + "Event" + std::string(r.time_name, kTimeNameChars) + (r.media_type == 1 ? ".Wav" : ".Avi");
    // A path of kMaxPath characters or more is not accepted and the search goes on, so *out has
    // meaning only when the method returns true.
    found = out->size() < kMaxPath;
  });
  return found;
}

}  // namespace qdstorage
