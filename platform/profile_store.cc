// The ini-file store: parsing and printing the line model, the bounded reader and
// the locked rewrite through a flushed sibling temporary file and a rename.
#include "platform/profile_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace plat {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Splits a trimmed line into a section header name; false when it is no header.
bool ParseHeader(std::string_view trimmed, std::string* name) {
  if (trimmed.empty() || trimmed.front() != '[') return false;
  const std::size_t close = trimmed.rfind(']');
  if (close == std::string_view::npos || close == 0) return false;
  *name = std::string(TrimProfileText(trimmed.substr(1, close - 1)));
  return true;
}

ProfileDoc::Line MakeLine(std::string raw) {
  ProfileDoc::Line line;
  const std::string_view trimmed = TrimProfileText(raw);
  if (!trimmed.empty() && trimmed.front() != ';') {
    const std::size_t eq = trimmed.find('=');
    if (eq != std::string_view::npos) {
      line.is_entry = true;
      line.key = std::string(TrimProfileText(trimmed.substr(0, eq)));
      line.value = std::string(TrimProfileText(trimmed.substr(eq + 1)));
    }
  }
  line.raw = std::move(raw);
  return line;
}

std::string EntryText(std::string_view key, std::string_view value) {
  std::string text;
  text.reserve(key.size() + value.size() + 1);
  text.append(key).append("=").append(value);
  return text;
}

// Index one past the last non-blank line of a section: new entries go there, so
// that the blank line before the next section stays where it is.
std::size_t InsertPoint(const ProfileDoc::Section& section) {
  std::size_t end = section.lines.size();
  while (end > 0 && TrimProfileText(section.lines[end - 1].raw).empty()) --end;
  return end;
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads a whole descriptor, bounded by kMaxProfileBytes.
ProfileReadStatus ReadFd(int fd, std::string* out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ProfileReadStatus::kDamaged;
  if (static_cast<unsigned long long>(st.st_size) > kMaxProfileBytes) return ProfileReadStatus::kDamaged;
  out->clear();
  out->reserve(static_cast<std::size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ProfileReadStatus::kDamaged;
    }
    if (n == 0) break;
    if (out->size() + static_cast<std::size_t>(n) > kMaxProfileBytes) return ProfileReadStatus::kDamaged;
    out->append(buf, static_cast<std::size_t>(n));
  }
  return ProfileReadStatus::kOk;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Serialises writers inside this process; the flock does the same across processes.
std::mutex g_write_mutex;

// How long a writer waits for another writer's lock before it gives up.
constexpr auto kLockWait = std::chrono::seconds(10);

}  // namespace

std::string_view TrimProfileText(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool ProfileNamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool IsValidProfileValue(std::string_view value) {
  return value.size() < kMaxProfileLine && value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IsValidProfileSection(std::string_view name) {
  return !TrimProfileText(name).empty() && IsValidProfileValue(name) && name.find_first_of("[]") == std::string_view::npos;
}

bool IsValidProfileKey(std::string_view name) {
  const std::string_view trimmed = TrimProfileText(name);
  return !trimmed.empty() && trimmed.front() != ';' && IsValidProfileValue(name) &&
         name.find_first_of("=[]") == std::string_view::npos;
}

bool ProfileDoc::Parse(std::string_view text) {
  sections_.clear();
  sections_.emplace_back();
  bom_ = text.substr(0, 3) == "\xEF\xBB\xBF";
  if (bom_) text.remove_prefix(3);
  if (text.find('\0') != std::string_view::npos) {
    sections_.resize(1);
    return false;
  }
  const std::size_t first_nl = text.find('\n');
  eol_ = (first_nl != std::string_view::npos && first_nl > 0 && text[first_nl - 1] == '\r') ? "\r\n"
         : (first_nl != std::string_view::npos)                                            ? "\n"
                                                                                           : "\r\n";
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view raw = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.size() > kMaxProfileLine) {
      sections_.clear();
      sections_.emplace_back();
      return false;
    }
    std::string name;
    if (ParseHeader(TrimProfileText(raw), &name)) {
      Section section;
      section.name = std::move(name);
      section.has_header = true;
      section.header = std::string(raw);
      sections_.push_back(std::move(section));
    } else {
      sections_.back().lines.push_back(MakeLine(std::string(raw)));
    }
  }
  return true;
}

std::string ProfileDoc::Serialize() const {
  std::string out;
  if (bom_) out = "\xEF\xBB\xBF";
  for (const Section& section : sections_) {
    if (section.has_header) out.append(section.header).append(eol_);
    for (const Line& line : section.lines) out.append(line.raw).append(eol_);
  }
  return out;
}

const ProfileDoc::Section* ProfileDoc::FindSection(std::string_view name) const {
  for (const Section& section : sections_) {
    if (section.has_header && ProfileNamesEqual(section.name, name)) return &section;
  }
  return nullptr;
}

ProfileDoc::Section* ProfileDoc::FindSectionMutable(std::string_view name) {
  return const_cast<Section*>(FindSection(name));
}

const ProfileDoc::Line* ProfileDoc::FindEntry(std::string_view section, std::string_view key) const {
  const Section* found = FindSection(section);
  if (found == nullptr) return nullptr;
  for (const Line& line : found->lines) {
    if (line.is_entry && ProfileNamesEqual(line.key, key)) return &line;
  }
  return nullptr;
}

std::vector<std::string> ProfileDoc::SectionNames() const {
  std::vector<std::string> names;
  for (const Section& section : sections_) {
    if (section.has_header && !section.name.empty()) names.push_back(section.name);
  }
  return names;
}

std::vector<std::string> ProfileDoc::KeyNames(std::string_view section) const {
  std::vector<std::string> names;
  if (const Section* found = FindSection(section)) {
    for (const Line& line : found->lines) {
      if (line.is_entry && !line.key.empty()) names.push_back(line.key);
    }
  }
  return names;
}

std::vector<std::pair<std::string, std::string>> ProfileDoc::Entries(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> entries;
  if (const Section* found = FindSection(section)) {
    for (const Line& line : found->lines) {
      if (line.is_entry && !line.key.empty()) entries.emplace_back(line.key, line.value);
    }
  }
  return entries;
}

ProfileDoc::Section& ProfileDoc::AppendSection(std::string_view name) {
  if (sections_.empty()) sections_.emplace_back();
  // A blank line between the last text of the file and the new section.
  Section& last = sections_.back();
  const bool file_empty = sections_.size() == 1 && InsertPoint(last) == 0;
  if (!file_empty && InsertPoint(last) == last.lines.size()) last.lines.push_back(MakeLine(""));
  Section section;
  section.name = std::string(TrimProfileText(name));
  section.has_header = true;
  section.header = "[" + section.name + "]";
  sections_.push_back(std::move(section));
  return sections_.back();
}

void ProfileDoc::EnsureSection(std::string_view section) {
  if (FindSection(section) == nullptr) AppendSection(section);
}

void ProfileDoc::SetEntry(std::string_view section, std::string_view key, std::string_view value) {
  Section* found = FindSectionMutable(section);
  if (found == nullptr) found = &AppendSection(section);
  const std::string_view trimmed_key = TrimProfileText(key);
  for (Line& line : found->lines) {
    if (line.is_entry && ProfileNamesEqual(line.key, trimmed_key)) {
      line = MakeLine(EntryText(line.key, value));  // the stored spelling of the key stays
      return;
    }
  }
  const std::size_t at = InsertPoint(*found);
  found->lines.insert(found->lines.begin() + static_cast<std::ptrdiff_t>(at), MakeLine(EntryText(trimmed_key, value)));
}

bool ProfileDoc::DeleteEntry(std::string_view section, std::string_view key) {
  Section* found = FindSectionMutable(section);
  if (found == nullptr) return false;
  const std::string_view trimmed_key = TrimProfileText(key);
  for (std::size_t i = 0; i < found->lines.size(); ++i) {
    if (found->lines[i].is_entry && ProfileNamesEqual(found->lines[i].key, trimmed_key)) {
      found->lines.erase(found->lines.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

bool ProfileDoc::DeleteSection(std::string_view section) {
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    if (sections_[i].has_header && ProfileNamesEqual(sections_[i].name, TrimProfileText(section))) {
      sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

void ProfileDoc::ReplaceSection(std::string_view section,
                                const std::vector<std::pair<std::string, std::string>>& entries) {
  Section* found = FindSectionMutable(section);
  if (found == nullptr) found = &AppendSection(section);
  // Keep the blank lines that separate this section from the next one.
  std::vector<Line> tail(found->lines.begin() + static_cast<std::ptrdiff_t>(InsertPoint(*found)), found->lines.end());
  found->lines.clear();
  for (const auto& [key, value] : entries) {
    found->lines.push_back(MakeLine(EntryText(TrimProfileText(key), value)));
  }
  found->lines.insert(found->lines.end(), tail.begin(), tail.end());
}

ProfileReadStatus ReadProfileFile(const std::string& native_path, ProfileDoc* doc) {
  const int fd = ::open(native_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ProfileReadStatus::kMissing : ProfileReadStatus::kDamaged;
  std::string text;
  const ProfileReadStatus status = ReadFd(fd, &text);
  ::close(fd);
  if (status != ProfileReadStatus::kOk) return status;
  return doc->Parse(text) ? ProfileReadStatus::kOk : ProfileReadStatus::kDamaged;
}

bool UpdateProfileFile(const std::string& native_path, bool create, unsigned new_file_mode,
                       const std::function<ProfileEdit(ProfileDoc& doc)>& edit) {
  if (native_path.empty()) return false;
  std::lock_guard<std::mutex> guard(g_write_mutex);

  // Write through a symbolic link to the file it names, not over the link.
  std::string path = native_path;
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) != nullptr) path = real;
  }

  // Take the lock on the file now at the path.
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  int fd = -1;
  for (;;) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0), new_file_mode);
    if (fd < 0) return !create && errno == ENOENT;  // nothing to delete from a missing file
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat held {};
      struct stat now {};
      if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
          held.st_ino == now.st_ino) {
        break;  // still the file at the path
      }
      ::close(fd);  // another writer renamed a new file into place: lock that one
      continue;
    }
    const int err = errno;
    ::close(fd);
    if ((err != EWOULDBLOCK && err != EINTR) || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  bool ok = false;
  std::string text;
  ProfileDoc doc;
  struct stat st {};
  if (ReadFd(fd, &text) == ProfileReadStatus::kOk && doc.Parse(text) && ::fstat(fd, &st) == 0) {
    const ProfileEdit result = edit(doc);
    if (result == ProfileEdit::kUnchanged) {
      ok = true;
    } else if (result == ProfileEdit::kChanged) {
      const std::string folder = FolderOf(path);
      std::string temp = folder + "/." + BaseOf(path) + ".tmp-XXXXXX";
      const int out = ::mkostemp(temp.data(), O_CLOEXEC);
      if (out >= 0) {
        const bool written = WriteAll(out, doc.Serialize()) && ::fchmod(out, st.st_mode & 07777) == 0 &&
                             ::fsync(out) == 0;
        const bool closed = ::close(out) == 0;
        if (written && closed && ::rename(temp.c_str(), path.c_str()) == 0) {
          ok = true;
          const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
          }
        } else {
          ::unlink(temp.c_str());
        }
      }
    }
  }
  ::close(fd);  // releases the lock
  return ok;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

std::string DefaultWindowsFolder() {
  const char* dir = std::getenv("QDLQL_WINDOWS_DIR");
  std::string folder;
  if (dir != nullptr && *dir != '\0') {
    folder = dir;
  } else {
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    folder = home + "/.local/share/qdlql/windows";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool MakeFolders(const std::string& native_path) {
  if (native_path.empty()) return false;
  struct stat st {};
  if (::stat(native_path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::string parent = FolderOf(native_path);
  if (parent != native_path && parent != "." && !MakeFolders(parent)) return false;
  return ::mkdir(native_path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace plat
