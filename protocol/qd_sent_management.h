// QD_SentManagement: the store of requests parked under the reply they produced,
// until the transport reports that reply sent; with the cancel and rewrite
// operations that also reach parked requests.
#pragma once

#include <cstdint>
#include <vector>

#include "core/qd_mutex.h"
#include "protocol/net_msg_record.h"
#include "protocol/qd_store_match.h"

// One parked request. The id is the address of the reply buffer the request is
// parked under: an in-process key only, never put on the wire and never used
// as a pointer by the store. 0 once the reply is done with.
struct QD_SentData {
  uintptr_t id = 0;
  NetMsgRecord record;
};

// What became of a reservation when the worker parks into it.
enum class SentParkResult {
  kParked,  // the request waits for its reply's send completion
  kResume,  // the reply was sent whole already: the caller requeues the request
  kDrop,    // the reply went out cut short already: the caller frees the request
  kFailed,  // no such reservation (the link was purged): the caller frees it
};

// What a send completion found.
enum class SentTakeResult {
  kNone,      // nothing is parked under this id
  kTaken,     // out holds the parked request (its buffer may be null: cancelled)
  kDeferred,  // reserved but not yet parked: the outcome is kept for the park
};

// The store owns every parked request buffer. It does not own the reply buffers
// its ids name: those belong to the transport until the send completes, and the
// send completion frees them (a store that freed them in a purge would free a
// buffer the transport still sends from).
//
// Entries keep the order of parking. Every operation holds the store's own
// mutex for its whole duration; SeekPlay alone calls out (the frame-time
// source). Lock order: server lock -> received store -> parked store.
//
// Registering before the send: a handler that streams calls Reserve(reply
// address, link) before it sends the reply; the send completion (TakeSent) then
// always finds the entry, whether or not the worker has parked the request yet,
// and no thread ever waits for the other.
class QD_SentManagement : public QD_Mutex {
 public:
  QD_SentManagement();
  ~QD_SentManagement() override;  // RemoveAll

  // A new entry under `id` holding the record (an empty one for null or no
  // buffer); the store takes over the buffer. When a reservation of `id` waits,
  // the record fills it instead. 0 when memory is short (the caller keeps it).
  virtual BOOL Park(uintptr_t id, NetMsgRecord* record);
  // Takes the first parked entry with `id` out of the store: the request goes to
  // `out` (or is freed when out is null) and the entry is removed. 0 when no
  // parked entry has the id (reservations not yet parked are not taken here).
  virtual BOOL TakeById(uintptr_t id, NetMsgRecord* out);
  virtual void RemoveAll();
  // Frees the request of every entry of the link (link 0 = all) and removes the
  // entries, last to first; reservations of the link go too.
  virtual void RemoveLink(u32 link);

  // Cancel and rewrite operations over the parked requests of `link`, with the
  // results of the received store's operations of the same names. A cancelled
  // request is freed and its record emptied; the entry stays until its reply's
  // send completes (or its link is purged), so the completion still finds it.
  virtual u32 CancelAvi(u32 link, u32 handle);
  virtual u32 CancelFrameRequests(u32 link, const NetMsg& request);
  virtual BOOL CancelPlay(u32 link, u32 handle);
  virtual BOOL ChangePlay(u32 link, const NetMsg& request);
  virtual BOOL SeekPlay(u32 link, const NetMsg& request, QD_FrameTimeSource* avi);
  virtual u32 CancelFileStream(u32 link, const NetMsg& request);
  virtual u32 CancelObjIdxByTime(u32 link, const NetMsg& request);
  virtual u32 CancelObjIdx(u32 link, u32 handle);
  virtual u32 CancelMdb(u32 link, u32 handle);

  // Registration before the send (see above). Reserve answers 0 for id 0, an id
  // already present, or short memory; the handler then sends without parking.
  BOOL Reserve(uintptr_t id, u32 link);
  // The worker's park into its reservation, after the handler returned.
  SentParkResult ParkReserved(uintptr_t id, NetMsgRecord* record);
  // The send completion of the reply `id`; sent_whole tells whether every byte
  // went out. kTaken hands the request out (the caller requeues it when the send
  // was whole, else frees it); kDeferred keeps the outcome for ParkReserved.
  SentTakeResult TakeSent(uintptr_t id, BOOL sent_whole, NetMsgRecord* out);

  // State for tests and diagnostics.
  u32 Count();
  // The id of entry i in parking order, 0 when out of range.
  uintptr_t IdAt(u32 index);

 private:
  enum class State : u8 { kParked, kReserved, kSentWhole, kSentCut };
  struct Entry {
    QD_SentData data;
    u32 link = 0;  // the link of a reservation (a parked record has its own)
    State state = State::kParked;
  };

  template <typename Pred>
  u32 CancelAll(u32 link, Pred pred);
  template <typename Pred>
  Entry* FindLast(u32 link, Pred pred);
  void CancelEntry(size_t index);
  Entry* FindId(uintptr_t id);

  // Guarded by the store's own mutex (the QD_Mutex base):
  std::vector<Entry> entries_;  // in order of parking
};
