// What the event-database request handlers share: the zeroed command block of
// a database and the kinds a peer may open.
#pragma once

#include <cstring>

#include "commands/net_db_local.h"
#include "commands/net_db_params.h"
#include "core/utils.h"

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
