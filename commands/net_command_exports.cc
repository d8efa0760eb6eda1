// The exported entries of the command families: each Command2 form dispatches
// through its family table by the context's link word, each one-argument form
// passes the parameter block that follows the fixed context. No exception leaves
// an export.
#define QDLQL_BUILDING_LIBRARY 1
#include "QDLQLServer.h"

#include "commands/net_command_table.h"
#include "commands/net_db_recsvr.h"

namespace {

template <typename Context>
u32 Dispatch(const NetCommandTable& table, i32 code, Context* context, void* parameters) {
  try {
    return DispatchNetCommand(table, code, context, context != nullptr && context->link != nullptr,
                              parameters);
  } catch (...) {
    return 0;
  }
}

}  // namespace

extern "C" {

QDLQL_API uint32_t QenNetFile_Command2(int32_t code, NetFileContext* context, void* parameters) {
  return Dispatch(NetFileCommandTable(), code, context, parameters);
}
QDLQL_API uint32_t QenNetFile_Command(int32_t code, NetFileContext* context) {
  return QenNetFile_Command2(code, context, NetParametersAfter(context));
}

QDLQL_API uint32_t QenNetFindFile_Command2(int32_t code, NetFindFileContext* context, void* parameters) {
  return Dispatch(NetFindFileCommandTable(), code, context, parameters);
}
QDLQL_API uint32_t QenNetFindFile_Command(int32_t code, NetFindFileContext* context) {
  return QenNetFindFile_Command2(code, context, NetParametersAfter(context));
}

QDLQL_API uint32_t QenNetAvi_Command2(int32_t code, NetAviContext* context, void* parameters) {
  return Dispatch(NetAviCommandTable(), code, context, parameters);
}
QDLQL_API uint32_t QenNetAvi_Command(int32_t code, NetAviContext* context) {
  return QenNetAvi_Command2(code, context, NetParametersAfter(context));
}

QDLQL_API uint32_t QenNetWave_Command2(int32_t code, NetWaveContext* context, void* parameters) {
  return Dispatch(NetWaveCommandTable(), code, context, parameters);
}
QDLQL_API uint32_t QenNetWave_Command(int32_t code, NetWaveContext* context) {
  return QenNetWave_Command2(code, context, NetParametersAfter(context));
}

QDLQL_API uint32_t QenNetDB_Command2(int32_t code, NetDbContext* context, void* parameters) {
  // A local recording-server database answers from a table of its own.
  if (context != nullptr && context->link == nullptr && context->kind == kNetDbRecordingServer) {
    return Dispatch(NetDbRecordingSvrTable(), code, context, parameters);
  }
  return Dispatch(NetDbCommandTable(), code, context, parameters);
}
QDLQL_API uint32_t QenNetDB_Command(int32_t code, NetDbContext* context) {
  return QenNetDB_Command2(code, context, NetParametersAfter(context));
}

QDLQL_API uint32_t QenNetMDB_Command2(int32_t code, NetMdbContext* context, void* parameters) {
  return Dispatch(NetMdbCommandTable(), code, context, parameters);
}
QDLQL_API uint32_t QenNetMDB_Command1(int32_t code, NetMdbContext* context) {
  return QenNetMDB_Command2(code, context, NetParametersAfter(context));
}

QDLQL_API uint32_t QenNetLog_Command2(int32_t code, NetLogContext* context, void* parameters) {
  return Dispatch(NetLogCommandTable(), code, context, parameters);
}
QDLQL_API uint32_t QenNetLog_Command(int32_t code, NetLogContext* context) {
  return QenNetLog_Command2(code, context, NetParametersAfter(context));
}

QDLQL_API uint32_t QenNetOther_Command2(int32_t code, NetOtherContext* context, void* parameters) {
  return Dispatch(NetOtherCommandTable(), code, context, parameters);
}
QDLQL_API uint32_t QenNetOther_Command(int32_t code, NetOtherContext* context) {
  return QenNetOther_Command2(code, context, NetParametersAfter(context));
}

}  // extern "C"
