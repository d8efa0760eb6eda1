// Stand-ins for the run-time companion modules, for the binding and start-up
// tests. Each build names the module it plays (FAKE_CRYPTO / FAKE_DBMAN) and may
// leave one entry point out (OMIT_<entry>). Every call is appended as one line to
// the file named by QDLQL_FAKE_MODULE_LOG, so the tests see the order of calls.
#include <cstdio>
#include <cstdlib>

#include "core/qd_types.h"

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {
void Record(const char* call) {
  const char* path = std::getenv("QDLQL_FAKE_MODULE_LOG");
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", call);
    std::fclose(f);
  }
}
}  // namespace

#if defined(FAKE_CRYPTO)
FAKE_API u32 QdCrypInit(u32, u32) { Record("QdCrypInit"); return 7; }
FAKE_API BOOL QdCrypUninit(u32) { Record("QdCrypUninit"); return 1; }
FAKE_API u32 QdCryptGenKey(u32, u32) { Record("QdCryptGenKey"); return 0x1234; }
FAKE_API BOOL QdCryptDestroyKey(u32) { return 1; }
FAKE_API BOOL QdExportPublicKey(u32, u32*, u8*) { return 0; }
FAKE_API BOOL QdExportPrivateKey(u32, u32*, u8*) { return 0; }
FAKE_API void* QdEncryptByKey(u32, const u8*, u32, const u8*, u32) { return nullptr; }
FAKE_API void* QdDecryptByKey(u32, const u8*, u32, const u8*, u32) { return nullptr; }
#if !defined(OMIT_QdFreeCryptBuffer)
FAKE_API void QdFreeCryptBuffer(void*) {}
#endif
#endif

#if defined(FAKE_DBMAN)
namespace {
struct FakeIpc {
  virtual ~FakeIpc() = default;
};
}  // namespace
FAKE_API void QenDBMan_Initial() { Record("QenDBMan_Initial"); }
FAKE_API void QenDBMan_UnInit() { Record("QenDBMan_UnInit"); }
FAKE_API void* QenDBMan_CreateDMIPC(u32) { Record("QenDBMan_CreateDMIPC"); return nullptr; }
FAKE_API void QenDBMan_ReleaseDMIPC(void** holder) {
  Record("QenDBMan_ReleaseDMIPC");
  if (holder != nullptr) *holder = nullptr;
}
FAKE_API void* QenDBMan_CretaeNetDB(u32) { return nullptr; }
#if !defined(OMIT_QenDBMan_ReleaseNetDB)
FAKE_API void QenDBMan_ReleaseNetDB(void**) {}
#endif
#endif
