// QDServer's WAV request handlers (category 3): opening recorded WAV files for a
// link after its audio right, reads at a time and at the position, the streamed
// block, the state query and the close, over the link's registered files.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/dmipc_interface.h"
#include "media/qd_net_wav_file.h"
#include "platform/path_map.h"
#include "protocol/wave_messages.h"
#include "server/qd_file_management.h"
#include "server/qd_server.h"

// The in-use notifier every WAV file gets. It reaches the server's IPC object
// under the server lock, so a Stop that releases the object never races a
// notice. Made on the worker with the closer of the WAV type in the server's
// registry; destroyed with the server (a file closes without a notice, so the
// files the registry closes later never reach it).
struct QDServer::WaveState {
  class Notifier : public DMIPCInterface {
   public:
    void NotifyDriveAccess(const char* drive, BOOL reading) override {
      if (server == nullptr) return;
      ServerLockScope lock(server);
      if (server->ipc_ != nullptr) server->ipc_->NotifyDriveAccess(drive, reading);
    }
    QDServer* server = nullptr;
  };

  explicit WaveState(QDServer* owner) {
    notifier.server = owner;
    owner->file_management().SetCloser(kFileManWave, &CloseWaveObject);
  }
  ~WaveState() { notifier.server = nullptr; }
  WaveState(const WaveState&) = delete;
  WaveState& operator=(const WaveState&) = delete;

  static void CloseWaveObject(u32 /*type*/, uintptr_t object) { delete reinterpret_cast<MediaSpan*>(object); }

  Notifier notifier;
};

void QDServer::DeleteWaveState(WaveState* state) { delete state; }

QD_FileManagement& QDServer::WaveRegistry() {
  if (wave_state_ == nullptr) wave_state_.reset(new WaveState(this));
  return file_management();
}

i32 QDServer::WaveCameraOfPath(std::string_view path) {
  // Tested on the path as the file system sees it: "/" for "\\", "." and ".."
  // resolved, so no other spelling of an event folder escapes the test.
  const std::string normal = plat::NormalizeWindowsPath(path.substr(0, kMaxPath - 1));
  std::string lower = normal.empty() ? std::string(path.substr(0, kMaxPath - 1)) : normal;
  std::replace(lower.begin(), lower.end(), '/', '\\');
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower.find("\\event") == std::string::npos && lower.find("\\qddst") == std::string::npos) return 0;
  const size_t dot = lower.rfind('.');
  if (dot == std::string::npos) return 0;
  const size_t from = dot >= 3 ? dot - 3 : 0;
  i32 camera = 0;
  for (size_t i = from; i < dot && lower[i] >= '0' && lower[i] <= '9'; ++i) camera = camera * 10 + (lower[i] - '0');
  return camera;
}

namespace {

// The WAV file a request names when the link owns the handle, else null.
QdNetWavFile* OwnedWave(QD_FileManagement& registry, u32 link, u32 handle) {
  uintptr_t object = 0;
  if (!registry.Lookup(link, handle, kFileManWave, &object) || object == 0) return nullptr;
  return static_cast<QdNetWavFile*>(reinterpret_cast<MediaSpan*>(object));
}

// The right of an open: the camera of the file when its path tells it, else the
// camera the request names (0 or below: only the login).
u32 OpenRight(QDServer* server, u32 link, const WaveOpenRequest& open) {
  const i32 known = QDServer::WaveCameraOfPath(open.path);
  return server->GetLinkRights(link, 1, known > 0 ? known : open.camera, nullptr);
}

}  // namespace

u32 QDServer::OnWaveOpen(u32 link, NetMsg& request) {
  WaveOpenRequest open;
  if (!ReadMsgWaveOpenReq(request, &open)) return kRequestDone;
  return DoWaveOpen(link, request, OpenRight(this, link, open));
}
u32 QDServer::OnWaveOpen2(u32 link, NetMsg& request) {
  WaveOpenRequest open;
  if (!ReadMsgWaveOpenReq(request, &open)) return kRequestDone;
  return DoWaveOpen2(link, request, OpenRight(this, link, open));
}
u32 QDServer::OnWaveOpen3(u32 link, NetMsg& request) {
  WaveOpenRequest open;
  if (!ReadMsgWaveOpenReq(request, &open)) return kRequestDone;
  return DoWaveOpen3(link, request, OpenRight(this, link, open));
}

u32 QDServer::DoWaveOpen(u32 link, NetMsg& request, u32 right) {
  WaveOpenRequest open;
  const NetMsgHeader* header = request.Header();
  if (header == nullptr || !ReadMsgWaveOpenReq(request, &open)) return kRequestDone;
  QD_FileManagement& registry = WaveRegistry();
  QdNetWavFile* file = nullptr;
  u32 handle = 0;
  if (right != 0) {
    CloseHandlesOfGoneLinks();  // links whose close has not reached the worker yet
    if (registry.CountOf(link) < kMaxWaveFilesPerLink) {
      const std::string path(open.path);
      auto* opened = new QdNetWavFile();
      WaveFormatEx wanted{};
      std::memcpy(&wanted, open.format, sizeof wanted);
      const BOOL ok = open.code == MsgWave10Req::kCode
                          ? opened->Open(path.c_str(), &wave_state_->notifier, TRUE)
                          : opened->OpenReader(path.c_str(), &wanted, &wave_state_->notifier, TRUE);
      handle = ok ? registry.AddWave(link, reinterpret_cast<uintptr_t>(static_cast<MediaSpan*>(opened))) : 0;
      if (handle != 0) {
        file = opened;
      } else {
        delete opened;
      }
    }
  }
  const u32 first_block = ClampWaveSize(open.first_block);
  NetMsgPtr reply = open.code == MsgWave0Req::kCode   ? BuildMsgWave0Reply(*header, file, handle, first_block)
                    : open.code == MsgWave6Req::kCode ? BuildMsgWave6Reply(*header, file, handle, first_block)
                                                      : BuildMsgWave10Reply(*header, file, handle, first_block);
  if (!reply) {
    if (handle != 0) registry.CloseWave(link, handle);  // nobody would learn the handle
    return kRequestDone;
  }
  SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::DoWaveOpen2(u32 link, NetMsg& request, u32 right) { return DoWaveOpen(link, request, right); }
u32 QDServer::DoWaveOpen3(u32 link, NetMsg& request, u32 right) { return DoWaveOpen(link, request, right); }

u32 QDServer::OnWaveClose(u32 link, NetMsg& request) {
  MsgWave1Req fixed;
  if (ReadWaveFixed(request, &fixed)) WaveRegistry().CloseWave(link, fixed.handle);
  return kRequestDone;
}

u32 QDServer::OnWaveRead(u32 link, NetMsg& request) {
  MsgWave2Req fixed;
  if (!ReadWaveFixed(request, &fixed)) return kRequestDone;
  QdNetWavFile* file = OwnedWave(WaveRegistry(), link, fixed.handle);
  if (file == nullptr) return kRequestDone;
  NetMsgPtr reply = BuildMsgWaveReadAtTimeReply(*request.Header(), file, fixed.time, ClampWaveSize(fixed.size));
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnWaveGetRawData(u32 link, NetMsg& request) {
  MsgWave3Req fixed;
  if (!ReadWaveFixed(request, &fixed)) return kRequestDone;
  QdNetWavFile* file = OwnedWave(WaveRegistry(), link, fixed.handle);
  if (file == nullptr) return kRequestDone;
  NetMsgPtr reply = BuildMsgWave8Reply(*request.Header(), file, ClampWaveSize(fixed.size));
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnWaveStream(u32 link, NetMsg& request) {
  MsgWave4Req fixed;
  if (!ReadWaveFixed(request, &fixed)) return kRequestDone;
  QdNetWavFile* file = OwnedWave(WaveRegistry(), link, fixed.handle);
  if (file == nullptr) return kRequestDone;
  NetMsgPtr reply = BuildMsgWave9Reply(*request.Header(), fixed, file, ClampWaveSize(fixed.size));
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}

u32 QDServer::OnWaveGetState(u32 link, NetMsg& request) {
  MsgWave5Req fixed;
  if (!ReadWaveFixed(request, &fixed)) return kRequestDone;
  QdNetWavFile* file = OwnedWave(WaveRegistry(), link, fixed.handle);
  if (file == nullptr) return kRequestDone;
  NetMsgPtr reply = BuildMsgWave5Reply(*request.Header(), file->IsAtStart() ? 1 : 0);
  if (reply) SendToLink(link, reply.release());
  return kRequestDone;
}
