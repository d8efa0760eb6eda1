// The miscellaneous command family: parameter blocks of its eleven commands and
// their local and remote handlers (user block, program folder, camera names and
// list, log, object-index and bookmark file lists, the database manager's IPC
// object, rights of a remote login).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "QDLQLServer.h"
#include "core/qd_time.h"
#include "core/qd_types.h"

class DMIPCInterface;
class EventItemList;

// Command 0: out, the link's user block (valid while the link lives and until the
// next command 0 on it).
struct NetOtherUserBlockParams {
  const UserBlock* block;
};
// Command 1.
struct NetOtherFolderParams {
  i32 size;
  u32 pad;
  char* buffer;
};
// Command 2.
struct NetOtherCameraNameParams {
  i32 camera;
  i32 size;
  char* buffer;
};
// Commands 3 (log files) and 4 (object-index files). Outs: total and result,
// released with QenFreeArray type 4.
struct NetOtherFileListParams {
  u32 selector;
  u32 camera_index;  // command 4: 0 = camera 1; command 3: spare
  u64 total;
  QD_Time from;
  QD_Time to;
  EventItemList* result;
};
// Command 5. Outs; the block (count zero-terminated names) is released with
// QenFreeArray type 5.
struct NetOtherCameraListParams {
  i32 server_kind;   // remote only
  i32 count;
  i32 block_length;
  u32 pad;
  char* block;
};
// Commands 6 and 7.
struct NetOtherDbManagerParams {
  u32 argument;
  u32 pad;
  DMIPCInterface* ipc;
};
// Command 8.
struct NetOtherRightParams {
  u32 mask;
};
// Command 9.
struct NetOtherCameraRightParams {
  u32 mask_selector;  // 0 camera mask 0, else camera mask 1
  i32 camera_index;   // 0 = camera 1
};
// Command 10.
struct NetOtherBookmarkParams {
  u32 selector;
  u32 spare;
  u64 total;
  EventItemList* result;
};

static_assert(sizeof(void*) != 8 || (offsetof(NetOtherFileListParams, total) == 8 &&
                                     offsetof(NetOtherFileListParams, from) == 16 &&
                                     offsetof(NetOtherFileListParams, result) == 48));
static_assert(sizeof(void*) != 8 || offsetof(NetOtherCameraListParams, block) == 16);

// Media types of the listed files.
inline constexpr u32 kMediaLogFile = 6;
inline constexpr u32 kMediaObjectIndex = 5;
inline constexpr u32 kMediaBookmark = 13;

namespace NetOtherCmd {
u32 GetUserBlockRemote(void* context, void* parameters);
u32 GetProgramFolderLocal(void* context, void* parameters);
u32 GetProgramFolderRemote(void* context, void* parameters);
u32 GetCameraNameLocal(void* context, void* parameters);
u32 GetCameraNameRemote(void* context, void* parameters);
u32 ListLogFilesLocal(void* context, void* parameters);
u32 ListLogFilesRemote(void* context, void* parameters);
u32 ListObjectIndexFilesLocal(void* context, void* parameters);
u32 ListObjectIndexFilesRemote(void* context, void* parameters);
u32 ListCamerasLocal(void* context, void* parameters);
u32 ListCamerasRemote(void* context, void* parameters);
u32 OpenDbManagerLocal(void* context, void* parameters);
u32 CloseDbManagerLocal(void* context, void* parameters);
u32 HasRightRemote(void* context, void* parameters);
u32 HasCameraRightRemote(void* context, void* parameters);
u32 ListBookmarksLocal(void* context, void* parameters);
u32 ListBookmarksRemote(void* context, void* parameters);
}  // namespace NetOtherCmd

// What the remote handlers share: the request sent on the context's link and a
// copy of its reply. False (reply empty) when there is no link, the send did
// not end with a reply, or the reply is shorter than a header.
class QDBasicClient;
bool NetOtherAsk(QDBasicClient* link, u8* request, std::vector<u8>* reply);

// The folder command 3 lists (selector as in its block), with a trailing backslash.
std::string NetOtherLogListFolder(u32 selector);
