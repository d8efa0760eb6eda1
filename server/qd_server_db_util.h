// What the event-database request handlers share: the zeroed command block of
// a database and the kinds a peer may open.
#pragma once

#include <cstring>

#include "commands/net_db_local.h"
#include "commands/net_db_params.h"
#include "core/utils.h"
#include "protocol/db_messages.h"

// A zeroed block for a local command on `object` of `kind`.
inline NetDbCommandBlock DbBlock(u32 kind, uintptr_t object, u32 refresh_first) {
  NetDbCommandBlock block;
  std::memset(&block, 0, sizeof(block));
  block.context.refresh_first = refresh_first;
  block.context.kind = kind;
  block.context.handle = object;
  return block;
}

// The kinds a peer can open: those that need no lists of local texts (the
// path-list and folder-scan kinds take pointers a request cannot carry).
inline bool IsRemoteOpenKind(u32 kind) {
  return kind == kNetDbEventFile || kind == kNetDbVideoServer || kind == kNetDbVideoServer3 ||
         kind == kNetDbStorageQuery || kind == kNetDbRecordingServer;
}

// The fixed part of a request of `code` whose size lies between its type's
// fixed and longest size (whatever the dispatcher let through).
template <typename T>
bool ReadDbRequest(const NetMsg& request, u8 code, T* out) {
  return CheckDbRequest(request) && ReadDbFixed(request, code, out);
}
