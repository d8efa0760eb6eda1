// The log command family: parameter blocks of the six commands and their local
// and remote handlers (append a backup, delete or merge record here or on a
// recorder, test for log files, show and close the log viewers).
#pragma once

#include <cstddef>

#include "QDLQLServer.h"
#include "core/qd_time.h"
#include "core/qd_types.h"

// The context's first word is the server-mode word: non-null when the caller
// runs inside the recorder itself (it picks the program's own DataBase folder).
inline u32 NetLogServerMode(const NetLogContext* context) {
  return context != nullptr && context->owner != nullptr ? 1u : 0u;
}

// Command 0. Texts are the caller's and are read during the call only.
struct NetLogBackupParams {
  const char* userId;      // null = empty; the remote form sends no user
  const char* target;      // where the backup went; required for the remote form
  u32 dbFiles;             // number of log-database files
  u32 objectIndexFiles;    // number of object-index files
  u64 cameraMask;          // bit n-1 = camera n
  QD_Time selected;        // its year chooses the log file
  QD_Time start;
  QD_Time end;
};
// Command 1.
struct NetLogDeleteParams {
  const char* userId;
  u32 files;
  u32 pad;
  u64 cameraMask;
  QD_Time selected;
  QD_Time start;
  QD_Time end;
};
// Command 2.
struct NetLogMergeParams {
  const char* userId;
  const char* target;      // required for the remote form
  u32 audio;
  u32 unused;
  u64 cameraMask;
  QD_Time selected;
  QD_Time start;
  QD_Time end;
};
// Command 3: kind 0 backup, 1 delete, 2 merge.
struct NetLogHasFilesParams {
  u32 kind;
};
// Command 4.
struct NetLogShowViewerParams {
  u32 modal;
  u32 kind;
  void* parent;  // the parent window
  void* viewer;  // out: the modeless viewer
};
// Command 5: the word that holds a modeless viewer (command 4's out word).
struct NetLogCloseViewerParams {
  void* viewer;
};

static_assert(sizeof(void*) != 8 || (offsetof(NetLogBackupParams, dbFiles) == 16 &&
                                     offsetof(NetLogBackupParams, cameraMask) == 24 &&
                                     offsetof(NetLogBackupParams, selected) == 32 &&
                                     sizeof(NetLogBackupParams) == 80));
static_assert(sizeof(void*) != 8 || (offsetof(NetLogDeleteParams, files) == 8 &&
                                     offsetof(NetLogDeleteParams, cameraMask) == 16 &&
                                     offsetof(NetLogDeleteParams, selected) == 24 &&
                                     sizeof(NetLogDeleteParams) == 72));
static_assert(sizeof(NetLogMergeParams) == sizeof(NetLogBackupParams));

namespace NetLogCmd {
u32 AddBackupLocal(void* context, void* parameters);
u32 AddBackupRemote(void* context, void* parameters);
u32 AddDeleteLocal(void* context, void* parameters);
u32 AddDeleteRemote(void* context, void* parameters);
u32 AddMergeLocal(void* context, void* parameters);
u32 AddMergeRemote(void* context, void* parameters);
u32 HasLogFilesLocal(void* context, void* parameters);
u32 HasLogFilesRemote(void* context, void* parameters);
u32 ShowViewerLocal(void* context, void* parameters);
u32 ShowViewerRemote(void* context, void* parameters);
u32 CloseViewerLocal(void* context, void* parameters);
u32 CloseViewerRemote(void* context, void* parameters);
}  // namespace NetLogCmd
