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

// Renames |from| over |to| (both Windows form, same folder): atomic on one file
// system; the original stays whole until the new one replaces it.
bool ReplaceFileWith(std::string_view to, std::string_view from);

// Removes a file; true when it is gone afterwards.
bool RemoveFile(std::string_view windows_path);

}  // namespace plat
