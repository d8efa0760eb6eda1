// The current media file of a channel for the event databases, told by the AVI
// reader module (what the recorder is writing now), and the short-lived memory
// of that answer that every database puts in front of the module.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "eventdb/qd_database.h"

class CQenReadAVI;

// Owns one reader of the module for its lifetime and asks it every time.
class AviChannelFileReporter : public ChannelFileReporter {
 public:
  AviChannelFileReporter();
  ~AviChannelFileReporter() override;
  AviChannelFileReporter(const AviChannelFileReporter&) = delete;
  AviChannelFileReporter& operator=(const AviChannelFileReporter&) = delete;

  BOOL GetChannelFile(u32 channel_index, char* buffer) override;

 private:
  CQenReadAVI* reader_;  // null when the module could not make one
};

// How long an answer of the module stands. The module finds the file by a walk
// of the channel's folders and of /proc (some milliseconds), and a database asks
// at every open, every date it loads, every poll and every media file it is to
// delete; within this age those all get the last answer. A file that became
// current meanwhile shows up at most this late; one that stopped being current
// is dropped at once when its record arrives (Forget).
inline constexpr u64 kChannelFileAnswerMaxAgeMs = 1000;

// Remembers the answers of another reporter per channel for at most max_age_ms
// (the platform's monotonic clock). Owns the reporter it asks.
class CachedChannelFile : public ChannelFileReporter {
 public:
  explicit CachedChannelFile(std::unique_ptr<ChannelFileReporter> source,
                             u64 max_age_ms = kChannelFileAnswerMaxAgeMs);
  CachedChannelFile(const CachedChannelFile&) = delete;
  CachedChannelFile& operator=(const CachedChannelFile&) = delete;

  BOOL GetChannelFile(u32 channel_index, char* buffer) override;
  void Forget() override;

 private:
  struct Answer {
    bool known = false;
    u64 asked_ns = 0;
    BOOL found = FALSE;
    std::string path;
  };
  std::unique_ptr<ChannelFileReporter> source_;
  u64 max_age_ns_;
  std::vector<Answer> answers_;  // by channel index, grown on demand (at most 64)
};

// The reader a QD_DataBase is made with: the module behind the cache above.
std::unique_ptr<ChannelFileReporter> CreateAviReader();
