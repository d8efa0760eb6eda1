// CodecType: the small codec number the system derives from the FOURCC of a
// video stream. Event items store it; the AVI readers decide key frames by it.
#pragma once

#include "core/qd_types.h"

// A u32 codec number: 0 no FOURCC, 2 to 16 the known codecs, 99 every other value.
using CodecType = u32;

inline constexpr CodecType kCodecNone = 0;
inline constexpr CodecType kCodecUnknown = 99;

// A pure look-up; the FOURCC's low byte is its first character. Case-sensitive:
// only the spellings of the table give a codec number (no value gives 1).
CodecType CodecTypeFromFourCC(u32 fourcc);
