// The drive and host tables, the parsing of Windows-form paths, and the
// case-insensitive lookup of native names with its bounded cache.
#include "platform/path_map.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plat {
namespace {

// Turns Windows-form paths into native ones and back. Parse splits a path and joins it to a drive
// or host folder from g_tables without touching the disk. ResolvePath returns that spelling if it
// exists and otherwise hands the parts to ResolveFolded, which walks down from the root folder,
// scans folders for a matching name and remembers corrected prefixes in g_cache. CanonicalPath
// builds on ResolvePath, and ToWindowsPath goes the other way over the same tables. Tables and
// cache have a mutex each, and no function here holds both at once. The public functions that use
// the tables run EnsureTables before they lock them.
constexpr std::size_t kMaxWindowsPath = 259;

bool IsSep(char c) { return c == '\\' || c == '/'; }
// Folds A to Z only, whatever the locale. Bytes from 0x80 up pass unchanged, so names that differ
// in the case of an accented letter stay different.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string FoldText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = FoldAscii(c);
  return out;
}

bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// Adds the separator only where dir lacks one, so the root "/" and "a" give "/a", not "//a".
std::string JoinNative(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// A native table folder: absolute, no NUL, no trailing "/" except the root.
std::optional<std::string> CleanFolder(std::string_view folder) {
  if (folder.empty() || folder[0] != '/' || folder.find('\0') != std::string_view::npos) return std::nullopt;
  std::string out(folder);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// ---- The tables ------------------------------------------------------------

struct Tables {
  // Indexed by folded letter minus 'a': "C:" and "c:" both use slot 2.
  std::array<std::string, 26> drives;                     // "" = unmapped
  std::vector<std::pair<std::string, std::string>> hosts;  // folded host name -> folder
};

// Path lookups take this shared and run side by side; the functions that change a table take it
// exclusively.
std::shared_mutex g_tables_mu;
Tables g_tables;  // guarded by g_tables_mu
std::once_flag g_tables_once;

// Builds a complete new table or returns nullopt at the first bad entry, so a caller never sees
// half a setting. "C=/;d:=/srv/rec/" fills slot 2 with "/" and slot 3 with "/srv/rec". A letter
// given twice keeps its last folder, and empty entries between semicolons are skipped.
std::optional<std::array<std::string, 26>> ParseDrives(std::string_view setting) {
  std::array<std::string, 26> drives;
  std::size_t pos = 0;
  // With "<=" an empty setting still gets one pass, whose empty entry is skipped. The result is
  // then a valid table with no drive mapped, not a failure.
  while (pos <= setting.size()) {
    std::size_t end = setting.find(';', pos);
    if (end == std::string_view::npos) end = setting.size();
    std::string_view entry = setting.substr(pos, end - pos);
    pos = end + 1;
    if (entry.empty()) continue;
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view letter = entry.substr(0, eq);
    if (letter.size() == 2 && letter[1] == ':') letter = letter.substr(0, 1);
    if (letter.size() != 1 || !IsAsciiLetter(letter[0])) return std::nullopt;
    auto folder = CleanFolder(entry.substr(eq + 1));
    if (!folder) return std::nullopt;
    drives[FoldAscii(letter[0]) - 'a'] = *folder;
  }
  return drives;
}

// Same entry format and all-or-nothing rule as ParseDrives, with a folded host name as the key.
// Order matters: ToWindowsPath prefers the earlier of two hosts whose folders are equally deep.
std::optional<std::vector<std::pair<std::string, std::string>>> ParseHosts(std::string_view setting) {
  std::vector<std::pair<std::string, std::string>> hosts;
  std::size_t pos = 0;
  while (pos <= setting.size()) {
    std::size_t end = setting.find(';', pos);
    if (end == std::string_view::npos) end = setting.size();
    std::string_view entry = setting.substr(pos, end - pos);
    pos = end + 1;
    if (entry.empty()) continue;
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    std::string_view host = entry.substr(0, eq);
    // A separator in a host name could never match, because Parse ends the host at the first
    // separator.
    if (std::any_of(host.begin(), host.end(), [](char c) { return IsSep(c) || c == '\0'; })) return std::nullopt;
    auto folder = CleanFolder(entry.substr(eq + 1));
    if (!folder) return std::nullopt;
    std::string key = FoldText(host);
    auto it = std::find_if(hosts.begin(), hosts.end(), [&](const auto& h) { return h.first == key; });
    if (it != hosts.end()) {
      // A repeated host takes the later folder but keeps its first place in the list.
      it->second = *folder;
    } else {
      hosts.emplace_back(key, *folder);
    }
  }
  return hosts;
}

// The caller must hold g_tables_mu exclusively. Drives and hosts are parsed apart, so a malformed
// host setting does not undo a good drive setting. A drive setting replaces the built-in "C:" as
// well: with only "D=/srv/rec", "C:" is unmapped.
void LoadDefaultsLocked() {
  g_tables = Tables{};
  g_tables.drives[2] = "/";
  if (const char* env = std::getenv("QDLQL_DRIVES")) {
    if (auto drives = ParseDrives(env)) g_tables.drives = *drives;
  }
  if (const char* env = std::getenv("QDLQL_UNC_HOSTS")) {
    if (auto hosts = ParseHosts(env)) g_tables.hosts = *hosts;
  }
}

// Must run before the caller locks g_tables_mu: the first call takes that mutex itself and would
// deadlock under a lock already held by the same thread.
void EnsureTables() {
  std::call_once(g_tables_once, [] {
    std::unique_lock lock(g_tables_mu);
    LoadDefaultsLocked();
  });
}

// ---- The name cache --------------------------------------------------------

std::mutex g_cache_mu;
// Keys are the root folder, a \x01 byte and the folded components, such as
// "/srv/rec\x01/cam/a.db"; values are native paths with the spelling found on disk.
std::unordered_map<std::string, std::string> g_cache;  // guarded by g_cache_mu
PathCacheStats g_stats;                                // guarded by g_cache_mu

std::optional<std::string> CacheFind(const std::string& key) {
  std::lock_guard lock(g_cache_mu);
  auto it = g_cache.find(key);
  if (it == g_cache.end()) return std::nullopt;
  return it->second;
}

void CacheErase(const std::string& key) {
  std::lock_guard lock(g_cache_mu);
  g_cache.erase(key);
  ++g_stats.stale;
}

void CachePut(std::string key, std::string value) {
  std::lock_guard lock(g_cache_mu);
  // When full, the whole cache is dropped instead of single entries. That keeps the bound without
  // tracking use, and later lookups fill it again.
  if (g_cache.size() >= kPathCacheCapacity) g_cache.clear();
  g_cache[std::move(key)] = std::move(value);
}

void CountLookup(bool hit) {
  std::lock_guard lock(g_cache_mu);
  ++(hit ? g_stats.hits : g_stats.misses);
}

bool Exists(const std::string& native) {
  struct stat st;
  // lstat looks at the link itself, so a symbolic link counts as existing even when its target is
  // gone.
  return ::lstat(native.c_str(), &st) == 0;
}

// The entry of dir whose name equals name without regard to ASCII case; the
// smallest such name in byte order when there are several.
std::optional<std::string> ScanFolder(const std::string& dir, std::string_view name) {
  DIR* d = ::opendir(dir.c_str());
  // A folder that cannot be opened looks the same as one without a match; ResolveFolded then keeps
  // the given spelling.
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* e = ::readdir(d)) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    // readdir returns entries in no fixed order, so taking the smallest match makes the result
    // repeatable: with "CAM" and "Cam" present, "cam" gives "CAM".
    if (EqualsFolded(entry, name) && (!best || entry < *best)) best = std::string(entry);
  }
  ::closedir(d);
  return best;
}

// ---- Parsing ---------------------------------------------------------------

struct Parsed {
  MappedPath mapped;
  // What is left after "." and ".." are removed, spelled as given. ResolveFolded walks these, not
  // the joined text.
  std::vector<std::string> components;
};

// Works on text alone: ".." drops the component before it without asking whether that is a link.
// "C:\a\..\b\" gives the components {"b"}, the Windows form "C:\b\" and, with "C:" at "/", the
// native path "/b/".
std::optional<Parsed> Parse(std::string_view path) {
  if (path.empty() || path.size() > kMaxWindowsPath || path.find('\0') != std::string_view::npos) return std::nullopt;
  EnsureTables();
  Parsed out;
  std::string_view rest;
  std::string prefix;
  if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':') {
    rest = path.substr(2);
    if (!rest.empty() && !IsSep(rest[0])) return std::nullopt;  // "C:a" is relative to a drive's current folder
    std::shared_lock lock(g_tables_mu);
    out.mapped.root = g_tables.drives[FoldAscii(path[0]) - 'a'];
    prefix = std::string(path.substr(0, 2));
  } else if (path.size() >= 3 && IsSep(path[0]) && IsSep(path[1])) {
    std::string_view after = path.substr(2);
    std::size_t end = 0;
    while (end < after.size() && !IsSep(after[end])) ++end;
    std::string_view host = after.substr(0, end);
    // Device forms such as "\\?\C:\a" have the shape of a host path with the host "?", so they are
    // turned away here before the host lookup.
    if (host.empty() || host == "?" || host == ".") return std::nullopt;
    rest = after.substr(end);
    std::string key = FoldText(host);
    std::shared_lock lock(g_tables_mu);
    for (const auto& [name, folder] : g_tables.hosts) {
      if (name == key) out.mapped.root = folder;
    }
    prefix = "\\\\" + std::string(host);
  } else {
    return std::nullopt;
  }
  // An unmapped drive has an empty slot and an unknown host leaves root empty, so this one test
  // covers both.
  if (out.mapped.root.empty()) return std::nullopt;

  std::size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && IsSep(rest[pos])) ++pos;
    std::size_t end = pos;
    while (end < rest.size() && !IsSep(rest[end])) ++end;
    std::string_view comp = rest.substr(pos, end - pos);
    pos = end;
    // comp is empty when only separators were left, as at the end of "\a\".
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      // Nothing is left to remove, so this ".." would climb above the mapped folder. "C:\a\..\.."
      // is refused here although "C:\a\.." is fine.
      if (out.components.empty()) return std::nullopt;
      out.components.pop_back();
      continue;
    }
    out.components.emplace_back(comp);
  }
  out.mapped.trailing_separator = !rest.empty() && IsSep(rest.back());
  out.mapped.depth = out.components.size();

  out.mapped.native = out.mapped.root;
  out.mapped.windows = prefix;
  for (const std::string& comp : out.components) {
    out.mapped.native = JoinNative(out.mapped.native, comp);
    out.mapped.windows += '\\';
    out.mapped.windows += comp;
  }
  // A bare root gets its backslash even if the caller left it out: "C:" becomes "C:\".
  if (out.components.empty() || out.mapped.trailing_separator) out.mapped.windows += '\\';
  if (out.mapped.trailing_separator && out.mapped.native.back() != '/') out.mapped.native += '/';
  return out;
}

// The case-insensitive walk. Called only when the path does not exist as spelled.
std::string ResolveFolded(const Parsed& parsed) {
  const MappedPath& m = parsed.mapped;
  const std::size_t n = parsed.components.size();
  std::string key = m.root;
  key += '\x01';
  // ends[k] is the key length after k components, so one string yields the key of every prefix by
  // cutting it there. ends[0] covers just the root and the \x01 byte.
  std::vector<std::size_t> ends(n + 1, key.size());
  for (std::size_t i = 0; i < n; ++i) {
    key += '/';
    key += FoldText(parsed.components[i]);
    ends[i + 1] = key.size();
  }

  std::string cur = m.root;
  std::size_t start = 0;
  // Tries the longest prefix first, so the walk restarts as deep as possible. For three components
  // with only the first two cached, start becomes 2 and one component is left to look up.
  for (std::size_t k = n; k >= 1; --k) {
    std::string prefix_key = key.substr(0, ends[k]);
    auto cached = CacheFind(prefix_key);
    if (!cached) continue;
    if (Exists(*cached)) {
      cur = *cached;
      start = k;
      break;
    }
    // The cached name has vanished from disk; drop it and try the next shorter prefix.
    CacheErase(prefix_key);
  }
  // Only a cached full path counts as a hit. A shorter prefix saves work but is counted as a miss.
  CountLookup(start == n && n > 0);

  // Cached prefixes came from a corrected walk, so everything below one is cached too.
  bool corrected = start > 0;
  for (std::size_t i = start; i < n; ++i) {
    std::string candidate = JoinNative(cur, parsed.components[i]);
    if (Exists(candidate)) {
      cur = std::move(candidate);
    } else if (auto name = ScanFolder(cur, parsed.components[i])) {
      cur = JoinNative(cur, *name);
      corrected = true;
    } else {
      // Nothing by that name: the rest keeps its spelling (a file to be created).
      for (std::size_t j = i; j < n; ++j) cur = JoinNative(cur, parsed.components[j]);
      break;
    }
    // Prefixes that matched as spelled from the root down are not stored, as they need no folder
    // scan. Once one name was corrected, the deeper ones are stored even if their own spelling was
    // right. Names that were not found break out above and are never cached, so a file created
    // later is seen.
    if (corrected) CachePut(key.substr(0, ends[i + 1]), cur);
  }
  if (m.trailing_separator && cur.back() != '/') cur += '/';
  return cur;
}

}  // namespace

std::optional<MappedPath> MapPath(std::string_view windows_path) {
  auto parsed = Parse(windows_path);
  if (!parsed) return std::nullopt;
  return std::move(parsed->mapped);
}

std::string NormalizeWindowsPath(std::string_view windows_path) {
  auto parsed = Parse(windows_path);
  return parsed ? parsed->mapped.windows : std::string();
}

std::optional<std::string> ResolvePath(std::string_view windows_path) {
  auto parsed = Parse(windows_path);
  if (!parsed) return std::nullopt;
  // The usual case ends here with one lstat and no cache access. A path that is just the mapped
  // root is returned without checking that it exists.
  if (parsed->components.empty() || Exists(parsed->mapped.native)) return parsed->mapped.native;
  return ResolveFolded(*parsed);
}

// Picks the deepest mapping that covers the path. With "C:" at "/" and "D:" at "/srv/rec",
// "/srv/rec/a.avi" is covered to depth 0 and depth 2, so the result is "D:\a.avi".
std::string ToWindowsPath(std::string_view native_path) {
  if (native_path.empty() || native_path[0] != '/' || native_path.find('\0') != std::string_view::npos) return {};
  EnsureTables();
  std::vector<std::string_view> comps;
  std::size_t pos = 0;
  while (pos < native_path.size()) {
    while (pos < native_path.size() && native_path[pos] == '/') ++pos;
    std::size_t end = native_path.find('/', pos);
    if (end == std::string_view::npos) end = native_path.size();
    std::string_view comp = native_path.substr(pos, end - pos);
    pos = end;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      // At the root ".." is simply dropped, as a native path treats it, whereas Parse refuses it.
      if (!comps.empty()) comps.pop_back();
      continue;
    }
    comps.push_back(comp);
  }
  const bool trailing = native_path.size() > 1 && native_path.back() == '/';

  // Returns how many leading components of the path the folder takes up, or nullopt if it does not
  // contain the path. Whole components are compared with case, so "/srv/rec" does not cover
  // "/srv/rec2/a".
  auto covered = [&](const std::string& root) -> std::optional<std::size_t> {
    std::size_t depth = 0;
    std::size_t p = 0;
    while (p < root.size()) {
      while (p < root.size() && root[p] == '/') ++p;
      if (p >= root.size()) break;
      std::size_t e = root.find('/', p);
      if (e == std::string::npos) e = root.size();
      if (depth >= comps.size() || comps[depth] != std::string_view(root).substr(p, e - p)) return std::nullopt;
      ++depth;
      p = e;
    }
    return depth;
  };

  std::string prefix;
  std::optional<std::size_t> best;
  {
    std::shared_lock lock(g_tables_mu);
    for (int d = 0; d < 26; ++d) {
      if (g_tables.drives[d].empty()) continue;
      auto depth = covered(g_tables.drives[d]);
      // The strict ">" lets the first of equally deep mappings win, which puts lower letters
      // before higher ones and drives before hosts.
      if (depth && (!best || *depth > *best)) {
        best = depth;
        prefix = std::string(1, static_cast<char>('A' + d));
        prefix += ':';
      }
    }
    for (const auto& [host, folder] : g_tables.hosts) {
      auto depth = covered(folder);
      if (depth && (!best || *depth > *best)) {
        best = depth;
        prefix = "\\\\" + host;
      }
    }
  }
  if (!best) return {};
  std::string out = prefix;
  for (std::size_t i = *best; i < comps.size(); ++i) {
    out += '\\';
    out.append(comps[i]);
  }
  // The path is the mapped folder itself, so "C:" needs its backslash to mean the root.
  if (*best == comps.size() || trailing) out += '\\';
  return out;
}

std::optional<std::string> CanonicalPath(std::string_view windows_path) {
  auto native = ResolvePath(windows_path);
  if (!native) return std::nullopt;
  // Trailing slashes go first, so that the split below finds a name after the last "/". The result
  // therefore has none either, except for the root.
  std::string existing = *native;
  while (existing.size() > 1 && existing.back() == '/') existing.pop_back();
  std::string tail;
  // Each round moves the last name from existing to tail until realpath succeeds. With only
  // "/srv/rec" present, "/srv/rec/new/x.avi" takes three calls: tail becomes "x.avi", then
  // "new/x.avi", and is joined to the real form of "/srv/rec".
  for (int guard = 0; guard < 512; ++guard) {
    if (char* real = ::realpath(existing.c_str(), nullptr)) {
      std::string out(real);
      std::free(real);
      if (!tail.empty()) out = JoinNative(out, tail);
      return out;
    }
    // Only a missing name may be peeled off. Other errors, such as a denied folder or a loop of
    // links, say nothing about what exists, so the path is given up.
    if (errno != ENOENT) return std::nullopt;
    std::size_t slash = existing.rfind('/');
    if (slash == std::string::npos || existing == "/") return std::nullopt;
    std::string name = existing.substr(slash + 1);
    tail = tail.empty() ? name : name + "/" + tail;
    existing = slash == 0 ? "/" : existing.substr(0, slash);
  }
  return std::nullopt;
}

bool PathIsWithin(std::string_view native_path, std::string_view native_root) {
  while (native_root.size() > 1 && native_root.back() == '/') native_root.remove_suffix(1);
  if (native_root.empty() || native_path.empty() || native_path[0] != '/') return false;
  // The test below would fail for "/": in "/srv" the byte after the root is "s", not a separator.
  if (native_root == "/") return true;
  if (native_path.substr(0, native_root.size()) != native_root) return false;
  // The byte after the root must end a component; otherwise "/srv/rec2" would pass as lying within
  // "/srv/rec".
  return native_path.size() == native_root.size() || native_path[native_root.size()] == '/';
}

bool SetDriveMapping(char drive_letter, std::string_view native_folder) {
  if (!IsAsciiLetter(drive_letter)) return false;
  std::string folder;
  if (!native_folder.empty()) {
    auto clean = CleanFolder(native_folder);
    if (!clean) return false;
    folder = *clean;
  }
  // Without this, a later first use would load the defaults over the mapping set here.
  EnsureTables();
  {
    std::unique_lock lock(g_tables_mu);
    g_tables.drives[FoldAscii(drive_letter) - 'a'] = folder;
  }
  // Runs after the table lock is released, so the two mutexes are never nested.
  ClearPathCache();
  return true;
}

bool SetHostMapping(std::string_view host, std::string_view native_folder) {
  if (host.empty() || std::any_of(host.begin(), host.end(), [](char c) { return IsSep(c) || c == '\0'; })) {
    return false;
  }
  std::string folder;
  if (!native_folder.empty()) {
    auto clean = CleanFolder(native_folder);
    if (!clean) return false;
    folder = *clean;
  }
  EnsureTables();
  std::string key = FoldText(host);
  {
    std::unique_lock lock(g_tables_mu);
    auto& hosts = g_tables.hosts;
    // Setting a known host removes it and adds it at the end, so it also loses its earlier place
    // when ToWindowsPath breaks a tie.
    hosts.erase(std::remove_if(hosts.begin(), hosts.end(), [&](const auto& h) { return h.first == key; }),
                hosts.end());
    if (!folder.empty()) hosts.emplace_back(key, folder);
  }
  ClearPathCache();
  return true;
}

bool LoadDriveMappings(std::string_view setting) {
  // Parsed before anything is locked or changed, so a malformed text leaves both the table and the
  // cache alone.
  auto drives = ParseDrives(setting);
  if (!drives) return false;
  EnsureTables();
  {
    std::unique_lock lock(g_tables_mu);
    g_tables.drives = *drives;
  }
  ClearPathCache();
  return true;
}

bool LoadHostMappings(std::string_view setting) {
  auto hosts = ParseHosts(setting);
  if (!hosts) return false;
  EnsureTables();
  {
    std::unique_lock lock(g_tables_mu);
    g_tables.hosts = *hosts;
  }
  ClearPathCache();
  return true;
}

void ResetPathMappings() {
  EnsureTables();
  {
    std::unique_lock lock(g_tables_mu);
    // Reads the environment again, so a setting changed since the first use takes effect here.
    LoadDefaultsLocked();
  }
  ClearPathCache();
}

PathCacheStats GetPathCacheStats() {
  std::lock_guard lock(g_cache_mu);
  // The entry count is taken from the map at this moment; the entries field of g_stats itself is
  // never updated.
  PathCacheStats out = g_stats;
  out.entries = g_cache.size();
  return out;
}

void ClearPathCache() {
  std::lock_guard lock(g_cache_mu);
  g_cache.clear();
  // The counters restart with the cache, so they cover the time since the last clear or mapping
  // change.
  g_stats = PathCacheStats{};
}

}  // namespace plat
