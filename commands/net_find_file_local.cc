// The local side of the folder-search commands: a QDFileFind of this machine
// whose address the context's handle word holds while the search is open, and
// the entry rule the server's find-next shares.
#include <cstring>
#include <new>

#include "commands/net_file_commands.h"

namespace net_find_file {
namespace {

NetFindFileContext* Context(void* context) { return static_cast<NetFindFileContext*>(context); }

}  // namespace

u32 NextEntry(QDFileFind& find, u8* kind, std::string* text) {
  const u32 result = find.FindNextFile() ? 1 : 0;
  text->clear();
  if (!find.HasFound() || find.IsDots()) {
    *kind = kFindEntryDots;
  } else if (find.IsDirectory()) {
    *kind = kFindEntryFolder;
    *text = find.GetFilePath();
  } else {
    *kind = kFindEntryFile;
    *text = find.GetFileName();
  }
  return result;
}

u32 FindFirstLocal(void* context, void* parameters) {
  NetFindFileContext* c = Context(context);
  c->handle = 0;
  auto* p = static_cast<NetFindFirstParams*>(parameters);
  if (p == nullptr) return 0;
  QDFileFind* find = new (std::nothrow) QDFileFind();
  if (find == nullptr) return 0;
  if (!find->FindFile(p->pattern)) {
    delete find;
    return 0;
  }
  c->handle = reinterpret_cast<uintptr_t>(find);
  return 1;
}

u32 FindNextLocal(void* context, void* parameters) {
  auto* p = static_cast<NetFindNextParams*>(parameters);
  QDFileFind* find = reinterpret_cast<QDFileFind*>(Context(context)->handle);
  if (p == nullptr || find == nullptr) return 0;
  u8 kind = 0;
  std::string text;
  const u32 result = NextEntry(*find, &kind, &text);
  p->kind = kind;
  if (p->buffer != nullptr && p->buffer_size > 0 &&
      text.size() < static_cast<size_t>(p->buffer_size))
    std::memcpy(p->buffer, text.c_str(), text.size() + 1);
  return result;
}

u32 CloseLocal(void* context, void* /*parameters*/) {
  NetFindFileContext* c = Context(context);
  QDFileFind* find = reinterpret_cast<QDFileFind*>(c->handle);
  c->handle = 0;
  delete find;
  return 1;
}

u32 ExistsLocal(void* /*context*/, void* parameters) {
  auto* p = static_cast<NetFindExistsParams*>(parameters);
  if (p == nullptr || p->path == nullptr) return 0;
  QDFileFind find;
  return find.FindFile(p->path) ? 1 : 0;
}

}  // namespace net_find_file
