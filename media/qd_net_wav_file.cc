// QdNetWavFile: opening through the audio reader module, the recording's times
// from its chunks or its file name, seeks and reads with the current time.
#include "media/qd_net_wav_file.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "media/audio_dll.h"

namespace {

// The file-name part of a path (after its last "\" or "/"), upper-cased, and
// where its last ".WAV" starts; npos when it has none.
struct NamePart {
  std::string name;
  size_t wav = std::string::npos;
};

NamePart SplitName(const char* path) {
  NamePart part;
  if (path == nullptr) return part;
  const std::string_view text(path, strnlen(path, kMaxPath - 1));
  const size_t slash = text.find_last_of("\\/");
  part.name.assign(slash == std::string_view::npos ? text : text.substr(slash + 1));
  for (char& c : part.name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  part.wav = part.name.rfind(".WAV");
  return part;
}

}  // namespace

QD_Time WavStartFromFileName(const char* path) {
  const NamePart part = SplitName(path);
  QD_Time start;
  if (part.wav == std::string::npos || part.wav < 17) return start;
  start.FromText(part.name.substr(part.wav - 17, 17));
  start.SetMilliseconds(0);
  return start;
}

u16 WavMillisecondsFromFileName(const char* path) {
  const NamePart part = SplitName(path);
  if (part.wav == std::string::npos) return 0;
  const size_t from = part.wav >= 3 ? part.wav - 3 : 0;  // never before the name
  u16 value = 0;
  for (size_t i = from; i < part.wav && part.name[i] >= '0' && part.name[i] <= '9'; ++i) {
    value = static_cast<u16>(value * 10 + (part.name[i] - '0'));
  }
  return value;
}

QdNetWavFile::~QdNetWavFile() { QdNetWavFile::Close(); }

BOOL QdNetWavFile::OpenHandle(const char* path, u16 channels, u32 samples_per_sec, u16 bits_per_sample) {
  if (path == nullptr) return FALSE;
  return AudioDll_OpenA(path, channels, samples_per_sec, bits_per_sample, &handle_);
}

void QdNetWavFile::CloseHandle() {
  if (handle_ == 0) return;
  AudioDll_Close(handle_);
  handle_ = 0;
}

BOOL QdNetWavFile::Open(const char* path, DMIPCInterface* notifier, BOOL raw) {
  WaveFormatEx plain{};
  plain.base.channels = kWavOpenChannels;
  plain.base.samples_per_sec = kWavOpenSamplesPerSec;
  plain.base.bits_per_sample = kWavOpenBitsPerSample;
  return OpenReader(path, &plain, notifier, raw);
}

BOOL QdNetWavFile::OpenReader(const char* path, const WaveFormatEx* wanted, DMIPCInterface* notifier, BOOL raw) {
  WaveFormatEx format{};
  if (wanted != nullptr) {
    std::memcpy(&format, wanted, sizeof format);
  } else {
    format.base.channels = kWavOpenChannels;
    format.base.samples_per_sec = kWavOpenSamplesPerSec;
    format.base.bits_per_sample = kWavOpenBitsPerSample;
  }
  // A failed open leaves the object as it was; a successful one replaces what was open.
  const u16 channels = raw != 0 ? 0 : format.base.channels;
  u32 opened = 0;
  if (path == nullptr ||
      !AudioDll_OpenA(path, channels, format.base.samples_per_sec, format.base.bits_per_sample, &opened)) {
    return FALSE;
  }
  Close();
  handle_ = opened;
  channels_ = format.base.channels;
  samples_per_sec_ = format.base.samples_per_sec;
  bits_per_sample_ = format.base.bits_per_sample;
  position_ = 0;
  duration_ = GetDuration();
  notifier_ = notifier;
  drive_.assign(path, path[0] != '\0' ? 1 : 0);
  if (duration_ < 1) {
    CloseHandle();
    return FALSE;
  }
  ReadFileTimes(path);
  range_.end = range_.start;
  range_.end.AddMilliseconds(duration_);
  current_ = range_.start;
  return TRUE;
}

void QdNetWavFile::ReadFileTimes(const char* path) {
  if (handle_ == 0) return;
  QDTZInfo info;
  if (AudioDll_GetQDTZInfo(handle_, &info)) {
    range_.start.FromCharText(info.start, sizeof info.start);
    return;
  }
  QD_Time start;
  if (AudioDll_GetFileStartTime(handle_, &start)) {
    if (path != nullptr && start.wMilliseconds >= 1000) start.SetMilliseconds(WavMillisecondsFromFileName(path));
    range_.start = start;
    return;
  }
  if (path != nullptr) range_.start = WavStartFromFileName(path);
}

void QdNetWavFile::Close() {
  range_.Clear();
  channels_ = samples_per_sec_ = bits_per_sample_ = 0;
  position_ = 0;
  duration_ = 0;
  notifier_ = nullptr;
  drive_.clear();
  current_.Clear();
  CloseHandle();
}

void QdNetWavFile::Notice(BOOL reading) {
  if (notifier_ != nullptr) notifier_->NotifyDriveAccess(drive_.c_str(), reading);
}

BOOL QdNetWavFile::SeekToTime(const QD_Time& time) {
  if (handle_ == 0 || !range_.Contains(time)) return FALSE;
  const i64 offset = time.DiffMs(range_.start);
  Notice(TRUE);
  const BOOL done = offset >= 0 && offset <= INT32_MAX ? AudioDll_SeekToTime(handle_, static_cast<i32>(offset)) : FALSE;
  Notice(FALSE);
  if (done) UpdateCurrentTime();
  return done;
}

void QdNetWavFile::UpdateCurrentTime() {
  position_ = AudioDll_GetTime(handle_);
  current_ = range_.start;
  current_.AddMilliseconds(static_cast<i32>(std::min<u32>(position_, INT32_MAX)));
}

void QdNetWavFile::AdvanceAfterRead(i32 asked, u32 bytes) {
  QD_Time next = current_;
  // bytes / bits per sample, truncated toward zero (no advance without a width).
  if (bits_per_sample_ != 0) next.AddMilliseconds(static_cast<i32>(bytes / bits_per_sample_));
  UpdateCurrentTime();
  current_ = next;
  if (asked > 0 && static_cast<u32>(asked) > bytes && current_.DiffMs(range_.end) >= -10) current_ = range_.end;
}

i32 QdNetWavFile::ReadData(void* buffer, i32 size) {
  if (handle_ == 0) return 0;
  u32 bytes = 0;
  Notice(TRUE);
  const BOOL done = AudioDll_ReadData(handle_, buffer, size, &bytes);
  Notice(FALSE);
  if (!done) return 0;
  AdvanceAfterRead(size, bytes);
  return static_cast<i32>(bytes);
}

i32 QdNetWavFile::GetRawData(void* buffer, i32 size, QD_Time* time) {
  if (handle_ == 0) return 0;
  u32 bytes = 0, ms = 0;
  Notice(TRUE);
  const BOOL done = AudioDll_GetRawData(handle_, buffer, size, &bytes, &ms);
  Notice(FALSE);
  if (!done) return 0;
  if (time != nullptr) {
    *time = range_.start;
    time->AddMilliseconds(static_cast<i32>(std::min<u32>(ms, INT32_MAX)));
  }
  AdvanceAfterRead(size, bytes);
  return static_cast<i32>(bytes);
}

u32 QdNetWavFile::GetRawDataFormat(void* buffer, i32 size) {
  if (handle_ == 0) return 0;
  const void* format = nullptr;
  u32 length = 0;
  if (!AudioDll_GetRawDataFormat(handle_, &format, &length)) return 0;
  if (buffer != nullptr && format != nullptr && size > 0) {
    std::memcpy(buffer, format, std::min<u32>(static_cast<u32>(size), length));
  }
  return length;
}

BOOL QdNetWavFile::GetTimeRange(QD_Time* start, QD_Time* end) {
  if (handle_ == 0) return FALSE;
  if (start != nullptr) *start = range_.start;
  if (end != nullptr) *end = range_.end;
  return TRUE;
}

i32 QdNetWavFile::GetDuration() { return handle_ == 0 ? 0 : AudioDll_GetDuration(handle_); }
