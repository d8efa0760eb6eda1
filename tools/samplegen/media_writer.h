// Writes the recorder's media files for tests, benchmarks and the sample folder:
// AVI files in the recorder's layout (2048-byte header area, one video and one
// time-text chunk per frame, optional GPS texts, idx1, then TIME and QDTZ), with
// real baseline JPEG frames; WAV files with their QDTZ and "QEN " chunks; and
// damaged variants of both. Images are built in memory and written in one go.
#pragma once

#include <string>
#include <vector>

#include "core/qd_types.h"
#include "media/riff_format.h"

namespace samplegen {

// What an AVI file holds. Frame n is recorded at start + n * scale / rate seconds
// (milliseconds truncated).
struct AviRecipe {
  u32 frames = 30;
  u32 key_interval = 10;  // frame n is a key frame ("00db") when n % key_interval == 0
  u32 width = 64;
  u32 height = 48;
  u32 fourcc = MakeFourCC("MJPG");
  u32 scale = 10;
  u32 rate = 300;
  std::string start = "20090102030405000";  // 17 digits: the time of frame 0
  std::string camera = "CAM01";             // the text before the "-" of each time text
  bool time_texts = true;  // the "QLT." stream; frame 0 "-hh:mm:ss(yyyy/mm/dd)", others "-hh:mm:ss.mmm"
  bool gps_texts = false;  // a third stream "GPS." with one text per frame
  bool time_chunk = true;  // "TIME" behind the index
  bool tz_chunk = true;    // "QDTZ" behind the index
  u32 tz_version = 8400;
  i32 tz_complete = 1;
  u32 tz_value = 0;
  i32 dst_correction = 0;
  std::string chunk_end;  // end stamp of both chunks; empty: the time of the last frame
  u32 key_frame_bytes = 0;  // key frames padded to at least this many bytes (after the JPEG's end)
};

// Where the parts of a built AVI image lie, and what it records.
struct AviLayout {
  std::vector<u64> frame_offsets;  // chunk header of each frame's video chunk
  std::vector<u32> frame_sizes;    // video data bytes
  std::vector<std::string> frame_times;  // 17-digit stamps
  std::vector<std::string> time_texts;   // as stored (without the NUL)
  std::vector<std::string> gps_texts;
  std::vector<u32> key_frames;
  u64 movi_size = 0;
  u64 index_offset = 0;  // the "idx1" chunk header
  u32 index_size = 0;
  u64 trailer_offset = 0;  // first chunk behind the index
};

// The bytes of an AVI file of the recipe.
std::string BuildAviImage(const AviRecipe& recipe, AviLayout* layout = nullptr);

// Damaged variants of a built image.
enum class AviDamage {
  kNone,
  kTruncatedMidFrame,  // cut inside the video chunk of the middle frame: movi, index and trailer gone
  kTornTail,           // cut inside the index
  kBrokenIndex,        // the index size claims more than the file holds
  kBadMoviSize,        // the movi size at 2040 is garbage; chunks and index intact
  kZeroLength,         // the video stream header's length is 0
  kTextHeaderCut,      // the second stream header's size is above 56
  kAvihTooLarge,       // the avih size is 57
  kIndexOutsideFile,   // one video index entry points past the end of the file
  kNotRiff,            // the first 2052 bytes are not an AVI header
};
std::string DamageAvi(std::string image, const AviLayout& layout, AviDamage damage);

// What a WAV file holds: 16-bit mono PCM at 16 kHz unless changed.
struct WavRecipe {
  std::string start = "20090102030405000";  // for the QDTZ and "QEN " chunks
  u32 data_bytes = 64000;
  u32 avg_bytes_per_sec = 32000;  // written into the format as it stands (0 for a damaged file)
  u32 fmt_size = 16;              // size of the "fmt " chunk (16 and up; below 16 a damaged file)
  bool tz_chunk = true;
  bool qen_chunk = true;
  u16 qen_milliseconds = 0xFFFF;  // 0xFFFF: the start's own milliseconds
  u32 tz_value = 0;
  i32 dst_correction = 0;
  u32 torn_data_bytes = 0;  // bytes cut from the end of the data (the data size still claims them)
};
std::string BuildWavImage(const WavRecipe& recipe);

// A baseline JPEG image (quality 90) of a test pattern that moves with |seed|.
std::string EncodeJpeg(u32 width, u32 height, u32 seed);

// The stamp |ms| milliseconds after a 17-digit stamp.
std::string AddMs(const std::string& stamp, i64 ms);

// Writes bytes to a native path, replacing the file; parent folders are made.
bool WriteBytes(const std::string& native_path, const std::string& bytes);

}  // namespace samplegen
