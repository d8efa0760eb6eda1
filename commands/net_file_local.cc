// The local side of the file commands: each works on a QD_File of this machine
// whose address the context's handle word holds while it is open.
#include <cstring>
#include <new>

#include "commands/net_file_commands.h"
#include "core/qd_file.h"
#include "protocol/file_messages.h"

namespace net_file {
namespace {

NetFileContext* Context(void* context) { return static_cast<NetFileContext*>(context); }

QD_File* FileOf(void* context) {
  NetFileContext* c = Context(context);
  return c != nullptr ? reinterpret_cast<QD_File*>(c->handle) : nullptr;
}

// FILETIME (100 ns since 1601) to seconds since 1970.
i64 UnixSeconds(u64 filetime) {
  constexpr u64 kEpochDelta = 116444736000000000ull;
  return filetime >= kEpochDelta ? static_cast<i64>((filetime - kEpochDelta) / 10000000ull) : 0;
}

}  // namespace

u32 OpenLocal(void* context, void* parameters) {
  NetFileContext* c = Context(context);
  c->handle = 0;
  auto* p = static_cast<NetFileOpenParams*>(parameters);
  if (p == nullptr || p->path == nullptr) return 0;
  QD_File* file = new (std::nothrow) QD_File(nullptr);
  if (file == nullptr) return 0;
  if (!file->SafeOpen(p->path, p->open_flags, nullptr)) {
    delete file;
    return 0;
  }
  c->handle = reinterpret_cast<uintptr_t>(file);
  p->length = file->GetLength();
  return 1;
}

u32 CloseLocal(void* context, void* /*parameters*/) {
  NetFileContext* c = Context(context);
  QD_File* file = reinterpret_cast<QD_File*>(c->handle);
  c->handle = 0;
  if (file != nullptr) {
    file->Close();
    delete file;
  }
  return 1;
}

u32 ReadLocal(void* context, void* parameters) {
  auto* p = static_cast<NetFileReadParams*>(parameters);
  if (p == nullptr) return 1;
  QD_File* file = FileOf(context);
  p->count_read = (file != nullptr && p->buffer_size > 0 && p->buffer != nullptr)
                      ? file->Read(p->buffer, static_cast<u32>(p->buffer_size))
                      : 0;
  return 1;
}

u32 WriteLocal(void* context, void* parameters) {
  auto* p = static_cast<NetFileWriteParams*>(parameters);
  QD_File* file = FileOf(context);
  if (p == nullptr || file == nullptr) return 0;
  return file->WriteBuf(p->data, p->length);
}

u32 SeekLocal(void* context, void* parameters) {
  auto* p = static_cast<NetFileSeekParams*>(parameters);
  QD_File* file = FileOf(context);
  if (p != nullptr && file != nullptr) p->new_position = file->SeekLocked(&p->offset, p->origin);
  return 1;
}

u32 SeekToBeginLocal(void* context, void* /*parameters*/) {
  if (QD_File* file = FileOf(context)) file->SeekToBeginLocked();
  return 1;
}

u32 SeekToEndLocal(void* context, void* parameters) {
  auto* p = static_cast<NetFileValueParams*>(parameters);
  QD_File* file = FileOf(context);
  if (p != nullptr) p->value = file != nullptr ? file->SeekToEndLocked() : 0;
  return 1;
}

u32 GetLengthLocal(void* context, void* parameters) {
  auto* p = static_cast<NetFileValueParams*>(parameters);
  QD_File* file = FileOf(context);
  if (p != nullptr) p->value = file != nullptr ? file->GetLength() : 0;
  return 1;
}

u32 GetPositionLocal(void* context, void* parameters) {
  auto* p = static_cast<NetFileValueParams*>(parameters);
  QD_File* file = FileOf(context);
  if (p != nullptr) p->value = file != nullptr ? file->GetPosition() : 0;
  return 1;
}

u32 GetFilePathLocal(void* context, void* parameters) {
  auto* p = static_cast<NetFilePathParams*>(parameters);
  QD_File* file = FileOf(context);
  if (p == nullptr || file == nullptr || p->buffer == nullptr || p->buffer_size <= 0) return 0;
  const std::string path = file->GetFilePath();
  if (path.size() >= static_cast<size_t>(p->buffer_size)) return 0;  // no room for the terminator
  std::memcpy(p->buffer, path.c_str(), path.size() + 1);
  return 1;
}

u32 SetStatusLocal(void* /*context*/, void* parameters) {
  auto* p = static_cast<NetFileSetStatusParams*>(parameters);
  if (p == nullptr || p->status == nullptr) return 1;
  const plat::FileStatus status = FromStatusRecord(*p->status);
  QD_File::SetStatus(status.full_name, status);
  return 1;
}

u32 GetStatusLocal(void* /*context*/, void* parameters) {
  auto* p = static_cast<NetFileGetStatusParams*>(parameters);
  if (p == nullptr || p->path == nullptr || p->status == nullptr) return 0;
  QDFileFind find;
  if (!find.FindFile(p->path)) return 0;
  bool more = true;
  while (more) {
    more = find.FindNextFile() != FALSE;
    if (!find.HasFound() || find.IsDots() || find.IsDirectory()) continue;
    FileStatusRecord record;
    std::memset(&record, 0, sizeof(record));
    record.creation_time = UnixSeconds(find.GetCreationTime());
    record.modification_time = UnixSeconds(find.GetLastWriteTime());
    record.access_time = UnixSeconds(find.GetLastAccessTime());
    record.size = find.GetLength();
    const u32 a = find.GetAttributes();
    record.attribute = static_cast<u8>((a & 0x07) | ((a & 0x100) != 0 ? 8 : 0) | (a & 0x10) | (a & 0x20));
    const size_t n = strnlen(p->path, kFileMaxPathText);
    std::memcpy(record.full_path, p->path, n);
    *p->status = record;
    break;
  }
  return 1;  // also when only folders matched (the record is left as it was)
}

}  // namespace net_file
