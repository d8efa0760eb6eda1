// The object-index commands of the file family (NETFILE_FETCH_OBJECT_INDEX,
// NETFILE_CANCEL_OBJECT_INDEX, NETFILE_LIST_OBJECT_INDEX): their parameter
// blocks, handlers, the callback object a caller receives snapshots and lists
// with, and the dispatcher that hands the checked answers to it.
#pragma once

#include "QDLQLServer.h"
#include "core/qd_time.h"
#include "core/qd_types.h"
#include "protocol/file_messages.h"

class QDBasicClient;

// --- Parameter blocks (pointers of native width; the caller's, used during the call) --

struct NetFileFetchObjIdxParams {    // NETFILE_FETCH_OBJECT_INDEX
  u32 time_filter;                   // low byte used: only the minute of `start`
  u32 camera;                        // low 16 bits used
  IQCallBack* callback;              // receives the snapshots (registered with the link)
  const QD_Time* start;              // the day (and minute); may be null (zero time)
};
struct NetFileCancelObjIdxParams {   // NETFILE_CANCEL_OBJECT_INDEX
  const QD_Time* start;              // the start of the delivery to stop; may be null
};
struct NetFileListObjIdxParams {     // NETFILE_LIST_OBJECT_INDEX
  u32 camera;
  u32 pad;
  IQCallBack* callback;              // remote side: receives the list
  QD_Time time;                      // remote side: carried and echoed
  u32 count;                         // out, local side
  u32 pad2;
  i64* numbers;                      // out, local side: QenFreeArray type 2 releases it
};

namespace net_file {
u32 FetchObjIdxRemote(void* context, void* parameters);
u32 CancelObjIdxRemote(void* context, void* parameters);
u32 ListObjIdxLocal(void* context, void* parameters);
u32 ListObjIdxRemote(void* context, void* parameters);
}  // namespace net_file

// A callback object for snapshots and lists. The calls run on the link's
// thread; the views live only during the call. OnObjIdxSnapshot comes once per
// record, the last one with end set (an end with no image: nothing more could be
// read); OnObjIdxList once. The object must outlive its request (its last
// answer, or the cancel and the link's end).
class NetFileObjIdxSink : public IQCallBack2 {
 public:
  virtual void OnObjIdxSnapshot(const ObjIdxSnapshot& /*snapshot*/) {}
  virtual void OnObjIdxList(const ObjIdxList& /*list*/) {}
};

// The streamed-reply dispatcher of 1/14 and 1/18: a checked answer goes to its
// registered target when that is a NetFileObjIdxSink; another IQCallBack2 gets
// a snapshot through OnObjIdxRecord(the 16-byte record at 76, the time at 92,
// the image, the image length; the name follows the image). The registration
// ends with the last snapshot and with the list, before the object hears them
// (registrations are per object: one object serves one request at a time).
// Other messages are left alone.
void DispatchObjIdxReply(QDBasicClient* link, IQCallBack* owner, IQCallBack* target, const u8* message,
                         u32 length);
// Every streamed answer of the file family: downloads (1/12) and the object index.
void DispatchFileStreamReply(QDBasicClient* link, IQCallBack* owner, IQCallBack* target, const u8* message,
                             u32 length);
