// qdlql snapshots: the object-index snapshots of a remote camera and day (or
// minute) saved as JPEG files, or the camera's snapshot files listed.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "QDLQLServer.h"
#include "client/qd_basic_client.h"
#include "client/qd_client.h"
#include "commands/net_command_table.h"
#include "commands/net_file_objidx.h"
#include "tools/qdlql/command.h"
#include "tools/qdlql/command_line.h"
#include "tools/qdlql/session.h"

namespace qdlql {
namespace {


// Asks a server for a camera's snapshots and writes each answer to a file, or prints the numbers
// of the files it lists. Run checks the arguments and the folder before it logs in, so a typing
// error costs no connection. It then passes a SnapshotWriter to the command as callback and sleeps
// in Wait while the link's thread feeds the writer; the two threads share state only under the
// writer's mutex. After Wait, Run picks the exit status from what the writer counted.
bool Digits(const std::string& text, size_t n) {
  if (text.size() != n) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The record name made safe as part of a file name.
std::string SafeName(const std::string& name) {
  // Works byte by byte, so a slash cannot lead out of the folder and a multi-byte UTF-8 letter
  // becomes several underscores. "../a b" first turns into ".._a_b" and, with its leading dots
  // removed, into "_a_b".
  std::string out;
  for (char c : name) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                       c == '_' || c == '.';
    out += plain ? c : '_';
    // Tested after the append, so at most 64 characters are kept; removing dots afterwards can
    // only shorten that.
    if (out.size() >= 64) break;
  }
  while (!out.empty() && out.front() == '.') out.erase(out.begin());
  // An empty name, or one made of dots alone, ends up here.
  return out.empty() ? "snapshot" : out;
}

// Saves each snapshot as it arrives (on the link's thread).
class SnapshotWriter : public NetFileObjIdxSink {
 public:
  explicit SnapshotWriter(std::string folder) : folder_(std::move(folder)) {}

  void OnObjIdxSnapshot(const ObjIdxSnapshot& s) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts answers without an image too, because Wait takes any change of this number as a sign
    // of life.
    ++answers_;
    // After the first failed write no more files are tried, but answers are still counted and the
    // end is still noticed, so Wait finishes normally.
    if (!s.image.empty() && !write_failed_) {
      // FF D8 is the start-of-image marker of JPEG; it decides the extension, while the bytes are
      // written unchanged either way.
      const bool jpeg = s.image.size() >= 2 && s.image[0] == 0xFF && s.image[1] == 0xD8;
      char number[16];
      // Numbered from saved_, not answers_, so skipped records leave no gaps: a third answer after
      // one save and one skip becomes 0002-.
      std::snprintf(number, sizeof number, "%04u-", saved_ + 1);
      const std::string path = folder_ + "/" + number + SafeName(std::string(s.name)) + (jpeg ? ".jpg" : ".bin");
      std::FILE* out = std::fopen(path.c_str(), "wb");
      const bool ok = out != nullptr && std::fwrite(s.image.data(), 1, s.image.size(), out) == s.image.size();
      if (out != nullptr && std::fclose(out) != 0) write_failed_ = true;
      if (!ok) {
        write_failed_ = true;
        failed_path_ = path;
      } else {
        ++saved_;
        std::printf("%s  %ux%u  %zu bytes\n", path.c_str(), s.width, s.height, s.image.size());
      }
    } else if (s.image.empty() && !s.end) {
      // An empty answer that carries the end flag is only the end mark and is not counted as left
      // out.
      ++skipped_;
    }
    // Once set, the flag stays set, even if another answer follows.
    ended_ = ended_ || s.end;
    changed_.notify_all();
  }
  void OnObjIdxList(const ObjIdxList& list) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The numbers lie packed, 8 bytes each; memcpy reads them without asking for i64 alignment.
    for (u32 i = 0; i < list.count; ++i) {
      i64 n = 0;
      std::memcpy(&n, list.numbers.data() + 8 * i, 8);
      numbers_.push_back(n);
    }
    // One list answer is the whole reply, so it ends the wait by itself and answers_ need not
    // change.
    ended_ = true;
    changed_.notify_all();
  }
  // Waits for the end; false when nothing came for `idle_ms`.
  bool Wait(u32 idle_ms) {
    // The limit is on silence, not on the whole delivery. With idle_ms at 5000, an answer every 4
    // seconds keeps the wait going however long it takes, and 5 seconds without one end it. An end
    // that came before the call returns true at once.
    std::unique_lock<std::mutex> lock(mutex_);
    u64 seen = answers_;
    while (!ended_) {
      if (!changed_.wait_for(lock, std::chrono::milliseconds(idle_ms), [&] { return ended_ || answers_ != seen; }))
        return false;
      // The next round measures its silence from this answer.
      seen = answers_;
    }
    return true;
  }
  u32 saved() {
    // The getters lock because, after a timeout, the link's thread may still be delivering while
    // Run reads.
    std::lock_guard<std::mutex> lock(mutex_);
    return saved_;
  }
  u32 skipped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return skipped_;
  }
  bool write_failed(std::string* path) {
    std::lock_guard<std::mutex> lock(mutex_);
    *path = failed_path_;
    return write_failed_;
  }
  std::vector<i64> numbers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_;
  }

 private:
  // Const and set before the link knows the writer, so it is read without needing the mutex.
  const std::string folder_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  u64 answers_ = 0;
  u32 saved_ = 0;
  u32 skipped_ = 0;
  bool ended_ = false;
  bool write_failed_ = false;
  std::string failed_path_;
  std::vector<i64> numbers_;
};

int Run(int argc, char** argv) {
  SessionOptions options;
  std::string camera_text, day, minute;
  std::string folder = ".";
  bool list = false;
  CommandLine cli("snapshots", "HOST[:PORT] USER CAMERA YYYYMMDD [--minute HHMM] [-o FOLDER] [options]\n"
                  "       qdlql snapshots HOST[:PORT] USER CAMERA --list [options]",
                  "Saves the object-index snapshots of camera CAMERA (1-64) on day YYYYMMDD, or of\n"
                  "the one minute HHMM, as NNNN-NAME.jpg in FOLDER (default: the current folder),\n"
                  "in the order the server sends them (by time); records that are no JPEG image\n"
                  "are saved as NNNN-NAME.bin. --list prints the camera's snapshot files instead\n"
                  "(yyyymmddhhmm per file).");
  cli.AddSession(&options);
  cli.app().add_option("CAMERA", camera_text, "the camera, 1-64")->required();
  cli.app().add_option("YYYYMMDD", day, "the day (not with --list)");
  cli.app().add_option("--minute", minute, "only the snapshots of this minute")->type_name("HHMM");
  cli.app().add_option("-o,--output", folder, "the folder to save into")->type_name("FOLDER");
  cli.app().add_flag("--list", list, "list the camera's snapshot files");
  // A negative status means carry on; zero or more is already the exit status.
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  if (list && !day.empty()) return cli.Fail("--list takes no YYYYMMDD");
  if (!list && day.empty()) return cli.Fail("YYYYMMDD (or --list) is needed");
  // The length and digit tests come first, so stoul cannot throw. "07" gives 7, while "", "100"
  // and "x" give 0, which the range check rejects.
  const u32 camera = camera_text.size() <= 2 && !camera_text.empty() && Digits(camera_text, camera_text.size())
                         ? static_cast<u32>(std::stoul(camera_text))
                         : 0;
  if (camera < 1 || camera > 64) {
    return cli.Fail("CAMERA must be a number from 1 to 64");
  }
  QD_Time start;
  if (!list) {
    if (!Digits(day, 8)) return cli.Fail("YYYYMMDD must be eight digits: " + EscapeText(day));
    if (!minute.empty() && !Digits(minute, 4)) return cli.Fail("HHMM must be four digits: " + EscapeText(minute));
    // The result is not looked at here; HasCalendarPosition below judges the date together with
    // any hour and minute.
    QD_Time::ParseText(day.c_str(), 8, &start);
    if (!minute.empty()) {
      start.wHour = static_cast<u16>(std::stoul(minute.substr(0, 2)));
      start.wMinute = static_cast<u16>(std::stoul(minute.substr(2, 2)));
    }
    if (!start.HasCalendarPosition()) {
      return cli.Fail(EscapeText(day) + (minute.empty() ? "" : " ") + EscapeText(minute) +
                      " is not a date and time");
    }
    // Tested before the login, and only when files will be written.
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "qdlql snapshots: the output folder %s does not exist\n", folder.c_str());
      return kExitCannotWrite;
    }
  }
  // The sink outlives the session: the link's thread may still hold an answer.
  SnapshotWriter writer(folder);
  Session session;
  if (const int status = session.Open(options); status != 0) return status;
  QDBasicClient* link = session.client();
  NetFileContext context = {link, 0, {0, 0}};
  if (list) {
    NetFileListObjIdxParams params{};
    params.camera = camera;
    params.callback = &writer;
    if (QenNetFile_Command2(NETFILE_LIST_OBJECT_INDEX, &context, &params) == 0) {
      std::fprintf(stderr, "qdlql snapshots: the server does not list object-index files\n");
      return kExitFailed;
    }
    if (!writer.Wait(options.timeout_ms)) {
      std::fprintf(stderr, "qdlql snapshots: no answer from the server\n");
      return kExitFailed;
    }
    const std::vector<i64> numbers = writer.numbers();
    for (i64 n : numbers) std::printf("%lld\n", static_cast<long long>(n));
    // Flushed before anything goes to stderr, so the two streams keep their order when they share
    // a terminal.
    std::fflush(stdout);
    if (numbers.empty()) {
      std::fprintf(stderr, "qdlql snapshots: camera %u has no snapshot files (or no right to it)\n", camera);
      return kExitFailed;
    }
    return 0;
  }
  // The first value chooses between the whole day (0) and one minute (1). The request holds
  // pointers to writer and start, and both live until Run returns.
  NetFileFetchObjIdxParams fetch = {minute.empty() ? 0u : 1u, camera, &writer, &start};
  if (QenNetFile_Command2(NETFILE_FETCH_OBJECT_INDEX, &context, &fetch) == 0) {
    std::fprintf(stderr, "qdlql snapshots: the server does not deliver snapshots\n");
    return kExitFailed;
  }
  const bool ended = writer.Wait(options.timeout_ms);
  // On a timeout the request is cancelled with the same start time it was made with; files already
  // saved stay in the folder.
  if (!ended) {
    NetFileCancelObjIdxParams cancel = {&start};
    QenNetFile_Command2(NETFILE_CANCEL_OBJECT_INDEX, &context, &cancel);
  }
  std::fflush(stdout);
  std::string failed;
  // A write failure is reported ahead of a broken delivery, so it decides the exit status when
  // both happened.
  if (writer.write_failed(&failed)) {
    std::fprintf(stderr, "qdlql snapshots: cannot write %s\n", failed.c_str());
    return kExitCannotWrite;
  }
  if (!ended) {
    std::fprintf(stderr, "qdlql snapshots: the delivery broke off after %u snapshots\n", writer.saved());
    return kExitFailed;
  }
  // Records left out are only mentioned; they do not change the exit status.
  if (writer.skipped() > 0)
    std::fprintf(stderr, "qdlql snapshots: %u records of a kind the server does not serve were left out\n",
                 writer.skipped());
  if (writer.saved() == 0) {
    std::fprintf(stderr, "qdlql snapshots: no snapshots of camera %u then (or no right to the camera)\n", camera);
    return kExitFailed;
  }
  std::printf("%u snapshots of camera %u saved in %s\n", writer.saved(), camera, folder.c_str());
  return 0;
}

// Nothing calls Run by name: this object's constructor passes it on with its name and help line
// during static initialization.
const CommandRegistrar kSnapshots({"snapshots", "save the object-index snapshots of a remote camera and day as JPEG",
                                   Run});

}  // namespace
}  // namespace qdlql
