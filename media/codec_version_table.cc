// The six codec entries, the reset rules and the little-endian wire form of
// CodecVersionTable.
#include "media/codec_version_table.h"

#include <algorithm>

const CodecLibraryInfo kCodecLibraries[kCodecEntryCount] = {
    {"QENCODEC.DLL", "QenCodec", true, 3, {"vidc.QENX", "vidc.QENR", "vidc.QENS", nullptr}},
    {"QXQM20.DLL", "QXQM20", false, 1, {"vidc.QM20", nullptr, nullptr, nullptr}},
    {"QXAMP4.DLL", "QXAMP4", true, 4, {"vidc.QM40", "vidc.QMP4", "vidc.QM4S", "vidc.QM4H"}},
    {"QX264.DLL", "QX264", true, 2, {"vidc.Q264", "vidc.Q26S", nullptr, nullptr}},
    {"QXAVC.DLL", "QXAVC", true, 2, {"vidc.QAVC", "vidc.QAVS", nullptr, nullptr}},
    {"QXJPG.DLL", "QXJPG", false, 1, {"vidc.QJPG", nullptr, nullptr, nullptr}},
};

namespace {

void PutU16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}

void PutU32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

}  // namespace

void CodecVersionTable::Reset() {
  for (int i = 0; i < kCodecEntryCount; ++i) ResetEntry(i);
}

void CodecVersionTable::ResetEntry(int index) {
  if (index < 0 || index >= kCodecEntryCount) return;
  version[index] = 0;
  modified[index] = QD_Time();
  fileSize[index] = 0;
  path[index].clear();
}

void CodecVersionTable::WriteWireForm(u8 out[kCodecWireBytes]) const {
  for (int i = 0; i < kCodecEntryCount; ++i) PutU32(out + 4 * i, static_cast<u32>(version[i]));
  for (int i = 0; i < kCodecEntryCount; ++i) {
    u8* t = out + kCodecWireVersionsBytes + 16 * i;
    const QD_Time& m = modified[i];
    const u16 fields[8] = {m.wYear, m.wMonth, m.wDayOfWeek, m.wDay, m.wHour, m.wMinute, m.wSecond, m.wMilliseconds};
    for (int k = 0; k < 8; ++k) PutU16(t + 2 * k, fields[k]);
  }
}

std::array<u8, kCodecWireBytes> CodecVersionTable::WireForm() const {
  std::array<u8, kCodecWireBytes> out{};
  WriteWireForm(out.data());
  return out;
}

std::vector<int> CodecVersionTable::EntriesNewerThan(const i32* their_versions, std::size_t count) const {
  std::vector<int> newer;
  if (their_versions == nullptr) return newer;
  const std::size_t n = std::min<std::size_t>(count, kCodecEntryCount);
  for (std::size_t i = 0; i < n; ++i) {
    if (version[i] > their_versions[i]) newer.push_back(static_cast<int>(i));
  }
  return newer;
}

std::size_t ReadWireVersions(const u8* data, std::size_t size, std::size_t count, i32 versions[kCodecEntryCount]) {
  if (data == nullptr || versions == nullptr) return 0;
  const std::size_t n = std::min({count, static_cast<std::size_t>(kCodecEntryCount), size / 4});
  for (std::size_t i = 0; i < n; ++i) {
    const u8* p = data + 4 * i;
    versions[i] = static_cast<i32>(u32{p[0]} | (u32{p[1]} << 8) | (u32{p[2]} << 16) | (u32{p[3]} << 24));
  }
  return n;
}
