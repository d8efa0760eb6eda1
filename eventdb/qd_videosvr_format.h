// The day file of a video server: a plain sequence of 108-byte records, one per
// recorded event of one channel and date, and the maps from the server's own
// state, media-type and codec numbers to ours. Reader, writer and tests share it.
#pragma once

#include <cstddef>
#include <cstring>

#include "core/qd_types.h"

// A SYSTEMTIME as the record stores it (all fields zero while unknown).
#pragma pack(push, 1)
struct VideoSvrTime {
  u16 year;
  u16 month;
  u16 day_of_week;
  u16 day;
  u16 hour;
  u16 minute;
  u16 second;
  u16 milliseconds;
};
static_assert(sizeof(VideoSvrTime) == 16);

// One event of a day file (little-endian).
struct VideoSvrEventRecord {
  u8 channel_index;   // 0-based: channel number - 1
  VideoSvrTime start;
  VideoSvrTime end;   // zero while unknown
  u8 codec_id;        // the server's codec number (VideoSvrCodecType)
  u8 reserved34[3];
  u8 state;           // the server's state (VideoSvrItemState); written back as an EventState
  u8 reserved38;
  u8 media_type;      // the server's media type (VideoSvrMediaType)
  u32 media_size;     // bytes
  u16 frame_count;
  u8 dst_flag;        // non-zero: an event of the repeated hour after a fall-back
  u8 reserved47[61];
};
#pragma pack(pop)
static_assert(sizeof(VideoSvrEventRecord) == 108);
static_assert(offsetof(VideoSvrEventRecord, start) == 1);
static_assert(offsetof(VideoSvrEventRecord, end) == 17);
static_assert(offsetof(VideoSvrEventRecord, codec_id) == 33);
static_assert(offsetof(VideoSvrEventRecord, state) == 37);
static_assert(offsetof(VideoSvrEventRecord, media_type) == 39);
static_assert(offsetof(VideoSvrEventRecord, media_size) == 40);
static_assert(offsetof(VideoSvrEventRecord, frame_count) == 44);
static_assert(offsetof(VideoSvrEventRecord, dst_flag) == 46);

inline constexpr u32 kVideoSvrRecordSize = sizeof(VideoSvrEventRecord);
// The record state of an event the server is still recording.
inline constexpr u8 kVideoSvrRecording = 6;

// The item state of a record state (values past the table: 0).
inline u32 VideoSvrItemState(u8 record_state) {
  static constexpr u8 kMap[8] = {0, 1, 2, 3, 4, 0, 6, 7};
  return record_state < 8 ? kMap[record_state] : 0;
}

// The item media type of a record media type: 0 AVI, 1 WAV, 2 M1V, 3 VID, 4 other.
inline u32 VideoSvrMediaType(u8 record_type) {
  static constexpr u8 kMap[10] = {0, 1, 2, 4, 3, 1, 4, 4, 4, 4};
  return record_type < 10 ? kMap[record_type] : 4;
}

// The item codec type of a record codec id, by channel kind (0 camera, 1 audio).
inline u32 VideoSvrCodecType(u8 codec_id, u32 channel_kind) {
  if (channel_kind == 0) {
    static constexpr u8 kCamera[23] = {99, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 99, 99, 99, 4, 4, 11, 99, 99, 99, 2, 3, 2};
    return codec_id < 23 ? kCamera[codec_id] : 99;
  }
  static constexpr u8 kAudio[10] = {99, 1, 2, 3, 2, 2, 3, 3, 5, 4};
  return codec_id < 10 ? kAudio[codec_id] : 99;
}
