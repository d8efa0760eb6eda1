// The two folders the system builds its paths from: the program folder (where
// this library lies) and the Windows folder (a per-user data folder), both in the
// Windows form the system works with, and the folder of any loaded module.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The program folder: the folder of the module holding this code (the shared
// library libQDLQLServer.so; in a program that links the archive directly, the
// executable), in Windows form with a trailing backslash ("/opt/qdlql/" is
// "C:\opt\qdlql\"). Empty when the folder cannot be found or no drive or host of
// the path map covers it.
//
// Installed, the companion modules and the language file live in a private
// folder: "qdlql/" beside the library (<prefix>/lib/qdlql/), reached from the
// programs' folder as "../lib/qdlql/" (the build's install layout). When that
// folder exists it is the program folder; in the build tree, where everything
// lies in one folder, it does not exist and the module's own folder is used.
std::string ProgramFolder();
std::string NativeProgramFolder();  // native form with a trailing "/"

// The rule above for one module folder: module_folder + private_relative (made
// canonical, trailing "/") when that names a folder, else module_folder itself.
std::string PrivateFolderOf(const std::string& module_folder, std::string_view private_relative);

// The Windows folder, in Windows form with a trailing backslash: the setting
// QDLQL_WINDOWS_DIR (an absolute native folder) when set, else the per-user
// data folder $XDG_DATA_HOME/qdlql/windows (or ~/.local/share/qdlql/windows),
// which is created with mode 0700 when missing. Empty when neither can be found.
std::string WindowsFolder();
std::string NativeWindowsFolder();  // native form with a trailing "/"

// Overrides for tests and hosts: a native absolute folder, or empty to go back to
// the normal rule. Not to be called while other threads ask for the folders.
void SetProgramFolderOverride(const std::string& native_folder);
void SetWindowsFolderOverride(const std::string& native_folder);

// The native path of a loaded module's file: module is a handle from dlopen, or
// null for the executable (/proc/self/exe). Empty when it cannot be told.
std::string ModuleFilePath(void* module);

// The native folder (trailing "/") of a module and the executable.
std::optional<std::string> ModuleFolder(void* module);

// The process's current folder in Windows form (no trailing backslash unless it
// is a root); empty when no drive or host covers it.
std::string CurrentFolder();

// Whether a Windows path names a folder this process may enter (search access).
bool FolderCanBeEntered(std::string_view windows_path);

}  // namespace plat
