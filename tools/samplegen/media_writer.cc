// The media writer of the sample generator: AVI and WAV images in the recorder's
// layouts of media/riff_format.h, frames encoded with libjpeg.
#include "tools/samplegen/media_writer.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <jpeglib.h>

#include "core/qd_time.h"
#include "media/qd_avi_file.h"

namespace samplegen {
namespace {

void PutU32(std::string& out, u32 v) { out.append(reinterpret_cast<const char*>(&v), 4); }

void PatchU32(std::string& out, u64 at, u32 v) { std::memcpy(out.data() + at, &v, 4); }

template <typename T>
void PutStruct(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Appends a chunk (id, size, data, pad byte); returns the offset of its header.
u64 PutChunk(std::string& out, u32 id, const std::string& data) {
  const u64 at = out.size();
  PutU32(out, id);
  PutU32(out, static_cast<u32>(data.size()));
  out += data;
  if (data.size() & 1) out.push_back('\0');
  return at;
}

u32 ChunkId(int stream, const char* tail) {
  char text[5];
  std::snprintf(text, sizeof text, "%02d%.2s", stream, tail);
  return static_cast<u32>(static_cast<u8>(text[0])) | static_cast<u32>(static_cast<u8>(text[1])) << 8 |
         static_cast<u32>(static_cast<u8>(text[2])) << 16 | static_cast<u32>(static_cast<u8>(text[3])) << 24;
}

QD_Time TimeOf(const std::string& stamp) {
  QD_Time t;
  t.FromText(stamp);
  return t;
}

std::string TimeText(const std::string& camera, const std::string& stamp, bool with_date) {
  const QD_Time t = TimeOf(stamp);
  char text[96];
  if (with_date) {
    std::snprintf(text, sizeof text, "%s-%02u:%02u:%02u(%04u/%02u/%02u)", camera.c_str(), t.wHour, t.wMinute,
                  t.wSecond, t.wYear, t.wMonth, t.wDay);
  } else {
    std::snprintf(text, sizeof text, "%s-%02u:%02u:%02u.%03u", camera.c_str(), t.wHour, t.wMinute, t.wSecond,
                  t.wMilliseconds);
  }
  return text;
}

// A memory destination for libjpeg that grows a std::string.
struct StringDestination {
  jpeg_destination_mgr mgr;
  std::string* out;
  unsigned char buffer[4096];
};

void InitDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
  d->mgr.next_output_byte = d->buffer;
  d->mgr.free_in_buffer = sizeof d->buffer;
}

boolean EmptyBuffer(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
  d->out->append(reinterpret_cast<const char*>(d->buffer), sizeof d->buffer);
  d->mgr.next_output_byte = d->buffer;
  d->mgr.free_in_buffer = sizeof d->buffer;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
  d->out->append(reinterpret_cast<const char*>(d->buffer), sizeof d->buffer - d->mgr.free_in_buffer);
}

}  // namespace

std::string AddMs(const std::string& stamp, i64 ms) {
  QD_Time t = TimeOf(stamp);
  t.AddMilliseconds(static_cast<i32>(ms));
  std::string out;
  t.FormatStamp(out);
  return out;
}

std::string EncodeJpeg(u32 width, u32 height, u32 seed) {
  std::string out;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  StringDestination dest;
  dest.out = &out;
  dest.mgr.init_destination = InitDestination;
  dest.mgr.empty_output_buffer = EmptyBuffer;
  dest.mgr.term_destination = TermDestination;
  cinfo.dest = &dest.mgr;
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  const u32 bar = width == 0 ? 0 : (seed * 3) % width;
  while (cinfo.next_scanline < cinfo.image_height) {
    const u32 y = cinfo.next_scanline;
    for (u32 x = 0; x < width; ++x) {
      const bool on_bar = x >= bar && x < bar + width / 8 + 1;
      row[x * 3 + 0] = on_bar ? 250 : static_cast<unsigned char>((x * 255) / (width ? width : 1));
      row[x * 3 + 1] = on_bar ? 250 : static_cast<unsigned char>((y * 255) / (height ? height : 1));
      row[x * 3 + 2] = static_cast<unsigned char>((seed * 17) & 0xFF);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return out;
}

std::string BuildAviImage(const AviRecipe& recipe, AviLayout* layout_out) {
  AviLayout layout;
  const bool texts = recipe.time_texts;
  const bool gps = recipe.gps_texts;
  std::string out(riff::kHeaderAreaSize, '\0');

  std::vector<riff::AviIndexEntry> index;
  std::string jpeg;
  for (u32 n = 0; n < recipe.frames; ++n) {
    const i64 ms = static_cast<i64>(n) * 1000 * (recipe.scale ? recipe.scale : 1) / (recipe.rate ? recipe.rate : 1);
    const std::string stamp = AddMs(recipe.start, ms);
    layout.frame_times.push_back(stamp);
    const bool key = recipe.key_interval != 0 && n % recipe.key_interval == 0;
    if (key) layout.key_frames.push_back(n);
    std::string frame = EncodeJpeg(recipe.width, recipe.height, n);
    if (key && frame.size() < recipe.key_frame_bytes) frame.resize(recipe.key_frame_bytes, '\0');
    const u32 video_id = ChunkId(0, key ? "db" : "dc");
    const u64 video_at = PutChunk(out, video_id, frame);
    layout.frame_offsets.push_back(video_at);
    layout.frame_sizes.push_back(static_cast<u32>(frame.size()));
    index.push_back({video_id, key ? riff::kIndexKeyFrame : 0u, static_cast<u32>(video_at - riff::kMoviIdOffset),
                     static_cast<u32>(frame.size())});
    if (texts) {
      const std::string text = TimeText(recipe.camera, stamp, n == 0);
      layout.time_texts.push_back(text);
      const u32 id = ChunkId(1, "dc");
      const u64 at = PutChunk(out, id, text + '\0');
      index.push_back({id, riff::kIndexKeyFrame, static_cast<u32>(at - riff::kMoviIdOffset),
                       static_cast<u32>(text.size() + 1)});
    }
    if (gps) {
      char text[64];
      std::snprintf(text, sizeof text, "$GPRMC,%02u,N%07.4f,E%08.4f", n % 60, 25.0 + n * 0.0001, 121.0 + n * 0.0001);
      layout.gps_texts.push_back(text);
      const int stream = texts ? 2 : 1;
      const u32 id = ChunkId(stream, "tx");
      const u64 at = PutChunk(out, id, std::string(text) + '\0');
      index.push_back({id, riff::kIndexKeyFrame, static_cast<u32>(at - riff::kMoviIdOffset),
                       static_cast<u32>(std::strlen(text) + 1)});
    }
  }
  layout.movi_size = out.size() - riff::kMoviIdOffset;
  layout.index_offset = out.size();
  std::string index_bytes(reinterpret_cast<const char*>(index.data()), index.size() * sizeof(riff::AviIndexEntry));
  layout.index_size = static_cast<u32>(index_bytes.size());
  PutChunk(out, riff::kIdx1, index_bytes);
  layout.trailer_offset = out.size();

  const std::string first = layout.frame_times.empty() ? recipe.start : layout.frame_times.front();
  const std::string last = recipe.chunk_end.empty() ? (layout.frame_times.empty() ? recipe.start : layout.frame_times.back())
                                                  : recipe.chunk_end;
  if (recipe.time_chunk) {
    TimeChunk chunk;
    CopyToField(chunk.start, sizeof chunk.start, first.c_str());
    CopyToField(chunk.end, sizeof chunk.end, last.c_str());
    PutChunk(out, riff::kTimeChunkId, std::string(reinterpret_cast<const char*>(&chunk), sizeof chunk));
  }
  if (recipe.tz_chunk) {
    QDTZInfo chunk;
    chunk.version = recipe.tz_version;
    chunk.time_zone_value = recipe.tz_value;
    chunk.dst_correction = recipe.dst_correction;
    CopyToField(chunk.start, sizeof chunk.start, first.c_str());
    CopyToField(chunk.end, sizeof chunk.end, last.c_str());
    chunk.complete = recipe.tz_complete;
    PutChunk(out, riff::kQdtzChunkId, std::string(reinterpret_cast<const char*>(&chunk), sizeof chunk));
  }

  u32 max_frame = 0;
  for (u32 s : layout.frame_sizes) max_frame = std::max(max_frame, s);
  RecorderAviHeaderParams params;
  params.width = recipe.width;
  params.height = recipe.height;
  params.fourcc = recipe.fourcc;
  params.frames = recipe.frames;
  params.frame_bytes = max_frame;
  params.scale = recipe.scale;
  params.rate = recipe.rate;
  params.movi_size = static_cast<u32>(layout.movi_size);
  params.riff_size = static_cast<u32>(out.size() - 8);
  params.time_texts = texts;
  params.gps_texts = gps;
  riff::RecorderAviHeader header;
  BuildRecorderAviHeader(params, &header);
  std::memcpy(out.data(), &header, sizeof header);
  if (layout_out != nullptr) *layout_out = std::move(layout);
  return out;
}

std::string DamageAvi(std::string image, const AviLayout& layout, AviDamage damage) {
  switch (damage) {
    case AviDamage::kNone:
      break;
    case AviDamage::kTruncatedMidFrame: {
      const std::size_t mid = layout.frame_offsets.size() / 2;
      image.resize(layout.frame_offsets[mid] + 8 + layout.frame_sizes[mid] / 2);
      break;
    }
    case AviDamage::kTornTail:
      image.resize(layout.index_offset + 8 + layout.index_size / 2);
      break;
    case AviDamage::kBrokenIndex:
      PatchU32(image, layout.index_offset + 4, 0x7FFFFFF0u);
      break;
    case AviDamage::kBadMoviSize:
      PatchU32(image, riff::kMoviSizeOffset, 0xFFFFFF00u);
      break;
    case AviDamage::kZeroLength:
      PatchU32(image, offsetof(riff::RecorderAviHeader, video) + offsetof(riff::AviStreamHeader, length), 0);
      break;
    case AviDamage::kTextHeaderCut:
      PatchU32(image, offsetof(riff::RecorderAviHeader, text_strh_size), 57);
      break;
    case AviDamage::kAvihTooLarge:
      PatchU32(image, riff::kAvihSizeOffset, 57);
      break;
    case AviDamage::kIndexOutsideFile: {
      // The second video entry (frame 1) of the index.
      const u64 entries = layout.index_offset + 8;
      const u64 count = layout.index_size / sizeof(riff::AviIndexEntry);
      int seen = 0;
      for (u64 i = 0; i < count; ++i) {
        u32 id;
        std::memcpy(&id, image.data() + entries + i * 16, 4);
        if ((id & 0xFFFF) == (static_cast<u32>('0') | static_cast<u32>('0') << 8) && seen++ == 1) {
          PatchU32(image, entries + i * 16 + 8, static_cast<u32>(image.size()));
          break;
        }
      }
      break;
    }
    case AviDamage::kNotRiff:
      std::memset(image.data(), 'x', std::min<std::size_t>(image.size(), 2052));
      break;
  }
  return image;
}

std::string BuildWavImage(const WavRecipe& recipe) {
  std::string out;
  PutU32(out, riff::kRiff);
  PutU32(out, 0);  // patched
  PutU32(out, riff::kWaveForm);
  riff::WaveFormat format{1, 1, 16000, recipe.avg_bytes_per_sec, 2, 16};
  std::string fmt(reinterpret_cast<const char*>(&format), sizeof format);
  fmt.resize(recipe.fmt_size, '\0');
  PutChunk(out, riff::kFmt, fmt);

  std::string list;
  PutU32(list, MakeFourCC("INFO"));
  const QD_Time start = TimeOf(recipe.start);
  if (recipe.tz_chunk) {
    QDTZInfo tz;
    tz.version = 8400;
    tz.time_zone_value = recipe.tz_value;
    tz.dst_correction = recipe.dst_correction;
    CopyToField(tz.start, sizeof tz.start, recipe.start.c_str());
    PutChunk(list, riff::kQdtzChunkId, std::string(reinterpret_cast<const char*>(&tz), sizeof tz));
  }
  if (recipe.qen_chunk) {
    WavStartChunk st{start.wYear,   start.wMonth,  0,
                     start.wDay,    start.wHour,   start.wMinute,
                     start.wSecond, recipe.qen_milliseconds == 0xFFFF ? start.wMilliseconds : recipe.qen_milliseconds};
    PutChunk(list, riff::kQenChunkId, std::string(reinterpret_cast<const char*>(&st), sizeof st));
  }
  PutChunk(out, riff::kList, list);

  std::string data(recipe.data_bytes, '\0');
  for (u32 i = 0; i + 1 < recipe.data_bytes; i += 2) {
    const i16 v = static_cast<i16>(((i / 2) % 40 < 20) ? 3000 : -3000);  // a 400 Hz square wave
    std::memcpy(data.data() + i, &v, 2);
  }
  PutChunk(out, riff::kData, data);
  PatchU32(out, 4, static_cast<u32>(out.size() - 8));
  if (recipe.torn_data_bytes != 0) out.resize(out.size() - std::min<std::size_t>(recipe.torn_data_bytes, data.size()));
  return out;
}

bool WriteBytes(const std::string& native_path, const std::string& bytes) {
  std::error_code ec;
  const std::filesystem::path p(native_path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace samplegen
