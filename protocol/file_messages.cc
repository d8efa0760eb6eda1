// Builders and checked readers of the file and folder-search messages: fixed
// parts copied out after the size check, every length and text checked against
// the message before a view is handed out.
#include "protocol/file_messages.h"

#include <cstring>

namespace {

// The fixed part of a message of type T with (category, code); false unless the
// header names them and the message holds the fixed part.
template <typename T>
bool ReadFixed(const NetMsg& msg, u8 category, u8 code, T* out) {
  // Category and code are compared before any layout is applied, so a message of another type is
  // not read as a T even when it is long enough.
  if (msg.Category() != category || msg.Code() != code) return false;
  // At() yields null when the range is not inside the message, so a truncated message fails here
  // and *out stays untouched.
  const u8* fixed = msg.At(0, T::kFixedSize);
  if (fixed == nullptr) return false;
  // The fields are copied into a local struct instead of being read through a cast pointer, so the
  // readers do not depend on the alignment of the message bytes. The cast to void* makes the raw
  // copy explicit for a struct whose header has constructors.
  std::memcpy(static_cast<void*>(out), fixed, T::kFixedSize);
  return true;
}

// Allocates a T plus `extra` bytes into *owner and writes the header; the size and the flag come
// from here, so builders fill in only their own fields. For 1/0 with a 10-byte path the size is 72
// + 10 = 82 and the flag is the 1 of its catalogue row. The returned pointer refers to memory held
// by *owner and is usable only while that lives. Null means no memory or no catalogue row.
template <typename T>
T* NewRequest(NetMsgPtr* owner, u8 category, u8 code, u32 extra) {
  // A pair without a row, such as 1/16, gives null here and makes the builder fail. The row is
  // dereferenced only after the check below.
  const FileMsgInfo* info = FindFileMsgInfo(category, code);
  T* msg = NetMsgNew<T>(owner, extra);
  if (msg == nullptr || info == nullptr) return nullptr;
  msg->header = NetMsgHeader(category, code, T::kFixedSize + extra, info->flag);
  return msg;
}

// The counterpart for answers: no category, code or flag is passed, because the header is set up
// from the request being answered. Only the size is computed here, from the fixed part and
// `extra`. The builders that reserve room to be filled later lower header.size again afterwards.
template <typename T>
T* NewReply(NetMsgPtr* owner, const NetMsgHeader& request, u32 extra) {
  T* msg = NetMsgNew<T>(owner, extra);
  if (msg == nullptr) return nullptr;
  msg->header.InitFromRequest(request, T::kFixedSize + extra);
  return msg;
}

// A text of `length` bytes at `offset`: inside the message and at most
// kFileMaxPathText bytes.
bool ReadPath(const NetMsg& msg, u32 offset, u32 length, std::string_view* out) {
  // The limit is tested first, which also keeps later sums such as kFixedSize + path_length small:
  // once a path has passed, its length is at most 259.
  if (length > kFileMaxPathText) return false;
  const u8* text = msg.At(offset, length);
  // On success the view points into the message itself and carries no terminator, so it must not
  // outlive the message nor be used as a C string.
  if (text == nullptr) return false;
  *out = std::string_view(reinterpret_cast<const char*>(text), length);
  return true;
}

// The sending side's form of the limit ReadPath applies. Builders call it before narrowing the
// size to u32 or u16, so those casts cannot lose bits.
bool PathFits(std::string_view path) { return path.size() <= kFileMaxPathText; }

// An empty view or span may have a null data pointer, and memcpy must not be given one even for
// zero bytes; hence the test of n.
void CopyBytes(u8* to, const void* from, size_t n) {
  if (n > 0) std::memcpy(to, from, n);
}

}  // namespace

// Turns the platform's status into the wire record. The path is cut to 259 bytes if it is longer.
FileStatusRecord ToStatusRecord(const plat::FileStatus& status) {
  FileStatusRecord record;
  // Clears the padding and the whole path field first. The copy below writes no terminator of its
  // own: it is this zero fill, together with the 259-byte cap, that leaves at least byte 259 of
  // full_path zero.
  std::memset(&record, 0, sizeof(record));
  record.creation_time = status.ctime;
  record.modification_time = status.mtime;
  record.access_time = status.atime;
  record.size = status.size;
  record.attribute = status.attribute;
  const size_t n = strnlen(status.full_name, sizeof(status.full_name));
  CopyBytes(reinterpret_cast<u8*>(record.full_path), status.full_name, n < 259 ? n : 259);
  return record;
}

// The reverse conversion, for a record that may have come from a peer.
plat::FileStatus FromStatusRecord(const FileStatusRecord& record) {
  plat::FileStatus status;
  status.ctime = record.creation_time;
  status.mtime = record.modification_time;
  status.atime = record.access_time;
  status.size = record.size;
  status.attribute = record.attribute;
  // strnlen stops at the end of the field, so a path without a terminator is not read past its 260
  // bytes: n is then 260 and the copy takes 259.
  const size_t n = strnlen(record.full_path, sizeof(record.full_path));
  CopyBytes(reinterpret_cast<u8*>(status.full_name), record.full_path, n < 259 ? n : 259);
  return status;
}

// --- Handle requests and value replies ---------------------------------------------

NetMsgPtr BuildMsgFileHandleReq(u8 category, u8 code, u32 handle) {
  // One layout serves several codes in both categories, so the caller names the pair. It must be
  // one whose request is the handle alone, such as 1/1 or 2/2; the catalogue lookup rejects
  // unknown pairs but does not compare layouts.
  NetMsgPtr owner;
  MsgFileHandleReq* msg = NewRequest<MsgFileHandleReq>(&owner, category, code, 0);
  if (msg == nullptr) return nullptr;
  msg->handle = handle;
  return owner;
}

// The caller passes the pair it expects, and a message with another one is refused. The handle
// value is not judged here, so 0 or a stale token is returned as it came.
bool ReadMsgFileHandleReq(const NetMsg& msg, u8 category, u8 code, u32* handle) {
  MsgFileHandleReq fixed;
  if (!ReadFixed(msg, category, code, &fixed)) return false;
  *handle = fixed.handle;
  return true;
}

// Shared by the answers that carry a single 64-bit number. Which of them this is follows from the
// request, so no code is passed.
NetMsgPtr BuildMsgFileValueReply(const NetMsgHeader& request, u64 value) {
  NetMsgPtr owner;
  MsgFileValueReply* msg = NewReply<MsgFileValueReply>(&owner, request, 0);
  if (msg == nullptr) return nullptr;
  msg->value = value;
  return owner;
}

// The category is fixed because only category 1 uses this layout; the code is a parameter because
// 1/4, 1/6, 1/7 and 1/8 share it and the caller must say which answer it awaits.
bool ReadMsgFileValueReply(const NetMsg& msg, u8 code, u64* value) {
  MsgFileValueReply fixed;
  if (!ReadFixed(msg, kNetCatFile, code, &fixed)) return false;
  *value = fixed.value;
  return true;
}

// --- 1/0 ----------------------------------------------------------------------------

NetMsgPtr BuildMsgFile0Req(u32 open_flags, std::string_view path) {
  // A path over the limit yields a null message. Opening a shortened path could reach a different
  // file, so nothing is cut.
  if (!PathFits(path)) return nullptr;
  NetMsgPtr owner;
  const u32 n = static_cast<u32>(path.size());
  MsgFile0Req* msg = NewRequest<MsgFile0Req>(&owner, kNetCatFile, MsgFile0Req::kCode, n);
  if (msg == nullptr) return nullptr;
  msg->open_flags = open_flags;
  msg->path_length = n;
  // The path starts right behind the fixed part, at byte 72, inside the n extra bytes requested
  // from NewRequest above.
  CopyBytes(owner.get() + MsgFile0Req::kFixedSize, path.data(), n);
  return owner;
}

// Both outputs are written only after the fixed part and the path have passed, so a caller's
// variables keep their values when this returns false.
bool ReadMsgFile0Req(const NetMsg& msg, u32* open_flags, std::string_view* path) {
  MsgFile0Req fixed;
  std::string_view text;
  if (!ReadFixed(msg, kNetCatFile, MsgFile0Req::kCode, &fixed) ||
      !ReadPath(msg, MsgFile0Req::kFixedSize, fixed.path_length, &text))
    return false;
  *open_flags = fixed.open_flags;
  *path = text;
  return true;
}

NetMsgPtr BuildMsgFile0Reply(const NetMsgHeader& request, u32 handle, u64 length) {
  NetMsgPtr owner;
  MsgFile0Reply* msg = NewReply<MsgFile0Reply>(&owner, request, 0);
  if (msg == nullptr) return nullptr;
  msg->handle = handle;
  msg->length = length;
  return owner;
}

// True means the message is well formed, not that the open succeeded: a refusal arrives as handle
// 0, which the caller has to test itself.
bool ReadMsgFile0Reply(const NetMsg& msg, u32* handle, u64* length) {
  MsgFile0Reply fixed;
  if (!ReadFixed(msg, kNetCatFile, MsgFile0Reply::kCode, &fixed)) return false;
  *handle = fixed.handle;
  *length = fixed.length;
  return true;
}

// --- 1/2, 1/3 -------------------------------------------------------------------------

NetMsgPtr BuildMsgFile2Req(u32 count, u32 handle) {
  NetMsgPtr owner;
  MsgFile2Req* msg = NewRequest<MsgFile2Req>(&owner, kNetCatFile, MsgFile2Req::kCode, 0);
  if (msg == nullptr) return nullptr;
  msg->count = count;
  msg->handle = handle;
  return owner;
}

// The count is handed out as the peer sent it, with no upper limit. It has to be brought down to
// kFileMaxReadCount before it is used as the capacity of NewMsgFile2Reply, which refuses more.
bool ReadMsgFile2Req(const NetMsg& msg, u32* count, u32* handle) {
  MsgFile2Req fixed;
  if (!ReadFixed(msg, kNetCatFile, MsgFile2Req::kCode, &fixed)) return false;
  *count = fixed.count;
  *handle = fixed.handle;
  return true;
}

// First of three steps that let file data be read straight into the message without a second copy:
// reserve `capacity` bytes here, write to MsgFile2ReplyData, then state the real number with
// SetMsgFile2ReplyCount.
NetMsgPtr NewMsgFile2Reply(const NetMsgHeader& request, u32 capacity) {
  if (capacity > kFileMaxReadCount) return nullptr;
  NetMsgPtr owner;
  MsgFile2Reply* msg = NewReply<MsgFile2Reply>(&owner, request, capacity);
  if (msg == nullptr) return nullptr;
  // The header was built for the full capacity. Setting the size back to 68 means the message
  // covers no data until a count is set, so the reserved but unwritten bytes are not part of it.
  msg->header.size = MsgFile2Reply::kFixedSize;
  return owner;
}

u8* MsgFile2ReplyData(u8* reply) { return reply + MsgFile2Reply::kFixedSize; }

// Count and header size must change together, since the reader checks one against the other: 100
// bytes read give count 100 and size 168. `n` must not exceed the capacity the reply was created
// with; that is not checked here.
void SetMsgFile2ReplyCount(u8* reply, u32 n) {
  MsgFile2Reply* msg = reinterpret_cast<MsgFile2Reply*>(reply);
  msg->count = n;
  msg->header.size = MsgFile2Reply::kFixedSize + n;
}

bool ReadMsgFile2Reply(const NetMsg& msg, std::span<const u8>* data) {
  MsgFile2Reply fixed;
  if (!ReadFixed(msg, kNetCatFile, MsgFile2Reply::kCode, &fixed)) return false;
  // The stated count is checked against the message before the span is made. The span refers to
  // the message's own bytes, and a count of 0 means nothing was read.
  const u8* bytes = msg.At(MsgFile2Reply::kFixedSize, fixed.count);
  if (bytes == nullptr) return false;
  *data = std::span<const u8>(bytes, fixed.count);
  return true;
}

NetMsgPtr BuildMsgFile3Req(u32 handle, std::span<const u8> data) {
  // Compared while the size is still a size_t, before the cast to u32, so a huge span cannot wrap
  // into a small length. Subtracting the fixed part leaves room for it within the allocation
  // limit.
  if (data.size() > kNetMsgAllocLimit - MsgFile3Req::kFixedSize) return nullptr;
  NetMsgPtr owner;
  const u32 n = static_cast<u32>(data.size());
  MsgFile3Req* msg = NewRequest<MsgFile3Req>(&owner, kNetCatFile, MsgFile3Req::kCode, n);
  if (msg == nullptr) return nullptr;
  msg->data_length = n;
  msg->handle = handle;
  CopyBytes(owner.get() + MsgFile3Req::kFixedSize, data.data(), n);
  return owner;
}

bool ReadMsgFile3Req(const NetMsg& msg, u32* handle, std::span<const u8>* data) {
  MsgFile3Req fixed;
  if (!ReadFixed(msg, kNetCatFile, MsgFile3Req::kCode, &fixed)) return false;
  // The data length is bounded by the message alone; the path limit does not apply to file
  // contents.
  const u8* bytes = msg.At(MsgFile3Req::kFixedSize, fixed.data_length);
  if (bytes == nullptr) return false;
  *handle = fixed.handle;
  *data = std::span<const u8>(bytes, fixed.data_length);
  return true;
}

// --- 1/4 --------------------------------------------------------------------------------

NetMsgPtr BuildMsgFile4Req(u32 origin, i64 offset, u32 handle) {
  // The origin is sent unchecked, but ReadMsgFile4Req accepts only 0, 1 and 2, so another value
  // produces a message the receiver refuses.
  NetMsgPtr owner;
  MsgFile4Req* msg = NewRequest<MsgFile4Req>(&owner, kNetCatFile, MsgFile4Req::kCode, 0);
  if (msg == nullptr) return nullptr;
  msg->origin = origin;
  msg->offset = offset;
  msg->handle = handle;
  return owner;
}

bool ReadMsgFile4Req(const NetMsg& msg, u32* origin, i64* offset, u32* handle) {
  MsgFile4Req fixed;
  // The offset is not tested and may be negative, which is meaningful for origins 1 and 2. Whether
  // the resulting position is valid is for the code that seeks to decide.
  if (!ReadFixed(msg, kNetCatFile, MsgFile4Req::kCode, &fixed) || fixed.origin > 2) return false;
  *origin = fixed.origin;
  *offset = fixed.offset;
  *handle = fixed.handle;
  return true;
}

// --- 1/9, 1/10, 1/11 ------------------------------------------------------------------

NetMsgPtr BuildMsgFile9Req(const FileStatusRecord& status) {
  NetMsgPtr owner;
  MsgFile9Req* msg = NewRequest<MsgFile9Req>(&owner, kNetCatFile, MsgFile9Req::kCode, 0);
  if (msg == nullptr) return nullptr;
  msg->status = status;
  // Guarantees a terminator whatever the caller's record holds, because ReadMsgFile9Req refuses a
  // path without one. A path that fills all 260 bytes loses its last byte.
  msg->status.full_path[sizeof(msg->status.full_path) - 1] = 0;
  return owner;
}

bool ReadMsgFile9Req(const NetMsg& msg, FileStatusRecord* status) {
  MsgFile9Req fixed;
  if (!ReadFixed(msg, kNetCatFile, MsgFile9Req::kCode, &fixed)) return false;
  const char* path = fixed.status.full_path;
  // The path names the file to be changed, so an unterminated or empty one is refused and not
  // repaired. ReadMsgFile10Reply is more lenient with the same record.
  if (std::memchr(path, 0, sizeof(fixed.status.full_path)) == nullptr || path[0] == 0) return false;
  *status = fixed.status;
  return true;
}

NetMsgPtr BuildMsgFile10Req(std::string_view path) {
  if (!PathFits(path)) return nullptr;
  NetMsgPtr owner;
  const u32 n = static_cast<u32>(path.size());
  MsgFile10Req* msg = NewRequest<MsgFile10Req>(&owner, kNetCatFile, MsgFile10Req::kCode, n);
  if (msg == nullptr) return nullptr;
  msg->path_length = n;
  CopyBytes(owner.get() + MsgFile10Req::kFixedSize, path.data(), n);
  return owner;
}

bool ReadMsgFile10Req(const NetMsg& msg, std::string_view* path) {
  MsgFile10Req fixed;
  // ReadPath writes *path only as its last step, so it can take the caller's pointer directly and
  // a failure still leaves the output alone.
  return ReadFixed(msg, kNetCatFile, MsgFile10Req::kCode, &fixed) &&
         ReadPath(msg, MsgFile10Req::kFixedSize, fixed.path_length, path);
}

// `status` may be null, which stands for a status that could not be read.
NetMsgPtr BuildMsgFile10Reply(const NetMsgHeader& request, const FileStatusRecord* status) {
  NetMsgPtr owner;
  MsgFile10Reply* msg = NewReply<MsgFile10Reply>(&owner, request, 0);
  if (msg == nullptr) return nullptr;
  // With a null status the record is left as NetMsgNew delivered it; the documented all-zero
  // answer depends on that memory being zero.
  if (status != nullptr) {
    msg->status = *status;
    msg->status.full_path[sizeof(msg->status.full_path) - 1] = 0;
  }
  return owner;
}

bool ReadMsgFile10Reply(const NetMsg& msg, FileStatusRecord* status) {
  MsgFile10Reply fixed;
  if (!ReadFixed(msg, kNetCatFile, MsgFile10Reply::kCode, &fixed)) return false;
  *status = fixed.status;
  // An empty path must be accepted here, since the all-zero record is a regular answer. It is
  // therefore up to the caller to recognise that case.
  status->full_path[sizeof(status->full_path) - 1] = 0;  // terminated whatever came
  return true;
}

// An empty path is allowed and gives length 0 and a 68-byte message, the form for a handle that
// has no path.
NetMsgPtr BuildMsgFile11Reply(const NetMsgHeader& request, std::string_view path) {
  if (!PathFits(path)) return nullptr;
  NetMsgPtr owner;
  const u32 n = static_cast<u32>(path.size());
  MsgFile11Reply* msg = NewReply<MsgFile11Reply>(&owner, request, n);
  if (msg == nullptr) return nullptr;
  msg->path_length = n;
  CopyBytes(owner.get() + MsgFile11Reply::kFixedSize, path.data(), n);
  return owner;
}

bool ReadMsgFile11Reply(const NetMsg& msg, std::string_view* path) {
  MsgFile11Reply fixed;
  return ReadFixed(msg, kNetCatFile, MsgFile11Reply::kCode, &fixed) &&
         ReadPath(msg, MsgFile11Reply::kFixedSize, fixed.path_length, path);
}

// --- 1/12, 1/13 -----------------------------------------------------------------------

NetMsgPtr BuildMsgFile12Req(u32 cookie, std::string_view path, u32 callback, i64 start) {
  // A negative start is refused here as well as in ReadMsgFile12Req, so both sides agree that the
  // download begins at byte 0 or later. The handle field is not set by this builder, because a new
  // request has none yet.
  if (!PathFits(path) || start < 0) return nullptr;
  NetMsgPtr owner;
  const u32 n = static_cast<u32>(path.size());
  MsgFile12Req* msg = NewRequest<MsgFile12Req>(&owner, kNetCatFile, MsgFile12Req::kCode, n);
  if (msg == nullptr) return nullptr;
  msg->path_length = static_cast<u16>(n);
  msg->cookie = cookie;
  msg->start = start;
  msg->callback = callback;
  CopyBytes(owner.get() + MsgFile12Req::kFixedSize, path.data(), n);
  return owner;
}

bool ReadMsgFile12Req(const NetMsg& msg, FileFetchRequest* out) {
  MsgFile12Req fixed;
  // The result is gathered in a local and assigned to *out at the end, so a message that fails
  // halfway leaves no mixture of old and new fields. got.path points into the message.
  FileFetchRequest got;
  if (!ReadFixed(msg, kNetCatFile, MsgFile12Req::kCode, &fixed) || fixed.start < 0 ||
      !ReadPath(msg, MsgFile12Req::kFixedSize, fixed.path_length, &got.path))
    return false;
  got.cookie = fixed.cookie;
  got.handle = fixed.handle;
  got.start = fixed.start;
  got.callback = fixed.callback;
  *out = got;
  return true;
}

// Prepares one download piece with its path already in place and `capacity` bytes reserved behind
// it. The data is then written to MsgFile12ReplyData and completed by SetMsgFile12ReplyData.
NetMsgPtr NewMsgFile12Reply(const NetMsgHeader& request, u32 cookie, u32 callback,
                            std::string_view path, u32 capacity) {
  // The capacity is bounded before the path length is added to it in the NewReply call.
  if (!PathFits(path) || capacity > kNetMsgAllocLimit / 2) return nullptr;
  NetMsgPtr owner;
  const u32 n = static_cast<u32>(path.size());
  MsgFile12Reply* msg = NewReply<MsgFile12Reply>(&owner, request, n + capacity);
  if (msg == nullptr) return nullptr;
  // Counts the path but not the reserved data bytes, so until the data length is set the message
  // ends after the path.
  msg->header.size = MsgFile12Reply::kFixedSize + n;
  msg->path_length = static_cast<u16>(n);
  msg->cookie = cookie;
  msg->callback = callback;
  CopyBytes(owner.get() + MsgFile12Reply::kFixedSize, path.data(), n);
  return owner;
}

// The data position depends on path_length, so this is valid only on a reply from
// NewMsgFile12Reply. With a 10-byte path the data starts at 84 + 10 = 94.
u8* MsgFile12ReplyData(u8* reply) {
  const MsgFile12Reply* msg = reinterpret_cast<const MsgFile12Reply*>(reply);
  return reply + MsgFile12Reply::kFixedSize + msg->path_length;
}

void SetMsgFile12ReplyData(u8* reply, u32 data_length, bool end) {
  MsgFile12Reply* msg = reinterpret_cast<MsgFile12Reply*>(reply);
  msg->data_length = data_length;
  // Both end bytes are written with the same value; ReadMsgFile12Reply looks only at the first.
  msg->end = msg->end_copy = end ? 1 : 0;
  // Computed from scratch and not added to the old size, so calling this again replaces the
  // earlier length. A 10-byte path and 5000 data bytes give 84 + 10 + 5000 = 5094. data_length
  // must stay within the reserved capacity.
  msg->header.size = MsgFile12Reply::kFixedSize + msg->path_length + data_length;
}

bool ReadMsgFile12Reply(const NetMsg& msg, FileFetchPiece* out) {
  MsgFile12Reply fixed;
  FileFetchPiece got;
  if (!ReadFixed(msg, kNetCatFile, MsgFile12Reply::kCode, &fixed) ||
      !ReadPath(msg, MsgFile12Reply::kFixedSize, fixed.path_length, &got.path))
    return false;
  // The data can be located only once the path length has passed ReadPath, so the two checks must
  // keep this order.
  const u8* data = msg.At(MsgFile12Reply::kFixedSize + fixed.path_length, fixed.data_length);
  if (data == nullptr) return false;
  got.end = fixed.end != 0;
  got.cookie = fixed.cookie;
  got.callback = fixed.callback;
  got.data = std::span<const u8>(data, fixed.data_length);
  *out = got;
  return true;
}

// Carries the cookie and path of the download to stop, the same two values the 1/12 request was
// sent with.
NetMsgPtr BuildMsgFile13Req(u32 cookie, std::string_view path) {
  if (!PathFits(path)) return nullptr;
  NetMsgPtr owner;
  const u32 n = static_cast<u32>(path.size());
  MsgFile13Req* msg = NewRequest<MsgFile13Req>(&owner, kNetCatFile, MsgFile13Req::kCode, n);
  if (msg == nullptr) return nullptr;
  msg->path_length = static_cast<u16>(n);
  msg->cookie = cookie;
  CopyBytes(owner.get() + MsgFile13Req::kFixedSize, path.data(), n);
  return owner;
}

bool ReadMsgFile13Req(const NetMsg& msg, u32* cookie, std::string_view* path) {
  MsgFile13Req fixed;
  std::string_view text;
  if (!ReadFixed(msg, kNetCatFile, MsgFile13Req::kCode, &fixed) ||
      !ReadPath(msg, MsgFile13Req::kFixedSize, fixed.path_length, &text))
    return false;
  *cookie = fixed.cookie;
  *path = text;
  return true;
}

// --- 1/14, 1/18 -------------------------------------------------------------------------

bool ReadMsgFile14Reply(const NetMsg& msg, ObjIdxSnapshot* out) {
  MsgFile14Reply fixed;
  if (!ReadFixed(msg, kNetCatFile, MsgFile14Reply::kCode, &fixed)) return false;
  // The image is checked before the name because the name's offset depends on image_length. With a
  // 2000-byte image and a 12-byte name, the name starts at 108 + 2000 = 2108 and the message must
  // reach 2120.
  const u8* image = msg.At(MsgFile14Reply::kFixedSize, fixed.image_length);
  if (image == nullptr) return false;
  const u8* name = msg.At(MsgFile14Reply::kFixedSize + fixed.image_length, fixed.name_length);
  if (name == nullptr) return false;
  ObjIdxSnapshot got;
  got.end = fixed.end != 0;
  got.callback = fixed.callback;
  got.camera = fixed.camera;
  got.width = fixed.width;
  got.height = fixed.height;
  // Points at the 16 raw bytes from 76 to 91 inside the message, to be handed on as they are.
  // ReadFixed has already shown that they exist; like image and name, the pointer is valid only as
  // long as the message.
  got.record = msg.Data() + offsetof(MsgFile14Reply, end_copy);
  got.start = fixed.start;
  got.image = std::span<const u8>(image, fixed.image_length);
  got.name = std::string_view(reinterpret_cast<const char*>(name), fixed.name_length);
  *out = got;
  return true;
}

bool ReadMsgFile18Reply(const NetMsg& msg, ObjIdxList* out) {
  MsgFile18Reply fixed;
  if (!ReadFixed(msg, kNetCatFile, MsgFile18Reply::kCode, &fixed)) return false;
  // Cannot overflow: the 16-bit count is at most 65535, which gives 524280 bytes.
  const u32 bytes = 8u * fixed.count;
  const u8* numbers = msg.At(MsgFile18Reply::kFixedSize, bytes);
  if (numbers == nullptr) return false;
  ObjIdxList got;
  got.camera = fixed.camera;
  got.callback = fixed.callback;
  got.time = fixed.time;
  got.count = fixed.count;
  // The entries are given out as bytes, not as i64, because they start at offset 92, which is not
  // a multiple of 8. They have to be copied out before use as numbers.
  got.numbers = std::span<const u8>(numbers, bytes);
  *out = got;
  return true;
}

// The handle is left unset, as in a new 1/12 request. `start` does double duty: BuildMsgFile15Req
// must later be given the same time to cancel this delivery.
NetMsgPtr BuildMsgFile14Req(u16 camera, u8 time_filter, u32 callback, const QD_Time& start) {
  NetMsgPtr owner;
  MsgFile14Req* msg = NewRequest<MsgFile14Req>(&owner, kNetCatFile, MsgFile14Req::kCode, 0);
  if (msg == nullptr) return nullptr;
  msg->camera = camera;
  msg->time_filter = time_filter;
  msg->callback = callback;
  msg->start = start;
  return owner;
}

bool ReadMsgFile14Req(const NetMsg& msg, ObjIdxRequest* out) {
  MsgFile14Req fixed;
  if (!ReadFixed(msg, kNetCatFile, MsgFile14Req::kCode, &fixed)) return false;
  // ReadFixed is the only check, and nothing can fail after it, so the fields go straight to *out.
  out->camera = fixed.camera;
  out->time_filter = fixed.time_filter;
  out->handle = fixed.handle;
  out->callback = fixed.callback;
  out->start = fixed.start;
  return true;
}

// Reserves one block for image and name together, so `capacity` must cover both. The image is
// written first at MsgFile14ReplyImage, then SetMsgFile14Reply adds the name and the lengths.
NetMsgPtr NewMsgFile14Reply(const NetMsgHeader& request, u32 callback, u16 camera, const QD_Time& start,
                            u32 capacity) {
  if (capacity > kNetMsgAllocLimit / 2) return nullptr;
  NetMsgPtr owner;
  MsgFile14Reply* msg = NewReply<MsgFile14Reply>(&owner, request, capacity);
  if (msg == nullptr) return nullptr;
  msg->header.size = MsgFile14Reply::kFixedSize;
  msg->callback = callback;
  msg->format = 2;
  msg->camera = camera;
  msg->start = start;
  return owner;
}

// Needs no length field, unlike the data of 1/12 and 1/17: the image comes before the name, so its
// position is always byte 108.
u8* MsgFile14ReplyImage(u8* reply) { return reply + MsgFile14Reply::kFixedSize; }

// Completes the snapshot once the image is in place and its length known. image_length plus the
// name must fit the capacity given to NewMsgFile14Reply; this is not checked here.
void SetMsgFile14Reply(u8* reply, u16 width, u16 height, u32 image_length, std::string_view name, bool end) {
  MsgFile14Reply* msg = reinterpret_cast<MsgFile14Reply*>(reply);
  // name_length is a 16-bit field, so a longer name is cut at 65535 bytes; the copy, the field and
  // the header size all use the cut value.
  const u32 m = static_cast<u32>(name.size() > 0xFFFF ? 0xFFFF : name.size());
  // The name goes directly behind the image, so it has to be written after the final image length
  // is known; an image that grew later would overwrite it.
  CopyBytes(reply + MsgFile14Reply::kFixedSize + image_length, name.data(), m);
  msg->end = end ? 1 : 0;
  msg->end_copy = end ? 1 : 0;
  msg->name_length = static_cast<u16>(m);
  msg->width = width;
  msg->height = height;
  msg->image_length = image_length;
  msg->header.size = MsgFile14Reply::kFixedSize + image_length + m;
}

// Carries no handle or callback: the start time alone identifies the delivery.
NetMsgPtr BuildMsgFile15Req(const QD_Time& start) {
  NetMsgPtr owner;
  MsgFile15Req* msg = NewRequest<MsgFile15Req>(&owner, kNetCatFile, MsgFile15Req::kCode, 0);
  if (msg == nullptr) return nullptr;
  msg->start = start;
  return owner;
}

bool ReadMsgFile15Req(const NetMsg& msg, QD_Time* start) {
  MsgFile15Req fixed;
  if (!ReadFixed(msg, kNetCatFile, MsgFile15Req::kCode, &fixed)) return false;
  *start = fixed.start;
  return true;
}

NetMsgPtr BuildMsgFile18Req(u16 camera, u32 callback, const QD_Time& time) {
  NetMsgPtr owner;
  MsgFile18Req* msg = NewRequest<MsgFile18Req>(&owner, kNetCatFile, MsgFile18Req::kCode, 0);
  if (msg == nullptr) return nullptr;
  msg->camera = camera;
  msg->callback = callback;
  msg->time = time;
  return owner;
}

// Callback and time are passed on unjudged, because the answer has to echo both.
bool ReadMsgFile18Req(const NetMsg& msg, u16* camera, u32* callback, QD_Time* time) {
  MsgFile18Req fixed;
  if (!ReadFixed(msg, kNetCatFile, MsgFile18Req::kCode, &fixed)) return false;
  *camera = fixed.camera;
  *callback = fixed.callback;
  *time = fixed.time;
  return true;
}

NetMsgPtr BuildMsgFile18Reply(const NetMsgHeader& request, u16 camera, u32 callback, const QD_Time& time,
                              const i64* numbers, u32 count) {
  // A null array means an empty list whatever count was passed; the answer is then 92 bytes with
  // count 0.
  if (numbers == nullptr) count = 0;
  // The count travels in 16 bits. Cutting it before the allocation keeps the size, the field and
  // the copy in agreement, and keeps 8 * count within u32. Three entries make a message of 92 + 24
  // = 116 bytes.
  if (count > 0xFFFF) count = 0xFFFF;
  NetMsgPtr owner;
  MsgFile18Reply* msg = NewReply<MsgFile18Reply>(&owner, request, 8 * count);
  if (msg == nullptr) return nullptr;
  msg->camera = camera;
  msg->count = static_cast<u16>(count);
  msg->callback = callback;
  msg->time = time;
  CopyBytes(owner.get() + MsgFile18Reply::kFixedSize, numbers, size_t{8} * count);
  return owner;
}

// --- 1/17 -----------------------------------------------------------------------------------

bool ReadMsgFile17Req(const NetMsg& msg, u32* handle) {
  MsgFile17Req fixed;
  if (!ReadFixed(msg, kNetCatFile, MsgFile17Req::kCode, &fixed)) return false;
  *handle = fixed.handle;
  return true;
}

// Like NewMsgFile12Reply, with name, position and total length fixed at creation.
// SetMsgFile17ReplyData does not touch the position, so a piece at another position needs its own
// reply.
NetMsgPtr NewMsgFile17Reply(const NetMsgHeader& request, std::string_view name, u64 position,
                            u64 length, u32 capacity) {
  if (!PathFits(name) || capacity > kNetMsgAllocLimit / 2) return nullptr;
  NetMsgPtr owner;
  const u32 n = static_cast<u32>(name.size());
  MsgFile17Reply* msg = NewReply<MsgFile17Reply>(&owner, request, n + capacity);
  if (msg == nullptr) return nullptr;
  msg->header.size = MsgFile17Reply::kFixedSize + n;
  msg->name_length = n;
  msg->position = position;
  msg->length = length;
  CopyBytes(owner.get() + MsgFile17Reply::kFixedSize, name.data(), n);
  return owner;
}

// Reads name_length from the reply, so the name must already be set; NewMsgFile17Reply does that.
// An 8-byte name puts the data at 96 + 8 = 104.
u8* MsgFile17ReplyData(u8* reply) {
  const MsgFile17Reply* msg = reinterpret_cast<const MsgFile17Reply*>(reply);
  return reply + MsgFile17Reply::kFixedSize + msg->name_length;
}

void SetMsgFile17ReplyData(u8* reply, u32 data_length, bool end) {
  MsgFile17Reply* msg = reinterpret_cast<MsgFile17Reply*>(reply);
  msg->data_length = data_length;
  msg->end = end ? 1 : 0;
  // Replaces the size that covered only the fixed part and the name. data_length must not exceed
  // the reserved capacity.
  msg->header.size = MsgFile17Reply::kFixedSize + msg->name_length + data_length;
}

bool ReadMsgFile17Reply(const NetMsg& msg, PackagePiece* out) {
  MsgFile17Reply fixed;
  PackagePiece got;
  if (!ReadFixed(msg, kNetCatFile, MsgFile17Reply::kCode, &fixed) ||
      !ReadPath(msg, MsgFile17Reply::kFixedSize, fixed.name_length, &got.name))
    return false;
  // The name has passed the 259-byte limit by now, so the offset is small. Position and total
  // length are not compared with each other or with the data; a caller assembling the file has to
  // do that.
  const u8* data = msg.At(MsgFile17Reply::kFixedSize + fixed.name_length, fixed.data_length);
  if (data == nullptr) return false;
  got.end = fixed.end != 0;
  got.position = fixed.position;
  got.length = fixed.length;
  got.data = std::span<const u8>(data, fixed.data_length);
  *out = got;
  return true;
}

// --- 2/0, 2/1 ---------------------------------------------------------------------------------

NetMsgPtr BuildMsgFindFile0Req(std::string_view pattern) {
  // The pattern is held to the same limit as a path, and the same check refuses it on the
  // receiving side.
  if (!PathFits(pattern)) return nullptr;
  NetMsgPtr owner;
  const u32 n = static_cast<u32>(pattern.size());
  MsgFindFile0Req* msg = NewRequest<MsgFindFile0Req>(&owner, kNetCatFindFile, MsgFindFile0Req::kCode, n);
  if (msg == nullptr) return nullptr;
  msg->pattern_length = n;
  CopyBytes(owner.get() + MsgFindFile0Req::kFixedSize, pattern.data(), n);
  return owner;
}

bool ReadMsgFindFile0Req(const NetMsg& msg, std::string_view* pattern) {
  MsgFindFile0Req fixed;
  return ReadFixed(msg, kNetCatFindFile, MsgFindFile0Req::kCode, &fixed) &&
         ReadPath(msg, MsgFindFile0Req::kFixedSize, fixed.pattern_length, pattern);
}

NetMsgPtr BuildMsgFindFile0Reply(const NetMsgHeader& request, u32 handle) {
  NetMsgPtr owner;
  MsgFindFile0Reply* msg = NewReply<MsgFindFile0Reply>(&owner, request, 0);
  if (msg == nullptr) return nullptr;
  msg->handle = handle;
  return owner;
}

// As with 1/0, handle 0 is read successfully and means that there is nothing to search on.
bool ReadMsgFindFile0Reply(const NetMsg& msg, u32* handle) {
  MsgFindFile0Reply fixed;
  if (!ReadFixed(msg, kNetCatFindFile, MsgFindFile0Reply::kCode, &fixed)) return false;
  *handle = fixed.handle;
  return true;
}

NetMsgPtr BuildMsgFindFile1Reply(const NetMsgHeader& request, u8 more, u8 kind, std::string_view name) {
  // Bounded by the 16-bit length field and not by kFileMaxPathText, and the reader likewise
  // applies no path limit here. An overlong name fails instead of being cut.
  if (name.size() > 0xFFFF) return nullptr;
  NetMsgPtr owner;
  const u32 n = static_cast<u32>(name.size());
  MsgFindFile1Reply* msg = NewReply<MsgFindFile1Reply>(&owner, request, n);
  if (msg == nullptr) return nullptr;
  msg->more = more;
  msg->kind = kind;
  msg->name_length = static_cast<u16>(n);
  CopyBytes(owner.get() + MsgFindFile1Reply::kFixedSize, name.data(), n);
  return owner;
}

bool ReadMsgFindFile1Reply(const NetMsg& msg, FindEntry* out) {
  MsgFindFile1Reply fixed;
  // Kinds above 2 are refused, so a caller can switch on the three known kinds. The kind also
  // decides how to read the text: a full path for a folder, a bare name for a file.
  if (!ReadFixed(msg, kNetCatFindFile, MsgFindFile1Reply::kCode, &fixed) || fixed.kind > kFindEntryFile)
    return false;
  const u8* name = msg.At(MsgFindFile1Reply::kFixedSize, fixed.name_length);
  if (name == nullptr) return false;
  out->more = fixed.more;
  out->kind = fixed.kind;
  // The view lies in the message; an entry kept beyond the message's life needs its own copy of
  // the name.
  out->name = std::string_view(reinterpret_cast<const char*>(name), fixed.name_length);
  return true;
}
