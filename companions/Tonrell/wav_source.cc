// WavSource: parsing bounded by the file's length, the checks of each format, raw
// block reads and decoding through libsndfile over a header built here.
#include "wav_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "Tonrell.h"

namespace tonrell {
namespace {

struct ChunkAt {
  u32 id = 0;
  u32 size = 0;
  u64 data = 0;  // offset of the data
};

void PutU32(std::vector<u8>* out, u32 v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<u8>(v >> (8 * i)));
}

u16 U16At(const std::vector<u8>& bytes, size_t at) {
  return at + 2 <= bytes.size() ? static_cast<u16>(bytes[at] | (bytes[at + 1] << 8)) : 0;
}

sf_count_t VLength(void* self) { return static_cast<WavSource*>(self)->VirtualLength(); }
sf_count_t VSeek(sf_count_t offset, int whence, void* self) {
  return static_cast<WavSource*>(self)->VirtualSeek(offset, whence);
}
sf_count_t VRead(void* out, sf_count_t count, void* self) {
  return static_cast<WavSource*>(self)->VirtualRead(out, count);
}
sf_count_t VWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t VTell(void* self) { return static_cast<WavSource*>(self)->VirtualTell(); }

}  // namespace

std::unique_ptr<WavSource> WavSource::Open(const char* path, u16 channels, u32 rate, u16 bits) {
  if (path == nullptr || *path == '\0') return nullptr;
  std::unique_ptr<WavSource> source(new WavSource());
  source->fd_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (source->fd_ < 0) return nullptr;
  struct stat st;
  if (::fstat(source->fd_, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  source->file_size_ = static_cast<u64>(st.st_size);
  if (!source->Parse() || !source->CheckFormat()) return nullptr;
  if (channels != 0) {
    // A wanted format: only the file's own channels and rate, in 8 or 16 bits.
    if (channels != source->format_.channels || rate != source->format_.samples_per_sec ||
        (bits != 8 && bits != 16)) {
      return nullptr;
    }
    source->out_bits_ = bits;
  }
  if (!source->OpenDecoder()) return nullptr;
  return source;
}

WavSource::~WavSource() {
  if (decoder_ != nullptr) sf_close(decoder_);
  if (fd_ >= 0) ::close(fd_);
}

bool WavSource::ReadFile(u64 offset, void* buffer, u64 count) const {
  if (offset > file_size_ || count > file_size_ - offset) return false;
  u8* out = static_cast<u8*>(buffer);
  while (count > 0) {
    const size_t step = static_cast<size_t>(std::min<u64>(count, 1u << 30));
    const ssize_t got = ::pread(fd_, out, step, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    offset += static_cast<u64>(got);
    count -= static_cast<u64>(got);
  }
  return true;
}

bool WavSource::Parse() {
  u32 head[3];
  if (!ReadFile(0, head, sizeof head) || head[0] != riff::kRiff || head[2] != riff::kWaveForm) return false;
  const u64 form_end = std::min<u64>(8 + u64{head[1]}, file_size_);
  bool have_fmt = false, have_data = false, have_list = false;
  ChunkAt list;
  for (u64 pos = 12; pos + 8 <= form_end;) {
    riff::ChunkHeader ch;
    if (!ReadFile(pos, &ch, sizeof ch)) return false;
    const u64 data = pos + 8;
    if (ch.id == riff::kFmt && !have_fmt) {
      // The whole format must be there, and be of a sane size.
      if (ch.size < sizeof(riff::WaveFormat) || ch.size > kTonrellMaxFormatBytes || data + ch.size > form_end) {
        return false;
      }
      fmt_chunk_.resize(ch.size);
      if (!ReadFile(data, fmt_chunk_.data(), ch.size)) return false;
      std::memcpy(&format_, fmt_chunk_.data(), sizeof format_);
      have_fmt = true;
    } else if (ch.id == riff::kData && !have_data) {
      data_offset_ = data;
      data_bytes_ = data >= form_end ? 0 : std::min<u64>(ch.size, form_end - data);
      have_data = true;
    } else if (ch.id == riff::kList && !have_list && ch.size >= 4) {
      list = ChunkAt{ch.id, ch.size, data};
      have_list = true;
    }
    pos = data + u64{ch.size} + (ch.size & 1u);
  }
  if (!have_fmt || !have_data) return false;
  if (have_list) {
    // The recorder's chunks inside the first LIST, bounded by it and the form.
    const u64 list_end = std::min<u64>(list.data + list.size, form_end);
    for (u64 pos = list.data + 4; pos + 8 <= list_end;) {
      riff::ChunkHeader ch;
      if (!ReadFile(pos, &ch, sizeof ch)) break;
      const u64 data = pos + 8;
      const bool inside = data + ch.size <= list_end;
      if (ch.id == riff::kQdtzChunkId && !has_qdtz_ && inside && ch.size >= kQdtzMinimumSize &&
          ch.size <= sizeof(QDTZInfo)) {
        QDTZInfo info;
        if (ReadFile(data, &info, ch.size)) {
          qdtz_ = info;
          has_qdtz_ = true;
        }
      } else if (ch.id == riff::kQenChunkId && !has_start_ && inside && ch.size >= sizeof(start_)) {
        has_start_ = ReadFile(data, &start_, sizeof start_);
      }
      pos = data + u64{ch.size} + (ch.size & 1u);
    }
  }
  return true;
}

bool WavSource::CheckFormat() {
  const riff::WaveFormat& f = format_;
  if (f.channels == 0 || f.channels > kTonrellMaxChannels) return false;
  if (f.samples_per_sec == 0 || f.samples_per_sec > kTonrellMaxSampleRate) return false;
  if (f.avg_bytes_per_sec == 0 || f.block_align == 0) return false;
  const u16 extra = U16At(fmt_chunk_, 16);
  switch (f.format_tag) {
    case kTagPcm:
      if (f.bits_per_sample != 8 && f.bits_per_sample != 16) return false;
      if (f.block_align != f.channels * (f.bits_per_sample / 8)) return false;
      break;
    case kTagALaw:
    case kTagMuLaw:
      if (f.bits_per_sample != 8 || f.block_align != f.channels) return false;
      break;
    case kTagImaAdpcm: {
      if (f.bits_per_sample != 4 || fmt_chunk_.size() < 20 || extra < 2) return false;
      if (f.block_align <= 4u * f.channels) return false;
      samples_per_block_ = U16At(fmt_chunk_, 18);
      // Each channel: a 4-byte header with one sample, then two samples a byte.
      const u32 expected = 2u * (f.block_align - 4u * f.channels) / f.channels + 1u;
      if (samples_per_block_ != expected) return false;
      break;
    }
    case kTagMsAdpcm: {
      if (f.bits_per_sample != 4 || fmt_chunk_.size() < 22 || extra < 4) return false;
      if (f.block_align <= 7u * f.channels) return false;
      samples_per_block_ = U16At(fmt_chunk_, 18);
      const u32 expected = 2u * (f.block_align - 7u * f.channels) / f.channels + 2u;
      const u16 coefficients = U16At(fmt_chunk_, 20);
      if (samples_per_block_ != expected || coefficients < 7 || coefficients > 256 ||
          fmt_chunk_.size() < 22u + 4u * coefficients) {
        return false;
      }
      break;
    }
    default:
      return false;
  }
  data_bytes_ -= data_bytes_ % f.block_align;  // whole blocks only
  if (data_bytes_ == 0) return false;
  // The format handed out: at least a WAVEFORMATEX, extra bytes as the chunk states them.
  const size_t length = fmt_chunk_.size() >= 18 ? std::min<size_t>(fmt_chunk_.size(), 18u + extra) : 18u;
  raw_format_.assign(length, 0);
  std::memcpy(raw_format_.data(), fmt_chunk_.data(), std::min(length, fmt_chunk_.size()));
  if (fmt_chunk_.size() < 18) raw_format_[16] = raw_format_[17] = 0;
  return true;
}

bool WavSource::OpenDecoder() {
  // A clean header of our own: RIFF, the checked format, data of whole blocks.
  std::vector<u8> fmt(raw_format_);
  if (fmt.size() & 1u) fmt.push_back(0);
  const u64 total = 4 + 8 + fmt.size() + 8 + data_bytes_;
  if (total > 0xFFFFFFFFu) return false;
  virtual_header_.clear();
  PutU32(&virtual_header_, riff::kRiff);
  PutU32(&virtual_header_, static_cast<u32>(total));
  PutU32(&virtual_header_, riff::kWaveForm);
  PutU32(&virtual_header_, riff::kFmt);
  PutU32(&virtual_header_, static_cast<u32>(raw_format_.size()));
  virtual_header_.insert(virtual_header_.end(), fmt.begin(), fmt.end());
  PutU32(&virtual_header_, riff::kData);
  PutU32(&virtual_header_, static_cast<u32>(data_bytes_));
  SF_VIRTUAL_IO io = {VLength, VSeek, VRead, VWrite, VTell};
  SF_INFO info = {};
  decoder_ = sf_open_virtual(&io, SFM_READ, &info, this);
  if (decoder_ == nullptr) return false;
  if (info.channels != format_.channels || info.samplerate != static_cast<int>(format_.samples_per_sec) ||
      info.frames <= 0) {
    return false;
  }
  const u64 raw_frames = data_bytes_ / format_.block_align * samples_per_block_;
  frames_ = std::min<u64>(static_cast<u64>(info.frames), raw_frames);
  return frames_ > 0;
}

sf_count_t WavSource::VirtualLength() const {
  return static_cast<sf_count_t>(virtual_header_.size() + data_bytes_);
}

sf_count_t WavSource::VirtualSeek(sf_count_t offset, int whence) {
  sf_count_t base = whence == SEEK_CUR ? virtual_pos_ : whence == SEEK_END ? VirtualLength() : 0;
  const sf_count_t target = base + offset;
  if (target < 0 || target > VirtualLength()) return -1;
  virtual_pos_ = target;
  return virtual_pos_;
}

sf_count_t WavSource::VirtualRead(void* out, sf_count_t count) {
  if (count <= 0) return 0;
  u8* to = static_cast<u8*>(out);
  sf_count_t done = 0;
  const sf_count_t header = static_cast<sf_count_t>(virtual_header_.size());
  if (virtual_pos_ < header) {
    const sf_count_t n = std::min(count, header - virtual_pos_);
    std::memcpy(to, virtual_header_.data() + virtual_pos_, static_cast<size_t>(n));
    virtual_pos_ += n;
    done += n;
  }
  if (done < count && virtual_pos_ >= header) {
    const u64 at = static_cast<u64>(virtual_pos_ - header);
    const u64 n = std::min<u64>(static_cast<u64>(count - done), data_bytes_ - std::min(at, data_bytes_));
    if (n > 0 && ReadFile(data_offset_ + at, to + done, n)) {
      virtual_pos_ += static_cast<sf_count_t>(n);
      done += static_cast<sf_count_t>(n);
    }
  }
  return done;
}

u32 WavSource::FrameMs(u64 frame) const {
  const u64 ms = frame * 1000 / format_.samples_per_sec;
  return static_cast<u32>(std::min<u64>(ms, INT32_MAX));
}

i32 WavSource::DurationMs() const { return static_cast<i32>(FrameMs(frames_)); }

bool WavSource::SeekMs(i32 ms) {
  if (ms < 0 || ms > DurationMs()) return false;
  position_ = std::min<u64>(static_cast<u64>(ms) * format_.samples_per_sec / 1000, frames_);
  // The frame of `ms` may round down into the millisecond before; keep the
  // position's time at the time asked for.
  while (position_ < frames_ && FrameMs(position_) < static_cast<u32>(ms)) ++position_;
  return true;
}

i64 WavSource::ReadRaw(void* buffer, u64 size, u32* ms) {
  const u64 align = format_.block_align;
  const u64 blocks = data_bytes_ / align;
  const u64 first = std::min(position_ / samples_per_block_, blocks);
  const u64 n = std::min(size / align, blocks - first);
  if (ms != nullptr) *ms = FrameMs(first * samples_per_block_);
  if (n == 0) return 0;
  if (!ReadFile(data_offset_ + first * align, buffer, n * align)) return -1;
  position_ = std::min(frames_, (first + n) * samples_per_block_);
  return static_cast<i64>(n * align);
}

i64 WavSource::ReadDecoded(void* buffer, u64 size) {
  const u64 channels = format_.channels;
  const u64 frame_bytes = channels * (out_bits_ / 8);
  u64 wanted = std::min(size / frame_bytes, frames_ - std::min(position_, frames_));
  if (wanted == 0) return 0;
  if (sf_seek(decoder_, static_cast<sf_count_t>(position_), SEEK_SET) < 0) return -1;
  constexpr u64 kStepFrames = 4096;
  scratch_.resize(static_cast<size_t>(kStepFrames * channels));
  u8* out = static_cast<u8*>(buffer);
  u64 done = 0;
  while (done < wanted) {
    const u64 step = std::min(kStepFrames, wanted - done);
    const sf_count_t got = sf_readf_short(decoder_, scratch_.data(), static_cast<sf_count_t>(step));
    if (got <= 0) break;
    const u64 samples = static_cast<u64>(got) * channels;
    if (out_bits_ == 16) {
      std::memcpy(out, scratch_.data(), samples * 2);
    } else {
      for (u64 i = 0; i < samples; ++i) out[i] = static_cast<u8>((scratch_[i] >> 8) + 128);
    }
    out += samples * (out_bits_ / 8);
    done += static_cast<u64>(got);
  }
  position_ += done;
  return static_cast<i64>(done * frame_bytes);
}

}  // namespace tonrell
