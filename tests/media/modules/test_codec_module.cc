// A tiny shared object standing in for a codec library in the discovery tests;
// built with and without the module version note.
#include "platform/module_version.h"

#ifdef TEST_MODULE_VERSION
#define TEST_EMBED_VERSION(parts) QDLQL_MODULE_VERSION(parts)
TEST_EMBED_VERSION(TEST_MODULE_VERSION)
#endif

extern "C" __attribute__((visibility("default"))) int TestCodecModuleAnswer() { return 42; }
