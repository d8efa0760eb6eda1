// The machine's language as a Windows language id (LANGID: primary language in
// the low 10 bits, sub-language above), the stand-in for GetSystemDefaultLangID,
// taken from the POSIX locale settings.
#pragma once

#include <optional>
#include <string_view>

#include "core/qd_types.h"

namespace plat {

// The language id of the first of LC_ALL, LC_MESSAGES and LANG that is set and
// not empty (the order the C library uses for messages). "C", "POSIX", no setting
// or a language not in the table give English (United States), 0x0409.
u16 SystemDefaultLangId();

// The language id of a POSIX locale name ("ja_JP.UTF-8", "zh_TW", "pt_PT@euro").
// Chinese takes its sub-language from the territory (TW 1, CN 2, HK 3, SG 4, MO 5;
// none: 2); Portuguese of Portugal is 2 and of Brazil 1; every other language
// gets sub-language 1. Unknown languages give 0x0409.
u16 LangIdFromLocaleName(std::string_view locale);

inline constexpr int PrimaryLangId(u16 lang_id) { return lang_id & 0x3FF; }
inline constexpr int SubLangId(u16 lang_id) { return lang_id >> 10; }
inline constexpr u16 MakeLangId(int primary, int sub) { return static_cast<u16>((sub << 10) | primary); }

// Tests fix the answer of SystemDefaultLangId; nothing restores the settings.
void SetSystemLangIdForTesting(std::optional<u16> lang_id);

}  // namespace plat
