// Fuzz target: arbitrary bytes read as a session message by every category-4 reader,
// once as they come and once under each code of the catalogue, and as login texts
// and file names; every view a reader hands out is walked so a read past the
// message shows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "protocol/session_messages.h"

namespace {

// Being volatile, this makes each store an observable effect, so the compiler cannot drop the
// reads that feed it.
volatile u32 g_sink;

// Sums every byte in a local and stores once at the end, so the walk stays cheap. With size 0
// nothing is dereferenced, so an empty view may carry a null pointer.
void Touch(const void* data, size_t size) {
  const u8* bytes = static_cast<const u8*>(data);
  u32 sum = 0;
  for (size_t i = 0; i < size; ++i) sum += bytes[i];
  g_sink = g_sink + sum;
}
void Touch(std::string_view text) { Touch(text.data(), text.size()); }

// Runs every reader on the same message whatever its code says. Views are walked only after a
// reader returns non-zero; they point into the message, so the caller's buffer must outlive the
// call.
void ReadAll(const NetMsg& msg) {
  CheckSessionRequest(msg);
  {
    SessionHandshakeRequest r;
    // The count is in elements, so it is scaled to bytes: 3 versions walk 12 bytes.
    if (ReadMsgSession0Req(msg, &r)) Touch(r.versions, sizeof(i32) * r.version_count);
  }
  {
    SessionHandshakeReply r;
    if (ReadMsgSession0Reply(msg, &r)) {
      Touch(r.folder);
      for (u32 i = 0; i < r.newer_count; ++i) g_sink = g_sink + r.Size(i);
      Touch(r.path_block.data(), r.path_block.size());
      // The block walk covers the whole extent, while this one checks the bounds of each view on
      // its own.
      for (std::string_view p : r.paths) Touch(p);
    }
  }
  {
    u8 b;
    std::string_view text;
    // The result is ignored and b is not used afterwards; the call matters only for the reads it
    // makes itself.
    ReadMsgSession1Req(msg, &b);
    if (ReadMsgSession1Reply(msg, &text)) Touch(text);
    if (ReadMsgSession2Req(msg, &text)) Touch(text);
    ReadMsgSession2Reply(msg, &b);
  }
  {
    ReadMsgSession3Req(msg);
    std::span<const u8> key;
    if (ReadMsgSession3Reply(msg, &key)) Touch(key.data(), key.size());
  }
  {
    SessionLoginRequest r;
    if (ReadMsgSession4Req(msg, &r)) {
      Touch(r.credential.data(), r.credential.size());
      std::string_view text(reinterpret_cast<const char*>(r.credential.data()), r.credential.size());
      std::string_view user, password, extra;
      if (SplitLoginCredential(text, &user, &password)) Touch(user), Touch(password);
      if (SplitNvrCredential(text, &user, &password, &extra)) Touch(user), Touch(extra);
    }
    SessionLoginReply reply;
    if (ReadMsgSession4Reply(msg, &reply)) {
      Touch(reply.server_name);
      // strlen stops only at a zero byte, so a text left unterminated in the user block would be
      // read past its end here.
      g_sink = g_sink + static_cast<u32>(std::strlen(reply.user_block.user)) +
               static_cast<u32>(std::strlen(reply.user_block.password));
    }
  }
  {
    SessionTimeRange range;
    ReadMsgSession5Req(msg, &range);
    ReadMsgSession6Req(msg, &range);
    SessionObjIdxList objidx;
    if (ReadMsgSession5Reply(msg, &objidx)) {
      Touch(objidx.folder);
      for (u32 i = 0; i < objidx.count; ++i) g_sink = g_sink + objidx.Size(i) + objidx.Time(i).wYear;
    }
    SessionLogFileList logs;
    if (ReadMsgSession6Reply(msg, &logs)) {
      Touch(logs.folder);
      for (u32 i = 0; i < logs.count; ++i) {
        g_sink = g_sink + logs.Size(i);
        Touch(SessionLogFileName(logs.Number(i)));
      }
    }
  }
  {
    QD_Time time;
    ReadSessionKeepAlive(msg, &time);
    SessionLogKind kind;
    SessionLogRecordFields fields;
    if (ReadSessionLogRecord(msg, &kind, &fields)) Touch(fields.target);
  }
  {
    ReadMsgSession11Req(msg);
    SessionCameraList cameras;
    if (ReadMsgSession11Reply(msg, &cameras)) {
      Touch(cameras.block.data(), cameras.block.size());
      for (std::string_view n : cameras.names) Touch(n);
    }
  }
  {
    u8 flag;
    QD_Time time;
    ReadMsgSession12Req(msg);
    ReadMsgSession12Reply(msg, &flag, &time);
    ReadMsgSession18Req(msg, &time);
    ReadMsgSession18Reply(msg, &flag);
  }
  {
    SessionNvrLoginRequest r;
    if (ReadMsgSession13Req(msg, &r)) Touch(r.host), Touch(r.credential);
    u8 status;
    i32 id;
    ReadMsgSession13Reply(msg, &status, &id);
    ReadMsgSession14Req(msg, &id);
  }
  {
    u8 selector;
    ReadMsgSession19Req(msg, &selector);
    SessionBookmarkList marks;
    if (ReadMsgSession19Reply(msg, &marks)) {
      Touch(marks.text);
      for (u32 i = 0; i < marks.count; ++i) g_sink = g_sink + marks.Value(i);
      for (std::string_view n : marks.names) Touch(n);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly 1,048,576 bytes still pass; anything longer is dropped, which also keeps the cast of
  // the length to u32 lossless.
  if (size > (1u << 20)) return 0;
  // An exact-size copy, so that a read one byte past the message is caught.
  std::vector<u8> bytes(data, data + size);
  const u32 length = static_cast<u32>(bytes.size());
  ReadAll(NetMsg(static_cast<const void*>(bytes.data()), length));
  // Shorter inputs skip this part, because it overwrites bytes 1, 2 and 8 to 11 in place.
  if (length >= kNetMsgHeaderSize) {
    // The same body under every code of the category, with a truthful size field.
    bytes[1] = kNetCatSession;
    // A 100-byte input gets 100 stored in bytes 8 to 11. This is done once, as only byte 2 changes
    // between passes.
    std::memcpy(bytes.data() + 8, &length, 4);
    for (const SessionMsgInfo& info : kSessionMsgTable) {
      bytes[2] = info.code;
      ReadAll(NetMsg(static_cast<const void*>(bytes.data()), length));
    }
  }
  // Uses the raw input, not the patched copy, and at most 64 bytes of it. The view has no
  // terminator, so parsing must keep to its length; the number found is turned back into a name
  // and walked.
  Touch(SessionLogFileName(SessionLogFileNumber(
      std::string_view(reinterpret_cast<const char*>(data), size < 64 ? size : 64))));
  return 0;
}
