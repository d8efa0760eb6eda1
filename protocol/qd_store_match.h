// The criteria by which the message stores find queued and parked requests to
// cancel or rewrite: which field of which request type names a handle, and the
// comparisons of the frame, play, seek, file-stream and snapshot requests. Every
// read goes through the checked NetMsg view, so a short or lying message simply
// does not match.
#pragma once

#include "core/qd_types.h"
#include "protocol/net_msg.h"

// What SeekPlay asks of the AVI object behind a playback: the time of a frame,
// as the 16 bytes of a QD_Time (the SYSTEMTIME layout: u16 year, month, day of
// week, day, hour, minute, second, milliseconds). Called with a store lock held,
// so it must not take the stores' or the server's locks.
class QD_FrameTimeSource {
 public:
  virtual ~QD_FrameTimeSource() = default;
  virtual BOOL GetFrameTime(i32 frame, u8 (&time)[16]) = 0;
};

namespace store_match {

// The handle-matching families: each names, per code of its category, the
// offset of the u32 handle field.
enum class HandleKind { kAvi, kPlay, kWave, kDb, kMdb, kObjIdx };

// True when `msg` is of the family's category, has a handle field for its code,
// and that field (inside the message) equals `handle`.
bool MatchesHandle(HandleKind kind, const NetMsg& msg, u32 handle);

// The AVI 0/6 request against a queued 0/3, 0/11 or 0/16 request.
bool MatchesFrameCancel(const NetMsg& cancel, const NetMsg& msg);
// A queued 0/7 or 0/17 playback whose handle is the u32 at `request_offset` of
// the request (72 for a change 0/10, 84 for a seek 0/14).
bool MatchesPlayOf(const NetMsg& request, u32 request_offset, const NetMsg& msg);
// The file 1/13 request against a queued file stream 1/12.
bool MatchesFileStream(const NetMsg& cancel, const NetMsg& msg);
// The file 1/15 request against a queued snapshot request 1/14.
bool MatchesObjIdxTime(const NetMsg& cancel, const NetMsg& msg);

// Rewrites a matched playback as a change request 0/10 says: bytes 64 and 66
// and the u16 at 68. False when either message is too short.
bool ApplyChangePlay(const NetMsg& change, NetMsg* play);
// Applies a seek request 0/14 to a matched playback (see SeekPlay); true when
// the playback was rewritten.
bool ApplySeekPlay(const NetMsg& seek, NetMsg* play, QD_FrameTimeSource* avi);

// The stream id (u32 at 80) of a matched 1/12 or 1/14 request; 0 when absent.
u32 StreamIdOf(const NetMsg& msg);

// QD_Time comparisons on the 16-byte layout: equality ignores the day of week;
// Later compares year, month, day, hour, minute, second, milliseconds.
bool WireTimeEqual(const u8* a, const u8* b);
bool WireTimeLater(const u8* a, const u8* b);

}  // namespace store_match
