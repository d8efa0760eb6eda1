// The local side of the recorded-audio commands: a QdNetWavFile per handle, the
// handle word holding its address.
#include <algorithm>
#include <cstring>
#include <new>

#include "commands/net_command_table.h"
#include "commands/net_wave_params.h"
#include "media/qd_net_wav_file.h"

namespace {

// Serves the recorded-audio commands in-process through a QdNetWavFile whose address is kept as an
// integer in the context's handle word. OpenLocal writes that word once the file is open, and the
// other handlers cast it back through FileOf, so a zero word reads as no file. Results go back
// through the caller's parameter block and the return code.
QdNetWavFile* FileOf(void* context) {
  auto* wave = static_cast<NetWaveContext*>(context);
  return wave == nullptr ? nullptr : reinterpret_cast<QdNetWavFile*>(wave->handle);
}

}  // namespace

namespace NetWaveCmd {

u32 OpenLocal(void* context, void* parameters) {
  auto* wave = static_cast<NetWaveContext*>(context);
  auto* p = static_cast<NetWaveOpenParams*>(parameters);
  if (wave == nullptr || p == nullptr || p->path == nullptr || p->format == nullptr) return 3;
  auto* file = new (std::nothrow) QdNetWavFile();
  if (file == nullptr) return 3;
  const bool first = p->first_buffer != nullptr && p->first_block > 0;
  if (p->raw != 0) {
    if (!file->Open(p->path, p->notifier, TRUE)) {
      delete file;
      return 3;
    }
    // Called without a buffer, this yields the size to hold against format_size. A format that
    // does not fit ends the open before the handle word is written.
    const u32 f = file->GetRawDataFormat(nullptr, 0);
    if (p->format_size < 0 || f > static_cast<u32>(p->format_size)) {
      delete file;
      return 1;
    }
    wave->handle = reinterpret_cast<uintptr_t>(file);
    file->GetTimeRange(&p->start, &p->end);
    file->GetRawDataFormat(p->format, p->format_size);
    if (first) {
      p->data_kind = 1;
      p->first_block = file->GetRawData(p->first_buffer, p->first_block, nullptr);
    }
    return 0;
  }
  WaveFormatEx wanted{};  // what the caller's buffer holds of it
  // A short buffer fills only the front of the zeroed struct: format_size 10 copies 10 bytes, and
  // a negative one copies none.
  std::memcpy(&wanted, p->format, static_cast<size_t>(std::clamp<i32>(p->format_size, 0, sizeof wanted)));
  if (!file->OpenReader(p->path, &wanted, p->notifier, TRUE)) {
    delete file;
    return 3;
  }
  wave->handle = reinterpret_cast<uintptr_t>(file);
  file->GetTimeRange(&p->start, &p->end);
  if (first) {
    p->data_kind = 0;
    p->first_block = file->ReadData(p->first_buffer, p->first_block);
  }
  return 0;
}

u32 ReadAtTimeLocal(void* context, void* parameters) {
  auto* p = static_cast<NetWaveReadAtTimeParams*>(parameters);
  if (p == nullptr) return 0;
  QdNetWavFile* file = FileOf(context);
  if (file == nullptr || !file->SeekToTime(p->time)) {
    // Zeroed so that the caller does not take its requested size for delivered bytes.
    p->size = 0;
    return 0;
  }
  // With size 0 or less the command is a pure seek and still returns 1.
  if (p->size > 0) {
    p->size = p->flag != 0 ? file->GetRawData(p->buffer, p->size, &p->data_time) : file->ReadData(p->buffer, p->size);
  }
  return 1;
}

u32 QueryStateLocal(void* context, void* /*parameters*/) {
  QdNetWavFile* file = FileOf(context);
  return file == nullptr ? 1 : static_cast<u32>(file->IsAtStart());
}

u32 ReadLocal(void* context, void* parameters) {
  auto* p = static_cast<NetWaveReadParams*>(parameters);
  QdNetWavFile* file = FileOf(context);
  if (p == nullptr || file == nullptr) return 0;
  const i32 got = p->flag != 0 ? file->GetRawData(p->buffer, p->size, &p->data_time) : file->ReadData(p->buffer, p->size);
  // A negative count becomes 0; cast directly, -1 would come back as 4294967295.
  return static_cast<u32>(std::max(got, 0));
}

}  // namespace NetWaveCmd
