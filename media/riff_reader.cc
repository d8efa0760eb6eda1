// RiffAviReader and FindRiffChunk: RIFF parsing bounded by the file's length.
#include "media/riff_reader.h"

#include <algorithm>
#include <cstring>

#include "core/qd_file.h"

namespace {

constexpr int kMaxMoviDepth = 2;  // movi -> "rec " lists

// Padded length of a chunk's data.
u64 Padded(u64 size) { return size + (size & 1); }

bool ReadHeader(ByteSource& source, u64 offset, riff::ChunkHeader* header) {
  return source.ReadAt(offset, header, sizeof *header);
}

// The stream number of a movi/idx1 chunk id ("01dc" -> 1), or -1.
int StreamOfChunkId(u32 id) {
  const char c0 = static_cast<char>(id & 0xFF);
  const char c1 = static_cast<char>((id >> 8) & 0xFF);
  if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9') return -1;
  return (c0 - '0') * 10 + (c1 - '0');
}

bool EndsInDb(u32 id) { return ((id >> 16) & 0xFFFF) == (static_cast<u32>('d') | (static_cast<u32>('b') << 8)); }

}  // namespace

bool MemoryByteSource::ReadAt(u64 offset, void* buffer, std::size_t n) {
  if (offset > size_ || n > size_ - offset) return false;
  if (n != 0) std::memcpy(buffer, data_ + offset, n);
  return true;
}

RiffVerdict RiffAviReader::Open() {
  damage_ = RiffDamage{};
  main_header_ = riff::AviMainHeader{};
  streams_.clear();
  extras_.clear();

  const u64 file_size = source_->Size();
  u32 head[3];
  if (!source_->ReadAt(0, head, sizeof head) || head[0] != riff::kRiff || head[2] != riff::kAviForm) {
    return RiffVerdict::kUnreadable;
  }
  u64 form_end = 8 + static_cast<u64>(head[1]);
  if (form_end > file_size) {
    damage_.truncated = true;
    form_end = file_size;
  }

  bool have_header = false;
  u64 movi_begin = 0, movi_end = 0, movi_id_offset = 0;
  u64 index_offset = 0;
  u32 index_size = 0;
  bool have_index = false;
  u64 pos = 12;
  while (pos + 8 <= form_end) {
    riff::ChunkHeader ch;
    if (!ReadHeader(*source_, pos, &ch)) break;
    const u64 data = pos + 8;
    u64 data_end = data + ch.size;
    if (data_end > form_end) {
      damage_.truncated = true;
      data_end = form_end;
    }
    if (ch.id == riff::kList && ch.size >= 4) {
      u32 type = 0;
      if (!source_->ReadAt(data, &type, 4)) break;
      if (type == riff::kHdrl && !have_header) {
        have_header = ParseHeaderList(data + 4, data_end);
      } else if (type == riff::kMovi && movi_id_offset == 0) {
        movi_id_offset = data;
        movi_begin = data + 4;
        movi_end = data_end;
      }
    } else if (ch.id == riff::kIdx1 && !have_index) {
      index_offset = data;
      index_size = static_cast<u32>(std::min<u64>(ch.size, data_end - data));
      if (index_size != ch.size) ++damage_.skipped_chunks;
      have_index = true;
    } else if (ch.id != riff::kJunk && extras_.size() < kMaxExtraChunks) {
      extras_.push_back({ch.id, data, ch.size, data_end - data});
    }
    pos = data + Padded(ch.size);
  }

  if (!have_header || streams_.empty()) {
    streams_.clear();
    return RiffVerdict::kUnreadable;
  }
  if (have_index && movi_id_offset != 0) ParseIndex(index_offset, index_size, movi_id_offset);
  bool indexed = false;
  for (const RiffStream& s : streams_) indexed |= !s.samples.empty();
  if (!indexed && movi_id_offset != 0) {
    damage_.no_index = true;
    WalkMovi(movi_begin, movi_end, 0);
  }
  if (movi_id_offset == 0) damage_.no_index = true;
  const bool damaged = damage_.truncated || damage_.no_index || damage_.skipped_chunks != 0 ||
                       damage_.skipped_index_entries != 0;
  return damaged ? RiffVerdict::kDamaged : RiffVerdict::kGood;
}

bool RiffAviReader::ParseHeaderList(u64 begin, u64 end) {
  u64 pos = begin;
  bool have_main = false;
  while (pos + 8 <= end) {
    riff::ChunkHeader ch;
    if (!ReadHeader(*source_, pos, &ch)) return false;
    const u64 data = pos + 8;
    const u64 data_end = std::min<u64>(data + ch.size, end);
    if (data + ch.size > end) ++damage_.skipped_chunks;
    if (ch.id == riff::kAvih) {
      const std::size_t n = static_cast<std::size_t>(std::min<u64>(data_end - data, sizeof main_header_));
      have_main = source_->ReadAt(data, &main_header_, n);
    } else if (ch.id == riff::kList && ch.size >= 4) {
      u32 type = 0;
      if (source_->ReadAt(data, &type, 4) && type == riff::kStrl) {
        if (static_cast<int>(streams_.size()) >= kMaxStreams || !ParseStreamList(data + 4, data_end)) {
          ++damage_.skipped_chunks;
        }
      }
    }
    pos = data + Padded(ch.size);
  }
  return have_main;
}

bool RiffAviReader::ParseStreamList(u64 begin, u64 end) {
  RiffStream stream;
  bool have_strh = false;
  u64 pos = begin;
  while (pos + 8 <= end) {
    riff::ChunkHeader ch;
    if (!ReadHeader(*source_, pos, &ch)) break;
    const u64 data = pos + 8;
    const u64 avail = std::min<u64>(data + ch.size, end) - data;
    if (ch.id == riff::kStrh && !have_strh) {
      const std::size_t n = static_cast<std::size_t>(std::min<u64>(avail, sizeof stream.header));
      have_strh = source_->ReadAt(data, &stream.header, n);
    } else if (ch.id == riff::kStrf && stream.format.empty()) {
      stream.format.resize(static_cast<std::size_t>(std::min<u64>(avail, kMaxFormatBytes)));
      if (!source_->ReadAt(data, stream.format.data(), stream.format.size())) stream.format.clear();
    }
    pos = data + Padded(ch.size);
  }
  if (!have_strh) return false;
  streams_.push_back(std::move(stream));
  return true;
}

bool RiffAviReader::AddSample(u32 id, u64 data_offset, u32 size, u32 flags) {
  const int s = StreamOfChunkId(id);
  if (s < 0 || s >= static_cast<int>(streams_.size())) return false;
  if (data_offset > source_->Size() || size > source_->Size() - data_offset) return false;
  streams_[s].samples.push_back({data_offset, size, flags});
  return true;
}

void RiffAviReader::ParseIndex(u64 data_offset, u32 size, u64 movi_id_offset) {
  const u32 count = size / sizeof(riff::AviIndexEntry);
  if (count == 0) return;
  // Index offsets normally count from the "movi" identifier; some writers give
  // file offsets. The first entry tells which, by the chunk id it points at.
  riff::AviIndexEntry first;
  if (!source_->ReadAt(data_offset, &first, sizeof first)) return;
  u64 base = movi_id_offset;
  u32 id_there = 0;
  if (!(source_->ReadAt(base + first.offset, &id_there, 4) && id_there == first.id)) {
    if (source_->ReadAt(first.offset, &id_there, 4) && id_there == first.id) base = 0;
  }
  constexpr u32 kBatch = 4096;
  std::vector<riff::AviIndexEntry> batch(std::min(count, kBatch));
  for (u32 done = 0; done < count;) {
    const u32 n = std::min(count - done, kBatch);
    if (!source_->ReadAt(data_offset + static_cast<u64>(done) * sizeof(riff::AviIndexEntry), batch.data(),
                         n * sizeof(riff::AviIndexEntry))) {
      damage_.skipped_index_entries += count - done;
      return;
    }
    for (u32 i = 0; i < n; ++i) {
      const riff::AviIndexEntry& e = batch[i];
      if (e.id == riff::kList) continue;  // "rec " list entries carry no sample
      if (!AddSample(e.id, base + e.offset + 8, e.length, e.flags)) ++damage_.skipped_index_entries;
    }
    done += n;
  }
}

void RiffAviReader::WalkMovi(u64 begin, u64 end, int depth) {
  u64 pos = begin;
  while (pos + 8 <= end) {
    riff::ChunkHeader ch;
    if (!ReadHeader(*source_, pos, &ch)) return;
    const u64 data = pos + 8;
    if (data + ch.size > end) {
      ++damage_.skipped_chunks;  // a chunk cut short: the walk ends here
      return;
    }
    if (ch.id == riff::kList && ch.size >= 4) {
      if (depth < kMaxMoviDepth) WalkMovi(data + 4, data + ch.size, depth + 1);
    } else if (ch.id != riff::kJunk) {
      const int s = StreamOfChunkId(ch.id);
      const bool video = s >= 0 && s < static_cast<int>(streams_.size()) && streams_[s].header.type == riff::kVids;
      const u32 flags = (!video || EndsInDb(ch.id)) ? riff::kIndexKeyFrame : 0;
      if (!AddSample(ch.id, data, ch.size, flags)) ++damage_.skipped_chunks;
    }
    pos = data + Padded(ch.size);
  }
}

const riff::AviStreamHeader* RiffAviReader::StreamInfo(int stream) const {
  if (stream < 0 || stream >= StreamCount()) return nullptr;
  return &streams_[stream].header;
}

const std::vector<u8>* RiffAviReader::StreamFormat(int stream) const {
  if (stream < 0 || stream >= StreamCount()) return nullptr;
  return &streams_[stream].format;
}

u32 RiffAviReader::StreamLength(int stream) const {
  const riff::AviStreamHeader* h = StreamInfo(stream);
  return h == nullptr ? 0 : h->length;
}

u32 RiffAviReader::SampleCount(int stream) const {
  if (stream < 0 || stream >= StreamCount()) return 0;
  return static_cast<u32>(streams_[stream].samples.size());
}

int RiffAviReader::FindStream(u32 type, int nth) const {
  for (int i = 0; i < StreamCount(); ++i) {
    if (streams_[i].header.type == type && nth-- == 0) return i;
  }
  return -1;
}

i64 RiffAviReader::SampleSize(int stream, u32 n) const {
  if (n >= SampleCount(stream)) return -1;
  return streams_[stream].samples[n].size;
}

i64 RiffAviReader::ReadSample(int stream, u32 n, void* buffer, std::size_t capacity) {
  if (n >= SampleCount(stream)) return -1;
  const RiffSample& s = streams_[stream].samples[n];
  const std::size_t want = std::min<std::size_t>(s.size, capacity);
  if (want != 0 && (buffer == nullptr || !source_->ReadAt(s.data_offset, buffer, want))) return -1;
  return static_cast<i64>(want);
}

bool RiffAviReader::IsKeyFrame(int stream, u32 n) const {
  if (n >= SampleCount(stream)) return false;
  return (streams_[stream].samples[n].flags & riff::kIndexKeyFrame) != 0;
}

i64 RiffAviReader::ReadData(u32 id, void* buffer, std::size_t capacity) {
  for (const ExtraChunk& e : extras_) {
    if (e.id != id) continue;
    if (e.available < e.size) return -1;  // cut short by the end of the file
    const std::size_t n = static_cast<std::size_t>(std::min<u64>(e.available, capacity));
    if (n != 0 && (buffer == nullptr || !source_->ReadAt(e.data_offset, buffer, n))) return -1;
    return e.size;
  }
  return -1;
}

bool FindRiffChunk(ByteSource& source, u64 begin, u64 end, u32 id, u32 list_type, RiffChunkRef* out) {
  end = std::min(end, source.Size());
  u64 pos = begin;
  while (pos + 8 <= end) {
    riff::ChunkHeader ch;
    if (!ReadHeader(source, pos, &ch)) return false;
    const u64 data = pos + 8;
    const bool is_list = ch.id == riff::kRiff || ch.id == riff::kList;
    if (ch.id == id) {
      RiffChunkRef ref;
      ref.id = ch.id;
      ref.data_offset = data;
      ref.size = ch.size;
      bool match = true;
      if (is_list) {
        match = ch.size >= 4 && data + 4 <= end && source.ReadAt(data, &ref.list_type, 4) &&
                (list_type == 0 || ref.list_type == list_type);
        ref.data_offset = data + 4;
        ref.size = ch.size >= 4 ? ch.size - 4 : 0;
      }
      if (match) {
        ref.available = ref.data_offset >= end ? 0 : std::min<u64>(ref.size, end - ref.data_offset);
        *out = ref;
        return true;
      }
    }
    pos = data + Padded(ch.size);
  }
  return false;
}

namespace {

// A byte source over an open QD_File; reads are positioned, so each seeks first.
class QdFileByteSource : public ByteSource {
 public:
  bool Open(const std::string& path) {
    if (!file_.SafeOpen(path.c_str(), QD_File::modeRead | QD_File::shareDenyNone, nullptr)) return false;
    size_ = file_.GetLength();
    return true;
  }
  u64 Size() const override { return size_; }
  bool ReadAt(u64 offset, void* buffer, std::size_t n) override {
    if (offset > size_ || n > size_ - offset || n > 0xFFFFFFFFu) return false;
    if (n == 0) return true;
    const i64 at = static_cast<i64>(offset);
    return file_.ReadAt(&at, &offset, QD_File::begin, static_cast<u32>(n), buffer) == TRUE;
  }

 private:
  QD_File file_;
  u64 size_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileByteSource(const std::string& path) {
  auto source = std::make_unique<QdFileByteSource>();
  if (!source->Open(path)) return nullptr;
  return source;
}
