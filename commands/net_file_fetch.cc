// The dispatcher of file download pieces: check, hand to the sink, and end the
// sink's registration with the last piece.
#include "commands/net_file_fetch.h"

#include <cstring>

#include "client/qd_basic_client.h"

void DispatchFileFetchReply(QDBasicClient* link, IQCallBack* /*owner*/, IQCallBack* target, const u8* message,
                            u32 length) {
  if (target == nullptr || message == nullptr) return;
  const NetMsg msg(message, length);
  FileFetchPiece piece;
  if (msg.Category() != kNetCatFile || msg.Code() != MsgFile12Reply::kCode || !ReadMsgFile12Reply(msg, &piece))
    return;
  if (auto* sink = dynamic_cast<NetFileFetchSink*>(target)) {
    sink->OnFetchPiece(piece);
  } else {
    char text[kMaxPath] = {};
    std::memcpy(text, piece.path.data(), piece.path.size());  // at most 259 bytes (checked)
    target->OnFileText(piece.cookie, text, 0, static_cast<u32>(piece.data.size()), piece.end ? 1 : 0);
  }
  if (piece.end && link != nullptr) link->EndCallbackUse(piece.callback);
}
