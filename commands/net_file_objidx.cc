// The object-index commands: the remote requests 1/14, 1/15 and 1/18, the local
// list of a camera's snapshot files as numbers, and the dispatch of their answers.
#include "commands/net_file_objidx.h"

#include <cstring>
#include <string>
#include <vector>

#include "client/qd_basic_client.h"
#include "commands/free_array.h"
#include "commands/net_file_fetch.h"
#include "commands/net_file_remote.h"
#include "core/path_helpers.h"
#include "media/obj_idx_format.h"

namespace net_file {
namespace {

QDBasicClient* Link(void* context) { return static_cast<NetFileContext*>(context)->link; }

// The leading signed decimal number of a name (digits only after an optional
// sign; saturated at the ends of i64).
i64 NameNumber(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  u64 value = 0;
  const u64 limit = negative ? u64{1} << 63 : (u64{1} << 63) - 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const u64 digit = static_cast<u64>(text[i] - '0');
    if (value > (limit - digit) / 10) {
      value = limit;
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? static_cast<i64>(0 - value) : static_cast<i64>(value);
}

}  // namespace

u32 FetchObjIdxRemote(void* context, void* parameters) {
  auto* p = static_cast<NetFileFetchObjIdxParams*>(parameters);
  QDBasicClient* link = Link(context);
  if (p == nullptr || p->callback == nullptr || link == nullptr) return 0;
  if (link->GetPeerVersion() < kFileVersionObjectIndex) return 0;
  const QD_Time start = p->start != nullptr ? *p->start : QD_Time();
  const u32 token = link->RegisterCallback(p->callback);
  if (token == 0) return 0;
  if (net_file_remote::Send(link, BuildMsgFile14Req(static_cast<u16>(p->camera), static_cast<u8>(p->time_filter),
                                                    token, start)))
    return 1;
  link->UnregisterCallback(token);  // nothing will answer it
  return 0;
}

u32 CancelObjIdxRemote(void* context, void* parameters) {
  auto* p = static_cast<NetFileCancelObjIdxParams*>(parameters);
  QDBasicClient* link = Link(context);
  if (link == nullptr || link->GetPeerVersion() < kFileVersionObjectIndex) return 0;
  const QD_Time start = p != nullptr && p->start != nullptr ? *p->start : QD_Time();
  return net_file_remote::Send(link, BuildMsgFile15Req(start)) ? 1 : 0;
}

u32 ListObjIdxLocal(void* /*context*/, void* parameters) {
  auto* p = static_cast<NetFileListObjIdxParams*>(parameters);
  if (p == nullptr) return 0;
  p->count = 0;
  p->numbers = nullptr;
  // The camera folder of the save path, as the snapshot delivery and the
  // session's file list use it.
  const std::string folder = ObjectIndexCameraFolder(p->camera);
  if (folder.empty()) return 0;
  std::vector<std::string> names;
  try {
    FindFilesByDate(folder.c_str(), nullptr, &names, nullptr);
  } catch (...) {
    return 0;
  }
  if (names.empty()) return 0;
  if (names.size() > kObjIdxMaxFiles) names.resize(kObjIdxMaxFiles);
  auto* numbers = static_cast<i64*>(NetArrayAlloc(names.size() * sizeof(i64)));
  if (numbers == nullptr) return 0;
  for (size_t i = 0; i < names.size(); ++i) numbers[i] = NameNumber(names[i]);
  p->numbers = numbers;
  p->count = static_cast<u32>(names.size());
  return 1;
}

u32 ListObjIdxRemote(void* context, void* parameters) {
  auto* p = static_cast<NetFileListObjIdxParams*>(parameters);
  QDBasicClient* link = Link(context);
  if (p == nullptr || p->callback == nullptr || link == nullptr) return 0;
  if (link->GetPeerVersion() < kFileVersionObjectIndexList) return 0;
  const u32 token = link->RegisterCallback(p->callback);
  if (token == 0) return 0;
  if (net_file_remote::Send(link, BuildMsgFile18Req(static_cast<u16>(p->camera), token, p->time))) return 1;
  link->UnregisterCallback(token);
  return 0;
}

}  // namespace net_file

void DispatchObjIdxReply(QDBasicClient* link, IQCallBack* /*owner*/, IQCallBack* target, const u8* message,
                         u32 length) {
  if (target == nullptr || message == nullptr) return;
  const NetMsg msg(message, length);
  if (msg.Category() != kNetCatFile) return;
  auto* sink = dynamic_cast<NetFileObjIdxSink*>(target);
  if (msg.Code() == MsgFile14Reply::kCode) {
    ObjIdxSnapshot snapshot;
    if (!ReadMsgFile14Reply(msg, &snapshot)) return;
    // The stream's use of the registration ends before the last call: once the
    // object has heard the end, the caller may register it again.
    if (snapshot.end && link != nullptr) link->EndCallbackUse(snapshot.callback);
    if (sink != nullptr) {
      sink->OnObjIdxSnapshot(snapshot);
    } else if (auto* host = dynamic_cast<IQCallBack2*>(target)) {
      host->OnObjIdxRecord(snapshot.record, msg.Data() + offsetof(MsgFile14Reply, start),
                           snapshot.image.empty() ? nullptr : snapshot.image.data(),
                           static_cast<u32>(snapshot.image.size()));
    }
  } else if (msg.Code() == MsgFile18Reply::kCode) {
    ObjIdxList list;
    if (!ReadMsgFile18Reply(msg, &list)) return;
    if (link != nullptr) link->EndCallbackUse(list.callback);
    // The 32-bit slot of the list cannot carry a pointer here: only a sink hears it.
    if (sink != nullptr) sink->OnObjIdxList(list);
  }
}

void DispatchFileStreamReply(QDBasicClient* link, IQCallBack* owner, IQCallBack* target, const u8* message,
                             u32 length) {
  if (message == nullptr || length < kNetMsgHeaderSize) return;
  const NetMsg msg(message, length);
  if (msg.Category() != kNetCatFile) return;
  if (msg.Code() == MsgFile12Reply::kCode)
    DispatchFileFetchReply(link, owner, target, message, length);
  else
    DispatchObjIdxReply(link, owner, target, message, length);
}
