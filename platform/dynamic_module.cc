// dlopen-based loading of the run-time companion modules.
#include "platform/dynamic_module.h"

#include <dlfcn.h>

namespace plat {

void* LoadModule(const std::string& native_path, std::string* error) {
  if (native_path.empty() || native_path[0] != '/') {
    if (error != nullptr) *error = "not an absolute path";
    return nullptr;
  }
  void* module = dlopen(native_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr && error != nullptr) {
    const char* text = dlerror();
    *error = text != nullptr ? text : "cannot load";
  }
  return module;
}

void* ModuleEntry(void* module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return dlsym(module, name);
}

void FreeModule(void* module) {
  if (module != nullptr) dlclose(module);
}

}  // namespace plat
