// The client's unpacking of log-database answers: well-formed list and
// time-line answers of every kind reach their slot with the message's values,
// and answers whose counts, lengths or texts reach past their end, forms of
// neither kind, links without an owner and objects without the log slots are
// dropped without a call.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QDLQLServer.h"
#include "client/qd_mdb_replies.h"
#include "client/qd_streamed_dispatch.h"
#include "media/mdb_params.h"
#include "protocol/mdb_messages.h"

namespace {

// Records the slot called and what its block said.
class Probe : public IQCallBack_8500 {
 public:
  void OnMonitorLogList(const void* p) override { List("monitor list", static_cast<const MdbListArgs*>(p)); }
  void OnSystemLogList(const void* p) override { List("system list", static_cast<const MdbListArgs*>(p)); }
  void OnMonitorLogRecord(const void* p) override { Line("monitor line", static_cast<const MdbTimeLineArgs*>(p)); }
  void OnSystemLogRecord(const void* p) override { Line("system line", static_cast<const MdbTimeLineArgs*>(p)); }
  void OnCounterLogRecord(const void* p) override { Line("counter line", static_cast<const MdbTimeLineArgs*>(p)); }
  void OnCounterLogList(const void* p) override {
    auto* a = static_cast<const MdbCounterListArgs*>(p);
    slot = "counter list";
    n = a->n;
    for (i32 i = 0; i < a->n; ++i) values.push_back(a->sources[i] + a->flags[i] + a->times[i].wSecond);
  }
  void OnPosLogList(const void* p) override {
    auto* a = static_cast<const MdbList6Args*>(p);
    slot = "pos list";
    n = a->n;
    for (i32 i = 0; i < a->n; ++i) texts.push_back(std::string(a->texts1[i]) + "|" + a->texts2[i]);
  }
  void OnPosLogRecord(const void* p) override {
    auto* a = static_cast<const MdbTimeLine6Args*>(p);
    slot = "pos line";
    n = a->c;
    values.assign(a->flags, a->flags + a->c);
    values.push_back(a->second_value);
  }
  std::string slot;
  i32 n = -1;
  std::vector<std::string> texts;
  std::vector<u32> values;

 private:
  void List(const char* name, const MdbListArgs* a) {
    slot = name;
    n = a->n;
    for (i32 i = 0; i < a->n; ++i) {
      texts.push_back(a->texts[i]);
      values.push_back(a->channels[i] * 1000 + a->codes[i] + a->flags[i] + a->times[i].wSecond);
    }
  }
  void Line(const char* name, const MdbTimeLineArgs* a) {
    slot = name;
    n = a->c;
    values.assign(a->flags, a->flags + a->c);
    values.push_back(a->source_key);
  }
};

const u32 kChannels[] = {1, 2, 3};
const u32 kCodes[] = {203, 204, 232};
const u8 kFlags[] = {0, 1, 0};
const char* const kTexts[] = {"door", "", "power lost"};
const char* const kTexts2[] = {"1.50", "20.00", "x"};
const u16 kLine[] = {0, 1, 1, 0, 4, 0};

std::vector<QD_Time> Times() {
  std::vector<QD_Time> t(3);
  for (int i = 0; i < 3; ++i) t[i].wSecond = static_cast<u16>(10 + i);
  return t;
}

std::vector<u8> Bytes(const NetMsgPtr& m) {
  EXPECT_NE(m, nullptr);
  const u32 size = reinterpret_cast<const NetMsgHeader*>(m.get())->size;
  return std::vector<u8>(m.get(), m.get() + size);
}

std::vector<u8> SystemList(u8 code = 3) {
  const std::vector<QD_Time> times = Times();
  MdbListArgs a{};
  a.n = 3;
  a.value2 = 1;
  a.handle = 44;
  a.flags = kFlags;
  a.texts = kTexts;
  a.channels = kChannels;
  a.codes = kCodes;
  a.times = times.data();
  return Bytes(BuildMsgMDB2ListReply(code, a, 5));
}
std::vector<u8> CounterList() {
  const std::vector<QD_Time> times = Times();
  MdbCounterListArgs a{};
  a.n = 3;
  a.flags = kFlags;
  a.sources = kChannels;
  a.times = times.data();
  return Bytes(BuildMsgMDB4ListReply(a, 5));
}
std::vector<u8> PosList() {
  const std::vector<QD_Time> times = Times();
  MdbList6Args a{};
  a.n = 2;
  a.flags = kFlags;
  a.texts1 = kTexts;
  a.texts2 = kTexts2;
  a.sources = kChannels;
  a.times = times.data();
  return Bytes(BuildMsgMDB6ListReply(a, 5));
}
std::vector<u8> Line(u8 code) {
  MdbTimeLineArgs a{};
  a.source_key = 9;
  a.c = 6;
  a.flags = kLine;
  std::vector<u8> m = Bytes(BuildMsgMDBRecordReply(code, a, 5));
  if (code == 6) m[65] = 3;
  return m;
}

void PutI32(std::vector<u8>* m, u32 at, i32 v) { std::memcpy(m->data() + at, &v, 4); }

struct ReplyCase {
  const char* name;
  std::function<std::vector<u8>()> make;
  std::function<void(std::vector<u8>*)> spoil;  // null: as built
  const char* slot;                             // null: dropped
  i32 n = -1;
  std::vector<std::string> texts = {};
  std::vector<u32> values = {};
};

TEST(MdbRepliesTest, AnswersReachTheirSlotOrAreDropped) {
  const std::vector<u32> list_values = {1203 + 0 + 10, 2204 + 1 + 11, 3232 + 0 + 12};
  const std::vector<u32> line_values = {0, 1, 1, 0, 4, 0, 9};
  const std::vector<ReplyCase> cases = {
      {"system list", [] { return SystemList(); }, nullptr, "system list", 3, {"door", "", "power lost"}, list_values},
      {"monitor list", [] { return SystemList(2); }, nullptr, "monitor list", 3, {"door", "", "power lost"},
       list_values},
      {"list with n past its end", [] { return SystemList(); }, [](auto* m) { PutI32(m, 72, 4); }, nullptr},
      {"list with n negative", [] { return SystemList(); }, [](auto* m) { PutI32(m, 72, -1); }, nullptr},
      {"list with n huge", [] { return SystemList(); }, [](auto* m) { PutI32(m, 72, 0x7FFFFFFF); }, nullptr},
      {"list with the text bytes past its end", [] { return SystemList(); }, [](auto* m) { PutI32(m, 80, 1000); },
       nullptr},
      {"list whose last text has no zero", [] { return SystemList(); }, [](auto* m) { m->back() = 'x'; }, nullptr},
      {"list with fewer texts than entries", [] { return SystemList(); },
       [](auto* m) {
         (*m)[m->size() - 1 - 10] = 'x';  // the zero behind "" becomes a character
         (*m)[m->size() - 1 - 11] = 'y';
       },
       nullptr},
      {"list of neither form", [] { return SystemList(); }, [](auto* m) { (*m)[64] = 2; }, nullptr},
      {"list cut short", [] { return SystemList(); }, [](auto* m) { m->resize(m->size() - 3); }, nullptr},
      {"counter list", CounterList, nullptr, "counter list", 3, {}, {1 + 0 + 10, 2 + 1 + 11, 3 + 0 + 12}},
      {"counter list with n past its end", CounterList, [](auto* m) { PutI32(m, 72, 4); }, nullptr},
      {"pos list", PosList, nullptr, "pos list", 2, {"door|1.50", "|20.00"}},
      {"pos list with the second texts past its end", PosList, [](auto* m) { PutI32(m, 84, 100); }, nullptr},
      {"pos list with the first texts short of n", PosList, [](auto* m) { PutI32(m, 80, 5); }, nullptr},
      {"pos list with n past its end", PosList, [](auto* m) { PutI32(m, 72, 3); }, nullptr},
      {"system time line", [] { return Line(3); }, nullptr, "system line", 6, {}, line_values},
      {"monitor time line", [] { return Line(2); }, nullptr, "monitor line", 6, {}, line_values},
      {"counter time line", [] { return Line(4); }, nullptr, "counter line", 6, {}, line_values},
      {"pos time line", [] { return Line(6); }, nullptr, "pos line", 6, {}, {0, 1, 1, 0, 4, 0, 3}},
      {"time line with c past its end", [] { return Line(3); }, [](auto* m) { PutI32(m, 72, 7); }, nullptr},
      {"time line with c negative", [] { return Line(3); }, [](auto* m) { PutI32(m, 72, -6); }, nullptr},
      {"time line without its fixed part", [] { return Line(3); }, [](auto* m) { m->resize(100); }, nullptr},
  };
  IQCallBack owner;
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> m = c.make();
    if (c.spoil) c.spoil(&m);
    Probe probe;
    DispatchMdbReply(nullptr, &owner, &probe, m.data(), static_cast<u32>(m.size()));
    if (c.slot == nullptr) {
      EXPECT_EQ(probe.slot, "");
      continue;
    }
    EXPECT_EQ(probe.slot, c.slot);
    EXPECT_EQ(probe.n, c.n);
    EXPECT_EQ(probe.texts, c.texts);
    if (!c.values.empty()) {
      EXPECT_EQ(probe.values, c.values);
    }
  }
}

TEST(MdbRepliesTest, LogResultsNeedAnOwnerAndTheLogSlots) {
  const std::vector<u8> m = SystemList();
  Probe probe;
  DispatchMdbReply(nullptr, nullptr, &probe, m.data(), static_cast<u32>(m.size()));
  EXPECT_EQ(probe.slot, "") << "a link without callback owner";
  IQCallBack owner;
  IQCallBack_8325 older;  // no log slots: nothing to call
  DispatchMdbReply(nullptr, &owner, &older, m.data(), static_cast<u32>(m.size()));
  // Through the process dispatch once the family's handlers are in.
  InstallMdbReplyHandlers();
  DispatchStreamedReply(nullptr, &owner, &probe, m.data(), static_cast<u32>(m.size()));
  EXPECT_EQ(probe.slot, "system list");
  EXPECT_EQ(probe.n, 3);
}

}  // namespace
