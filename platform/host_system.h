// Small facts of the host system the server needs: the computer's name (file
// deletion, which the server also uses, is in file_delete.h).
#pragma once

#include <string>
#include <string_view>

#include "core/qd_types.h"
#include "platform/file_delete.h"  // DeleteFile

namespace plat {

// GetComputerNameA: the machine's host name (up to its first dot), empty when
// it cannot be read.
std::string GetComputerName();


}  // namespace plat
