// Small facts and actions of the host system the server needs: the computer's
// name and the deletion of a file named by its Windows-form path.
#pragma once

#include <string>
#include <string_view>

#include "core/qd_types.h"
#include "platform/file_delete.h"  // DeleteFile: the file deletion the server uses

namespace plat {

// GetComputerNameA: the machine's host name (up to its first dot), empty when
// it cannot be read.
std::string GetComputerName();

}  // namespace plat
