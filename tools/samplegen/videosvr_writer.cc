// Video-server day files written for tests and the sample folder.
#include "tools/samplegen/videosvr_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace samplegen {

namespace {

// Builds fixed-size event records from digit stamps and keeps them back to back in a day file with
// no header, so a record's byte offset is its index times its size. A stamp that isn't 17
// characters long becomes the zero time. The whole-file writer replaces what was there, while the
// single-record writer patches a file that must already exist.
VideoSvrTime TimeOf(const std::string& stamp) {
  VideoSvrTime t{};
  if (stamp.size() != 17) return t;
  auto num = [&](size_t at, size_t len) { return static_cast<u16>(std::stoi(stamp.substr(at, len))); };
  t.year = num(0, 4);
  t.month = num(4, 2);
  t.day = num(6, 2);
  t.hour = num(8, 2);
  t.minute = num(10, 2);
  t.second = num(12, 2);
  t.milliseconds = num(14, 3);
  return t;
}

}  // namespace

VideoSvrEventRecord VideoSvrRecord(u32 channel, const std::string& start, const std::string& end, u8 state,
                                   u8 media_type, u8 codec_id, u32 size, u16 frames, u8 dst) {
  VideoSvrEventRecord r;
  // Clears the bytes no assignment below reaches, since the raw struct goes to disk.
  std::memset(&r, 0, sizeof(r));
  // Stored from zero: channel 1 becomes 0, and VideoSvrMediaName adds the 1 back.
  r.channel_index = static_cast<u8>(channel - 1);
  r.start = TimeOf(start);
  r.end = TimeOf(end);
  r.codec_id = codec_id;
  r.state = state;
  r.media_type = media_type;
  r.media_size = size;
  r.frame_count = frames;
  r.dst_flag = dst;
  return r;
}

std::string WriteVideoSvrDay(const std::string& root, bool audio, u32 channel, const std::string& date,
                             const std::vector<VideoSvrEventRecord>& records) {
  char name[16];
  std::snprintf(name, sizeof(name), audio ? "Aud%02u" : "Cam%02u", channel);
  const std::string folder = root + "/" + name + "/" + date + "/";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return {};
  std::ofstream out(folder + date + ".db", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(records.data()),
            static_cast<std::streamsize>(records.size() * sizeof(VideoSvrEventRecord)));
  return out.good() ? folder : std::string();
}

bool ReadVideoSvrDay(const std::string& path, std::vector<VideoSvrEventRecord>* records) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Cleared only after the open succeeds, so a failed call leaves the caller's records alone. A
  // partial record at the end stops the loop and is dropped.
  records->clear();
  VideoSvrEventRecord r;
  while (in.read(reinterpret_cast<char*>(&r), sizeof(r))) records->push_back(r);
  return true;
}

bool WriteVideoSvrRecordAt(const std::string& path, u32 index, const VideoSvrEventRecord& record) {
  // Without O_CREAT a missing file fails, and without O_TRUNC the other records survive.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::pwrite(fd, &record, sizeof(record), static_cast<off_t>(index) * sizeof(record));
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof(record));
}

std::string VideoSvrMediaName(const VideoSvrEventRecord& r) {
  char text[48];
  // The channel stands where a stamp has milliseconds: channel_index 0 at 2009-01-02 03:04:05
  // gives "event20090102030405001.avi".
  std::snprintf(text, sizeof(text), "event%04u%02u%02u%02u%02u%02u%03u%s", r.start.year, r.start.month, r.start.day,
                r.start.hour, r.start.minute, r.start.second, (r.channel_index + 1u) % 1000,
                r.media_type == 1 || r.media_type == 5 ? ".wav" : ".avi");
  return text;
}

}  // namespace samplegen
