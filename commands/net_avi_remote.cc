// The remote side of the recorded-video commands: each builds the category-0
// request for the peer's version, sends it over the context's link and reads
// the checked reply (taken and always released). Streaming commands register
// the caller's callback object on the link before they send.
#include <algorithm>
#include <cstring>
#include <vector>

#include "QDLQLNetAvi.h"
#include "client/qd_basic_client.h"
#include "commands/free_array.h"
#include "commands/net_avi_commands.h"
#include "protocol/avi_messages.h"

namespace {

QDBasicClient* LinkOf(void* context) {
  return context == nullptr ? nullptr : static_cast<NetAviContext*>(context)->link;
}
u32 HandleOf(void* context) { return static_cast<u32>(static_cast<NetAviContext*>(context)->handle); }

QD_Time FromWire(const QdWireTime& t) {
  QD_Time out;
  std::memcpy(static_cast<void*>(&out), &t, sizeof out);
  return out;
}
void ToWire(const QD_Time& t, QdWireTime* out) { std::memcpy(static_cast<void*>(out), &t, sizeof t); }

// Sends a request; with `read`, calls it with the checked view of the reply
// while the reply is held (GetReply to ReleaseReply). False when the send did
// not end with a reply.
template <typename Read>
bool Exchange(QDBasicClient* link, NetMsgPtr request, Read read) {
  if (link == nullptr || request == nullptr) return false;
  if (link->SendAndWait(request.release()) != kClientSendDone) return false;
  u32 length = 0;
  const u8* reply = link->GetReply(&length);
  bool ok = false;
  if (reply != nullptr) ok = read(NetMsg(reply, length));
  link->ReleaseReply();
  return ok;
}

bool SendOneWay(QDBasicClient* link, NetMsgPtr request) {
  return link != nullptr && request != nullptr && link->SendAndWait(request.release()) == kClientSendDone;
}

template <typename T>
NetMsgPtr Fixed(u8 code, u8 flag, T** out) {
  NetMsgPtr owner;
  *out = NewAviMessage<T>(&owner, code, flag, 0);
  return *out != nullptr ? std::move(owner) : nullptr;
}

u32 RemoteOpen(void* context, void* parameters, int kind) {
  QDBasicClient* link = LinkOf(context);
  if (context == nullptr) return 0;
  static_cast<NetAviContext*>(context)->handle = 0;
  auto* p = static_cast<NetAviOpenParams*>(parameters);
  if (link == nullptr || p == nullptr || p->path == nullptr) return 0;
  const std::string path = p->path;
  const i32 version = link->GetPeerVersion();
  u8 form = kind == 0 ? kAviKeyList16 : kAviKeyListNone;
  if (kind == 19) form = p->want_key_frames != 0 ? kAviKeyList32 : kAviKeyListNone;
  NetMsgPtr request;
  if (kind == 19 && version >= kAviVersionOpen18) {
    request = BuildMsgAvi18Req(form, p->imported_reader != 0, static_cast<u16>(p->camera), p->open_word, path);
  } else if (version >= kAviVersionOpen8) {
    request = BuildMsgAvi8Req(static_cast<u8>(p->camera), form, p->open_word, path);
  } else {
    form = kind == 0 ? kAviKeyList16 : kAviKeyListNone;
    request = BuildMsgAvi0Req(p->open_word, path);
  }
  AviOpenInfo info;
  if (!Exchange(link, std::move(request), [&](const NetMsg& reply) { return ParseMsgAvi0Reply(reply, form, &info); }))
    return 0;
  if (info.handle == 0) return 0;
  static_cast<NetAviContext*>(context)->handle = info.handle;
  p->gps = info.gps ? 1 : 0;
  p->frame_count = info.frame_count;
  p->frame_rate = info.frame_rate;
  ToWire(info.start, &p->start);
  ToWire(info.end, &p->end);
  std::memcpy(static_cast<void*>(&p->format), &info.format, sizeof p->format);
  if (kind == 8) return 1;
  p->key_count = 0;
  if (kind == 0) p->key_frames16 = nullptr;
  if (kind == 19) p->key_frames32 = nullptr;
  if (info.key_frames.empty()) return 1;
  if (kind == 0) {
    auto* list = static_cast<u16*>(NetArrayAlloc(info.key_frames.size() * sizeof(u16)));
    if (list == nullptr) return 1;
    for (size_t i = 0; i < info.key_frames.size(); ++i) list[i] = static_cast<u16>(info.key_frames[i]);
    p->key_frames16 = list;
  } else {
    auto* list = static_cast<u32*>(NetArrayAlloc(info.key_frames.size() * sizeof(u32)));
    if (list == nullptr) return 1;
    std::memcpy(list, info.key_frames.data(), info.key_frames.size() * sizeof(u32));
    p->key_frames32 = list;
  }
  p->key_count = static_cast<u32>(info.key_frames.size());
  return 1;
}

// Reads a frame (0/2) into the caller's buffers; the data length, 0 without a reply.
u32 RemoteRead(void* context, NetAviReadParams* p, bool with_gps) {
  QDBasicClient* link = LinkOf(context);
  if (link == nullptr || p == nullptr || HandleOf(context) == 0) return 0;
  if (with_gps && p->gps != nullptr && p->gps_size > 0) p->gps[0] = '\0';
  MsgAvi2Req* m;
  NetMsgPtr request = Fixed<MsgAvi2Req>(MsgAvi2Req::kCode, kNetFlagWantReply, &m);
  if (request == nullptr) return 0;
  m->want_time = p->time != nullptr ? 1 : 0;
  m->want_gps = with_gps && p->gps != nullptr ? 1 : 0;
  m->frame = static_cast<u32>(p->frame);
  m->buffer_size = static_cast<u32>(std::max(p->buffer_size, 0));
  m->handle = HandleOf(context);
  i32 result = 0;
  Exchange(link, std::move(request), [&](const NetMsg& reply) {
    AviFrameAnswer a;
    if (!ParseAviFrameAnswer(reply, &a) || a.code != MsgAvi2Reply::kCode) return false;
    result = a.data_length;
    if (a.data_length < 0) return true;
    if (p->buffer != nullptr && a.data_length <= p->buffer_size) std::memcpy(p->buffer, a.data, static_cast<size_t>(a.data_length));
    if (p->time != nullptr && a.has_time) ToWire(a.time, p->time);
    const bool texts = reply.Version() >= kAviVersionTexts || reply.Header()->reserved16 != 0;
    if (with_gps && texts && p->gps != nullptr && !a.gps.empty() && a.gps.size() < static_cast<size_t>(std::max(p->gps_size, 0))) {
      std::memcpy(p->gps, a.gps.data(), a.gps.size());
      p->gps[a.gps.size()] = '\0';
    }
    return true;
  });
  return static_cast<u32>(result);
}

// A frame list of code 3, 11 or 16.
u32 RemoteFrames(void* context, void* parameters, bool ex) {
  QDBasicClient* link = LinkOf(context);
  auto* p = static_cast<NetAviFramesParams*>(parameters);
  if (link == nullptr || p == nullptr || p->count < 1 || p->frames == nullptr) return 0;
  const i32 version = link->GetPeerVersion();
  u8 code = version >= kAviVersionFrameList11 ? MsgAvi11Req::kCode : MsgAvi3Req::kCode;
  if (ex && version >= kAviVersionTexts) code = MsgAvi11Req::kCodeEx;
  const u32 callback = link->RegisterCallback(p->callback, HandleOf(context));
  if (p->callback != nullptr && callback == 0) return 0;
  NetMsgPtr request = BuildAviFrameListReq(code, static_cast<u8>(p->mark_last), static_cast<u8>(p->caller_byte),
                                           p->caller_word, HandleOf(context), callback, FromWire(p->key_time),
                                           p->frames, std::min<u32>(p->count, kAviMaxFrameList));
  return SendOneWay(link, std::move(request)) ? 1 : 0;
}

// A playback: 0/17 with `mode` from version 25, else 0/7 from version 2.
u32 RemotePlay(void* context, void* parameters, bool ex, bool with_mode) {
  QDBasicClient* link = LinkOf(context);
  auto* p = static_cast<NetAviPlayParams*>(parameters);
  if (link == nullptr || p == nullptr) return 0;
  const i32 version = link->GetPeerVersion();
  if (version < kAviVersionFrameList11) return 0;
  const u8 code = ex && version >= kAviVersionTexts ? MsgAvi7Req::kCodeEx : MsgAvi7Req::kCode;
  const u32 callback = link->RegisterCallback(p->callback, HandleOf(context));
  if (p->callback != nullptr && callback == 0) return 0;
  NetMsgPtr request = BuildAviPlayReq(code, static_cast<u8>(p->direction), static_cast<u8>(p->caller_byte),
                                      static_cast<u8>(p->caller_byte2), with_mode ? static_cast<u8>(p->mode) : 0,
                                      static_cast<i16>(p->start_frame), HandleOf(context), callback,
                                      FromWire(p->key_time));
  return SendOneWay(link, std::move(request)) ? 1 : 0;
}

}  // namespace

u32 NetAviRemoteOpen(void* context, void* parameters) { return RemoteOpen(context, parameters, 0); }
u32 NetAviRemoteOpenBasic(void* context, void* parameters) { return RemoteOpen(context, parameters, 8); }
u32 NetAviRemoteOpenEx(void* context, void* parameters) { return RemoteOpen(context, parameters, 19); }

u32 NetAviRemoteClose(void* context, void*) {
  QDBasicClient* link = LinkOf(context);
  if (link == nullptr || HandleOf(context) == 0) return 0;
  MsgAvi1Req* m;
  NetMsgPtr request = Fixed<MsgAvi1Req>(MsgAvi1Req::kCode, kNetFlagNoReply, &m);
  if (request == nullptr) return 0;
  m->handle = HandleOf(context);
  // The streams of the handle end with it: late answers are dropped.
  link->EndCallbacksOfHandle(HandleOf(context));
  static_cast<NetAviContext*>(context)->handle = 0;
  return SendOneWay(link, std::move(request)) ? 1 : 0;
}

u32 NetAviRemoteReadFrame(void* context, void* parameters) {
  return RemoteRead(context, static_cast<NetAviReadParams*>(parameters), false);
}

u32 NetAviRemoteReadFrameGps(void* context, void* parameters) {
  return RemoteRead(context, static_cast<NetAviReadParams*>(parameters), true);
}

u32 NetAviRemoteRequestFrames(void* context, void* parameters) { return RemoteFrames(context, parameters, false); }
u32 NetAviRemoteRequestFramesEx(void* context, void* parameters) { return RemoteFrames(context, parameters, true); }
u32 NetAviRemotePlay(void* context, void* parameters) { return RemotePlay(context, parameters, false, false); }
u32 NetAviRemotePlayEx(void* context, void* parameters) { return RemotePlay(context, parameters, true, false); }
u32 NetAviRemotePlayEx2(void* context, void* parameters) { return RemotePlay(context, parameters, true, true); }

u32 NetAviRemoteGetFrameTime(void* context, void* parameters) {
  QDBasicClient* link = LinkOf(context);
  auto* p = static_cast<NetAviFrameTimeParams*>(parameters);
  if (link == nullptr || p == nullptr || p->times == nullptr) return 0;
  QenFreeArray(kFreeArrayPlain, reinterpret_cast<void**>(p->times));
  MsgAvi4Req* m;
  NetMsgPtr request = Fixed<MsgAvi4Req>(MsgAvi4Req::kCode, kNetFlagWantReply, &m);
  if (request == nullptr) return 0;
  m->frame = static_cast<u32>(p->frame);
  m->handle = HandleOf(context);
  MsgAvi4Reply reply_fixed;
  if (!Exchange(link, std::move(request), [&](const NetMsg& reply) { return ReadAviFixed(reply, &reply_fixed); }))
    return 0;
  auto* block = static_cast<QdWireTime*>(NetArrayAlloc(5 * sizeof(QdWireTime)));
  if (block == nullptr) return 0;
  for (int i = 0; i < 5; ++i) ToWire(reply_fixed.times[i], &block[i]);
  *p->times = block;
  return 5;
}

u32 NetAviRemoteFindFrameByTime(void* context, void* parameters) {
  QDBasicClient* link = LinkOf(context);
  auto* p = static_cast<NetAviFindParams*>(parameters);
  if (link == nullptr || p == nullptr) return static_cast<u32>(-1);
  MsgAvi5Req* m;
  NetMsgPtr request = Fixed<MsgAvi5Req>(MsgAvi5Req::kCode, kNetFlagWantReply, &m);
  if (request == nullptr) return static_cast<u32>(-1);
  m->nearest = static_cast<u8>(p->nearest);
  m->handle = HandleOf(context);
  m->time = FromWire(p->wanted);
  i32 frame = -1;
  Exchange(link, std::move(request), [&](const NetMsg& reply) {
    if (!reply.ReadI32(64, &frame)) return false;
    MsgAvi5Reply full;
    if (frame >= 0 && ReadAviFixed(reply, &full)) ToWire(full.time, &p->found);
    if (frame >= 0 && reply.Extent() < MsgAvi5Reply::kFixedSize) frame = -1;
    return true;
  });
  return static_cast<u32>(frame);
}

u32 NetAviRemoteCancelFrames(void* context, void* parameters) {
  QDBasicClient* link = LinkOf(context);
  auto* p = static_cast<NetAviCancelParams*>(parameters);
  if (link == nullptr || p == nullptr || HandleOf(context) == 0) return 0;
  MsgAvi6Req* m;
  NetMsgPtr request = Fixed<MsgAvi6Req>(MsgAvi6Req::kCode, kNetFlagNoReply, &m);
  if (request == nullptr) return 0;
  m->caller_word = p->caller_word;
  m->key_time = FromWire(p->key_time);
  m->handle = HandleOf(context);
  return SendOneWay(link, std::move(request)) ? 1 : 0;
}

u32 NetAviRemoteStopPlay(void* context, void* parameters) {
  QDBasicClient* link = LinkOf(context);
  auto* p = static_cast<NetAviChangeParams*>(parameters);
  if (link == nullptr || p == nullptr || link->GetPeerVersion() < kAviVersionFrameList11) return 0;
  MsgAvi9Req* m;
  NetMsgPtr request = Fixed<MsgAvi9Req>(MsgAvi9Req::kCode, kNetFlagNoReply, &m);
  if (request == nullptr) return 0;
  m->carried = static_cast<u8>(p->carried);
  m->handle = HandleOf(context);
  m->time = FromWire(p->time);
  return SendOneWay(link, std::move(request)) ? 1 : 0;
}

u32 NetAviRemoteChangePlay(void* context, void* parameters) {
  QDBasicClient* link = LinkOf(context);
  auto* p = static_cast<NetAviChangeParams*>(parameters);
  if (link == nullptr || p == nullptr || link->GetPeerVersion() < kAviVersionFrameList11) return 0;
  MsgAvi10Req* m;
  NetMsgPtr request = Fixed<MsgAvi10Req>(MsgAvi10Req::kCode, kNetFlagNoReply, &m);
  if (request == nullptr) return 0;
  m->direction = static_cast<u8>(p->direction);
  m->carried = static_cast<u8>(p->carried);
  m->caller_byte2 = static_cast<u8>(p->caller_byte2);
  m->next_frame = static_cast<u16>(p->next_frame);
  m->handle = HandleOf(context);
  m->time = FromWire(p->time);
  return SendOneWay(link, std::move(request)) ? 1 : 0;
}

u32 NetAviRemoteSeekPlay(void* context, void* parameters) {
  QDBasicClient* link = LinkOf(context);
  auto* p = static_cast<NetAviSeekParams*>(parameters);
  if (link == nullptr || p == nullptr || link->GetPeerVersion() < kAviVersionFileInfo) return 0;
  MsgAvi14Req* m;
  NetMsgPtr request = Fixed<MsgAvi14Req>(MsgAvi14Req::kCode, kNetFlagNoReply, &m);
  if (request == nullptr) return 0;
  m->mode = static_cast<u8>(p->mode);
  m->carried68 = p->carried1;
  m->target = static_cast<u32>(p->target);
  m->carried76 = p->carried2;
  m->handle = HandleOf(context);
  m->time = FromWire(p->time);
  m->latest = FromWire(p->latest);
  return SendOneWay(link, std::move(request)) ? 1 : 0;
}

u32 NetAviRemoteGetWatermark(void* context, void* parameters) {
  QDBasicClient* link = LinkOf(context);
  auto* p = static_cast<NetAviWatermarkParams*>(parameters);
  if (link == nullptr || p == nullptr || p->path == nullptr || link->GetPeerVersion() < kAviVersionWatermark) return 0;
  u32 result = 0;
  Exchange(link, BuildMsgAvi12Req(MsgAvi12Req::kCode, p->path), [&](const NetMsg& reply) {
    MsgAvi12Reply m;
    if (!ReadAviFixed(reply, &m)) return false;
    p->word1 = m.word1;
    p->word2 = m.word2;
    result = m.result;
    return true;
  });
  return result;
}

u32 NetAviRemoteGetFileInfo(void* context, void* parameters) {
  QDBasicClient* link = LinkOf(context);
  auto* p = static_cast<NetAviFileInfoParams*>(parameters);
  if (link == nullptr || p == nullptr || p->path == nullptr || link->GetPeerVersion() < kAviVersionFileInfo) return 0;
  p->frame_count = p->zone_value1 = p->zone_value2 = 0;
  u32 result = 0;
  Exchange(link, BuildMsgAvi12Req(MsgAvi12Req::kCodeInfo, p->path), [&](const NetMsg& reply) {
    MsgAvi13Reply m;
    if (!ReadAviFixed(reply, &m)) return false;
    std::memset(static_cast<void*>(&p->format), 0, sizeof p->format);
    p->frame_count = m.frame_count;
    p->format.width = m.width;
    p->format.height = m.height;
    p->format.compression = m.compression;
    result = m.width > 0 && m.height > 0 ? 1 : 0;
    return true;
  });
  return result;
}

u32 NetAviRemoteFrameTimeGps(void* context, void* parameters) {
  QDBasicClient* link = LinkOf(context);
  auto* p = static_cast<NetAviFrameTextsParams*>(parameters);
  if (link == nullptr || p == nullptr || p->texts == nullptr || p->lengths == nullptr || p->times == nullptr) return 0;
  QenFreeArray(kFreeArrayPlain, reinterpret_cast<void**>(p->texts));
  QenFreeArray(kFreeArrayPlain, reinterpret_cast<void**>(p->lengths));
  QenFreeArray(kFreeArrayPlain, reinterpret_cast<void**>(p->times));
  NetMsgPtr request;
  if (link->GetPeerVersion() < kAviVersionTexts) {
    MsgAvi4Req* m;
    request = Fixed<MsgAvi4Req>(MsgAvi4Req::kCode, kNetFlagWantReply, &m);
    if (request == nullptr) return 0;
    m->frame = static_cast<u32>(p->frame);
    m->handle = HandleOf(context);
  } else {
    MsgAvi15Req* m;
    request = Fixed<MsgAvi15Req>(MsgAvi15Req::kCode, kNetFlagWantReply, &m);
    if (request == nullptr) return 0;
    m->frame = static_cast<u32>(p->frame);
    m->handle = HandleOf(context);
  }
  u32 result = 0;
  Exchange(link, std::move(request), [&](const NetMsg& reply) {
    if (reply.Code() == MsgAvi4Reply::kCode) {
      MsgAvi4Reply m;
      if (!ReadAviFixed(reply, &m)) return false;
      auto* times = static_cast<QdWireTime*>(NetArrayAlloc(5 * sizeof(QdWireTime)));
      if (times == nullptr) return false;
      for (int i = 0; i < 5; ++i) ToWire(m.times[i], &times[i]);
      *p->times = times;
      result = 5;
      return true;
    }
    AviFrameTexts texts;
    if (!ParseMsgAvi15Reply(reply, &texts)) return false;
    auto* lengths = static_cast<u32*>(NetArrayAlloc(6 * sizeof(u32)));
    auto* times = static_cast<QdWireTime*>(NetArrayAlloc(6 * sizeof(QdWireTime)));
    if (lengths == nullptr || times == nullptr) {
      NetArrayFree(lengths);
      NetArrayFree(times);
      return false;
    }
    std::string all;
    for (int i = 0; i < 6; ++i) {
      lengths[i] = texts.lengths[i];
      ToWire(texts.times[i], &times[i]);
      all += texts.texts[i];
    }
    if (!all.empty()) {
      auto* block = static_cast<char*>(NetArrayAlloc(all.size() + 1));
      if (block != nullptr) {
        std::memcpy(block, all.data(), all.size());
        *p->texts = block;
      }
    }
    if (*p->texts == nullptr) {
      NetArrayFree(lengths);
      lengths = nullptr;
    }
    *p->lengths = lengths;
    *p->times = times;
    result = 6;
    return true;
  });
  return result;
}
