// qdlql avi-frames / avi-frame / avi-save: a recording on a remote server, read
// through the recorded-video commands frame by frame: list its frames or key
// frames with their times, save one frame as it is stored (JPEG), or save a
// time range as a clip in the recorder's AVI layout or as a folder of frames.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QDLQLNetAvi.h"
#include "client/qd_client.h"
#include "commands/net_command_table.h"
#include "core/qd_time.h"
#include "media/qd_avi_file.h"
#include "tools/qdlql/command.h"
#include "tools/qdlql/command_line.h"
#include "tools/qdlql/session.h"

namespace qdlql {
namespace {

// The three subcommands share one path: parse the line, log in through Session, open the recording
// as a RemoteRecording, then work from the frame count, times and key-frame list of the open
// reply. RunFrames prints times in batches of six and RunFrame writes one frame. RunSave turns a
// time range into frame numbers and reads those frames one by one into files or into ClipWriter,
// which builds the AVI in memory and fills in its header last. The run functions declare the
// Session before the recording, so that the recording is closed while the session still exists.
constexpr i32 kFrameBuffer = 16 << 20;  // the largest frame these commands take

// Copies raw bytes, so QdWireTime and QD_Time must keep the same size and field layout; ToWire
// depends on the same rule.
QD_Time FromWire(const QdWireTime& t) {
  QD_Time out;
  std::memcpy(static_cast<void*>(&out), &t, sizeof out);
  return out;
}
QdWireTime ToWire(const QD_Time& t) {
  QdWireTime out;
  std::memcpy(static_cast<void*>(&out), &t, sizeof out);
  return out;
}

std::string TimeText(const QD_Time& t) {
  if (t.IsZero()) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

// The arguments every AVI command shares: the session, then the recording's path.
struct AviArgs {
  SessionOptions session;
  std::string path;
};

// The session and PATH on a command's line.
void AddAviArgs(CommandLine* cli, AviArgs* args) {
  // CLI11 fills positionals in the order they are added: HOST and USER, then PATH. A command's own
  // positionals, such as FRAME, must be added after this call. The values are bound to fields of
  // args, which has to outlive the parsing.
  cli->AddSession(&args->session);
  cli->app().add_option("PATH", args->path, "the recording's path on the server")->required();
}

// One opened recording on the server; closed by the destructor.
class RemoteRecording {
 public:
  explicit RemoteRecording(QDClient* client) { context_.link = client; }
  ~RemoteRecording() {
    // A handle of 0 means that nothing was opened. The key-frame list from the open reply is
    // released next, so a reference from info() must not be used once the recording is gone.
    if (context_.handle != 0) QenNetAvi_Command2(NETAVI_CLOSE, &context_, nullptr);
    QenFreeArray(kFreeArrayU32, reinterpret_cast<void**>(&open_.key_frames32));
  }
  RemoteRecording(const RemoteRecording&) = delete;
  RemoteRecording& operator=(const RemoteRecording&) = delete;

  bool Open(const std::string& path) {
    open_.want_key_frames = 1;
    // The pointer is kept in open_, so it stays valid only as long as the caller's string; in the
    // run functions that is AviArgs::path, which outlives the recording.
    open_.path = path.c_str();
    return QenNetAvi_Command2(NETAVI_OPEN_EX, &context_, &open_) == 1;
  }
  const NetAviOpenParams& info() const { return open_; }
  i32 frames() const { return static_cast<i32>(open_.frame_count); }
  // The frame's data (and time); -1 when the server has no such frame.
  i32 Read(i32 frame, std::vector<u8>* data, QD_Time* time) {
    // Grown to full size before the call and cut to the frame's size after it. A caller that
    // passes the same vector again, as RunSave does, reuses its capacity.
    data->resize(kFrameBuffer);
    QdWireTime t{};
    NetAviReadParams p{};
    p.frame = frame;
    p.buffer_size = kFrameBuffer;
    p.buffer = data->data();
    p.time = &t;
    const i32 n = static_cast<i32>(QenNetAvi_Command2(NETAVI_READ_FRAME, &context_, &p));
    // The cast above turns an unsigned 0xFFFFFFFF into -1. A size beyond the buffer is a failure
    // too, so the resize below never grows the vector. 0 is passed on: a frame without data.
    if (n < 0 || n > kFrameBuffer) return -1;
    data->resize(static_cast<size_t>(n));
    if (time != nullptr) *time = FromWire(t);
    return n;
  }
  // The frame recorded at a time: the frame, or -1 / -2 (after the end) / -3 (before the start).
  i32 Find(const QD_Time& time, bool nearest) {
    NetAviFindParams p{};
    p.nearest = nearest ? 1 : 0;
    p.wanted = ToWire(time);
    return static_cast<i32>(QenNetAvi_Command2(NETAVI_FIND_FRAME_BY_TIME, &context_, &p));
  }
  // Times of frames first - 2 .. first + 3 (six answers per round trip).
  bool Times(i32 frame, QD_Time out[6]) {
    char* texts = nullptr;
    u32* lengths = nullptr;
    QdWireTime* times = nullptr;
    NetAviFrameTextsParams p{};
    p.frame = frame;
    p.texts = &texts;
    p.lengths = &lengths;
    p.times = &times;
    const u32 n = QenNetAvi_Command2(NETAVI_GET_FRAME_TIME_GPS, &context_, &p);
    if (times != nullptr) {
      // Slots beyond the n answers get a default time, so that they do not keep values of an
      // earlier batch.
      for (u32 i = 0; i < 6; ++i) out[i] = i < n ? FromWire(times[i]) : QD_Time();
    }
    // The command filled in these arrays, and they are released whether or not enough times came
    // back. The times are copied out above, so this has to stay after the loop.
    QenFreeArray(kFreeArrayTexts, reinterpret_cast<void**>(&texts));
    QenFreeArray(kFreeArrayU32, reinterpret_cast<void**>(&lengths));
    QenFreeArray(kFreeArrayPlain, reinterpret_cast<void**>(&times));
    return n >= 5;
  }

 private:
  NetAviContext context_{};
  NetAviOpenParams open_{};
};

void PrintHeader(const RemoteRecording& r, const std::string& path) {
  const NetAviOpenParams& i = r.info();
  char fourcc[5] = {};
  // The codec is four raw bytes; the fifth stays zero and ends the string. Bytes outside printable
  // ASCII are shown as a question mark.
  std::memcpy(fourcc, &i.format.compression, 4);
  for (int k = 0; k < 4; ++k) fourcc[k] = (fourcc[k] >= 32 && fourcc[k] < 127) ? fourcc[k] : '?';
  std::printf("recording: %s\n", path.c_str());
  std::printf("frames: %u  rate: %u/s  size: %dx%d  codec: %s  gps: %s\n", i.frame_count, i.frame_rate,
              i.format.width, i.format.height, fourcc, i.gps ? "yes" : "no");
  std::printf("start: %s  end: %s\n", TimeText(FromWire(i.start)).c_str(), TimeText(FromWire(i.end)).c_str());
}

// Opens a session and the recording; the exit status on failure, 0 on success.
int OpenRecording(Session* session, const AviArgs& args, std::unique_ptr<RemoteRecording>* out) {
  // A failed login passes on Session's own status, while a recording that does not open gives
  // kExitFailed. *out is set on success alone.
  const int status = session->Open(args.session);
  if (status != 0) return status;
  auto recording = std::make_unique<RemoteRecording>(session->client());
  if (!recording->Open(args.path)) {
    std::fprintf(stderr, "qdlql: the server did not open %s (no such recording, or no right to its camera)\n",
                 args.path.c_str());
    return kExitFailed;
  }
  *out = std::move(recording);
  return 0;
}

// --- avi-frames ---------------------------------------------------------------

int RunFrames(int argc, char** argv) {
  AviArgs args;
  bool key_only = false;
  CommandLine cli("avi-frames", "HOST[:PORT] USER PATH [--keyframes] [options]",
                  "Lists the frames (or only the key frames) of a recording on the server with\n"
                  "their recording times. PATH is the recording's path on the server.");
  AddAviArgs(&cli, &args);
  cli.app().add_flag("--keyframes", key_only, "only the key frames");
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  Session session;
  std::unique_ptr<RemoteRecording> r;
  if (const int status = OpenRecording(&session, args, &r); status != 0) return status;
  PrintHeader(*r, args.path);
  const NetAviOpenParams& info = r->info();
  // Gives an empty list when no array came with the open reply, whatever key_count says.
  std::vector<u32> keys(info.key_frames32, info.key_frames32 + (info.key_frames32 != nullptr ? info.key_count : 0));
  size_t next_key = 0;
  QD_Time times[6];
  // Low enough that frame 0 lies outside the window base to base + 5 and causes the first request.
  i32 base = -100;
  for (i32 frame = 0; frame < r->frames(); ++frame) {
    while (next_key < keys.size() && keys[next_key] < static_cast<u32>(frame)) ++next_key;
    // One pass over both sequences is enough, provided that the key-frame list ascends. With keys
    // 0, 25 and 50, frame 26 has moved next_key on to 50 and is not a key.
    const bool key = next_key < keys.size() && keys[next_key] == static_cast<u32>(frame);
    if (key_only && !key) continue;
    if (frame < base || frame > base + 5) {
      base = frame;
      // Times starts two frames before the one asked for, so asking for frame + 2 makes times[0]
      // belong to frame itself. Frame 0 asks for 2 and covers 0 to 5; frame 6 asks for 8. With
      // --keyframes, a jump from 0 to 25 asks for 27 and skips the batches between.
      if (!r->Times(frame + 2, times)) {
        std::fprintf(stderr, "qdlql: the server gave no frame times\n");
        return kExitFailed;
      }
    }
    std::printf("%6d  %s%s\n", frame, TimeText(times[frame - base]).c_str(), key ? "  key" : "");
  }
  std::fflush(stdout);
  return 0;
}

// --- avi-frame ----------------------------------------------------------------

bool WriteFile(const std::string& native, const void* data, size_t size) {
  FILE* f = std::fopen(native.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose stands first so that the file is closed even after a short write. Its result counts as
  // well, because buffered data may not be written until then.
  return std::fclose(f) == 0 && ok;
}

bool ParseFrame(const std::string& text, i32* frame) {
  // At most nine digits, so the largest value, 999999999, fits an i32. Signs, spaces and an empty
  // text are refused here, before strtol could accept or skip them.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *frame = static_cast<i32>(std::strtol(text.c_str(), nullptr, 10));
  return true;
}

int RunFrame(int argc, char** argv) {
  AviArgs args;
  std::string frame_text, output;
  i32 frame = 0;
  CommandLine cli("avi-frame", "HOST[:PORT] USER PATH FRAME -o FILE [options]",
                  "Saves frame FRAME (counted from 0) of a recording on the server to FILE, as the\n"
                  "recording stores it (a JPEG image for MJPEG recordings).");
  AddAviArgs(&cli, &args);
  cli.app().add_option("FRAME", frame_text, "the frame, counted from 0")->required();
  cli.app().add_option("-o,--output", output, "the file to write")->type_name("FILE")->required();
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  if (!ParseFrame(frame_text, &frame)) return cli.Fail("FRAME must be a number from 0 to 999999999");
  if (output.empty()) return cli.Fail("--output needs a file name");
  Session session;
  std::unique_ptr<RemoteRecording> r;
  if (const int status = OpenRecording(&session, args, &r); status != 0) return status;
  std::vector<u8> data;
  QD_Time time;
  // The range test comes first and saves a request for a frame past the end. A frame without data
  // counts as missing here, while RunSave passes over it.
  if (frame >= r->frames() || r->Read(frame, &data, &time) <= 0) {
    std::fprintf(stderr, "qdlql: the recording has no frame %d (it has %d)\n", frame, r->frames());
    return kExitFailed;
  }
  if (!WriteFile(output, data.data(), data.size())) {
    std::fprintf(stderr, "qdlql: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
    return kExitCannotWrite;
  }
  std::printf("frame %d (%s): %zu bytes to %s\n", frame, TimeText(time).c_str(), data.size(), output.c_str());
  return 0;
}

// --- avi-save -----------------------------------------------------------------

// A clip in the recorder's layout: header area, a video and a time-text chunk
// per frame, the index.
class ClipWriter {
 public:
  // Reserves the header's room, which Finish overwrites once the counts and sizes are known. info
  // is held by reference, so the recording must outlive the writer.
  ClipWriter(const NetAviOpenParams& info) : info_(info) { image_.resize(sizeof(riff::RecorderAviHeader)); }
  void Add(const std::vector<u8>& data, const QD_Time& time, bool first) {
    char text[96];
    // The first text carries the date and later ones the milliseconds: CLIP-14:05:09(2024/03/07),
    // then CLIP-14:05:09.040.
    if (first) {
      std::snprintf(text, sizeof text, "CLIP-%02u:%02u:%02u(%04u/%02u/%02u)", time.wHour, time.wMinute, time.wSecond,
                    time.wYear, time.wMonth, time.wDay);
    } else {
      std::snprintf(text, sizeof text, "CLIP-%02u:%02u:%02u.%03u", time.wHour, time.wMinute, time.wSecond,
                    time.wMilliseconds);
    }
    Chunk(first ? MakeFourCC("00db") : MakeFourCC("00dc"), data.data(), static_cast<u32>(data.size()),
          first ? riff::kIndexKeyFrame : 0);
    Chunk(MakeFourCC("01dc"), text, static_cast<u32>(std::strlen(text) + 1), riff::kIndexKeyFrame);
    largest_ = std::max<u32>(largest_, static_cast<u32>(data.size()));
    ++frames_;
  }
  // To be called once, after the last Add, because it appends the index to the buffer that holds
  // the chunks. The returned reference is valid as long as the writer is.
  const std::string& Finish() {
    // Taken before the index is appended, since the movi list does not include it; riff_size is
    // taken afterwards, since the RIFF size does.
    const u64 movi_size = image_.size() - riff::kMoviIdOffset;
    Put(riff::kIdx1);
    Put(static_cast<u32>(index_.size() * sizeof(riff::AviIndexEntry)));
    image_.append(reinterpret_cast<const char*>(index_.data()), index_.size() * sizeof(riff::AviIndexEntry));
    RecorderAviHeaderParams params;
    params.width = static_cast<u32>(info_.format.width);
    params.height = static_cast<u32>(info_.format.height);
    params.fourcc = info_.format.compression;
    params.frames = frames_;
    params.frame_bytes = largest_;
    // A rate of 0 is raised to 1 first; 25 frames a second are passed as 250.
    params.rate = std::max<u32>(info_.frame_rate, 1) * 10;
    params.movi_size = static_cast<u32>(movi_size);
    params.riff_size = static_cast<u32>(image_.size() - 8);
    riff::RecorderAviHeader header;
    BuildRecorderAviHeader(params, &header);
    std::memcpy(image_.data(), &header, sizeof header);
    return image_;
  }

 private:
  void Put(u32 v) { image_.append(reinterpret_cast<const char*>(&v), 4); }
  void Chunk(u32 id, const void* data, u32 size, u32 flags) {
    // Recorded before the chunk is appended, while image_.size() is still the position of its id.
    // Offsets count from kMoviIdOffset, not from the start of the file.
    index_.push_back({id, flags, static_cast<u32>(image_.size() - riff::kMoviIdOffset), size});
    Put(id);
    Put(size);
    image_.append(static_cast<const char*>(data), size);
    // RIFF chunks are padded to an even length: 5 bytes of data take 8 + 5 + 1 = 14 bytes, while
    // the size field and the index entry still say 5.
    if (size & 1) image_.push_back('\0');
  }
  const NetAviOpenParams& info_;
  std::string image_;
  std::vector<riff::AviIndexEntry> index_;
  u32 frames_ = 0;
  u32 largest_ = 0;
};

// A stamp or seconds after `start`; false when malformed.
bool ParseTime(const std::string& text, const QD_Time& start, QD_Time* out) {
  // Digits of any other length fall through to the seconds below, so 20240307 is taken as a number
  // of seconds and not as a day.
  if ((text.size() == 14 || text.size() == 17) && text.find_first_not_of("0123456789") == std::string::npos) {
    *out = QD_Time(text.size() == 14 ? text + "000" : text);
    return !out->IsZero() && out->wYear != 65535;
  }
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // The form !(seconds >= 0) refuses NaN along with negative values. The limit of 366 days,
  // 31622400 seconds, keeps the whole seconds within an i32.
  if (text.empty() || end == nullptr || *end != '\0' || !(seconds >= 0) || seconds > 86400.0 * 366) return false;
  *out = start;
  // Rounds to the nearest millisecond, then splits: 2.5 gives 2500, added as 2 seconds and 500
  // milliseconds. 366 days are 31622400000 ms, hence the i64.
  const i64 ms = static_cast<i64>(seconds * 1000.0 + 0.5);
  out->AddSeconds(static_cast<i32>(ms / 1000));
  out->AddMilliseconds(static_cast<i32>(ms % 1000));
  return true;
}

int RunSave(int argc, char** argv) {
  AviArgs args;
  std::string from_text, to_text, clip, folder;
  CommandLine cli("avi-save", "HOST[:PORT] USER PATH [--from T] [--to T] (--clip FILE | --frames FOLDER) [options]",
                  "Saves the frames of a recording on the server between two times, as a clip\n"
                  "(an AVI file in the recorder's layout) or as a folder of frames\n"
                  "(frame_000000.jpg, ...). A time T is a 14- or 17-digit stamp\n"
                  "(yyyymmddhhmmss[mmm]) or seconds after the recording's start (\"2.5\");\n"
                  "without --from the recording's start, without --to its end.");
  AddAviArgs(&cli, &args);
  CLI::Option* from_option = cli.app().add_option("--from", from_text, "the first time")->type_name("T");
  CLI::Option* to_option = cli.app().add_option("--to", to_text, "the last time")->type_name("T");
  CLI::Option* clip_option = cli.app().add_option("--clip", clip, "save an AVI clip as FILE")->type_name("FILE");
  CLI::Option* frames_option =
      cli.app().add_option("--frames", folder, "save the frames into FOLDER")->type_name("FOLDER");
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  // Presence comes from the option counts, so a --from with an empty value reaches ParseTime and
  // is refused instead of meaning the start.
  const bool has_from = from_option->count() > 0, has_to = to_option->count() > 0;
  const bool has_clip = clip_option->count() > 0, has_frames = frames_option->count() > 0;
  if (has_clip == has_frames) return cli.Fail("one of --clip FILE and --frames FOLDER is needed");
  if ((has_clip && clip.empty()) || (has_frames && folder.empty())) return cli.Fail("an empty output name");
  Session session;
  std::unique_ptr<RemoteRecording> r;
  if (const int status = OpenRecording(&session, args, &r); status != 0) return status;
  // Seconds count from this time, so --from and --to cannot be resolved until the recording is
  // open.
  const QD_Time start = FromWire(r->info().start);
  i32 first = 0, last = r->frames() - 1;
  QD_Time t;
  if (has_from) {
    if (!ParseTime(from_text, start, &t)) {
      return cli.Fail("--from " + EscapeText(from_text) + " is not a time");
    }
    first = r->Find(t, true);
    // A time before the start begins at the first frame. One after the end stays -2 and is refused
    // by the range check below.
    if (first == -3) first = 0;
  }
  if (has_to) {
    if (!ParseTime(to_text, start, &t)) {
      return cli.Fail("--to " + EscapeText(to_text) + " is not a time");
    }
    last = r->Find(t, false);
    // The mirror case: a time after the end stops at the last frame, while -3, before the start,
    // is refused below.
    if (last == -2) last = r->frames() - 1;
  }
  if (first < 0 || last < 0 || first > last) {
    std::fprintf(stderr, "qdlql: the recording has no frames between those times\n");
    return kExitFailed;
  }
  // An existing folder is used as it is, and frames of the same name in it are overwritten.
  // Missing parent folders are not made.
  if (has_frames && mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "qdlql: cannot make %s: %s\n", folder.c_str(), std::strerror(errno));
    return kExitCannotWrite;
  }
  // The progress line redraws itself with a carriage return, which would clutter a redirected
  // stderr.
  const bool progress = isatty(STDERR_FILENO) != 0;
  ClipWriter writer(r->info());
  std::vector<u8> data;
  u32 saved = 0;
  for (i32 frame = first; frame <= last; ++frame) {
    QD_Time time;
    const i32 n = r->Read(frame, &data, &time);
    if (n < 0) {
      std::fprintf(stderr, "\nqdlql: the server did not give frame %d\n", frame);
      return kExitFailed;
    }
    if (n == 0) continue;  // the recording's extra last frame has a time only
    if (has_frames) {
      char name[32];
      // The name carries the recording's own frame number: saving 120 to 121 gives
      // frame_000120.jpg and frame_000121.jpg.
      std::snprintf(name, sizeof name, "/frame_%06d.jpg", frame);
      if (!WriteFile(folder + name, data.data(), data.size())) {
        std::fprintf(stderr, "\nqdlql: cannot write %s%s: %s\n", folder.c_str(), name, std::strerror(errno));
        return kExitCannotWrite;
      }
    } else {
      // The count of saved frames decides which one is first, so the clip still opens with a dated
      // key frame when the range's first frame had no data.
      writer.Add(data, time, saved == 0);
    }
    ++saved;
    if (progress) std::fprintf(stderr, "\rsaving frame %d of %d..%d", frame, first, last);
  }
  if (progress) std::fprintf(stderr, "\n");
  if (has_clip) {
    const std::string& image = writer.Finish();
    if (!WriteFile(clip, image.data(), image.size())) {
      std::fprintf(stderr, "qdlql: cannot write %s: %s\n", clip.c_str(), std::strerror(errno));
      return kExitCannotWrite;
    }
  }
  std::printf("saved frames %d to %d (%u frames) to %s\n", first, last, saved, has_clip ? clip.c_str() : folder.c_str());
  return 0;
}

// These objects are constructed during static initialisation, and their constructors do the
// registering; nothing else here refers to them.
const CommandRegistrar kFrames({"avi-frames", "list the frames of a recording on a server", RunFrames});
const CommandRegistrar kFrame({"avi-frame", "save one frame of a recording on a server", RunFrame});
const CommandRegistrar kSave({"avi-save", "save a time range of a recording as a clip or frames", RunSave});

}  // namespace
}  // namespace qdlql
