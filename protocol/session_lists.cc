// Builders and checked readers of the category-4 list messages (object-index files
// 4/5, log files 4/6, bookmarks 4/19) and of the log-record appends (4/8 to 4/10,
// 4/15 to 4/17), with the camera lists and the log-file numbers they carry.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "protocol/session_internal.h"
#include "protocol/session_messages.h"

using session_internal::FieldText;
using session_internal::NewConstructorReply;
using session_internal::NewReplyRule;
using session_internal::NewRequest;
using session_internal::ReadFixed;

namespace {

u32 LoadU32(const u8* at) {
  u32 value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

// The wire time of a file in a 4/5 reply: date, hour and minute; the day of
// week, second and millisecond words are 0.
QD_Time FileSlotTime(const QD_Time& time) {
  QD_Time slot;
  slot.wYear = time.wYear;
  slot.wMonth = time.wMonth;
  slot.wDay = time.wDay;
  slot.wHour = time.wHour;
  slot.wMinute = time.wMinute;
  return slot;
}

}  // namespace

// --- 4/5 and 4/6 requests ----------------------------------------------------------------

NetMsgPtr BuildMsgSession5Req(u8 camera_index, const QD_Time& from, const QD_Time& to) {
  NetMsgPtr owner;
  MsgSession5Req* msg = NewRequest<MsgSession5Req>(&owner, 0);
  if (msg == nullptr) return nullptr;
  msg->camera_index = camera_index;
  msg->from = from;
  msg->to = to;
  return owner;
}

bool ReadMsgSession5Req(const NetMsg& msg, SessionTimeRange* out) {
  MsgSession5Req fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  out->camera_index = fixed.camera_index;
  out->from = fixed.from;
  out->to = fixed.to;
  return true;
}

NetMsgPtr BuildMsgSession6Req(const QD_Time& from, const QD_Time& to) {
  NetMsgPtr owner;
  MsgSession6Req* msg = NewRequest<MsgSession6Req>(&owner, 0);
  if (msg == nullptr) return nullptr;
  msg->from = from;
  msg->to = to;
  return owner;
}

bool ReadMsgSession6Req(const NetMsg& msg, SessionTimeRange* out) {
  MsgSession6Req fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  out->camera_index = 0;
  out->from = fixed.from;
  out->to = fixed.to;
  return true;
}

// --- 4/5 reply ---------------------------------------------------------------------------

NetMsgPtr BuildMsgSession5Reply(const NetMsgHeader& request, std::string_view folder,
                                const SessionObjIdxEntry* entries, u32 count) {
  NetMsgPtr owner;
  if (entries == nullptr || count == 0) {
    if (NewConstructorReply<MsgSession5Reply>(&owner, request, 0) == nullptr) return nullptr;
    return owner;
  }
  const u64 extra = static_cast<u64>(count) * MsgSession5Reply::kEntryBytes;
  if (extra > kNetMsgAllocLimit - MsgSession5Reply::kFixedSize) return nullptr;
  MsgSession5Reply* msg = NewReplyRule<MsgSession5Reply>(&owner, request, static_cast<u32>(extra));
  if (msg == nullptr) return nullptr;
  msg->count = count;
  FieldText::Copy(msg->folder, sizeof(msg->folder), folder);
  u8* times = owner.get() + MsgSession5Reply::kFixedSize;
  u8* sizes = times + static_cast<size_t>(count) * sizeof(QD_Time);
  for (u32 i = 0; i < count; ++i) {
    const QD_Time slot = FileSlotTime(entries[i].time);
    std::memcpy(times + static_cast<size_t>(i) * sizeof(QD_Time), &slot, sizeof(slot));
    std::memcpy(sizes + static_cast<size_t>(i) * 4, &entries[i].size, 4);
  }
  return owner;
}

QD_Time SessionObjIdxList::Time(u32 i) const {
  QD_Time time;
  if (area != nullptr && i < count) {
    std::memcpy(&time, area + static_cast<size_t>(i) * sizeof(QD_Time), sizeof(time));
  }
  return time;
}

u32 SessionObjIdxList::Size(u32 i) const {
  if (area == nullptr || i >= count) return 0;
  return LoadU32(area + static_cast<size_t>(count) * sizeof(QD_Time) + static_cast<size_t>(i) * 4);
}

bool ReadMsgSession5Reply(const NetMsg& msg, SessionObjIdxList* out) {
  MsgSession5Reply fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  std::string_view folder;
  if (!FieldText::Read(msg, offsetof(MsgSession5Reply, folder), sizeof(fixed.folder), &folder))
    return false;
  const u64 area_bytes = static_cast<u64>(fixed.count) * MsgSession5Reply::kEntryBytes;
  if (area_bytes > msg.Extent() - MsgSession5Reply::kFixedSize) return false;
  out->folder = folder;
  out->count = fixed.count;
  out->area = fixed.count > 0 ? msg.Data() + MsgSession5Reply::kFixedSize : nullptr;
  return true;
}

std::string SessionObjIdxFileFolder(std::string_view folder, const QD_Time& time) {
  char day[32];
  std::snprintf(day, sizeof(day), "\\%04u-%02u-%02u\\", unsigned{time.wYear},
                unsigned{time.wMonth}, unsigned{time.wDay});
  std::string out(folder);
  out += day;
  return out;
}

std::string SessionObjIdxFileName(const QD_Time& time) {
  char name[32];
  std::snprintf(name, sizeof(name), "%02u-%02u.dat", unsigned{time.wHour}, unsigned{time.wMinute});
  return name;
}

// --- 4/6 reply and the log-file numbers ------------------------------------------------------

NetMsgPtr BuildMsgSession6Reply(const NetMsgHeader& request, std::string_view folder,
                                const SessionLogFileEntry* entries, u32 count) {
  NetMsgPtr owner;
  if (entries == nullptr || count == 0) {
    if (NewConstructorReply<MsgSession6Reply>(&owner, request, 0) == nullptr) return nullptr;
    return owner;
  }
  if (count > 0xFFFF) return nullptr;
  const u32 extra = count * MsgSession6Reply::kEntryBytes;
  MsgSession6Reply* msg = NewReplyRule<MsgSession6Reply>(&owner, request, extra);
  if (msg == nullptr) return nullptr;
  msg->count = static_cast<u16>(count);
  FieldText::Copy(msg->folder, sizeof(msg->folder), folder);
  u8* numbers = owner.get() + MsgSession6Reply::kFixedSize;
  u8* sizes = numbers + static_cast<size_t>(count) * 4;
  for (u32 i = 0; i < count; ++i) {
    std::memcpy(numbers + static_cast<size_t>(i) * 4, &entries[i].number, 4);
    std::memcpy(sizes + static_cast<size_t>(i) * 4, &entries[i].size, 4);
  }
  return owner;
}

u32 SessionLogFileList::Number(u32 i) const {
  if (area == nullptr || i >= count) return 0;
  return LoadU32(area + static_cast<size_t>(i) * 4);
}

u32 SessionLogFileList::Size(u32 i) const {
  if (area == nullptr || i >= count) return 0;
  return LoadU32(area + static_cast<size_t>(count) * 4 + static_cast<size_t>(i) * 4);
}

bool ReadMsgSession6Reply(const NetMsg& msg, SessionLogFileList* out) {
  MsgSession6Reply fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  std::string_view folder;
  if (!FieldText::Read(msg, offsetof(MsgSession6Reply, folder), sizeof(fixed.folder), &folder))
    return false;
  const u32 area_bytes = static_cast<u32>(fixed.count) * MsgSession6Reply::kEntryBytes;
  if (!msg.Has(MsgSession6Reply::kFixedSize, area_bytes)) return false;
  out->folder = folder;
  out->count = fixed.count;
  out->area = fixed.count > 0 ? msg.Data() + MsgSession6Reply::kFixedSize : nullptr;
  return true;
}

namespace {

// The leading decimal digits of `length` characters of `name` from `offset` (a
// slice past the end is empty); no digit gives 0.
u32 SliceNumber(std::string_view name, size_t offset, size_t length) {
  if (offset >= name.size()) return 0;
  u32 value = 0;
  for (char c : name.substr(offset, length)) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<u32>(c - '0');  // at most 8 digits: no overflow
  }
  return value;
}

}  // namespace

u32 SessionLogFileNumber(std::string_view file_name) {
  std::string lower(file_name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string_view name = lower;
  if (name.find("backup") != std::string_view::npos) return SliceNumber(name, 6, 4);
  if (name.find("delete") != std::string_view::npos)
    return kLogFileNumberDelete + SliceNumber(name, 6, 4);
  if (name.find("merge") != std::string_view::npos)
    return kLogFileNumberMerge + SliceNumber(name, 5, 4);
  if (name.find("pos") != std::string_view::npos) return kLogFileNumberPos + SliceNumber(name, 3, 8);
  if (name.find("sys") != std::string_view::npos) return SliceNumber(name, 3, 8);
  return 0;
}

std::string SessionLogFileName(u32 number) {
  char name[32];
  if (number < kLogFileNumberDelete) {
    std::snprintf(name, sizeof(name), "Backup%04u.log", number);
  } else if (number < kLogFileNumberMerge) {
    std::snprintf(name, sizeof(name), "Delete%04u.log", number - kLogFileNumberDelete);
  } else if (number < kLogFileNumberSys) {
    std::snprintf(name, sizeof(name), "Merge%04u.log", number - kLogFileNumberMerge);
  } else if (number < kLogFileNumberPos) {
    std::snprintf(name, sizeof(name), "Sys%08u.mdb", number);
  } else {
    std::snprintf(name, sizeof(name), "Pos%08u.mdb", number - kLogFileNumberPos);
  }
  return name;
}

// --- Camera lists ------------------------------------------------------------------------------

u32 SessionCameraListFromMask(u64 mask, u16 (&list)[kSessionMaxCameras]) {
  u32 count = 0;
  for (u32 bit = 0; bit < kSessionMaxCameras; ++bit) {
    if ((mask >> bit) & 1) list[count++] = static_cast<u16>(bit + 1);
  }
  return count;
}

u64 SessionCameraMaskFromList(const u8* list, u32 count) {
  u64 mask = 0;
  for (u32 i = 0; list != nullptr && i < count; ++i) {
    u16 camera;
    std::memcpy(&camera, list + static_cast<size_t>(i) * 2, 2);
    if (camera >= 1 && camera <= kSessionMaxCameras) mask |= u64{1} << (camera - 1);
  }
  return mask;
}

// --- Log-record appends ----------------------------------------------------------------------

namespace {

bool TargetFits(std::string_view target) {
  return !target.empty() && target.size() <= kSessionMaxPathText;
}

void CopyTimes(QD_Time (&to)[3], const SessionLogRecordFields& fields) {
  for (int i = 0; i < 3; ++i) to[i] = fields.times[i];
}

// Writes the camera list of the mask at `at` and returns the bytes written.
u32 WriteCameraList(u8* at, u64 mask) {
  u16 list[kSessionMaxCameras];
  const u32 count = SessionCameraListFromMask(mask, list);
  if (count > 0) std::memcpy(at, list, count * sizeof(u16));
  return count * static_cast<u32>(sizeof(u16));
}

u32 CameraCount(u64 mask) { return static_cast<u32>(__builtin_popcountll(mask)); }

void WriteText(u8* at, std::string_view text) {
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
}

}  // namespace

NetMsgPtr BuildMsgSession8Req(const SessionLogRecordFields& fields) {
  if (!TargetFits(fields.target)) return nullptr;
  const u32 n = static_cast<u32>(fields.target.size());
  NetMsgPtr owner;
  MsgSession8Req* msg = NewRequest<MsgSession8Req>(&owner, n);
  if (msg == nullptr) return nullptr;
  msg->path_length = static_cast<u16>(n);
  msg->db_files = static_cast<u16>(fields.value1);
  msg->camera_mask_low = static_cast<u32>(fields.camera_mask);
  msg->objidx_files = fields.value2;
  CopyTimes(msg->times, fields);
  WriteText(owner.get() + MsgSession8Req::kFixedSize, fields.target);
  return owner;
}

NetMsgPtr BuildMsgSession9Req(const SessionLogRecordFields& fields) {
  NetMsgPtr owner;
  MsgSession9Req* msg = NewRequest<MsgSession9Req>(&owner, 0);
  if (msg == nullptr) return nullptr;
  msg->camera_mask_low = static_cast<u32>(fields.camera_mask);
  msg->files = fields.value1;
  CopyTimes(msg->times, fields);
  return owner;
}

NetMsgPtr BuildMsgSession10Req(const SessionLogRecordFields& fields) {
  if (!TargetFits(fields.target)) return nullptr;
  const u32 n = static_cast<u32>(fields.target.size());
  NetMsgPtr owner;
  MsgSession10Req* msg = NewRequest<MsgSession10Req>(&owner, n);
  if (msg == nullptr) return nullptr;
  msg->path_length = static_cast<u16>(n);
  msg->audio = static_cast<u16>(fields.value1);
  msg->camera_mask_low = static_cast<u32>(fields.camera_mask);
  CopyTimes(msg->times, fields);
  WriteText(owner.get() + MsgSession10Req::kFixedSize, fields.target);
  return owner;
}

NetMsgPtr BuildMsgSession15Req(const SessionLogRecordFields& fields) {
  if (!TargetFits(fields.target)) return nullptr;
  const u32 n = static_cast<u32>(fields.target.size());
  const u32 cameras = CameraCount(fields.camera_mask);
  NetMsgPtr owner;
  MsgSession15Req* msg = NewRequest<MsgSession15Req>(&owner, 2 * cameras + n);
  if (msg == nullptr) return nullptr;
  msg->path_length = static_cast<u16>(n);
  msg->db_files = static_cast<u16>(fields.value1);
  msg->objidx_files = fields.value2;
  msg->camera_count = cameras;
  CopyTimes(msg->times, fields);
  u8* at = owner.get() + MsgSession15Req::kFixedSize;
  at += WriteCameraList(at, fields.camera_mask);
  WriteText(at, fields.target);
  return owner;
}

NetMsgPtr BuildMsgSession16Req(const SessionLogRecordFields& fields) {
  const u32 cameras = CameraCount(fields.camera_mask);
  NetMsgPtr owner;
  MsgSession16Req* msg = NewRequest<MsgSession16Req>(&owner, 2 * cameras);
  if (msg == nullptr) return nullptr;
  msg->camera_count = cameras;
  msg->files = fields.value1;
  CopyTimes(msg->times, fields);
  WriteCameraList(owner.get() + MsgSession16Req::kFixedSize, fields.camera_mask);
  return owner;
}

NetMsgPtr BuildMsgSession17Req(const SessionLogRecordFields& fields) {
  if (!TargetFits(fields.target)) return nullptr;
  const u32 n = static_cast<u32>(fields.target.size());
  const u32 cameras = CameraCount(fields.camera_mask);
  NetMsgPtr owner;
  MsgSession17Req* msg = NewRequest<MsgSession17Req>(&owner, 2 * cameras + n);
  if (msg == nullptr) return nullptr;
  msg->path_length = static_cast<u16>(n);
  msg->audio = static_cast<u16>(fields.value1);
  msg->camera_count = cameras;
  CopyTimes(msg->times, fields);
  u8* at = owner.get() + MsgSession17Req::kFixedSize;
  at += WriteCameraList(at, fields.camera_mask);
  WriteText(at, fields.target);
  return owner;
}

NetMsgPtr BuildSessionLogRecord(SessionLogKind kind, u8 peer_version,
                                const SessionLogRecordFields& fields) {
  const bool newer = peer_version >= kSessionVersionLogin;
  switch (kind) {
    case SessionLogKind::kBackup:
      return newer ? BuildMsgSession15Req(fields) : BuildMsgSession8Req(fields);
    case SessionLogKind::kDelete:
      return newer ? BuildMsgSession16Req(fields) : BuildMsgSession9Req(fields);
    case SessionLogKind::kMerge:
      if (newer) return BuildMsgSession17Req(fields);
      if (peer_version >= kSessionVersionMergeRecord) return BuildMsgSession10Req(fields);
      return nullptr;
  }
  return nullptr;
}

namespace {

// The target path of `length` bytes at `offset`; false when it runs past the
// end or is longer than a path may be.
bool ReadTarget(const NetMsg& msg, u32 offset, u32 length, std::string_view* target) {
  if (length > kSessionMaxPathText) return false;
  const u8* text = msg.At(offset, length);
  if (text == nullptr) return false;
  *target = std::string_view(reinterpret_cast<const char*>(text), length);
  return true;
}

// The mask of the camera list of `count` numbers at `offset`; false when the
// count is above 64 or the list runs past the end.
bool ReadCameraList(const NetMsg& msg, u32 offset, u32 count, u64* mask) {
  if (count > kSessionMaxCameras) return false;
  const u8* list = msg.At(offset, 2 * count);
  if (list == nullptr) return false;
  *mask = SessionCameraMaskFromList(list, count);
  return true;
}

bool ReadLogRecordFields(const NetMsg& msg, SessionLogKind* kind, SessionLogRecordFields* got) {
  switch (msg.Code()) {
    case MsgSession8Req::kCode: {
      MsgSession8Req m;
      if (!ReadFixed(msg, &m) || !ReadTarget(msg, MsgSession8Req::kFixedSize, m.path_length,
                                             &got->target))
        return false;
      *kind = SessionLogKind::kBackup;
      got->value1 = m.db_files;
      got->value2 = m.objidx_files;
      got->camera_mask = m.camera_mask_low;
      for (int i = 0; i < 3; ++i) got->times[i] = m.times[i];
      return true;
    }
    case MsgSession9Req::kCode: {
      MsgSession9Req m;
      if (!ReadFixed(msg, &m)) return false;
      *kind = SessionLogKind::kDelete;
      got->value1 = m.files;
      got->camera_mask = m.camera_mask_low;
      for (int i = 0; i < 3; ++i) got->times[i] = m.times[i];
      return true;
    }
    case MsgSession10Req::kCode: {
      MsgSession10Req m;
      if (!ReadFixed(msg, &m) || !ReadTarget(msg, MsgSession10Req::kFixedSize, m.path_length,
                                             &got->target))
        return false;
      *kind = SessionLogKind::kMerge;
      got->value1 = m.audio;
      got->camera_mask = m.camera_mask_low;
      for (int i = 0; i < 3; ++i) got->times[i] = m.times[i];
      return true;
    }
    case MsgSession15Req::kCode: {
      MsgSession15Req m;
      const u32 list_at = MsgSession15Req::kFixedSize;
      if (!ReadFixed(msg, &m) || !ReadCameraList(msg, list_at, m.camera_count, &got->camera_mask) ||
          !ReadTarget(msg, list_at + 2 * m.camera_count, m.path_length, &got->target))
        return false;
      *kind = SessionLogKind::kBackup;
      got->value1 = m.db_files;
      got->value2 = m.objidx_files;
      for (int i = 0; i < 3; ++i) got->times[i] = m.times[i];
      return true;
    }
    case MsgSession16Req::kCode: {
      MsgSession16Req m;
      if (!ReadFixed(msg, &m) ||
          !ReadCameraList(msg, MsgSession16Req::kFixedSize, m.camera_count, &got->camera_mask))
        return false;
      *kind = SessionLogKind::kDelete;
      got->value1 = m.files;
      for (int i = 0; i < 3; ++i) got->times[i] = m.times[i];
      return true;
    }
    case MsgSession17Req::kCode: {
      MsgSession17Req m;
      const u32 list_at = MsgSession17Req::kFixedSize;
      if (!ReadFixed(msg, &m) || !ReadCameraList(msg, list_at, m.camera_count, &got->camera_mask) ||
          !ReadTarget(msg, list_at + 2 * m.camera_count, m.path_length, &got->target))
        return false;
      *kind = SessionLogKind::kMerge;
      got->value1 = m.audio;
      for (int i = 0; i < 3; ++i) got->times[i] = m.times[i];
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool ReadSessionLogRecord(const NetMsg& msg, SessionLogKind* kind,
                          SessionLogRecordFields* fields) {
  if (msg.Category() != kNetCatSession) return false;
  SessionLogKind got_kind = SessionLogKind::kBackup;
  SessionLogRecordFields got;
  if (!ReadLogRecordFields(msg, &got_kind, &got)) return false;
  *kind = got_kind;
  *fields = got;
  return true;
}

// --- 4/19 --------------------------------------------------------------------------------------

NetMsgPtr BuildMsgSession19Req(u8 selector) {
  NetMsgPtr owner;
  MsgSession19Req* msg = NewRequest<MsgSession19Req>(&owner, 0);
  if (msg == nullptr) return nullptr;
  msg->selector = selector;
  return owner;
}

bool ReadMsgSession19Req(const NetMsg& msg, u8* selector) {
  MsgSession19Req fixed;
  if (!ReadFixed(msg, &fixed)) return false;
  *selector = fixed.selector;
  return true;
}

NetMsgPtr BuildMsgSession19Reply(const NetMsgHeader& request, const char* text, u32 count,
                                 const char* names, u32 names_length, const u32* values) {
  if (names == nullptr || values == nullptr) count = 0;
  if (count > 0xFFFF) return nullptr;
  std::vector<std::string_view> split;
  u32 used = 0;  // the bytes of the first `count` names, zeros included
  if (count > 0) {
    const std::span<const u8> bytes(reinterpret_cast<const u8*>(names), names_length);
    if (!session_internal::SplitTexts(bytes, count, &split)) return nullptr;
    for (std::string_view name : split) used += static_cast<u32>(name.size()) + 1;
  }
  const u64 extra = 4ull * count + used;
  if (extra > kNetMsgAllocLimit - MsgListReply::kFixedSize) return nullptr;
  NetMsgPtr owner;
  MsgListReply* msg = NewReplyRule<MsgListReply>(&owner, request, static_cast<u32>(extra));
  if (msg == nullptr) return nullptr;
  msg->count = static_cast<u16>(count);
  if (text != nullptr) FieldText::Copy(msg->text, sizeof(msg->text), text);
  u8* at = owner.get() + MsgListReply::kFixedSize;
  if (count > 0) {
    std::memcpy(at, values, 4ull * count);
    std::memcpy(at + 4ull * count, names, used);
  }
  return owner;
}

u32 SessionBookmarkList::Value(u32 i) const {
  if (values == nullptr || i >= count) return 0;
  return LoadU32(values + static_cast<size_t>(i) * 4);
}

bool ReadMsgSession19Reply(const NetMsg& msg, SessionBookmarkList* out) {
  if (msg.Category() != kNetCatSession || msg.Code() != MsgSession19Req::kCode) return false;
  u16 count;
  if (!MsgListReply::GetCount(msg, &count)) return false;
  SessionBookmarkList got;
  if (!FieldText::Read(msg, offsetof(MsgListReply, text), MsgListReply::kTextField, &got.text))
    return false;
  const u32 values_at = MsgListReply::kFixedSize;
  const u32 values_bytes = 4u * count;
  if (!msg.Has(values_at, values_bytes)) return false;
  const u32 names_at = values_at + values_bytes;
  const std::span<const u8> names(msg.Data() + names_at, msg.Extent() - names_at);
  if (!session_internal::SplitTexts(names, count, &got.names)) return false;
  got.count = count;
  if (count > 0) {
    got.values = msg.Data() + values_at;
    got.names_start = msg.Data() + names_at;
  }
  *out = std::move(got);
  return true;
}
