// NetMsgRecord: the unit that moves between the transport callbacks, the message
// stores and the server's worker: a link handle, a message buffer and its length.
#pragma once

#include "core/qd_types.h"
#include "protocol/net_msg.h"

// A record does not free its buffer by itself: the buffer (from NetMsgAlloc)
// belongs to whoever holds the record, and passing a record into a store hands
// the buffer over. In the stores `length` is the message length; in a worker's
// receive area it is the capacity of the buffer. Plain value type: copying a
// record copies the three words, never the buffer.
struct NetMsgRecord {
  u32 link = 0;
  u8* buffer = nullptr;
  u32 length = 0;

  NetMsgRecord() = default;
  NetMsgRecord(u32 link_in, u8* buffer_in, u32 length_in)
      : link(link_in), buffer(buffer_in), length(length_in) {}
  NetMsgRecord(const NetMsgRecord&) = default;

  void Set(u32 link_in, u8* buffer_in, u32 length_in) {
    link = link_in;
    buffer = buffer_in;
    length = length_in;
  }

  NetMsgRecord& operator=(const NetMsgRecord& other) {
    if (this != &other) Set(other.link, other.buffer, other.length);
    return *this;
  }

  // link := 0, length := 0; with free_buffer the buffer is freed, else the
  // pointer is only cleared (someone else owns it now).
  void Reset(BOOL free_buffer) {
    if (free_buffer) NetMsgFree(buffer);
    buffer = nullptr;
    link = 0;
    length = 0;
  }

  // A checked view of the message in this record.
  NetMsg View() { return NetMsg(static_cast<void*>(buffer), buffer != nullptr ? length : 0); }
};
