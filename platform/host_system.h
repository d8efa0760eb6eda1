// Small facts and actions of the host system the server needs: the computer's
// name and the deletion of a file named by its Windows-form path.
#pragma once

#include <string>
#include <string_view>

#include "core/qd_types.h"

namespace plat {

// GetComputerNameA: the machine's host name (up to its first dot), empty when
// it cannot be read.
std::string GetComputerName();

// DeleteFileA: removes the file a Windows-form path resolves to. False when the
// path cannot be mapped, names no regular file (a folder is never removed) or
// the removal fails.
bool DeleteFile(std::string_view windows_path);

}  // namespace plat
