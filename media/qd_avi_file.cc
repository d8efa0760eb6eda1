// QD_AviFile: parsing the recorder's AVI layout into the frame table, the frame
// and key-frame queries and the trailing TIME / QDTZ chunks.
#include "media/qd_avi_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Opens a recorder AVI, turns its index into a table with one entry per video frame, and answers
// frame, key-frame and time-stamp queries from it. Open reads the headers at fixed offsets, then
// the stream lists, then the movi and index sizes, and lets BuildIndex fill the table. The queries
// depend on the stream numbers, sizes and frame count stored on the way, and a failed Open or a
// Close resets them. BuildRecorderAviHeader is separate from the class and fills the matching
// header from plain parameters.
constexpr int kMaxStreams = 16;
constexpr u32 kTableSlack = 256;  // spare zeroed entries behind the frames
constexpr u32 kIndexBatch = 4096;  // index entries read at a time
// Bounds the walk in FindTrailingChunk, where a run of empty chunks advances just 8 bytes a step.
constexpr int kMaxTrailingChunks = 4096;

bool IsGpsHandler(u32 handler) {
  // The handler is accepted in either byte order.
  return handler == riff::kGpsTextHandler || handler == SwapFourCC(riff::kGpsTextHandler);
}

// Whether the first two characters of a chunk id are the stream number "%02d".
bool IdIsStream(u32 id, i32 stream) {
  // A stream that was not found is -1 and matches no id here, so callers need no check of their
  // own.
  if (stream < 0 || stream > 99) return false;
  const char c0 = static_cast<char>(id & 0xFF), c1 = static_cast<char>((id >> 8) & 0xFF);
  return c0 == '0' + stream / 10 && c1 == '0' + stream % 10;
}

// The first character of an id is in its lowest byte, so the upper half holds the last two. "00db"
// passes and BuildIndex marks it as a key frame; "00dc" does not.
bool EndsInDb(u32 id) { return (id >> 16) == (static_cast<u32>('d') | static_cast<u32>('b') << 8); }

}  // namespace

QD_AviFile::QD_AviFile() { Reset(); }

QD_AviFile::~QD_AviFile() { Close(); }

void QD_AviFile::Reset() {
  video_stream_ = time_stream_ = gps_stream_ = -1;
  movi_size_ = index_size_ = 0;
  frame_count_ = 0;
  table_.clear();
  table_.shrink_to_fit();
  // frames_ points into table_, so it must be cleared whenever the table is released.
  frames_ = nullptr;
  video_header_ = riff::AviStreamHeader{};
  main_header_ = riff::AviMainHeader{};
  damage_ = AviDamageReport{};
  file_length_ = 0;
  index_outside_ = false;
}

void QD_AviFile::Close() {
  QD_File::Close();
  Reset();
}

bool QD_AviFile::ReadBytes(u64 offset, void* buffer, u32 count) {
  if (count == 0) return true;
  // The offset is compared first, so the subtraction cannot wrap, and offset + count is never
  // formed.
  if (offset > file_length_ || count > file_length_ - offset) return false;
  const i64 at = static_cast<i64>(offset);
  return QD_File::ReadAt(&at, &offset, QD_File::begin, count, buffer) == TRUE;
}

i32 QD_AviFile::Open(const char* path, riff::BitmapInfoHeader* format, u32 open_flags) {
  Close();
  if (path == nullptr) return kAviOpenFailed;
  if (!SafeOpen(path, open_flags, nullptr)) return kAviOpenFailed;
  // Has to be set before the first ReadBytes: Close left it at 0, and reads beyond that length are
  // refused.
  file_length_ = GetLength();
  // Failures after this point go through here, so the file is closed and the members are reset
  // before the result is returned.
  auto fail = [this](i32 result) {
    Close();
    return result;
  };

  u32 avih_size = 0;
  // The size comes from the file and is checked before it serves as a read length. A header
  // shorter than main_header_ leaves the remaining fields as Reset set them.
  if (!ReadBytes(riff::kAvihSizeOffset, &avih_size, 4) || avih_size > riff::kMaxHeaderSize) return fail(kAviOpenFailed);
  if (!ReadBytes(riff::kAvihDataOffset, &main_header_, avih_size)) return fail(kAviOpenFailed);

  // The stream lists, read one after another; the main header's count is capped.
  u64 pos = riff::kAvihDataOffset + avih_size;
  const u32 streams = std::min<u32>(main_header_.streams, kMaxStreams);
  riff::BitmapInfoHeader video_format{};
  for (u32 i = 0; i < streams; ++i) {
    // Until a video stream is found a bad list means the open failed; after that the file counts
    // as damaged.
    const i32 stop = video_stream_ >= 0 ? kAviOpenDamaged : kAviOpenFailed;
    u32 head[5];  // "LIST", list size, "strl", "strh", header size
    if (!ReadBytes(pos, head, sizeof head) || head[4] > riff::kMaxHeaderSize) return fail(stop);
    riff::AviStreamHeader header{};
    if (!ReadBytes(pos + sizeof head, &header, head[4])) return fail(stop);
    u64 next = pos + sizeof head + head[4];
    // The list size also counts "strl" (4), the "strh" chunk head (8) and the header. A video list
    // of 116 with a header of 56 leaves 48, the format chunk. The signed type lets a list size
    // that is too small go negative, and then nothing is skipped.
    i64 rest = static_cast<i64>(head[1]) - 12 - static_cast<i64>(head[4]);
    if (header.type == riff::kVids) {
      // The 8 bytes skipped are the id and size of the format chunk.
      if (!ReadBytes(next + 8, &video_format, sizeof video_format)) return fail(kAviOpenFailed);
      // If several video streams are listed, the last one within the cap is used.
      video_stream_ = static_cast<i32>(i);
      video_header_ = header;
      next += 8 + sizeof video_format;
      rest -= 48;
    } else if (header.type == riff::kTxts) {
      (IsGpsHandler(header.handler) ? gps_stream_ : time_stream_) = static_cast<i32>(i);
    }
    if (rest > 0) {
      next += static_cast<u64>(rest);
      if (next > file_length_) return fail(video_stream_ >= 0 ? kAviOpenDamaged : kAviOpenFailed);
    }
    pos = next;
  }
  // Handed over before the index is examined, so a caller gets the picture format even if the
  // steps below report damage.
  if (format != nullptr) *format = video_format;

  if (!ReadBytes(riff::kMoviSizeOffset, &movi_size_, 4)) return fail(kAviOpenDamaged);
  // The index lies behind the movi data, so movi_size_ must be read first.
  if (!ReadBytes(riff::kFirstChunkOffset + movi_size_, &index_size_, 4)) return fail(kAviOpenDamaged);
  // Frame counts from the file are capped by what the index can hold.
  const u64 entries = index_size_ / sizeof(riff::AviIndexEntry);
  const i64 length = static_cast<i64>(video_header_.length);
  if (length <= 0 || length > INT32_MAX) return fail(kAviOpenDamaged);
  if (static_cast<u64>(length) > entries) damage_.frames_without_entry = static_cast<u32>(length - std::min<i64>(length, entries));
  // With 100 frames in the header and 90 index entries, 90 remain and 10 are reported as missing.
  // The cap also keeps a false length from sizing the table. Entries of text streams are counted
  // here too, so BuildIndex may lower the number again.
  frame_count_ = static_cast<i32>(std::min<u64>(static_cast<u64>(length), entries));
  if (frame_count_ <= 0) return fail(kAviOpenDamaged);
  table_.assign(static_cast<std::size_t>(frame_count_) + kTableSlack, AviFrameIndexEntry{});
  frames_ = table_.data();
  if (!BuildIndex() || index_outside_) return fail(kAviOpenDamaged);
  // Checked a second time because BuildIndex reduces the count to the video entries it found,
  // possibly to none.
  if (frame_count_ <= 0) return fail(kAviOpenDamaged);
  return kAviOpenGood;
}

BOOL QD_AviFile::BuildIndex() {
  if (!IsOpen() || frames_ == nullptr) return FALSE;
  const u64 index_data = static_cast<u64>(movi_size_) + riff::kChunkDataBias;
  // Written as a subtraction after the first test, so that it cannot wrap.
  if (index_data > file_length_ || index_size_ > file_length_ - index_data) return FALSE;
  const u32 count = index_size_ / sizeof(riff::AviIndexEntry);
  damage_.index_entries = count;
  // One counter per stream pairs the entries: the n-th video, time and GPS entries all describe
  // frame n, wherever they stand in the index.
  i32 videos = 0, texts = 0, gpss = 0;
  std::vector<riff::AviIndexEntry> batch(std::min(count, kIndexBatch));
  bool walking = true;
  for (u32 done = 0; done < count && walking;) {
    const u32 n = std::min(count - done, kIndexBatch);
    if (!ReadBytes(index_data + static_cast<u64>(done) * sizeof(riff::AviIndexEntry), batch.data(),
                   n * static_cast<u32>(sizeof(riff::AviIndexEntry)))) {
      return FALSE;
    }
    for (u32 i = 0; i < n && walking; ++i) {
      const riff::AviIndexEntry& e = batch[i];
      // Summed in 64 bits, since offset and length taken together can exceed 32 bits.
      const u64 data_end = static_cast<u64>(e.offset) + riff::kChunkDataBias + e.length;
      const bool inside = data_end <= file_length_;
      if (IdIsStream(e.id, video_stream_)) {
        if (videos < frame_count_) {
          // A video entry outside the file ends the walk, and Open then rejects the file through
          // index_outside_.
          if (!inside) {
            ++damage_.entries_outside_file;
            index_outside_ = true;
            walking = false;
            break;
          }
          AviFrameIndexEntry& f = frames_[videos++];
          f.key = EndsInDb(e.id) ? 1 : 0;
          f.video_size = e.length;
          f.video_offset = e.offset;
        }
      } else if (IdIsStream(e.id, time_stream_)) {
        if (texts < frame_count_ && inside) {
          frames_[texts].time_size = e.length;
          frames_[texts].time_offset = e.offset;
        }
        // Advances even when the text lies outside the file, so later texts stay with their own
        // frames. The skipped frame keeps size 0, which ReadStreamData reports as no data.
        if (texts < frame_count_) ++texts;
      } else if (IdIsStream(e.id, gps_stream_)) {
        if (gpss < frame_count_ && inside) {
          frames_[gpss].gps_size = e.length;
          frames_[gpss].gps_offset = e.offset;
        }
        if (gpss < frame_count_) ++gpss;
      } else {
        // An entry of an unknown stream ends the walk, but the frames collected so far stay
        // usable.
        ++damage_.entries_of_no_stream;
        walking = false;
      }
    }
    done += n;
  }
  frame_count_ = std::min(frame_count_, videos);
  return TRUE;
}

i32 QD_AviFile::GetKeyFrames(i32 capacity, u32* frames) {
  if (frames_ == nullptr) return 0;
  i32 n = 0;
  for (i32 f = 0; f < frame_count_; ++f) {
    if (!frames_[f].key) continue;
    if (frames != nullptr && n < capacity) frames[n] = static_cast<u32>(f);
    // Counts past the capacity: with 5 key frames and room for 3, three are stored and 5 is
    // returned. A null array just counts.
    ++n;
  }
  return n;
}

// Returns the byte count, 0 if the frame has no data of that kind, or -1 on an error. A null
// buffer asks for the size, so a caller can allocate and call again.
i32 QD_AviFile::ReadStreamData(i32 kind, i32 frame, i32 buffer_size, void* buffer) {
  if (!InFrames(frame)) return -1;
  const AviFrameIndexEntry& f = frames_[frame];
  u32 size = 0, offset = 0;
  switch (kind) {
    case kAviStreamVideo:
      if (video_stream_ < 0) return -1;
      size = f.video_size, offset = f.video_offset;
      break;
    case kAviStreamTimeText:
      if (time_stream_ < 0) return -1;
      size = f.time_size, offset = f.time_offset;
      break;
    case kAviStreamGpsText:
      if (gps_stream_ < 0) return -1;
      size = f.gps_size, offset = f.gps_offset;
      break;
    default:
      return -1;
  }
  if (size == 0) return 0;
  // The result is signed, so a larger size could be taken for an error.
  if (size > static_cast<u32>(INT32_MAX)) return -1;
  if (buffer == nullptr) return static_cast<i32>(size);
  if (buffer_size < static_cast<i32>(size)) return -1;
  // The lock covers just the file access; the table is not changed by these queries.
  Lock();
  const bool ok = ReadBytes(static_cast<u64>(offset) + riff::kChunkDataBias, buffer, size);
  Unlock();
  return ok ? static_cast<i32>(size) : -1;
}

bool QD_AviFile::FindTrailingChunk(u32 id, u32* size, u64* data_offset) {
  if (!IsOpen()) return false;
  // Starts directly behind the index data. A chunk of 5 bytes advances the position by 8 + 5 + 1 =
  // 14.
  u64 pos = static_cast<u64>(movi_size_) + index_size_ + riff::kChunkDataBias;
  for (int i = 0; i < kMaxTrailingChunks; ++i) {
    riff::ChunkHeader ch;
    if (!ReadBytes(pos, &ch, sizeof ch)) return false;
    if (ch.id == id) {
      *size = ch.size;
      *data_offset = pos + 8;
      return true;
    }
    // Chunks are padded to an even length.
    pos += 8 + static_cast<u64>(ch.size) + (ch.size & 1);
    if (pos >= file_length_) return false;
  }
  return false;
}

// The TIME chunk must hold both stamps (36 bytes); the QDTZ chunk 48 to 112
// bytes. Equal stamps give an end one frame (33 ms) later: these times feed the
// per-frame times of playback. The event items' own rule (one second) is
// EventItem2::UpdateDuration.
BOOL QD_AviFile::ReadTimeChunk(QD_Time* start, QD_Time* end) {
  u32 size = 0;
  u64 at = 0;
  if (start == nullptr || end == nullptr || !FindTrailingChunk(riff::kTimeChunkId, &size, &at)) return FALSE;
  TimeChunk chunk;
  if (size != sizeof chunk || !ReadBytes(at, &chunk, size)) return FALSE;
  start->FromCharText(chunk.start, sizeof chunk.start);
  end->FromCharText(chunk.end, sizeof chunk.end);
  if (*start == *end) end->AddMilliseconds(33);
  // Both times are already stored when a reversed pair gives FALSE.
  return *start > *end ? FALSE : TRUE;
}

// A QDTZ end before its start lies across the daylight-saving switch: the end
// moves later by the correction's magnitude in minutes. The recorder's readers
// disagree on the sign of the stored value (one adds it, one subtracts it);
// only moving the end later can repair the order, so the sign is not used.
BOOL QD_AviFile::ReadTimeZoneChunk(QD_Time* start, QD_Time* end, u32* zone_value1, u32* zone_value2) {
  u32 size = 0;
  u64 at = 0;
  if (start == nullptr || end == nullptr || !FindTrailingChunk(riff::kQdtzChunkId, &size, &at)) return FALSE;
  QDTZInfo chunk;
  if (size < kQdtzMinimumSize || size > sizeof chunk || !ReadBytes(at, &chunk, size)) return FALSE;
  const u32 zone2 = static_cast<u32>(chunk.dst_correction);
  // The zone values are passed on before the order of the times is examined, so they are set even
  // if that check then fails.
  if (zone_value1 != nullptr) *zone_value1 = chunk.time_zone_value;
  if (zone_value2 != nullptr) *zone_value2 = zone2;
  start->FromCharText(chunk.start, sizeof chunk.start);
  end->FromCharText(chunk.end, sizeof chunk.end);
  if (*start == *end) end->AddMilliseconds(33);
  if (*start > *end) {
    if (chunk.dst_correction == 0) return FALSE;
    // Widened before the sign is changed, because the lowest 32-bit value has no positive
    // counterpart in 32 bits. A correction of -60 or 60 moves an end of 02:10 to 03:10.
    const i64 minutes = chunk.dst_correction < 0 ? -static_cast<i64>(chunk.dst_correction) : chunk.dst_correction;
    end->AddMinutes(static_cast<i32>(std::min<i64>(minutes, INT32_MAX)));
  }
  return TRUE;
}

i32 QD_AviFile::FindPrevKeyFrame(i32 frame) {
  if (!InFrames(frame)) return -1;
  // The search includes the frame itself, unlike FindNextKeyFrame, which starts one later.
  for (i32 f = frame; f >= 0; --f) {
    if (frames_[f].key) return f;
  }
  return -1;
}

i32 QD_AviFile::FindNextKeyFrame(i32 frame) {
  if (!InFrames(frame)) return -1;
  for (i32 f = frame + 1; f < frame_count_; ++f) {
    if (frames_[f].key) return f;
  }
  return -1;
}

i32 QD_AviFile::FindNearestKeyFrame(i32 frame) {
  if (!InFrames(frame)) return -1;
  const i32 prev = FindPrevKeyFrame(frame);
  const i32 next = FindNextKeyFrame(frame);
  // A key frame is its own nearest, at distance 0. For frame 10 with keys at 8 and 12 the
  // distances are equal and 12 is returned.
  if (prev >= 0 && next >= 0) return (frame - prev) < (next - frame) ? prev : next;  // a tie goes to the later
  return prev >= 0 ? prev : next;
}

i32 QD_AviFile::GetLastKeyFrame(i32 fallback) {
  if (frames_ == nullptr) return fallback;
  for (i32 f = frame_count_ - 1; f >= 0; --f) {
    if (frames_[f].key) return f;
  }
  return fallback;
}

i32 QD_AviFile::IsKeyFrame(i32 frame) { return InFrames(frame) ? static_cast<i32>(frames_[frame].key) : 0; }

i32 QD_AviFile::GetFrameCount() { return frames_ == nullptr ? 0 : frame_count_; }

i32 QD_AviFile::GetFrameRate() {
  if (!IsOpen() || video_header_.scale == 0) return 30;
  // The integer quotient is mapped to 25, 30 or 60: 30000 / 1001 gives 29 and so 30, while 15
  // gives 25.
  const u32 rate = video_header_.rate / video_header_.scale;
  if (rate > 30) return 60;
  if (rate > 25) return 30;
  return 25;
}

void BuildRecorderAviHeader(const RecorderAviHeaderParams& p, riff::RecorderAviHeader* out) {
  // Clears the whole block, so fields not set below and the body of the JUNK chunk are zero.
  std::memset(out, 0, sizeof *out);
  const u32 streams = (p.time_texts ? 2u : 1u) + (p.gps_texts ? 1u : 0u);
  const u32 text_lists = streams - 1;
  out->riff_id = riff::kRiff;
  out->riff_size = p.riff_size;
  out->form = riff::kAviForm;
  out->hdrl_list = riff::kList;
  // Counts "hdrl" (4), the avih chunk (8 + 56), the video list (8 + 116 = 124) and the text lists;
  // the JUNK chunk behind them is left out.
  out->hdrl_size = 4 + 8 + 56 + 124 + text_lists * riff::kTextStreamListBytes;
  out->hdrl_type = riff::kHdrl;
  out->avih_id = riff::kAvih;
  out->avih_size = 56;
  riff::AviMainHeader& m = out->main;
  // The 64-bit constant keeps the product from overflowing: scale 1001 and rate 30000 give 33366.
  // A rate of 0 falls back to 33333 instead of dividing by zero.
  m.micro_sec_per_frame = p.rate == 0 ? 33333 : static_cast<u32>(1000000ull * p.scale / p.rate);
  m.max_bytes_per_sec = 0xD2F0E300u;
  m.flags = riff::kAviFlagsIndexed;
  m.total_frames = p.frames;
  m.streams = streams;
  m.suggested_buffer_size = p.frame_bytes;
  m.width = p.width;
  m.height = p.height;

  out->video_list = riff::kList;
  // 4 for "strl", 8 + 56 for the stream header and 8 + 40 for the format.
  out->video_list_size = 116;
  out->video_list_type = riff::kStrl;
  out->video_strh_id = riff::kStrh;
  out->video_strh_size = 56;
  riff::AviStreamHeader& v = out->video;
  v.type = riff::kVids;
  v.handler = p.fourcc;
  v.scale = p.scale;
  v.rate = p.rate;
  v.length = p.frames;
  v.suggested_buffer_size = p.frame_bytes;
  v.frame_right = static_cast<i16>(p.width);
  v.frame_bottom = static_cast<i16>(p.height);
  out->video_strf_id = riff::kStrf;
  out->video_strf_size = 40;
  riff::BitmapInfoHeader& f = out->format;
  f.size = 40;
  f.width = static_cast<i32>(p.width);
  f.height = static_cast<i32>(p.format_height != 0 ? p.format_height : p.height);
  f.planes = 1;
  f.bit_count = 24;
  f.compression = p.fourcc;
  f.size_image = p.frame_bytes;

  // Text stream lists: the time texts in place, a GPS list at the start of |rest|.
  auto text_list = [&](u8* at, u32 handler) {
    const u32 words[5] = {riff::kList, riff::kTextStreamListBytes - 8, riff::kStrl, riff::kStrh, 56};
    std::memcpy(at, words, sizeof words);
    riff::AviStreamHeader t{};
    t.type = riff::kTxts;
    t.handler = handler;
    t.scale = p.scale;
    t.rate = p.rate;
    t.length = p.frames;
    t.suggested_buffer_size = 32;
    std::memcpy(at + 20, &t, sizeof t);
    const u32 strf[3] = {riff::kStrf, 4, 4};
    // Offset 76 is the 20 bytes of leading words plus the 56-byte stream header, so the format
    // chunk follows without a gap.
    std::memcpy(at + 76, strf, sizeof strf);
  };
  u8* base = reinterpret_cast<u8*>(out);
  // Moves past each list written, so a GPS list without time texts takes the first place.
  u64 junk_at = offsetof(riff::RecorderAviHeader, text_list);
  if (p.time_texts) {
    text_list(base + junk_at, riff::kTimeTextHandler);
    junk_at += riff::kTextStreamListBytes;
  }
  if (p.gps_texts) {
    text_list(base + junk_at, riff::kGpsTextHandler);
    junk_at += riff::kTextStreamListBytes;
  }
  // Sized so that the chunk ends exactly at kMoviListOffset, whichever text lists are present; the
  // 8 is its own head. Open relies on that fixed position.
  const u32 junk[2] = {riff::kJunk, static_cast<u32>(riff::kMoviListOffset - junk_at - 8)};
  std::memcpy(base + junk_at, junk, sizeof junk);
  out->movi_list = riff::kList;
  out->movi_size = p.movi_size;
  out->movi_id = riff::kMovi;
}
