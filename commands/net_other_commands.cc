// The miscellaneous commands that answer from settings and the link: the user
// block and rights of a remote login, the program folder, camera names, the
// camera list and the database manager's IPC object.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client/qd_basic_client.h"
#include "client/qd_client.h"
#include "commands/free_array.h"
#include "commands/net_command_table.h"
#include "commands/net_other_commands.h"
#include "core/app_folders.h"
#include "core/clanguage.h"
#include "core/companion_bindings.h"
#include "core/dmipc_interface.h"
#include "platform/native_file.h"
#include "platform/profile.h"
#include "protocol/session_messages.h"

namespace {

QDBasicClient* LinkOf(void* context) {
  return context != nullptr ? static_cast<NetOtherContext*>(context)->link : nullptr;
}

// The user block of a recorder link, or false for another kind of link.
bool UserBlockOf(QDBasicClient* link, UserBlock* out) {
  auto* client = dynamic_cast<QDClient*>(link);
  if (client == nullptr) return false;
  *out = client->user_block();
  return true;
}

// The blocks handed out by command 0, one per link, kept until the link is gone
// (pruned at the next call) or the process ends.
std::mutex g_blocks_mutex;  // guards g_blocks
std::map<const void*, std::unique_ptr<UserBlock>> g_blocks;

// Copies `text` into a caller's buffer of `size` bytes: all of it when it fits,
// else size - 1 bytes; always terminated. 1 when all of it fitted.
u32 CopyOut(const std::string& text, i32 size, char* buffer) {
  if (size < 1 || buffer == nullptr) return 0;
  const size_t room = static_cast<size_t>(size);
  const size_t n = text.size() < room ? text.size() : room - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n == text.size() ? 1 : 0;
}

std::string Trimmed(std::string text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  text.erase(text.find_last_not_of(blanks) + 1);
  text.erase(0, first);
  return text;
}

// A profile text as the 260-byte buffers of the original read it.
std::string Setting(const std::string& file, const std::string& section, const char* key) {
  std::string value = plat::GetProfileString(file, section, key, "");
  if (value.size() > kMaxPath - 1) value.resize(kMaxPath - 1);
  return value;
}

bool FileThere(const std::string& path) {
  plat::FileStatus status;
  return plat::GetFileStatus(path, &status);
}

}  // namespace

bool NetOtherAsk(QDBasicClient* link, u8* request, std::vector<u8>* reply) {
  reply->clear();
  NetMsgPtr owned(request);
  if (link == nullptr || !owned) return false;
  if (link->SendAndWait(owned.release()) != kClientSendDone) return false;
  u32 length = 0;
  const u8* got = link->GetReply(&length);
  bool ok = false;
  if (got != nullptr && length >= kNetMsgHeaderSize) {
    try {
      reply->assign(got, got + length);
      ok = true;
    } catch (...) {
      reply->clear();
    }
  }
  link->ReleaseReply();
  return ok;
}

namespace NetOtherCmd {

// --- 0, 8, 9: the login of the link ----------------------------------------------

u32 GetUserBlockRemote(void* context, void* parameters) {
  auto* p = static_cast<NetOtherUserBlockParams*>(parameters);
  if (p == nullptr) return 0;
  QDBasicClient* link = LinkOf(context);
  UserBlock block;
  if (!UserBlockOf(link, &block)) return 0;
  std::lock_guard<std::mutex> lock(g_blocks_mutex);
  for (auto it = g_blocks.begin(); it != g_blocks.end();) {
    if (it->first != link && QDClient::FromHandle(it->first) == nullptr) it = g_blocks.erase(it);
    else ++it;
  }
  std::unique_ptr<UserBlock>& held = g_blocks[link];
  if (!held) held = std::make_unique<UserBlock>();
  *held = block;
  p->block = held.get();
  return 1;
}

u32 HasRightRemote(void* context, void* parameters) {
  auto* p = static_cast<NetOtherRightParams*>(parameters);
  UserBlock block;
  if (p == nullptr || !UserBlockOf(LinkOf(context), &block)) return 0;
  return (block.rights & p->mask) != 0 ? 1 : 0;
}

u32 HasCameraRightRemote(void* context, void* parameters) {
  auto* p = static_cast<NetOtherCameraRightParams*>(parameters);
  UserBlock block;
  if (p == nullptr || !UserBlockOf(LinkOf(context), &block)) return 0;
  const i32 i = p->camera_index;
  if (i < 0 || i > 63) return 0;
  const u16* mask = p->mask_selector != 0 ? block.camera_mask1 : block.camera_mask0;
  return (mask[i / 16] >> (i % 16) & 1) != 0 ? 1 : 0;
}

// --- 1: the program folder ------------------------------------------------------------

u32 GetProgramFolderLocal(void* /*context*/, void* parameters) {
  auto* p = static_cast<NetOtherFolderParams*>(parameters);
  if (p == nullptr || p->size < 1) return 0;
  return CopyOut(g_strProgramFolder, p->size, p->buffer);
}

u32 GetProgramFolderRemote(void* context, void* parameters) {
  auto* p = static_cast<NetOtherFolderParams*>(parameters);
  if (p == nullptr || p->size < 1) return 0;
  std::vector<u8> reply;
  if (!NetOtherAsk(LinkOf(context), BuildMsgSession0Req(nullptr).release(), &reply)) return 0;
  SessionHandshakeReply answer;
  if (!ReadMsgSession0Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), &answer)) return 0;
  return CopyOut(std::string(answer.folder), p->size, p->buffer);
}

// --- 2: a camera's name -----------------------------------------------------------------

u32 GetCameraNameLocal(void* /*context*/, void* parameters) {
  auto* p = static_cast<NetOtherCameraNameParams*>(parameters);
  if (p == nullptr || p->size < 1) return 0;
  const std::string name =
      Setting(g_strWindowsFolder + "QenMulti.ini", "Camera " + std::to_string(p->camera), "Naming");
  return CopyOut(name, p->size, p->buffer);
}

u32 GetCameraNameRemote(void* context, void* parameters) {
  auto* p = static_cast<NetOtherCameraNameParams*>(parameters);
  if (p == nullptr || p->size < 1) return 0;
  std::vector<u8> reply;
  if (!NetOtherAsk(LinkOf(context), BuildMsgSession1Req(static_cast<u8>(p->camera)).release(), &reply))
    return 0;
  std::string_view name;
  if (!ReadMsgSession1Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), &name)) return 0;
  return CopyOut(std::string(name), p->size, p->buffer);
}

// --- 5: the camera list ---------------------------------------------------------------

u32 ListCamerasLocal(void* /*context*/, void* parameters) {
  auto* p = static_cast<NetOtherCameraListParams*>(parameters);
  if (p == nullptr) return 0;
  p->count = 0;
  p->block_length = 0;
  p->block = nullptr;
  std::string data = Trimmed(Setting(g_strProgramFolder + "QenLan.ini", "General", "DOM"));
  if (data.empty()) data = g_strProgramFolder;
  else if (data.back() != '\\') data += '\\';
  i32 count = 0;
  char name[32];
  for (int n = 64; n >= 1 && count == 0; --n) {
    std::snprintf(name, sizeof(name), "Cam%02d.db", n);
    if (FileThere(data + name)) count = n;
    std::snprintf(name, sizeof(name), "Aud%02d.db", n);
    if (count == 0 && FileThere(data + name)) count = n;
  }
  const std::string multi = g_strWindowsFolder + "QenMulti.ini";
  if (count == 0) count = plat::GetProfileInt(multi, "General", "nCamera", 0);
  // A recorder has at most 64 cameras; a larger setting is not taken.
  if (count < 0) count = 0;
  if (count > 64) count = 64;

  CLanguage language(-1);
  language.LoadDefault();
  const std::string prefix = language.GetText("IDS_CAMERA", 7004);
  std::string names;
  for (i32 i = 1; i <= count; ++i) {
    std::string one = Trimmed(Setting(multi, "Camera " + std::to_string(i), "Naming"));
    if (one.empty()) one = prefix + " " + std::to_string(i);
    names += one;
    names += '\0';
  }
  if (!names.empty()) {
    void* block = NetArrayAlloc(names.size());
    if (block == nullptr) return 0;
    std::memcpy(block, names.data(), names.size());
    p->block = static_cast<char*>(block);
  }
  p->count = count;
  p->block_length = static_cast<i32>(names.size());
  return 1;
}

u32 ListCamerasRemote(void* context, void* parameters) {
  auto* p = static_cast<NetOtherCameraListParams*>(parameters);
  if (p == nullptr) return 0;
  QDBasicClient* link = LinkOf(context);
  if (link == nullptr || link->GetPeerVersion() < kSessionVersionUserKey) return 0;
  std::vector<u8> reply;
  if (!NetOtherAsk(link, BuildMsgSession11Req().release(), &reply)) return 0;
  SessionCameraList list;
  if (!ReadMsgSession11Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), &list)) return 0;
  if (list.count == 0) return 0;
  i32 kind = link->GetServerKind();
  if (kind == 1 && list.count >= 4) kind = 3;
  void* block = NetArrayAlloc(list.block.size());
  if (block == nullptr) return 0;
  std::memcpy(block, list.block.data(), list.block.size());
  p->server_kind = kind;
  p->count = list.count;
  p->block_length = static_cast<i32>(list.block.size());
  p->block = static_cast<char*>(block);
  return 1;
}

// --- 6, 7: the database manager's IPC object -------------------------------------------

u32 OpenDbManagerLocal(void* /*context*/, void* parameters) {
  auto* p = static_cast<NetOtherDbManagerParams*>(parameters);
  if (p == nullptr) return 0;
  p->ipc = nullptr;
  if (!LoadQdDBManDll()) return 0;
  DMIPCInterface* ipc = CallQenDBMan_CreateDMIPC(p->argument);
  if (ipc == nullptr) return 0;
  if (!ipc->Start(0)) {
    CallQenDBMan_ReleaseDMIPC(&ipc);
    return 0;
  }
  p->ipc = ipc;
  return 1;
}

u32 CloseDbManagerLocal(void* /*context*/, void* parameters) {
  auto* p = static_cast<NetOtherDbManagerParams*>(parameters);
  if (p == nullptr) return 0;
  CallQenDBMan_ReleaseDMIPC(&p->ipc);
  p->ipc = nullptr;
  return 1;
}

}  // namespace NetOtherCmd
