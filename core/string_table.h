// The library's own string table: the English texts by resource id that the
// language lookups fall back to when the language file has no text.
#pragma once

#include <string>

// The text of a string resource; false (out emptied) for an id the table lacks.
// The table is constant data, safe from any thread.
bool LoadStringResource(int id, std::string* out);
