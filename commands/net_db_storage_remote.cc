// The remote storage-system queries: a server in storage mode asks its storage
// system in the link's own session and answers with numbered texts, which these
// commands hand out as new arrays.
#include <cstring>
#include <string>
#include <vector>

#include "client/qd_client.h"
#include "commands/free_array.h"
#include "commands/net_db_local.h"
#include "commands/net_db_storage.h"
#include "protocol/db_messages.h"
#include "protocol/db_storage_messages.h"

namespace {

inline constexpr i32 kVersionServerList = 32;
inline constexpr i32 kVersionServerList3 = 50;
inline constexpr i32 kVersionServerList45 = 53;

// Sends the request and hands the whole answer to read; the reply is always released.
template <typename Read>
bool AskStorage(QDClient* link, NetMsgPtr request, Read read) {
  if (!request || link->SendAndWait(request.release()) != kClientSendDone) return false;
  u32 length = 0;
  const u8* data = link->GetReply(&length);
  const bool ok = data != nullptr && read(NetMsg(data, length));
  link->ReleaseReply();
  return ok;
}

// A new block of the bytes (zero-filled when there are none); null on failure.
template <typename T>
T* NewBlockOf(const void* bytes, std::size_t size) {
  auto* block = static_cast<T*>(NetArrayAlloc(size));
  if (block != nullptr && bytes != nullptr && size != 0) std::memcpy(block, bytes, size);
  return block;
}

std::string TextBlock(const std::vector<std::string>& texts) {
  std::string block;
  for (const std::string& t : texts) {
    block.append(t);
    block.push_back('\0');
  }
  return block;
}

// The numbered texts of a 5/15 or 5/16 answer as a u16 array and a text block.
u32 HandOut(const std::vector<u16>& numbers, const std::vector<std::string>& texts, u16** numbers_out,
            char** texts_out, u32* text_length) {
  const u32 n = static_cast<u32>(numbers.size());
  if (n == 0) return 0;
  const std::string block = TextBlock(texts);
  u16* array = NewBlockOf<u16>(numbers.data(), 2u * n);
  char* text = block.empty() ? nullptr : NewBlockOf<char>(block.data(), block.size());
  if (array == nullptr || (!block.empty() && text == nullptr)) {
    NetArrayFree(array);
    NetArrayFree(text);
    return 0;
  }
  *numbers_out = array;
  *texts_out = text;
  if (text_length != nullptr) *text_length = static_cast<u32>(block.size());
  return n;
}

}  // namespace

u32 NvrServerListCode(u32 selector, i32 v) {
  switch (selector) {
    case 0: return 1;
    case 1: return v < kVersionServerList3 ? 1 : 3;
    case 2: return v < kVersionServerList45 ? 1 : 4;
    case 3: return v < kVersionServerList45 ? 1 : 5;
    default: return 0;
  }
}

u32 NetDbNvrHostInfoRemote(void* context, void* parameters) {
  auto* p = static_cast<NetDbNvrHostParams*>(parameters);
  if (p == nullptr) return 0;
  p->numbers = nullptr;
  p->texts = nullptr;
  QDClient* link = RemoteDbLink(context);
  if (link == nullptr || link->GetPeerVersion() < kDbVersionStorage || link->session_id() < 0) return 0;
  u32 n = 0;
  AskStorage(link, BuildMsgDB15Req(link->session_id(), static_cast<u16>(p->timeout_s)), [&](const NetMsg& msg) {
    std::vector<u16> numbers;
    std::vector<std::string> texts;
    if (!ReadMsgDB15Reply(msg, &numbers, &texts)) return false;
    n = HandOut(numbers, texts, &p->numbers, &p->texts, nullptr);
    return true;
  });
  return n;
}

u32 NetDbNvrCameraInfoRemote(void* context, void* parameters) {
  auto* p = static_cast<NetDbNvrCameraParams*>(parameters);
  if (p == nullptr) return 0;
  p->numbers = nullptr;
  p->texts = nullptr;
  QDClient* link = RemoteDbLink(context);
  if (link == nullptr || link->GetPeerVersion() < kDbVersionStorage || link->session_id() < 0) return 0;
  u32 n = 0;
  AskStorage(link, BuildMsgDB16Req(link->session_id(), static_cast<u8>(p->query), p->query_text),
             [&](const NetMsg& msg) {
               std::vector<u16> numbers;
               std::vector<std::string> texts;
               if (!ReadMsgDB15Reply(msg, &numbers, &texts)) return false;
               n = HandOut(numbers, texts, &p->numbers, &p->texts, &p->text_length);
               return true;
             });
  return n;
}

u32 NetDbNvrServerListRemote(void* context, void* parameters) {
  auto* p = static_cast<NetDbNvrServerParams*>(parameters);
  if (p == nullptr) return 0;
  p->numbers = nullptr;
  p->values = nullptr;
  p->first = p->second = nullptr;
  QDClient* link = RemoteDbLink(context);
  if (link == nullptr || link->GetPeerVersion() < kVersionServerList || link->session_id() < 0) return 0;
  const u32 code = NvrServerListCode(p->selector, link->GetPeerVersion());
  if (code == 0) return 0;
  u32 n = 0;
  AskStorage(link, BuildMsgDB19Req(static_cast<u8>(code), static_cast<i16>(link->session_id())),
             [&](const NetMsg& msg) {
               DbServerList list;
               std::string first, second;
               if (!ReadMsgDB19Reply(msg, &list, &first, &second) || list.numbers.empty()) return false;
               const std::size_t count = list.numbers.size();
               u16* numbers = NewBlockOf<u16>(list.numbers.data(), 2 * count);
               u32* values = NewBlockOf<u32>(list.values.data(), 4 * count);
               char* a = first.empty() ? nullptr : NewBlockOf<char>(first.data(), first.size());
               char* b = second.empty() ? nullptr : NewBlockOf<char>(second.data(), second.size());
               if (numbers == nullptr || values == nullptr || (!first.empty() && a == nullptr) ||
                   (!second.empty() && b == nullptr)) {
                 NetArrayFree(numbers);
                 NetArrayFree(values);
                 NetArrayFree(a);
                 NetArrayFree(b);
                 return false;
               }
               p->numbers = numbers;
               p->values = values;
               p->first = a;
               p->second = b;
               p->first_length = static_cast<u32>(first.size());
               p->second_length = static_cast<u32>(second.size());
               n = static_cast<u32>(count);
               return true;
             });
  return n;
}
