// The remote side of the recorded-audio commands: category-3 requests over the
// context's client link, the answers checked before anything is copied out.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "client/qd_basic_client.h"
#include "commands/net_command_table.h"
#include "commands/net_wave_params.h"
#include "protocol/wave_messages.h"

namespace {

// Carries out the recorded-audio commands by messages over the context's client link. For open,
// reads and state query, Exchange sends the request and runs the handler's lambda on the reply,
// which must copy out what it needs before ReleaseReply. OpenRemote stores the handle from the
// reply in the context, later requests name it, and CloseRemote clears it. StreamRawRemote only
// sends, as its data arrives through a callback.
QDBasicClient* LinkOf(void* context) {
  auto* wave = static_cast<NetWaveContext*>(context);
  return wave == nullptr ? nullptr : wave->link;
}
// Remotely the handle word holds the number from the open reply, not an address; requests carry it
// as 32 bits.
u32 HandleOf(void* context) { return static_cast<u32>(static_cast<NetWaveContext*>(context)->handle); }

// kNoAnswer also covers a reply that `read` refused. Only OpenRemote looks at the value, to tell
// result 2 from 3.
enum class Exchanged { kNotSent, kNoAnswer, kAnswered };

// Sends and, on success, hands the reply to `read` (which checks it) under the
// link lock; kAnswered when `read` took it.
template <typename Read>
Exchanged Exchange(QDBasicClient* link, NetMsgPtr request, Read read) {
  if (!request || link == nullptr) return Exchanged::kNotSent;
  // release() gives up ownership whatever the outcome, so the request must not be touched after
  // this call.
  if (link->SendAndWait(request.release()) != kClientSendDone) return Exchanged::kNotSent;
  u32 length = 0;
  const u8* reply = link->GetReply(&length);
  bool ok = false;
  if (reply != nullptr) {
    const NetMsg msg(reply, length);
    ok = read(msg);
  }
  // Also runs when GetReply gave null or `read` refused the reply; only the early returns above
  // skip it.
  link->ReleaseReply();
  return ok ? Exchanged::kAnswered : Exchanged::kNoAnswer;
}

// Copies at most `room` bytes of `data` to `out` (nothing for a null buffer).
void CopyOut(std::span<const u8> data, void* out, i32 room) {
  if (out == nullptr || room <= 0 || data.empty()) return;
  std::memcpy(out, data.data(), std::min<size_t>(data.size(), static_cast<size_t>(room)));
}

}  // namespace

namespace NetWaveCmd {

u32 OpenRemote(void* context, void* parameters) {
  auto* wave = static_cast<NetWaveContext*>(context);
  auto* p = static_cast<NetWaveOpenParams*>(parameters);
  if (wave == nullptr || p == nullptr || p->path == nullptr || p->format == nullptr) return 3;
  QDBasicClient* link = wave->link;
  // Cleared first, so an open that fails later leaves no old handle behind.
  wave->handle = 0;
  // Without a buffer, or with a negative size, nothing is asked for. The casts of `asked` to
  // unsigned types below rely on its never being negative.
  const i32 asked = p->first_buffer != nullptr ? std::max(p->first_block, 0) : 0;
  const std::string_view path(p->path);
  const i32 peer = link->GetPeerVersion();
  const u8 camera = static_cast<u8>(p->camera);
  // The wanted format of the older forms: what the caller's buffer holds of it.
  u8 wanted[kWaveFormatBytes] = {};
  std::memcpy(wanted, p->format, static_cast<size_t>(std::clamp<i32>(p->format_size, 0, kWaveFormatBytes)));
  // The peer's version picks the request form, newest first. The newest form sends no wanted
  // format, and the oldest names no camera.
  NetMsgPtr request = peer >= kWavePeerOpen10  ? BuildMsgWave10Req(camera, static_cast<u32>(asked), path)
                      : peer >= kWavePeerOpen6 ? BuildMsgWave6Req(camera, static_cast<u32>(asked), path, wanted)
                                               : BuildMsgWave0Req(static_cast<u32>(asked), path, wanted);
  if (!request) return 2;
  // Stays 3 when no reply comes or the reply is refused; a request that was not sent turns into 2
  // at the end.
  u32 result = 3;
  const Exchanged done = Exchange(link, std::move(request), [&](const NetMsg& msg) {
    WaveOpenReply reply;
    // Tested before any output is written, so a refused reply leaves the parameter block as it
    // was.
    if (!ReadMsgWaveOpenReply(msg, &reply) || reply.handle == 0) return false;
    wave->handle = reply.handle;
    p->data_kind = reply.code == MsgWave0Reply::kCode ? 0 : reply.data_flag;
    // Never more than was asked: with 4000 asked, a reply of 1500 bytes gives 1500 and one of 5000
    // gives 4000.
    p->first_block = static_cast<i32>(std::min<size_t>(reply.data.size(), static_cast<size_t>(asked)));
    p->start = reply.start;
    p->end = reply.end;
    result = 0;
    if (reply.code == MsgWave10Reply::kCode) {
      if (p->raw != 0) {
        // A 10-byte buffer for an 18-byte format gets the first 10 bytes and result 1. The handle
        // is already stored, so the caller still has to close it.
        if (p->format_size < static_cast<i32>(reply.format.size())) result = 1;
        CopyOut(reply.format, p->format, p->format_size);
      }
    } else if (reply.code == MsgWave6Reply::kCode && reply.data_flag != 0) {
      CopyOut(reply.format, p->format, std::min<i32>(p->format_size, kWaveFormatBytes));
    }
    CopyOut(reply.data, p->first_buffer, asked);
    return true;
  });
  return done == Exchanged::kNotSent ? 2 : result;
}

u32 CloseRemote(void* context, void* /*parameters*/) {
  auto* wave = static_cast<NetWaveContext*>(context);
  // Built before the handle word is cleared below, since the request has to name the handle.
  NetMsgPtr request = BuildMsgWave1Req(static_cast<u32>(wave->handle));
  // The streams of the handle end with it: late answers are dropped.
  if (wave->link != nullptr) wave->link->EndCallbacksOfHandle(static_cast<u32>(wave->handle));
  wave->handle = 0;
  if (!request) return 0;
  return wave->link->SendAndWait(request.release()) == kClientSendDone ? 1 : 0;
}

u32 ReadAtTimeRemote(void* context, void* parameters) {
  auto* p = static_cast<NetWaveReadAtTimeParams*>(parameters);
  if (p == nullptr) return 0;
  u32 result = 0;
  const i32 asked = p->size;
  Exchange(LinkOf(context), BuildMsgWave2Req(HandleOf(context), asked, p->time), [&](const NetMsg& msg) {
    WaveDataReply reply;
    // A failed seek counts as a refused reply: the result stays 0 and p->size keeps the requested
    // value, whereas ReadAtTimeLocal sets it to 0.
    if (!ReadMsgWaveReadAtTimeReply(msg, &reply) || reply.seek_ok == 0) return false;
    result = 1;
    // Only the code-7 reply supplies a flag and a time; for another code the flag becomes 0 and
    // data_time is left alone.
    p->flag = reply.code == MsgWave7Reply::kCode ? reply.data_flag : 0;
    if (reply.code == MsgWave7Reply::kCode) p->data_time = reply.time;
    // The inner max matters: a negative size cast to size_t would be huge and no longer limit the
    // count.
    const i32 count = static_cast<i32>(std::min<size_t>(reply.data.size(), static_cast<size_t>(std::max(asked, 0))));
    CopyOut(reply.data, p->buffer, count);
    p->size = count;
    return true;
  });
  return result;
}

u32 QueryStateRemote(void* context, void* /*parameters*/) {
  // The answer when nothing was sent or no reply came; QueryStateLocal answers 1 when it has no
  // file.
  u8 state = 0;
  Exchange(LinkOf(context), BuildMsgWave5Req(HandleOf(context)),
           [&](const NetMsg& msg) { return ReadMsgWave5Reply(msg, &state); });
  return state;
}

u32 ReadRemote(void* context, void* parameters) {
  auto* p = static_cast<NetWaveReadParams*>(parameters);
  if (p == nullptr) return 0;
  // 0 is returned for a failed exchange as well as for a reply without data, so the caller cannot
  // tell them apart.
  u32 result = 0;
  Exchange(LinkOf(context), BuildMsgWave3Req(HandleOf(context), p->size), [&](const NetMsg& msg) {
    WaveDataReply reply;
    if (!ReadMsgWaveReadReply(msg, &reply)) return false;
    p->flag = reply.data_flag;
    if (reply.code == MsgWave8Reply::kCode) p->data_time = reply.time;
    const i32 count = static_cast<i32>(std::min<size_t>(reply.data.size(), static_cast<size_t>(std::max(p->size, 0))));
    CopyOut(reply.data, p->buffer, count);
    result = static_cast<u32>(count);
    return true;
  });
  return result;
}

u32 StreamRawRemote(void* context, void* parameters) {
  auto* p = static_cast<NetWaveStreamParams*>(parameters);
  if (p == nullptr) return 0;
  QDBasicClient* link = LinkOf(context);
  // The answer reaches only a callback registered on this link.
  const u32 token = p->callback != nullptr ? link->RegisterCallback(p->callback, HandleOf(context)) : 0;
  // Token 0 goes out when there is no callback. A registered one is tied to the handle, which lets
  // CloseRemote end it.
  NetMsgPtr request = BuildMsgWave4Req(HandleOf(context), p->size, token, p->value);
  if (!request) return 0;
  return link->SendAndWait(request.release()) == kClientSendDone ? 1 : 0;
}

}  // namespace NetWaveCmd
