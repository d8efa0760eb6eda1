// Deleting one regular file by its Windows-form path (DeleteFileA).
#pragma once

#include <string_view>

namespace plat {

// Removes the file; false when the path cannot be mapped, is not a regular file
// or cannot be removed.
bool DeleteFile(std::string_view windows_path);

}  // namespace plat
