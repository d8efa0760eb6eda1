// The current media file of a channel for the event databases, told by the AVI
// reader module (what the recorder is writing now).
#pragma once

#include "eventdb/qd_database.h"

class CQenReadAVI;

// Owns one reader of the module for its lifetime; hand it to
// QD_DataBase::SetAviReader (the database does not own it).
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
