// QDServer::OnFileEvent: when the open-handle registry removes a handle, the
// requests of its link that still name it are dropped from the received queue
// and the parked store before the object is closed.
#include "server/qd_file_management.h"
#include "server/qd_server.h"

void QDServer::OnFileEvent(FileManEntry* entry) {
  if (entry == nullptr) return;
  const u32 link = entry->link;
  const u32 handle = entry->handle;
  // Lock order: registry (held by the caller) -> received store -> parked store;
  // each cancel takes its store's own lock. The parked store is looked at first:
  // its requests move to the received store (when their answer went out) on a
  // network thread meanwhile, never the other way on another thread.
  switch (entry->type) {
    case kFileManAvi:
      sent_.CancelAvi(link, handle);
      received_.CancelAvi(link, handle);
      break;
    case kFileManWave:
      received_.CancelWave(link, handle);
      break;
    case kFileManDbEvent:
    case kFileManDbVideoSvr:
    case kFileManDb99:
    case kFileManDbRecordingSvr:
      received_.CancelDb(link, handle);
      break;
    case kFileManObjIdx:
      sent_.CancelObjIdx(link, handle);
      received_.CancelObjIdx(link, handle);
      break;
    case kFileManMdb:
      sent_.CancelMdb(link, handle);
      received_.CancelMdb(link, handle);
      break;
    default:  // files, searches and the other kinds queue nothing that names them
      break;
  }
}
