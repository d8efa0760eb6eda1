// The C exports of libQDLQLServer.so. Each export is a thin shell: it catches
// every exception at the boundary and forwards to the subsystem that owns it.
#define QDLQL_BUILDING_LIBRARY 1
#include "QDLQLServer.h"
