// The two registry keys the system reads, kept in profile-style files:
// HKEY_CURRENT_USER in the user's configuration folder and HKEY_LOCAL_MACHINE in
// the Windows folder. Keys are opened by subkey path; values are DWORDs or strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/qd_types.h"

namespace plat {

// File format. Each root is one ini file, written with the profile store (atomic,
// locked, see platform/profile_store.h):
//   HKEY_CURRENT_USER   <user folder>/"HKEY_CURRENT_USER.ini"     (mode 0600)
//   HKEY_LOCAL_MACHINE  <machine folder>/"HKEY_LOCAL_MACHINE.ini"
// A section is a key, named by its full subkey path with backslashes; an entry is
// a value, named by the value name. Section and value names compare without regard
// to case, as in the registry. The text after "=" tells the type:
//   dword:0000000a        REG_DWORD, 1 to 8 hex digits
//   "C:\codec\x.dll"      REG_SZ, the text between the quotes, blanks kept
//   expand:"%SystemRoot%" REG_EXPAND_SZ, taken as stored (never expanded)
//   anything else         REG_SZ, the trimmed text (for hand-written files)
// A "dword:" or "expand:" entry that does not parse has type kOther and is
// neither a DWORD nor a string. For example:
//   [Software\Quendra\Marshal Desk\Network]
//   MaxUserQL=dword:00000020
//   [Software\Microsoft\Windows NT\CurrentVersion\Drivers32]
//   vidc.QENX="C:\Windows\System32\QenCodec.dll"
// A key exists when its section or a section below it ("path\...") exists.
// Names and strings that cannot be stored in this form (line breaks; "[" "]" in a
// key path; "=" "[" "]" or an empty name for a value) are refused.

enum class RegistryRoot { kCurrentUser, kLocalMachine };

// Value types with the registry's numbers.
enum class RegistryType : u32 { kString = 1, kExpandString = 2, kDword = 4, kOther = 0xFFFFFFFFu };

struct RegistryValue {
  std::string name;  // as stored
  RegistryType type = RegistryType::kOther;
  u32 dword = 0;     // kDword
  std::string text;  // kString, kExpandString
};

// Folders of the two files (native). HKEY_CURRENT_USER: $QDLQL_CONFIG_DIR, else
// $XDG_CONFIG_HOME/qdlql, else ~/.config/qdlql. HKEY_LOCAL_MACHINE: the Windows
// folder, $QDLQL_WINDOWS_DIR, else ~/.local/share/qdlql/windows; the folders layer
// sets it at start-up. Tests set both to temporary folders. Keys opened later use
// the new folder; open keys keep theirs.
void SetRegistryUserFolder(std::string native_folder);
void SetRegistryMachineFolder(std::string native_folder);
std::string RegistryUserFolder();
std::string RegistryMachineFolder();
// The defaults from the environment, as described above.
std::string DefaultRegistryUserFolder();
// The native file of a root.
std::string RegistryFile(RegistryRoot root);

// An open key. Reading goes to the file on every call, so it sees what other
// processes wrote. Movable, not copyable; closing is only forgetting the path.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(RegistryKey&&) noexcept = default;
  RegistryKey& operator=(RegistryKey&&) noexcept = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens an existing key ("Software\Quendra\Marshal Desk\Network"); false when the
  // key or the file does not exist. A trailing backslash is ignored.
  bool Open(RegistryRoot root, std::string_view subkey);
  // Opens the key, making it when missing (and the folder and file).
  bool Create(RegistryRoot root, std::string_view subkey);
  void Close();
  bool IsOpen() const { return open_; }
  const std::string& subkey() const { return subkey_; }

  // The value of that name, or nothing when the key is closed or has none.
  std::optional<RegistryValue> QueryValue(std::string_view name) const;
  // A REG_DWORD value; nothing for a missing value or one of another type.
  std::optional<u32> QueryDword(std::string_view name) const;
  // A REG_SZ or REG_EXPAND_SZ value as stored; nothing otherwise.
  std::optional<std::string> QueryString(std::string_view name) const;
  // Every value of the key, in file order.
  std::vector<RegistryValue> EnumValues() const;

  bool SetDword(std::string_view name, u32 value);
  // type kString or kExpandString.
  bool SetString(std::string_view name, std::string_view text, RegistryType type = RegistryType::kString);
  // Succeeds when the value is gone afterwards (also when there was none).
  bool DeleteValue(std::string_view name);

 private:
  std::string file_;    // native path of the root's file
  std::string subkey_;  // normalised subkey path
  bool open_ = false;
  unsigned file_mode_ = 0644;
};

// Parses a stored value text (see the format above).
RegistryValue ParseRegistryValue(std::string_view name, std::string_view stored);

}  // namespace plat
