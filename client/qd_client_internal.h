// Small helpers shared by the two files of QDClient (connecting and logging in):
// a monotonic millisecond clock, wiping of secrets and the cut-and-terminate copy.
#pragma once

#include <string>

#include "core/qd_types.h"
#include "platform/wipe.h"

namespace qdclient_internal {

// Milliseconds of a monotonic clock; never 0.
u64 NowMs();
// Wiping of secrets: the platform's one helper.
inline void Wipe(std::string* text) { plat::WipeString(text); }
inline void WipeBlock(void* data, size_t length) { plat::WipeMemory(data, length); }
// Copies `text` into a buffer of `size` bytes, cut to size - 1 characters and
// terminated; nothing for a null buffer or a size below 1.
void CopyCut(char* buffer, i32 size, const std::string& text);

}  // namespace qdclient_internal
