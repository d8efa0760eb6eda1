// Coded WAV images: libsndfile encodes the tone into memory; the chunks it wrote
// are laid out again in the recorder's order with the recorder's own chunks.
#include "tools/samplegen/wav_formats.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>

#include "core/qd_time.h"
#include "media/riff_format.h"

namespace samplegen {
namespace {

// Encodes a sine tone with libsndfile into memory and builds a new WAV image from the result. The
// Mem callbacks act as the library's file and share one position for reads and writes. Once the
// encoder is closed, only its format and data chunks are taken over; whatever else it wrote is
// left behind. The new image is assembled front to back, and its RIFF size is filled in last, when
// the length is known.
struct MemoryFile {
  std::string bytes;
  sf_count_t pos = 0;
};

sf_count_t MemLength(void* self) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(self)->bytes.size()); }
// A target before the start returns -1 and keeps the position. One past the end is accepted, and
// the next write fills the gap with zeros.
sf_count_t MemSeek(sf_count_t offset, int whence, void* self) {
  auto* f = static_cast<MemoryFile*>(self);
  const sf_count_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? MemLength(self) : 0;
  if (base + offset < 0) return -1;
  f->pos = base + offset;
  return f->pos;
}
sf_count_t MemRead(void* out, sf_count_t count, void* self) {
  auto* f = static_cast<MemoryFile*>(self);
  const sf_count_t size = MemLength(self);
  // The position may lie past the end after a seek, which would make the count below negative.
  if (f->pos >= size || count <= 0) return 0;
  const sf_count_t n = std::min(count, size - f->pos);
  std::memcpy(out, f->bytes.data() + f->pos, static_cast<size_t>(n));
  f->pos += n;
  return n;
}
sf_count_t MemWrite(const void* data, sf_count_t count, void* self) {
  auto* f = static_cast<MemoryFile*>(self);
  const size_t end = static_cast<size_t>(f->pos + count);
  // Grows but never shrinks, so the library can go back and rewrite its header: 4 bytes written at
  // position 4 of a 100-byte buffer leave it at 100.
  if (f->bytes.size() < end) f->bytes.resize(end, '\0');
  std::memcpy(f->bytes.data() + f->pos, data, static_cast<size_t>(count));
  f->pos += count;
  return count;
}
sf_count_t MemTell(void* self) { return static_cast<MemoryFile*>(self)->pos; }

// Low byte first whatever the host's order, as RIFF needs: 1000 becomes E8 03 00 00.
void PutU32(std::string& out, u32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The size field leaves out the pad byte that keeps chunks on even offsets: 5 bytes of data store
// size 5 but take up 14 bytes with header and pad.
void PutChunk(std::string& out, u32 id, const std::string& data) {
  PutU32(out, id);
  PutU32(out, static_cast<u32>(data.size()));
  out += data;
  if (data.size() & 1u) out.push_back('\0');
}

int SubFormat(WavCodec codec) {
  switch (codec) {
    case WavCodec::kPcm16: return SF_FORMAT_PCM_16;
    case WavCodec::kPcm8: return SF_FORMAT_PCM_U8;
    case WavCodec::kALaw: return SF_FORMAT_ALAW;
    case WavCodec::kMuLaw: return SF_FORMAT_ULAW;
    case WavCodec::kImaAdpcm: return SF_FORMAT_IMA_ADPCM;
    case WavCodec::kMsAdpcm: return SF_FORMAT_MS_ADPCM;
  }
  return SF_FORMAT_PCM_16;
}

// The data of the first chunk `id` of a RIFF image, or false.
bool FindChunk(const std::string& image, u32 id, std::string* out) {
  for (size_t pos = 12; pos + 8 <= image.size();) {
    u32 cid = 0, size = 0;
    std::memcpy(&cid, image.data() + pos, 4);
    std::memcpy(&size, image.data() + pos + 4, 4);
    // A chunk that claims more bytes than the image holds ends the search.
    if (pos + 8 + size > image.size()) return false;
    if (cid == id) {
      out->assign(image, pos + 8, size);
      return true;
    }
    // Steps over the pad byte too: a 5-byte chunk at 12 puts the next one at 26.
    pos += 8 + size + (size & 1u);
  }
  return false;
}

}  // namespace

const char* WavCodecName(WavCodec codec) {
  switch (codec) {
    case WavCodec::kPcm16: return "pcm16";
    case WavCodec::kPcm8: return "pcm8";
    case WavCodec::kALaw: return "alaw";
    case WavCodec::kMuLaw: return "mulaw";
    case WavCodec::kImaAdpcm: return "ima_adpcm";
    case WavCodec::kMsAdpcm: return "ms_adpcm";
  }
  return "?";
}

// Each channel has its own pitch, 440 Hz for the first and 110 Hz more for each one after. The
// amplitude of 8000 stays well inside 16 bits. At 8000 Hz, frame 5 of the first channel is 7901.
std::vector<i16> WavTone(u32 frames, u16 channels, u32 rate) {
  std::vector<i16> samples(static_cast<size_t>(frames) * channels);
  for (u32 i = 0; i < frames; ++i) {
    for (u16 c = 0; c < channels; ++c) {
      const double t = static_cast<double>(i) / rate;
      samples[static_cast<size_t>(i) * channels + c] =
          static_cast<i16>(8000.0 * std::sin(2.0 * 3.14159265358979 * (440.0 + 110.0 * c) * t));
    }
  }
  return samples;
}

std::string BuildCodedWavImage(const CodedWavRecipe& recipe) {
  MemoryFile encoded;
  SF_VIRTUAL_IO io = {MemLength, MemSeek, MemRead, MemWrite, MemTell};
  SF_INFO info = {};
  info.samplerate = static_cast<int>(recipe.rate);
  info.channels = recipe.channels;
  info.format = SF_FORMAT_WAV | SubFormat(recipe.codec);
  // The callbacks receive the address of encoded until sf_close, so it must outlive the handle.
  // Null means the library refused this combination of format, rate and channels.
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &encoded);
  if (file == nullptr) return {};
  const std::vector<i16> tone = WavTone(recipe.frames, recipe.channels, recipe.rate);
  sf_writef_short(file, tone.data(), recipe.frames);
  // Closing completes the encoded data and the header sizes, so the chunks are searched only after
  // it.
  sf_close(file);

  std::string fmt, data;
  if (!FindChunk(encoded.bytes, riff::kFmt, &fmt) || !FindChunk(encoded.bytes, riff::kData, &data)) return {};
  std::string out;
  PutU32(out, riff::kRiff);
  PutU32(out, 0);  // patched
  PutU32(out, riff::kWaveForm);
  PutChunk(out, riff::kFmt, fmt);
  std::string list;
  PutU32(list, MakeFourCC("INFO"));
  QD_Time start(recipe.start);
  if (recipe.tz_chunk) {
    QDTZInfo tz;
    tz.version = 8400;
    CopyToField(tz.start, sizeof tz.start, recipe.start.c_str());
    PutChunk(list, riff::kQdtzChunkId, std::string(reinterpret_cast<const char*>(&tz), sizeof tz));
  }
  if (recipe.qen_chunk) {
    // A qen_milliseconds of 250 with a start ending in 000 makes this chunk say 250 while the QDTZ
    // chunk keeps the original stamp.
    WavStartChunk st{start.wYear,   start.wMonth,  0,
                     start.wDay,    start.wHour,   start.wMinute,
                     start.wSecond, recipe.qen_milliseconds == 0xFFFF ? start.wMilliseconds : recipe.qen_milliseconds};
    PutChunk(list, riff::kQenChunkId, std::string(reinterpret_cast<const char*>(&st), sizeof st));
  }
  // Written even when both flags are off; it then holds just the 4 bytes of "INFO".
  PutChunk(out, riff::kList, list);
  PutChunk(out, riff::kData, data);
  // Leaves out the RIFF id and this field itself. With a 16-byte format chunk, a bare LIST and
  // 16000 data bytes, the image is 16056 bytes and the size 16048.
  const u32 riff_size = static_cast<u32>(out.size() - 8);
  std::memcpy(out.data() + 4, &riff_size, 4);
  return out;
}

}  // namespace samplegen
