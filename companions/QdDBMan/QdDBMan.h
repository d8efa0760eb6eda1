// QdDBMan.so: the database manager companion module. It makes the IPC objects
// through which a server's file and media objects announce the drives they read,
// and answers other processes that ask which drives are in use (the segment
// format is in dmipc_segment.h). Loaded at run time; every entry point is required.
#pragma once

#include "core/dmipc_interface.h"
#include "core/qd_types.h"

#if defined(__GNUC__)
#define QDDBMAN_API __attribute__((visibility("default")))
#else
#define QDDBMAN_API
#endif

extern "C" {

// Prepares the module (the runtime folder). Calling it again changes nothing.
QDDBMAN_API void QenDBMan_Initial();
// Ends what Initial prepared; IPC objects still held stay usable until released.
QDDBMAN_API void QenDBMan_UnInit();

// A new IPC object of the given kind (the server passes 3), owned by the caller
// until QenDBMan_ReleaseDMIPC. Null when it cannot be made. The object is safe to
// use from any thread.
QDDBMAN_API DMIPCInterface* QenDBMan_CreateDMIPC(u32 kind);
// Releases the object held in *holder and clears *holder. A null holder, a null
// object or an object this module did not make does nothing (but *holder of an
// object not made here is left as it is).
QDDBMAN_API void QenDBMan_ReleaseDMIPC(DMIPCInterface** holder);

// Network database objects: required by the loader, never used by this system.
// Create answers null, Release does nothing.
QDDBMAN_API void* QenDBMan_CretaeNetDB(u32 kind);
QDDBMAN_API void QenDBMan_ReleaseNetDB(void** holder);

// For other processes (the recorder's database program): the number of file
// operations running on a drive ("D", "d:" or "D:\..."; a text without a drive
// letter asks for paths without one) in every live process of this user and
// namespace, this one included.
QDDBMAN_API u32 QenDBMan_GetDriveReaders(const char* drive);

}  // extern "C"
