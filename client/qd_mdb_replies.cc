// The log-database answers on a client link: list answers (6/2, 6/3 with codes
// and texts, 6/4, 6/6 with two text lists) and time-line answers (one flag word
// per second) turned into the host's result slots.
#include "client/qd_mdb_replies.h"

#include <cstring>
#include <vector>

#include "QDLQLServer.h"
#include "client/qd_streamed_dispatch.h"
#include "media/mdb_params.h"
#include "protocol/mdb_messages.h"

namespace {

// The text pointers of texts read back from an answer (each is terminated in
// the message right behind its characters).
std::vector<const char*> Pointers(const std::vector<std::string_view>& texts) {
  std::vector<const char*> out;
  out.reserve(texts.size());
  for (std::string_view t : texts) out.push_back(t.data());
  return out;
}

template <typename T>
const T* DataOrNull(const std::vector<T>& v) {
  return v.empty() ? nullptr : v.data();
}

// A time-line answer: the fixed part and c flag words, all inside the message.
struct TimeLine {
  MsgMDBRecordReply fixed;
  std::vector<u16> flags;
};
bool ReadTimeLine(const NetMsg& msg, TimeLine* out) {
  const u8* fixed = msg.At(0, MsgMDBRecordReply::kFixedSize);
  if (fixed == nullptr) return false;
  std::memcpy(static_cast<void*>(&out->fixed), fixed, sizeof out->fixed);
  const i32 c = out->fixed.c;
  if (c < 0 || 2ull * static_cast<u64>(c) > msg.Extent() - MsgMDBRecordReply::kFixedSize) return false;
  out->flags.resize(static_cast<size_t>(c));
  if (c > 0) std::memcpy(out->flags.data(), msg.Data() + MsgMDBRecordReply::kFixedSize, 2u * static_cast<u32>(c));
  return true;
}

// A 6/4 list answer: n sources, n flags and n times inside the message.
struct CounterList {
  MsgMDB4ListReply fixed;
  std::vector<u32> sources;
  std::vector<u8> flags;
  std::vector<QD_Time> times;
};
bool ReadCounterList(const NetMsg& msg, CounterList* out) {
  const u8* fixed = msg.At(0, MsgMDB4ListReply::kFixedSize);
  if (fixed == nullptr) return false;
  std::memcpy(static_cast<void*>(&out->fixed), fixed, sizeof out->fixed);
  const i32 n = out->fixed.n;
  if (n < 0 || 21ull * static_cast<u64>(n) > msg.Extent() - MsgMDB4ListReply::kFixedSize) return false;
  const size_t count = static_cast<size_t>(n);
  const u8* p = msg.Data() + MsgMDB4ListReply::kFixedSize;
  out->sources.resize(count);
  out->flags.resize(count);
  out->times.resize(count);
  if (count != 0) {
    std::memcpy(out->sources.data(), p, 4 * count);
    std::memcpy(out->flags.data(), p + 4 * count, count);
    std::memcpy(static_cast<void*>(out->times.data()), p + 5 * count, 16 * count);
  }
  return true;
}

// Runs a host slot; an exception of the host's stays here.
template <typename Call>
void CallSlot(Call call) {
  try {
    call();
  } catch (...) {
  }
}

void DispatchList(IQCallBack_8400* target, const NetMsg& msg) {
  const u8 code = msg.Code();
  if (code == 2 || code == 3) {
    MdbListReply r;
    if (!ReadMsgMDB2ListReply(msg, &r)) return;
    const std::vector<const char*> texts = Pointers(r.texts);
    MdbListArgs a{};
    a.value1 = static_cast<u32>(r.value1);
    a.value2 = r.value2;
    a.n = static_cast<i32>(r.channels.size());
    a.handle = r.handle;
    a.user_value = r.user_value;
    a.flags = DataOrNull(r.flags);
    a.texts = DataOrNull(texts);
    a.channels = DataOrNull(r.channels);
    a.codes = DataOrNull(r.codes);
    a.times = DataOrNull(r.times);
    a.reference = &r.reference;
    CallSlot([&] { code == 2 ? target->OnMonitorLogList(&a) : target->OnSystemLogList(&a); });
  } else if (code == 4) {
    CounterList r;
    if (!ReadCounterList(msg, &r)) return;
    MdbCounterListArgs a{};
    a.value1 = static_cast<u32>(r.fixed.value1);
    a.value2 = r.fixed.value2;
    a.n = r.fixed.n;
    a.handle = r.fixed.handle;
    a.user_value = r.fixed.user_value;
    a.flags = DataOrNull(r.flags);
    a.sources = DataOrNull(r.sources);
    a.times = DataOrNull(r.times);
    const QD_Time reference = r.fixed.reference;
    a.reference = &reference;
    CallSlot([&] { target->OnCounterLogList(&a); });
  } else if (code == 6) {
    MdbPosListReply r;
    if (!ReadMsgMDB6ListReply(msg, &r)) return;
    const std::vector<const char*> texts1 = Pointers(r.texts1), texts2 = Pointers(r.texts2);
    MsgMDB6ListReply fixed;
    std::memcpy(static_cast<void*>(&fixed), msg.Data(), sizeof fixed);  // inside: the reader checked it
    const QD_Time reference = fixed.reference;
    MdbList6Args a{};
    a.pos_value_minus_1 = r.pos_value_minus_1;
    a.value1 = static_cast<u32>(r.value1);
    a.value2 = r.value2;
    a.n = static_cast<i32>(r.sources.size());
    a.handle = r.handle;
    a.user_value = r.user_value;
    a.flags = DataOrNull(r.flags);
    a.texts1 = DataOrNull(texts1);
    a.texts2 = DataOrNull(texts2);
    a.sources = DataOrNull(r.sources);
    a.times = DataOrNull(r.times);
    a.reference = &reference;
    CallSlot([&] { target->OnPosLogList(&a); });
  }
}

void DispatchTimeLine(IQCallBack_8400* target, const NetMsg& msg) {
  TimeLine r;
  if (!ReadTimeLine(msg, &r)) return;
  const MsgMDBRecordReply& m = r.fixed;
  const QD_Time reference = m.reference;
  const u8 code = msg.Code();
  if (code == 6) {
    MdbTimeLine6Args a{};
    a.source_key = m.source_key;
    a.second_value = m.second_value;
    a.value1 = static_cast<u32>(m.value1);
    a.c = m.c;
    a.handle = m.handle;
    a.user_value = m.user_value;
    a.flags = DataOrNull(r.flags);
    a.reference = &reference;
    a.start = m.start;
    CallSlot([&] { target->OnPosLogRecord(&a); });
    return;
  }
  MdbTimeLineArgs a{};
  a.source_key = m.source_key;
  a.value1 = static_cast<u32>(m.value1);
  a.c = m.c;
  a.handle = m.handle;
  a.user_value = m.user_value;
  a.flags = DataOrNull(r.flags);
  a.reference = &reference;
  a.start = m.start;
  CallSlot([&] {
    if (code == 2) target->OnMonitorLogRecord(&a);
    else if (code == 3) target->OnSystemLogRecord(&a);
    else if (code == 4) target->OnCounterLogRecord(&a);
  });
}

}  // namespace

void DispatchMdbReply(QDBasicClient* /*link*/, IQCallBack* owner, IQCallBack* target, const u8* message,
                      u32 length) {
  // Log results reach only links with a callback owner; the owner is not asked.
  if (owner == nullptr || target == nullptr || message == nullptr) return;
  auto* results = dynamic_cast<IQCallBack_8400*>(target);
  if (results == nullptr) return;  // an object older than the log-result slots
  const NetMsg msg(message, length);
  u8 form = 0xFF;
  if (msg.Category() != kNetCatMdb || !msg.ReadU8(64, &form)) return;
  if (form == 0) DispatchList(results, msg);
  else if (form == 1) DispatchTimeLine(results, msg);
}

void InstallMdbReplyHandlers() {
  for (u8 code : {2, 3, 4, 6}) SetStreamedReplyHandler(kNetCatMdb, code, DispatchMdbReply);
}
