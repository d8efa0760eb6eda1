// Object-index samples: snapshot files of 64 x 64 raw frames (planar YUV 4:2:0),
// JPEG images and pass-on records, in the day folders of a camera folder, laid
// out as the recorder keeps them and as the readers and both file lists expect.
#pragma once

#include <string>
#include <vector>

#include "core/qd_types.h"

namespace samplegen {

// A 64 x 64 planar YUV 4:2:0 frame (Y, then U, then V: 6,144 bytes) of a smooth
// pattern that moves with |seed| (smooth, so a JPEG of it stays close).
std::string BuildI420Frame(u32 seed);
// The packed 4:2:2 (Y0 U Y1 V) of a 64 x 64 frame: each chroma sample serves
// two rows. 8,192 bytes; empty when the frame is not 6,144 bytes.
std::string I420ToYuy2(const std::string& i420);

// One snapshot record: u32 name length, name, u32 type, u32 data length, data.
std::string BuildObjIdxRecord(const std::string& name, u32 type, const std::string& data);

// What WriteObjectIndexDay writes into each of its files, in order: a raw frame
// "person <n>" (seed RawSeed(camera, file, n)), a 96 x 48 JPEG "car <n>" (seed
// JpegSeed(camera, file, n)) and a pass-on record "tag <n>" of 16 bytes.
inline u32 RawSeed(u32 camera, u32 file, u32 n) { return camera * 1000 + file * 10 + n; }
inline u32 JpegSeed(u32 camera, u32 file, u32 n) { return 500000 + camera * 1000 + file * 10 + n; }

struct ObjIdxDayRecipe {
  u32 camera = 1;                     // 1..64
  std::string day = "2009-01-02";     // the day folder's name
  // Snapshot file names (hour in the first two characters, minute in the last
  // two), written in this order; the readers sort them by time.
  std::vector<std::string> files = {"09-00.dat", "08-00.dat", "08-30.dat"};
  u32 records_per_kind = 1;           // raw, JPEG and pass-on records per file (each)
};

// Writes <save>/ObjectIndexAvi/CamNN/<day>/<file> for every file of the
// recipe below the native folder |save|; false on a write failure.
bool WriteObjectIndexDay(const std::string& save, const ObjIdxDayRecipe& recipe);

}  // namespace samplegen
