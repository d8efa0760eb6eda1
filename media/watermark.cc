// The watermark check of recorded files through the watermark module. A file
// that carries no mark, or whose mark does not verify, is never reported as
// verified.
#include "companions/Pellum_dll_sdk/Pellum_dll_sdk.h"
#include "core/app_folders.h"
#include "media/qd_net_avi_file.h"
#include "platform/profile.h"

BOOL WatermarkCheckFile(const char* path, u32 value) {
  if (path == nullptr) return FALSE;
  return DealWithAVIFiles(path, value, 0, 0x10004, 60) == kPellumOk ? TRUE : FALSE;
}

BOOL WatermarkReadVersion(const char* path, u32* word1, u32* word2) {
  if (path == nullptr) return FALSE;
  if (plat::GetProfileInt(g_strWindowsFolder + "QenMulti.ini", "General", "bChkWM", 0) == 0) return FALSE;
  u32 w1 = 0, w2 = 0;
  if (DealWithGetVersion(path, &w1, &w2) != kPellumOk) return FALSE;
  if (DealWithAVIFiles(path, 0, 1, w1, w2) != kPellumOk) return FALSE;
  if (word1 != nullptr) *word1 = w1;
  if (word2 != nullptr) *word2 = w2;
  return TRUE;
}
