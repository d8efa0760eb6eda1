// The event-database messages: request and reply builders, checked readers and
// the time codes of a day's events in their four forms.
#include "protocol/db_messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A fresh category-5 message of `size` bytes: the constructor header with the
// code and flag, zero-filled body.
u8* NewDbMessage(NetMsgPtr* owner, u8 code, u32 size, u8 flag) {
  u8* block = NetMsgAlloc(size);
  if (block == nullptr) return nullptr;
  owner->reset(block);
  NetMsgHeader header(kNetCatDb, code, size, flag);
  std::memcpy(block, &header, sizeof(header));
  return block;
}

// A reply of `size` bytes by the reply header rule (the request's code kept).
u8* NewDbReply(NetMsgPtr* owner, const NetMsgHeader& request, u32 size) {
  u8* block = NetMsgAlloc(size);
  if (block == nullptr) return nullptr;
  owner->reset(block);
  NetMsgHeader header;
  header.InitFromRequest(request, size);
  std::memcpy(block, &header, sizeof(header));
  return block;
}

template <typename T>
void Put(u8* block, u32 offset, T value) {
  std::memcpy(block + offset, &value, sizeof(T));
}
template <typename T>
T Get(const u8* block, u32 offset) {
  T value;
  std::memcpy(&value, block + offset, sizeof(T));
  return value;
}

bool IsDbReply(const NetMsg& msg, u8 code, u32 fixed_size) {
  return msg.Category() == kNetCatDb && msg.Code() == code && msg.Extent() >= fixed_size;
}

u32 CappedCount(size_t n) { return static_cast<u32>(std::min<size_t>(n, kDbMaxWireCount)); }

// The entries (time, size, state) of 5/9 and 5/12 from `at`.
void PutTimeEntries(u8* block, u32 at, const std::vector<DbTimeEntry>& entries, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    std::memcpy(block + at + 16 * i, &entries[i].time, 16);
    Put<u32>(block, at + 16 * n + 4 * i, entries[i].media_size);
    Put<i8>(block, at + 20 * n + i, entries[i].state);
  }
}
bool GetTimeEntries(const NetMsg& msg, u32 at, u32 n, std::vector<DbTimeEntry>* out) {
  const u8* area = msg.At(at, 21 * n);
  if (area == nullptr) return false;
  out->assign(n, DbTimeEntry{});
  for (u32 i = 0; i < n; ++i) {
    std::memcpy(&(*out)[i].time, area + 16 * i, 16);
    (*out)[i].media_size = Get<u32>(area, 16 * n + 4 * i);
    (*out)[i].state = Get<i8>(area, 20 * n + i);
  }
  return true;
}

// A calendar date of a yyyymmdd number (years 1601-9999); false when it is
// not one.
bool DateOf(u32 ymd, QD_Time* out) {
  const u32 year = ymd / 10000, month = ymd / 100 % 100, day = ymd % 100;
  if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr u32 kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  char text[24];
  std::snprintf(text, sizeof(text), "%08u000000000", ymd);
  *out = QD_Time(std::string(text));
  return true;
}

// "%0*u" of a value.
std::string ZeroPadded(u32 value, int width) {
  char buf[16];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n < 15);
  std::string out(width > n ? static_cast<size_t>(width - n) : 0, '0');
  while (n > 0) out.push_back(buf[--n]);
  return out;
}

}  // namespace

bool IsWholeDbDate(u32 ymd) {
  QD_Time unused;
  return DateOf(ymd, &unused);
}

bool CheckDbRequest(const NetMsg& msg) {
  if (msg.Category() != kNetCatDb) return false;
  const DbMsgInfo* info = FindDbMsgInfo(msg.Code());
  return info != nullptr && msg.Extent() >= info->fixed_size && msg.Extent() <= info->max_size;
}

std::string DbFieldText(const char* field, u32 width) {
  if (field == nullptr || width == 0) return {};
  return std::string(field, ::strnlen(field, width - 1));
}

void DbSetFieldText(char* field, u32 width, std::string_view text) {
  if (field == nullptr || width == 0) return;
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min<size_t>(text.size(), width - 1));
}

// --- Open --------------------------------------------------------------------------

NetMsgPtr BuildMsgDB0Req(u8 kind, u8 channel, u8 channel_kind) {
  NetMsgPtr owner;
  u8* m = NewDbMessage(&owner, 0, MsgDB0Req::kFixedSize, kNetFlagWantReply);
  if (m == nullptr) return nullptr;
  m[64] = channel;
  m[65] = channel_kind;
  m[66] = kind;
  return owner;
}

NetMsgPtr BuildMsgDB17Req(const DbOpenRequest& open) {
  NetMsgPtr owner;
  const u32 size = open.has_time ? MsgDB17Req::kWithTimeSize : MsgDB17Req::kFixedSize;
  u8* m = NewDbMessage(&owner, 17, size, kNetFlagWantReply);
  if (m == nullptr) return nullptr;
  auto* req = reinterpret_cast<MsgDB17Req*>(m);
  req->channel = open.channel;
  req->channel_kind = open.channel_kind;
  req->kind = open.kind;
  req->param_byte = open.param_byte;
  req->server_flag = open.server_flag;
  req->session = open.kind == 99 ? open.session : 0;
  req->window_ms = open.window_ms;
  DbSetFieldText(req->name, kDbNameField, open.name);
  if (open.has_time) {
    req->has_time = 1;
    std::memcpy(m + MsgDB17Req::kFixedSize, &open.from, 16);
  }
  return owner;
}

bool ReadMsgDB17Req(const NetMsg& msg, DbOpenRequest* out) {
  MsgDB17Req req;
  if (!ReadDbFixed(msg, 17, &req)) return false;
  *out = DbOpenRequest{};
  out->channel = req.channel;
  out->channel_kind = req.channel_kind;
  out->kind = req.kind;
  out->param_byte = req.param_byte;
  out->server_flag = req.server_flag;
  out->session = req.session;
  out->window_ms = req.window_ms;
  out->name = DbFieldText(req.name, kDbNameField);
  const u8* time = msg.At(MsgDB17Req::kFixedSize, 16);
  if (req.has_time != 0 && time != nullptr) {
    out->has_time = true;
    std::memcpy(&out->from, time, 16);
  }
  return true;
}

NetMsgPtr BuildMsgDB0Reply(const NetMsgHeader& request, u32 handle, const std::vector<u32>& days,
                           std::string_view name, const QD_Time& file_time) {
  NetMsgPtr owner;
  if (handle == 0) {
    if (NewDbReply(&owner, request, MsgDB0Reply::kFixedSize) == nullptr) return nullptr;
    return owner;
  }
  const u32 n = CappedCount(days.size());
  u8* m = NewDbReply(&owner, request, MsgDB0Reply::kDaysOffset + 4 * n);
  if (m == nullptr) return nullptr;
  auto* reply = reinterpret_cast<MsgDB0Reply*>(m);
  reply->day_count = static_cast<u16>(n);
  DbSetFieldText(reply->name, kDbNameField, name);
  reply->handle = handle;
  reply->file_time = file_time;
  if (n != 0) std::memcpy(m + MsgDB0Reply::kDaysOffset, days.data(), 4 * n);
  return owner;
}

NetMsgPtr BuildMsgDB17Reply(const NetMsgHeader& request, u32 handle, const std::vector<u32>& days,
                            std::string_view name, const QD_Time& file_time) {
  NetMsgPtr owner;
  const u32 n = handle == 0 ? 0 : std::min<u32>(CappedCount(days.size()), kDbMaxWireCount - 1);
  u8* m = NewDbReply(&owner, request, MsgDB17Reply::kFixedSize + 1 + 4 * (n + 1));
  if (m == nullptr) return nullptr;
  auto* reply = reinterpret_cast<MsgDB17Reply*>(m);
  reply->list_count = 1;
  reply->entry_count = static_cast<u16>(n + 1);
  if (handle != 0) {
    DbSetFieldText(reply->name, kDbNameField, name);
    reply->handle = handle;
    reply->file_time = file_time;
    if (n != 0) std::memcpy(m + MsgDB17Reply::kFixedSize + 1, days.data(), 4 * n);
  }
  return owner;
}

bool ReadMsgDB0Reply(const NetMsg& msg, DbOpenReply* out) {
  MsgDB0Reply reply;
  if (!ReadDbFixed(msg, 0, &reply)) return false;
  *out = DbOpenReply{};
  out->handle = reply.handle;
  out->name = DbFieldText(reply.name, kDbNameField);
  out->file_time = reply.file_time;
  out->day_lists.emplace_back();
  const u32 n = reply.day_count;
  if (n == 0) return true;
  const u8* days = msg.At(MsgDB0Reply::kDaysOffset, 4 * n);
  if (days == nullptr) return false;
  for (u32 i = 0; i < n; ++i) {
    const u32 day = Get<u32>(days, 4 * i);
    if (day != 0) out->day_lists[0].push_back(day);
  }
  return true;
}

bool ReadMsgDB17Reply(const NetMsg& msg, DbOpenReply* out) {
  MsgDB17Reply reply;
  if (!ReadDbFixed(msg, 17, &reply)) return false;
  *out = DbOpenReply{};
  out->handle = reply.handle;
  out->name = DbFieldText(reply.name, kDbNameField);
  out->file_time = reply.file_time;
  const u32 k = reply.list_count;
  if (k == 0) return true;
  const u32 first = MsgDB17Reply::kFixedSize + k;
  const u8* entries = msg.At(first, 4 * u32{reply.entry_count});
  if (entries == nullptr) return false;
  out->day_lists.resize(k);
  u32 list = 0;
  for (u32 i = 0; i < reply.entry_count; ++i) {
    const u32 day = Get<u32>(entries, 4 * i);
    if (day != 0) {
      out->day_lists[list].push_back(day);
    } else if (++list >= k) {
      break;
    }
  }
  return true;
}

// --- Close, day load, days after -----------------------------------------------------

NetMsgPtr BuildMsgDB1Req(u32 handle, u8 kind) {
  NetMsgPtr owner;
  u8* m = NewDbMessage(&owner, 1, MsgDB1Req::kFixedSize, kNetFlagNoReply);
  if (m == nullptr) return nullptr;
  Put<u32>(m, 64, handle);
  m[68] = kind;
  return owner;
}

NetMsgPtr BuildMsgDB2Req(u32 date, u32 handle, u8 kind, u8 force) {
  NetMsgPtr owner;
  u8* m = NewDbMessage(&owner, 2, MsgDB2Req::kFixedSize, kNetFlagWantReply);
  if (m == nullptr) return nullptr;
  Put<u32>(m, 64, date);
  Put<u32>(m, 68, handle);
  m[72] = kind;
  m[74] = force;
  return owner;
}

NetMsgPtr BuildMsgDB11Req(u32 date, u32 handle, u8 kind) {
  NetMsgPtr owner;
  u8* m = NewDbMessage(&owner, 11, MsgDB11Req::kFixedSize, kNetFlagWantReply);
  if (m == nullptr) return nullptr;
  Put<u32>(m, 64, date);
  Put<u32>(m, 68, handle);
  m[72] = kind;
  return owner;
}

NetMsgPtr BuildMsgDB2Reply(const NetMsgHeader& request, u8 channel_kind, u8 channel,
                           const std::vector<DbDayEntry>& entries) {
  NetMsgPtr owner;
  const u32 n = CappedCount(entries.size());
  u8* m = NewDbReply(&owner, request, MsgDB2Reply::kFixedSize + MsgDB2Reply::kEntryBytes * n);
  if (m == nullptr || n == 0) return owner;
  m[64] = channel_kind;
  m[65] = channel;
  Put<u16>(m, 66, static_cast<u16>(n));
  for (u32 i = 0; i < n; ++i) {
    Put<i32>(m, 68 + 4 * i, entries[i].code);
    Put<u32>(m, 68 + 4 * n + 4 * i, entries[i].media_size);
    Put<i8>(m, 68 + 8 * n + i, entries[i].state);
  }
  return owner;
}

bool ReadMsgDB2Reply(const NetMsg& msg, DbDayReply* out) {
  if (!IsDbReply(msg, 2, MsgDB2Reply::kFixedSize)) return false;
  *out = DbDayReply{};
  const u8* m = msg.Data();
  out->channel_kind = m[64];
  out->channel = m[65];
  const u32 n = Get<u16>(m, 66);
  const u8* area = msg.At(68, MsgDB2Reply::kEntryBytes * n);
  if (area == nullptr) return false;
  out->entries.resize(n);
  for (u32 i = 0; i < n; ++i) {
    out->entries[i].code = Get<i32>(area, 4 * i);
    out->entries[i].media_size = Get<u32>(area, 4 * n + 4 * i);
    out->entries[i].state = Get<i8>(area, 8 * n + i);
  }
  return true;
}

i32 DbTimeCode(u8 version, std::string_view time_name, bool mark, u32 list) {
  if (time_name.size() < 14) return 0;
  std::string text;
  if (version >= kDbVersionMarkDigit) {
    text.push_back(static_cast<char>('1' + (mark ? 1 : 0)));
    text.push_back(static_cast<char>('1' + (list != 0 ? 1 : 0)));
    text.append(time_name.substr(6, 8));
  } else if (version >= kDbVersionListDigit) {
    text.push_back(static_cast<char>('1' + (list != 0 ? 1 : 0)));
    text.append(time_name.substr(6, 8));
  } else if (version >= 1) {
    text.append(time_name.substr(6, 8));
  } else {
    text.append(time_name.substr(8, 6));
  }
  i64 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > 0x7FFFFFFF) return 0x7FFFFFFF;
  }
  return static_cast<i32>(value);
}

std::vector<DbDecodedTime> DecodeDbTimeCodes(u32 date, u32 channel, const std::vector<DbDayEntry>& entries) {
  std::vector<DbDecodedTime> out;
  if (entries.empty() || entries[0].code < 0) return out;
  char buf[32];
  const int k = std::snprintf(buf, sizeof(buf), "%d", entries[0].code);
  char channel_text[8];
  std::snprintf(channel_text, sizeof(channel_text), "%03u", channel % 1000);
  if (k >= 1 && k <= 6) {
    char date_text[16];
    std::snprintf(date_text, sizeof(date_text), "%08u", date);
    i32 previous = 0;
    for (u32 i = 0; i < entries.size(); ++i) {
      const i32 code = entries[i].code;
      if (code < 0 || code > 999999) continue;
      if (code < previous) {
        // A wrap past midnight: what came before belongs to the day before.
        for (DbDecodedTime& earlier : out) {
          QD_Time t(earlier.time_name);
          t.SubtractDays(1);
          earlier.time_name = t.ToText();
        }
      }
      previous = code;
      char name[40];
      std::snprintf(name, sizeof(name), "%s%06d%s", date_text, code, channel_text);
      out.push_back(DbDecodedTime{name, 0, false, i});
    }
    return out;
  }
  if (k > 10) return out;
  QD_Time day;
  if (!DateOf(date, &day)) return out;
  QD_Time before = day;
  before.SubtractDays(1);
  const std::string day_month = ZeroPadded(day.wYear, 4) + ZeroPadded(day.wMonth, 2);
  const std::string before_month = ZeroPadded(before.wYear, 4) + ZeroPadded(before.wMonth, 2);
  out.reserve(entries.size());
  for (u32 i = 0; i < entries.size(); ++i) {
    const i32 code = entries[i].code;
    if (code < 0) continue;
    const u32 c = static_cast<u32>(code);
    u32 list = 0;
    bool mark = false;
    u32 rest = c;  // DDhhmmss
    if (k == 7 || k == 8) {
      if (c > 99999999) continue;
    } else if (k == 9) {
      const u32 digit = c / 100000000;
      if (c > 999999999 || (digit != 1 && digit != 2)) continue;
      list = digit - 1;
      rest = c % 100000000;
    } else {
      const u32 first = c / 1000000000, second = c / 100000000 % 10;
      if (c < 1000000000 || (first != 1 && first != 2) || (second != 1 && second != 2)) continue;
      mark = first == 2;
      list = second - 1;
      rest = c % 100000000;
    }
    const u32 dd = rest / 1000000;
    const std::string* month = dd == day.wDay ? &day_month : dd == before.wDay ? &before_month : nullptr;
    if (month == nullptr) continue;
    out.push_back(DbDecodedTime{*month + ZeroPadded(rest, 8) + channel_text, list, mark, i});
  }
  return out;
}

NetMsgPtr BuildMsgDB11Reply(const NetMsgHeader& request, const std::vector<u32>& days) {
  NetMsgPtr owner;
  const u32 n = CappedCount(days.size());
  u8* m = NewDbReply(&owner, request, MsgDB11Reply::kFixedSize + 4 * n);
  if (m == nullptr) return nullptr;
  Put<u16>(m, 64, static_cast<u16>(n));
  if (n != 0) std::memcpy(m + 68, days.data(), 4 * n);
  return owner;
}

bool ReadMsgDB11Reply(const NetMsg& msg, std::vector<u32>* days) {
  if (!IsDbReply(msg, 11, MsgDB11Reply::kFixedSize)) return false;
  const u32 n = Get<u16>(msg.Data(), 64);
  const u8* area = msg.At(68, 4 * n);
  if (area == nullptr) return false;
  days->resize(n);
  if (n != 0) std::memcpy(days->data(), area, 4 * n);
  return true;
}

// --- Lookups by time -------------------------------------------------------------------

NetMsgPtr BuildMsgDB8Req(u8 code, u32 handle, const QD_Time& time, u8 kind, u8 list) {
  NetMsgPtr owner;
  u8* m = NewDbMessage(&owner, code, MsgDB8Req::kFixedSize, kNetFlagWantReply);
  if (m == nullptr) return nullptr;
  Put<u32>(m, 64, handle);
  std::memcpy(m + 68, &time, 16);
  m[84] = kind;
  m[85] = list;
  return owner;
}

NetMsgPtr BuildMsgDB8Reply(const NetMsgHeader& request, bool found, std::string_view path) {
  NetMsgPtr owner;
  const u32 length = static_cast<u32>(std::min<size_t>(path.size(), kDbMaxPath));
  u8* m = NewDbReply(&owner, request, MsgDB8Reply::kFixedSize + length);
  if (m == nullptr) return nullptr;
  m[64] = found ? 1 : 0;
  Put<u16>(m, 66, static_cast<u16>(length));
  if (length != 0) std::memcpy(m + 68, path.data(), length);
  return owner;
}

bool ReadMsgDB8Reply(const NetMsg& msg, bool* found, std::string* path) {
  if (!IsDbReply(msg, 8, MsgDB8Reply::kFixedSize)) return false;
  const u32 length = Get<u16>(msg.Data(), 66);
  const u8* text = msg.At(68, length);
  if (text == nullptr) return false;
  *found = msg.Data()[64] != 0;
  path->assign(reinterpret_cast<const char*>(text), ::strnlen(reinterpret_cast<const char*>(text), length));
  return true;
}

NetMsgPtr BuildMsgDB9Reply(const NetMsgHeader& request, u8 channel_kind, u8 channel,
                           const QD_Time& found_time, const std::vector<DbTimeEntry>& entries) {
  NetMsgPtr owner;
  const u32 n = CappedCount(entries.size());
  u8* m = NewDbReply(&owner, request, MsgDB9Reply::kFixedSize + MsgDB9Reply::kEntryBytes * n);
  if (m == nullptr) return nullptr;
  m[64] = channel_kind;
  m[65] = channel;
  Put<u16>(m, 66, static_cast<u16>(n));
  std::memcpy(m + 68, &found_time, 16);
  PutTimeEntries(m, MsgDB9Reply::kFixedSize, entries, n);
  return owner;
}

bool ReadMsgDB9Reply(const NetMsg& msg, DbItemsReply* out) {
  if (!IsDbReply(msg, 9, MsgDB9Reply::kFixedSize)) return false;
  *out = DbItemsReply{};
  const u8* m = msg.Data();
  out->channel_kind = m[64];
  out->channel = m[65];
  std::memcpy(&out->found_time, m + 68, 16);
  return GetTimeEntries(msg, MsgDB9Reply::kFixedSize, Get<u16>(m, 66), &out->entries);
}

NetMsgPtr BuildMsgDB10Req(u8 count_protected, u8 kind, u32 handle) {
  NetMsgPtr owner;
  u8* m = NewDbMessage(&owner, 10, MsgDB10Req::kFixedSize, kNetFlagWantReply);
  if (m == nullptr) return nullptr;
  m[64] = count_protected;
  m[65] = kind;
  Put<u32>(m, 68, handle);
  return owner;
}

NetMsgPtr BuildMsgDB10Reply(const NetMsgHeader& request, u8 state, u8 list, std::string_view name) {
  NetMsgPtr owner;
  u8* m = NewDbReply(&owner, request, MsgDB10Reply::kFixedSize);
  if (m == nullptr) return nullptr;
  auto* reply = reinterpret_cast<MsgDB10Reply*>(m);
  reply->state = state;
  reply->list = list;
  DbSetFieldText(reply->name, kDbEventNameField, name);
  return owner;
}

bool ReadMsgDB10Reply(const NetMsg& msg, u8* state, u8* list, std::string* name) {
  MsgDB10Reply reply;
  if (!ReadDbFixed(msg, 10, &reply)) return false;
  *state = reply.state;
  *list = reply.list;
  *name = DbFieldText(reply.name, kDbEventNameField);
  return true;
}

NetMsgPtr BuildMsgDB12Req(u32 handle, const QD_Time& from, const QD_Time& to, u8 kind, u8 list) {
  NetMsgPtr owner;
  u8* m = NewDbMessage(&owner, 12, MsgDB12Req::kFixedSize, kNetFlagWantReply);
  if (m == nullptr) return nullptr;
  Put<u32>(m, 64, handle);
  std::memcpy(m + 68, &from, 16);
  std::memcpy(m + 84, &to, 16);
  m[100] = kind;
  m[101] = list;
  return owner;
}

NetMsgPtr BuildMsgDB12Reply(const NetMsgHeader& request, const std::vector<DbTimeEntry>& entries) {
  NetMsgPtr owner;
  const u32 n = CappedCount(entries.size());
  u8* m = NewDbReply(&owner, request, MsgDB12Reply::kFixedSize + MsgDB12Reply::kEntryBytes * n);
  if (m == nullptr) return nullptr;
  Put<u16>(m, 64, static_cast<u16>(n));
  PutTimeEntries(m, MsgDB12Reply::kFixedSize, entries, n);
  return owner;
}

bool ReadMsgDB12Reply(const NetMsg& msg, std::vector<DbTimeEntry>* entries) {
  if (!IsDbReply(msg, 12, MsgDB12Reply::kFixedSize)) return false;
  return GetTimeEntries(msg, MsgDB12Reply::kFixedSize, Get<u16>(msg.Data(), 64), entries);
}

NetMsgPtr BuildMsgDB20Req(u8 kind, u8 list, u32 handle, const QD_Time& time) {
  NetMsgPtr owner;
  u8* m = NewDbMessage(&owner, 20, MsgDB20Req::kFixedSize, kNetFlagWantReply);
  if (m == nullptr) return nullptr;
  m[64] = kind;
  m[65] = list;
  Put<u32>(m, 72, handle);
  std::memcpy(m + 76, &time, 16);
  return owner;
}

NetMsgPtr BuildMsgDB20Reply(const NetMsgHeader& request, const DbMediaFacts& facts) {
  NetMsgPtr owner;
  u8* m = NewDbReply(&owner, request, MsgDB20Reply::kFixedSize);
  if (m == nullptr) return nullptr;
  auto* reply = reinterpret_cast<MsgDB20Reply*>(m);
  reply->time = facts.time;
  if (facts.found) {
    reply->found = 1;
    reply->frame_count = facts.frame_count;
    reply->start = facts.start;
    reply->end = facts.end;
  }
  return owner;
}

bool ReadMsgDB20Reply(const NetMsg& msg, DbMediaFacts* out) {
  MsgDB20Reply reply;
  if (!ReadDbFixed(msg, 20, &reply)) return false;
  out->found = reply.found != 0;
  out->frame_count = reply.frame_count;
  out->time = reply.time;
  out->start = reply.start;
  out->end = reply.end;
  return true;
}

// --- Storage-system queries ------------------------------------------------------------

NetMsgPtr BuildMsgDB15EmptyReply(const NetMsgHeader& request) {
  NetMsgPtr owner;
  if (NewDbReply(&owner, request, MsgDB15Reply::kFixedSize) == nullptr) return nullptr;
  return owner;
}

NetMsgPtr BuildMsgDB19EmptyReply(const NetMsgHeader& request) {
  NetMsgPtr owner;
  if (NewDbReply(&owner, request, MsgDB19Reply::kFixedSize) == nullptr) return nullptr;
  return owner;
}

bool ReadMsgDB15Reply(const NetMsg& msg, std::vector<u16>* numbers, std::vector<std::string>* texts) {
  if (msg.Category() != kNetCatDb || (msg.Code() != 15 && msg.Code() != 16) ||
      msg.Extent() < MsgDB15Reply::kFixedSize) {
    return false;
  }
  const u32 n = Get<u16>(msg.Data(), 64);  // the u16 count; the next u16 is 0 on the wire
  const u32 t = Get<u32>(msg.Data(), 68);
  const u8* area = msg.At(72, 2 * n);
  if (area == nullptr || !msg.Has(72 + 2 * n, t)) return false;
  const char* block = reinterpret_cast<const char*>(msg.Data() + 72 + 2 * n);
  if (t != 0 && block[t - 1] != '\0') return false;
  numbers->resize(n);
  for (u32 i = 0; i < n; ++i) (*numbers)[i] = Get<u16>(area, 2 * i);
  texts->clear();
  for (u32 at = 0; at < t;) {
    const size_t len = ::strnlen(block + at, t - at);
    texts->emplace_back(block + at, len);
    at += static_cast<u32>(len) + 1;
  }
  return true;
}
