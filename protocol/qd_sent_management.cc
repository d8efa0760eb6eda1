// The parked-message store: parking under a reply, taking by id at the send
// completion, reservations made before the send, purges and cancellations.
#include "protocol/qd_sent_management.h"

#include <new>

using store_match::HandleKind;

QD_SentManagement::QD_SentManagement() : QD_Mutex(FALSE, nullptr, nullptr) {
  try {
    // Space for 64 entries up front spares the early parks a reallocation.
    entries_.reserve(64);
  } catch (const std::bad_alloc&) {
    // grows on demand
  }
}

QD_SentManagement::~QD_SentManagement() {
  for (Entry& entry : entries_) entry.data.record.Reset(TRUE);
  entries_.clear();
}

// The caller holds the lock. The pointer leads into entries_ and goes stale when an entry is added
// or erased.
QD_SentManagement::Entry* QD_SentManagement::FindId(uintptr_t id) {
  for (Entry& entry : entries_)
    if (entry.data.id == id) return &entry;
  return nullptr;
}

// On TRUE the store owns the buffer, though the caller's record still points at it; on FALSE it
// stays the caller's.
BOOL QD_SentManagement::Park(uintptr_t id, NetMsgRecord* record) {
  ScopedMutexLock lock(this);
  if (!lock.locked()) return FALSE;
  NetMsgRecord taken;
  // A record without a buffer is parked as an empty entry, so its id can still be found later.
  if (record != nullptr && record->buffer != nullptr) taken = *record;
  if (Entry* reserved = FindId(id); reserved != nullptr && reserved->state == State::kReserved) {
    reserved->data.record = taken;
    reserved->state = State::kParked;
    return TRUE;
  }
  try {
    Entry entry;
    entry.data.id = id;
    entry.data.record = taken;
    entry.link = taken.link;
    entries_.push_back(entry);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}

// TRUE may come with an empty record when the request was cancelled while parked, so the caller
// has to check the buffer. `out` is overwritten without freeing what it held.
BOOL QD_SentManagement::TakeById(uintptr_t id, NetMsgRecord* out) {
  ScopedMutexLock lock(this);
  if (!lock.locked()) return FALSE;
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (entry.data.id != id || entry.state != State::kParked) continue;
    if (out != nullptr) {
      *out = entry.data.record;
    } else {
      entry.data.record.Reset(TRUE);
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    return TRUE;
  }
  return FALSE;
}

void QD_SentManagement::RemoveAll() { RemoveLink(0); }

// Purges entries in every state, reservations included. A later ParkReserved for such an id
// answers kFailed, and TakeSent answers kNone.
void QD_SentManagement::RemoveLink(u32 link) {
  ScopedMutexLock lock(this);
  if (!lock.locked()) return;
  for (size_t i = entries_.size(); i-- > 0;) {
    // The entry's own link is compared because cancelling resets the record and with it the
    // record's link; emptied entries are still purged with their link.
    if (link == 0 || entries_[i].link == link) {
      entries_[i].data.record.Reset(TRUE);
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// Frees the request but keeps an entry with a nonzero id. If entry 5 is cancelled while parked,
// TakeSent(5) still answers kTaken, with an empty record, so there is nothing to resume. An entry
// with id 0 goes at once.
void QD_SentManagement::CancelEntry(size_t index) {
  Entry& entry = entries_[index];
  entry.data.record.Reset(TRUE);
  if (entry.data.id == 0) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

template <typename Pred>
u32 QD_SentManagement::CancelAll(u32 link, Pred pred) {
  ScopedMutexLock lock(this);
  if (!lock.locked()) return 0;
  u32 removed = 0;
  // CancelEntry may erase entry i, and going backwards keeps the remaining indexes valid.
  for (size_t i = entries_.size(); i-- > 0;) {
    Entry& entry = entries_[i];
    // Entries without a buffer are reservations or requests already cancelled; skipping them keeps
    // a request from being counted twice.
    if (entry.link != link || entry.data.record.buffer == nullptr) continue;
    if (!pred(entry.data.record.View())) continue;
    CancelEntry(i);
    ++removed;
  }
  return removed;
}

// Searches from the most recently added entry. The caller holds the lock and must use the pointer
// before entries_ changes.
template <typename Pred>
QD_SentManagement::Entry* QD_SentManagement::FindLast(u32 link, Pred pred) {
  for (size_t i = entries_.size(); i-- > 0;) {
    Entry& entry = entries_[i];
    if (entry.link == link && entry.data.record.buffer != nullptr && pred(entry.data.record.View()))
      return &entry;
  }
  return nullptr;
}

u32 QD_SentManagement::CancelAvi(u32 link, u32 handle) {
  return CancelAll(link, [&](const NetMsg& m) {
    return store_match::MatchesHandle(HandleKind::kAvi, m, handle);
  });
}

u32 QD_SentManagement::CancelFrameRequests(u32 link, const NetMsg& request) {
  return CancelAll(link, [&](const NetMsg& m) {
    return store_match::MatchesFrameCancel(request, m);
  });
}

BOOL QD_SentManagement::CancelPlay(u32 link, u32 handle) {
  ScopedMutexLock lock(this);
  if (!lock.locked()) return FALSE;
  Entry* found = FindLast(link, [&](const NetMsg& m) {
    return store_match::MatchesHandle(HandleKind::kPlay, m, handle);
  });
  if (found == nullptr) return FALSE;
  // The entries are contiguous, so the pointer difference is the index: a match at data() + 3
  // gives 3.
  CancelEntry(static_cast<size_t>(found - entries_.data()));
  return TRUE;
}

BOOL QD_SentManagement::ChangePlay(u32 link, const NetMsg& request) {
  ScopedMutexLock lock(this);
  if (!lock.locked()) return FALSE;
  Entry* found =
      FindLast(link, [&](const NetMsg& m) { return store_match::MatchesPlayOf(request, 72, m); });
  if (found == nullptr) return FALSE;
  // The parked buffer is rewritten in place, so whoever takes the entry later gets the changed
  // request.
  NetMsg play = found->data.record.View();
  store_match::ApplyChangePlay(request, &play);
  return TRUE;
}

// The lock stays held while `avi` is in use, and the answer tells only that a playback was found.
BOOL QD_SentManagement::SeekPlay(u32 link, const NetMsg& request, QD_FrameTimeSource* avi) {
  ScopedMutexLock lock(this);
  if (!lock.locked()) return FALSE;
  Entry* found =
      FindLast(link, [&](const NetMsg& m) { return store_match::MatchesPlayOf(request, 84, m); });
  if (found == nullptr) return FALSE;
  NetMsg play = found->data.record.View();
  store_match::ApplySeekPlay(request, &play, avi);
  return TRUE;
}

u32 QD_SentManagement::CancelFileStream(u32 link, const NetMsg& request) {
  ScopedMutexLock lock(this);
  if (!lock.locked()) return 0;
  Entry* found =
      FindLast(link, [&](const NetMsg& m) { return store_match::MatchesFileStream(request, m); });
  if (found == nullptr) return 0;
  // Read before CancelEntry, which frees the message holding the id.
  const u32 id = store_match::StreamIdOf(found->data.record.View());
  CancelEntry(static_cast<size_t>(found - entries_.data()));
  return id;
}

u32 QD_SentManagement::CancelObjIdxByTime(u32 link, const NetMsg& request) {
  ScopedMutexLock lock(this);
  if (!lock.locked()) return 0;
  Entry* found =
      FindLast(link, [&](const NetMsg& m) { return store_match::MatchesObjIdxTime(request, m); });
  if (found == nullptr) return 0;
  const u32 id = store_match::StreamIdOf(found->data.record.View());
  CancelEntry(static_cast<size_t>(found - entries_.data()));
  return id;
}

u32 QD_SentManagement::CancelObjIdx(u32 link, u32 handle) {
  return CancelAll(link, [&](const NetMsg& m) {
    return store_match::MatchesHandle(HandleKind::kObjIdx, m, handle);
  });
}

u32 QD_SentManagement::CancelMdb(u32 link, u32 handle) {
  return CancelAll(link, [&](const NetMsg& m) {
    return store_match::MatchesHandle(HandleKind::kMdb, m, handle);
  });
}

// An id can be reserved once: an entry in any state blocks it, even one emptied by a cancel. Id 0
// is refused.
BOOL QD_SentManagement::Reserve(uintptr_t id, u32 link) {
  if (id == 0) return FALSE;
  ScopedMutexLock lock(this);
  if (!lock.locked() || FindId(id) != nullptr) return FALSE;
  try {
    Entry entry;
    entry.data.id = id;
    // Both links are set but the buffer stays null, so cancels pass over the reservation while
    // RemoveLink finds it.
    entry.data.record.link = link;
    entry.link = link;
    entry.state = State::kReserved;
    entries_.push_back(entry);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}

// Settles a reservation whichever side comes first. After Reserve(9, 3), parking first gives
// kParked and the completion later takes the record. If TakeSent(9, TRUE) came first, this answers
// kResume, and after TakeSent(9, FALSE) it answers kDrop. Only kParked takes the buffer over; with
// the other results it stays the caller's.
SentParkResult QD_SentManagement::ParkReserved(uintptr_t id, NetMsgRecord* record) {
  ScopedMutexLock lock(this);
  if (!lock.locked()) return SentParkResult::kFailed;
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (entry.data.id != id || entry.state == State::kParked) continue;
    // Copied out because the erase below invalidates the reference to the entry.
    const State state = entry.state;
    if (state == State::kReserved) {
      // A request cancelled during handling arrives without a buffer; the entry still becomes
      // parked, so the completion finds its id.
      if (record != nullptr && record->buffer != nullptr) entry.data.record = *record;
      entry.state = State::kParked;
      return SentParkResult::kParked;
    }
    // The reply's send completed before the request was parked.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    return state == State::kSentWhole ? SentParkResult::kResume : SentParkResult::kDrop;
  }
  return SentParkResult::kFailed;
}

// `out` is cleared without freeing, so it must not hold a buffer the caller still owns. For a
// parked entry `sent_whole` is not consulted; the caller has to act on it itself.
SentTakeResult QD_SentManagement::TakeSent(uintptr_t id, BOOL sent_whole, NetMsgRecord* out) {
  if (out != nullptr) out->Reset(FALSE);
  ScopedMutexLock lock(this);
  if (!lock.locked()) return SentTakeResult::kNone;
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (entry.data.id != id) continue;
    if (entry.state == State::kReserved) {
      // No request is here yet, so the outcome is left in the entry for ParkReserved to read.
      entry.state = sent_whole ? State::kSentWhole : State::kSentCut;
      return SentTakeResult::kDeferred;
    }
    // A completion already noted is not taken again: a second one for the same id ends in kNone.
    if (entry.state != State::kParked) continue;
    if (out != nullptr) {
      *out = entry.data.record;
    } else {
      entry.data.record.Reset(TRUE);
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    return SentTakeResult::kTaken;
  }
  return SentTakeResult::kNone;
}

// Counts reservations and emptied entries too, not just requests that can be resumed.
u32 QD_SentManagement::Count() {
  ScopedMutexLock lock(this);
  return lock.locked() ? static_cast<u32>(entries_.size()) : 0;
}

// 0 stands for an index past the end, but also for an entry parked under id 0. Indexes shift when
// an entry is erased between calls.
uintptr_t QD_SentManagement::IdAt(u32 index) {
  ScopedMutexLock lock(this);
  if (!lock.locked() || index >= entries_.size()) return 0;
  return entries_[index].data.id;
}
