// Registry keys over profile-style files: folder settings, the typed value text,
// and key open, query, enumerate, set and delete.
#include "platform/registry.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/profile_store.h"

namespace plat {
namespace {

std::mutex g_mutex;
std::string g_user_folder;        // guarded by g_mutex
std::string g_machine_folder;     // guarded by g_mutex
bool g_user_set = false;          // guarded by g_mutex
bool g_machine_set = false;       // guarded by g_mutex

std::string StripSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string NormaliseSubkey(std::string_view subkey) {
  subkey = TrimProfileText(subkey);
  while (!subkey.empty() && subkey.back() == '\\') subkey.remove_suffix(1);
  return std::string(subkey);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ProfileNamesEqual(text.substr(0, prefix.size()), prefix);
}

bool KeyExists(const ProfileDoc& doc, const std::string& subkey) {
  if (doc.FindSection(subkey) != nullptr) return true;
  const std::string below = subkey + "\\";
  for (const std::string& name : doc.SectionNames()) {
    if (StartsWithNoCase(name, below)) return true;
  }
  return false;
}

bool ParseHex(std::string_view digits, u32* out) {
  if (digits.empty() || digits.size() > 8) return false;
  u32 value = 0;
  for (const char c : digits) {
    u32 d;
    if (c >= '0' && c <= '9') {
      d = static_cast<u32>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<u32>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<u32>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value * 16 + d;
  }
  *out = value;
  return true;
}

bool IsQuoted(std::string_view text) { return text.size() >= 2 && text.front() == '"' && text.back() == '"'; }

}  // namespace

std::string DefaultRegistryUserFolder() {
  const char* dir = std::getenv("QDLQL_CONFIG_DIR");
  if (dir != nullptr && *dir != '\0') return StripSlashes(dir);
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg == '/') return StripSlashes(xdg) + "/qdlql";
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : StripSlashes(home) + "/.config/qdlql";
}

void SetRegistryUserFolder(std::string native_folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_user_folder = StripSlashes(std::move(native_folder));
  g_user_set = true;
}

void SetRegistryMachineFolder(std::string native_folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_machine_folder = StripSlashes(std::move(native_folder));
  g_machine_set = true;
}

std::string RegistryUserFolder() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_user_set) {
    g_user_folder = DefaultRegistryUserFolder();
    g_user_set = true;
  }
  return g_user_folder;
}

std::string RegistryMachineFolder() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_machine_set) {
    g_machine_folder = DefaultWindowsFolder();
    g_machine_set = true;
  }
  return g_machine_folder;
}

std::string RegistryFile(RegistryRoot root) {
  const std::string folder = root == RegistryRoot::kCurrentUser ? RegistryUserFolder() : RegistryMachineFolder();
  if (folder.empty()) return {};
  return folder + (root == RegistryRoot::kCurrentUser ? "/HKEY_CURRENT_USER.ini" : "/HKEY_LOCAL_MACHINE.ini");
}

RegistryValue ParseRegistryValue(std::string_view name, std::string_view stored) {
  RegistryValue value;
  value.name = std::string(name);
  stored = TrimProfileText(stored);
  if (StartsWithNoCase(stored, "dword:")) {
    if (ParseHex(TrimProfileText(stored.substr(6)), &value.dword)) value.type = RegistryType::kDword;
    return value;
  }
  if (StartsWithNoCase(stored, "expand:")) {
    const std::string_view rest = TrimProfileText(stored.substr(7));
    if (IsQuoted(rest)) {
      value.type = RegistryType::kExpandString;
      value.text = std::string(rest.substr(1, rest.size() - 2));
    }
    return value;
  }
  value.type = RegistryType::kString;
  value.text = std::string(IsQuoted(stored) ? stored.substr(1, stored.size() - 2) : stored);
  return value;
}

bool RegistryKey::Open(RegistryRoot root, std::string_view subkey) {
  Close();
  const std::string path = NormaliseSubkey(subkey);
  const std::string file = RegistryFile(root);
  if (!IsValidProfileSection(path) || file.empty()) return false;
  ProfileDoc doc;
  if (ReadProfileFile(file, &doc) != ProfileReadStatus::kOk || !KeyExists(doc, path)) return false;
  file_ = file;
  subkey_ = path;
  file_mode_ = root == RegistryRoot::kCurrentUser ? 0600 : 0644;
  open_ = true;
  return true;
}

bool RegistryKey::Create(RegistryRoot root, std::string_view subkey) {
  Close();
  const std::string path = NormaliseSubkey(subkey);
  const std::string file = RegistryFile(root);
  if (!IsValidProfileSection(path) || file.empty()) return false;
  const std::size_t slash = file.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(file.substr(0, slash))) return false;
  const unsigned mode = root == RegistryRoot::kCurrentUser ? 0600 : 0644;
  const bool made = UpdateProfileFile(file, true, mode, [&](ProfileDoc& doc) {
    if (KeyExists(doc, path)) return ProfileEdit::kUnchanged;
    doc.EnsureSection(path);
    return ProfileEdit::kChanged;
  });
  if (!made) return false;
  file_ = file;
  subkey_ = path;
  file_mode_ = mode;
  open_ = true;
  return true;
}

void RegistryKey::Close() {
  open_ = false;
  file_.clear();
  subkey_.clear();
}

std::optional<RegistryValue> RegistryKey::QueryValue(std::string_view name) const {
  if (!open_ || name.empty()) return std::nullopt;
  ProfileDoc doc;
  if (ReadProfileFile(file_, &doc) != ProfileReadStatus::kOk) return std::nullopt;
  const ProfileDoc::Line* line = doc.FindEntry(subkey_, TrimProfileText(name));
  if (line == nullptr) return std::nullopt;
  return ParseRegistryValue(line->key, line->value);
}

std::optional<u32> RegistryKey::QueryDword(std::string_view name) const {
  const std::optional<RegistryValue> value = QueryValue(name);
  if (!value || value->type != RegistryType::kDword) return std::nullopt;
  return value->dword;
}

std::optional<std::string> RegistryKey::QueryString(std::string_view name) const {
  std::optional<RegistryValue> value = QueryValue(name);
  if (!value || (value->type != RegistryType::kString && value->type != RegistryType::kExpandString)) {
    return std::nullopt;
  }
  return std::move(value->text);
}

std::vector<RegistryValue> RegistryKey::EnumValues() const {
  std::vector<RegistryValue> values;
  if (!open_) return values;
  ProfileDoc doc;
  if (ReadProfileFile(file_, &doc) != ProfileReadStatus::kOk) return values;
  for (const auto& [key, stored] : doc.Entries(subkey_)) values.push_back(ParseRegistryValue(key, stored));
  return values;
}

bool RegistryKey::SetDword(std::string_view name, u32 value) {
  if (!open_ || !IsValidProfileKey(name)) return false;
  char text[32];
  std::snprintf(text, sizeof text, "dword:%08x", value);
  return UpdateProfileFile(file_, true, file_mode_, [&](ProfileDoc& doc) {
    doc.SetEntry(subkey_, TrimProfileText(name), text);
    return ProfileEdit::kChanged;
  });
}

bool RegistryKey::SetString(std::string_view name, std::string_view text, RegistryType type) {
  if (!open_ || !IsValidProfileKey(name) || !IsValidProfileValue(text)) return false;
  if (type != RegistryType::kString && type != RegistryType::kExpandString) return false;
  std::string stored = type == RegistryType::kExpandString ? "expand:\"" : "\"";
  stored.append(text).append("\"");
  return UpdateProfileFile(file_, true, file_mode_, [&](ProfileDoc& doc) {
    doc.SetEntry(subkey_, TrimProfileText(name), stored);
    return ProfileEdit::kChanged;
  });
}

bool RegistryKey::DeleteValue(std::string_view name) {
  if (!open_ || !IsValidProfileKey(name)) return false;
  return UpdateProfileFile(file_, false, file_mode_, [&](ProfileDoc& doc) {
    return doc.DeleteEntry(subkey_, TrimProfileText(name)) ? ProfileEdit::kChanged : ProfileEdit::kUnchanged;
  });
}

}  // namespace plat
