// QdNetWavFile: one recorded audio file (a WAV file of the recorder) opened for
// playback through the audio reader module: the recording's wall-clock time
// range, a current time that follows the data read, seeks by wall-clock time and
// the drive-in-use notices to the database manager.
#pragma once

#include <string>

#include "core/dmipc_interface.h"
#include "core/qd_time.h"
#include "core/qd_types.h"
#include "media/media_span.h"
#include "media/riff_format.h"

// WAVEFORMATEX: the 16 bytes of PCMWAVEFORMAT and the size of the extra bytes.
#pragma pack(push, 1)
struct WaveFormatEx {
  riff::WaveFormat base;
  u16 extra_size;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormatEx) == 18);
static_assert(offsetof(WaveFormatEx, base) + offsetof(riff::WaveFormat, channels) == 2);
static_assert(offsetof(WaveFormatEx, base) + offsetof(riff::WaveFormat, samples_per_sec) == 4);
static_assert(offsetof(WaveFormatEx, base) + offsetof(riff::WaveFormat, bits_per_sample) == 14);

// The parameters of the plain open: the recorder's 16 kHz 16-bit mono.
inline constexpr u16 kWavOpenChannels = 1;
inline constexpr u32 kWavOpenSamplesPerSec = 16000;
inline constexpr u16 kWavOpenBitsPerSample = 16;

// The start of a recording from its file name when the file gives none: the
// stamp of the 17 characters before the last ".WAV" of the file name (the part
// after the last "\" or "/"), milliseconds dropped; the zero time when there is
// no ".WAV" or fewer than 17 characters stand before it in the name.
QD_Time WavStartFromFileName(const char* path);
// The milliseconds of a start whose own are 1000 or more: the decimal value of
// the (at most) 3 characters before the last ".WAV" of the file name, 0 when
// they are no number or there is no ".WAV".
u16 WavMillisecondsFromFileName(const char* path);

// Ownership: made by whoever opens a WAV handle (a WAV command or a server
// handler) and deleted through MediaSpan by whoever closes it. The notifier is
// not owned and must outlive the object (or its next Close). No lock: one
// thread at a time.
//
// The current time advances by bytes read / bits per sample milliseconds, the
// rule the recorder's players rely on: it matches the data's own clock for
// 8 kHz 16-bit mono (16 bytes per millisecond); for other formats it drifts from
// the module's position (16 kHz 16-bit mono runs twice as fast, 8-bit G.711 at
// 8 kHz half as fast). Reply times and IsAtEnd come from the module's position,
// which does not drift.
class QdNetWavFile : public MediaSpan {
 public:
  QdNetWavFile() = default;
  ~QdNetWavFile() override;

  // Opens with the wanted format's channels, rate and bits (channels 0 to the
  // module when raw is set: raw data and 16-bit decoded PCM in the file's own
  // format). `wanted` null = the plain open's parameters.
  virtual BOOL OpenReader(const char* path, const WaveFormatEx* wanted, DMIPCInterface* notifier, BOOL raw);
  virtual BOOL Open(const char* path, DMIPCInterface* notifier, BOOL raw);
  void Close() override;
  virtual BOOL SeekToTime(const QD_Time& time);
  virtual BOOL GetTimeRange(QD_Time* start, QD_Time* end);
  // Raw bytes read (0 on failure or when closed); *time (may be null) the
  // wall-clock time of the data.
  virtual i32 GetRawData(void* buffer, i32 size, QD_Time* time);
  virtual i32 ReadData(void* buffer, i32 size);
  // The raw format's full length; copies min(size, length) bytes when a buffer is given.
  virtual u32 GetRawDataFormat(void* buffer, i32 size);
  virtual void UpdateCurrentTime();
  virtual void ReadFileTimes(const char* path);
  virtual i32 GetDuration();
  virtual BOOL OpenHandle(const char* path, u16 channels, u32 samples_per_sec, u16 bits_per_sample);
  virtual void CloseHandle();

  BOOL IsAtStart() const { return handle_ != 0 && position_ == 0; }
  BOOL IsAtEnd() const { return handle_ == 0 ? TRUE : (static_cast<i64>(position_) >= duration_ ? TRUE : FALSE); }

  bool is_open() const { return handle_ != 0; }
  const QD_TimeRange& time_range() const { return range_; }
  const QD_Time& current_time() const { return current_; }
  u32 position() const { return position_; }
  i32 duration() const { return duration_; }
  u32 channels() const { return channels_; }
  u32 samples_per_sec() const { return samples_per_sec_; }
  u32 bits_per_sample() const { return bits_per_sample_; }

 protected:
  // The read steps shared by ReadData and GetRawData once the library answered.
  void AdvanceAfterRead(i32 asked, u32 bytes);
  void Notice(BOOL reading);

  QD_TimeRange range_;
  u32 channels_ = 0;
  u32 samples_per_sec_ = 0;
  u32 bits_per_sample_ = 0;
  u32 position_ = 0;
  i32 duration_ = 0;
  u32 handle_ = 0;
  DMIPCInterface* notifier_ = nullptr;
  std::string drive_;
  QD_Time current_;
};
