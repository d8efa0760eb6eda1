// qdlql ls / get / put: a remote folder listed with sizes and times, a remote
// file downloaded as a stream of pieces (a progress bar on a terminal), and a
// local file uploaded where the server lets its user write.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "QDLQLServer.h"
#include "client/qd_basic_client.h"
#include "client/qd_client.h"
#include "commands/net_command_table.h"
#include "commands/net_file_commands.h"
#include "commands/net_file_fetch.h"
#include "core/qd_file.h"
#include "tools/qdlql/command.h"
#include "tools/qdlql/command_line.h"
#include "tools/qdlql/session.h"

namespace qdlql {
namespace {

const char kPathNote[] =
    "REMOTE is a path on the server in Windows form (C:\\rec\\CAM01.avi); a path that\n"
    "starts with '/' is taken as C: plus that path. The server serves only the\n"
    "folders of its FileRoots setting.";

// The remote path in Windows form.
std::string RemotePath(const std::string& text) {
  // Only a leading '/' triggers the change: "/rec/CAM01.avi" becomes "C:\rec\CAM01.avi". Any other
  // text, slashes inside it included, is passed on as typed.
  if (text.empty() || text[0] != '/') return text;
  std::string path = "C:" + text;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string BaseName(const std::string& windows_path) {
  // Both separators count, so "C:\rec\CAM01.avi" gives "CAM01.avi". A path that ends in a
  // separator gives an empty name, which RunGet has to reject when no LOCAL was given.
  const size_t slash = windows_path.find_last_of("\\/");
  return slash == std::string::npos ? windows_path : windows_path.substr(slash + 1);
}

std::string TimeText(i64 seconds) {
  // Zero and negative times count as "not known". The dash is padded with blanks so that the name
  // column behind it stays aligned.
  if (seconds <= 0) return "-               ";
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M", &tm);
  return text;
}

// The status of a remote path; false when the server has none (missing, or
// outside what it serves).
bool RemoteStatus(QDBasicClient* link, const std::string& path, FileStatusRecord* record) {
  // The record is cleared first because an empty full_path is the sign that the server has no such
  // file. A successful command alone is therefore not enough for a true result.
  std::memset(record, 0, sizeof(*record));
  NetFileContext context = {link, 0, {0, 0}};
  NetFileGetStatusParams parameters = {path.c_str(), record};
  if (QenNetFile_Command2(NETFILE_GET_STATUS, &context, &parameters) == 0) return false;
  return record->full_path[0] != 0;
}

// --- ls ---------------------------------------------------------------------------

int RunLs(int argc, char** argv) {
  SessionOptions options;
  std::string remote_folder;
  CommandLine cli("ls", "HOST[:PORT] USER REMOTE_FOLDER [options]",
                  (std::string("Lists a folder of the server: kind (d folder, - file), size in bytes, last\n"
                               "modification (UTC) and name.\n") + kPathNote).c_str());
  cli.AddSession(&options);
  cli.app().add_option("REMOTE_FOLDER", remote_folder, "the folder on the server")->required();
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  std::string folder = RemotePath(remote_folder);
  // The folder must end in a backslash because both the search pattern and the path of each file
  // are made by plain appending: "C:\rec" becomes "C:\rec\" and then "C:\rec\*".
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  Session session;
  if (const int status = session.Open(options); status != 0) return status;
  QDBasicClient* link = session.client();
  NetFindFileContext context = {link, 0, 0, 0};
  const std::string pattern = folder + "*";
  NetFindFirstParams first = {pattern.c_str()};
  if (QenNetFindFile_Command2(NETFINDFILE_FIND_FIRST, &context, &first) == 0) {
    std::fprintf(stderr, "qdlql ls: %s: no such folder, or the server does not serve it\n", folder.c_str());
    return kExitFailed;
  }
  u32 more = 1;
  while (more != 0) {
    char name[kMaxPath + 1] = {};
    NetFindNextParams next = {0, static_cast<i32>(sizeof(name)), name};
    // The result says whether to ask again, while the entry of this very call is in `next`. The
    // entry is handled below even when `more` is 0; testing `more` first would lose the last one.
    // A kind that is neither folder nor file prints nothing.
    more = QenNetFindFile_Command2(NETFINDFILE_FIND_NEXT, &context, &next);
    if (next.kind == kFindEntryFolder) {
      std::printf("d %14s  %s  %s/\n", "-", TimeText(0).c_str(), EscapeText(BaseName(name)).c_str());
    } else if (next.kind == kFindEntryFile) {
      FileStatusRecord record;
      // The size and time come from a separate status request for each file. If that fails, the
      // file is still listed, with size 0 and a dash for the time.
      const bool have = RemoteStatus(link, folder + name, &record);
      std::printf("- %14llu  %s  %s\n", have ? static_cast<unsigned long long>(record.size) : 0ull,
                  TimeText(have ? record.modification_time : 0).c_str(), EscapeText(name).c_str());
    }
  }
  QenNetFindFile_Command2(NETFINDFILE_CLOSE, &context, nullptr);
  std::fflush(stdout);
  return 0;
}

// --- get --------------------------------------------------------------------------

// Writes the pieces of one download into a file and tells the waiting command.
class FileWriterSink : public NetFileFetchSink {
 public:
  // The sink takes over the file and closes it in CloseOut. It must be set before the fetch is
  // sent, because pieces that arrive without an output are dropped and not counted.
  void SetOut(std::FILE* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    out_ = out;
  }
  // Closes the output; pieces that still come are dropped. False when the
  // close failed.
  bool CloseOut() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Closing writes out what stdio still buffers, so a full disk may show up only here. Clearing
    // out_ under the lock makes a late OnFetchPiece return early, and a second call does nothing
    // and returns true.
    const bool closed = out_ == nullptr || std::fclose(out_) == 0;
    out_ = nullptr;
    return closed;
  }
  void OnFetchPiece(const FileFetchPiece& piece) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (out_ == nullptr) return;
    // After one failed write nothing more is written, but pieces are still counted and the end is
    // still noticed. Wait can thus finish normally, and RunGet asks write_failed() afterwards.
    // received_ is the number of bytes that arrived, not of those on disk.
    if (!piece.data.empty() && !write_failed_ &&
        std::fwrite(piece.data.data(), 1, piece.data.size(), out_) != piece.data.size())
      write_failed_ = true;
    received_ += piece.data.size();
    ++pieces_;
    if (piece.end) ended_ = true;
    changed_.notify_all();
  }
  // Waits until the download ended or nothing came for `idle_ms`; calls
  // `progress` with the bytes so far between.
  bool Wait(u32 idle_ms, const std::function<void(u64)>& progress) {
    // The lock is released only inside wait_for, so `progress` runs with the mutex held. A
    // callback that called received() would lock the same mutex again and hang; it must use the
    // byte count passed to it.
    std::unique_lock<std::mutex> lock(mutex_);
    u64 seen = pieces_;
    auto last = std::chrono::steady_clock::now();
    while (!ended_) {
      // The wait wakes for each piece, or after 100 ms so that the idle time is checked without
      // any traffic. Early wakeups do no harm, because the loop looks at ended_ and pieces_ and
      // not at the reason for waking.
      changed_.wait_for(lock, std::chrono::milliseconds(100));
      progress(received_);
      // A new piece restarts the idle clock, so the limit is on silence and not on the whole
      // download. With 10000 ms, a transfer of an hour goes on as long as no gap exceeds ten
      // seconds.
      if (pieces_ != seen) {
        seen = pieces_;
        last = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(idle_ms)) {
        return false;
      }
    }
    progress(received_);
    return true;
  }
  u64 received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  bool write_failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return write_failed_;
  }

 private:
  std::mutex mutex_;  // guards everything below
  std::FILE* out_ = nullptr;
  std::condition_variable changed_;
  u64 received_ = 0;
  u64 pieces_ = 0;
  bool ended_ = false;
  bool write_failed_ = false;
};

void ShowProgress(u64 done, u64 total) {
  const int width = 40;
  // An empty file counts as complete, which also avoids dividing by zero. At 25 of 100 bytes,
  // `part` is 0.25: 10 marks and 30 blanks. The bar is capped at 40 because a file that grew can
  // pass its expected size; the printed percentage is not capped.
  const double part = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  const int filled = static_cast<int>((part > 1.0 ? 1.0 : part) * width);
  // The carriage return redraws the same line. The string of marks must be at least `width` long,
  // since the precision only cuts it and cannot lengthen it.
  std::fprintf(stderr, "\r[%.*s%*s] %3d%% %.1f MiB", filled, "########################################",
               width - filled, "", static_cast<int>(part * 100.0), static_cast<double>(done) / (1 << 20));
  std::fflush(stderr);
}

int RunGet(int argc, char** argv) {
  SessionOptions options;
  std::string remote_path, local_path;
  CommandLine cli("get", "HOST[:PORT] USER REMOTE [LOCAL] [options]",
                  (std::string("Downloads a file of the server into LOCAL (default: its name in the current\n"
                               "folder), with a progress bar when standard error is a terminal. The file is\n"
                               "written beside LOCAL first and renamed when complete.\n") +
                   kPathNote)
                      .c_str());
  cli.AddSession(&options);
  cli.app().add_option("REMOTE", remote_path, "the file on the server")->required();
  cli.app().add_option("LOCAL", local_path, "where to save it");
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  const std::string remote = RemotePath(remote_path);
  const std::string local = !local_path.empty() ? local_path : BaseName(remote);
  if (local.empty()) return cli.Fail("REMOTE names no file; give LOCAL");
  // The sink outlives the session: the link's thread may hold a late piece.
  FileWriterSink sink;
  Session session;
  if (const int status = session.Open(options); status != 0) return status;
  QDBasicClient* link = session.client();
  FileStatusRecord record;
  if (!RemoteStatus(link, remote, &record)) {
    std::fprintf(stderr, "qdlql get: %s: no such file, or the server does not serve it\n", remote.c_str());
    return kExitFailed;
  }
  if ((record.attribute & 0x10) != 0) {
    std::fprintf(stderr, "qdlql get: %s is a folder\n", remote.c_str());
    return kExitFailed;
  }
  // The partial file is created only after login and status check, so a refused request leaves
  // nothing behind. An older .part file of that name is overwritten, while LOCAL stays untouched
  // until the rename.
  const std::string partial = local + ".part";
  std::FILE* out = std::fopen(partial.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "qdlql get: cannot write %s: %s\n", partial.c_str(), std::strerror(errno));
    return kExitCannotWrite;
  }
  sink.SetOut(out);
  NetFileContext context = {link, 0, {0, 0}};
  // The same cookie and path go into the fetch and into the cancel below, so they must stay
  // together in both.
  const u32 cookie = std::random_device()();
  NetFileFetchParams fetch = {cookie, 0, remote.c_str(), &sink, 0, 0, 0};
  const bool tty = isatty(STDERR_FILENO) != 0;
  bool ok = QenNetFile_Command2(NETFILE_FETCH, &context, &fetch) != 0;
  if (!ok) std::fprintf(stderr, "qdlql get: the server does not take downloads\n");
  if (ok && !sink.Wait(options.timeout_ms, [&](u64 done) {
        if (tty) ShowProgress(done, record.size);
      })) {
    NetFileCancelFetchParams cancel = {cookie, 0, remote.c_str()};
    QenNetFile_Command2(NETFILE_CANCEL_FETCH, &context, &cancel);
    std::fprintf(stderr, "%sqdlql get: the download broke off after %llu bytes\n", tty ? "\n" : "",
                 static_cast<unsigned long long>(sink.received()));
    ok = false;
  }
  // The file is closed on success and failure alike, before it is removed or renamed. From here
  // on, pieces still under way after a cancel are dropped.
  const bool closed = sink.CloseOut();
  if (tty && ok) std::fputc('\n', stderr);
  if (ok && (sink.write_failed() || !closed)) {
    std::fprintf(stderr, "qdlql get: cannot write %s\n", partial.c_str());
    std::remove(partial.c_str());
    return kExitCannotWrite;
  }
  if (!ok) {
    std::remove(partial.c_str());
    return kExitFailed;
  }
  // On POSIX systems the rename replaces an existing LOCAL in one step, so LOCAL holds either its
  // old content or the finished download.
  if (std::rename(partial.c_str(), local.c_str()) != 0) {
    std::fprintf(stderr, "qdlql get: cannot write %s: %s\n", local.c_str(), std::strerror(errno));
    std::remove(partial.c_str());
    return kExitCannotWrite;
  }
  // A different size is only a note: the stream did reach its end, so the file is kept and the
  // command succeeds.
  if (sink.received() != record.size)
    std::fprintf(stderr, "qdlql get: note: %s changed while it was read (%llu bytes, %llu expected)\n",
                 remote.c_str(), static_cast<unsigned long long>(sink.received()),
                 static_cast<unsigned long long>(record.size));
  std::printf("%s -> %s: %llu bytes\n", remote.c_str(), local.c_str(),
              static_cast<unsigned long long>(sink.received()));
  std::fflush(stdout);
  return 0;
}

// --- put --------------------------------------------------------------------------

int RunPut(int argc, char** argv) {
  SessionOptions options;
  std::string local, remote_path;
  CommandLine cli("put", "HOST[:PORT] USER LOCAL REMOTE [options]",
                  (std::string("Uploads LOCAL as REMOTE (created or replaced) where the server lets its user\n"
                               "write (AllowFileWrites and FileRoots on the server).\n") +
                   kPathNote)
                      .c_str());
  cli.AddSession(&options);
  cli.app().add_option("LOCAL", local, "the file to upload")->required();
  cli.app().add_option("REMOTE", remote_path, "its path on the server")->required();
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  const std::string remote = RemotePath(remote_path);
  // The local file is opened before the login, so an unreadable one fails without contacting the
  // server. Every early return after this has to close it.
  std::FILE* in = std::fopen(local.c_str(), "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "qdlql put: cannot read %s: %s\n", local.c_str(), std::strerror(errno));
    return kExitCannotWrite;
  }
  Session session;
  if (const int status = session.Open(options); status != 0) {
    std::fclose(in);
    return status;
  }
  NetFileContext context = {session.client(), 0, {0, 0}};
  NetFileOpenParams open = {remote.c_str(), QD_File::modeCreate | QD_File::modeWrite | QD_File::typeBinary, 0, 0,
                            nullptr};
  if (QenNetFile_Command2(NETFILE_OPEN, &context, &open) == 0) {
    std::fclose(in);
    std::fprintf(stderr, "qdlql put: the server refused to write %s\n", remote.c_str());
    return kExitFailed;
  }
  std::vector<u8> buffer(60000);
  u64 sent = 0;
  bool ok = true;
  for (;;) {
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart after
    // the loop and has to be asked before fclose.
    if (n == 0) break;
    NetFileWriteParams write = {buffer.data(), static_cast<u32>(n), 0};
    if (QenNetFile_Command2(NETFILE_WRITE, &context, &write) == 0) {
      ok = false;
      break;
    }
    sent += n;
  }
  const bool read_failed = std::ferror(in) != 0;
  std::fclose(in);
  NetFileValueParams length = {0};
  // The length is answered after every write before it was served.
  if (ok && QenNetFile_Command2(NETFILE_GET_LENGTH, &context, &length) == 0) ok = false;
  // The remote file is closed before any result is judged, so each way out below leaves no open
  // handle behind.
  QenNetFile_Command2(NETFILE_CLOSE, &context, nullptr);
  if (read_failed) {
    std::fprintf(stderr, "qdlql put: cannot read %s\n", local.c_str());
    return kExitCannotWrite;
  }
  // Accepted writes are not taken as proof; the length the server reports must equal the bytes
  // sent. An empty file passes without a single write, as 0 equals 0.
  if (!ok || length.value != sent) {
    std::fprintf(stderr, "qdlql put: the upload of %s broke off (%llu of %llu bytes on the server)\n",
                 remote.c_str(), static_cast<unsigned long long>(length.value),
                 static_cast<unsigned long long>(sent));
    return kExitFailed;
  }
  std::printf("%s -> %s: %llu bytes\n", local.c_str(), remote.c_str(), static_cast<unsigned long long>(sent));
  std::fflush(stdout);
  return 0;
}

// All names in this file are local to it, so these objects are the only way to its commands. They
// are built before main, and a linker may drop the file from a static library because nothing
// outside refers to it.
const CommandRegistrar kLs({"ls", "list a folder of the server with sizes and times", RunLs});
const CommandRegistrar kGet({"get", "download a file of the server", RunGet});
const CommandRegistrar kPut({"put", "upload a file to the server", RunPut});

}  // namespace
}  // namespace qdlql
