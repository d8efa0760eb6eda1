// The system's JPEG encoder over libjpeg(-turbo): packed YUV 4:2:2 in, a
// baseline JFIF image out, written into the caller's fixed buffer.
#pragma once

#include <cstddef>

#include "core/qd_types.h"

// Encodes a width x height image of packed YUV 4:2:2 (Y0 U Y1 V per pixel pair,
// width x height x 2 bytes at `yuy2`, width even) as YCbCr without colour
// conversion, at `quality` with baseline tables. The image is written into
// `destination`, never past `capacity` bytes. The number of bytes written; 0 on
// an encoder error, on bad arguments or when the image does not fit `capacity`
// (what was written then means nothing). All state lives in the call.
u32 JpegEncodeToMemory(const u8* yuy2, u8* destination, size_t capacity, i32 width, i32 height, i32 quality);
