// Replacing a file safely: a fresh, unpredictable temporary file next to the
// original (mkstemp in the same folder, mode 0600), and the rename that puts a
// finished replacement over the original in one step.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Creates an empty file "<name>.<tag>-XXXXXX" beside the file of |windows_path|
// (whose folder must exist). On success *temp_windows_path is its Windows-form
// path. False when the path cannot be mapped or the file cannot be made.
bool CreateSiblingTempFile(std::string_view windows_path, std::string_view tag, std::string* temp_windows_path);

// Gives the file |to| what |from| has besides its bytes: the mode bits, the
// owner and group where this process may set them (silently kept otherwise),
// and the DOS attributes (system, hidden, read-only, ...). For a replacement
// made in a temporary file before it is renamed over the original. False when
// either file is missing or the mode or attributes cannot be set.
bool CopyFileMetadata(std::string_view from, std::string_view to);

// Renames |from| over |to| (both Windows form, same folder): atomic on one file
// system; the original stays whole until the new one replaces it. The folder is
// synced afterwards so that the rename survives a crash.
bool ReplaceFileWith(std::string_view to, std::string_view from);

// Removes a file; true when it is gone afterwards.
bool RemoveFile(std::string_view windows_path);

}  // namespace plat
