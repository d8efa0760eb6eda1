// Serialisers and deserialisers of the log-database reader's buffers. One field
// list per record serves both directions, so a writer and its reader cannot drift
// apart; every copy is bounded by the buffer's end.
#include "media/mdb_filters.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace mdb {
namespace {

// Turns filter records, the query block and result arrays into bytes and back, and converts
// between OLE dates, second counts and calendar times. A public call picks a small function object
// and passes it to SizeWith, SerializeWith or DeserializeWith, which run it over a Writer or a
// Reader. That function walks the magic and then the field list, while the cursor keeps a failure
// flag that turns later steps into no-ops, so errors are checked once at the end. The date
// functions stand apart and share the day arithmetic and the range constants set up before them.
constexpr std::size_t kReservedBytes = 128;
constexpr std::size_t kQueryReservedBytes = 32;

// Bounded cursor over a buffer. With a null buffer it only counts (sizes).
class Writer {
 public:
  // A null buffer leaves end_ null as well, so no pointer arithmetic is done on it. Counting and
  // writing run through the same calls, which keeps the computed size equal to the bytes later
  // written.
  Writer(u8* buffer, std::size_t length) : p_(buffer), end_(buffer == nullptr ? nullptr : buffer + length), count_only_(buffer == nullptr) {}
  // Selects the if constexpr branches in the shared templates, so checks that call Fail or resize
  // a vector are not compiled for a Writer.
  static constexpr bool kReading = false;

  void Bytes(const void* src, std::size_t n) {
    if (!ok_) return;
    if (count_only_) {
      counted_ += n;
      return;
    }
    // Compares the bytes left with n instead of forming p_ + n, which could point past the buffer.
    // After a failure ok_ stays false and later calls return at once.
    if (static_cast<std::size_t>(end_ - p_) < n) {
      ok_ = false;
      return;
    }
    if (n != 0) std::memcpy(p_, src, n);
    p_ += n;
    counted_ += n;
  }
  void Zeros(std::size_t n) {
    // The block limits one step, not the total: a request for 300 zeros goes out as 128, 128 and
    // 44.
    static const u8 zeros[kReservedBytes] = {};
    while (n > 0 && ok_) {
      std::size_t step = n < sizeof(zeros) ? n : sizeof(zeros);
      Bytes(zeros, step);
      n -= step;
    }
  }
  template <class T>
  void Num(const T& v) {
    static_assert(std::is_arithmetic_v<T>);
    Bytes(&v, sizeof(T));
  }
  void Ole(const OleDate& d) {
    Num(d.date);
    Num(d.status);
  }
  void Text(const char* field) {
    // strnlen stops at the field's end, so a missing terminator shows up as n == 260 and fails,
    // even while counting. The longest text is therefore 259 characters; "abc" takes 5 bytes, two
    // for the length and three for the characters.
    std::size_t n = ::strnlen(field, kTextField);
    if (n >= kTextField) {
      ok_ = false;
      return;
    }
    u16 len = static_cast<u16>(n);
    Num(len);
    Bytes(field, n);
  }
  bool ok() const { return ok_; }
  std::size_t done() const { return counted_; }
  std::size_t room() const { return count_only_ ? SIZE_MAX : static_cast<std::size_t>(end_ - p_); }

 private:
  u8* p_;
  u8* end_;
  bool count_only_;
  bool ok_ = true;
  std::size_t counted_ = 0;
};

class Reader {
 public:
  Reader(const u8* buffer, std::size_t length) : p_(buffer), end_(buffer + length) {}
  static constexpr bool kReading = true;

  void Bytes(void* dst, std::size_t n) {
    if (!ok_) return;
    if (static_cast<std::size_t>(end_ - p_) < n) {
      ok_ = false;
      return;
    }
    if (n != 0) std::memcpy(dst, p_, n);
    p_ += n;
    read_ += n;
  }
  void Zeros(std::size_t n) {
    // Reserved bytes are skipped without looking at them, so non-zero content there does not fail
    // the read.
    if (!ok_) return;
    if (static_cast<std::size_t>(end_ - p_) < n) {
      ok_ = false;
      return;
    }
    p_ += n;
    read_ += n;
  }
  template <class T>
  void Num(T& v) {
    static_assert(std::is_arithmetic_v<T>);
    Bytes(&v, sizeof(T));
  }
  void Ole(OleDate& d) {
    Num(d.date);
    Num(d.status);
  }
  // The field is zero-filled first; a length that leaves no room for the
  // terminator fails.
  void Text(char* field) {
    std::memset(field, 0, kTextField);
    u16 len = 0;
    Num(len);
    if (!ok_) return;
    if (len >= kTextField) {
      ok_ = false;
      return;
    }
    Bytes(field, len);
    // A length that promises more than the buffer holds leaves the field empty.
    if (!ok_) std::memset(field, 0, kTextField);
  }
  void Fail() { ok_ = false; }
  bool ok() const { return ok_; }
  std::size_t done() const { return read_; }
  std::size_t room() const { return static_cast<std::size_t>(end_ - p_); }

 private:
  const u8* p_;
  const u8* end_;
  bool ok_ = true;
  std::size_t read_ = 0;
};

// The magic: written, or read and checked.
template <class IO>
void Magic(IO& io) {
  // A Reader overwrites this local and compares it with the constant; a Writer just emits it.
  u32 magic = kFilterInfoMagic;
  io.Num(magic);
  if constexpr (IO::kReading) {
    if (io.ok() && magic != kFilterInfoMagic) io.Fail();
  }
}

// ---- field lists (wire order) --------------------------------------------
template <class IO, class F>
void Fields(IO& io, F& f) = delete;

template <class IO>
void Fields(IO& io, FilterSystem& f) {
  // The order of these calls is the wire format, not the struct's member order: flag is declared
  // before the dates but travels after them. With its magic the record takes 4 + 16 + 24 + 1 + 128
  // = 173 bytes.
  io.Num(f.id), io.Num(f.value2), io.Num(f.event_code), io.Num(f.value4);
  io.Ole(f.from), io.Ole(f.to);
  io.Num(f.flag);
  io.Zeros(kReservedBytes);
}
template <class IO>
void Fields(IO& io, FilterMonitor& f) {
  io.Num(f.id), io.Num(f.value2), io.Num(f.event_code), io.Num(f.value4);
  io.Ole(f.from), io.Ole(f.to);
  io.Num(f.flag);
  io.Zeros(kReservedBytes);
}
template <class IO>
void Fields(IO& io, FilterLogin& f) {
  for (u32& v : f.values) io.Num(v);
  io.Text(f.text1), io.Text(f.text2), io.Text(f.text3);
  io.Ole(f.from), io.Ole(f.to);
  io.Num(f.flag);
  io.Zeros(kReservedBytes);
}
template <class IO>
void Fields(IO& io, FilterCounter& f) {
  io.Num(f.id), io.Num(f.value2);
  io.Ole(f.from), io.Ole(f.to);
  io.Num(f.flag);
  io.Zeros(kReservedBytes);
}
template <class IO>
void Fields(IO& io, FilterPos& f) {
  // value4, from and to are skipped in both directions, so after a read they hold their defaults.
  io.Num(f.value1), io.Num(f.id), io.Num(f.value3);
  io.Text(f.text1), io.Text(f.text2);
  io.Num(f.flag);
  io.Zeros(kReservedBytes);
}
template <class IO>
void Fields(IO& io, SystemRecord& r) {
  io.Ole(r.time);
  io.Num(r.event_code);
  io.Text(r.text);
  for (u32& v : r.values) io.Num(v);
  io.Num(r.flag);
  io.Zeros(kReservedBytes);
}
template <class IO>
void Fields(IO& io, MonitorRecord& r) {
  io.Ole(r.time);
  io.Num(r.event_code), io.Num(r.channel), io.Num(r.value);
  io.Text(r.text);
  io.Num(r.channel2);
  io.Num(r.flag);
  io.Zeros(kReservedBytes);
}
template <class IO>
void Fields(IO& io, LoginRecord& r) {
  io.Ole(r.time);
  io.Text(r.text1), io.Text(r.text2), io.Text(r.text3);
  io.Num(r.values[0]), io.Num(r.values[1]);
  io.Num(r.flag);
  io.Zeros(kReservedBytes);
}
template <class IO>
void Fields(IO& io, CounterRecord& r) {
  io.Ole(r.time1), io.Ole(r.time2);
  for (u32& v : r.values) io.Num(v);
  io.Num(r.flag);
  io.Zeros(kReservedBytes);
}
template <class IO>
void Fields(IO& io, PosRecord& r) {
  io.Num(r.value);
  io.Ole(r.time);
  io.Text(r.text1);
  for (u32& v : r.values) io.Num(v);
  io.Text(r.text2);
  io.Num(r.flag);
  io.Zeros(kReservedBytes);
}

// The smallest serialised length of each record (empty texts): bounds counts.
template <class R>
std::size_t MinSize() {
  // Runs the real field list in counting mode on a default record, so the minimum follows a
  // changed list by itself. The magic is included because each array element carries its own.
  Writer w(nullptr, 0);
  R r;
  Magic(w);
  Fields(w, r);
  return w.done();
}

// One record with its magic.
template <class IO, class R>
void Record(IO& io, R& r) {
  Magic(io);
  Fields(io, r);
}

// A filter array body: magic, count, records.
template <class IO, class R>
void FilterArrayBody(IO& io, std::vector<R>& v) {
  Magic(io);
  // When reading, v is still empty here and the count is replaced by the one in the buffer.
  u32 count = static_cast<u32>(v.size());
  io.Num(count);
  if constexpr (IO::kReading) {
    if (!io.ok()) return;
    // Stops a forged count before memory is reserved. With 1000 bytes left and 173 per
    // FilterSystem at least 1000 / 173 = 5 records could follow, so a count of 6 fails.
    if (count > io.room() / MinSize<R>()) {
      io.Fail();
      return;
    }
    v.assign(count, R());
  }
  for (R& r : v) {
    // Ends the loop at the first bad record instead of stepping through the remaining ones with a
    // failed cursor.
    if (!io.ok()) return;
    Record(io, r);
  }
}

template <class IO, class R>
void Slot(IO& io, std::optional<std::vector<R>>& slot) {
  // Absent and empty are kept apart: an absent slot is the single byte 0, a present one without
  // records takes 9 bytes (flag, magic, zero count).
  u8 present = slot.has_value() ? 1 : 0;
  io.Num(present);
  if constexpr (IO::kReading) {
    if (!io.ok()) return;
    if (present > 1) {
      io.Fail();
      return;
    }
    if (present == 0) {
      slot.reset();
      return;
    }
    // Gives FilterArrayBody an empty vector to fill; without it *slot would be dereferenced while
    // empty.
    slot.emplace();
  }
  if (present) FilterArrayBody(io, *slot);
}

template <class IO>
void QueryFields(IO& io, MdbQueryInfo& q) {
  // The times are copied as raw memory, so the layout of QD_Time is part of the format.
  io.Bytes(&q.start, sizeof(QD_Time));
  io.Bytes(&q.end, sizeof(QD_Time));
  io.Bytes(q.kind_flags, sizeof(q.kind_flags));
  io.Num(q.value_a);
  for (u32& v : q.kind_values) io.Num(v);
  // Travels after kind_values although the struct declares it earlier; reordering these calls
  // would break existing data.
  io.Num(q.has_option);
  io.Num(q.option);
  io.Num(q.flag_b);
  io.Zeros(kQueryReservedBytes);
  Slot(io, q.system);
  Slot(io, q.monitor);
  Slot(io, q.login);
  Slot(io, q.counter);
  Slot(io, q.pos);
}

template <class IO, class R>
void ResultArray(IO& io, RecordArray<R>& a) {
  Magic(io);
  u32 count = static_cast<u32>(a.records.size());
  io.Num(count);
  // Both values sit between the count and the records, so they are read before the count check and
  // room() then covers just the records.
  io.Num(a.value1);
  io.Num(a.value2);
  if constexpr (IO::kReading) {
    if (!io.ok()) return;
    if (count > io.room() / MinSize<R>()) {
      io.Fail();
      return;
    }
    a.records.assign(count, R());
  }
  for (R& r : a.records) {
    if (!io.ok()) return;
    Record(io, r);
  }
}

template <class T, class Fn>
std::size_t SizeWith(const T& value, Fn fn) {
  Writer w(nullptr, 0);
  // The field lists take non-const references to serve both directions. Casting const away is
  // sound since a Writer only reads through them.
  fn(w, const_cast<T&>(value));
  return w.ok() ? w.done() : 0;
}

template <class T, class Fn>
bool SerializeWith(const T& value, u8* buffer, std::size_t length, Fn fn) {
  if (buffer == nullptr || length < 4) return false;
  // Counted first, so a value that does not fit writes nothing at all.
  std::size_t need = SizeWith(value, fn);
  // A need of 0 means that a text had no terminator, since counting cannot fail in another way.
  if (need == 0 || need > length) return false;
  Writer w(buffer, length);
  fn(w, const_cast<T&>(value));
  return w.ok();
}

template <class T, class Fn>
bool DeserializeWith(const u8* buffer, std::size_t length, T* out, std::size_t* consumed, Fn fn) {
  // consumed is checked by itself first, so that it can be zeroed before the other arguments are
  // rejected.
  if (consumed == nullptr) return false;
  *consumed = 0;
  if (buffer == nullptr || length < 4 || out == nullptr) return false;
  // Reading goes into a local that is moved out after the whole read succeeded, so a failed read
  // leaves *out as the caller passed it. Bytes behind the value are accepted; *consumed tells
  // where they start.
  T value;
  Reader r(buffer, length);
  fn(r, value);
  if (!r.ok()) return false;
  *out = std::move(value);
  *consumed = r.done();
  return true;
}

auto kRecordFn = [](auto& io, auto& r) { Record(io, r); };
auto kQueryFn = [](auto& io, MdbQueryInfo& q) {
  Magic(io);
  QueryFields(io, q);
};
auto kArrayFn = [](auto& io, auto& a) { ResultArray(io, a); };

// ---- calendar ------------------------------------------------------------
constexpr i64 kSecondsPerDay = 86400;

i64 DaysFromCivil(i64 y, unsigned m, unsigned d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the shifted year. 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080,
  // and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const i64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<i64>(doe) - 719468;
}

void CivilFromDays(i64 z, i64* y, unsigned* m, unsigned* d) {
  // The inverse of DaysFromCivil: the shift moves day 0 to 0000-03-01, and the subtraction of
  // 146096 makes the division round down for negative days.
  z += 719468;
  const i64 era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<i64>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

// Days from 1970-01-01 to 1899-12-30.
const i64 kOleEpochDays = DaysFromCivil(1899, 12, 30);
// Both limits need kOleEpochDays, which is defined above them because constants in one file are
// initialised in order.
const i64 kFirstOleSecond = (DaysFromCivil(100, 1, 1) - kOleEpochDays) * kSecondsPerDay;
const i64 kLastOleSecond = (DaysFromCivil(9999, 12, 31) + 1 - kOleEpochDays) * kSecondsPerDay - 1;

}  // namespace

std::size_t SerializedSize(const FilterSystem& f) { return SizeWith(f, kRecordFn); }
std::size_t SerializedSize(const FilterMonitor& f) { return SizeWith(f, kRecordFn); }
std::size_t SerializedSize(const FilterLogin& f) { return SizeWith(f, kRecordFn); }
std::size_t SerializedSize(const FilterCounter& f) { return SizeWith(f, kRecordFn); }
std::size_t SerializedSize(const FilterPos& f) { return SizeWith(f, kRecordFn); }
std::size_t SerializedSize(const MdbQueryInfo& q) { return SizeWith(q, kQueryFn); }

bool Serialize(const FilterSystem& f, u8* b, std::size_t n) { return SerializeWith(f, b, n, kRecordFn); }
bool Serialize(const FilterMonitor& f, u8* b, std::size_t n) { return SerializeWith(f, b, n, kRecordFn); }
bool Serialize(const FilterLogin& f, u8* b, std::size_t n) { return SerializeWith(f, b, n, kRecordFn); }
bool Serialize(const FilterCounter& f, u8* b, std::size_t n) { return SerializeWith(f, b, n, kRecordFn); }
bool Serialize(const FilterPos& f, u8* b, std::size_t n) { return SerializeWith(f, b, n, kRecordFn); }
bool Serialize(const MdbQueryInfo& q, u8* b, std::size_t n) { return SerializeWith(q, b, n, kQueryFn); }

bool Deserialize(const u8* b, std::size_t n, FilterSystem* f, std::size_t* c) { return DeserializeWith(b, n, f, c, kRecordFn); }
bool Deserialize(const u8* b, std::size_t n, FilterMonitor* f, std::size_t* c) { return DeserializeWith(b, n, f, c, kRecordFn); }
bool Deserialize(const u8* b, std::size_t n, FilterLogin* f, std::size_t* c) { return DeserializeWith(b, n, f, c, kRecordFn); }
bool Deserialize(const u8* b, std::size_t n, FilterCounter* f, std::size_t* c) { return DeserializeWith(b, n, f, c, kRecordFn); }
bool Deserialize(const u8* b, std::size_t n, FilterPos* f, std::size_t* c) { return DeserializeWith(b, n, f, c, kRecordFn); }
bool Deserialize(const u8* b, std::size_t n, MdbQueryInfo* q, std::size_t* c) { return DeserializeWith(b, n, q, c, kQueryFn); }

template <class R>
std::size_t SerializedSize(const RecordArray<R>& a) {
  return SizeWith(a, kArrayFn);
}
template <class R>
bool Serialize(const RecordArray<R>& a, u8* b, std::size_t n) {
  return SerializeWith(a, b, n, kArrayFn);
}
template <class R>
bool Deserialize(const u8* b, std::size_t n, RecordArray<R>* a, std::size_t* c) {
  return DeserializeWith(b, n, a, c, kArrayFn);
}

// The template bodies live in this source file, so each record type needs an explicit
// instantiation here; a new type without one fails at link time.
#define MDB_INSTANTIATE(R)                                                         \
  template std::size_t SerializedSize<R>(const RecordArray<R>&);                   \
  template bool Serialize<R>(const RecordArray<R>&, u8*, std::size_t);             \
  template bool Deserialize<R>(const u8*, std::size_t, RecordArray<R>*, std::size_t*);
MDB_INSTANTIATE(SystemRecord)
MDB_INSTANTIATE(MonitorRecord)
MDB_INSTANTIATE(LoginRecord)
MDB_INSTANTIATE(CounterRecord)
MDB_INSTANTIATE(PosRecord)
#undef MDB_INSTANTIATE

bool OleToSeconds(const OleDate& ole, i64* seconds) {
  if (ole.status != 0 || !std::isfinite(ole.date)) return false;
  // Outside the calendar range long before the multiplication could overflow.
  if (ole.date < -700000.0 || ole.date > 3000000.0) return false;
  // The integer part counts days; a negative date's fraction counts forward
  // from the start of its day, as the framework's dates do.
  double whole = std::trunc(ole.date);
  double frac = std::fabs(ole.date - whole);
  // Rounding can give 86400, which carries into the next day. The range check comes afterwards, so
  // 2958465.999999, the end of 9999-12-31, is refused. For -1.25 the sum is -86400 + 21600 =
  // -64800, 06:00 on 1899-12-29.
  i64 secs_of_day = std::llround(frac * kSecondsPerDay);
  i64 s = static_cast<i64>(whole) * kSecondsPerDay + secs_of_day;
  if (s < kFirstOleSecond || s > kLastOleSecond) return false;
  *seconds = s;
  return true;
}

bool OleToMilliseconds(const OleDate& ole, i64* ms) {
  i64 seconds = 0;
  // Used just for its validity and range checks; the milliseconds are rounded from the original
  // fraction, not from the rounded second.
  if (!OleToSeconds(ole, &seconds)) return false;
  double whole = std::trunc(ole.date);
  i64 day_ms = std::llround(std::fabs(ole.date - whole) * (kSecondsPerDay * 1000.0));
  *ms = static_cast<i64>(whole) * kSecondsPerDay * 1000 + day_ms;
  return true;
}

OleDate OleFromSeconds(i64 seconds, u32 ms) {
  OleDate d;
  i64 days = seconds / kSecondsPerDay;
  i64 rest = seconds % kSecondsPerDay;
  // C++ division rounds toward zero, so a negative remainder is moved to the day before: -64800
  // gives day -1 and rest 21600, which becomes -1.25.
  if (rest < 0) {
    rest += kSecondsPerDay;
    days -= 1;
  }
  // TimeToOle keeps ms below 1000, so the fraction stays below 1. The negative branch relies on
  // that, because a larger fraction would step a day back there.
  double frac = (static_cast<double>(rest) + ms / 1000.0) / kSecondsPerDay;
  // Before the epoch the fraction still counts forward from the day's start.
  d.date = days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
  return d;
}

bool OleToTime(const OleDate& ole, QD_Time* out) {
  *out = QD_Time();
  i64 s = 0;
  if (!OleToSeconds(ole, &s)) return false;
  i64 days = s / kSecondsPerDay;
  i64 rest = s % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    days -= 1;
  }
  i64 y = 0;
  unsigned m = 0, d = 0;
  i64 unix_days = days + kOleEpochDays;
  CivilFromDays(unix_days, &y, &m, &d);
  // 1970-01-01 was a Thursday, hence the 4 with Sunday as 0. For 1899-12-30 the sum is -25565, the
  // remainder -1, and adding 7 gives 6, a Saturday.
  i64 w = (unix_days + 4) % 7;
  if (w < 0) w += 7;
  out->wYear = static_cast<u16>(y);
  out->wMonth = static_cast<u16>(m);
  out->wDay = static_cast<u16>(d);
  out->wDayOfWeek = static_cast<u16>(w);
  out->wHour = static_cast<u16>(rest / 3600);
  out->wMinute = static_cast<u16>(rest / 60 % 60);
  out->wSecond = static_cast<u16>(rest % 60);
  out->wMilliseconds = 0;
  return true;
}

bool TimeToOle(const QD_Time& t, OleDate* out) {
  *out = OleDate();
  if (!t.HasCalendarPosition()) {
    out->status = 1;
    return false;
  }
  i64 days = DaysFromCivil(t.wYear, t.wMonth, t.wDay) - kOleEpochDays;
  i64 s = days * kSecondsPerDay + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
  // Milliseconds of 1000 or more (a field that holds a flag word) are carried into seconds.
  s += t.wMilliseconds / 1000;
  *out = OleFromSeconds(s, t.wMilliseconds % 1000);
  return true;
}

}  // namespace mdb
