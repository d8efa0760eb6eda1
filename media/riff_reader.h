// Our RIFF reader: the stand-in for the AVIFile and multimedia-I/O calls of the
// original. RiffAviReader parses any AVI file (streams, their headers and formats,
// samples by index with key-frame flags, extra data chunks); FindRiffChunk descends
// into RIFF/LIST chunks as mmioDescend does. Every offset and size read from a file
// is checked against the file's length; offsets are 64-bit throughout.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/qd_types.h"
#include "media/riff_format.h"

// Random-access bytes: a file or a buffer.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual u64 Size() const = 0;
  // Reads exactly |n| bytes at |offset|; false when they are not all there.
  virtual bool ReadAt(u64 offset, void* buffer, std::size_t n) = 0;
};

// A view of bytes in memory; the bytes must outlive the source.
class MemoryByteSource : public ByteSource {
 public:
  MemoryByteSource(const void* data, std::size_t size) : data_(static_cast<const u8*>(data)), size_(size) {}
  u64 Size() const override { return size_; }
  bool ReadAt(u64 offset, void* buffer, std::size_t n) override;

 private:
  const u8* data_;
  std::size_t size_;
};

// Opens a file read-only (a Windows-form or native path) as a byte source;
// null when it cannot be opened. The caller owns the result.
std::unique_ptr<ByteSource> OpenFileByteSource(const std::string& path);

// What a reader made of a file.
enum class RiffVerdict {
  kUnreadable = 0,  // not a RIFF file of the expected form, or no usable stream
  kGood = 1,
  kDamaged = 2,  // readable, but something was skipped or cut short (see RiffDamage)
};

// What a reader skipped; all zero for a good file.
struct RiffDamage {
  u32 skipped_index_entries = 0;  // idx1 entries of no stream or pointing outside the file
  u32 skipped_chunks = 0;         // chunks cut short or malformed
  bool truncated = false;         // the RIFF form claims more bytes than the file holds
  bool no_index = false;          // no usable idx1: samples were found by walking movi
};

// One sample of a stream: where its data lies in the file.
struct RiffSample {
  u64 data_offset;
  u32 size;
  u32 flags;  // riff::kIndexKeyFrame for a key frame
};

// One stream of an AVI file.
struct RiffStream {
  riff::AviStreamHeader header{};  // zero-filled beyond what the file held
  std::vector<u8> format;          // the strf data, at most kMaxFormatBytes
  std::vector<RiffSample> samples;
};

// Reads an AVI file through a byte source. The source must outlive the reader.
// Not thread-safe: one caller at a time.
class RiffAviReader {
 public:
  static constexpr int kMaxStreams = 16;
  static constexpr std::size_t kMaxFormatBytes = 64 * 1024;
  static constexpr std::size_t kMaxExtraChunks = 64;

  explicit RiffAviReader(ByteSource* source) : source_(source) {}
  RiffAviReader(const RiffAviReader&) = delete;
  RiffAviReader& operator=(const RiffAviReader&) = delete;

  // Parses the file. kUnreadable leaves no streams.
  RiffVerdict Open();

  const RiffDamage& damage() const { return damage_; }
  const riff::AviMainHeader& main_header() const { return main_header_; }

  int StreamCount() const { return static_cast<int>(streams_.size()); }
  // The stream's header; null for a stream number out of range.
  const riff::AviStreamHeader* StreamInfo(int stream) const;
  // The stream's format bytes (strf); null for a stream number out of range.
  const std::vector<u8>* StreamFormat(int stream) const;
  // The stream's length as its header gives it (AVIStreamLength); 0 out of range.
  u32 StreamLength(int stream) const;
  // The number of samples the index (or the movi walk) found.
  u32 SampleCount(int stream) const;
  // The n-th stream of |type| ("vids", "txts"), or -1.
  int FindStream(u32 type, int nth) const;

  // The size of sample |n|, or -1 when there is no such sample.
  i64 SampleSize(int stream, u32 n) const;
  // Reads sample |n| into |buffer|: at most |capacity| bytes; returns the bytes
  // read or -1 when there is no such sample or the read fails. A sample larger
  // than the buffer is cut to the buffer.
  i64 ReadSample(int stream, u32 n, void* buffer, std::size_t capacity);
  bool IsKeyFrame(int stream, u32 n) const;

  // An extra data chunk of the RIFF form (as AVIFileReadData): copies at most
  // |capacity| bytes of the first chunk |id| and returns its full size, or -1
  // when there is none, it is cut short by the end of the file, or its data
  // cannot be read.
  i64 ReadData(u32 id, void* buffer, std::size_t capacity);

 private:
  struct ExtraChunk {
    u32 id;
    u64 data_offset;
    u32 size;       // as declared
    u64 available;  // the part of it inside the file
  };

  bool ParseHeaderList(u64 begin, u64 end);
  bool ParseStreamList(u64 begin, u64 end);
  void ParseIndex(u64 data_offset, u32 size, u64 movi_id_offset);
  void WalkMovi(u64 begin, u64 end, int depth);
  bool AddSample(u32 id, u64 data_offset, u32 size, u32 flags);

  ByteSource* source_;
  RiffDamage damage_;
  riff::AviMainHeader main_header_{};
  std::vector<RiffStream> streams_;
  std::vector<ExtraChunk> extras_;
};

// A chunk found by FindRiffChunk.
struct RiffChunkRef {
  u32 id = 0;
  u32 list_type = 0;     // for RIFF and LIST chunks, else 0
  u64 data_offset = 0;   // the data; for RIFF and LIST the sub-chunks after the type
  u32 size = 0;          // as declared (for RIFF and LIST less the 4-byte type)
  u64 available = 0;     // the part of |size| that lies inside the parent and the file
};

// Looks among the chunks that lie in [begin, end) for the first one with |id|
// (and, when |list_type| is not 0, that list type), as mmioDescend with
// MMIO_FINDCHUNK / FINDLIST / FINDRIFF. A chunk that would run past |end| is
// still found, with |available| telling what is really there.
bool FindRiffChunk(ByteSource& source, u64 begin, u64 end, u32 id, u32 list_type, RiffChunkRef* out);
