// Profile functions over the ini-file store: Windows-form file names, the reading
// rules (trim, quotes, integers) and the Windows buffer contracts.
#include "platform/profile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/folders.h"
#include "platform/path_map.h"

namespace plat {
namespace {

// Serves profile reads and writes addressed by file, section and key. File names go through
// ResolveProfilePath, so reading and writing choose the native file by the same rules. Single
// values then come from ReadProfileValue, lists from a ProfileDoc filled by ReadDoc, and changes
// are handed to Update as a callback that edits the document. The functions ending in A sit on
// top: they give null arguments their meaning and fill the caller's buffer through CopyString or
// CopyList. The only state kept here is the Windows folder, under g_folder_mutex.
std::mutex g_folder_mutex;
std::string g_windows_folder;  // guarded by g_folder_mutex; empty = not set yet
// Kept apart from the text because an empty folder can be set on purpose. The default is then not
// fetched, and bare file names do not resolve.
bool g_windows_folder_set = false;  // guarded by g_folder_mutex

// Removes one pair of matching quotes around a value, as Windows does.
std::string_view StripQuotes(std::string_view value) {
  // The length test keeps a lone quote from matching itself as both ends. Only the outer pair
  // goes: ""a"" becomes "a" with one pair left, and mixed quotes stay.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

bool IsIniName(std::string_view name) {
  // At least one character must stand before the extension, so a file named just ".ini" does not
  // count.
  if (name.size() < 5) return false;
  const std::string_view ext = name.substr(name.size() - 4);
  return ProfileNamesEqual(ext, ".ini");
}

// Returns an empty string when the path cannot be resolved. realpath allocates its result with
// malloc, hence the free after copying.
std::string Canonical(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out(real);
  std::free(real);
  return out;
}

// A settings file of the program folder, taken from the settings folder when
// that holds a regular file of the same name; else the path as it is.
std::string FromSettingsFolder(std::string native) {
  const std::size_t slash = native.rfind('/');
  if (slash == std::string::npos || !IsIniName(std::string_view(native).substr(slash + 1))) return native;
  const std::string settings = ProfileSettingsFolder();
  if (settings.empty()) return native;
  // The cheap test first: most reads find no such file in the settings folder.
  const std::string candidate = settings + native.substr(slash);
  struct stat st;
  // stat follows links, so a link to a regular file is accepted; a folder of that name is not.
  if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return native;
  std::string program = NativeProgramFolder();
  while (program.size() > 1 && program.back() == '/') program.pop_back();
  // The slash is kept in the cut, so a file directly under the root gives "/" and not an empty
  // path.
  const std::string folder = Canonical(native.substr(0, slash + 1));
  // An unresolvable folder comes back empty, so without the first test it would equal an empty
  // program folder and be redirected.
  if (program.empty() || folder != program) return native;
  return candidate;
}

// False covers an unresolvable name as well as any read status but kOk. The readers below turn it
// into an empty result, so their callers cannot tell a missing file from an empty one.
bool ReadDoc(std::string_view file, ProfileDoc* doc) {
  const std::optional<std::string> native = ResolveProfilePath(file);
  return native && ReadProfileFile(*native, doc) == ProfileReadStatus::kOk;
}

// The edit does not run when the name cannot be resolved. The writing callers pass create as true
// and the deleting ones pass false.
bool Update(std::string_view file, bool create, const std::function<ProfileEdit(ProfileDoc&)>& edit) {
  const std::optional<std::string> native = ResolveProfilePath(file);
  return native && UpdateProfileFile(*native, create, 0644, edit);
}

// Copies names into a doubly terminated list (see GetPrivateProfileStringA).
u32 CopyList(const std::vector<std::string>& items, char* buffer, u32 size) {
  if (buffer == nullptr || size == 0) return 0;
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  u32 room = size - 1;  // one byte stays for the final terminator
  char* out = buffer;
  for (const std::string& item : items) {
    const std::size_t need = item.size() + 1;
    // Cuts the item so that both terminators still fit. With size 8 and {"ab", "cdef"}, room is 7,
    // then 4; "cdef" needs 5, so "cde" and two NULs fill the buffer and 6 is returned. An item
    // that needs exactly the room left also ends here, uncut, and later items are dropped.
    if (need >= room) {
      std::memcpy(out, item.data(), room - 1);
      out += room - 1;
      *out++ = '\0';
      *out = '\0';
      return size - 2;
    }
    std::memcpy(out, item.data(), item.size());
    out[item.size()] = '\0';
    out += need;
    // need was below room, so room stays at least 1 and the unsigned "room - 1" above cannot wrap.
    room -= static_cast<u32>(need);
  }
  *out = '\0';
  return static_cast<u32>(out - buffer);
}

u32 CopyString(std::string_view text, char* buffer, u32 size) {
  if (buffer == nullptr || size == 0) return 0;
  // size is at least 1 here, so size - 1 does not wrap. Longer text is cut to leave room for the
  // NUL: "abcdef" with size 4 stores "abc" and returns 3.
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<u32>(n);
}

}  // namespace

void SetProfileWindowsFolder(std::string native_folder) {
  while (native_folder.size() > 1 && native_folder.back() == '/') native_folder.pop_back();
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  g_windows_folder = std::move(native_folder);
  g_windows_folder_set = true;
}

std::string ProfileWindowsFolder() {
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  if (!g_windows_folder_set) {
    // Called with the mutex held, so DefaultWindowsFolder must not call back into this function or
    // the setter. The result is kept, and later calls do not ask again.
    g_windows_folder = DefaultWindowsFolder();
    g_windows_folder_set = true;
  }
  return g_windows_folder;
}

std::string ProfileSettingsFolder() {
  const char* dir = std::getenv("QDLQL_CONFIG_DIR");
  // A relative or unset folder falls back to the fixed one. The environment is read on each call
  // and nothing is cached.
  std::string folder = dir != nullptr && dir[0] == '/' ? std::string(dir) : std::string("/etc/qdlql");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::optional<std::string> ResolveProfilePath(std::string_view file) {
  if (file.empty() || file.find('\0') != std::string_view::npos) return std::nullopt;
  // A bare name such as "app.ini" goes to the Windows folder as spelled, without the
  // case-insensitive lookup or the settings folder. With a separator or a colon it is a path and
  // takes both steps.
  if (file.find_first_of("\\/:") == std::string_view::npos) {
    // These name the folder itself or its parent, not a file in it.
    if (file == "." || file == "..") return std::nullopt;
    const std::string folder = ProfileWindowsFolder();
    if (folder.empty()) return std::nullopt;
    return folder + "/" + std::string(file);
  }
  std::optional<std::string> native = ResolvePath(file);
  if (!native) return native;
  return FromSettingsFolder(std::move(*native));
}

// nullopt means that no value could be read. A key that is present with nothing after "=" gives an
// empty string, and GetProfileInt relies on telling the two apart by content. Quotes are stripped
// here and not in the section readers.
std::optional<std::string> FindProfileString(std::string_view file, std::string_view section, std::string_view key) {
  const std::optional<std::string> native = ResolveProfilePath(file);
  if (!native) return std::nullopt;
  std::string value;
  bool found = false;
  if (ReadProfileValue(*native, TrimProfileText(section), TrimProfileText(key), &value, &found) !=
          ProfileReadStatus::kOk ||
      !found) {
    return std::nullopt;
  }
  return std::string(StripQuotes(value));
}

std::string GetProfileString(std::string_view file, std::string_view section, std::string_view key,
                             std::string_view default_value) {
  std::optional<std::string> value = FindProfileString(file, section, key);
  // The default is returned as given, with no quotes or spaces removed.
  return value ? std::move(*value) : std::string(default_value);
}

// Reads as far as the digits go and never fails: "12abc" gives 12, and text without a leading
// number gives 0.
i32 ParseProfileInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  u32 base = 10;
  // A leading zero alone does not change the base, so "010" is ten. The prefix may follow a sign:
  // "-0x10" is -16.
  if (i + 1 < text.size() && text[i] == '0') {
    const char p = text[i + 1];
    if (p == 'x' || p == 'X') base = 16;
    if (p == 'o' || p == 'O') base = 8;
    if (p == 'b' || p == 'B') base = 2;
    if (base != 10) i += 2;
  }
  u32 value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    u32 digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<u32>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<u32>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<u32>(c - 'A' + 10);
    } else {
      break;
    }
    // Letters are turned into digits whatever the base, so this is what ends "0b12" at 1 and a
    // decimal number at "a".
    if (digit >= base) break;
    value = value * base + digit;  // wraps like the Windows conversion
  }
  // Negated as unsigned, where wrapping is defined: "-5" becomes 4294967291 and then -5.
  return static_cast<i32>(negative ? 0u - value : value);
}

i32 GetProfileInt(std::string_view file, std::string_view section, std::string_view key, i32 default_value) {
  const std::optional<std::string> value = FindProfileString(file, section, key);
  // The default stands in for a missing or empty value only. Text that is present but not a
  // number, such as "abc", gives 0.
  if (!value || value->empty()) return default_value;
  // Windows converts what fits a 30-character buffer.
  return ParseProfileInt(std::string_view(*value).substr(0, 29));
}

std::vector<std::string> GetProfileSectionNames(std::string_view file) {
  ProfileDoc doc;
  if (!ReadDoc(file, &doc)) return {};
  return doc.SectionNames();
}

std::vector<std::string> GetProfileKeyNames(std::string_view file, std::string_view section) {
  ProfileDoc doc;
  if (!ReadDoc(file, &doc)) return {};
  return doc.KeyNames(TrimProfileText(section));
}

std::vector<std::pair<std::string, std::string>> GetProfileSection(std::string_view file, std::string_view section) {
  ProfileDoc doc;
  if (!ReadDoc(file, &doc)) return {};
  return doc.Entries(TrimProfileText(section));
}

bool HasProfileSection(std::string_view file, std::string_view section) {
  ProfileDoc doc;
  return ReadDoc(file, &doc) && doc.FindSection(TrimProfileText(section)) != nullptr;
}

// All three texts are checked before the file is opened, so a refused write leaves it alone. The
// section and key are trimmed as in FindProfileString, so a later read finds the entry; the value
// is passed on untrimmed.
bool WriteProfileString(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view value) {
  if (!IsValidProfileSection(section) || !IsValidProfileKey(key) || !IsValidProfileValue(value)) return false;
  return Update(file, true, [&](ProfileDoc& doc) {
    doc.SetEntry(TrimProfileText(section), TrimProfileText(key), value);
    return ProfileEdit::kChanged;
  });
}

bool DeleteProfileKey(std::string_view file, std::string_view section, std::string_view key) {
  if (!IsValidProfileSection(section) || !IsValidProfileKey(key)) return false;
  return Update(file, false, [&](ProfileDoc& doc) {
    // kUnchanged tells the store that the key was not there and the document is as it was read.
    return doc.DeleteEntry(TrimProfileText(section), TrimProfileText(key)) ? ProfileEdit::kChanged
                                                                           : ProfileEdit::kUnchanged;
  });
}

bool DeleteProfileSection(std::string_view file, std::string_view section) {
  if (!IsValidProfileSection(section)) return false;
  return Update(file, false, [&](ProfileDoc& doc) {
    return doc.DeleteSection(TrimProfileText(section)) ? ProfileEdit::kChanged : ProfileEdit::kUnchanged;
  });
}

bool WriteProfileSection(std::string_view file, std::string_view section,
                         const std::vector<std::pair<std::string, std::string>>& entries) {
  if (!IsValidProfileSection(section)) return false;
  // One bad entry refuses the whole section, before any of it is written.
  for (const auto& [key, value] : entries) {
    if (!IsValidProfileKey(key) || !IsValidProfileValue(value)) return false;
  }
  return Update(file, true, [&](ProfileDoc& doc) {
    doc.ReplaceSection(TrimProfileText(section), entries);
    return ProfileEdit::kChanged;
  });
}

// Makes free text fit for storing: "a[1]=\r\nb" becomes "a1  b" as a key, with one space for each
// of the two line-end bytes, and "a1=  b" otherwise.
std::string CleanProfileText(std::string_view text, bool for_key) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      out.push_back(' ');
    } else if (c == '[' || c == ']' || c == '\0' || (for_key && c == '=')) {
      continue;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

u32 GetPrivateProfileStringA(const char* section, const char* key, const char* default_value, char* buffer,
                             u32 size, const char* file) {
  if (buffer == nullptr || size == 0) return 0;
  // A null file becomes an empty name, which does not resolve. The lists then come out empty and a
  // value falls back to the default.
  const std::string_view file_name = file != nullptr ? file : "";
  // The order matters: a null section asks for the section names even when a key is given. Only
  // then does a null key ask for the keys of the section.
  if (section == nullptr) return CopyList(GetProfileSectionNames(file_name), buffer, size);
  if (key == nullptr) return CopyList(GetProfileKeyNames(file_name, section), buffer, size);
  const std::optional<std::string> value = FindProfileString(file_name, section, key);
  if (value) return CopyString(*value, buffer, size);
  // Trailing spaces are removed from the default only; a stored value is copied as
  // FindProfileString returns it.
  std::string_view fallback = default_value != nullptr ? default_value : "";
  while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);
  return CopyString(fallback, buffer, size);
}

i32 GetPrivateProfileIntA(const char* section, const char* key, i32 default_value, const char* file) {
  if (section == nullptr || key == nullptr || file == nullptr) return default_value;
  return GetProfileInt(file, section, key, default_value);
}

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* file) {
  if (file == nullptr) return FALSE;
  if (section == nullptr) return key == nullptr && value == nullptr ? TRUE : FALSE;  // a flush: nothing cached
  // Each null argument widens what is removed: no value deletes the key, no key deletes the whole
  // section. The key is tested first, so a value given without a key is ignored.
  if (key == nullptr) return DeleteProfileSection(file, section) ? TRUE : FALSE;
  if (value == nullptr) return DeleteProfileKey(file, section, key) ? TRUE : FALSE;
  return WriteProfileString(file, section, key, value) ? TRUE : FALSE;
}

u32 GetPrivateProfileSectionA(const char* section, char* buffer, u32 size, const char* file) {
  if (buffer == nullptr || size == 0) return 0;
  // An empty list is still written, so the caller's buffer is terminated even though nothing was
  // read.
  if (section == nullptr || file == nullptr) return CopyList({}, buffer, size);
  ProfileDoc doc;
  std::vector<std::string> items;
  if (ReadDoc(file, &doc)) {
    // Values come straight from the document without StripQuotes, unlike those of
    // GetPrivateProfileStringA.
    for (const auto& [key, value] : doc.Entries(TrimProfileText(section))) items.push_back(key + "=" + value);
  }
  return CopyList(items, buffer, size);
}

u32 GetPrivateProfileSectionNamesA(char* buffer, u32 size, const char* file) {
  if (buffer == nullptr || size == 0) return 0;
  return CopyList(file != nullptr ? GetProfileSectionNames(file) : std::vector<std::string>{}, buffer, size);
}

BOOL WritePrivateProfileSectionA(const char* section, const char* entries, const char* file) {
  if (section == nullptr || file == nullptr) return FALSE;
  // A null list deletes the section, while a list that is empty goes on to replace it with no
  // entries.
  if (entries == nullptr) return DeleteProfileSection(file, section) ? TRUE : FALSE;
  std::vector<std::pair<std::string, std::string>> parsed;
  // Steps from item to item until an empty one, so the caller's list must end in two NULs:
  // "a=1\0b=2\0\0" gives two pairs. With a single NUL at the end the loop would read past the
  // text.
  for (const char* p = entries; *p != '\0'; p += std::strlen(p) + 1) {
    const std::string_view item(p);
    const std::size_t eq = item.find('=');
    // Returns before anything is written, so one item without "=" leaves the old section in place.
    if (eq == std::string_view::npos) return FALSE;
    // Splits at the first "=", so "a=b=c" is the key "a" with the value "b=c". The key is trimmed
    // here because WriteProfileSection passes keys on as they are.
    parsed.emplace_back(std::string(TrimProfileText(item.substr(0, eq))), std::string(item.substr(eq + 1)));
  }
  return WriteProfileSection(file, section, parsed) ? TRUE : FALSE;
}

}  // namespace plat
