// The object index's snapshot files: the record layout (little-endian), the
// record types, the size of a raw frame, the limits a reader applies, and where
// a camera's snapshot files lie below the configured save path.
#pragma once

#include <string>

#include "core/qd_types.h"

// One record, records following each other to the end of the file:
//   u32 name length N | N bytes name (no terminator) | u32 type | u32 data length L | L bytes data
inline constexpr u32 kObjIdxRecordHeadBytes = 4;     // N
inline constexpr u32 kObjIdxRecordMiddleBytes = 8;   // type and L

// Record types.
inline constexpr u32 kObjIdxTypeJpeg = 0xFFFFFF91;    // -111: a JPEG image, passed on
inline constexpr u32 kObjIdxTypeRaw = 0xFFFFFF2D;     // -211: 64 x 64 planar YUV 4:2:0 (Y, U, V)
inline constexpr u32 kObjIdxTypePassOn = 0xFFFFFF24;  // -220: image data passed on unchanged

// A raw frame and a record without a size of its own are 64 x 64.
inline constexpr u32 kObjIdxRawWidth = 64;
inline constexpr u32 kObjIdxRawHeight = 64;
inline constexpr u32 kObjIdxI420Bytes = kObjIdxRawWidth * kObjIdxRawHeight * 3 / 2;  // 6,144
inline constexpr u32 kObjIdxYuy2Bytes = kObjIdxRawWidth * kObjIdxRawHeight * 2;      // 8,192

// Limits of a reader: a name or data length past them (or past the end of the
// file) ends that file. Names travel in a 16-bit field.
inline constexpr u32 kObjIdxMaxName = 0xFFFF;
inline constexpr u32 kObjIdxMaxData = 16u << 20;
// Snapshot files listed for one day at most.
inline constexpr u32 kObjIdxMaxFiles = 100000;

// The JPEG quality of encoded raw frames.
inline constexpr int kObjIdxJpegQuality = 90;

// The camera folder "<save>\ObjectIndexAvi\CamNN\" (no second backslash when the
// save path ends in one) of "QenObjectIndex.ini" [ObjectIndex] "SavePath" in the
// program folder; empty without a save path or for a camera outside 1..64.
std::string ObjectIndexCameraFolder(u32 camera);
