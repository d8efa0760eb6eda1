// QD_ReceivedManagement: the server's queue of received messages with the one
// current message the worker is handling, and the cancel and rewrite operations
// that request handlers run over the queued requests of a link.
#pragma once

#include <deque>
#include <unordered_map>

#include "core/qd_mutex.h"
#include "protocol/net_msg_record.h"
#include "protocol/qd_store_match.h"

// The store owns every buffer in its current record and its queue; an operation
// that takes a record takes its buffer over (on failure the caller keeps it).
// Every operation holds the store's own mutex for its whole duration and takes
// no other lock, except SeekPlay, which calls the given frame-time source. The
// lock is recursive, so the worker may call TakeCurrent under its own Lock.
//
// Lock order: server lock -> received store -> parked store (QD_SentManagement).
class QD_ReceivedManagement : public QD_Mutex {
 public:
  QD_ReceivedManagement();
  ~QD_ReceivedManagement() override;  // drops everything (RemoveLink(0))

  // Appends the record at the tail (handled after what already waits); a null
  // record or one without a buffer appends nothing and answers 0, so a message
  // cancelled while the worker handled it never comes back.
  virtual BOOL Requeue(NetMsgRecord* record);
  // Appends a record (a resumed parked request); 0 when it has no buffer.
  virtual BOOL Append(const NetMsgRecord& record);
  // Appends a new record for a received message; 0 for a null buffer, and 0
  // when the link already has as many messages or bytes waiting as a link may
  // (see SetLinkLimits): a peer that sends faster than the worker serves it
  // loses its newest requests instead of filling the server's memory. Requeue
  // and Append, which give back what was already taken, are never refused.
  virtual BOOL Add(u32 link, u8* buffer, u32 length);
  // The most messages and bytes one link may have waiting in the queue (the
  // current message apart). Defaults kDefaultLinkMessages and kDefaultLinkBytes.
  static constexpr u32 kDefaultLinkMessages = 1024;
  static constexpr u64 kDefaultLinkBytes = u64{128} << 20;
  void SetLinkLimits(u32 messages, u64 bytes);
  // Frees and removes the queued entry at `index` (the current one is apart).
  virtual BOOL RemoveAt(i32 index);
  // Drops the current message when it is the link's and every queued message
  // of the link, last to first; link 0 = all links.
  virtual void RemoveLink(u32 link);

  // Makes the queue head current when there is no current message, then copies
  // the current message into `receive`: its buffer is grown to the message
  // length when smaller (receive->length is its capacity; a larger buffer is
  // reused), receive->link := the message's link. Answers 1 when a current
  // message exists and was copied (or `receive` is null). Answers 0 when there
  // is no message at all (receive untouched), or when no receive buffer could be
  // had; the message then stays current and the next call retries it.
  virtual BOOL GetNext(NetMsgRecord* receive);
  // Ends the current message, freeing its buffer when free_buffer is set.
  virtual BOOL Done(BOOL free_buffer);
  // Hands the current message out (the caller now owns its buffer) and ends it
  // without freeing; `out` is reset first and stays empty when there is none.
  void TakeCurrent(NetMsgRecord* out);

  // Cancel and rewrite operations over the messages of `link`. Those that remove
  // all answer the number removed; those that stop at the first match look at
  // the current message first, then the queue from its tail, and answer 1 (or
  // the stream id) on a match, 0 otherwise. Requests given as `request` are
  // read through their checked view: a short request matches nothing.
  virtual u32 CancelAvi(u32 link, u32 handle);
  virtual u32 CancelFrameRequests(u32 link, const NetMsg& request);  // AVI 0/6
  virtual BOOL CancelPlay(u32 link, u32 handle);
  virtual BOOL ChangePlay(u32 link, const NetMsg& request);  // AVI 0/10
  // AVI 0/14: the first playback of the request's handle stays in place and is
  // moved to the target frame when the request allows it (see store_match).
  // `avi` gives the frame times of that handle's file; null = none known.
  virtual BOOL SeekPlay(u32 link, const NetMsg& request, QD_FrameTimeSource* avi);
  virtual u32 CancelWave(u32 link, u32 handle);
  virtual u32 CancelDb(u32 link, u32 handle);
  virtual u32 CancelMdb(u32 link, u32 handle);
  virtual u32 CancelFileStream(u32 link, const NetMsg& request);    // file 1/13 -> stream id
  virtual u32 CancelObjIdxByTime(u32 link, const NetMsg& request);  // file 1/15 -> stream id
  virtual u32 CancelObjIdx(u32 link, u32 handle);

  // State for tests and diagnostics.
  u32 QueuedCount();
  BOOL HasCurrent();

 private:
  template <typename Pred>
  u32 RemoveAllOf(u32 link, Pred pred);
  // Finds the first match (current, then queue from the tail); null when none.
  template <typename Pred>
  NetMsgRecord* FindFirst(u32 link, Pred pred, bool* is_current, size_t* index);
  void DropCurrent();
  void RemoveFound(bool is_current, size_t index);
  // Erases queue_[index] with its share of the link's load, freeing its buffer
  // when free_buffer is set (else the buffer has moved on, to current_).
  void EraseQueued(size_t index, bool free_buffer);
  void CountIn(const NetMsgRecord& record);

  struct LinkLoad {
    u32 messages = 0;
    u64 bytes = 0;
  };

  // Guarded by the store's own mutex (the QD_Mutex base):
  BOOL has_current_ = FALSE;
  NetMsgRecord current_;
  std::deque<NetMsgRecord> queue_;
  std::unordered_map<u32, LinkLoad> load_;  // what each link has in queue_
  u32 max_link_messages_ = kDefaultLinkMessages;
  u64 max_link_bytes_ = kDefaultLinkBytes;
};
