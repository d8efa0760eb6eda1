// Writers of video-server day files for tests and the sample folder: records
// built from stamps, whole day files and single records written in place.
#pragma once

#include <string>
#include <vector>

#include "eventdb/qd_videosvr_format.h"

namespace samplegen {

// One record: channel (1-based), start and end stamps (17 digits; an empty end
// is the zero time), the server's state, media type and codec id, size, frames
// and the repeated-hour flag.
VideoSvrEventRecord VideoSvrRecord(u32 channel, const std::string& start, const std::string& end, u8 state = 1,
                                   u8 media_type = 0, u8 codec_id = 1, u32 size = 1000, u16 frames = 30,
                                   u8 dst = 0);

// Writes "<root>/<Cam|Aud><nn>/<date>/<date>.db" (native root) with the records
// and returns the native path of the day folder (ending in "/"); empty on failure.
std::string WriteVideoSvrDay(const std::string& root, bool audio, u32 channel, const std::string& date,
                             const std::vector<VideoSvrEventRecord>& records);

// Reads every whole record of a day file; false when it cannot be read.
bool ReadVideoSvrDay(const std::string& path, std::vector<VideoSvrEventRecord>* records);

// Writes one record at index (in place, or appended at the end); false on failure.
bool WriteVideoSvrRecordAt(const std::string& path, u32 index, const VideoSvrEventRecord& record);

// The media file name a record's event has: "event<stamp with the channel in
// its millisecond digits>.avi|.wav".
std::string VideoSvrMediaName(const VideoSvrEventRecord& record);

}  // namespace samplegen
