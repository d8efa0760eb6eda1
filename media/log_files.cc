// Reading and appending the records of the backup, delete and merge log files:
// each version's fields in order, encoded into and decoded from one buffer.
#include "media/log_files.h"

#include <cerrno>
#include <cstring>

namespace {

enum class Field { kMask64, kMask32, kValue1, kValue2, kSelected, kStart, kEnd, kUser, kTarget, kSkip260 };

struct Layout {
  const Field* fields;
  int count;
  u32 bytes;  // the version word included
};

constexpr Field kBackup2[] = {Field::kMask64, Field::kValue1, Field::kValue2, Field::kSelected,
                              Field::kStart,  Field::kEnd,    Field::kUser,   Field::kTarget};
constexpr Field kBackup1[] = {Field::kMask32, Field::kValue1, Field::kValue2, Field::kSelected,
                              Field::kStart,  Field::kEnd,    Field::kUser,   Field::kTarget};
constexpr Field kBackup0[] = {Field::kMask32, Field::kSelected, Field::kStart,  Field::kEnd,
                              Field::kUser,   Field::kTarget,   Field::kSkip260};
constexpr Field kDelete1[] = {Field::kValue1, Field::kMask64, Field::kSelected, Field::kStart,
                              Field::kEnd,    Field::kUser,   Field::kTarget};
constexpr Field kDelete0[] = {Field::kValue1, Field::kMask32, Field::kSelected, Field::kStart,
                              Field::kEnd,    Field::kUser,   Field::kTarget};

u32 FieldBytes(Field f) {
  switch (f) {
    case Field::kMask64: return 8;
    case Field::kMask32:
    case Field::kValue1:
    case Field::kValue2: return 4;
    case Field::kSelected:
    case Field::kStart:
    case Field::kEnd: return 20;
    case Field::kUser: return 40;
    case Field::kTarget:
    case Field::kSkip260: return 260;
  }
  return 0;
}

template <size_t N>
constexpr Layout MakeLayout(const Field (&fields)[N], u32 bytes) {
  return Layout{fields, static_cast<int>(N), bytes};
}

// The layout of a version of a kind; false for a version the kind does not have.
bool LayoutOf(LogKind kind, u32 version, Layout* out) {
  if (kind == LogKind::kBackup) {
    if (version == 2) *out = MakeLayout(kBackup2, kBackupRecordBytes);
    else if (version == 1) *out = MakeLayout(kBackup1, 376);
    else if (version == 0) *out = MakeLayout(kBackup0, 628);
    else return false;
  } else {
    if (version == 1) *out = MakeLayout(kDelete1, kDeleteRecordBytes);
    else if (version == 0) *out = MakeLayout(kDelete0, 372);
    else return false;
  }
  return true;
}

u8* FieldOf(LogFileRecord* rec, Field f) {
  switch (f) {
    case Field::kMask64:
    case Field::kMask32: return reinterpret_cast<u8*>(&rec->cameraMask);
    case Field::kValue1: return reinterpret_cast<u8*>(&rec->value1);
    case Field::kValue2: return reinterpret_cast<u8*>(&rec->value2);
    case Field::kSelected: return reinterpret_cast<u8*>(rec->selectedTime);
    case Field::kStart: return reinterpret_cast<u8*>(rec->startTime);
    case Field::kEnd: return reinterpret_cast<u8*>(rec->endTime);
    case Field::kUser: return reinterpret_cast<u8*>(rec->userId);
    case Field::kTarget: return reinterpret_cast<u8*>(rec->target);
    case Field::kSkip260: return nullptr;
  }
  return nullptr;
}

// The record's fields in a layout's order after the version word (little-endian
// host). The skipped area is zero.
void Encode(const Layout& layout, u32 version, const LogFileRecord& rec, u8* out) {
  LogFileRecord copy = rec;
  std::memcpy(out, &version, 4);
  u32 at = 4;
  for (int i = 0; i < layout.count; ++i) {
    const Field f = layout.fields[i];
    const u32 n = FieldBytes(f);
    const u8* from = FieldOf(&copy, f);
    if (from != nullptr) std::memcpy(out + at, from, n);  // a 32-bit mask takes the low half
    else std::memset(out + at, 0, n);
    at += n;
  }
}

void Decode(const Layout& layout, const u8* in, LogFileRecord* rec) {
  u32 at = 4;
  for (int i = 0; i < layout.count; ++i) {
    const Field f = layout.fields[i];
    const u32 n = FieldBytes(f);
    if (f == Field::kMask32) {
      u32 low = 0;
      std::memcpy(&low, in + at, 4);
      rec->cameraMask = low;  // cameras 1-32; the upper half 0
    } else if (u8* to = FieldOf(rec, f)) {
      std::memcpy(to, in + at, n);
    }
    at += n;
  }
}

template <size_t N>
void Terminate(char (&text)[N]) {
  text[N - 1] = '\0';
}

void TerminateTexts(LogFileRecord* rec) {
  Terminate(rec->selectedTime);
  Terminate(rec->startTime);
  Terminate(rec->endTime);
  Terminate(rec->userId);
  Terminate(rec->target);
}

u32 CurrentVersion(LogKind kind) { return kind == LogKind::kBackup ? kBackupLogVersion : kDeleteLogVersion; }

}  // namespace

LogFileRecord::LogFileRecord() { std::memset(this, 0, sizeof(*this)); }

u32 EncodeLogRecord(LogKind kind, const LogFileRecord& rec, u8* out, u32 size) {
  Layout layout{};
  const u32 version = CurrentVersion(kind);
  if (!LayoutOf(kind, version, &layout) || out == nullptr || size < layout.bytes) return 0;
  Encode(layout, version, rec, out);
  return layout.bytes;
}

LogFileBase::LogFileBase(LogKind kind) : kind_(kind) {}

LogFileBase::~LogFileBase() { Close(); }

BOOL LogFileBase::Open(const std::string& path, BOOL forWrite) {
  if (is_open_) return FALSE;
  std::memset(&header_, 0, sizeof(header_));
  cut_records_ = 0;
  last_error_ = 0;
  if (forWrite) {
    int err = 0;
    if (!writer_.Open(path, true, &err)) {
      last_error_ = err;
      return FALSE;
    }
    // A new (or headerless) file gets its header now.
    const LogFileHeader zero{};
    if (!writer_.Append(nullptr, 0, &zero, sizeof(zero), &err)) {
      last_error_ = err;
      writer_.Close();
      return FALSE;
    }
    for_write_ = true;
    is_open_ = true;
    return TRUE;
  }
  int err = 0;
  if (!reader_.Open(path, plat::kOpenRead | plat::kOpenTypeBinary, &err)) {
    last_error_ = err;
    return FALSE;
  }
  // The header is read whole or not at all; a short one leaves it zero.
  LogFileHeader got{};
  u32 n = 0;
  if (reader_.Read(&got, sizeof(got), &n) && n == sizeof(got)) header_ = got;
  for_write_ = false;
  is_open_ = true;
  return TRUE;
}

BOOL LogFileBase::ReadRecord(LogFileRecord* rec) {
  if (!is_open_ || for_write_ || rec == nullptr) return FALSE;
  u32 version = 0;
  u32 n = 0;
  if (!reader_.Read(&version, 4, &n) || n < 4) return FALSE;
  Layout layout{};
  if (!LayoutOf(kind_, version, &layout)) return FALSE;
  // The record's bytes as they stand in `rec` first, so that what the end of
  // the file cuts off keeps the caller's values.
  u8 buffer[kLogRecordMaxBytes];
  Encode(layout, version, *rec, buffer);
  const u32 body = layout.bytes - 4;
  u32 got = 0;
  reader_.Read(buffer + 4, body, &got);
  if (got < body) ++cut_records_;
  Decode(layout, buffer, rec);
  TerminateTexts(rec);
  return TRUE;
}

BOOL LogFileBase::AppendRecord(const LogFileRecord* rec) {
  if (!is_open_ || !for_write_ || rec == nullptr) return FALSE;
  u8 buffer[kLogRecordMaxBytes];
  const u32 bytes = EncodeLogRecord(kind_, *rec, buffer, sizeof(buffer));
  if (bytes == 0) return FALSE;
  const LogFileHeader zero{};
  int err = 0;
  if (!writer_.Append(buffer, bytes, &zero, sizeof(zero), &err)) {
    last_error_ = err;
    return FALSE;
  }
  last_error_ = 0;
  return TRUE;
}

void LogFileBase::Flush() {
  if (is_open_ && for_write_) writer_.Flush();
}

void LogFileBase::Close() {
  reader_.Close();
  writer_.Close();
  is_open_ = false;
  for_write_ = false;
  std::memset(&header_, 0, sizeof(header_));
}
