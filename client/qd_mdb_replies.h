// The client's unpacking of the log-database answers (category 6): each list
// or time-line answer, checked whole against its message, becomes one call of
// the result slot of the registered result interface.
#pragma once

#include "core/qd_types.h"

class IQCallBack;
class QDBasicClient;

// Installs the handlers of 6/2, 6/3, 6/4 and 6/6 in the streamed-reply
// dispatch (every remote open does; any thread, again and again).
void InstallMdbReplyHandlers();

// The handler of every category-6 answer: drops the answer when the link has
// no callback owner, the target is not a log-result interface, the form byte
// is neither 0 nor 1, or any count, length or text does not lie inside the
// message; else calls slot 17-22, 25 or 26 with the native argument block
// (media/mdb_params.h) whose arrays are aligned copies of the message's parts
// and whose texts point into the message (valid during the call only).
void DispatchMdbReply(QDBasicClient* link, IQCallBack* owner, IQCallBack* target, const u8* message,
                      u32 length);
