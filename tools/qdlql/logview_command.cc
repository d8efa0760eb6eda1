// qdlql logview: the backup, delete or merge log viewer of a log folder on this
// machine, as a window for a person at a desktop, or rendered offscreen to a PNG.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>

#include "client/ui/log_view.h"
#include "client/ui/qt_dialogs.h"
#include "core/app_folders.h"
#include "core/path_helpers.h"
#include "platform/path_map.h"
#include "tools/qdlql/command.h"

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

void LogviewUsage(bool to_stdout) {
  std::fprintf(to_stdout ? stdout : stderr,
               "usage: qdlql logview FOLDER [--kind backup|delete|merge] [--child] [--screenshot FILE]\n"
               "Opens the log viewer over the log files of FOLDER (Backup2024.log, Delete2024.log,\n"
               "Merge2024.log, ...; a recorder folder's DataBase folder when it has one): the modal\n"
               "viewer with its year chooser, or with --child the viewer of every year. The texts\n"
               "are in the machine's language (LANG). --screenshot renders the viewer offscreen\n"
               "into FILE (PNG) and exits; it needs no display.\n"
               "Exit status: 0 shown (or saved); %d usage; %d the folder is missing or the\n"
               "screenshot could not be written; %d no display (set DISPLAY or WAYLAND_DISPLAY,\n"
               "or use --screenshot).\n",
               kExitUsage, kExitFailed, kExitNoDisplay);
}

std::string g_shot_path;  // the screenshot asked for
bool g_shot_saved = false;

void SaveAndClose(QWidget* dialog) {
  g_shot_saved = qdui::SaveScreenshot(dialog, g_shot_path);
  static_cast<QDialog*>(dialog)->done(kIdCancel);
}

int RunLogview(int argc, char** argv) {
  std::string folder;
  std::string kind_name = "backup";
  bool child = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--kind" && i + 1 < argc) kind_name = argv[++i];
    else if (arg == "--child") child = true;
    else if (arg == "--screenshot" && i + 1 < argc) g_shot_path = argv[++i];
    else if (arg == "--help" || arg == "-h") {
      LogviewUsage(true);
      return 0;
    } else if (folder.empty() && !arg.empty() && arg[0] != '-') folder = arg;
    else {
      LogviewUsage(false);
      return kExitUsage;
    }
  }
  const int kind = kind_name == "backup" ? 0 : kind_name == "delete" ? 1 : kind_name == "merge" ? 2 : -1;
  if (folder.empty() || kind < 0) {
    LogviewUsage(false);
    return kExitUsage;
  }
  std::error_code error;
  std::filesystem::path native = std::filesystem::absolute(folder, error);
  if (error || !std::filesystem::is_directory(native, error)) {
    std::fprintf(stderr, "qdlql logview: %s is not a folder\n", folder.c_str());
    return kExitFailed;
  }
  if (std::filesystem::is_directory(native / "DataBase", error)) native /= "DataBase";
  const std::string log_folder = plat::ToWindowsPath(native.lexically_normal().string()) + "\\";

  if (g_shot_path.empty() && !qdui::DisplayAvailable()) {
    std::fprintf(stderr,
                 "qdlql logview: no display to open the viewer on (DISPLAY and WAYLAND_DISPLAY are not set);\n"
                 "use --screenshot FILE to render it offscreen\n");
    return kExitNoDisplay;
  }
  if (!g_shot_path.empty() && !qdui::DisplayAvailable()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The language file lies beside the program.
  if (g_strProgramFolder.empty()) GetModuleFolder(nullptr, g_strProgramFolder);
  if (!qdui::EnsureQtApplication()) {
    std::fprintf(stderr, "qdlql logview: the window system cannot be opened\n");
    return kExitNoDisplay;
  }
  if (!g_shot_path.empty()) qdui::SetModalHookForTesting(SaveAndClose);
  if (child) {
    QWidget* viewer = qdui::LogViewCreateChild(nullptr, kind, 1, log_folder);
    if (viewer == nullptr) {
      std::fprintf(stderr, "qdlql logview: the viewer could not be made\n");
      return kExitFailed;
    }
    viewer->resize(900, 360);
    qdui::LogViewChildMessage(viewer, WM_LOGVIEW_RESIZE, 900, 360);
    if (!g_shot_path.empty()) g_shot_saved = qdui::SaveScreenshot(viewer, g_shot_path);
    else while (viewer->isVisible()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    qdui::LogViewDestroyChild(viewer);
  } else if (qdui::LogViewRunModal(nullptr, kind, 1, log_folder) < 0) {
    std::fprintf(stderr, "qdlql logview: the viewer could not be shown\n");
    return kExitFailed;
  }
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

const CommandRegistrar kLogview({"logview", "show the backup, delete or merge log viewer of a log folder", RunLogview,
                                 LogviewUsage});

}  // namespace
}  // namespace qdlql
