// The message header operations, message buffers, the checked view, the receipt
// check, the checksum and the generic result, text and list replies.
#include "protocol/net_msg.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/kernel_objects.h"

// --- NetMsgHeader -------------------------------------------------------------

NetMsgHeader::NetMsgHeader() { std::memset(this, 0, sizeof(*this)); }

NetMsgHeader::NetMsgHeader(u8 category_in, u8 code_in, u32 total_size, u8 flag_in) {
  std::memset(this, 0, sizeof(*this));
  version = kNetMsgVersion;
  category = category_in;
  code = code_in;
  flag = flag_in;
  thread_id = plat::GetCurrentThreadId();
  size = total_size;
}

NetMsgHeader& NetMsgHeader::operator=(const NetMsgHeader& other) {
  if (this == &other) return *this;
  version = other.version;
  category = other.category;
  code = other.code;
  flag = other.flag;
  thread_id = other.thread_id;
  size = other.size;
  event = other.event;
  reserved16 = other.reserved16;
  std::memset(reserved, 0, sizeof(reserved));
  return *this;
}

void NetMsgHeader::InitFromRequest(const NetMsgHeader& request, u32 reply_size) {
  *this = request;
  version = kNetMsgVersion;
  flag = kNetFlagNoReply;
  size = reply_size;
  reserved16 = 0;
}

std::string NetMsgTypeName(u8 category, u8 code, NetMsgKind kind) {
  std::string name = "Msg";
  const char* word = NetMsgCategoryWord(category);
  if (word == nullptr) {
    name += "?" + std::to_string(category) + "/" + std::to_string(code);
    return name;
  }
  name += word;
  name += std::to_string(code);
  name += NetMsgKindWord(kind);
  return name;
}

std::string NetMsgTypeName(const NetMsgHeader& header) {
  return NetMsgTypeName(header.category, header.code,
                        header.flag == kNetFlagWantReply ? NetMsgKind::kReq : NetMsgKind::kNote);
}

// --- Buffers ------------------------------------------------------------------

u8* NetMsgAlloc(u32 size) {
  if (size == 0 || size > kNetMsgAllocLimit) return nullptr;
  return static_cast<u8*>(std::calloc(1, size));
}

void NetMsgFree(void* buffer) { std::free(buffer); }

u8* NetMsgDuplicate(const void* data, u32 length) {
  if (data == nullptr) return nullptr;
  u8* copy = NetMsgAlloc(length);
  if (copy != nullptr) std::memcpy(copy, data, length);
  return copy;
}

// --- Checksum -----------------------------------------------------------------

u64 CalcBufferChecksum(const void* buffer, i32 length) {
  if (buffer == nullptr || length < 1) return 0;
  const u8* bytes = static_cast<const u8*>(buffer);
  u64 sum = 0;
  i64 word_at = 0;  // the word cursor p
  i64 byte_at = 0;  // the byte cursor q
  for (i64 i = 0; i < length;) {
    if (i + 8 < length) {
      i32 word;
      std::memcpy(&word, bytes + word_at, sizeof(word));
      sum += static_cast<u64>(static_cast<i64>(word));
      word_at += 4;
      byte_at = word_at;
      i += 8;
    } else {
      sum += bytes[byte_at];
      ++byte_at;
      ++i;
    }
  }
  return sum;
}

// --- NetMsg view --------------------------------------------------------------

namespace {

u32 ExtentOf(const u8* data, u32 length) {
  if (data == nullptr || length < kNetMsgHeaderSize) return 0;
  u32 size_field;
  std::memcpy(&size_field, data + offsetof(NetMsgHeader, size), sizeof(size_field));
  return size_field < length ? size_field : length;
}

}  // namespace

NetMsg::NetMsg(const void* data, u32 length)
    : data_(static_cast<const u8*>(data)), writable_(nullptr), extent_(ExtentOf(data_, length)) {}

NetMsg::NetMsg(void* data, u32 length)
    : data_(static_cast<const u8*>(data)),
      writable_(static_cast<u8*>(data)),
      extent_(ExtentOf(data_, length)) {}

BOOL NetMsg::CheckReceived(const void* data, u32 length) {
  if (data == nullptr || length < kNetMsgHeaderSize) return FALSE;
  const u8* bytes = static_cast<const u8*>(data);
  u32 size_field;
  std::memcpy(&size_field, bytes + offsetof(NetMsgHeader, size), sizeof(size_field));
  return bytes[1] < kNetMsgCategoryCount && bytes[2] < kNetMsgCodeCount &&
         bytes[3] < kNetMsgFlagCount && size_field == length;
}

bool NetMsg::ReadText(u32 offset, u32 length, u32 max_length, std::string_view* out) const {
  u32 take = length < max_length ? length : max_length;
  const u8* text = At(offset, take);
  if (text == nullptr) return false;
  *out = std::string_view(reinterpret_cast<const char*>(text), take);
  return true;
}

// --- MsgResultReply -------------------------------------------------------------

void MsgResultReply::InitFromRequest(const NetMsgHeader& request) {
  header.InitFromRequest(request, kFixedSize);
  result = 0;
}

NetMsgPtr MsgResultReply::Create(const NetMsgHeader& request, i32 result, const void* data,
                                 u32 data_length) {
  NetMsgPtr owner;
  if (data == nullptr) data_length = 0;
  MsgResultReply* reply = NetMsgNew<MsgResultReply>(&owner, data_length);
  if (reply == nullptr) return nullptr;
  reply->InitFromRequest(request);
  reply->result = result;
  reply->header.size = kFixedSize + data_length;
  if (data_length > 0) std::memcpy(owner.get() + kFixedSize, data, data_length);
  return owner;
}

const u8* MsgResultReply::GetData(const NetMsg& msg, u32* data_length) {
  i32 result;
  if (!msg.ReadI32(offsetof(MsgResultReply, result), &result) || result < 1) return nullptr;
  if (data_length != nullptr) *data_length = msg.Extent() - kFixedSize;
  return msg.Data() + kFixedSize;
}

// --- MsgTextReply ---------------------------------------------------------------

void MsgTextReply::InitFromRequest(const NetMsgHeader& request) {
  header.InitFromRequest(request, kFixedSize);
  length = 0;
  zero = 0;
}

NetMsgPtr MsgTextReply::Create(const NetMsgHeader& request, const char* text, u32 text_length) {
  if (text == nullptr) text_length = 0;
  if (text_length > kMaxText) return nullptr;
  NetMsgPtr owner;
  MsgTextReply* reply = NetMsgNew<MsgTextReply>(&owner, text_length);
  if (reply == nullptr) return nullptr;
  reply->InitFromRequest(request);
  reply->length = static_cast<u16>(text_length);
  reply->header.size = kFixedSize + text_length;
  if (text_length > 0) std::memcpy(owner.get() + kFixedSize, text, text_length);
  return owner;
}

const char* MsgTextReply::GetData(const NetMsg& msg, u32* text_length) {
  u16 n;
  if (!msg.ReadU16(offsetof(MsgTextReply, length), &n) || n == 0) return nullptr;
  const u8* text = msg.At(kFixedSize, n);
  if (text == nullptr) return nullptr;
  if (text_length != nullptr) *text_length = n;
  return reinterpret_cast<const char*>(text);
}

bool MsgTextReply::Parse(const NetMsg& msg, std::string* text) {
  u16 n;
  if (!msg.ReadU16(offsetof(MsgTextReply, length), &n) || !msg.Has(kFixedSize, n)) return false;
  text->assign(reinterpret_cast<const char*>(msg.Data()) + kFixedSize, n);
  return true;
}

// --- MsgListReply ---------------------------------------------------------------

void MsgListReply::InitFromRequest(const NetMsgHeader& request) {
  header.InitFromRequest(request, kFixedSize);
  count = 0;
  zero = 0;
  std::memset(text, 0, sizeof(text));
}

NetMsgPtr MsgListReply::Create(const NetMsgHeader& request, u16 count, const char* text,
                               const void* area, u32 area_length) {
  if (area == nullptr) area_length = 0;
  NetMsgPtr owner;
  MsgListReply* reply = NetMsgNew<MsgListReply>(&owner, area_length);
  if (reply == nullptr) return nullptr;
  reply->InitFromRequest(request);
  reply->count = count;
  if (text != nullptr) CopyToField(reply->text, sizeof(reply->text), text);
  reply->header.size = kFixedSize + area_length;
  if (area_length > 0) std::memcpy(owner.get() + kFixedSize, area, area_length);
  return owner;
}

NetMsgPtr MsgListReply::CreateBookmarks(const NetMsgHeader& request, const char* text, u16 n,
                                        const u32* values, const char* const* texts) {
  if (values == nullptr || texts == nullptr) n = 0;
  // Measure first, so the block is allocated once and never written past.
  u64 area = static_cast<u64>(n) * sizeof(u32);
  for (u16 i = 0; i < n; ++i) area += (texts[i] != nullptr ? std::strlen(texts[i]) : 0) + 1;
  if (area > kNetMsgAllocLimit - kFixedSize) return nullptr;
  NetMsgPtr owner;
  MsgListReply* reply = NetMsgNew<MsgListReply>(&owner, static_cast<u32>(area));
  if (reply == nullptr) return nullptr;
  reply->InitFromRequest(request);
  reply->count = n;
  if (text != nullptr) CopyToField(reply->text, sizeof(reply->text), text);
  reply->header.size = kFixedSize + static_cast<u32>(area);
  u8* at = owner.get() + kFixedSize;
  if (n > 0) std::memcpy(at, values, static_cast<size_t>(n) * sizeof(u32));
  at += static_cast<size_t>(n) * sizeof(u32);
  for (u16 i = 0; i < n; ++i) {
    size_t len = texts[i] != nullptr ? std::strlen(texts[i]) : 0;
    if (len > 0) std::memcpy(at, texts[i], len);
    at[len] = 0;
    at += len + 1;
  }
  return owner;
}

bool MsgListReply::GetCount(const NetMsg& msg, u16* count) {
  if (!msg.Has(0, kFixedSize)) return false;
  return msg.ReadU16(offsetof(MsgListReply, count), count);
}

bool MsgListReply::GetText(const NetMsg& msg, std::string* text) {
  const u8* field = msg.At(offsetof(MsgListReply, text), kTextField);
  if (field == nullptr) return false;
  const void* end = std::memchr(field, 0, kTextField);
  size_t len = end != nullptr ? static_cast<const u8*>(end) - field : kTextField;
  text->assign(reinterpret_cast<const char*>(field), len);
  return true;
}

const u8* MsgListReply::GetListArea(const NetMsg& msg, u32* area_length) {
  u16 n;
  if (!GetCount(msg, &n) || n == 0 || msg.Extent() <= kFixedSize) return nullptr;
  if (area_length != nullptr) *area_length = msg.Extent() - kFixedSize;
  return msg.Data() + kFixedSize;
}

bool MsgListReply::ParseBookmarks(const NetMsg& msg, std::vector<u32>* values,
                                  std::vector<std::string>* texts) {
  u16 n;
  if (!GetCount(msg, &n)) return false;
  const u32 values_bytes = static_cast<u32>(n) * sizeof(u32);
  if (!msg.Has(kFixedSize, values_bytes)) return false;
  std::vector<u32> got_values(n);
  if (n > 0) std::memcpy(got_values.data(), msg.Data() + kFixedSize, values_bytes);
  std::vector<std::string> got_texts;
  got_texts.reserve(n);
  u32 at = kFixedSize + values_bytes;
  for (u16 i = 0; i < n; ++i) {
    const u8* start = msg.Data() + at;
    const void* end = std::memchr(start, 0, msg.Extent() - at);
    if (end == nullptr) return false;  // an unterminated text runs past the message
    u32 len = static_cast<u32>(static_cast<const u8*>(end) - start);
    got_texts.emplace_back(reinterpret_cast<const char*>(start), len);
    at += len + 1;
  }
  if (values != nullptr) *values = std::move(got_values);
  if (texts != nullptr) *texts = std::move(got_texts);
  return true;
}
