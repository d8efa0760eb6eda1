// The 21 language codes of the language file (g_LanguageCodes), what each built-in
// language index stands for (system language, script direction, dialog font,
// locale name, three-letter code), the brand language read from "QENBRAND.INI",
// and the character set of a code page.
#pragma once

#include <string>
#include <string_view>

#include "core/qd_types.h"

inline constexpr int kLanguageCodeCount = 21;
// The index whose language is described by the language file itself.
inline constexpr int kExtraLanguageIndex = 20;

// The element name under which a text's translation is stored, by language index.
// Slot 20 holds "EN" again; it is used only when index 20 has no extra entry.
// Constant data: usable from the first moment the library is loaded.
extern const char* const g_LanguageCodes[kLanguageCodeCount];

// One built-in language, indexes 0-19. Texts are UTF-8: the Chinese face names
// are SimSun and PMingLiU written in Chinese, in UTF-8.
struct LanguageInfo {
  const char* xml_code;
  int primary_lang_id;  // Windows primary language id it is chosen for
  BOOL right_to_left;
  int font_weight;
  u8 font_charset;
  const char* font_face;
  const char* locale_name;
  const char* code3;
};
extern const LanguageInfo kLanguageTable[kExtraLanguageIndex];

// The built-in index for a system language (Windows primary and sub language
// id): Chinese sub 2 or 4 is 1, sub 1 or 3 is 2, other Chinese 0; 0x09 and 0x4b
// are 0; every primary of the table its index; -1 for a language not in it.
int BuiltInLanguageForSystem(int primary, int sub);

// The index 0-20 of a code among g_LanguageCodes, compared without regard to
// case; -1 when none matches.
int FindLanguageCodeIndex(std::string_view code);

// The brand file, [General] "Lang" (at most 32 characters), read from the Windows
// folder g_strWindowsFolder; empty when there is no file, no key or no value.
inline constexpr char kBrandFileName[] = "QENBRAND.INI";
std::string ReadBrandLanguageCode();

// The font character set that belongs to a Windows ANSI code page (932 gives 128,
// 936 134, 1256 178, 65001 0, an unknown page 1).
u8 CharsetOfCodePage(u32 code_page);
