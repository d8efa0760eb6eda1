// Builders and checked readers of the category-6 messages: id lists as "%d,"
// texts, Pos texts with their terminators, and answers whose parts are bounded
// by the message size before anything is read.
#include "protocol/mdb_messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename T>
T* NewMsg(NetMsgPtr* owner, u8 code, u32 fixed, u32 extra, u8 flag) {
  T* msg = NetMsgNew<T>(owner, extra + (fixed - static_cast<u32>(sizeof(T))));
  if (msg == nullptr) return nullptr;
  msg->header = NetMsgHeader(kNetCatMdb, code, fixed + extra, flag);
  return msg;
}

std::string IdList(u32 count, const u32* ids) {
  std::string out;
  char piece[16];
  for (u32 i = 0; ids != nullptr && i < count; ++i) {
    std::snprintf(piece, sizeof(piece), "%d,", static_cast<i32>(ids[i]));
    out += piece;
  }
  return out;
}

// Every piece between commas, converted with the C library (a trailing piece
// without comma counts too; empty pieces are skipped).
std::vector<u32> ParseIds(std::string_view list) {
  std::vector<u32> out;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t comma = list.find(',', at);
    std::size_t end = comma == std::string_view::npos ? list.size() : comma;
    if (end > at) {
      std::string piece(list.substr(at, end - at));
      out.push_back(static_cast<u32>(std::atoi(piece.c_str())));
    }
    at = end + 1;
  }
  return out;
}

void Head(MdbQueryHead* h, u8 mode, u8 flag, u16 option, u16 value_a, u32 kind_value) {
  *h = MdbQueryHead{};
  h->mode = mode;
  h->flag = flag;
  h->option = option;
  h->value_a = value_a;
  h->kind_value = kind_value;
}

}  // namespace

NetMsgPtr BuildMsgMDB0Req(u32 client_callback) {
  NetMsgPtr owner;
  auto* m = NewMsg<MsgMDB0Req>(&owner, 0, MsgMDB0Req::kFixedSize, 0, 1);
  if (m == nullptr) return nullptr;
  m->client_callback = client_callback;
  return owner;
}

NetMsgPtr BuildMsgMDB0Reply(const NetMsgHeader& request, u32 handle) {
  NetMsgPtr owner;
  auto* m = NetMsgNew<MsgMDB0Reply>(&owner, 0);
  if (m == nullptr) return nullptr;
  m->header.InitFromRequest(request, MsgMDB0Reply::kFixedSize);
  m->header.code = MsgMDB0Reply::kCode;
  m->handle = handle;
  return owner;
}

NetMsgPtr BuildMsgMDB1Req(u32 handle) {
  NetMsgPtr owner;
  auto* m = NewMsg<MsgMDB1Req>(&owner, 1, MsgMDB1Req::kFixedSize, 0, 0);
  if (m == nullptr) return nullptr;
  m->handle = handle;
  return owner;
}

NetMsgPtr BuildMsgMDB7Req(u8 code, u32 handle) {
  if (code < 7 || code > 9) return nullptr;
  NetMsgPtr owner;
  auto* m = NewMsg<MsgMDB7Req>(&owner, code, MsgMDB7Req::kFixedSize, 0, 0);
  if (m == nullptr) return nullptr;
  m->handle = handle;
  return owner;
}

NetMsgPtr BuildMsgMDB2Req(u8 code, u32 handle, const MdbQueryParams& p) {
  if (code != 2 && code != 3) return nullptr;
  const std::string ids = IdList(p.id_count, p.ids);
  if (ids.size() > 0xFFFF) return nullptr;
  NetMsgPtr owner;
  auto* m = NewMsg<MsgMDB2Req>(&owner, code, MsgMDB2Req::kFixedSize, static_cast<u32>(ids.size()), 0);
  if (m == nullptr) return nullptr;
  m->mode = static_cast<u8>(p.head.mode);
  m->flag = static_cast<u8>(p.head.flag);
  m->option = static_cast<u16>(p.head.option);
  m->value_a = static_cast<u16>(p.head.value_a);
  m->id_list_length = static_cast<u16>(ids.size());
  m->kind_value = p.head.kind_value;
  m->class_mask = p.class_mask;
  m->handle = handle;
  m->start = p.start;
  m->end = p.end;
  m->reference = p.reference;
  std::memcpy(owner.get() + MsgMDB2Req::kFixedSize, ids.data(), ids.size());
  return owner;
}

NetMsgPtr BuildMsgMDB4Req(u32 handle, const MdbCounterQueryParams& p) {
  const std::string ids = IdList(p.id_count, p.ids);
  if (ids.size() > 0xFFFF) return nullptr;
  NetMsgPtr owner;
  auto* m = NewMsg<MsgMDB4Req>(&owner, 4, MsgMDB4Req::kFixedSize, static_cast<u32>(ids.size()), 0);
  if (m == nullptr) return nullptr;
  m->mode = static_cast<u8>(p.head.mode);
  m->flag = static_cast<u8>(p.head.flag);
  m->option = static_cast<u16>(p.head.option);
  m->value_a = static_cast<u16>(p.head.value_a);
  m->id_list_length = static_cast<u16>(ids.size());
  m->kind_value = p.head.kind_value;
  m->handle = handle;
  m->start = p.start;
  m->end = p.end;
  m->reference = p.reference;
  std::memcpy(owner.get() + MsgMDB4Req::kFixedSize, ids.data(), ids.size());
  return owner;
}

NetMsgPtr BuildMsgMDB6Req(u32 handle, const MdbPosQueryParams& p) {
  const std::string ids = IdList(p.id_count, p.ids);
  std::string texts;
  const u32 count = p.texts == nullptr ? 0 : p.text_count;
  if (count > 0xFFFF) return nullptr;
  for (u32 i = 0; i < count; ++i) {
    const char* t = p.texts[i] == nullptr ? "" : p.texts[i];
    texts.append(t, ::strnlen(t, kMdbMaxText));
    texts.push_back('\0');
  }
  if (ids.size() > 0xFFFF || texts.size() > kNetMsgAllocLimit / 2) return nullptr;
  NetMsgPtr owner;
  auto* m = NewMsg<MsgMDB6Req>(&owner, 6, MsgMDB6Req::kFixedSize, static_cast<u32>(ids.size() + texts.size()), 0);
  if (m == nullptr) return nullptr;
  m->mode = static_cast<u8>(p.head.mode);
  m->flag = static_cast<u8>(p.head.flag);
  m->option = static_cast<u16>(p.head.option);
  m->value_a = static_cast<u16>(p.head.value_a);
  m->pos_value = static_cast<u16>(p.pos_value);
  m->id_list_length = static_cast<u16>(ids.size());
  m->text_count = static_cast<u16>(count);
  m->text_bytes = static_cast<u32>(texts.size());
  m->kind_value = p.head.kind_value;
  m->handle = handle;
  m->start = p.start;
  m->end = p.end;
  m->reference = p.reference;
  std::memcpy(owner.get() + MsgMDB6Req::kFixedSize, ids.data(), ids.size());
  std::memcpy(owner.get() + MsgMDB6Req::kFixedSize + ids.size(), texts.data(), texts.size());
  return owner;
}

bool ReadMsgMDBQueryReq(const NetMsg& msg, MdbQueryRequest* out) {
  if (msg.Category() != kNetCatMdb) return false;
  MdbQueryRequest r;
  r.code = msg.Code();
  std::string_view ids;
  if (r.code == 2 || r.code == 3) {
    const u8* fixed = msg.At(0, MsgMDB2Req::kFixedSize);
    if (fixed == nullptr) return false;
    MsgMDB2Req m;
    std::memcpy(static_cast<void*>(&m), fixed, sizeof(m));
    if (!msg.ReadText(MsgMDB2Req::kFixedSize, m.id_list_length, m.id_list_length, &ids)) return false;
    Head(&r.head, m.mode, m.flag, m.option, m.value_a, m.kind_value);
    r.class_mask = m.class_mask;
    r.handle = m.handle;
    r.start = m.start, r.end = m.end, r.reference = m.reference;
  } else if (r.code == 4) {
    const u8* fixed = msg.At(0, MsgMDB4Req::kFixedSize);
    if (fixed == nullptr) return false;
    MsgMDB4Req m;
    std::memcpy(static_cast<void*>(&m), fixed, sizeof(m));
    if (!msg.ReadText(MsgMDB4Req::kFixedSize, m.id_list_length, m.id_list_length, &ids)) return false;
    Head(&r.head, m.mode, m.flag, m.option, m.value_a, m.kind_value);
    r.handle = m.handle;
    r.start = m.start, r.end = m.end, r.reference = m.reference;
  } else if (r.code == 6) {
    const u8* fixed = msg.At(0, MsgMDB6Req::kFixedSize);
    if (fixed == nullptr) return false;
    MsgMDB6Req m;
    std::memcpy(static_cast<void*>(&m), fixed, sizeof(m));
    if (!msg.ReadText(MsgMDB6Req::kFixedSize, m.id_list_length, m.id_list_length, &ids)) return false;
    const u32 text_at = MsgMDB6Req::kFixedSize + m.id_list_length;
    const u8* text = m.text_bytes == 0 ? nullptr : msg.At(text_at, m.text_bytes);
    if (m.text_bytes != 0 && text == nullptr) return false;
    // Only terminated texts count, and never more than the request names.
    u32 at = 0;
    while (text != nullptr && at < m.text_bytes && r.texts.size() < m.text_count) {
      const void* zero = std::memchr(text + at, 0, m.text_bytes - at);
      if (zero == nullptr) break;
      u32 len = static_cast<u32>(static_cast<const u8*>(zero) - (text + at));
      r.texts.emplace_back(reinterpret_cast<const char*>(text + at), len < kMdbMaxText ? len : kMdbMaxText);
      at += len + 1;
    }
    Head(&r.head, m.mode, m.flag, m.option, m.value_a, m.kind_value);
    r.pos_value = m.pos_value;
    r.handle = m.handle;
    r.start = m.start, r.end = m.end, r.reference = m.reference;
  } else {
    return false;
  }
  r.ids = ParseIds(ids);
  *out = std::move(r);
  return true;
}

bool ReadMsgMDBHandleReq(const NetMsg& msg, u32* handle) {
  if (msg.Category() != kNetCatMdb) return false;
  if (msg.Code() == 1) return msg.ReadU32(64, handle);
  if (msg.Code() >= 7 && msg.Code() <= 9) return msg.Has(0, MsgMDB7Req::kFixedSize) && msg.ReadU32(68, handle);
  return false;
}

bool ReadMsgMDB0Req(const NetMsg& msg, u32* client_callback) {
  return msg.Category() == kNetCatMdb && msg.Code() == 0 && msg.ReadU32(64, client_callback);
}

bool ReadMsgMDB0Reply(const NetMsg& msg, u32* handle) {
  return msg.Category() == kNetCatMdb && msg.Code() == 0 && msg.ReadU32(64, handle);
}

NetMsgPtr BuildMsgMDB2ListReply(u8 code, const MdbListArgs& a, u32 client_callback) {
  if ((code != 2 && code != 3) || a.n < 0 || a.n > 4000000) return nullptr;
  const u32 n = static_cast<u32>(a.n);
  u64 text_bytes = 0;
  for (u32 i = 0; i < n; ++i) text_bytes += (a.texts != nullptr && a.texts[i] != nullptr ? ::strnlen(a.texts[i], kMdbMaxText) : 0) + 1;
  const u64 extra = 25ull * n + text_bytes;
  if (extra > kNetMsgAllocLimit / 2) return nullptr;
  NetMsgPtr owner;
  auto* m = NewMsg<MsgMDB2ListReply>(&owner, code, MsgMDB2ListReply::kFixedSize, static_cast<u32>(extra), 0);
  if (m == nullptr) return nullptr;
  m->value2 = a.value2;
  m->n = a.n;
  m->value1 = static_cast<i32>(a.value1);
  m->text_bytes = static_cast<i32>(text_bytes);
  m->handle = static_cast<u32>(a.handle);
  m->user_value = a.user_value;
  m->client_callback = client_callback;
  if (a.reference != nullptr) m->reference = *a.reference;
  u8* p = owner.get() + MsgMDB2ListReply::kFixedSize;
  for (u32 i = 0; i < n; ++i, p += 4) std::memcpy(p, a.channels != nullptr ? &a.channels[i] : &m->zero3, 4);
  for (u32 i = 0; i < n; ++i) *p++ = a.flags != nullptr ? a.flags[i] : 0;
  for (u32 i = 0; i < n; ++i, p += 16) {
    if (a.times != nullptr) std::memcpy(p, &a.times[i], 16);
  }
  for (u32 i = 0; i < n; ++i, p += 4) std::memcpy(p, a.codes != nullptr ? &a.codes[i] : &m->zero3, 4);
  for (u32 i = 0; i < n; ++i) {
    const char* t = a.texts != nullptr && a.texts[i] != nullptr ? a.texts[i] : "";
    std::size_t len = ::strnlen(t, kMdbMaxText);
    std::memcpy(p, t, len);
    p += len + 1;
  }
  return owner;
}

NetMsgPtr BuildMsgMDBRecordReply(u8 code, const MdbTimeLineArgs& a, u32 client_callback) {
  if (code < 2 || code > 6 || a.c < 0 || a.c > (1 << 24)) return nullptr;
  NetMsgPtr owner;
  auto* m = NewMsg<MsgMDBRecordReply>(&owner, code, MsgMDBRecordReply::kFixedSize, 2u * static_cast<u32>(a.c), 0);
  if (m == nullptr) return nullptr;
  m->form = 1;
  m->source_key = a.source_key;
  m->c = a.c;
  m->value1 = static_cast<i32>(a.value1);
  m->handle = static_cast<u32>(a.handle);
  m->user_value = a.user_value;
  m->client_callback = client_callback;
  if (a.reference != nullptr) m->reference = *a.reference;
  m->start = a.start;
  if (a.c > 0 && a.flags != nullptr) std::memcpy(owner.get() + MsgMDBRecordReply::kFixedSize, a.flags, 2u * a.c);
  return owner;
}

bool ReadMsgMDB2ListReply(const NetMsg& msg, MdbListReply* out) {
  if (msg.Category() != kNetCatMdb || (msg.Code() != 2 && msg.Code() != 3)) return false;
  const u8* fixed = msg.At(0, MsgMDB2ListReply::kFixedSize);
  if (fixed == nullptr) return false;
  MsgMDB2ListReply m;
  std::memcpy(static_cast<void*>(&m), fixed, sizeof(m));
  if (m.form != 0 || m.n < 0 || m.text_bytes < 0) return false;
  const u64 n = static_cast<u64>(m.n);
  const u64 parts = 25 * n + static_cast<u64>(m.text_bytes);
  if (parts > msg.Extent() - MsgMDB2ListReply::kFixedSize) return false;
  const u8* p = msg.At(MsgMDB2ListReply::kFixedSize, static_cast<u32>(parts));
  if (p == nullptr) return false;
  MdbListReply r;
  r.code = msg.Code();
  r.handle = m.handle, r.user_value = m.user_value, r.client_callback = m.client_callback;
  r.value1 = m.value1, r.value2 = m.value2, r.reference = m.reference;
  r.channels.resize(n), r.flags.resize(n), r.times.resize(n), r.codes.resize(n);
  if (n != 0) {
    std::memcpy(r.channels.data(), p, 4 * n);
    std::memcpy(r.flags.data(), p + 4 * n, n);
    std::memcpy(static_cast<void*>(r.times.data()), p + 5 * n, 16 * n);
    std::memcpy(r.codes.data(), p + 21 * n, 4 * n);
  }
  // n texts must lie within the text bytes, each terminated.
  const char* text = reinterpret_cast<const char*>(p + 25 * n);
  u64 at = 0;
  for (u64 i = 0; i < n; ++i) {
    const void* zero = at < static_cast<u64>(m.text_bytes) ? std::memchr(text + at, 0, m.text_bytes - at) : nullptr;
    if (zero == nullptr) return false;
    u64 len = static_cast<u64>(static_cast<const char*>(zero) - (text + at));
    r.texts.emplace_back(text + at, len);
    at += len + 1;
  }
  *out = std::move(r);
  return true;
}

namespace {

u64 TextBytes(i32 n, const char* const* texts) {
  u64 bytes = 0;
  for (i32 i = 0; i < n; ++i) bytes += (texts != nullptr && texts[i] != nullptr ? ::strnlen(texts[i], kMdbMaxText) : 0) + 1;
  return bytes;
}

u8* PutTexts(u8* p, i32 n, const char* const* texts) {
  for (i32 i = 0; i < n; ++i) {
    const char* t = texts != nullptr && texts[i] != nullptr ? texts[i] : "";
    std::size_t len = ::strnlen(t, kMdbMaxText);
    std::memcpy(p, t, len);
    p += len + 1;
  }
  return p;
}

// n terminated texts within [text, text + bytes).
bool TakeTexts(const char* text, u64 bytes, u64 n, std::vector<std::string_view>* out) {
  u64 at = 0;
  for (u64 i = 0; i < n; ++i) {
    const void* zero = at < bytes ? std::memchr(text + at, 0, bytes - at) : nullptr;
    if (zero == nullptr) return false;
    u64 len = static_cast<u64>(static_cast<const char*>(zero) - (text + at));
    out->emplace_back(text + at, len);
    at += len + 1;
  }
  return true;
}

}  // namespace

NetMsgPtr BuildMsgMDB4ListReply(const MdbCounterListArgs& a, u32 client_callback) {
  if (a.n < 0 || a.n > 4000000) return nullptr;
  const u32 n = static_cast<u32>(a.n);
  NetMsgPtr owner;
  auto* m = NewMsg<MsgMDB4ListReply>(&owner, 4, MsgMDB4ListReply::kFixedSize, 21 * n, 0);
  if (m == nullptr) return nullptr;
  m->value2 = a.value2;
  m->n = a.n;
  m->value1 = static_cast<i32>(a.value1);
  m->handle = static_cast<u32>(a.handle);
  m->user_value = a.user_value;
  m->client_callback = client_callback;
  if (a.reference != nullptr) m->reference = *a.reference;
  u8* p = owner.get() + MsgMDB4ListReply::kFixedSize;
  if (n != 0 && a.sources != nullptr) std::memcpy(p, a.sources, 4 * n);
  if (n != 0 && a.flags != nullptr) std::memcpy(p + 4 * n, a.flags, n);
  if (n != 0 && a.times != nullptr) std::memcpy(p + 5 * n, a.times, 16 * n);
  return owner;
}

NetMsgPtr BuildMsgMDB6ListReply(const MdbList6Args& a, u32 client_callback) {
  if (a.n < 0 || a.n > 4000000) return nullptr;
  const u32 n = static_cast<u32>(a.n);
  const u64 t1 = TextBytes(a.n, a.texts1), t2 = TextBytes(a.n, a.texts2);
  const u64 extra = 21ull * n + t1 + t2;
  if (extra > kNetMsgAllocLimit / 2) return nullptr;
  NetMsgPtr owner;
  auto* m = NewMsg<MsgMDB6ListReply>(&owner, 6, MsgMDB6ListReply::kFixedSize, static_cast<u32>(extra), 0);
  if (m == nullptr) return nullptr;
  m->pos_value_minus_1 = static_cast<u8>(a.pos_value_minus_1 & 0xFF);
  m->value2 = a.value2;
  m->n = a.n;
  m->value1 = static_cast<i32>(a.value1);
  m->text1_bytes = static_cast<i32>(t1);
  m->text2_bytes = static_cast<i32>(t2);
  m->handle = static_cast<u32>(a.handle);
  m->user_value = a.user_value;
  m->client_callback = client_callback;
  if (a.reference != nullptr) m->reference = *a.reference;
  u8* p = owner.get() + MsgMDB6ListReply::kFixedSize;
  if (n != 0 && a.sources != nullptr) std::memcpy(p, a.sources, 4 * n);
  if (n != 0 && a.flags != nullptr) std::memcpy(p + 4 * n, a.flags, n);
  if (n != 0 && a.times != nullptr) std::memcpy(p + 5 * n, a.times, 16 * n);
  p = PutTexts(p + 21 * n, a.n, a.texts1);
  PutTexts(p, a.n, a.texts2);
  return owner;
}

bool ReadMsgMDB6ListReply(const NetMsg& msg, MdbPosListReply* out) {
  if (msg.Category() != kNetCatMdb || msg.Code() != 6) return false;
  const u8* fixed = msg.At(0, MsgMDB6ListReply::kFixedSize);
  if (fixed == nullptr) return false;
  MsgMDB6ListReply m;
  std::memcpy(static_cast<void*>(&m), fixed, sizeof(m));
  if (m.form != 0 || m.n < 0 || m.text1_bytes < 0 || m.text2_bytes < 0) return false;
  const u64 n = static_cast<u64>(m.n);
  const u64 parts = 21 * n + static_cast<u64>(m.text1_bytes) + static_cast<u64>(m.text2_bytes);
  if (parts > msg.Extent() - MsgMDB6ListReply::kFixedSize) return false;
  const u8* p = msg.At(MsgMDB6ListReply::kFixedSize, static_cast<u32>(parts));
  if (p == nullptr) return false;
  MdbPosListReply r;
  r.handle = m.handle, r.user_value = m.user_value, r.client_callback = m.client_callback;
  r.value1 = m.value1, r.value2 = m.value2, r.pos_value_minus_1 = m.pos_value_minus_1;
  r.sources.resize(n), r.flags.resize(n), r.times.resize(n);
  if (n != 0) {
    std::memcpy(r.sources.data(), p, 4 * n);
    std::memcpy(r.flags.data(), p + 4 * n, n);
    std::memcpy(static_cast<void*>(r.times.data()), p + 5 * n, 16 * n);
  }
  const char* t1 = reinterpret_cast<const char*>(p + 21 * n);
  if (!TakeTexts(t1, static_cast<u64>(m.text1_bytes), n, &r.texts1)) return false;
  if (!TakeTexts(t1 + m.text1_bytes, static_cast<u64>(m.text2_bytes), n, &r.texts2)) return false;
  *out = std::move(r);
  return true;
}
