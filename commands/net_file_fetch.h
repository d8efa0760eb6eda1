// Receiving a streamed file download (NETFILE_FETCH) on a client link: the sink
// a caller gives as the fetch's callback object, and the dispatcher that hands
// each checked piece to it.
#pragma once

#include "QDLQLServer.h"
#include "protocol/file_messages.h"

class QDBasicClient;

// A fetch's callback object. OnFetchPiece runs on the link's thread, once per
// piece, the last with end set (also for a file that could not be opened: no
// data, end set). The piece's views live only during the call. The sink must
// outlive its download (its last piece, or the cancel and the link's end).
class NetFileFetchSink : public IQCallBack {
 public:
  virtual void OnFetchPiece(const FileFetchPiece& piece) = 0;
};

// The streamed-reply dispatcher for file download pieces (1/12): a checked
// piece goes to its registered target when that is a NetFileFetchSink (other
// objects get OnFileText(cookie, path, 0, data length, end), the data staying
// in the message); the last piece ends one use of the target's registration.
// Other messages are left alone. The links' one dispatch calls it for 1/12.
void DispatchFileFetchReply(QDBasicClient* link, IQCallBack* owner, IQCallBack* target, const u8* message,
                            u32 length);
