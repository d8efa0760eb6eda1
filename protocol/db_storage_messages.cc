// Builders and checked readers of the storage-system query messages.
#include "protocol/db_storage_messages.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

template <typename T>
NetMsgPtr NewRequest(const T& body) {
  u8* m = NetMsgAlloc(T::kFixedSize);
  if (m == nullptr) return nullptr;
  NetMsgPtr owner(m);
  std::memcpy(m, &body, sizeof(body));
  return owner;
}

void AppendTexts(const std::vector<std::string>& texts, std::size_t n, std::string* block) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& t = i < texts.size() ? texts[i] : std::string();
    block->append(t.c_str(), ::strnlen(t.c_str(), t.size()));
    block->push_back('\0');
  }
}

// The texts of a block that ends with its terminator (an empty block has none).
bool SplitTexts(const char* block, u32 size, std::vector<std::string>* out) {
  out->clear();
  if (size == 0) return true;
  if (block[size - 1] != '\0') return false;
  for (u32 at = 0; at < size;) {
    const std::size_t len = ::strnlen(block + at, size - at);
    out->emplace_back(block + at, len);
    at += static_cast<u32>(len) + 1;
  }
  return true;
}

}  // namespace

NetMsgPtr BuildMsgDB15Req(i32 session, u16 timeout_s) {
  MsgDB15Req req{};
  req.header = NetMsgHeader(kNetCatDb, MsgDB15Req::kCode, MsgDB15Req::kFixedSize, kNetFlagWantReply);
  req.session = session;
  req.timeout_s = timeout_s;
  return NewRequest(req);
}

NetMsgPtr BuildMsgDB16Req(i32 session, u8 word0, const char* text) {
  MsgDB16Req req{};
  req.header = NetMsgHeader(kNetCatDb, MsgDB16Req::kCode, MsgDB16Req::kFixedSize, kNetFlagWantReply);
  req.word0 = word0;
  req.session = session;
  if (text != nullptr) std::memcpy(req.text, text, ::strnlen(text, sizeof(req.text) - 1));
  return NewRequest(req);
}

NetMsgPtr BuildMsgDB19Req(u8 list_code, i16 session) {
  MsgDB19Req req{};
  req.header = NetMsgHeader(kNetCatDb, MsgDB19Req::kCode, MsgDB19Req::kFixedSize, kNetFlagWantReply);
  req.list_code = list_code;
  req.session = session;
  return NewRequest(req);
}

NetMsgPtr BuildMsgDB19Reply(const NetMsgHeader& request, const DbServerList& list) {
  const std::size_t n = std::min<std::size_t>({list.numbers.size(), list.values.size(), 0xFFFF});
  std::string first, second;
  AppendTexts(list.addresses, n, &first);
  AppendTexts(list.names, n, &second);
  const u32 size = MsgDB19Reply::kFixedSize + 6 * static_cast<u32>(n) + static_cast<u32>(first.size() + second.size());
  u8* m = NetMsgAlloc(size);
  if (m == nullptr) return nullptr;
  NetMsgPtr owner(m);
  std::memset(m, 0, size);
  MsgDB19Reply fixed{};
  fixed.header.InitFromRequest(request, size);
  fixed.count = static_cast<u16>(n);
  fixed.address_bytes = static_cast<u32>(first.size());
  fixed.name_bytes = static_cast<u32>(second.size());
  std::memcpy(m, &fixed, sizeof(fixed));
  u8* at = m + MsgDB19Reply::kFixedSize;
  for (std::size_t i = 0; i < n; ++i, at += 2) std::memcpy(at, &list.numbers[i], 2);
  for (std::size_t i = 0; i < n; ++i, at += 4) std::memcpy(at, &list.values[i], 4);
  std::memcpy(at, first.data(), first.size());
  std::memcpy(at + first.size(), second.data(), second.size());
  return owner;
}

bool ReadMsgDB19Reply(const NetMsg& msg, DbServerList* out, std::string* first_block, std::string* second_block) {
  if (msg.Category() != kNetCatDb || msg.Code() != MsgDB19Req::kCode || msg.Extent() < MsgDB19Reply::kFixedSize) {
    return false;
  }
  u16 count;
  u32 l1_field, l2_field;
  std::memcpy(&count, msg.Data() + offsetof(MsgDB19Reply, count), sizeof(count));
  std::memcpy(&l1_field, msg.Data() + offsetof(MsgDB19Reply, address_bytes), sizeof(l1_field));
  std::memcpy(&l2_field, msg.Data() + offsetof(MsgDB19Reply, name_bytes), sizeof(l2_field));
  const u32 n = count;
  const u64 l1 = l1_field, l2 = l2_field;
  const u64 total = u64{MsgDB19Reply::kFixedSize} + 6ull * n + l1 + l2;
  if (total > msg.Extent()) return false;
  const u8* area = msg.Data() + MsgDB19Reply::kFixedSize;
  const char* texts = reinterpret_cast<const char*>(area + 6 * n);
  DbServerList list;
  if (!SplitTexts(texts, static_cast<u32>(l1), &list.addresses) ||
      !SplitTexts(texts + l1, static_cast<u32>(l2), &list.names)) {
    return false;
  }
  list.numbers.resize(n);
  list.values.resize(n);
  for (u32 i = 0; i < n; ++i) {
    std::memcpy(&list.numbers[i], area + 2 * i, 2);
    std::memcpy(&list.values[i], area + 2 * n + 4 * i, 4);
  }
  if (first_block != nullptr) first_block->assign(texts, l1);
  if (second_block != nullptr) second_block->assign(texts + l1, l2);
  *out = std::move(list);
  return true;
}
