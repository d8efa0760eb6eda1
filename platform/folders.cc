// The program folder through dladdr, the Windows folder from its setting or the
// per-user data folder, and the file of a loaded module.
#include "platform/folders.h"

#include <dlfcn.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/path_map.h"

// The installed private folder, relative to the library's folder and to the
// programs' folder; the build sets both from its install layout.
#ifndef QDLQL_PRIVATE_FROM_LIBRARY
#define QDLQL_PRIVATE_FROM_LIBRARY "qdlql"
#endif
#ifndef QDLQL_PRIVATE_FROM_PROGRAMS
#define QDLQL_PRIVATE_FROM_PROGRAMS "../lib/qdlql"
#endif

namespace plat {
namespace {

std::mutex g_override_mu;
std::string g_program_override;  // guarded by g_override_mu
std::string g_windows_override;  // guarded by g_override_mu

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string Canonical(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out(real);
  std::free(real);
  return out;
}

std::string FolderOf(const std::string& file) {
  std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return {};
  return file.substr(0, slash + 1);
}

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

// Creates folder and its missing parents with mode 0700.
bool MakeFolders(const std::string& folder) {
  std::string partial;
  std::size_t pos = 0;
  while (pos < folder.size()) {
    std::size_t end = folder.find('/', pos + 1);
    if (end == std::string::npos) end = folder.size();
    partial = folder.substr(0, end);
    pos = end;
    if (partial.empty() || partial == "/") continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

std::string NativeProgramFolder() {
  {
    std::lock_guard lock(g_override_mu);
    if (!g_program_override.empty()) return WithSlash(g_program_override);
  }
  Dl_info info;
  struct link_map* map = nullptr;
  std::string file;
  if (::dladdr1(reinterpret_cast<void*>(&NativeProgramFolder), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] == '/') {
    file = Canonical(map->l_name);
  }
  bool in_library = !file.empty();
  if (!in_library) file = Canonical(ExecutablePath());  // code linked into the executable itself
  const std::string folder = FolderOf(file);
  if (folder.empty()) return folder;
  return PrivateFolderOf(folder, in_library ? QDLQL_PRIVATE_FROM_LIBRARY : QDLQL_PRIVATE_FROM_PROGRAMS);
}

std::string PrivateFolderOf(const std::string& module_folder, std::string_view private_relative) {
  if (module_folder.empty() || private_relative.empty()) return module_folder;
  const std::string candidate = WithSlash(module_folder) + std::string(private_relative);
  struct stat st;
  if (::stat(candidate.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return module_folder;
  const std::string canonical = Canonical(candidate);
  return canonical.empty() ? module_folder : WithSlash(canonical);
}

std::string ProgramFolder() {
  std::string native = NativeProgramFolder();
  return native.empty() ? std::string() : ToWindowsPath(native);
}

std::string NativeWindowsFolder() {
  {
    std::lock_guard lock(g_override_mu);
    if (!g_windows_override.empty()) return WithSlash(g_windows_override);
  }
  const char* setting = std::getenv("QDLQL_WINDOWS_DIR");
  if (setting != nullptr && setting[0] == '/') return WithSlash(setting);
  std::string folder;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') {
    folder = std::string(data_home) + "/qdlql/windows";
  } else {
    std::string home = HomeFolder();
    if (home.empty()) return {};
    folder = home + "/.local/share/qdlql/windows";
  }
  if (!MakeFolders(folder)) return {};
  return WithSlash(folder);
}

std::string WindowsFolder() {
  std::string native = NativeWindowsFolder();
  return native.empty() ? std::string() : ToWindowsPath(native);
}

void SetProgramFolderOverride(const std::string& native_folder) {
  std::lock_guard lock(g_override_mu);
  g_program_override = native_folder;
}

void SetWindowsFolderOverride(const std::string& native_folder) {
  std::lock_guard lock(g_override_mu);
  g_windows_override = native_folder;
}

std::string ModuleFilePath(void* module) {
  if (module == nullptr) return ExecutablePath();
  // A dlopen handle is only taken when it is one of the loaded modules: the list
  // of link maps is walked and compared, never dereferenced on trust.
  void* self = ::dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
  if (self == nullptr) return {};
  struct link_map* map = nullptr;
  std::string out;
  if (::dlinfo(self, RTLD_DI_LINKMAP, &map) == 0) {
    while (map != nullptr && map->l_prev != nullptr) map = map->l_prev;
    for (; map != nullptr; map = map->l_next) {
      if (static_cast<void*>(map) != module) continue;
      if (map->l_name != nullptr && map->l_name[0] == '/') {
        out = map->l_name;
      } else if (map->l_name == nullptr || map->l_name[0] == '\0') {
        out = ExecutablePath();  // the program itself
      }
      break;
    }
  }
  ::dlclose(self);
  return out;
}

std::optional<std::string> ModuleFolder(void* module) {
  std::string file = ModuleFilePath(module);
  if (file.empty()) return std::nullopt;
  std::string canonical = Canonical(file);
  std::string folder = FolderOf(canonical.empty() ? file : canonical);
  if (folder.empty()) return std::nullopt;
  return folder;
}

std::string CurrentFolder() {
  std::vector<char> buf(PATH_MAX + 1);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return {};
  return ToWindowsPath(buf.data());
}

bool FolderCanBeEntered(std::string_view windows_path) {
  auto native = ResolvePath(windows_path);
  if (!native) return false;
  struct stat st;
  return ::stat(native->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(native->c_str(), X_OK) == 0;
}

}  // namespace plat
