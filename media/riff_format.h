// The RIFF, AVI and WAV layouts the recorder writes and this system reads: chunk
// headers, the AVI main and stream headers, the idx1 entry, the WAV format, the
// recorder's own TIME, QDTZ and "QEN " chunks, and the fixed 2048-byte header area.
// Readers and writers include this header; nothing else spells these layouts out.
#pragma once

#include <cstddef>
#include <cstring>

#include "core/qd_types.h"

// A FOURCC: the u32 whose low byte is the first character (the little-endian
// reading of the four characters as they stand in a file).
constexpr u32 MakeFourCC(const char (&text)[5]) {
  return static_cast<u32>(static_cast<u8>(text[0])) | (static_cast<u32>(static_cast<u8>(text[1])) << 8) |
         (static_cast<u32>(static_cast<u8>(text[2])) << 16) | (static_cast<u32>(static_cast<u8>(text[3])) << 24);
}

// The same four characters in the other byte order ("QLT." <-> ".TLQ").
constexpr u32 SwapFourCC(u32 fourcc) {
  return (fourcc >> 24) | ((fourcc >> 8) & 0xFF00u) | ((fourcc << 8) & 0xFF0000u) | (fourcc << 24);
}

namespace riff {

inline constexpr u32 kRiff = MakeFourCC("RIFF");
inline constexpr u32 kList = MakeFourCC("LIST");
inline constexpr u32 kJunk = MakeFourCC("JUNK");
inline constexpr u32 kAviForm = MakeFourCC("AVI ");
inline constexpr u32 kWaveForm = MakeFourCC("WAVE");
inline constexpr u32 kHdrl = MakeFourCC("hdrl");
inline constexpr u32 kAvih = MakeFourCC("avih");
inline constexpr u32 kStrl = MakeFourCC("strl");
inline constexpr u32 kStrh = MakeFourCC("strh");
inline constexpr u32 kStrf = MakeFourCC("strf");
inline constexpr u32 kMovi = MakeFourCC("movi");
inline constexpr u32 kRec = MakeFourCC("rec ");
inline constexpr u32 kIdx1 = MakeFourCC("idx1");
inline constexpr u32 kFmt = MakeFourCC("fmt ");
inline constexpr u32 kData = MakeFourCC("data");
inline constexpr u32 kVids = MakeFourCC("vids");
inline constexpr u32 kTxts = MakeFourCC("txts");
inline constexpr u32 kAuds = MakeFourCC("auds");

// The recorder's own chunks and handlers.
inline constexpr u32 kTimeChunkId = MakeFourCC("TIME");  // TimeChunk, behind idx1
inline constexpr u32 kQdtzChunkId = MakeFourCC("QDTZ");  // QDTZInfo, behind idx1 / in a WAV LIST
inline constexpr u32 kQenChunkId = MakeFourCC("QEN ");   // WavStartChunk, in a WAV LIST
inline constexpr u32 kTimeTextHandler = MakeFourCC("QLT.");  // the time-text stream
inline constexpr u32 kGpsTextHandler = MakeFourCC("GPS.");   // the GPS-text stream
inline constexpr u32 kRepairFourCC = MakeFourCC("QENR");     // repair template's codec

// idx1 flag of a key frame (AVIIF_KEYFRAME).
inline constexpr u32 kIndexKeyFrame = 0x10;
// avih flags: has an index, interleaved (AVIF_HASINDEX | AVIF_ISINTERLEAVED).
inline constexpr u32 kAviFlagsIndexed = 0x110;

#pragma pack(push, 1)

// Every chunk: a four-character id and the size of the data that follows (the
// data is padded to an even length; the pad byte is not counted).
struct ChunkHeader {
  u32 id;
  u32 size;
};
static_assert(sizeof(ChunkHeader) == 8);

// "avih" data (AVIMAINHEADER without its chunk header).
struct AviMainHeader {
  u32 micro_sec_per_frame;
  u32 max_bytes_per_sec;
  u32 padding_granularity;
  u32 flags;
  u32 total_frames;
  u32 initial_frames;
  u32 streams;
  u32 suggested_buffer_size;
  u32 width;
  u32 height;
  u32 reserved[4];
};
static_assert(sizeof(AviMainHeader) == 56);
static_assert(offsetof(AviMainHeader, total_frames) == 16);
static_assert(offsetof(AviMainHeader, streams) == 24);

// "strh" data (AVISTREAMHEADER without its chunk header).
struct AviStreamHeader {
  u32 type;     // "vids", "txts", "auds"
  u32 handler;  // codec FOURCC; "QLT." / "GPS." for the text streams
  u32 flags;
  u16 priority;
  u16 language;
  u32 initial_frames;
  u32 scale;
  u32 rate;  // frames per second = rate / scale
  u32 start;
  u32 length;  // frames
  u32 suggested_buffer_size;
  u32 quality;
  u32 sample_size;
  i16 frame_left;
  i16 frame_top;
  i16 frame_right;
  i16 frame_bottom;
};
static_assert(sizeof(AviStreamHeader) == 56);
static_assert(offsetof(AviStreamHeader, scale) == 20);
static_assert(offsetof(AviStreamHeader, length) == 32);
static_assert(offsetof(AviStreamHeader, frame_right) == 52);

// BITMAPINFOHEADER, the "strf" data of a video stream.
struct BitmapInfoHeader {
  u32 size;
  i32 width;
  i32 height;
  u16 planes;
  u16 bit_count;
  u32 compression;
  u32 size_image;
  i32 x_pels_per_meter;
  i32 y_pels_per_meter;
  u32 clr_used;
  u32 clr_important;
};
static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(offsetof(BitmapInfoHeader, compression) == 16);
static_assert(offsetof(BitmapInfoHeader, size_image) == 20);

// One "idx1" entry. In the recorder's files the offset counts from the "movi"
// identifier and points at the chunk's 8-byte header.
struct AviIndexEntry {
  u32 id;
  u32 flags;
  u32 offset;
  u32 length;
};
static_assert(sizeof(AviIndexEntry) == 16);

// The first 16 bytes of a WAV "fmt " chunk (PCMWAVEFORMAT); WAVEFORMATEX adds a
// u16 extra size. A "fmt " chunk shorter than this is unusable.
struct WaveFormat {
  u16 format_tag;
  u16 channels;
  u32 samples_per_sec;
  u32 avg_bytes_per_sec;
  u16 block_align;
  u16 bits_per_sample;
};
static_assert(sizeof(WaveFormat) == 16);
static_assert(offsetof(WaveFormat, avg_bytes_per_sec) == 8);

// A date and time in the SYSTEMTIME field order.
struct SystemTimeFields {
  u16 year;
  u16 month;
  u16 day_of_week;
  u16 day;
  u16 hour;
  u16 minute;
  u16 second;
  u16 milliseconds;
};
static_assert(sizeof(SystemTimeFields) == 16);

// The 2048-byte header area of the recorder's AVI files as the recorder and the
// repair write it: the main header, a video stream, the time-text stream, an
// optional third (GPS-text) stream list and JUNK filler in |rest|, and the head of
// the movi list. Readers parse headers generically; this struct is for writers.
struct RecorderAviHeader {
  u32 riff_id;  // "RIFF"
  u32 riff_size;
  u32 form;  // "AVI "
  u32 hdrl_list;  // "LIST"
  u32 hdrl_size;
  u32 hdrl_type;  // "hdrl"
  u32 avih_id;
  u32 avih_size;  // 56
  AviMainHeader main;
  u32 video_list;  // "LIST" 116 "strl"
  u32 video_list_size;
  u32 video_list_type;
  u32 video_strh_id;
  u32 video_strh_size;  // 56
  AviStreamHeader video;
  u32 video_strf_id;
  u32 video_strf_size;  // 40
  BitmapInfoHeader format;
  u32 text_list;  // "LIST" 80 "strl"
  u32 text_list_size;
  u32 text_list_type;
  u32 text_strh_id;
  u32 text_strh_size;  // 56
  AviStreamHeader text;
  u32 text_strf_id;
  u32 text_strf_size;  // 4
  u32 text_format;     // 4
  u8 rest[1736];       // optional GPS stream list, then "JUNK" filler
  u32 movi_list;       // "LIST"
  u32 movi_size;
  u32 movi_id;  // "movi"
};
static_assert(sizeof(RecorderAviHeader) == 2048);
static_assert(offsetof(RecorderAviHeader, avih_size) == 28);
static_assert(offsetof(RecorderAviHeader, main) == 32);
static_assert(offsetof(RecorderAviHeader, video) == 108);
static_assert(offsetof(RecorderAviHeader, format) == 172);
static_assert(offsetof(RecorderAviHeader, text) == 232);
static_assert(offsetof(RecorderAviHeader, text_format) == 296);
static_assert(offsetof(RecorderAviHeader, rest) == 300);
static_assert(offsetof(RecorderAviHeader, movi_size) == 2040);

// A text stream list (LIST, size, "strl", strh, strf of 4 bytes): 88 bytes.
inline constexpr u32 kTextStreamListBytes = 88;

#pragma pack(pop)

// The fixed header area of the recorder's AVI files: "LIST", the movi size and
// "movi" stand at 2036, 2040 and 2044, and the first frame chunk at 2048.
inline constexpr u64 kHeaderAreaSize = 2048;
inline constexpr u64 kAvihSizeOffset = 28;   // u32 size of the avih data
inline constexpr u64 kAvihDataOffset = 32;
inline constexpr u64 kMoviListOffset = 2036;
inline constexpr u64 kMoviSizeOffset = 2040;  // u32, counted from 2044
inline constexpr u64 kMoviIdOffset = 2044;    // index offsets count from here
inline constexpr u64 kFirstChunkOffset = 2048;
inline constexpr u64 kChunkDataBias = 2052;  // index offset + 2052 = chunk data
inline constexpr u32 kMaxHeaderSize = 56;    // avih and strh data are at most this

}  // namespace riff

// The time chunk of a recorded AVI file ("TIME", behind the index): two
// NUL-terminated 17-digit stamps YYYYMMDDhhmmssmmm.
struct TimeChunk {
  char start[18] = {};
  char end[18] = {};
};
static_assert(sizeof(TimeChunk) == 36);
static_assert(offsetof(TimeChunk, end) == 18);

// The time-zone chunk ("QDTZ"): an AVI data chunk behind the index, or a
// sub-chunk of the first LIST chunk of a WAV file. Constructed zero-filled.
struct QDTZInfo {
  u32 version = 0;
  u32 time_zone_value = 0;  // carried, not interpreted
  i32 dst_correction = 0;   // daylight-saving correction in minutes
  char start[18] = {};
  char end[18] = {};
  i32 complete = 0;  // completion indicator; looked at from version 8400 on
  u8 reserved[60] = {};

  QDTZInfo() = default;
};
static_assert(sizeof(QDTZInfo) == 112);
static_assert(offsetof(QDTZInfo, dst_correction) == 8);
static_assert(offsetof(QDTZInfo, start) == 12);
static_assert(offsetof(QDTZInfo, end) == 30);
static_assert(offsetof(QDTZInfo, complete) == 48);

// The part of a QDTZ chunk that must be present: through the end stamp. Older
// recorders wrote shorter chunks; the missing tail reads as zero.
inline constexpr u32 kQdtzMinimumSize = 48;
// The version from which the completion indicator is looked at.
inline constexpr u32 kQdtzCompletionVersion = 8400;

// The WAV start chunk ("QEN "): a SYSTEMTIME of the recording's start.
using WavStartChunk = riff::SystemTimeFields;
