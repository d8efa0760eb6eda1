// QD_MDBInfo's answers: each result array the reader delivers becomes one list
// call or one time-line call per source of the result interface.
#include <unordered_map>
#include <utility>

#include "QDLQLServer.h"
#include "media/qd_mdb_info.h"

namespace {

using namespace mdb;

// A list time: rounded to the nearest second, milliseconds 0; the zero time when
// the record's date is not valid.
QD_Time ListTime(const OleDate& d) {
  QD_Time t;
  // The success flag can be ignored here: t starts as the zero time, which is what an invalid date
  // is to show.
  OleToTime(d, &t);
  return t;
}

// A Pos time: the whole second the record lies in, its milliseconds replaced by
// the record's flag word (kept as it stands, also when it is 1000 or more).
QD_Time PosTime(const PosRecord& r) {
  QD_Time t;
  // The record's time is first cut to a whole second because the milliseconds field is then taken
  // over by the flag word.
  i64 ms = 0;
  if (!OleToMilliseconds(r.time, &ms)) return t;
  // Rounds down for times before the OLE epoch too, where plain division would round towards zero.
  // So -1 ms gives second -1, -1000 ms also gives -1, and -1001 ms gives -2.
  i64 s = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  if (!OleToTime(OleFromSeconds(s), &t)) return QD_Time();
  t.wMilliseconds = r.flag;
  return t;
}

// The second a Pos record marks: its whole second plus the whole seconds of its
// flag word taken as milliseconds.
bool PosSecond(const PosRecord& r, i64* out) {
  i64 ms = 0;
  if (!OleToMilliseconds(r.time, &ms)) return false;
  // The record's own milliseconds are dropped before the flag is added, so the two fractions never
  // combine into an extra second. A record at 5000900 ms with flag 2500 marks second 5000 + 2 =
  // 5002.
  i64 s = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  *out = s + r.flag / 1000;
  return true;
}

// Turns the start second of a time line back into a calendar time for the summary calls.
QD_Time TimeOfSecond(i64 s) {
  QD_Time t;
  OleToTime(OleFromSeconds(s), &t);
  return t;
}

// A channel from 1 to 32 is used as it is. With 0, or with 33 and above, channel2 decides, and its
// value is not range checked. The list and the summary both use this, so a record has the same
// source number in either answer.
u32 MonitorChannel(const MonitorRecord& r) { return (r.channel == 0 || r.channel > 32) ? r.channel2 : r.channel; }

// The reverse of kMonitorClasses in qd_mdb_info.cc: the bits and codes of the two must stay in
// step, so that a class asked for by mask comes back under the same bit. An unknown code gives 0
// and adds no class bit to its second.
u16 MonitorClassBit(u32 code) {
  switch (code) {
    case 0: return 0x1;
    case 6: case 16: return 0x2;
    case 10: case 34: return 0x4;
    case 11: case 32: return 0x8;
    case 14: case 33: return 0x10;
    case 2: case 8: return 0x20;
    case 12: case 31: return 0x100;
    default: return 0;
  }
}

// These bits are finer than the query mask in kSystemClasses. There, 0x1 selects 203, 204, 209 and
// 210 together, while here 203 and 209 give 0x1, 204 and 210 give 0x2, and the 232 to 237 group
// gives 0x4. Don't use one set of bits in place of the other.
u16 SystemClassBit(u32 code) {
  switch (code) {
    case 203: case 209: return 0x1;
    case 204: case 210: return 0x2;
    case 232: case 234: case 235: case 236: case 237: return 0x4;
    default: return 0;
  }
}

// Groups the records by source key in the order of each key's first record and
// calls `emit` (key, first record of the group, start second, c, flags) once per
// group that has a record with a valid time. The line is at most
// kMdbMaxTimeLineSeconds long; records past it are left out.
template <class R, class KeyFn, class SecondFn, class MarkFn, class EmitFn>
void TimeLines(const std::vector<R>& records, KeyFn key_of, SecondFn second_of, MarkFn mark, EmitFn emit) {
  // The vector keeps the order in which the keys first appear, which the hash map alone would
  // lose. The map only finds a key's position in it. Keys 7, 3, 7 give group 7 with records 0 and
  // 2, then group 3 with record 1.
  std::vector<std::pair<u32, std::vector<std::size_t>>> groups;
  std::unordered_map<u32, std::size_t> index;
  for (std::size_t i = 0; i < records.size(); ++i) {
    u32 key = key_of(records[i]);
    // groups.size() is the position a new key is about to get. For a known key emplace changes
    // nothing and returns the stored position, so the push below must follow at once to keep map
    // and vector in step.
    auto [it, fresh] = index.emplace(key, groups.size());
    if (fresh) groups.push_back({key, {}});
    groups[it->second].second.push_back(i);
  }
  std::vector<i64> seconds;
  // Validity needs its own array because second 0 is a possible time and can't stand for a missing
  // one.
  std::vector<bool> valid;
  for (const auto& [key, members] : groups) {
    seconds.assign(members.size(), 0);
    valid.assign(members.size(), false);
    i64 first = 0, last = 0;
    bool any = false;
    for (std::size_t m = 0; m < members.size(); ++m) {
      i64 s = 0;
      // A record without a valid time stays in its group but takes no part in the range or the
      // marks.
      if (!second_of(records[members[m]], &s)) continue;
      seconds[m] = s;
      valid[m] = true;
      if (!any || s < first) first = s;
      if (!any || s > last) last = s;
      any = true;
    }
    if (!any) continue;
    // Both ends count: records at seconds 100 and 103 make a line of 4 entries, and a single
    // record makes a line of 1.
    i64 span = last - first + 1;
    // The cut keeps the earliest part of the line, since entry 0 is the group's first second.
    i64 c = span < kMdbMaxTimeLineSeconds ? span : kMdbMaxTimeLineSeconds;
    std::vector<u16> flags;
    try {
      flags.assign(static_cast<std::size_t>(c), 0);
    } catch (...) {
      // When there is no memory for one line, only that source is left out; the remaining groups
      // are still delivered.
      continue;
    }
    for (std::size_t m = 0; m < members.size(); ++m) {
      if (!valid[m]) continue;
      // Can't be negative, since first is the smallest valid second of the group.
      i64 off = seconds[m] - first;
      if (off >= c) continue;
      // Called once per record, so several records of one second meet in the same entry. How they
      // combine is up to the mark function: the callers either set bits or let the first one win.
      mark(flags[static_cast<std::size_t>(off)], records[members[m]]);
    }
    // The record handed over is the group's first in array order. It need not be the earliest one,
    // and its time may even be invalid. The flags pointer is good only during the call, as the
    // vector ends with this round of the loop.
    emit(key, records[members.front()], first, static_cast<i32>(c), flags.data());
  }
}

// Gives null when there is no receiver or it does not implement the wider interface; the answer is
// then dropped without a call.
IQCallBack_8400* Results(IQCallBack* result) { return dynamic_cast<IQCallBack_8400*>(result); }

}  // namespace

namespace {
// Kept per thread, so a delivery on one thread is not seen by code running on another.
thread_local QD_MDBInfo* t_delivering = nullptr;

// Marks the calling thread as delivering the object's results for a scope.
class DeliveringScope {
 public:
  // Keeps the previous value instead of assuming null, so a delivery nested inside another on the
  // same thread gives the outer object back when it ends.
  explicit DeliveringScope(QD_MDBInfo* info) : saved_(t_delivering) { t_delivering = info; }
  ~DeliveringScope() { t_delivering = saved_; }
  DeliveringScope(const DeliveringScope&) = delete;
  DeliveringScope& operator=(const DeliveringScope&) = delete;

 private:
  QD_MDBInfo* saved_;
};
}  // namespace

// Null outside a delivery. Inside a result call it names the object whose OnTextOut is running
// further up this thread's stack.
QD_MDBInfo* QD_MDBInfo::Delivering() { return t_delivering; }

// The entry point for the reader, with which CreateReader registers this object. Each buffer is
// decoded into a local array that lives until the result call returns, so a receiver must copy the
// arrays and texts it wants to keep.
void QD_MDBInfo::OnTextOut(u32 record_type, u32 length, const u8* buffer, u32 user_value, u32, u32) {
  if (result_ == nullptr || buffer == nullptr) return;
  DeliveringScope delivering(this);
  u32 mode = 0;
  {
    // The lock covers only the read of the mode. It must be free again before a result method is
    // called, because one that calls StopQuery or a query would otherwise wait for this
    // non-recursive mutex on its own thread.
    std::lock_guard<std::mutex> lock(mu_);
    mode = mode_;
  }
  std::size_t consumed = 0;
  switch (record_type) {
    case kRecordSystem: {
      RecordArray<SystemRecord> a;
      // A buffer that can't be decoded is dropped, and the receiver is not told.
      if (!Deserialize(buffer, length, &a, &consumed)) return;
      // Mode 0 asks for the record list; any other value gives the per-second summary. The other
      // record types follow the same rule.
      mode == 0 ? OnSystemList(a, user_value) : OnSystemSummary(a, user_value);
      return;
    }
    case kRecordMonitor: {
      RecordArray<MonitorRecord> a;
      if (!Deserialize(buffer, length, &a, &consumed)) return;
      mode == 0 ? OnMonitorList(a, user_value) : OnMonitorSummary(a, user_value);
      return;
    }
    case kRecordCounter: {
      RecordArray<CounterRecord> a;
      if (!Deserialize(buffer, length, &a, &consumed)) return;
      mode == 0 ? OnCounterList(a, user_value) : OnCounterSummary(a, user_value);
      return;
    }
    case kRecordPos: {
      RecordArray<PosRecord> a;
      if (!Deserialize(buffer, length, &a, &consumed)) return;
      mode == 0 ? OnPosList(a, user_value) : OnPosSummary(a, user_value);
      return;
    }
    default:  // Login results reach no slot; other types are dropped
      return;
  }
}

// Fills parallel arrays in which index i describes record i. An empty answer still makes one call,
// with a count of 0, unlike the monitor summary, which makes none.
void QD_MDBInfo::OnMonitorList(const RecordArray<MonitorRecord>& a, u32 user) {
  IQCallBack_8400* out = Results(result_);
  if (out == nullptr) return;
  // A local copy, so the pointer in the arguments stays steady even if another thread starts a new
  // query during the call.
  const QD_Time reference = Reference();
  const std::size_t n = a.records.size();
  std::vector<u8> flags(n);
  std::vector<const char*> texts(n);
  std::vector<u32> channels(n), codes(n);
  std::vector<QD_Time> times(n);
  for (std::size_t i = 0; i < n; ++i) {
    const MonitorRecord& r = a.records[i];
    // Only the low byte is passed on: a flag of 0x100 arrives as 0.
    flags[i] = static_cast<u8>(r.flag & 0xFF);
    channels[i] = MonitorChannel(r);
    codes[i] = r.event_code;
    times[i] = ListTime(r.time);
    texts[i] = r.text;
  }
  MdbListArgs args{a.value1, a.value2, static_cast<i32>(n), handle_, user, flags.data(), texts.data(),
                   channels.data(), codes.data(), times.data(), &reference};
  out->OnMonitorLogList(&args);
}

void QD_MDBInfo::OnSystemList(const RecordArray<SystemRecord>& a, u32 user) {
  IQCallBack_8400* out = Results(result_);
  if (out == nullptr) return;
  const QD_Time reference = Reference();
  const std::size_t n = a.records.size();
  std::vector<u8> flags(n);
  std::vector<const char*> texts(n);
  std::vector<u32> sources(n), codes(n);
  std::vector<QD_Time> times(n);
  for (std::size_t i = 0; i < n; ++i) {
    const SystemRecord& r = a.records[i];
    flags[i] = static_cast<u8>(r.flag & 0xFF);
    // The same field OnSystemSummary groups by, so list and summary name a source alike.
    sources[i] = r.values[2];
    codes[i] = r.event_code;
    times[i] = ListTime(r.time);
    texts[i] = r.text;
  }
  MdbListArgs args{a.value1, a.value2, static_cast<i32>(n), handle_, user, flags.data(), texts.data(),
                   sources.data(), codes.data(), times.data(), &reference};
  out->OnSystemLogList(&args);
}

void QD_MDBInfo::OnCounterList(const RecordArray<CounterRecord>& a, u32 user) {
  IQCallBack_8400* out = Results(result_);
  if (out == nullptr) return;
  const QD_Time reference = Reference();
  const std::size_t n = a.records.size();
  std::vector<u8> flags(n);
  std::vector<u32> sources(n);
  std::vector<QD_Time> times(n);
  for (std::size_t i = 0; i < n; ++i) {
    flags[i] = static_cast<u8>(a.records[i].flag & 0xFF);
    // Also the grouping key of OnCounterSummary. Counter records have more than one time; both
    // answers use time1.
    sources[i] = a.records[i].values[0];
    times[i] = ListTime(a.records[i].time1);
  }
  MdbCounterListArgs args{a.value1, a.value2, static_cast<i32>(n), handle_, user, flags.data(), sources.data(),
                          times.data(), &reference};
  out->OnCounterLogList(&args);
}

void QD_MDBInfo::OnPosList(const RecordArray<PosRecord>& a, u32 user) {
  IQCallBack_8400* out = Results(result_);
  if (out == nullptr) return;
  QD_Time reference;
  u32 pos_value = 0;
  {
    // Both values are read under one lock so that they belong to the same query. Reference() can't
    // be called in here, since it takes the same mutex.
    std::lock_guard<std::mutex> lock(mu_);
    reference = reference_;
    pos_value = pos_value_;
  }
  const std::size_t n = a.records.size();
  std::vector<u8> flags(n);
  std::vector<const char*> texts1(n), texts2(n);
  std::vector<u32> sources(n);
  std::vector<QD_Time> times(n);
  for (std::size_t i = 0; i < n; ++i) {
    const PosRecord& r = a.records[i];
    // The flag byte comes from values[3] here, as the record's flag word is already used for the
    // milliseconds in PosTime.
    flags[i] = static_cast<u8>(r.values[3] & 0xFF);
    sources[i] = r.values[0];
    times[i] = PosTime(r);
    texts1[i] = r.text1;
    texts2[i] = r.text2;
  }
  // The first argument is the query's pos_value less one: 1 is reported as 0, and 0 wraps round to
  // 0xFFFFFFFF.
  MdbList6Args args{pos_value - 1,  a.value1,      a.value2,       static_cast<i32>(n), handle_, user,
                    flags.data(),   texts1.data(), texts2.data(),  sources.data(),      times.data(), &reference};
  out->OnPosLogList(&args);
}

void QD_MDBInfo::OnMonitorSummary(const RecordArray<MonitorRecord>& a, u32 user) {
  IQCallBack_8400* out = Results(result_);
  if (out == nullptr) return;
  const QD_Time reference = Reference();
  // Marks are joined with OR. Codes 6 and 10 in the same second, one of them flagged, give 0x2 |
  // 0x4 | 0x200 = 0x206.
  TimeLines(
      a.records, [](const MonitorRecord& r) { return MonitorChannel(r); },
      [](const MonitorRecord& r, i64* s) { return OleToSeconds(r.time, s); },
      [](u16& f, const MonitorRecord& r) { f |= MonitorClassBit(r.event_code) | (r.flag != 0 ? 0x200 : 0); },
      [&](u32 key, const MonitorRecord&, i64 start, i32 c, const u16* flags) {
        MdbTimeLineArgs args{key, a.value1, c, handle_, user, flags, &reference, TimeOfSecond(start)};
        out->OnMonitorLogRecord(&args);
      });
}

void QD_MDBInfo::OnSystemSummary(const RecordArray<SystemRecord>& a, u32 user) {
  IQCallBack_8400* out = Results(result_);
  if (out == nullptr) return;
  const QD_Time reference = Reference();
  // Here the flagged mark is 0x8, next to the three class bits. An unflagged 203 and a flagged 234
  // in one second give 0x1 | 0x4 | 0x8 = 0xD.
  TimeLines(
      a.records, [](const SystemRecord& r) { return r.values[2]; },
      [](const SystemRecord& r, i64* s) { return OleToSeconds(r.time, s); },
      [](u16& f, const SystemRecord& r) { f |= SystemClassBit(r.event_code) | (r.flag != 0 ? 0x8 : 0); },
      [&](u32 key, const SystemRecord&, i64 start, i32 c, const u16* flags) {
        MdbTimeLineArgs args{key, a.value1, c, handle_, user, flags, &reference, TimeOfSecond(start)};
        out->OnSystemLogRecord(&args);
      });
}

void QD_MDBInfo::OnCounterSummary(const RecordArray<CounterRecord>& a, u32 user) {
  IQCallBack_8400* out = Results(result_);
  if (out == nullptr) return;
  const QD_Time reference = Reference();
  // An entry is 0 for a second without a record, 1 for an unflagged and 3 for a flagged one. A
  // flagged record that comes second does not turn a 1 into a 3, so the order of the records
  // matters here.
  TimeLines(
      a.records, [](const CounterRecord& r) { return r.values[0]; },
      [](const CounterRecord& r, i64* s) { return OleToSeconds(r.time1, s); },
      [](u16& f, const CounterRecord& r) {
        if (f == 0) f = r.flag != 0 ? 3 : 1;  // the first record of a second decides
      },
      [&](u32 key, const CounterRecord&, i64 start, i32 c, const u16* flags) {
        MdbTimeLineArgs args{key, a.value1, c, handle_, user, flags, &reference, TimeOfSecond(start)};
        out->OnCounterLogRecord(&args);
      });
}

void QD_MDBInfo::OnPosSummary(const RecordArray<PosRecord>& a, u32 user) {
  IQCallBack_8400* out = Results(result_);
  if (out == nullptr) return;
  const QD_Time reference = Reference();
  // An empty answer is reported with one call of count 0 and null flags; the other summaries stay
  // silent. Records that all lack a valid time still produce no call.
  if (a.records.empty()) {
    MdbTimeLine6Args args{0, 0, a.value1, 0, handle_, user, nullptr, &reference, QD_Time()};
    out->OnPosLogRecord(&args);
    return;
  }
  // The seconds come from PosSecond, so whole seconds in the flag word move a record along the
  // line. Each marked entry is 1, or 3 once a record of that second has a nonzero values[3].
  TimeLines(
      a.records, [](const PosRecord& r) { return r.values[0]; }, PosSecond,
      [](u16& f, const PosRecord& r) { f |= 0x1 | (r.values[3] != 0 ? 0x2 : 0); },
      [&](u32 key, const PosRecord& first, i64 start, i32 c, const u16* flags) {
        // values[1] is taken from the group's first record and stands for the whole line;
        // differing values in later records are not shown.
        MdbTimeLine6Args args{key, first.values[1], a.value1, c, handle_, user, flags, &reference,
                              TimeOfSecond(start)};
        out->OnPosLogRecord(&args);
      });
}
