// The built-in language table, the brand language and the code-page character sets.
#include "core/language_codes.h"

#include <cstring>

#include "core/ascii_text.h"
#include "core/app_folders.h"
#include "platform/profile.h"

// Keeps the constant language data and the lookups over it, tied together by one language index. A
// pair of system language ids or a code text is turned into that index, which then selects an
// entry in both tables; index 20 has a code but no row in kLanguageTable, so it must be ruled out
// before that table is read. The lookups are linear scans that report a miss by a value, not an
// error. Only the brand code comes from outside: it is read from the INI file at each call and
// returned as plain text, not checked against the codes.
const char* const g_LanguageCodes[kLanguageCodeCount] = {
    "EN",  "SC",  "TC",  "FRA", "GEM", "JPN", "POL", "PTU", "RUS", "SPN", "ARB",
    "HEB", "HUN", "CZH", "ITA", "NLD", "DAN", "TAI", "SRL", "PRS", "EN"};

// Rows stand in the index order of g_LanguageCodes, so the two change together: index 5 is JPN in
// both. BuiltInLanguageForSystem also relies on the Chinese rows being 1 and 2.
const LanguageInfo kLanguageTable[kExtraLanguageIndex] = {
    {"EN", 0x09, FALSE, 500, 1, "Arial", "english", "ENG"},
    {"SC", 0x04, FALSE, 500, 134, "\xE5\xAE\x8B\xE4\xBD\x93", "chs", "CHS"},
    {"TC", 0x04, FALSE, 500, 136, "\xE6\x96\xB0\xE7\xB4\xB0\xE6\x98\x8E\xE9\xAB\x94", "cht", "CHT"},
    {"FRA", 0x0c, FALSE, 500, 1, "Arial", "fra", "FRA"},
    {"GEM", 0x07, FALSE, 500, 1, "Arial", "deu", "DEU"},
    {"JPN", 0x11, FALSE, 300, 128, "MS UI Gothic", "jpn", "JPN"},
    {"POL", 0x15, FALSE, 500, 1, "Arial", "plk", "PLK"},
    {"PTU", 0x16, FALSE, 500, 1, "Arial", "ptg", "PTG"},
    {"RUS", 0x19, FALSE, 500, 204, "Arial", "rus", "RUS"},
    {"SPN", 0x0a, FALSE, 500, 1, "Arial", "esp", "ESP"},
    {"ARB", 0x01, TRUE, 500, 178, "Simplified Arabic", "arb", "ARA"},
    {"HEB", 0x0d, TRUE, 500, 177, "Arial", "heb", "HEB"},
    {"HUN", 0x0e, FALSE, 500, 1, "Arial", "hun", "HUN"},
    {"CZH", 0x05, FALSE, 500, 1, "Arial", "csy", "CSY"},
    {"ITA", 0x10, FALSE, 500, 1, "Arial", "ita", "ITA"},
    {"NLD", 0x13, FALSE, 500, 1, "Arial", "nld", "NLD"},
    {"DAN", 0x06, FALSE, 500, 1, "Arial", "dan", "DAN"},
    {"TAI", 0x1e, FALSE, 500, 222, "Tahoma", "tai", "THA"},
    {"SRL", 0x1a, FALSE, 500, 1, "Arial", "srl", "SRL"},
    {"PRS", 0x29, TRUE, 500, 1, "Arial", "english", "ENG"},
};

int BuiltInLanguageForSystem(int primary, int sub) {
  // Rows 1 and 2 share the primary id 0x04, so only the sub language can tell simplified from
  // traditional Chinese, and the choice is made before the scan.
  if (primary == 0x04) {
    if (sub == 2 || sub == 4) return 1;
    if (sub == 1 || sub == 3) return 2;
    return 0;
  }
  // 0x4b has no row of its own; without this line the scan would end in -1 instead of index 0.
  if (primary == 0x4b) return 0;
  for (int i = 0; i < kExtraLanguageIndex; ++i) {
    // The first matching row wins: primary 0x19 stops at i = 8, the RUS row.
    if (i != 1 && i != 2 && kLanguageTable[i].primary_lang_id == primary) return i;
  }
  return -1;
}

namespace {

// Both ends are inclusive; a single code page has first equal to last.
struct CodePageRange {
  u32 first, last;
  u8 charset;
};

// Grouped by charset and not sorted by page number, so it must be scanned in full and cannot be
// searched by halving. The ranges do not overlap, which is why their order has no effect on the
// result; keep that true when adding one.
constexpr CodePageRange kCodePages[] = {
    {932, 932, 128},     {10001, 10001, 128}, {20290, 20290, 128}, {20932, 20932, 128}, {50220, 50222, 128},
    {50930, 50931, 128}, {50939, 50939, 128}, {51932, 51932, 128},
    {949, 949, 129},     {1361, 1361, 129},   {10003, 10003, 129}, {20833, 20833, 129}, {20949, 20949, 129},
    {50225, 50225, 129}, {50933, 50933, 129}, {51949, 51949, 129},
    {936, 936, 134},     {10008, 10008, 134}, {20936, 20936, 134}, {50227, 50227, 134}, {50935, 50936, 134},
    {51936, 51936, 134}, {52936, 52936, 134}, {54936, 54936, 134},
    {950, 950, 136},     {10002, 10002, 136}, {20000, 20005, 136}, {50229, 50229, 136}, {50937, 50937, 136},
    {51950, 51950, 136},
    {737, 737, 161},     {869, 869, 161},     {875, 875, 161},     {1253, 1253, 161},   {10006, 10006, 161},
    {20423, 20423, 161}, {28597, 28597, 161},
    {857, 857, 162},     {1026, 1026, 162},   {1254, 1254, 162},   {10081, 10081, 162}, {20905, 20905, 162},
    {28599, 28599, 162},
    {862, 862, 177},     {1255, 1255, 177},   {10005, 10005, 177}, {20424, 20424, 177}, {28598, 28598, 177},
    {38598, 38598, 177},
    {708, 710, 178},     {720, 720, 178},     {864, 864, 178},     {1256, 1256, 178},   {10004, 10004, 178},
    {20420, 20420, 178}, {28596, 28596, 178},
    {855, 855, 204},     {866, 866, 204},     {20866, 20866, 204}, {20880, 20880, 204},
    {874, 874, 222},     {10021, 10021, 222}, {20838, 20838, 222},
    {37, 37, 0},         {437, 437, 0},       {500, 500, 0},       {775, 775, 0},       {850, 850, 0},
    {852, 852, 0},       {858, 858, 0},       {860, 861, 0},       {863, 863, 0},       {865, 865, 0},
    {870, 870, 0},       {1047, 1047, 0},     {1140, 1149, 0},     {1200, 1201, 0},     {1250, 1252, 0},
    {1257, 1258, 0},     {10000, 10000, 0},   {10007, 10007, 0},   {10010, 10010, 0},   {10017, 10017, 0},
    {10029, 10029, 0},   {10079, 10079, 0},   {10082, 10082, 0},   {12000, 12001, 0},   {20105, 20108, 0},
    {20127, 20127, 0},   {20261, 20261, 0},   {20269, 20269, 0},   {20273, 20273, 0},   {20277, 20278, 0},
    {20280, 20280, 0},   {20284, 20285, 0},   {20297, 20297, 0},   {20871, 20871, 0},   {20924, 20924, 0},
    {21025, 21025, 0},   {21027, 21027, 0},   {21866, 21866, 0},   {28591, 28595, 0},   {28603, 28603, 0},
    {28605, 28605, 0},   {29001, 29001, 0},   {57002, 57011, 0},   {65000, 65001, 0},
};

}  // namespace

int FindLanguageCodeIndex(std::string_view code) {
  for (int i = 0; i < kLanguageCodeCount; ++i) {
    // "EN" stands at both 0 and 20, and the scan stops at the first, so "en" gives 0.
    if (EqualsNoCase(code, g_LanguageCodes[i])) return i;
  }
  return -1;
}

std::string ReadBrandLanguageCode() {
  // back() below needs a non-empty string, and a bare file name after a lone backslash would point
  // at a drive's root.
  if (g_strWindowsFolder.empty()) return std::string();
  std::string file = g_strWindowsFolder;
  if (file.back() != '\\') file += '\\';
  file += kBrandFileName;
  std::string lang = plat::GetProfileString(file, "General", "Lang", "");
  // A longer value is cut to its first 32 bytes, not rejected.
  if (lang.size() > 32) lang.resize(32);
  return lang;
}

u8 CharsetOfCodePage(u32 code_page) {
  for (const CodePageRange& r : kCodePages) {
    if (code_page >= r.first && code_page <= r.last) return r.charset;
  }
  // No table entry uses 1, so a caller can tell an unlisted page from a listed one whose charset
  // is 0.
  return 1;
}
