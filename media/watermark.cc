// The watermark check of recorded files. Without the watermark module's
// verdict a file is never reported as verified.
#include <string>

#include "core/app_folders.h"
#include "media/qd_net_avi_file.h"
#include "platform/profile.h"

BOOL WatermarkCheckFile(const char* path, u32 /*value*/) {
  if (path == nullptr) return FALSE;
  return FALSE;  // no mark verified here
}

BOOL WatermarkReadVersion(const char* path, u32* /*word1*/, u32* /*word2*/) {
  if (path == nullptr) return FALSE;
  return FALSE;  // the words stay untouched: nothing was verified
}
