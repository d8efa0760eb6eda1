// The parameter blocks of the recorded-audio command family (QenNetWave_Command2):
// one struct per command, in the order of the family's parameter words; times
// are QD_Time values, buffers and texts native pointers (in-process only).
#pragma once

#include "QDLQLServer.h"
#include "commands/net_command_table.h"  // the command codes NETWAVE_*
#include "core/qd_time.h"
#include "core/qd_types.h"

class DMIPCInterface;

// NETWAVE_OPEN. Results: 0 opened; 1 the raw format did not fit the format
// buffer (locally nothing stays open; remotely the handle stays and the format
// is cut); 2 (remote) the request was not built or not sent; 3 bad parameters
// or not opened.
struct NetWaveOpenParams {
  u32 raw = 0;          // in: raw open (locally); remotely: copy the 3/10 answer's format
  u32 data_kind = 0;    // out: 1 raw / 0 decoded (locally); remotely the answer's data flag
  i32 camera = 0;       // in (remote): the camera the request names
  i32 first_block = 0;  // in: bytes wanted with the open; out: bytes delivered
  i32 format_size = 0;  // in: bytes of `format`
  void* first_buffer = nullptr;  // may be null: no first block
  const char* path = nullptr;
  void* format = nullptr;        // at least 18 bytes: in the wanted format, out the raw format
  DMIPCInterface* notifier = nullptr;  // local: the in-use notifier (may be null)
  QD_Time start;        // out
  QD_Time end;          // out
};

// NETWAVE_READ_AT_TIME: 1 when the seek was done (bytes read in `size`), else 0.
struct NetWaveReadAtTimeParams {
  u32 flag = 0;       // local in: raw read; remote out: the answer's data flag
  i32 size = 0;       // in: bytes wanted; out: bytes read
  void* buffer = nullptr;
  QD_Time time;       // in: the time to seek to
  QD_Time data_time;  // out: the time of the data (raw reads, code-7 answers)
};

// NETWAVE_READ: the bytes read (the size word is left as it was).
struct NetWaveReadParams {
  u32 flag = 0;  // local in: raw read; remote out: the answer's data flag
  i32 size = 0;
  void* buffer = nullptr;
  QD_Time data_time;  // out (raw reads, code-8 answers)
};

// NETWAVE_STREAM_RAW (remote only): one block is asked for; it arrives at the
// callback object's OnAudioDataEx. 1 when the request was sent.
struct NetWaveStreamParams {
  i32 size = 0;
  IQCallBack* callback = nullptr;
  u8 value[16] = {};
};

namespace NetWaveCmd {
u32 OpenLocal(void* context, void* parameters);
u32 OpenRemote(void* context, void* parameters);
u32 CloseRemote(void* context, void* parameters);
u32 ReadAtTimeLocal(void* context, void* parameters);
u32 ReadAtTimeRemote(void* context, void* parameters);
u32 QueryStateLocal(void* context, void* parameters);
u32 QueryStateRemote(void* context, void* parameters);
u32 ReadLocal(void* context, void* parameters);
u32 ReadRemote(void* context, void* parameters);
u32 StreamRawRemote(void* context, void* parameters);
}  // namespace NetWaveCmd


