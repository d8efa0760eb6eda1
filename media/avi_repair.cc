// RepairAviFile: finds the intact frames of a damaged recording by walking its
// movi chunks, rebuilds them with a fresh header and index in a sibling temporary
// file, checks that file with QD_AviFile and only then renames it over the original.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "media/qd_avi_file.h"
#include "platform/file_attributes.h"
#include "platform/native_file.h"
#include "platform/sibling_temp.h"

namespace {

std::atomic<void (*)()> g_before_replace{nullptr};
std::atomic<u32> g_fail_after_frames{0};

constexpr u32 kMaxExtraChunksPerFrame = 4;  // GPS or other text chunks between two frames
constexpr u64 kNextFrameScan = 64;          // byte positions searched when a text size is off

// One frame found by the walk: file offsets of the chunk data.
struct WalkedFrame {
  u64 video_data;
  u32 video_size;
  bool key;
  u64 text_data;
  u32 text_size;
  u64 gps_data;  // 0: none
  u32 gps_size;
};

bool HasPrefix3(u32 id, const char* p) {
  return static_cast<char>(id & 0xFF) == p[0] && static_cast<char>((id >> 8) & 0xFF) == p[1] &&
         static_cast<char>((id >> 16) & 0xFF) == p[2];
}

bool IsOtherStreamChunk(u32 id) {
  const char c0 = static_cast<char>(id & 0xFF), c1 = static_cast<char>((id >> 8) & 0xFF);
  return c0 >= '0' && c0 <= '9' && c1 >= '0' && c1 <= '9' && !(c0 == '0' && (c1 == '0' || c1 == '1'));
}

// Reads through a QD_File at a 64-bit offset.
class SourceReader {
 public:
  explicit SourceReader(QD_File& file) : file_(file), length_(file.GetLength()) {}
  u64 length() const { return length_; }
  bool Read(u64 offset, void* buffer, u32 count) {
    if (count == 0) return true;
    if (offset > length_ || count > length_ - offset) return false;
    const i64 at = static_cast<i64>(offset);
    return file_.ReadAt(&at, &offset, QD_File::begin, count, buffer) == TRUE;
  }
  bool Header(u64 offset, riff::ChunkHeader* h) { return Read(offset, h, sizeof *h); }

 private:
  QD_File& file_;
  u64 length_;
};

// The walk: a frame is kept when its video chunk ("00d?") and its time-text chunk
// ("01d?", found 0 to 3 bytes behind the video data) lie wholly inside the file.
// GPS and other stream chunks between frames are skipped by their sizes. The walk
// goes on while the next chunk is found, and ends at "idx1" (index reached).
std::vector<WalkedFrame> WalkFrames(SourceReader& src, bool* index_reached, u64* index_offset) {
  std::vector<WalkedFrame> frames;
  *index_reached = false;
  const u64 len = src.length();
  u64 o = riff::kFirstChunkOffset;
  riff::ChunkHeader h;
  while (src.Header(o, &h)) {
    if (h.id == riff::kIdx1) {
      *index_reached = true;
      *index_offset = o;
      break;
    }
    if (!HasPrefix3(h.id, "00d") || o + 8 + h.size > len) break;
    WalkedFrame f{o + 8, h.size, h.id == MakeFourCC("00db"), 0, 0, 0, 0};
    const u64 video_end = o + 8 + h.size;
    u64 text_at = 0;
    for (u64 k = 0; k < 4 && text_at == 0; ++k) {
      u32 id = 0;
      if (src.Read(video_end + k, &id, 4) && HasPrefix3(id, "01d")) text_at = video_end + k;
    }
    riff::ChunkHeader th;
    if (text_at == 0 || !src.Header(text_at, &th) || text_at + 8 + th.size > len) break;
    f.text_data = text_at + 8;
    f.text_size = th.size;
    frames.push_back(f);
    // The next chunk: by the text chunk's size (and pad), else by a short search
    // as the recorder's own repair did.
    u64 next = text_at + 8 + th.size + (th.size & 1);
    riff::ChunkHeader nh;
    bool found = src.Header(next, &nh) && (HasPrefix3(nh.id, "00d") || nh.id == riff::kIdx1 || IsOtherStreamChunk(nh.id));
    for (u64 p = text_at + 8; !found && p < text_at + 8 + kNextFrameScan; ++p) {
      if (src.Header(p, &nh) && (HasPrefix3(nh.id, "00d") || nh.id == riff::kIdx1)) {
        next = p;
        found = true;
      }
    }
    if (!found) break;
    for (u32 extra = 0; extra < kMaxExtraChunksPerFrame && IsOtherStreamChunk(nh.id); ++extra) {
      if (next + 8 + nh.size > len) {
        found = false;
        break;
      }
      if (frames.back().gps_data == 0) {
        frames.back().gps_data = next + 8;
        frames.back().gps_size = nh.size;
      }
      next += 8 + static_cast<u64>(nh.size) + (nh.size & 1);
      if (!src.Header(next, &nh)) {
        found = false;
        break;
      }
    }
    if (!found) break;
    o = next;
  }
  return frames;
}

// Buffers writes to a QD_File; the first failure sticks.
class Output {
 public:
  explicit Output(QD_File& file) : file_(file) { buffer_.reserve(kBufferBytes); }
  u64 position() const { return position_; }
  bool ok() const { return ok_; }
  void Put(const void* data, std::size_t n) {
    if (!ok_) return;
    const u8* p = static_cast<const u8*>(data);
    if (buffer_.size() + n > kBufferBytes) Drain();
    if (n >= kBufferBytes) {
      ok_ = ok_ && file_.Write(p, static_cast<u32>(n)) == TRUE;
    } else {
      buffer_.insert(buffer_.end(), p, p + n);
    }
    position_ += n;
  }
  void PutU32(u32 v) { Put(&v, 4); }
  void Drain() {
    if (ok_ && !buffer_.empty()) ok_ = file_.Write(buffer_.data(), static_cast<u32>(buffer_.size())) == TRUE;
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kBufferBytes = 256 * 1024;
  QD_File& file_;
  std::vector<u8> buffer_;
  u64 position_ = 0;
  bool ok_ = true;
};

// Copies one chunk of the source into the rebuild; appends its index entry.
bool CopyChunk(SourceReader& src, Output& out, u32 id, u64 data, u32 size, u32 flags, std::vector<u8>& buffer,
               std::vector<riff::AviIndexEntry>& index) {
  if (buffer.size() < size) buffer.resize(size);  // sized from the sample, not a fixed frame size
  if (!src.Read(data, buffer.data(), size)) return false;
  const u64 at = out.position();
  if (at - riff::kMoviIdOffset > 0xFFFFFFFFu) return false;
  index.push_back({id, flags, static_cast<u32>(at - riff::kMoviIdOffset), size});
  out.PutU32(id);
  out.PutU32(size);
  out.Put(buffer.data(), size);
  if (size & 1) out.Put("", 1);
  return out.ok();
}

// The recorder's TIME and QDTZ chunks behind the source's index, when sound.
void CopyTrailer(SourceReader& src, u64 index_offset, Output& out) {
  riff::ChunkHeader h;
  if (!src.Header(index_offset, &h)) return;
  u64 pos = index_offset + 8 + h.size + (h.size & 1);
  for (int i = 0; i < 16 && src.Header(pos, &h) && pos + 8 + h.size <= src.length(); ++i) {
    const bool wanted = (h.id == riff::kTimeChunkId && h.size == sizeof(TimeChunk)) ||
                        (h.id == riff::kQdtzChunkId && h.size >= kQdtzMinimumSize && h.size <= sizeof(QDTZInfo));
    if (wanted) {
      u8 data[sizeof(QDTZInfo)];
      if (!src.Read(pos + 8, data, h.size)) return;
      out.PutU32(h.id);
      out.PutU32(h.size);
      out.Put(data, h.size);
    }
    pos += 8 + static_cast<u64>(h.size) + (h.size & 1);
  }
}

bool EndsWithAvi(const char* path) {
  const std::size_t n = std::strlen(path);
  if (n < 4) return false;
  const char* e = path + n - 4;
  return e[0] == '.' && (e[1] | 0x20) == 'a' && (e[2] | 0x20) == 'v' && (e[3] | 0x20) == 'i';
}

// Writes the rebuild of |frames| into |temp|; false on any failure.
bool WriteRebuild(SourceReader& src, const std::vector<WalkedFrame>& frames, bool index_reached, u64 index_offset,
                  RecorderAviHeaderParams params, const std::string& temp) {
  QD_File file;
  if (!file.SafeOpen(temp.c_str(), QD_File::modeCreate | QD_File::modeWrite, nullptr)) return false;
  Output out(file);
  riff::RecorderAviHeader header;
  BuildRecorderAviHeader(params, &header);
  out.Put(&header, sizeof header);
  std::vector<u8> buffer;
  std::vector<riff::AviIndexEntry> index;
  index.reserve(frames.size() * (params.gps_texts ? 3 : 2));
  const u32 fail_after = g_fail_after_frames.load();
  for (std::size_t n = 0; n < frames.size(); ++n) {
    if (fail_after != 0 && n == fail_after) return false;
    const WalkedFrame& f = frames[n];
    if (!CopyChunk(src, out, f.key ? MakeFourCC("00db") : MakeFourCC("00dc"), f.video_data, f.video_size,
                   f.key ? riff::kIndexKeyFrame : 0, buffer, index) ||
        !CopyChunk(src, out, MakeFourCC("01dc"), f.text_data, f.text_size, riff::kIndexKeyFrame, buffer, index)) {
      return false;
    }
    if (params.gps_texts && f.gps_data != 0 &&
        !CopyChunk(src, out, MakeFourCC("02tx"), f.gps_data, f.gps_size, riff::kIndexKeyFrame, buffer, index)) {
      return false;
    }
  }
  const u64 movi_size = out.position() - riff::kMoviIdOffset;
  out.PutU32(riff::kIdx1);
  out.PutU32(static_cast<u32>(index.size() * sizeof(riff::AviIndexEntry)));
  out.Put(index.data(), index.size() * sizeof(riff::AviIndexEntry));
  if (index_reached) CopyTrailer(src, index_offset, out);
  out.Drain();
  const u64 total = out.position();
  if (!out.ok() || total - 8 > 0xFFFFFFFFu || movi_size > 0xFFFFFFFFu) return false;
  params.movi_size = static_cast<u32>(movi_size);
  params.riff_size = static_cast<u32>(total - 8);
  BuildRecorderAviHeader(params, &header);
  u64 at = 1;
  if (!file.native().Seek(0, plat::kSeekBegin, &at) || at != 0) return false;
  if (!file.Write(&header, sizeof header) || !file.Flush()) return false;
  file.Close();
  return true;
}

}  // namespace

void SetAviRepairFaultForTesting(u32 fail_after_frames) { g_fail_after_frames.store(fail_after_frames); }

void SetAviRepairBeforeReplaceForTesting(void (*hook)()) { g_before_replace.store(hook); }

BOOL RepairAviFile(const char* path, u32 width, u32 height, u32 fourcc, bool doubled_height,
                   const char* /*temporary_path*/) {
  if (path == nullptr || *path == '\0' || width == 0 || height == 0) return FALSE;
  if (!EndsWithAvi(path)) return FALSE;
  // A recording another process is still writing is left alone.
  if (plat::IsFileInUse(path)) return FALSE;
  QD_File source;
  if (!source.SafeOpen(path, QD_File::modeRead | QD_File::shareDenyNone, nullptr)) return FALSE;
  SourceReader src(source);
  if (src.length() < riff::kChunkDataBias) return FALSE;

  bool index_reached = false;
  u64 index_offset = 0;
  const std::vector<WalkedFrame> frames = WalkFrames(src, &index_reached, &index_offset);
  if (frames.empty() || frames.size() > 0x7FFFFFFFu) return FALSE;

  RecorderAviHeaderParams params;
  params.width = width;
  params.height = doubled_height ? 2 * height : height;
  params.format_height = height;
  params.fourcc = fourcc;
  params.frames = static_cast<u32>(frames.size());
  const u64 frame_bytes = static_cast<u64>(width) * height * (doubled_height ? 6 : 3);
  params.frame_bytes = static_cast<u32>(std::min<u64>(frame_bytes, 0xFFFFFFFFu));
  params.gps_texts = std::any_of(frames.begin(), frames.end(), [](const WalkedFrame& f) { return f.gps_data != 0; });
  // Keep the source's frame rate when its video header (where the recorder puts
  // it) still holds a plausible one; else the template's 30 per second.
  riff::AviStreamHeader old{};
  if (src.Read(offsetof(riff::RecorderAviHeader, video), &old, sizeof old) && old.type == riff::kVids && old.scale != 0 &&
      old.rate != 0 && old.rate / old.scale >= 1 && old.rate / old.scale <= 120) {
    params.scale = old.scale;
    params.rate = old.rate;
  }

  std::string temp;
  if (!plat::CreateSiblingTempFile(path, "repair", &temp)) return FALSE;
  bool ok = WriteRebuild(src, frames, index_reached, index_offset, params, temp);
  if (ok) {
    QD_AviFile check;
    ok = check.Open(temp.c_str(), nullptr, QD_File::modeRead) == kAviOpenGood &&
         check.GetFrameCount() == static_cast<i32>(frames.size());
  }
  source.Close();
  // The repaired file keeps what the recording had (mode, owner where allowed,
  // DOS attributes: the system attribute protects an event's recording), and a
  // writer that opened the recording during the walk wins: nothing is replaced.
  if (ok) ok = plat::CopyFileMetadata(path, temp);
  if (void (*hook)() = g_before_replace.load(); ok && hook != nullptr) hook();
  if (ok && plat::IsFileInUse(path)) ok = false;
  const u32 attributes = plat::GetFileAttributes(path);
  if (ok) ok = plat::ReplaceFileWith(path, temp);
  if (!ok) plat::RemoveFile(temp);
  // Attributes kept beside the files (where the file system has no extended
  // attributes) follow the name, not the renamed file: set them again.
  if (ok && attributes != plat::kInvalidFileAttributes && plat::GetFileAttributes(path) != attributes)
    plat::SetFileAttributes(path, attributes);
  return ok ? TRUE : FALSE;
}
