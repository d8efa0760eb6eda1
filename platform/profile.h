// Profile (ini) files with the Windows profile semantics the system relies on:
// case-insensitive sections and keys, defaults, writes that create the file and
// the section, deletion of keys and sections, and the Windows buffer contracts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/qd_types.h"
#include "platform/profile_store.h"

namespace plat {

// File names. Every function takes the file in the system's Windows form
// ("C:\Windows\QenMulti.ini"), resolved with plat::ResolvePath when the file is
// touched. A bare name without a folder ("Qen6cam.ini") names a file in the
// Windows folder, as on Windows. A file that cannot be resolved reads as missing
// and cannot be written.
//
// Reading. Values come back trimmed of surrounding blanks, and a value enclosed in
// a pair of matching single or double quotes loses them. A missing file, section
// or key gives the default. A damaged file (over kMaxProfileBytes, a line over
// kMaxProfileLine, a NUL byte) reads as missing.
//
// Writing. A write that succeeds is on disk when it returns; it replaces the file
// atomically and is serialised with all other writers, in this process and in
// others (see UpdateProfileFile). Text that could forge a key or a section (a line
// break anywhere; "[" or "]" in a section or key name; "=" in a key; a key starting
// with ";") is refused with false and the file stays as it was; see
// CleanProfileText for callers that would rather clean such text. A damaged file is
// never rewritten.

// Sets the native folder that bare file names resolve in. Default:
// DefaultWindowsFolder(). The folders layer sets it at start-up; tests set it to a
// temporary folder.
void SetProfileWindowsFolder(std::string native_folder);
std::string ProfileWindowsFolder();

// The native path a profile file name resolves to; empty when it cannot be mapped.
// A settings file of the program folder (an ".ini" file there, such as
// "QenLan.ini") resolves to the file of that name in the settings folder when
// one is there, for reads and writes alike; else to the program folder's file.
std::optional<std::string> ResolveProfilePath(std::string_view file);

// The settings folder (native, no trailing "/"): $QDLQL_CONFIG_DIR when set to an
// absolute folder (it then stands for "/etc/qdlql" as well), else "/etc/qdlql".
std::string ProfileSettingsFolder();

// --- std::string forms ------------------------------------------------------

// The value of [section] key, or nothing when the file, section or key is missing.
std::optional<std::string> FindProfileString(std::string_view file, std::string_view section, std::string_view key);
// The value, or default_value when missing.
std::string GetProfileString(std::string_view file, std::string_view section, std::string_view key,
                             std::string_view default_value);
// The leading integer of the value (GetPrivateProfileIntA rules), or the default.
i32 GetProfileInt(std::string_view file, std::string_view section, std::string_view key, i32 default_value);
// Section names in file order; the key names of a section in file order.
std::vector<std::string> GetProfileSectionNames(std::string_view file);
std::vector<std::string> GetProfileKeyNames(std::string_view file, std::string_view section);
// The (key, value) entries of a section in file order; values trimmed, quotes kept
// (as GetPrivateProfileSectionA gives them).
std::vector<std::pair<std::string, std::string>> GetProfileSection(std::string_view file, std::string_view section);
bool HasProfileSection(std::string_view file, std::string_view section);

// Sets [section] key = value, creating the file and the section when needed. A key
// that exists keeps its stored spelling and place.
bool WriteProfileString(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view value);
// Removes a key / a whole section. Succeeds when there was nothing to remove.
bool DeleteProfileKey(std::string_view file, std::string_view section, std::string_view key);
bool DeleteProfileSection(std::string_view file, std::string_view section);
// Replaces every line of a section with the given entries (creating it).
bool WriteProfileSection(std::string_view file, std::string_view section,
                         const std::vector<std::pair<std::string, std::string>>& entries);

// Makes outside text (a name, a host) safe to write as a value: line breaks become
// blanks, "[" and "]" are dropped. With for_key also "=" is dropped.
std::string CleanProfileText(std::string_view text, bool for_key = false);

// Parses an integer as GetPrivateProfileIntA does: leading blanks, an optional
// sign, then decimal digits, or "0x" hex, "0o" octal, "0b" binary; stops at the
// first other character; 32-bit wrap-around. Empty or no digits gives 0.
i32 ParseProfileInt(std::string_view text);

// --- Windows-shaped forms ---------------------------------------------------
// For callers that need the buffer contract. size counts bytes including the
// terminator; the result is the count copied, without the terminator.
//
// With section and key: the value (or the default, null = "", trailing blanks
// removed) cut to size - 1 bytes and terminated; the result is its length.
// With a null key: the key names of the section; with a null section: the section
// names. Each name is terminated and the list ends with one more terminator; when
// the list does not fit, the last name is cut, two terminators end the buffer and
// the result is size - 2. A null buffer or a size of 0 writes nothing and gives 0.
u32 GetPrivateProfileStringA(const char* section, const char* key, const char* default_value, char* buffer,
                             u32 size, const char* file);
// The integer of [section] key, or default_value when missing or empty. Windows
// declares the result UINT; the bits are the same.
i32 GetPrivateProfileIntA(const char* section, const char* key, i32 default_value, const char* file);
// value null: deletes the key; key null: deletes the section.
BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* file);
// The entries of a section as "key=value" strings, in the list form above.
u32 GetPrivateProfileSectionA(const char* section, char* buffer, u32 size, const char* file);
// The section names in the list form above.
u32 GetPrivateProfileSectionNamesA(char* buffer, u32 size, const char* file);
// Replaces a section with "key=value" strings of a doubly terminated list.
BOOL WritePrivateProfileSectionA(const char* section, const char* entries, const char* file);

}  // namespace plat
