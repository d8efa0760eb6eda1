// Run-time loading of shared modules (the companion libraries that may be
// absent): load by absolute path, look entry points up by name, free. The
// process's current folder is never touched.
#pragma once

#include <string>

namespace plat {

// Loads the module at an absolute native path with local symbol binding (its
// names do not leak into the process). Null when the path is not absolute, the
// file is missing or it is not a loadable module; *error (when given) then
// receives the loader's message. The module's own dependencies are found through
// its run path ($ORIGIN), not through the current folder.
void* LoadModule(const std::string& native_path, std::string* error = nullptr);

// The address of an exported entry point, or null when the module lacks it.
void* ModuleEntry(void* module, const char* name);

// Frees a module from LoadModule; a null module does nothing.
void FreeModule(void* module);

}  // namespace plat
