// The language choice, fonts and fallbacks of QD_BasicXMLInterface, and the
// language file lookups of QD_XMLInterface1 over a pugixml document.
#include "core/qd_xml_interface.h"

#include <climits>
#include <new>
#include <pugixml.hpp>

#include "core/ascii_text.h"
#include "core/qd_file.h"
#include "core/string_table.h"
#include "platform/logger.h"
#include "platform/system_language.h"

namespace {

constexpr char kNewLanguageKey[] = "IDS_NEW_LANGUAGE";
// The walk over the extra languages stops here, whatever the file holds.
constexpr int kMaxExtraLanguages = 256;
constexpr std::size_t kMaxFaceBytes = 31;

// The leading decimal number of a text (blanks, a sign, digits), 0 when there is
// none; clamped to the int range.
int LeadingInt(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) {
      value = static_cast<long long>(INT_MAX) + 1;
      break;
    }
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// A face name cut to 31 bytes without splitting a UTF-8 character.
std::string CutFace(std::string_view face) {
  if (face.size() <= kMaxFaceBytes) return std::string(face);
  std::size_t n = kMaxFaceBytes;
  while (n > 0 && (static_cast<unsigned char>(face[n]) & 0xC0) == 0x80) --n;
  return std::string(face.substr(0, n));
}

// Every text below an element, in document order (the DOM's text of a node).
// Iterative, so that a deeply nested hostile file cannot exhaust the stack.
void AppendText(const pugi::xml_node& node, std::string* out) {
  pugi::xml_node cur = node.first_child();
  while (cur && cur != node) {
    if (cur.type() == pugi::node_pcdata || cur.type() == pugi::node_cdata) out->append(cur.value());
    if (cur.type() == pugi::node_element && cur.first_child()) {
      cur = cur.first_child();
      continue;
    }
    while (cur && cur != node && !cur.next_sibling()) cur = cur.parent();
    if (cur && cur != node) cur = cur.next_sibling();
  }
}

}  // namespace

// --- QD_BasicXMLInterface -----------------------------------------------------

QD_BasicXMLInterface::QD_BasicXMLInterface(int language_index) : languageIndex(language_index) {}

QD_BasicXMLInterface::~QD_BasicXMLInterface() { QD_BasicXMLInterface::Close(); }

void QD_BasicXMLInterface::SelectByIndex(int index, int table_index) {
  if (index >= 0 && index < kExtraLanguageIndex) {
    rightToLeft = (index == 10 || index == 11 || index == 19) ? TRUE : FALSE;
    tableIndex = 0;
    languageIndex = index;
    return;
  }
  if (index == kExtraLanguageIndex && table_index >= 0 && static_cast<std::size_t>(table_index) < languages.size()) {
    rightToLeft = languages[static_cast<std::size_t>(table_index)].rtl != 0 ? TRUE : FALSE;
    tableIndex = table_index;
    languageIndex = kExtraLanguageIndex;
    return;
  }
  rightToLeft = FALSE;
  tableIndex = 0;
  languageIndex = 0;
}

void QD_BasicXMLInterface::SelectBySystem() {
  const u16 lang = plat::SystemDefaultLangId();
  const int primary = plat::PrimaryLangId(lang), sub = plat::SubLangId(lang);
  const int built_in = BuiltInLanguageForSystem(primary, sub);
  if (built_in >= 0) {
    SelectByIndex(built_in, 0);
    return;
  }
  SelectByIndex(0, 0);
  const int extra = FindLanguage(primary, sub);
  if (extra >= 0) SelectByIndex(kExtraLanguageIndex, extra);
}

void QD_BasicXMLInterface::DefaultFont(int index, int table_index) {
  DeleteFont();
  auto made = std::make_unique<LanguageFont>();
  const LanguageInfo& english = kLanguageTable[0];
  made->weight = english.font_weight;
  made->charset = english.font_charset;
  std::string face = english.font_face;
  if (index >= 0 && index < kExtraLanguageIndex) {
    made->weight = kLanguageTable[index].font_weight;
    made->charset = kLanguageTable[index].font_charset;
    face = kLanguageTable[index].font_face;
  } else if (index == kExtraLanguageIndex && table_index >= 0 &&
             static_cast<std::size_t>(table_index) < languages.size()) {
    const LanguageEntry& entry = languages[static_cast<std::size_t>(table_index)];
    made->weight = 500;
    made->charset = entry.fontCharset == 0 ? 1 : static_cast<u8>(entry.fontCharset);
    face = entry.fontFace;
  }
  made->face = CutFace(face);
  if (made->face.empty()) {  // no face to make a font of: the system font
    made->charset = 1;
    made->face = "System";
  }
  font = std::move(made);
}

void QD_BasicXMLInterface::DeleteFont() { font.reset(); }

void QD_BasicXMLInterface::GetString2(std::string& out, const std::string& key, const std::string& sub_key,
                                      int resource_id) {
  out.clear();
  if (IsLoaded()) {
    if (sub_key.empty()) {
      GetLocalizedText(out, key);
    } else {
      GetLocalizedText3(out, key, sub_key);
    }
  }
  if (out.empty() && resource_id > 0) LoadStringResource(resource_id, &out);
}

void QD_BasicXMLInterface::GetLocalizedText3(std::string& out, std::string_view key, std::string_view sub_key) {
  GetText3(out, key, sub_key, LanguageCode(languageIndex, tableIndex), languageIndex != 0 ? TRUE : FALSE);
}

void QD_BasicXMLInterface::GetString(std::string& out, const std::string& key, int resource_id) {
  out.clear();
  if (IsLoaded()) GetLocalizedText(out, key);
  if (out.empty() && resource_id > 0) LoadStringResource(resource_id, &out);
}

void QD_BasicXMLInterface::GetLocalizedText(std::string& out, std::string_view key) {
  GetText(out, key, LanguageCode(languageIndex, tableIndex), languageIndex != 0 ? TRUE : FALSE);
}

void QD_BasicXMLInterface::GetEnglishText3(std::string& out, std::string_view key, std::string_view sub_key) {
  GetText3(out, key, sub_key, "EN", FALSE);
}

void QD_BasicXMLInterface::GetEnglishText(std::string& out, std::string_view key) { GetText(out, key, "EN", FALSE); }

std::string QD_BasicXMLInterface::GetLanguageCode3() {
  if (languageIndex >= 0 && languageIndex < kExtraLanguageIndex) return kLanguageTable[languageIndex].code3;
  if (languageIndex == kExtraLanguageIndex && tableIndex >= 0 &&
      static_cast<std::size_t>(tableIndex) < languages.size()) {
    return languages[static_cast<std::size_t>(tableIndex)].code3;
  }
  return "ENG";
}

std::string QD_BasicXMLInterface::GetLocaleName() {
  if (languageIndex >= 0 && languageIndex < kExtraLanguageIndex) return kLanguageTable[languageIndex].locale_name;
  if (languageIndex == kExtraLanguageIndex && tableIndex >= 0 &&
      static_cast<std::size_t>(tableIndex) < languages.size()) {
    return languages[static_cast<std::size_t>(tableIndex)].localeName;
  }
  return "english";
}

void QD_BasicXMLInterface::BuildLanguageTable() {
  languages.clear();
  bool unnamed_seen = false;  // an entry without system language ids stops further entries
  for (int n = 1;; ++n) {
    const std::string suffix = std::to_string(n);
    std::string name;
    GetText(name, kNewLanguageKey, "LAN_NAME_" + suffix, FALSE);
    if (name.empty()) break;
    if (n > kMaxExtraLanguages) {
      plat::DebugLog("language file: more than %d extra languages, the rest are not read", kMaxExtraLanguages);
      break;
    }
    if (unnamed_seen) {
      plat::DebugLog("language file: extra language %d (%s) skipped: an earlier one has no system language id", n,
                     name.c_str());
      continue;
    }
    LanguageEntry entry;
    entry.name = name;
    std::string text;
    GetText(text, kNewLanguageKey, "LAN_OS_PRIID_" + suffix, FALSE);
    entry.primaryLangId = LeadingInt(text);
    GetText(text, kNewLanguageKey, "LAN_OS_SUBID_" + suffix, FALSE);
    entry.subLangId = LeadingInt(text);
    GetText(entry.xmlCode, kNewLanguageKey, "LAN_XMLID_" + suffix, FALSE);
    GetText(entry.fontFace, kNewLanguageKey, "LAN_FONT_" + suffix, FALSE);
    GetText(text, kNewLanguageKey, "LAN_FONTCHARSET_" + suffix, FALSE);
    entry.fontCharset = LeadingInt(text);
    GetText(text, kNewLanguageKey, "LAN_RIGHTLEFT_" + suffix, FALSE);
    entry.rtl = LeadingInt(text);
    GetText(entry.localeName, kNewLanguageKey, "LAN_SYSLOCALE_" + suffix, FALSE);
    if (entry.localeName.empty()) entry.localeName = "english";
    GetText(entry.code3, kNewLanguageKey, "LAN_NEROLAN_" + suffix, FALSE);
    if (entry.code3.empty()) entry.code3 = "ENG";
    if (entry.primaryLangId == 0 && entry.subLangId == 0) {
      plat::DebugLog("language file: extra language %d (%s) has no system language id", n, name.c_str());
      unnamed_seen = true;
    }
    languages.push_back(std::move(entry));
  }
}

u8 QD_BasicXMLInterface::CodePageCharset() { return CharsetOfCodePage(65001); }

std::string QD_BasicXMLInterface::LanguageCode(int index, int table_index) {
  if (index >= 0 && index < kExtraLanguageIndex) return g_LanguageCodes[index];
  if (index == kExtraLanguageIndex && table_index >= 0 && static_cast<std::size_t>(table_index) < languages.size()) {
    return languages[static_cast<std::size_t>(table_index)].xmlCode;
  }
  return "EN";
}

BOOL QD_BasicXMLInterface::FontInstalled(u8 charset, const char* face) {
  if (face == nullptr || face[0] == '\0') return FALSE;
  const std::string cut = CutFace(face);
  for (const LanguageInfo& info : kLanguageTable) {
    if (info.font_charset == charset && cut == info.font_face) return TRUE;
  }
  for (const LanguageEntry& entry : languages) {
    const u8 entry_charset = entry.fontCharset == 0 ? 1 : static_cast<u8>(entry.fontCharset);
    if (entry_charset == charset && cut == CutFace(entry.fontFace)) return TRUE;
  }
  return FALSE;
}

BOOL QD_BasicXMLInterface::ReadBrandLanguage(int* index, int* table_index) {
  const std::string code = ReadBrandLanguageCode();
  if (code.empty()) return FALSE;
  int found_index = FindLanguageCodeIndex(code), found_table = 0;
  if (found_index < 0) {
    for (std::size_t k = 0; k < languages.size(); ++k) {
      if (EqualsNoCase(code, languages[k].xmlCode)) {
        found_index = kExtraLanguageIndex;
        found_table = static_cast<int>(k);
        break;
      }
    }
  }
  if (found_index < 0) return FALSE;
  if (index != nullptr) *index = found_index;
  if (table_index != nullptr) *table_index = found_table;
  return TRUE;
}

BOOL QD_BasicXMLInterface::IsLoaded() { return FALSE; }

BOOL QD_BasicXMLInterface::Load(const char* /*path*/, int /*languageIndex*/) { return FALSE; }

void QD_BasicXMLInterface::Close() {
  rightToLeft = FALSE;
  tableIndex = 0;
  languageIndex = 0;
  DeleteFont();
  languages.clear();
}

int QD_BasicXMLInterface::FindLanguage(int primary, int sub) {
  for (std::size_t k = 0; k < languages.size(); ++k) {
    if (languages[k].primaryLangId == primary && languages[k].subLangId == sub) return static_cast<int>(k);
  }
  return -1;
}

void QD_BasicXMLInterface::GetText3(std::string& out, std::string_view, std::string_view, std::string_view, BOOL) {
  out.clear();
}

void QD_BasicXMLInterface::GetText(std::string& out, std::string_view, std::string_view, BOOL) { out.clear(); }

// --- QD_XMLInterface1 ---------------------------------------------------------

QD_XMLInterface1::QD_XMLInterface1(int language_index) : QD_BasicXMLInterface(language_index) {}

QD_XMLInterface1::~QD_XMLInterface1() { QD_XMLInterface1::Close(); }

BOOL QD_XMLInterface1::Load(const char* path, int language_index) {
  if (!CreateDocument() || !LoadFile(path)) return FALSE;
  BuildLanguageTable();
  int brand_index = 0, brand_table = 0;
  const bool branded = ReadBrandLanguage(&brand_index, &brand_table) != FALSE;
  if (branded) language_index = brand_index;
  if (language_index < 0) {
    SelectBySystem();
  } else if (language_index <= kExtraLanguageIndex) {
    SelectByIndex(language_index, branded ? brand_table : 0);
  } else {
    rightToLeft = FALSE;
    tableIndex = 0;
    languageIndex = 0;
  }
  DefaultFont(languageIndex, tableIndex);
  return TRUE;
}

void QD_XMLInterface1::Close() {
  QD_BasicXMLInterface::Close();
  if (documentCreated) {
    document.reset();
    loaded = FALSE;
    documentCreated = FALSE;
  }
}

BOOL QD_XMLInterface1::CreateDocument() {
  if (!documentCreated) {
    document.reset(new (std::nothrow) pugi::xml_document());
    documentCreated = document != nullptr ? TRUE : FALSE;
  }
  return documentCreated;
}

BOOL QD_XMLInterface1::LoadFile(const char* path) {
  if (loaded) return TRUE;
  if (!documentCreated || path == nullptr || path[0] == '\0') return FALSE;
  if (QD_File::GetFileAttribute(path) == plat::kInvalidFileAttributes) {
    plat::DebugLog("language file %s is missing; texts come from the string table", path);
    return FALSE;
  }
  QD_File file;
  if (!file.SafeOpen(path, QD_File::modeRead | QD_File::shareDenyNone, nullptr)) {
    plat::DebugLog("language file %s cannot be opened; texts come from the string table", path);
    return FALSE;
  }
  const u64 length = file.GetLength();
  if (length > kMaxLanguageFileBytes) {
    plat::DebugLog("language file %s is larger than %zu bytes; not read", path, kMaxLanguageFileBytes);
    return FALSE;
  }
  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (length > 0 && !file.ReadExact(bytes.data(), static_cast<u32>(length))) {
    plat::DebugLog("language file %s cannot be read; texts come from the string table", path);
    return FALSE;
  }
  file.Close();
  try {
    const pugi::xml_parse_result result = document->load_buffer(
        bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_auto);
    if (!result) {
      plat::DebugLog("language file %s is malformed (%s at byte %lld); texts come from the string table", path,
                     result.description(), static_cast<long long>(result.offset));
      document->reset();
      return FALSE;
    }
  } catch (const std::exception& e) {
    plat::DebugLog("language file %s cannot be parsed (%s)", path, e.what());
    document->reset();
    return FALSE;
  }
  loaded = document->document_element() ? TRUE : FALSE;
  if (!loaded) plat::DebugLog("language file %s has no root element", path);
  return loaded;
}

void QD_XMLInterface1::GetText(std::string& out, std::string_view a, std::string_view b, BOOL fallback) {
  out.clear();
  if (loaded) {
    const pugi::xml_node node = document->document_element().child(std::string(a).c_str()).child(std::string(b).c_str());
    if (node) AppendText(node, &out);
  }
  if (out.empty() && fallback) GetEnglishText(out, a);
}

void QD_XMLInterface1::GetText3(std::string& out, std::string_view a, std::string_view b, std::string_view c,
                                BOOL fallback) {
  out.clear();
  if (loaded) {
    const pugi::xml_node node = document->document_element()
                                    .child(std::string(a).c_str())
                                    .child(std::string(b).c_str())
                                    .child(std::string(c).c_str());
    if (node) AppendText(node, &out);
  }
  if (out.empty() && fallback) GetEnglishText3(out, a, b);
}
