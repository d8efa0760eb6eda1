// The media time readers of an event item: the recorder's TIME and QDTZ chunks of
// an AVI file, its time-text stream, the QDTZ / "QEN " chunks and the length of a
// WAV file, and the order in which an item tries them. TimeChunk and QDTZInfo are
// laid out in media/riff_format.h.
//
// Readings chosen where the recorder's two readers disagree (kept the same here
// and in QD_AviFile):
//  - Chunk sizes: a TIME chunk must be exactly 36 bytes (both stamps); a QDTZ chunk
//    48 to 112 bytes (through its end stamp; a shorter tail of an older recorder
//    reads as zero). Missing, shorter or longer chunks count as missing.
//  - The time-text stream is a "txts" stream whose handler is not "GPS." (in
//    either byte order); the recorder's is "QLT.".
//  - The frame count is the length of the last "vids" stream.
#pragma once

#include <string>

#include "core/qd_types.h"
#include "eventdb/event_item2.h"
#include "media/riff_format.h"
#include "media/riff_reader.h"

namespace timechunk {

// The longest time-text sample read (bytes before the terminator).
inline constexpr std::size_t kMaxSampleText = 260;

// A media file opened for the time readers; null members when it did not open.
// Owns its byte source and reader.
struct OpenedAvi {
  std::unique_ptr<ByteSource> source;
  std::unique_ptr<RiffAviReader> reader;
  bool ok() const { return reader != nullptr; }
};
// Opens an AVI file for reading (the AVIFileOpen of the original): fails for a
// file that cannot be opened or is no AVI file; a damaged file still opens.
OpenedAvi OpenAvi(const std::string& path);

// The chunk readers: 1 when the chunk is there with an accepted size (see above),
// copied into a zero-filled *out; else 0.
BOOL ReadAviTimeChunk(RiffAviReader* file, TimeChunk* out);
BOOL ReadAviTimeChunk(const std::string& path, TimeChunk* out);
BOOL ReadAviTimeZoneChunk(RiffAviReader* file, QDTZInfo* out);
BOOL ReadAviTimeZoneChunk(const std::string& path, QDTZInfo* out);

// One time-text sample to a 17-digit stamp. Form A "...-hh:mm:ss.mmm" takes its
// date from the first 8 characters of |date_prefix|; form B "...-hh:mm:ss(yyyy/m/d)"
// carries it (milliseconds 0). 0 when a separator is missing or a field is out of
// range (year 1-9999, month 1-12, day 1-31, hour 0-23, minute and second 0-59,
// milliseconds 0-999); *out is then untouched. Never writes more than 17 characters.
BOOL ParseNameFields(const char* text, const char* date_prefix, std::string* out);

// The item operations. |file| is an open AVI or null; with null the operation
// opens the item's media (its full path, GetFullPath first) and closes it again.
// Where the original marks the item damaged when its media cannot be opened
// (ReadTimeRangeFromFile, ReadTimesFromAvi, ReadWavTimes, ReadFrameCount), so
// do these, through EventItem2::MarkDamaged (1).

// The stream scan: frame count and codec type from the video stream, start and
// end from the time-text stream (or, trusted, the start from the time name).
BOOL ReadTimeRange(EventItem2* item, RiffAviReader* file, BOOL time_name_trusted);
BOOL ReadTimeRangeFromFile(EventItem2* item, BOOL time_name_trusted);
// The TIME chunk: start and end; both time-zone values 0 in any case.
BOOL ReadTimeChunk(EventItem2* item, RiffAviReader* file);
// The QDTZ chunk: time-zone values, start, end and the completion mark.
BOOL ReadTimeZoneChunk(EventItem2* item, RiffAviReader* file);
// QDTZ, else TIME, on the item's media.
BOOL ReadTimesFromAvi(EventItem2* item);
// Start and end of a WAV file: the start from its QDTZ sub-chunk, its "QEN "
// chunk or (with use_file_name) the stamp in its file name; the end from the
// length of its data at the format's average bytes per second.
BOOL ReadWavTimes(EventItem2* item, BOOL use_file_name);
// Duration known afterwards (loads the time range from |file| when needed).
BOOL EnsureDuration(EventItem2* item, RiffAviReader* file);
// The source order: AVI QDTZ, TIME, stream scan; WAV ReadWavTimes. Does not set
// flag bit 0 nor check the stamps: EventItem2::LoadTimeRange does.
BOOL LoadMediaTimes(EventItem2* item, RiffAviReader* file, BOOL time_name_trusted);
// The media part of EventItem2::EnsureFrameCount (the item's frame count is 0 and
// its full path set): the duration first when unknown, else the length of the
// last video stream. 1 when the frame count is known afterwards.
BOOL ReadFrameCount(EventItem2* item);

}  // namespace timechunk
