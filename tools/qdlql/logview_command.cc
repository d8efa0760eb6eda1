// qdlql logview: the backup, delete or merge log viewer of a log folder on this
// machine, as a window for a person at a desktop, or rendered offscreen to a PNG.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>

#include "client/qd_basic_client.h"
#include "client/qd_client.h"
#include "client/ui/log_view.h"
#include "client/ui/qt_dialogs.h"
#include "commands/net_command_table.h"
#include "commands/net_file_commands.h"
#include "commands/net_file_fetch.h"
#include "commands/net_other_commands.h"
#include "core/app_folders.h"
#include "core/path_helpers.h"
#include "eventdb/event_item_list.h"
#include "platform/path_map.h"
#include "protocol/session_format.h"
#include "tools/qdlql/command.h"
#include "tools/qdlql/command_line.h"
#include "tools/qdlql/session.h"

// The Qt application the library makes for this program lives until the process
// ends; fontconfig, below Qt's font database, keeps its configuration to the end
// and never frees it. Sanitizer builds are told about that one library only.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

namespace qdlql {
namespace {

// No display to open a window on (and no --screenshot asked for).
constexpr int kExitNoDisplay = 69;

// An empty path means that a window is wanted. The path and the result below are globals because
// the modal hook is handed nothing but the dialog.
std::string g_shot_path;  // the screenshot asked for
bool g_shot_saved = false;

// Runs as the modal hook that RunLogview installs for --screenshot. done() ends the dialog's own
// event loop, so LogViewRunModal returns without waiting for a person. The cast is unchecked, so
// the hook must be given a QDialog.
void SaveAndClose(QWidget* dialog) {
  g_shot_saved = qdui::SaveScreenshot(dialog, g_shot_path);
  static_cast<QDialog*>(dialog)->done(kIdCancel);
}

// Collects one downloaded file (log files are small: at most 64 MiB is kept).
class MemorySink : public NetFileFetchSink {
 public:
  // Exactly 67108864 bytes still fit; a piece that would pass that is dropped and marks the file
  // as too big. Pieces go on being counted after that, so Wait still runs on to the last one and
  // then reports failure.
  void OnFetchPiece(const FileFetchPiece& piece) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (data_.size() + piece.data.size() > kMaxBytes) too_big_ = true;
    else data_.append(reinterpret_cast<const char*>(piece.data.data()), piece.data.size());
    // An empty piece counts too: Wait measures silence by this counter and not by the size of the
    // data.
    ++pieces_;
    if (piece.end) ended_ = true;
    changed_.notify_all();
  }
  // Until the last piece, or nothing came for idle_ms.
  bool Wait(u32 idle_ms) {
    // The limit is on silence, not on the whole download. With idle_ms 10000, a piece that comes
    // after 9 s moves the deadline to about 19 s, so a slow but steady file is never cut off.
    std::unique_lock<std::mutex> lock(mutex_);
    u64 seen = pieces_;
    auto last = std::chrono::steady_clock::now();
    while (!ended_) {
      // The wait has no condition of its own; the loop checks the state again after each wake,
      // whether it came from a notify or from the 100 ms limit. A time-out can therefore be
      // noticed up to about 100 ms late.
      changed_.wait_for(lock, std::chrono::milliseconds(100));
      if (pieces_ != seen) {
        seen = pieces_;
        last = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(idle_ms)) {
        return false;
      }
    }
    // A file over the limit is reported as a failure only here, once its end has come.
    return !too_big_;
  }
  // Returns a copy made under the lock, so the caller can write it out without holding up
  // OnFetchPiece.
  std::string data() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }

 private:
  static constexpr std::size_t kMaxBytes = 64u << 20;
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::string data_;
  u64 pieces_ = 0;
  bool ended_ = false;
  bool too_big_ = false;
};

// Downloads the recorder's log files of a year (those the name rule takes) into
// `folder`; the exit status on failure, 0 when done.
int FetchLogFiles(const SessionOptions& options, u32 year, const std::filesystem::path& folder, int* fetched) {
  Session session;
  // The status of a failed login is handed up unchanged and becomes the program's exit status.
  if (const int status = session.Open(options); status != 0) return status;
  QDClient* client = session.client();
  if (client->GetPeerVersion() < kSessionVersionLogFileList) {
    std::fprintf(stderr, "qdlql logview: the server is too old to list its log files\n");
    return kExitFailed;
  }
  NetOtherContext other{client, 0, 0};
  NetOtherFileListParams list{};
  list.from.wYear = static_cast<u16>(year);
  list.from.wMonth = 1;
  list.from.wDay = 1;
  list.to.wYear = static_cast<u16>(year);
  list.to.wMonth = 12;
  list.to.wDay = 31;
  // The end is set to the last millisecond of 31 December so that the whole of that day falls in
  // the range.
  list.to.SetTimePart(23, 59, 59, 999);
  QenNetOther_Command2(NETOTHER_LIST_LOG_FILES, &other, &list);
  // Holds copies of the names, because the server's list is freed below before the first download
  // starts.
  std::vector<std::pair<std::string, std::string>> files;  // remote path, name
  for (int i = 0; list.result != nullptr && i < list.result->GetCount(); ++i) {
    const EventItem2* item = list.result->GetAt(i);
    const std::string& name = item->time_name;
    bool log_file = false;
    // A file of any of the three kinds is taken, whatever --kind says; the numbers 0 to 2 are the
    // ones RunLogview gives to backup, delete and merge.
    for (int kind = 0; kind <= 2; ++kind) log_file = log_file || !LogFileYear(kind, name).empty();
    // The name becomes a local file name below. One with a separator in it could lead out of the
    // target folder, so it is skipped without an error.
    if (!log_file || name.find_first_of("/\\") != std::string::npos) continue;
    std::string remote = item->folder;
    if (!remote.empty() && remote.back() != '\\') remote += '\\';
    files.emplace_back(remote + name, name);
  }
  void* pointer = list.result;
  QenFreeArray(4, &pointer);
  *fetched = 0;
  for (const auto& [remote, name] : files) {
    MemorySink sink;  // outlives its download: the cancel below ends its registration
    NetFileContext context = {client, 0, {0, 0}};
    // The cancel has to carry the same cookie and path as the fetch it ends.
    const u32 cookie = std::random_device()();
    NetFileFetchParams fetch = {cookie, 0, remote.c_str(), &sink, 0, 0, 0};
    // Wait is entered only when the fetch was accepted. The cancel is sent in either case, and
    // before the return, since the sink is a local of this round.
    if (QenNetFile_Command2(NETFILE_FETCH, &context, &fetch) == 0 || !sink.Wait(options.timeout_ms)) {
      NetFileCancelFetchParams cancel = {cookie, 0, remote.c_str()};
      QenNetFile_Command2(NETFILE_CANCEL_FETCH, &context, &cancel);
      std::fprintf(stderr, "qdlql logview: %s could not be downloaded\n", remote.c_str());
      return kExitFailed;
    }
    std::ofstream out(folder / name, std::ios::binary);
    const std::string data = sink.data();
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) {
      std::fprintf(stderr, "qdlql logview: cannot write %s\n", (folder / name).c_str());
      return kExitFailed;
    }
    ++*fetched;
  }
  return 0;
}

// Settles which form was meant, gets a folder of log files on this machine, downloading it first
// if need be, and then runs one viewer over it. From there on both forms share the same code.
int RunLogview(int argc, char** argv) {
  std::string folder;
  std::string kind_name = "backup";
  std::string year_text;
  bool child = false;
  SessionOptions options;
  CommandLine cli("logview",
                  "FOLDER [--kind backup|delete|merge] [--child] [--screenshot FILE]\n"
                  "       qdlql logview HOST[:PORT] USER YEAR [--kind ...] [--child] [--screenshot FILE] [options]",
                  "Opens the log viewer over the log files of FOLDER (Backup2024.log, Delete2024.log,\n"
                  "Merge2024.log, ...; a recorder folder's DataBase folder when it has one), or over\n"
                  "the log files of YEAR on a recorder (downloaded into a temporary folder that is\n"
                  "removed afterwards): the modal viewer with its year chooser, or with --child the\n"
                  "viewer of every year. The texts are in the machine's language (LANG).\n"
                  "--screenshot renders the viewer offscreen into FILE (PNG) and exits; it needs no\n"
                  "display. A first argument that is a folder of this machine is the first form.");
  cli.AddSession(&options, false);
  cli.app().add_option("YEAR", year_text, "the year of the recorder's log files");
  cli.app()
      .add_option("--kind", kind_name, "the kind of log (default backup)")
      ->type_name("KIND")
      ->check(CLI::IsMember({"backup", "delete", "merge"}));
  cli.app().add_flag("--child", child, "the viewer of every year");
  cli.app().add_option("--screenshot", g_shot_path, "render offscreen into FILE (PNG) and exit")->type_name("FILE");
  cli.Footer("Exit status: 0 shown (or saved); 1-4 as for login; 64 usage; 66 no password;\n"
             "68 cannot resolve the host; 70 the folder is missing, a download failed or the\n"
             "screenshot could not be written; 69 no display (set DISPLAY or WAYLAND_DISPLAY,\n"
             "or use --screenshot); 75 time-out.");
  // A negative status means go on; zero or more is the exit status, for example after --help.
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  // A first argument that names a local folder is the local form.
  std::error_code probe;
  // With an error_code a missing or unreadable path is simply not a folder, and nothing is thrown.
  // A folder wins over a host of the same name: with a folder rec1 here, "logview rec1 ann 2024"
  // is refused just below for having a USER.
  const bool local = !options.target.empty() && std::filesystem::is_directory(options.target, probe);
  // Parse lets through only the three names, so the last branch can only be merge.
  const int kind = kind_name == "backup" ? 0 : kind_name == "delete" ? 1 : 2;
  if (options.target.empty()) return cli.Fail("a FOLDER, or HOST USER YEAR, is needed");
  if (local) {
    if (!options.user.empty()) return cli.Fail("the FOLDER form takes no USER or YEAR");
    folder = options.target;
    options.target.clear();
  }
  // A lone argument that is no folder is taken for a mistyped path, not for a host without its
  // USER, hence the failure status instead of a usage error.
  if (!local && options.user.empty()) {
    std::fprintf(stderr, "qdlql logview: %s is not a folder\n", EscapeText(options.target).c_str());
    return kExitFailed;
  }
  if (!local && year_text.empty()) return cli.Fail("YEAR is needed after HOST USER");
  // Checked before any connection is made, so that a missing display does not cost a login and a
  // download.
  if (g_shot_path.empty() && !qdui::DisplayAvailable()) {
    std::fprintf(stderr,
                 "qdlql logview: no display to open the viewer on (DISPLAY and WAYLAND_DISPLAY are not set);\n"
                 "use --screenshot FILE to render it offscreen\n");
    return kExitNoDisplay;
  }
  std::error_code error;
  std::filesystem::path download;  // the remote form's temporary folder, removed at the end
  // Holds a pointer because the path is still empty here and is filled in later. It is declared
  // after the path and so is destroyed before it, on every return below; an empty path means there
  // is nothing to remove.
  struct Remover {
    std::filesystem::path* path;
    ~Remover() {
      std::error_code e;
      if (!path->empty()) std::filesystem::remove_all(*path, e);
    }
  } remover{&download};
  if (!local) {
    u32 year = 0;
    // The length and digit tests come first, so stoul gets exactly four digits and cannot throw.
    // "24" fails on its length, and "1969" on the comparison after the assignment.
    if (year_text.size() != 4 || year_text.find_first_not_of("0123456789") != std::string::npos ||
        (year = static_cast<u32>(std::stoul(year_text))) < 1970) {
      return cli.Fail("YEAR must be a year from 1970 to 9999, not \"" + EscapeText(year_text) + "\"");
    }
    download = std::filesystem::temp_directory_path(error) /
               ("qdlql-logview-" + std::to_string(std::random_device()()) + std::to_string(getpid()));
    // create_directory gives false for a folder that already exists, so one made by somebody else
    // is not taken over.
    if (error || !std::filesystem::create_directory(download, error)) {
      std::fprintf(stderr, "qdlql logview: cannot make a temporary folder\n");
      // Clearing the path keeps Remover from deleting a folder that this run did not make.
      download.clear();
      return kExitFailed;
    }
    // Replaces the mode with read, write and search for the owner alone, before any log is put in
    // the folder.
    std::filesystem::permissions(download, std::filesystem::perms::owner_all, error);
    int fetched = 0;
    // On failure the return also removes the files that had already been downloaded.
    if (const int status = FetchLogFiles(options, year, download, &fetched); status != 0) return status;
    std::printf("downloaded %d log file%s of %s\n", fetched, fetched == 1 ? "" : "s", year_text.c_str());
    folder = download.string();
  }
  std::filesystem::path native = std::filesystem::absolute(folder, error);
  if (error || !std::filesystem::is_directory(native, error)) {
    std::fprintf(stderr, "qdlql logview: %s is not a folder\n", folder.c_str());
    return kExitFailed;
  }
  // Given /srv/rec, the viewer reads /srv/rec/DataBase if that folder exists, and /srv/rec itself
  // if not.
  if (std::filesystem::is_directory(native / "DataBase", error)) native /= "DataBase";
  // The viewer is handed a Windows-style path that ends in a backslash.
  const std::string log_folder = plat::ToWindowsPath(native.lexically_normal().string()) + "\\";

  // Qt reads this variable when the application object is made, so it has to be set before
  // EnsureQtApplication. Where there is a display, the screenshot is rendered on the usual
  // platform.
  if (!g_shot_path.empty() && !qdui::DisplayAvailable()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The language file lies beside the program.
  if (g_strProgramFolder.empty()) GetModuleFolder(nullptr, g_strProgramFolder);
  if (!qdui::EnsureQtApplication()) {
    std::fprintf(stderr, "qdlql logview: the window system cannot be opened\n");
    return kExitNoDisplay;
  }
  // Has to be set before LogViewRunModal, which does not return until its dialog closes.
  if (!g_shot_path.empty()) qdui::SetModalHookForTesting(SaveAndClose);
  if (child) {
    QWidget* viewer = qdui::LogViewCreateChild(nullptr, kind, 1, log_folder);
    if (viewer == nullptr) {
      std::fprintf(stderr, "qdlql logview: the viewer could not be made\n");
      return kExitFailed;
    }
    viewer->resize(900, 360);
    // The message repeats the size given to the widget; keep the two the same.
    qdui::LogViewChildMessage(viewer, WM_LOGVIEW_RESIZE, 900, 360);
    // The child viewer has no modal loop to hook into, so the picture is taken directly. Without
    // --screenshot the loop sleeps between events and ends once the window is no longer visible.
    if (!g_shot_path.empty()) g_shot_saved = qdui::SaveScreenshot(viewer, g_shot_path);
    else while (viewer->isVisible()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    qdui::LogViewDestroyChild(viewer);
  } else if (qdui::LogViewRunModal(nullptr, kind, 1, log_folder) < 0) {
    std::fprintf(stderr, "qdlql logview: the viewer could not be shown\n");
    return kExitFailed;
  }
  // Both branches meet here. The flag starts as false, so a dialog that closed without the hook
  // having run also counts as a screenshot not written.
  if (!g_shot_path.empty()) {
    if (!g_shot_saved) {
      std::fprintf(stderr, "qdlql logview: cannot write %s\n", g_shot_path.c_str());
      return kExitFailed;
    }
    std::printf("saved the %s log viewer of %s to %s\n", kind_name.c_str(), native.string().c_str(),
                g_shot_path.c_str());
  }
  return 0;
}

// The constructor adds the command to the registry during static initialisation, so main finds it
// without naming it.
const CommandRegistrar kLogview({"logview", "show the backup, delete or merge log viewer of a log folder", RunLogview});

}  // namespace
}  // namespace qdlql
