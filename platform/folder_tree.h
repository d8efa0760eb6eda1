// Folders named by their Windows form: making a folder with its missing parents,
// and telling whether a path lies on a medium that cannot be written (the
// stand-in for a CD-ROM drive test).
#pragma once

#include <string_view>

namespace plat {

// Creates the folder and every missing parent (mode 0777 less the umask, as a
// shell's mkdir -p). True when the folder exists afterwards.
bool CreateFolderTree(std::string_view windows_path);

// True when the file system that holds the path (or its nearest existing
// parent) is mounted read-only. False for a path that cannot be mapped.
bool IsOnReadOnlyMedium(std::string_view windows_path);

}  // namespace plat
