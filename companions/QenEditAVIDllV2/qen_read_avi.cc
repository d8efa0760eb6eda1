// The AVI reader module: CQenReadAVI over the system's own AVI reader, and the
// channel's current media file found in the recording folder.
#include "QenEditAVIDllV2.h"

#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "media/qd_avi_file.h"
#include "platform/file_find.h"
#include "platform/folders.h"
#include "platform/native_file.h"
#include "platform/path_map.h"

namespace {

// Answers the reader interface from one QD_AviFile held by the object, turning its results into
// the 1 or 0, count or -1 that callers expect. Open has to succeed before frame counts, key frames
// or stream data can be had, since those calls return -1 while no file is open. GetChannelFile
// does not touch that file: it gathers the recordings below the root folder, asks which are in use
// and picks the newest. The root folder is shared by the readers of the process, so it is read and
// set under a mutex.
std::mutex g_root_mutex;
std::string g_root;  // guarded by g_root_mutex; empty = the Windows folder

std::string Root() {
  std::lock_guard<std::mutex> lock(g_root_mutex);
  std::string root = g_root.empty() ? plat::WindowsFolder() : g_root;
  // Callers append a folder name directly, so "D:\Rec" becomes "D:\Rec\". An empty root stays
  // empty instead of turning into "\".
  if (!root.empty() && root.back() != '\\') root += '\\';
  return root;
}

class Reader final : public CQenReadAVI {
 public:
  u8 IsReady() override { return 1; }
  void ReleaseFile() override { file_.Close(); }
  i32 Open(const char* path, riff::BitmapInfoHeader* format, u32* frame_rate) override {
    if (path == nullptr) return 0;
    // A local header is filled first, so the caller's stays untouched when the file does not open.
    riff::BitmapInfoHeader f{};
    if (file_.Open(path, &f, 0x4020) != kAviOpenGood) return 0;
    if (format != nullptr) *format = f;
    if (frame_rate != nullptr) *frame_rate = static_cast<u32>(file_.GetFrameRate());
    return 1;
  }
  void Close() override { file_.Close(); }
  i32 GetKeyFrames(i32* count, u32* frames) override {
    if (count == nullptr || !file_.IsOpen()) return -1;
    // A null frames or a negative *count gives capacity 0. The result is the number written, not
    // the number in the file: 12 key frames with room for 5 give 5.
    const i32 capacity = frames != nullptr ? std::max(*count, 0) : 0;
    const i32 total = file_.GetKeyFrames(capacity, frames);
    *count = std::min(total, capacity);
    return *count;
  }
  i32 GetFrameCount(i32* count) override {
    if (count == nullptr || !file_.IsOpen()) return -1;
    *count = file_.GetFrameCount();
    return *count;
  }
  i32 ReadStreamData(i32 kind, i32 frame, i32* size, void* buffer) override {
    if (size == nullptr || !file_.IsOpen()) return -1;
    // A null buffer passes size 0, which asks for the size alone. *size changes only on success.
    const i32 n = file_.ReadStreamData(kind, frame, buffer != nullptr ? *size : 0, buffer);
    if (n < 0) return -1;
    *size = n;
    return n;
  }
  BOOL IsOpen() override { return file_.IsOpen() ? TRUE : FALSE; }
  BOOL HasGpsStream() override { return file_.IsOpen() && file_.gps_text_stream() >= 0 ? TRUE : FALSE; }

  BOOL GetChannelFile(u32 channel_index, char* buffer) override {
    // Index 0 gives "CAM01" and index 63 "CAM64"; higher ones are refused.
    if (buffer == nullptr || channel_index >= 64) return FALSE;
    char channel[16];
    std::snprintf(channel, sizeof channel, "CAM%02u", channel_index + 1);
    const std::string folder = Root() + channel + "\\";
    // The day folders, then their recordings: the newest one being written.
    // Every recording is looked at in one walk of the processes' open files.
    std::vector<std::string> paths, natives;
    std::vector<u64> times;
    plat::FileFind days;
    plat::FoundEntry day;
    for (bool more = days.First(folder + "*", &day); more; more = days.Next(&day)) {
      if (!day.IsDirectory() || day.IsDots()) continue;
      plat::FileFind files;
      plat::FoundEntry file;
      for (bool f = files.First(folder + day.name + "\\*.avi", &file); f; f = files.Next(&file)) {
        if (file.IsDirectory()) continue;
        const std::string path = folder + day.name + "\\" + file.name;
        const std::optional<std::string> native = plat::ResolvePath(path);
        // Skipped before the three pushes, because index i must mean the same recording in paths,
        // natives and times.
        if (!native) continue;
        paths.push_back(path);
        natives.push_back(*native);
        times.push_back(file.last_write_time);
      }
    }
    const std::vector<bool> in_use = plat::NativeFilesInUse(natives);
    std::string best;
    u64 best_time = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // With times 50, 90 and 70 where the 90 is not in use, the 70 wins.
      if (!in_use[i] || times[i] < best_time) continue;  // a later one of equal time wins, as found
      best = paths[i];
      best_time = times[i];
    }
    // A path shorter than kMaxPath leaves at least one zero from the memset as its terminator.
    if (best.empty() || best.size() >= kMaxPath) return FALSE;
    std::memset(buffer, 0, kMaxPath);
    std::memcpy(buffer, best.data(), best.size());
    return TRUE;
  }

 private:
  QD_AviFile file_;
};

}  // namespace

extern "C" {

QENREADAVI_API CQenReadAVI* QenReadAVI_Create() { return new (std::nothrow) Reader(); }

QENREADAVI_API void QenReadAVI_Release(CQenReadAVI* reader) { delete reader; }

QENREADAVI_API void QenReadAVI_SetRecordingRoot(const char* windows_folder) {
  std::lock_guard<std::mutex> lock(g_root_mutex);
  // Null brings back the default, since Root() takes an empty string as the Windows folder.
  g_root = windows_folder != nullptr ? windows_folder : "";
}

}  // extern "C"
