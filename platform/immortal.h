// Process-wide tables made on first use and never destroyed (objects of other
// files may still use them while static destruction runs). When the library
// that holds one is unloaded, its memory is unreachable by design; the leak
// checker of a sanitizer build is told so.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define QDLQL_LEAK_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QDLQL_LEAK_CHECKER 1
#endif

#if defined(QDLQL_LEAK_CHECKER)
#include <sanitizer/lsan_interface.h>
#endif

namespace plat {

// Returns `object` (from new), marked as meant to live until the process ends.
template <typename T>
T* Immortal(T* object) {
#if defined(QDLQL_LEAK_CHECKER)
  if (object != nullptr) __lsan_ignore_object(object);
#endif
  return object;
}

}  // namespace plat
