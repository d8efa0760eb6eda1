// The path helpers the stores lean on: the existence test, the search for a
// path's tail under another folder, the relocation of a recorded media file, the
// walk over time-stamped "*.dat" files, the folder test and a module's folder.
// All paths are in Windows form; none of these functions changes the process's
// current folder.
#pragma once

#include <string>
#include <vector>

#include "core/qd_time.h"
#include "core/qd_types.h"

// A find-first on the path finds something (a wildcard pattern counts when any
// entry matches). A path ending in a backslash finds nothing, as on Windows.
BOOL PathExists(const std::string& path);

// Drops the path's leading components one by one and returns folder + the rest
// for the first rest that exists; empty when none does or the path has no
// backslash. folder must end in a backslash.
std::string FindPathUnderFolder(const std::string& folder, const std::string& path);

// Where a recorded media file whose stored path no longer exists is now: on
// another recorder host, under the UNC program folder, on the program folder's
// drive, or in the program folder itself. Reads g_strProgramFolder and
// g_strUncHostPrefix. 0 (out untouched) when path exists; else whether *out is a
// path to use (the last fallback, program folder + file name, answers 1 untested).
BOOL BuildHostMediaPath(const std::string& host, const std::string& path, std::string* out);

// Lists the "*.dat" files of the date folders of folder (and the files directly
// in it, with an empty date) as "<date folder without '-'><title without '-'>",
// 202401311230 for 2024-01-31\12-30.dat. With range, files whose date and hh:mm
// lie outside it are left out. dateName null is the top level, which empties out.
void FindFilesByDate(const char* folder, const char* dateName, std::vector<std::string>* out,
                     const QD_TimeRange* range);

// Whether path names a folder that can be entered (a trailing backslash is
// allowed). The process's current folder is never changed: the original made
// path the current folder (and back again with restore); here the test goes
// through the path map, and the current folder stays as it is, so restore has
// nothing to undo. previousFolder receives the current folder in Windows form
// when bufSize exceeds its length (left untouched when no drive or host covers
// it). A null or empty path gives 0 and writes nothing.
BOOL DirectoryExists(const char* path, BOOL restore, int bufSize, char* previousFolder);

// The folder of a loaded module in Windows form with a trailing backslash:
// module is a dlopen handle, or null for the executable. out is emptied when the
// module is unknown or its folder has no Windows form.
void GetModuleFolder(void* module, std::string& out);
