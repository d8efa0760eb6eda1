// Object-index sample files: raw frames of a known pattern, JPEG images and
// pass-on records, written as snapshot records into a camera's day folders.
#include "tools/samplegen/objidx_writer.h"

#include <cstdio>

#include "media/obj_idx_format.h"
#include "tools/samplegen/media_writer.h"

namespace samplegen {
namespace {

void PutU32(std::string* out, u32 v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string BuildI420Frame(u32 seed) {
  constexpr u32 w = kObjIdxRawWidth, h = kObjIdxRawHeight;
  std::string frame(kObjIdxI420Bytes, '\0');
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) frame[y * w + x] = static_cast<char>(32 + (x * 2 + y + seed * 7) % 192);
  for (u32 y = 0; y < h / 2; ++y) {
    for (u32 x = 0; x < w / 2; ++x) {
      frame[w * h + y * (w / 2) + x] = static_cast<char>(96 + (x + seed * 3) % 64);
      frame[w * h + w * h / 4 + y * (w / 2) + x] = static_cast<char>(96 + (y + seed * 5) % 64);
    }
  }
  return frame;
}

std::string I420ToYuy2(const std::string& i420) {
  constexpr u32 w = kObjIdxRawWidth, h = kObjIdxRawHeight;
  if (i420.size() != kObjIdxI420Bytes) return "";
  std::string out;
  out.reserve(kObjIdxYuy2Bytes);
  for (u32 y = 0; y < h; ++y) {
    for (u32 x = 0; x < w; x += 2) {
      out.push_back(i420[y * w + x]);
      out.push_back(i420[w * h + (y / 2) * (w / 2) + x / 2]);
      out.push_back(i420[y * w + x + 1]);
      out.push_back(i420[w * h + w * h / 4 + (y / 2) * (w / 2) + x / 2]);
    }
  }
  return out;
}

std::string BuildObjIdxRecord(const std::string& name, u32 type, const std::string& data) {
  std::string record;
  PutU32(&record, static_cast<u32>(name.size()));
  record += name;
  PutU32(&record, type);
  PutU32(&record, static_cast<u32>(data.size()));
  record += data;
  return record;
}

bool WriteObjectIndexDay(const std::string& save, const ObjIdxDayRecipe& recipe) {
  char cam[16];
  std::snprintf(cam, sizeof cam, "Cam%02u", recipe.camera);
  const std::string folder = save + "/ObjectIndexAvi/" + cam + "/" + recipe.day + "/";
  for (u32 f = 0; f < recipe.files.size(); ++f) {
    std::string bytes;
    for (u32 n = 0; n < recipe.records_per_kind; ++n) {
      const std::string number = std::to_string(n);
      bytes += BuildObjIdxRecord("person " + number, kObjIdxTypeRaw, BuildI420Frame(RawSeed(recipe.camera, f, n)));
      bytes += BuildObjIdxRecord("car " + number, kObjIdxTypeJpeg, EncodeJpeg(96, 48, JpegSeed(recipe.camera, f, n)));
      bytes += BuildObjIdxRecord("tag " + number, kObjIdxTypePassOn, std::string(16, static_cast<char>('a' + n % 26)));
    }
    if (!WriteBytes(folder + recipe.files[f], bytes)) return false;
  }
  return true;
}

}  // namespace samplegen
