// QenNetDbMgrDll.so: connections to qdlql-storage, each with a reader thread of
// its own that turns the replies into callback messages. Every request of a known
// connection is answered once: by its reply or, when the link fails, by 2305.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>

#include <openssl/rand.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "companions/QenNetDbMgrDll/QenNetDbMgrDll.h"
#include "companions/QenNetDbMgrDll/storage_io.h"
#include "companions/QenNetDbMgrDll/storage_login.h"

namespace {

using namespace storage_wire;

// Applies to each address tried: a name that resolves to two unresponsive addresses can take 10
// seconds.
constexpr int kConnectTimeoutMs = 5000;
// RecvFrame applies this bound to the header and the body separately, so one login answer may take
// up to twice as long.
constexpr int kAnswerTimeoutMs = 10000;

// One connection. Made by QeniSCSIConnect, shared by the table and its reader
// thread; the thread is joined by QeniSCSIDisconnect (or detached when that runs
// on the thread itself, which then ends without another callback).
struct Connection {
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // The descriptor is closed only when the last owner lets go. Until then its number cannot be
  // reused by another socket while the reader or a sender still works with it; others stop the
  // link with shutdown instead.
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }

  int fd = -1;
  i32 id = -1;
  std::thread reader;
  std::mutex send_mutex;  // one frame at a time on the socket

  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  CQenNetDBMgrCallback* callback = nullptr;
  // Set once by QeniSCSIDisconnect and never cleared; it silences callbacks and ends the reader.
  bool closing = false;
  bool lost = false;
  // Never 0, because Send returns 0 for a request that was not put on the wire.
  u32 next_sequence = 1;
  std::map<u32, u16> outstanding;        // sequence → type of each unanswered request
  u32 lost_answers_due = 0;              // requests made after the loss, still to answer
  std::map<u32, std::string> sync_done;  // replies of synchronous requests, by sequence
  // Filled and erased together with sync_done, under the same sequence.
  std::map<u32, u16> sync_status;
};

std::mutex g_table_mutex;  // guards g_table and g_next_id
std::map<i32, std::shared_ptr<Connection>> g_table;
i32 g_next_id = 1;  // ids are never reused while the module is loaded

// Returns a shared owner, so the connection stays valid for the caller even if another thread
// disconnects it meanwhile.
std::shared_ptr<Connection> Find(i32 id) {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  auto it = g_table.find(id);
  return it == g_table.end() ? nullptr : it->second;
}

// Tries the resolved addresses in order and returns the first socket that connects, or -1. The
// socket is non-blocking only during the connect, which lets poll bound the wait.
int ConnectSocket(const char* host, i32 port) {
  if (port <= 0 || port > 65535) return -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const char* name = host != nullptr && host[0] != '\0' ? host : "127.0.0.1";
  if (::getaddrinfo(name, service.c_str(), &hints, &found) != 0) return -1;
  int result = -1;
  for (addrinfo* a = found; a != nullptr && result < 0; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      pollfd pfd{fd, POLLOUT, 0};
      int error = 0;
      socklen_t len = sizeof(error);
      // A failed connect also makes the socket writable, so SO_ERROR decides whether it succeeded.
      if (::poll(&pfd, 1, kConnectTimeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 &&
          error == 0) {
        r = 0;
      }
    }
    // Blocking mode is restored because SendAll treats a would-block result as a broken link.
    if (r == 0) {
      ::fcntl(fd, F_SETFL, flags);
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      result = fd;
    } else {
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  return result;
}

// Makes the reply body safe to hand out: the count within the body and every text
// terminated inside its field. False for a body that does not parse.
bool CheckListBody(u16 type, std::string* body, i32* count) {
  const std::size_t record = RecordSizeOf(type);
  if (record == 0 || body->size() < sizeof(ListBody)) return false;
  ListBody list;
  std::memcpy(&list, body->data(), sizeof(list));
  // The size must match exactly: three cameras need 4 + 3 * 42 = 130 bytes. The record limit also
  // keeps the count within i32.
  if (list.count > kMaxRecords || body->size() != sizeof(ListBody) + std::size_t{list.count} * record) return false;
  char* records = body->data() + sizeof(ListBody);
  for (u32 i = 0; i < list.count; ++i) {
    char* r = records + std::size_t{i} * record;
    if (type == kHostInfo) {
      r[offsetof(StorageHostRecord, second_text) + sizeof(StorageHostRecord::second_text) - 1] = '\0';
      r[offsetof(StorageHostRecord, first_text) + sizeof(StorageHostRecord::first_text) - 1] = '\0';
    } else if (type == kCameraInfo) {
      r[offsetof(StorageCameraRecord, name) + sizeof(StorageCameraRecord::name) - 1] = '\0';
    } else if (type == kServerList) {
      r[offsetof(StorageServerRecord, name) + sizeof(StorageServerRecord::name) - 1] = '\0';
    }
  }
  *count = static_cast<i32>(list.count);
  return true;
}

// Server lists have no message code, since their replies go to the waiting caller and not to the
// callback.
u32 CodeOf(u16 type) {
  switch (type) {
    case kHostInfo: return kNetDbMsgHostInfo;
    case kCameraInfo: return kNetDbMsgCameraInfo;
    case kDateList: return kNetDbMsgDateList;
    case kEventList: return kNetDbMsgEventList;
    case kEventPath: return kNetDbMsgFullPath;
    default: return 0;
  }
}

// Calls the callback unless the connection is closing. The callback runs without
// the connection's mutex (it may send the next request).
void Deliver(Connection& c, u32 code, void* data) {
  CQenNetDBMgrCallback* callback;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.closing) return;
    callback = c.callback;
  }
  // Without a registered callback the message is dropped. A disconnect from another thread that
  // comes after the check above still waits for this call, because it joins the reader.
  if (callback != nullptr) callback->OnDataArrived(c.id, code, data);
}

// Returns false when the reply breaks the protocol (the link is dropped).
bool DeliverReply(Connection& c, const FrameHeader& header, std::string& body) {
  const u32 code = CodeOf(header.type);
  if (code == kNetDbMsgFullPath) {
    if (header.status != kOk) {
      Deliver(c, code, nullptr);
      return true;
    }
    if (body.size() != sizeof(PathBody)) return false;
    body.back() = '\0';
    Deliver(c, code, body.data());
    return true;
  }
  // A refused request is still answered, with a count of 0 and null records.
  StorageListReply reply{0, nullptr, 0};
  if (header.status == kOk) {
    if (!CheckListBody(header.type, &body, &reply.count)) return false;
    // Points into the reader's own buffer, which the next frame overwrites; the callback must copy
    // what it wants to keep.
    reply.records = body.data() + sizeof(ListBody);
  }
  Deliver(c, code, &reply);
  return true;
}

// Holds its own reference, so the connection outlives its table entry even when the thread was
// detached. It first serves replies, then, once the link is lost, stays alive to answer requests
// with 2305 until the connection is closed.
void ReaderLoop(std::shared_ptr<Connection> c) {
  FrameHeader header;
  std::string body;
  while (RecvFrame(c->fd, &header, &body, kMaxReplyBody, -1)) {
    bool ok = true;
    bool deliver = false;
    {
      std::lock_guard<std::mutex> lock(c->mutex);
      if (c->closing) return;
      auto it = c->outstanding.find(header.sequence);
      // Both sequence and type must match, as the type decides how the body is parsed.
      if (it != c->outstanding.end() && it->second == header.type) {
        // Removed before delivery, so that a link failure during the callback cannot answer the
        // same request a second time.
        c->outstanding.erase(it);
        if (header.type == kServerList) {
          c->sync_status[header.sequence] = header.status;
          c->sync_done[header.sequence] = std::move(body);
          c->changed.notify_all();
        } else {
          deliver = true;
        }
      }  // else a late or wrong answer: ignored
    }
    if (deliver) ok = DeliverReply(*c, header, body);
    if (!ok) break;
  }
  // The link is gone: the requests still open and every later one get 2305.
  std::unique_lock<std::mutex> lock(c->mutex);
  // Set under the mutex that Send holds while it registers a request. Each request is therefore
  // either in outstanding here or counted by Send in lost_answers_due, never both and never
  // neither.
  c->lost = true;
  ::shutdown(c->fd, SHUT_RDWR);
  u32 due = 0;
  // Server list requests are left out because their caller is woken by lost. With two event lists
  // and one server list open, due becomes 2.
  for (auto& [sequence, type] : c->outstanding) due += type == kServerList ? 0 : 1;
  c->outstanding.clear();
  c->lost_answers_due += due;
  c->changed.notify_all();
  for (;;) {
    c->changed.wait(lock, [&] { return c->closing || c->lost_answers_due > 0; });
    if (c->closing) return;
    --c->lost_answers_due;
    // Deliver locks the same mutex, and the callback may send a new request, which raises the
    // count again.
    lock.unlock();
    Deliver(*c, kNetDbMsgLost, nullptr);
    lock.lock();
  }
}

// Sends one request; returns its sequence (0 when the connection was already lost:
// the answer 2305 is then queued).
u32 Send(Connection& c, u16 type, const void* body, u32 size) {
  u32 sequence;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.lost || c.closing) {
      // The reader thread delivers the loss, so the callback never runs inside the request call
      // itself.
      if (type != kServerList) ++c.lost_answers_due;
      c.changed.notify_all();
      return 0;
    }
    sequence = c.next_sequence++;
    // After sequence 4294967295 the counter wraps to 0 and is moved on to 1.
    if (c.next_sequence == 0) c.next_sequence = 1;
    // Registered before the frame is sent, since the reply can reach the reader before SendFrame
    // returns.
    c.outstanding[sequence] = type;
  }
  // A separate mutex lets the reader go on handling replies while a send blocks. Two threads may
  // send in another order than their sequences, which is harmless as replies are matched by
  // sequence.
  std::lock_guard<std::mutex> lock(c.send_mutex);
  if (!SendFrame(c.fd, type, kOk, sequence, body, size)) ::shutdown(c.fd, SHUT_RDWR);  // the reader answers 2305
  return sequence;
}

HostRequest MakeHost(u32 host_number, const char* host) {
  HostRequest r{};
  r.host_number = host_number;
  CopyToField(r.host, sizeof(r.host), host);
  return r;
}

// Reinterprets the four words as the 16 bytes of a StorageTime. On a little-endian machine t0
// holds the year in its low half and the month in its high half: 0x000507E8 is May 2024.
StorageTime TimeOf(u32 t0, u32 t1, u32 t2, u32 t3) {
  const u32 words[4] = {t0, t1, t2, t3};
  StorageTime t;
  std::memcpy(&t, words, sizeof(t));
  return t;
}

// Serves both the event list and the path request, which share one body; value is the audio flag
// for the first and the mode bits for the second. It returns 1 even on a lost link, because the
// 2305 answer is then queued.
i32 SendDay(i32 id, u16 type, u32 host_number, const char* host, i32 channel, StorageTime time, i32 value) {
  auto c = Find(id);
  if (!c) return 0;
  DayRequest r{};
  r.host = MakeHost(host_number, host);
  r.channel_index = channel;
  r.time = time;
  r.audio_or_mode = value;
  Send(*c, type, &r, sizeof(r));
  return 1;
}

// The login exchange of storage_protocol.h: kNetDbConnected, kNetDbRefused, or
// kNetDbConnectFailed (also for a peer that cannot prove it holds the account).
i32 Login(int fd, const char* user, const char* extra, const char* password, i32 connect_kind) {
  const std::size_t password_length = std::strlen(password);
  // An empty password is refused locally, before anything is sent.
  if (password_length == 0) return kNetDbRefused;
  LoginStartRequest start{};
  CopyToField(start.user, sizeof(start.user), user);
  CopyToField(start.extra, sizeof(start.extra), extra);
  start.connect_kind = connect_kind;
  if (RAND_bytes(start.client_nonce, sizeof(start.client_nonce)) != 1) return kNetDbConnectFailed;
  FrameHeader header{};
  std::string body;
  LoginChallenge challenge{};
  if (!SendFrame(fd, kLoginStart, kOk, 0, &start, sizeof(start)) ||
      !RecvFrame(fd, &header, &body, kMaxRequestBody, kAnswerTimeoutMs) || header.type != kLoginStart ||
      header.status != kOk || body.size() != sizeof(challenge)) {
    return kNetDbConnectFailed;
  }
  std::memcpy(&challenge, body.data(), sizeof(challenge));
  u8 key[kKeyBytes];
  LoginProof proof{};
  LoginAccepted expected{};
  // The expected server proof is computed along with the client's, so the key can be wiped before
  // the next network wait. Both proofs cover the whole user field as sent, padding included.
  const bool derived =
      DeriveAccountKey(password, password_length, challenge.salt, challenge.iterations, key) &&
      LoginProofOf(key, sizeof(key), kClientProofLabel, start.user, start.client_nonce, challenge.server_nonce,
                   proof.proof) &&
      LoginProofOf(key, sizeof(key), kServerProofLabel, start.user, start.client_nonce, challenge.server_nonce,
                   expected.server_proof);
  OPENSSL_cleanse(key, sizeof(key));
  if (!derived) return kNetDbConnectFailed;
  if (!SendFrame(fd, kLoginProof, kOk, 1, &proof, sizeof(proof)) ||
      !RecvFrame(fd, &header, &body, kMaxRequestBody, kAnswerTimeoutMs) || header.type != kLoginProof) {
    return kNetDbConnectFailed;
  }
  // Only kRefused means a rejected account; another status counts as a failed connection.
  if (header.status != kOk) return header.status == kRefused ? kNetDbRefused : kNetDbConnectFailed;
  LoginAccepted accepted{};
  if (body.size() != sizeof(accepted)) return kNetDbConnectFailed;
  std::memcpy(&accepted, body.data(), sizeof(accepted));
  return SameProof(accepted.server_proof, expected.server_proof) ? kNetDbConnected : kNetDbConnectFailed;
}

}  // namespace

extern "C" {

// The login runs on the bare socket before the reader thread exists, so the two never compete for
// incoming frames. The callback is registered afterwards by id; register it before the first
// request, or its answer may be dropped.
QENNETDB_API i32 QeniSCSIConnect(const char* host, i32 port, u8 /*zero*/, const char* user, const char* extra,
                                 const char* password, i32 connect_kind, i32* connection_id) {
  if (user == nullptr || password == nullptr || connection_id == nullptr) return kNetDbConnectFailed;
  const int fd = ConnectSocket(host, port);
  if (fd < 0) return kNetDbConnectFailed;
  const i32 login = Login(fd, user, extra, password, connect_kind);
  if (login != kNetDbConnected) {
    ::close(fd);
    return login;
  }
  auto c = std::make_shared<Connection>();
  c->fd = fd;
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    c->id = g_next_id++;
    if (g_next_id <= 0) g_next_id = 1;
    g_table[c->id] = c;
  }
  c->reader = std::thread(ReaderLoop, c);
  *connection_id = c->id;
  return kNetDbConnected;
}

// Taking the entry out of the table first means that only one caller gets to stop the thread; a
// second call returns 0.
QENNETDB_API i32 QeniSCSIDisconnect(i32 connection_id) {
  std::shared_ptr<Connection> c;
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    auto it = g_table.find(connection_id);
    if (it == g_table.end()) return 0;
    c = it->second;
    g_table.erase(it);
  }
  {
    std::lock_guard<std::mutex> lock(c->mutex);
    c->closing = true;
    c->callback = nullptr;
    // Wakes a reader idling after a loss as well as a thread waiting for a server list. The
    // shutdown below wakes a reader blocked on the socket.
    c->changed.notify_all();
  }
  ::shutdown(c->fd, SHUT_RDWR);
  if (c->reader.joinable()) {
    // A thread cannot join itself.
    if (c->reader.get_id() == std::this_thread::get_id()) {
      c->reader.detach();  // within its own callback: the loop ends on return
    } else {
      // Waits for a callback in progress, so the caller must not hold a lock that its callback
      // needs.
      c->reader.join();
    }
  }
  return 1;
}

// Does not wait for the reader: a message already being delivered still goes to the previous
// object, which must stay alive until then.
QENNETDB_API i32 QeniSCSIDBMgrRegCallBack(i32 connection_id, CQenNetDBMgrCallback* callback) {
  auto c = Find(connection_id);
  if (!c) return 0;
  std::lock_guard<std::mutex> lock(c->mutex);
  c->callback = callback;
  return 1;
}

QENNETDB_API i32 QeniSCSIGetHostInfo(i32 connection_id, i32 selector) {
  auto c = Find(connection_id);
  if (!c) return 0;
  HostInfoRequest r{selector};
  Send(*c, kHostInfo, &r, sizeof(r));
  return 1;
}

QENNETDB_API i32 QeniSCSIGetCameraInfo(i32 connection_id, u32 host_number, const char* host) {
  auto c = Find(connection_id);
  if (!c) return 0;
  HostRequest r = MakeHost(host_number, host);
  Send(*c, kCameraInfo, &r, sizeof(r));
  return 1;
}

QENNETDB_API i32 QeniSCSIGetDateList(i32 connection_id, u32 host_number, const char* host, i32 channel,
                                     BOOL audio) {
  auto c = Find(connection_id);
  if (!c) return 0;
  ChannelRequest r{};
  r.host = MakeHost(host_number, host);
  r.channel_index = channel;
  // Any nonzero BOOL becomes 1, as the protocol field holds 0 or 1.
  r.audio = audio != 0 ? 1 : 0;
  Send(*c, kDateList, &r, sizeof(r));
  return 1;
}

QENNETDB_API i32 QeniSCSIGetEventList(i32 connection_id, u32 host_number, const char* host, i32 channel,
                                      u32 time0, u32 time1, u32 time2, u32 time3, BOOL audio) {
  return SendDay(connection_id, kEventList, host_number, host, channel, TimeOf(time0, time1, time2, time3),
                 audio != 0 ? 1 : 0);
}

QENNETDB_API i32 QeniSCSIGetEventFullpath(i32 connection_id, u32 host_number, const char* host, i32 channel,
                                          u32 time0, u32 time1, u32 time2, u32 time3, i32 mode) {
  return SendDay(connection_id, kEventPath, host_number, host, channel, TimeOf(time0, time1, time2, time3), mode);
}

QENNETDB_API i32 QeniSCSIGetEventDetail(i32, u32, const char*, i32) { return 0; }

// Waits on the caller's thread for a reply that the reader stores. Called from within a callback
// it would block that very reader, and the wait would run out.
QENNETDB_API i32 QeniSCSIGetServerList(i32 connection_id, u32 list_code, void** result) {
  if (result == nullptr) return 0;
  *result = nullptr;
  auto c = Find(connection_id);
  if (!c) return 0;
  ServerListRequest r{list_code};
  const u32 sequence = Send(*c, kServerList, &r, sizeof(r));
  // Nothing is queued for a lost link here, since the caller learns of it from the result.
  if (sequence == 0) return 0;
  std::unique_lock<std::mutex> lock(c->mutex);
  const bool done = c->changed.wait_for(lock, std::chrono::milliseconds(kAnswerTimeoutMs), [&] {
    return c->sync_done.count(sequence) != 0 || c->lost || c->closing;
  });
  c->outstanding.erase(sequence);  // a late answer is then ignored
  // A reply stored just before the link failed is still used.
  auto it = c->sync_done.find(sequence);
  if (!done || it == c->sync_done.end()) return 0;
  std::string body = std::move(it->second);
  const u16 status = c->sync_status[sequence];
  c->sync_done.erase(it);
  c->sync_status.erase(sequence);
  lock.unlock();
  i32 count = 0;
  // An empty list looks the same to the caller as a failure: 0, with the result left null.
  if (status != kOk || !CheckListBody(kServerList, &body, &count) || count == 0) return 0;
  const std::size_t bytes = std::size_t(count) * sizeof(StorageServerRecord);
  // Allocated with malloc to match the free in QeniSCSIReleaseBuffer; three servers take 3 * 88 =
  // 264 bytes.
  void* copy = std::malloc(bytes);
  if (copy == nullptr) return 0;
  std::memcpy(copy, body.data() + sizeof(ListBody), bytes);
  *result = copy;
  return count;
}

QENNETDB_API i32 QeniSCSIReleaseBuffer(void* buffer, u32 /*zero*/) {
  std::free(buffer);
  return 1;
}

}  // extern "C"

namespace {

// Closes the connections still open when the module is unloaded, so that no
// reader thread outlives its code.
struct CloseAtUnload {
  // The object is defined after the table and its mutex, so it is destroyed before them and can
  // still use both.
  ~CloseAtUnload() {
    std::vector<i32> ids;
    {
      std::lock_guard<std::mutex> lock(g_table_mutex);
      // The ids are copied first because QeniSCSIDisconnect locks the same mutex and erases from
      // the map.
      for (auto& [id, c] : g_table) ids.push_back(id);
    }
    for (i32 id : ids) QeniSCSIDisconnect(id);
  }
} g_close_at_unload;

}  // namespace
