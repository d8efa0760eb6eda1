// The one mapping from the system's Windows-form paths ("C:\rec\CAM01.DB",
// "\\host\share\x.avi") to native paths. Every file or folder the system touches
// is resolved here at the moment it is touched; nothing else converts paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat {

// Resolves a Windows-form path to the native path to open. Empty when the path
// cannot be mapped (unmapped drive or host, relative path, NUL byte, a ".." that
// would leave the mapped root): such a path fails like a missing one.
std::optional<std::string> ResolvePath(std::string_view windows_path);

// The Windows form of a native absolute path, as the system shows it
// ("/opt/qdlql/" is "C:\opt\qdlql\"). Empty when no mapping covers it.
std::string ToWindowsPath(std::string_view native_path);

}  // namespace plat
