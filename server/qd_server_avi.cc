// QDServer's AVI request handlers that answer at once: open (with the camera
// right of the file actually opened), close, single frames, frame times, the
// frame of a time, GPS texts, file information and the watermark check.
#include <algorithm>
#include <cstring>
#include <string>

#include "media/qd_net_avi_file.h"
#include "protocol/avi_messages.h"
#include "server/file_roots.h"
#include "server/qd_file_management.h"
#include "server/qd_server.h"
#include "server/qd_server_avi_file.h"

namespace {

// Frames larger than this are not sent (the transport's default cap).
constexpr i32 kMaxFrameBytes = 64 << 20;
// Handles one link may hold open at a time: each open recording keeps its frame
// index in memory.
constexpr u32 kMaxHandlesPerLink = 64;

// The registry keeps each recording as the number of a MediaSpan pointer, so the cast here must go
// back to that same type. Casting straight to ServedAviFile could give another address, because a
// base part need not start where the whole object does.
void DeleteAviObject(u32 /*type*/, uintptr_t object) {
  delete reinterpret_cast<MediaSpan*>(object);
}

// Zero stands for "no camera": it comes back for empty text, more than three characters or a
// non-digit. "007" gives 7, while "000" gives 0 and so counts as no camera. The length limit keeps
// the sum at 999 or below.
i32 CameraNumber(const std::string& digits) {
  if (digits.empty() || digits.size() > 3) return 0;
  i32 n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// Works on the text alone and never touches the disk. "D:/CAM03/Event/x012.avi" gives {3, 12}: 12
// from the characters before the extension, 3 from the folder. An empty result means the path
// names no camera.
std::vector<i32> AviCamerasOfPath(const std::string& windows_path) {
  std::string lower = windows_path;
  for (char& c : lower) {
    // One separator and one letter case let the searches below use a single spelling.
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::vector<i32> cameras;
  // An event recording names its camera in the three characters before its extension.
  const size_t dot = lower.rfind('.');
  // The folder test matches the start of a path component, so "\events" counts too. Requiring dot
  // >= 3 keeps dot - 3 from wrapping below zero.
  if ((lower.find("\\event") != std::string::npos || lower.find("\\qddst") != std::string::npos) &&
      dot != std::string::npos && dot >= 3) {
    if (const i32 n = CameraNumber(lower.substr(dot - 3, 3)); n > 0) cameras.push_back(n);
  }
  // A recording below a channel folder ("CAM01") belongs to that camera.
  size_t begin = 0;
  // The last component has no separator after it; end is then the full length, and begin = end + 1
  // ends the loop.
  while (begin <= lower.size()) {
    size_t end = lower.find('\\', begin);
    if (end == std::string::npos) end = lower.size();
    const std::string part = lower.substr(begin, end - begin);
    // A folder such as "camera" passes this test, but its rest "era" is no number and CameraNumber
    // drops it.
    if (part.size() > 3 && part.compare(0, 3, "cam") == 0) {
      if (const i32 n = CameraNumber(part.substr(3)); n > 0) cameras.push_back(n);
    }
    begin = end + 1;
  }
  // std::unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(cameras.begin(), cameras.end());
  cameras.erase(std::unique(cameras.begin(), cameras.end()), cameras.end());
  return cameras;
}

// DoAviOpen gets the registry through here, so the closer is set before the first recording is
// added. Code that only looks up or closes handles can use file_management() directly.
QD_FileManagement& QDServer::AviRegistry() {
  std::call_once(avi_closer_once_, [this] { file_management().SetCloser(kFileManAvi, &DeleteAviObject); });
  return file_management();
}

// Null means handle 0 or a failed lookup for this link and type. The returned pointer is borrowed:
// the registry still owns the file, so callers must not delete it.
ServedAviFile* QDServer::LookupAviFile(u32 link, u32 handle) {
  uintptr_t object = 0;
  if (handle == 0 || !file_management().Lookup(link, handle, kFileManAvi, &object)) return nullptr;
  return static_cast<ServedAviFile*>(reinterpret_cast<MediaSpan*>(object));
}

bool QDServer::AviPathAllowed(u32 link, const std::string& path, i32 declared_camera) {
  // Every camera the file is known to belong to, and the declared one; a file
  // of no known camera needs the login.
  if (GetLinkRights(link, 0, 0, nullptr) == 0) return false;
  std::vector<i32> cameras = AviCamerasOfPath(path);
  // The declared camera adds a check and replaces none. With cameras 3 and 12 in the path and 5
  // declared, the link needs rights for all three; zero or a negative number adds nothing.
  if (declared_camera > 0) cameras.push_back(declared_camera);
  for (i32 camera : cameras) {
    if (GetLinkRights(link, 0, camera, nullptr) == 0) return false;
  }
  return true;
}

// Shared body of the three open requests. The file belongs to the unique_ptr until the registry
// has given it a handle, and to the registry afterwards. A refused path, a full link and a failed
// open all leave handle at 0 and get the same short answer.
u32 QDServer::DoAviOpen(u32 link, NetMsg& request, i32 declared_camera, u8 list_form, bool imported_reader) {
  const NetMsgHeader* header = request.Header();
  if (header == nullptr) return kRequestDone;
  std::string path;
  const bool has_path = ReadAviRequestPath(request, &path);
  const bool allowed = has_path && AviPathAllowed(link, path, declared_camera);
  std::unique_ptr<ServedAviFile> file;
  u32 handle = 0;
  QD_FileManagement& registry = AviRegistry();
  CloseHandlesOfGoneLinks();  // links whose close has not reached the worker yet
  u32 open_here = 0;
  FileManEntry entry;
  // The comparison adds 0 or 1 per entry. With 63 recordings open one more is accepted, with 64 it
  // is refused.
  for (i32 i = 0; registry.EntryAt(i, &entry); ++i) open_here += entry.link == link && entry.type == kFileManAvi;
  if (allowed && open_here < kMaxHandlesPerLink) {
    file = std::make_unique<ServedAviFile>();
    // Set before Open, so the policy is in place for anything the open does. The roots are fetched
    // anew whenever the policy is asked.
    file->SetRepairPolicy([](const char* p) { return FileRoots::FromSettings().Contains(p); });
    if (file->Open(path.c_str(), TRUE, imported_reader ? TRUE : FALSE, ipc_)) {
      // The cast to MediaSpan comes before the cast to a number, since LookupAviFile and
      // DeleteAviObject both turn the number back into that type.
      handle = registry.AddAvi(link, reinterpret_cast<uintptr_t>(static_cast<MediaSpan*>(file.get())));
    }
    // A handle still at 0 after a successful open means the registry did not take the file, so it
    // is dropped here.
    if (handle == 0) file.reset();
  }
  NetMsgPtr reply;
  if (handle == 0) {
    MsgAvi0Reply* m = NewAviReply<MsgAvi0Reply>(&reply, *header, 0, MsgAvi0Reply::kNoFileSize);
    if (m == nullptr) return kRequestDone;
    m->header.code = 0;
    m->frame_rate = 30;
    SendToLink(link, reply.release());
    return kRequestDone;
  }
  ServedAviFile* f = file.release();  // the registry holds it now
  std::vector<u32> keys;
  // Any other list form leaves keys empty, and the reply then carries no list.
  if (list_form == kAviKeyList16 || list_form == kAviKeyList32) f->GetKeyFrameList(&keys);
  // The cap comes before the reply is sized, so the allocation, key_count and the copy loop agree.
  // 300 keys take 600 bytes in the 16-bit form and 1200 in the 32-bit one.
  const u32 count = static_cast<u32>(std::min<size_t>(keys.size(), kAviMaxKeyFrames));
  const u32 width = list_form == kAviKeyList32 ? 4 : 2;
  MsgAvi0Reply* m = NewAviReply<MsgAvi0Reply>(&reply, *header, count * width);
  if (m == nullptr) {
    // The registry already owns the file, so giving up must go through it; otherwise a handle the
    // client never learned of would stay open.
    file_management().CloseAvi(link, handle);
    return kRequestDone;
  }
  m->header.code = 0;
  m->key_count = static_cast<u16>(count);
  // Clamped to fit one byte: a rate of 300 is sent as 255 instead of wrapping to 44.
  m->frame_rate = static_cast<u8>(std::min<u32>(f->frame_rate(), 255));
  m->flags = f->HasGpsStream() ? 1 : 0;
  m->handle = handle;
  m->format = f->video_format();
  m->start = f->start();
  m->end = f->end();
  m->frame_count = static_cast<u32>(std::max(f->frame_count(), 0));
  u8* list = reply.get() + MsgAvi0Reply::kFixedSize;
  for (u32 i = 0; i < count; ++i) {
    if (width == 4) {
      std::memcpy(list + 4 * i, &keys[i], 4);
    } else {
      // The narrow form carries the low 16 bits, so key frame 70000 is sent as 4464; kAviKeyList32
      // carries the whole number.
      const u16 v = static_cast<u16>(keys[i]);
      std::memcpy(list + 2 * i, &v, 2);
    }
  }
  SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnAviOpen(u32 link, NetMsg& request) { return DoAviOpen(link, request, 0, kAviKeyList16, false); }

u32 QDServer::OnAviOpen2(u32 link, NetMsg& request) {
  MsgAvi8Req m;
  if (!ReadAviFixed(request, &m)) return kRequestDone;
  // The signed cast turns a camera value of 255 into -1, which AviPathAllowed treats as none
  // declared.
  return DoAviOpen(link, request, static_cast<i8>(m.camera), m.list_form, false);
}

u32 QDServer::OnAviOpen3(u32 link, NetMsg& request) {
  MsgAvi18Req m;
  if (!ReadAviFixed(request, &m)) return kRequestDone;
  return DoAviOpen(link, request, static_cast<i16>(m.camera), m.list_form, (m.reader & 1) != 0);
}

// No answer is sent, whether or not the handle was open.
u32 QDServer::OnAviClose(u32 link, NetMsg& request) {
  u32 handle = 0;
  if (request.ReadU32(64, &handle) && handle != 0) file_management().CloseAvi(link, handle);
  return kRequestDone;
}

// An unknown handle gets no answer at all, while a bad frame number on a known handle gets one
// with length -1.
u32 QDServer::OnAviRead(u32 link, NetMsg& request) {
  MsgAvi2Req q;
  if (!ReadAviFixed(request, &q)) return kRequestDone;
  ServedAviFile* f = LookupAviFile(link, q.handle);
  if (f == nullptr) return kRequestDone;
  const i32 frame = static_cast<i32>(q.frame);
  NetMsgPtr reply;
  // The range is checked before the size is asked for. A frame number of 0xFFFFFFFF becomes -1 in
  // the cast above and is turned away here.
  const i32 size = f->IsOpen() && frame >= 0 && frame < f->frame_count() ? f->GetFrameSize(frame) : -1;
  if (size < 0 || size > kMaxFrameBytes) {
    // No such frame: the short answer with data length -1.
    MsgAvi2Reply* m = NewAviReply<MsgAvi2Reply>(&reply, *request.Header(), 0);
    if (m == nullptr) return kRequestDone;
    m->data_length = -1;
    SendToLink(link, reply.release());
    return kRequestDone;
  }
  std::string gps;
  if (q.want_gps != 0 && f->HasGpsStream()) f->GetFrameGpsTextString(frame, &gps);
  // Cut before the reply is allocated, because the text length is part of its size.
  gps.resize(std::min<size_t>(gps.size(), kAviMaxGpsText));
  MsgAvi2Reply* m = NewAviReply<MsgAvi2Reply>(&reply, *request.Header(), static_cast<u32>(size + gps.size()));
  if (m == nullptr) return kRequestDone;
  u8* data = reply.get() + MsgAvi2Reply::kFixedSize;
  // A failed read counts as zero bytes, so the client sees data_length 0 here and not the -1 of a
  // missing frame.
  const i32 read = size > 0 ? f->ReadFrame(frame, size, data) : 0;
  const u32 got = read > 0 ? static_cast<u32>(read) : 0;
  // The text follows the bytes really read, not the announced size. With size 1000, 900 bytes read
  // and 40 of text, the text starts at offset 900 and the header size below shrinks to the fixed
  // part plus 940.
  if (!gps.empty()) std::memcpy(data + got, gps.data(), gps.size());
  m->header.size = MsgAvi2Reply::kFixedSize + got + static_cast<u32>(gps.size());
  m->data_length = static_cast<i32>(got);
  m->gps_length = static_cast<u16>(gps.size());
  if (q.want_time != 0) {
    QD_Time t;
    m->has_time = f->GetFrameTime(frame, &t) ? 1 : 0;
    if (m->has_time) m->time = t;
  }
  SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnAviGetFrameTime(u32 link, NetMsg& request) {
  MsgAvi4Req q;
  if (!ReadAviFixed(request, &q)) return kRequestDone;
  ServedAviFile* f = LookupAviFile(link, q.handle);
  if (f == nullptr) return kRequestDone;
  NetMsgPtr reply;
  MsgAvi4Reply* m = NewAviReply<MsgAvi4Reply>(&reply, *request.Header(), 0);
  if (m == nullptr) return kRequestDone;
  // Covers two frames before the asked one to two after it. For frame 1 the candidates are -1 to
  // 3; slot 0 is left as allocated and the others keep their positions.
  for (int i = 0; i < 5; ++i) {
    // Computed in 64 bits so that frame numbers near the 32-bit limits cannot overflow.
    const i64 frame = i64{static_cast<i32>(q.frame)} - 2 + i;
    QD_Time t;
    if (frame >= 0 && frame < f->frame_count() && f->GetFrameTime(static_cast<i32>(frame), &t)) m->times[i] = t;
  }
  SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnAviFindFrameByTime(u32 link, NetMsg& request) {
  MsgAvi5Req q;
  if (!ReadAviFixed(request, &q)) return kRequestDone;
  ServedAviFile* f = LookupAviFile(link, q.handle);
  if (f == nullptr) return kRequestDone;
  const QD_Time wanted = q.time;
  // A file that is not open is answered like a time without a matching frame.
  const i32 frame = f->IsOpen() ? f->FindFrameByTime(&wanted, q.nearest != 0, 0, -1) : -1;
  NetMsgPtr reply;
  if (frame < 0) {
    MsgAvi5Reply* m = NewAviReply<MsgAvi5Reply>(&reply, *request.Header(), 0, MsgAvi5Reply::kNotFoundSize);
    if (m == nullptr) return kRequestDone;
    m->frame = -1;
  } else {
    MsgAvi5Reply* m = NewAviReply<MsgAvi5Reply>(&reply, *request.Header(), 0);
    if (m == nullptr) return kRequestDone;
    m->frame = frame;
    QD_Time t;
    // The time sent back is the found frame's own, which can differ from the one asked for.
    if (f->GetFrameTime(frame, &t)) m->time = t;
  }
  SendToLink(link, reply.release());
  return kRequestDone;
}

// Runs in two passes: the texts are collected first, because their total length decides the size
// of the reply.
u32 QDServer::OnAviFrameTexts(u32 link, NetMsg& request) {
  MsgAvi15Req q;
  if (!ReadAviFixed(request, &q)) return kRequestDone;
  ServedAviFile* f = LookupAviFile(link, q.handle);
  if (f == nullptr) return kRequestDone;
  std::string texts[6];
  QD_Time times[6];
  size_t total = 0;
  const bool gps = f->HasGpsStream();
  // Six slots, from two frames before to three after: frame 10 covers 8 to 13. A slot outside the
  // file keeps an empty text and its default time.
  for (int i = 0; i < 6; ++i) {
    const i64 frame = i64{static_cast<i32>(q.frame)} - 2 + i;
    if (frame < 0 || frame >= f->frame_count()) continue;
    f->GetFrameTime(static_cast<i32>(frame), &times[i]);
    if (gps && f->GetFrameGpsTextString(static_cast<i32>(frame), &texts[i])) {
      texts[i].resize(std::min<size_t>(texts[i].size(), kAviMaxGpsText));
    }
    total += texts[i].size();
  }
  NetMsgPtr reply;
  MsgAvi15Reply* m = NewAviReply<MsgAvi15Reply>(&reply, *request.Header(), static_cast<u32>(total));
  if (m == nullptr) return kRequestDone;
  u8* out = reply.get() + MsgAvi15Reply::kFixedSize;
  // The texts lie back to back without separators, so the client needs the lengths to split them.
  // Lengths 0, 5 and 3 put the third text at offset 5.
  for (int i = 0; i < 6; ++i) {
    m->lengths[i] = static_cast<u16>(texts[i].size());
    m->times[i] = times[i];
    std::memcpy(out, texts[i].data(), texts[i].size());
    out += texts[i].size();
  }
  SendToLink(link, reply.release());
  return kRequestDone;
}

// The reply is allocated first and sent in either case. A missing path, a refused one and a failed
// check look alike to the client, as result is set only on success.
u32 QDServer::OnAviWatermarkCheck(u32 link, NetMsg& request) {
  NetMsgPtr reply;
  MsgAvi12Reply* m = NewAviReply<MsgAvi12Reply>(&reply, *request.Header(), 0);
  if (m == nullptr) return kRequestDone;
  std::string path;
  if (ReadAviRequestPath(request, &path) && AviPathAllowed(link, path, 0)) {
    u32 w1 = 0, w2 = 0;
    if (WatermarkReadVersion(path.c_str(), &w1, &w2)) {
      m->result = 1;
      m->word1 = w1;
      m->word2 = w2;
    }
  }
  SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnAviFileInfo(u32 link, NetMsg& request) {
  NetMsgPtr reply;
  MsgAvi13Reply* m = NewAviReply<MsgAvi13Reply>(&reply, *request.Header(), 0);
  if (m == nullptr) return kRequestDone;
  std::string path;
  if (ReadAviRequestPath(request, &path) && AviPathAllowed(link, path, 0)) {
    // Opened just for this answer: no handle is registered, and the file goes away at the end of
    // the block.
    QdNetAviFile file;
    file.SetRepairPolicy([](const char* p) { return FileRoots::FromSettings().Contains(p); });
    if (file.Open(path.c_str(), TRUE, FALSE, ipc_)) {
      // Clamped at both ends: 70000 frames are reported as 65535, a negative count as 0.
      m->frame_count = static_cast<u16>(std::min(std::max(file.frame_count(), 0), 0xFFFF));
      m->width = static_cast<u16>(file.width());
      m->height = static_cast<u16>(file.height());
      m->compression = file.compression();
    }
  }
  SendToLink(link, reply.release());
  return kRequestDone;
}
