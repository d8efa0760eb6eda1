// The received-message queue of the server: arrival order, the current message,
// purges by link and the cancel and rewrite operations of the request handlers.
#include "protocol/qd_received_management.h"

#include <algorithm>
#include <cstring>
#include <new>

using store_match::HandleKind;

QD_ReceivedManagement::QD_ReceivedManagement() : QD_Mutex(FALSE, nullptr, nullptr) {}

QD_ReceivedManagement::~QD_ReceivedManagement() {
  // Whether or not the lock works, nobody else may use the store any more.
  DropCurrent();
  // A record has no destructor that frees its buffer, so clearing the deque alone would leak every
  // message still waiting.
  for (NetMsgRecord& record : queue_) record.Reset(TRUE);
  queue_.clear();
  load_.clear();
}

// Only Add reads these limits. Lowering them drops nothing that already waits; a link above the
// new limit is refused new messages until enough of its queue is gone.
void QD_ReceivedManagement::SetLinkLimits(u32 messages, u64 bytes) {
  ScopedMutexLock lock(this);
  max_link_messages_ = messages;
  max_link_bytes_ = bytes;
}

// load_ mirrors queue_ alone, and current_ is not counted. Whatever adds to or erases from queue_
// while the store lives has to keep the two in step. The map lookup may throw, but it does so
// before either counter changes.
void QD_ReceivedManagement::CountIn(const NetMsgRecord& record) {
  LinkLoad& load = load_[record.link];
  ++load.messages;
  load.bytes += record.length;
}

// The caller holds the lock and passes a valid index. The load is settled before the Reset, which
// zeroes the link and length it is computed from.
void QD_ReceivedManagement::EraseQueued(size_t index, bool free_buffer) {
  NetMsgRecord& record = queue_[index];
  auto it = load_.find(record.link);
  if (it != load_.end()) {
    if (it->second.messages > 0) --it->second.messages;
    // The clamp stops the unsigned total at 0; a wrapped value would make Add refuse the link.
    it->second.bytes -= std::min<u64>(it->second.bytes, record.length);
    // A link with nothing queued keeps no entry, so the map does not grow with links that have
    // gone quiet.
    if (it->second.messages == 0) load_.erase(it);
  }
  if (free_buffer) record.Reset(TRUE);
  queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(index));
}

// After a TRUE the caller's record still points at the buffer the queue now owns, so the caller
// must forget it without freeing it.
BOOL QD_ReceivedManagement::Requeue(NetMsgRecord* record) {
  if (record == nullptr) return FALSE;
  return Append(*record);
}

BOOL QD_ReceivedManagement::Append(const NetMsgRecord& record) {
  if (record.buffer == nullptr) return FALSE;
  ScopedMutexLock lock(this);
  if (!lock.locked()) return FALSE;
  try {
    queue_.push_back(record);
    CountIn(record);
  } catch (const std::bad_alloc&) {
    // If push_back threw, the tail is an older record with another buffer and stays. If CountIn
    // threw, the tail is this record and comes off again, uncounted.
    if (!queue_.empty() && queue_.back().buffer == record.buffer) queue_.pop_back();
    return FALSE;  // unchanged; the caller still owns the buffer
  }
  return TRUE;
}

BOOL QD_ReceivedManagement::Add(u32 link, u8* buffer, u32 length) {
  if (buffer == nullptr) return FALSE;
  ScopedMutexLock lock(this);  // recursive: Append takes it again
  if (!lock.locked()) return FALSE;
  auto it = load_.find(link);
  // With the default limits, a link with 1023 queued messages gets one more and is refused at
  // 1024. A message that brings the bytes exactly to the limit is still accepted. A link without
  // an entry has nothing queued and skips the check.
  if (it != load_.end() &&
      (it->second.messages >= max_link_messages_ || it->second.bytes + length > max_link_bytes_)) {
    return FALSE;
  }
  return Append(NetMsgRecord(link, buffer, length));
}

BOOL QD_ReceivedManagement::RemoveAt(i32 index) {
  ScopedMutexLock lock(this);
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (!lock.locked() || index < 0 || static_cast<size_t>(index) >= queue_.size()) return FALSE;
  EraseQueued(static_cast<size_t>(index), true);
  return TRUE;
}

// Callers hold the lock, except the destructor. With no current message this only clears the
// fields, so it can be called twice.
void QD_ReceivedManagement::DropCurrent() {
  if (has_current_) current_.Reset(TRUE);
  current_.Reset(FALSE);
  has_current_ = FALSE;
}

void QD_ReceivedManagement::RemoveLink(u32 link) {
  ScopedMutexLock lock(this);
  if (!lock.locked()) return;
  if (has_current_ && (link == 0 || current_.link == link)) DropCurrent();
  // Walking from the tail keeps the indexes still to be visited valid after an erase.
  for (size_t i = queue_.size(); i-- > 0;) {
    if (link == 0 || queue_[i].link == link) {
      EraseQueued(i, true);
    }
  }
}

// The worker gets a copy while the original stays in current_, where cancels and rewrites can
// still reach it. Until Done, TakeCurrent or a cancel ends that message, each call delivers the
// same one again.
BOOL QD_ReceivedManagement::GetNext(NetMsgRecord* receive) {
  ScopedMutexLock lock(this);
  if (!lock.locked()) return FALSE;
  if (!has_current_) {
    if (queue_.empty()) return FALSE;
    current_ = queue_.front();
    EraseQueued(0, false);  // its buffer is the current message's now
    has_current_ = TRUE;
  }
  if (receive == nullptr) return TRUE;
  // A 256-byte area is replaced for a 1000-byte message; a 300-byte message after that reuses it
  // and receive->length stays 1000. It is therefore a capacity and does not tell the length of the
  // message copied.
  if (receive->buffer == nullptr || receive->length < current_.length) {
    NetMsgFree(receive->buffer);
    receive->buffer = NetMsgAlloc(current_.length);
    // The old buffer is already gone here, so a failed allocation has to leave capacity 0 beside
    // the null pointer.
    receive->length = receive->buffer != nullptr ? current_.length : 0;
  }
  if (receive->buffer == nullptr) return FALSE;  // the message stays current
  receive->link = current_.link;
  std::memcpy(receive->buffer, current_.buffer, current_.length);
  return TRUE;
}

// Also answers TRUE when a cancel or TakeCurrent has already ended the message; there is then
// nothing left to free.
BOOL QD_ReceivedManagement::Done(BOOL free_buffer) {
  ScopedMutexLock lock(this);
  if (!lock.locked()) return FALSE;
  current_.Reset(free_buffer && has_current_);
  has_current_ = FALSE;
  return TRUE;
}

void QD_ReceivedManagement::TakeCurrent(NetMsgRecord* out) {
  if (out == nullptr) return;
  // This clears the pointer without freeing, so `out` must not hold a buffer the caller still
  // needs to release.
  out->Reset(FALSE);
  ScopedMutexLock lock(this);
  if (!lock.locked() || !has_current_) return;
  *out = current_;
  // Clearing without freeing leaves `out` as the single owner. If a cancel dropped the message
  // meanwhile, `out` stays empty and a following Requeue refuses it.
  current_.Reset(FALSE);
  has_current_ = FALSE;
}

// The predicate runs under the lock on a view into the stored buffer, so it must not keep that
// view. The count returned includes the current message.
template <typename Pred>
u32 QD_ReceivedManagement::RemoveAllOf(u32 link, Pred pred) {
  ScopedMutexLock lock(this);
  if (!lock.locked()) return 0;
  u32 removed = 0;
  if (has_current_ && current_.link == link && pred(current_.View())) {
    DropCurrent();
    ++removed;
  }
  for (size_t i = queue_.size(); i-- > 0;) {
    NetMsgRecord& record = queue_[i];
    if (record.link == link && pred(record.View())) {
      EraseQueued(i, true);
      ++removed;
    }
  }
  return removed;
}

// The caller must hold the lock and keep it while using the result, since the pointer goes stale
// once the queue changes. `index` is written only for a queued match.
template <typename Pred>
NetMsgRecord* QD_ReceivedManagement::FindFirst(u32 link, Pred pred, bool* is_current,
                                               size_t* index) {
  if (has_current_ && current_.link == link && pred(current_.View())) {
    *is_current = true;
    return &current_;
  }
  for (size_t i = queue_.size(); i-- > 0;) {
    if (queue_[i].link == link && pred(queue_[i].View())) {
      *is_current = false;
      *index = i;
      return &queue_[i];
    }
  }
  return nullptr;
}

u32 QD_ReceivedManagement::CancelAvi(u32 link, u32 handle) {
  return RemoveAllOf(link, [&](const NetMsg& m) {
    return store_match::MatchesHandle(HandleKind::kAvi, m, handle);
  });
}

u32 QD_ReceivedManagement::CancelFrameRequests(u32 link, const NetMsg& request) {
  return RemoveAllOf(link, [&](const NetMsg& m) {
    return store_match::MatchesFrameCancel(request, m);
  });
}

// Removes one playback per call, unlike the cancels built on RemoveAllOf. If the current message
// matches, queued playbacks of the same handle stay.
BOOL QD_ReceivedManagement::CancelPlay(u32 link, u32 handle) {
  ScopedMutexLock lock(this);
  if (!lock.locked()) return FALSE;
  bool is_current = false;
  size_t index = 0;
  NetMsgRecord* found = FindFirst(
      link, [&](const NetMsg& m) { return store_match::MatchesHandle(HandleKind::kPlay, m, handle); },
      &is_current, &index);
  if (found == nullptr) return FALSE;
  RemoveFound(is_current, index);
  return TRUE;
}

BOOL QD_ReceivedManagement::ChangePlay(u32 link, const NetMsg& request) {
  ScopedMutexLock lock(this);
  if (!lock.locked()) return FALSE;
  bool is_current = false;
  size_t index = 0;
  NetMsgRecord* found = FindFirst(
      link, [&](const NetMsg& m) { return store_match::MatchesPlayOf(request, 72, m); },
      &is_current, &index);
  if (found == nullptr) return FALSE;
  // The view writes into the stored buffer, so queue position, length and load stay as they were.
  // For the current message, a copy GetNext already gave out does not change; the rewrite shows in
  // what TakeCurrent hands over.
  NetMsg play = found->View();
  store_match::ApplyChangePlay(request, &play);
  return TRUE;
}

// TRUE means a playback was found, not that it was moved. The lock is held while `avi` is in use,
// so that source must not wait for a thread that needs this store.
BOOL QD_ReceivedManagement::SeekPlay(u32 link, const NetMsg& request, QD_FrameTimeSource* avi) {
  ScopedMutexLock lock(this);
  if (!lock.locked()) return FALSE;
  bool is_current = false;
  size_t index = 0;
  NetMsgRecord* found = FindFirst(
      link, [&](const NetMsg& m) { return store_match::MatchesPlayOf(request, 84, m); },
      &is_current, &index);
  if (found == nullptr) return FALSE;
  NetMsg play = found->View();
  store_match::ApplySeekPlay(request, &play, avi);
  return TRUE;
}

u32 QD_ReceivedManagement::CancelWave(u32 link, u32 handle) {
  return RemoveAllOf(link, [&](const NetMsg& m) {
    return store_match::MatchesHandle(HandleKind::kWave, m, handle);
  });
}

u32 QD_ReceivedManagement::CancelDb(u32 link, u32 handle) {
  return RemoveAllOf(link, [&](const NetMsg& m) {
    return store_match::MatchesHandle(HandleKind::kDb, m, handle);
  });
}

u32 QD_ReceivedManagement::CancelMdb(u32 link, u32 handle) {
  return RemoveAllOf(link, [&](const NetMsg& m) {
    return store_match::MatchesHandle(HandleKind::kMdb, m, handle);
  });
}

u32 QD_ReceivedManagement::CancelObjIdx(u32 link, u32 handle) {
  return RemoveAllOf(link, [&](const NetMsg& m) {
    return store_match::MatchesHandle(HandleKind::kObjIdx, m, handle);
  });
}

u32 QD_ReceivedManagement::CancelFileStream(u32 link, const NetMsg& request) {
  ScopedMutexLock lock(this);
  if (!lock.locked()) return 0;
  bool is_current = false;
  size_t index = 0;
  NetMsgRecord* found = FindFirst(
      link, [&](const NetMsg& m) { return store_match::MatchesFileStream(request, m); },
      &is_current, &index);
  if (found == nullptr) return 0;
  // The id is read first because RemoveFound frees the buffer it lies in.
  const u32 id = store_match::StreamIdOf(found->View());
  RemoveFound(is_current, index);
  return id;
}

u32 QD_ReceivedManagement::CancelObjIdxByTime(u32 link, const NetMsg& request) {
  ScopedMutexLock lock(this);
  if (!lock.locked()) return 0;
  bool is_current = false;
  size_t index = 0;
  NetMsgRecord* found = FindFirst(
      link, [&](const NetMsg& m) { return store_match::MatchesObjIdxTime(request, m); },
      &is_current, &index);
  if (found == nullptr) return 0;
  const u32 id = store_match::StreamIdOf(found->View());
  RemoveFound(is_current, index);
  return id;
}

// For a current match `index` still has its initial 0 and must not be used, or the queue head
// would be erased instead.
void QD_ReceivedManagement::RemoveFound(bool is_current, size_t index) {
  if (is_current) {
    DropCurrent();
  } else {
    EraseQueued(index, true);
  }
}

u32 QD_ReceivedManagement::QueuedCount() {
  ScopedMutexLock lock(this);
  return lock.locked() ? static_cast<u32>(queue_.size()) : 0;
}

BOOL QD_ReceivedManagement::HasCurrent() {
  ScopedMutexLock lock(this);
  return lock.locked() ? has_current_ : FALSE;
}
