// QdPort.so: the port reservation companion module. It tells whether a TCP port
// is reserved by the recorder suite, so that the storage helper process does not
// take it. Loaded at run time when the storage helper is started.
#pragma once

#include "core/qd_types.h"

#if defined(__GNUC__)
#define QDPORT_API __attribute__((visibility("default")))
#else
#define QDPORT_API
#endif

// The setting: a list of ports and ranges separated by ";" or ",", such as
// "5552;5560-5570". Taken from the environment variable QDLQL_RESERVED_PORTS when
// it is set (also when empty), else from "QdPort.ini" beside the module:
//   [Ports]
//   Reserved=5552;5560-5570
// Items that do not parse (not a number, out of 1..65535, a range whose end is
// below its start) are skipped. With no setting no port is reserved.
extern "C" {

// 1 when the port is in the reserved list, else 0. The setting is read at each
// call, so a change takes effect at once.
QDPORT_API BOOL IsQenPort(u32 port);

}  // extern "C"
