// What the server keeps for one recorded video a link opened: the file, and the
// position a seek last moved its playback to (the wire's next-frame field has
// only 16 bits, so the server keeps the whole frame number itself).
#pragma once

#include <string>
#include <vector>

#include "media/qd_net_avi_file.h"

class ServedAviFile : public QdNetAviFile {
 public:
  // The target of the last applied seek, -1 when none waits to be taken up.
  i32 seek_target = -1;
};

// The cameras a recording is known to belong to by its Windows path: the
// three digits before the extension of a file below an "\event" or "\qddst"
// folder, and a channel folder "CAMnn" on the way. Empty when none is known.
std::vector<i32> AviCamerasOfPath(const std::string& windows_path);
