// The parameter blocks of the file and folder-search command families on 64-bit
// Linux, their local and remote handlers, and the rule both sides and the
// server share for reporting a found entry.
#pragma once

#include <string>

#include "QDLQLServer.h"
#include "core/qd_file_find.h"
#include "core/qd_types.h"
#include "protocol/file_format.h"

// --- Parameter blocks -------------------------------------------------------------
//
// Pointers have native width; "out" fields are written by the command. The
// blocks and everything they point to belong to the caller and are used only
// during the call (a fetch's callback object excepted: it must stay alive until
// its download ended or was cancelled).

struct NetFileOpenParams {       // NETFILE_OPEN
  const char* path;
  u32 open_flags;                // the framework's mode and share bits
  u32 pad;
  u64 length;                    // out: the file's length
  void* error;                   // unused here (no exception record on Linux)
};
struct NetFileReadParams {       // NETFILE_READ
  void* buffer;
  u32 count_read;                // out
  i32 buffer_size;
};
struct NetFileWriteParams {      // NETFILE_WRITE
  const void* data;
  u32 length;
  u32 pad;
};
struct NetFileSeekParams {       // NETFILE_SEEK
  u32 origin;                    // 0 start, 1 current position, 2 end
  u32 spare;
  i64 offset;
  u64 new_position;              // out
};
struct NetFileValueParams {      // NETFILE_SEEK_TO_END, NETFILE_GET_LENGTH, NETFILE_GET_POSITION
  u64 value;                     // out
};
struct NetFilePathParams {       // NETFILE_GET_FILE_PATH
  char* buffer;
  i32 buffer_size;
  u32 pad;
};
struct NetFileSetStatusParams {  // NETFILE_SET_STATUS
  const FileStatusRecord* status;
};
struct NetFileGetStatusParams {  // NETFILE_GET_STATUS
  const char* path;
  FileStatusRecord* status;      // out
};
struct NetFileFetchParams {      // NETFILE_FETCH
  u32 cookie;
  u32 pad;
  const char* path;
  IQCallBack* callback;          // receives the pieces (registered with the link)
  u32 spare;
  u32 pad2;
  i64 start;                     // byte offset to start from
};
struct NetFileCancelFetchParams {  // NETFILE_CANCEL_FETCH
  u32 cookie;
  u32 pad;
  const char* path;
};

struct NetFindFirstParams {      // NETFINDFILE_FIND_FIRST
  const char* pattern;
};
struct NetFindNextParams {       // NETFINDFILE_FIND_NEXT
  u32 kind;                      // out: FindEntryKind
  i32 buffer_size;
  char* buffer;                  // out: the folder's full path or the file's name
};
struct NetFindExistsParams {     // NETFINDFILE_EXISTS
  const char* path;
};

// --- Handlers ------------------------------------------------------------------------
//
// (context, parameter block) -> the command's result; the tables of
// net_file_table.cc and net_find_file_table.cc hold them.

namespace net_file {
u32 OpenLocal(void* context, void* parameters);
u32 CloseLocal(void* context, void* parameters);
u32 ReadLocal(void* context, void* parameters);
u32 WriteLocal(void* context, void* parameters);
u32 SeekLocal(void* context, void* parameters);
u32 SeekToBeginLocal(void* context, void* parameters);
u32 SeekToEndLocal(void* context, void* parameters);
u32 GetLengthLocal(void* context, void* parameters);
u32 GetPositionLocal(void* context, void* parameters);
u32 GetFilePathLocal(void* context, void* parameters);
u32 SetStatusLocal(void* context, void* parameters);
u32 GetStatusLocal(void* context, void* parameters);

u32 OpenRemote(void* context, void* parameters);
u32 CloseRemote(void* context, void* parameters);
u32 ReadRemote(void* context, void* parameters);
u32 WriteRemote(void* context, void* parameters);
u32 SeekRemote(void* context, void* parameters);
u32 SeekToBeginRemote(void* context, void* parameters);
u32 SeekToEndRemote(void* context, void* parameters);
u32 GetLengthRemote(void* context, void* parameters);
u32 GetPositionRemote(void* context, void* parameters);
u32 GetFilePathRemote(void* context, void* parameters);
u32 SetStatusRemote(void* context, void* parameters);
u32 GetStatusRemote(void* context, void* parameters);
u32 FetchRemote(void* context, void* parameters);
u32 CancelFetchRemote(void* context, void* parameters);
}  // namespace net_file

namespace net_find_file {
u32 FindFirstLocal(void* context, void* parameters);
u32 FindNextLocal(void* context, void* parameters);
u32 CloseLocal(void* context, void* parameters);
u32 ExistsLocal(void* context, void* parameters);

u32 FindFirstRemote(void* context, void* parameters);
u32 FindNextRemote(void* context, void* parameters);
u32 CloseRemote(void* context, void* parameters);
u32 ExistsRemote(void* context, void* parameters);

// Advances `find` and reports the entry now found: the result (1 when more
// entries follow), its kind and its text ("." and ".." none, a folder its full
// path, a file its name). A search past its last entry reports kind 0, no text.
u32 NextEntry(QDFileFind& find, u8* kind, std::string* text);
}  // namespace net_find_file
