// WavSource: one open recorded WAV file of the audio reader module: its checked
// chunks, a position in sample frames, raw block reads and decoded reads through
// libsndfile. Used by the module's entry points under each file's own lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sndfile.h>

#include "core/qd_types.h"
#include "media/riff_format.h"

namespace tonrell {

// Format tags read.
inline constexpr u16 kTagPcm = 1;
inline constexpr u16 kTagMsAdpcm = 2;
inline constexpr u16 kTagALaw = 6;
inline constexpr u16 kTagMuLaw = 7;
inline constexpr u16 kTagImaAdpcm = 0x11;

// Not thread-safe: the caller serialises calls. Owns its file descriptor and its
// libsndfile handle; both close with the object.
class WavSource {
 public:
  // Null when the file cannot be opened or is refused (see Tonrell.h).
  // channels 0: decoded reads in 16 bits; else the wanted channels, rate, bits.
  static std::unique_ptr<WavSource> Open(const char* path, u16 channels, u32 rate, u16 bits);
  ~WavSource();
  WavSource(const WavSource&) = delete;
  WavSource& operator=(const WavSource&) = delete;

  i32 DurationMs() const;
  u32 TimeMs() const { return FrameMs(position_); }
  bool SeekMs(i32 ms);
  // Bytes read into buffer (whole frames / blocks, at most size); -1 on a read error.
  i64 ReadDecoded(void* buffer, u64 size);
  i64 ReadRaw(void* buffer, u64 size, u32* ms);

  bool has_start() const { return has_start_; }
  const riff::SystemTimeFields& start() const { return start_; }
  bool has_qdtz() const { return has_qdtz_; }
  const QDTZInfo& qdtz() const { return qdtz_; }
  const std::vector<u8>& raw_format() const { return raw_format_; }

  // sf_virtual_io callbacks read through this (public for the C callbacks).
  sf_count_t VirtualLength() const;
  sf_count_t VirtualRead(void* out, sf_count_t count);
  sf_count_t VirtualSeek(sf_count_t offset, int whence);
  sf_count_t VirtualTell() const { return virtual_pos_; }

 private:
  WavSource() = default;
  bool Parse();
  bool CheckFormat();
  bool OpenDecoder();
  u32 FrameMs(u64 frame) const;
  bool ReadFile(u64 offset, void* buffer, u64 count) const;

  int fd_ = -1;
  u64 file_size_ = 0;
  riff::WaveFormat format_{};
  u16 samples_per_block_ = 1;  // frames per block
  std::vector<u8> raw_format_;   // the WAVEFORMATEX handed out
  std::vector<u8> fmt_chunk_;    // the chunk as stored
  u64 data_offset_ = 0;
  u64 data_bytes_ = 0;           // whole blocks inside the file
  u64 frames_ = 0;
  u64 position_ = 0;             // frame
  bool has_start_ = false;
  riff::SystemTimeFields start_{};
  bool has_qdtz_ = false;
  QDTZInfo qdtz_;
  u16 out_bits_ = 16;            // decoded sample width

  // The virtual file libsndfile reads: a header of ours, then the data bytes.
  std::vector<u8> virtual_header_;
  sf_count_t virtual_pos_ = 0;
  SNDFILE* decoder_ = nullptr;
  std::vector<short> scratch_;
};

}  // namespace tonrell
