// The local close shared by the recorded-media families (AVI and WAV): their
// contexts keep the handle at the same place.
#pragma once

#include "core/qd_types.h"

namespace NetMediaCmd {
// Takes and clears the handle and deletes the media object through MediaSpan; 1.
u32 CloseLocal(void* context, void* parameters);
}  // namespace NetMediaCmd
