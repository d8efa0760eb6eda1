// The recordings qdlql-storage serves: several recorder folders (one host each),
// their cameras and audio channels (CAMnn.DB / AUDnn.DB), the days and events in
// those event databases and the media path of an event. Read at each query.
#pragma once

#include <string>
#include <vector>

#include "companions/QenNetDbMgrDll/QenNetDbMgrDll.h"

namespace qdstorage {

inline constexpr std::size_t kMaxHostName = 64;  // with its terminator: the wire field

struct Host {
  std::string name;    // the host text clients name it by
  std::string folder;  // native path of the recorder folder
};

class Catalog {
 public:
  explicit Catalog(std::vector<Host> hosts) : hosts_(std::move(hosts)) {}

  const std::vector<Host>& hosts() const { return hosts_; }
  std::vector<StorageHostRecord> HostRecords() const;

  // Each false when the host (number 1-based, or name) or the channel is unknown.
  bool Cameras(u32 host_number, const std::string& host, std::vector<StorageCameraRecord>* out) const;
  bool Dates(u32 host_number, const std::string& host, i32 channel_index, bool audio,
             std::vector<StorageDateRecord>* out) const;
  bool Events(u32 host_number, const std::string& host, i32 channel_index, bool audio, const StorageTime& day,
              std::vector<StorageEventRecord>* out) const;
  // The media path (Windows form, as the event database holds its folder) of the
  // event that starts at `start` (to the second); mode bits audio and repeated hour.
  bool Path(u32 host_number, const std::string& host, i32 channel_index, const StorageTime& start, i32 mode,
            std::string* out) const;

 private:
  const Host* FindHost(u32 host_number, const std::string& host) const;

  std::vector<Host> hosts_;
};

// Parses a 17-digit stamp (yyyymmddhhmmssmmm) with every part in range.
bool ParseStamp(const char* text, std::size_t size, StorageTime* time);

}  // namespace qdstorage
