// The storage-system queries of remote clients (5/15 host information, 5/16
// camera information), answered through the link's own storage talkers. A
// session id the link did not open is refused without an answer.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/db_messages.h"
#include "server/qd_server.h"
#include "server/qd_server_db_util.h"
#include "server/storage_talkers.h"

namespace {

// The host-information query is repeated until it succeeds or this much time
// has passed; the request's deadline is bounded by it.
constexpr u32 kMaxNvrDeadlineMs = 60000;
// Entries and text bytes of one reply are bounded (the count field is a u16).
constexpr std::size_t kMaxReplyEntries = 0xFFFF;
constexpr std::size_t kMaxReplyText = 1u << 20;

// A 5/15 or 5/16 reply: n u16 numbers at 72, then the texts, each terminated.
NetMsgPtr BuildStorageListReply(const NetMsgHeader& request, const std::vector<u16>& numbers,
                                const std::vector<std::string>& texts) {
  std::string block;
  for (const std::string& t : texts) {
    if (block.size() + t.size() + 1 > kMaxReplyText) break;
    block.append(t.c_str(), ::strnlen(t.c_str(), t.size()));
    block.push_back('\0');
  }
  const u32 n = static_cast<u32>(std::min(numbers.size(), kMaxReplyEntries));
  const u32 size = MsgDB15Reply::kFixedSize + 2 * n + static_cast<u32>(block.size());
  u8* m = NetMsgAlloc(size);
  if (m == nullptr) return nullptr;
  NetMsgPtr owner(m);
  NetMsgHeader header;
  header.InitFromRequest(request, size);
  std::memcpy(m, &header, sizeof(header));
  const u16 count = static_cast<u16>(n);
  const u32 text_bytes = static_cast<u32>(block.size());
  std::memcpy(m + 64, &count, sizeof(count));
  std::memcpy(m + 68, &text_bytes, sizeof(text_bytes));
  for (u32 i = 0; i < n; ++i) std::memcpy(m + 72 + 2 * i, &numbers[i], 2);
  if (!block.empty()) std::memcpy(m + 72 + 2 * n, block.data(), block.size());
  return owner;
}

}  // namespace

i32 QDServer::FirstTalkerOfLink(u32 link) {
  ServerLockScope lock(this);
  if (!lock.locked()) return -1;
  for (const TalkerLinkEntry& entry : talkers_) {
    if (entry.link == link && entry.talker_id >= 0) return entry.talker_id;
  }
  return -1;
}

u32 QDServer::OnDbNvrQuery(u32 link, NetMsg& request) {
  MsgDB15Req req;
  if (!ReadDbRequest(request, 15, &req)) return kRequestDone;
  // A negative id asks in the link's own session (a link without one gets no answer).
  const i32 session = req.session < 0 ? FirstTalkerOfLink(link) : req.session;
  if (!LinkOwnsTalker(link, session)) return kRequestDone;
  auto talker = GlobalTalkerMan().Find(session);
  std::vector<NvrHostEntry> entries;
  if (talker) {
    const u32 deadline = std::min<u32>(u32{req.timeout_s} * 1000, kMaxNvrDeadlineMs);
    const auto first = std::chrono::steady_clock::now();
    while (!talker->GetHostInfo(20, &entries, true)) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first);
      if (spent.count() >= deadline) break;
    }
  }
  std::vector<u16> numbers;
  std::vector<std::string> texts;
  for (const NvrHostEntry& e : entries) {
    numbers.push_back(static_cast<u16>(e.number));
    texts.push_back(e.second_text);
    texts.push_back(e.first_text);
  }
  NetMsgPtr reply = BuildStorageListReply(*request.Header(), numbers, texts);
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnDbNvrQuery2(u32 link, NetMsg& request) {
  MsgDB16Req req;
  if (!ReadDbRequest(request, 16, &req)) return kRequestDone;
  // The default form runs in the link's own session, never in another user's.
  const i32 session = req.session < 0 ? FirstTalkerOfLink(link) : req.session;
  if (!LinkOwnsTalker(link, session)) return kRequestDone;
  auto talker = GlobalTalkerMan().Find(session);
  std::vector<NvrCameraEntry> entries;
  if (talker) {
    const std::string host(req.text, ::strnlen(req.text, sizeof(req.text)));
    talker->GetCameraInfo(req.word0, host, &entries);
  }
  std::vector<u16> numbers;
  std::vector<std::string> texts;
  for (const NvrCameraEntry& e : entries) {
    numbers.push_back(static_cast<u16>(e.number));
    texts.push_back(e.name);
  }
  NetMsgPtr reply = BuildStorageListReply(*request.Header(), numbers, texts);
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}
