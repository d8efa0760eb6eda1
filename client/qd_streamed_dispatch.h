// The one dispatch of streamed answers on a client link: each kind of answer
// (frames, file pieces, audio blocks, and the kinds other families add) is
// checked whole against its message and turned into one call of the callback
// object registered for it.
#pragma once

#include "core/qd_types.h"

class IQCallBack;
class QDBasicClient;

// Hands one streamed answer to its callback object: (link, the link's callback
// owner or null, the registered target, the whole message, its length). The
// message is valid only during the call.
using StreamedReplyHandler = void (*)(QDBasicClient* link, IQCallBack* owner, IQCallBack* target,
                                      const u8* message, u32 length);

// The dispatch every link uses: the handler of the answer's category and code
// (a family's own when it set one, else the built-in one; answers of a kind
// without handler are dropped). Every built-in handler checks that each part
// it reads lies inside the message before a checksum or a call, and ends one
// use of the registration when the answer ends its stream.
//
// Built in: 0/3, 0/7, 0/11 (slot 7), 0/16, 0/17 (slot 12), 1/12 (file pieces:
// a NetFileFetchSink, else slot 10), 3/4 (slot 8), 3/9 (slot 9).
void DispatchStreamedReply(QDBasicClient* link, IQCallBack* owner, IQCallBack* target, const u8* message,
                           u32 length);

// A family's own handler for answers of (category, code), in place of the
// built-in one (null gives the built-in one back). Only the kinds the link
// recognises as streamed reach a handler. Thread-safe; false for a kind the
// link does not stream.
bool SetStreamedReplyHandler(u8 category, u8 code, StreamedReplyHandler handler);
