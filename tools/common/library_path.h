// Where a program of the project finds libQDLQLServer.so: beside itself (the
// build tree, a host's own program folder), else in the installed library folder
// (QDLQL_LIBRARY_FROM_PROGRAMS, relative to the programs' folder, from the build).
#pragma once

#include <sys/stat.h>

#include <string>

#ifndef QDLQL_LIBRARY_FROM_PROGRAMS
#define QDLQL_LIBRARY_FROM_PROGRAMS "../lib"
#endif
#ifndef QDLQL_LIBRARY_SOVERSION
#define QDLQL_LIBRARY_SOVERSION "0"
#endif

namespace qdlql_tools {

// The path to load: program_folder (with a trailing "/") + "libQDLQLServer.so"
// when that file is there; else the installed library by its versioned name, or
// its unversioned link; else the first path (whose load then names it as missing).
inline std::string ServerLibraryPath(const std::string& program_folder) {
  const std::string beside = program_folder + "libQDLQLServer.so";
  const std::string installed = program_folder + QDLQL_LIBRARY_FROM_PROGRAMS "/libQDLQLServer.so";
  struct stat st;
  for (const std::string& path : {beside, installed + "." QDLQL_LIBRARY_SOVERSION, installed}) {
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return beside;
}

}  // namespace qdlql_tools
