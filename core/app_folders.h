// The folders every subsystem builds paths from, in their Windows form and each
// ending in a backslash. They are set while the library starts, before any server
// or client thread exists, and only read afterwards; tests set them to temporary folders.
#pragma once

#include <string>

extern std::string g_strProgramFolder;  // folder of this library, e.g. "C:\opt\qdlql\"
extern std::string g_strWindowsFolder;  // the Windows folder (QDLQL_WINDOWS_DIR)
extern std::string g_strUncHostPrefix;  // "\\host\" when the program folder is a UNC path, else empty
