// QD_BasicXMLInterface (language choice, fonts, lookups with fallbacks) and
// QD_XMLInterface1 (the lookups in the language file "QDLQLServer.xml", parsed
// with pugixml): the two layers below CLanguage.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/language_codes.h"
#include "core/qd_types.h"

namespace pugi {
class xml_document;
}

// One language that the language file describes itself (root/IDS_NEW_LANGUAGE).
// Two entries are the same language when their primary and sub ids are equal.
struct LanguageEntry {
  int rtl = 0;
  int primaryLangId = 0;
  int subLangId = 0;
  int fontCharset = 0;
  std::string name;
  std::string xmlCode;
  std::string fontFace;
  std::string code3 = "ENG";
  std::string localeName = "english";
};

// The dialog font of a language, as the dialog layer creates it: height -12
// (12 pixels), width 0, the weight, no italic, underline or strike-out, the
// character set, default precision and quality, pitch and family 0x32 and the
// face (UTF-8, at most 31 bytes).
struct LanguageFont {
  int height = -12;
  int width = 0;
  int weight = 500;
  u8 charset = 1;
  u8 pitchAndFamily = 0x32;
  std::string face;
};

// Language choice and lookups. Owns its font and its extra-language table; one
// object is used on one thread. Texts are UTF-8 throughout: the language file's
// texts are handed out as the file holds them, never converted to a code page.
class QD_BasicXMLInterface {
 public:
  explicit QD_BasicXMLInterface(int languageIndex);
  virtual ~QD_BasicXMLInterface();
  QD_BasicXMLInterface(const QD_BasicXMLInterface&) = delete;
  QD_BasicXMLInterface& operator=(const QD_BasicXMLInterface&) = delete;

  // Chooses index 0-19, or 20 with the extra entry tableIndex (all three fields
  // 0 when that entry does not exist).
  virtual void SelectByIndex(int index, int tableIndex);
  // Chooses from the machine's language (plat::SystemDefaultLangId).
  virtual void SelectBySystem();
  // Makes `font` for a language; null when none can be made.
  virtual void DefaultFont(int index, int tableIndex);
  virtual void DeleteFont();

  // The localized text of root/key/subKey (or root/key when subKey is empty);
  // when that is empty and resourceId > 0, the string table's text.
  virtual void GetString2(std::string& out, const std::string& key, const std::string& subKey, int resourceId);
  virtual void GetLocalizedText3(std::string& out, std::string_view key, std::string_view subKey);
  // The localized text of root/key, then the string table's when empty.
  virtual void GetString(std::string& out, const std::string& key, int resourceId);
  // root/key/<code of the chosen language>, falling back to English unless the
  // chosen language is English.
  virtual void GetLocalizedText(std::string& out, std::string_view key);
  virtual void GetEnglishText3(std::string& out, std::string_view key, std::string_view subKey);
  virtual void GetEnglishText(std::string& out, std::string_view key);
  // The chosen language's three-letter code and locale name ("ENG" and
  // "english" outside 0-20).
  virtual std::string GetLanguageCode3();
  virtual std::string GetLocaleName();
  // Reads the extra-language table from root/IDS_NEW_LANGUAGE.
  virtual void BuildLanguageTable();
  // The character set of this system's code page. Texts here are UTF-8, so the
  // code page is 65001, whose character set is 0.
  virtual u8 CodePageCharset();
  // The XML code of a language ("EN" outside 0-20 and for 20 without entry).
  virtual std::string LanguageCode(int index, int tableIndex);
  // Whether a font of that face (cut to 31 bytes) and character set is known:
  // there is no screen to ask, so the faces of the built-in and the extra
  // languages with their character sets are the fonts known.
  virtual BOOL FontInstalled(u8 charset, const char* face);
  // The brand language of "QENBRAND.INI"; false when none is chosen.
  virtual BOOL ReadBrandLanguage(int* index, int* tableIndex);
  virtual BOOL IsLoaded();
  virtual BOOL Load(const char* path, int languageIndex);
  virtual void Close();
  // The extra entry with these ids, or -1.
  virtual int FindLanguage(int primary, int sub);
  virtual void GetText3(std::string& out, std::string_view a, std::string_view b, std::string_view c,
                        BOOL fallback);
  virtual void GetText(std::string& out, std::string_view a, std::string_view b, BOOL fallback);

  // Read by the dialog base.
  BOOL rightToLeft = FALSE;
  int tableIndex = 0;
  int languageIndex = -1;  // -1: not chosen yet (automatic choice)
  std::unique_ptr<LanguageFont> font;
  std::vector<LanguageEntry> languages;
};

// Lookups in the language file. Load reads the file through the platform file
// layer (at most kMaxLanguageFileBytes) and parses it with pugixml: no DTD, no
// external entity and no network access is ever followed (pugixml resolves only
// the five predefined entities and character references).
//
// File structure: any root element; below it one element per text key, holding
// one element per language code with the text:
//   <QDLQLServer>
//     <IDS_CAMERA><EN>Camera</EN><JPN>カメラ</JPN></IDS_CAMERA>
//     <IDS_NEW_LANGUAGE><LAN_NAME_1>Korean</LAN_NAME_1> ... </IDS_NEW_LANGUAGE>
//   </QDLQLServer>
// Element names are case-sensitive; each step takes the first child of that name.
class QD_XMLInterface1 : public QD_BasicXMLInterface {
 public:
  explicit QD_XMLInterface1(int languageIndex);
  ~QD_XMLInterface1() override;

  BOOL IsLoaded() override { return loaded; }
  // Loads the file and chooses the language (brand file, else the argument: -1
  // the machine's language, 0-20 that language, above 20 English). Answers
  // whether the file was loaded; a missing or malformed file leaves the object
  // unloaded with its language not chosen, and logs one line saying why.
  BOOL Load(const char* path, int languageIndex) override;
  void Close() override;
  void GetText3(std::string& out, std::string_view a, std::string_view b, std::string_view c, BOOL fallback) override;
  void GetText(std::string& out, std::string_view a, std::string_view b, BOOL fallback) override;
  // Makes the (empty) document once per object.
  virtual BOOL CreateDocument();
  // Parses the file into the document when not loaded yet; answers `loaded`.
  virtual BOOL LoadFile(const char* path);

  static constexpr std::size_t kMaxLanguageFileBytes = 16u << 20;

 protected:
  BOOL documentCreated = FALSE;
  BOOL loaded = FALSE;
  std::unique_ptr<pugi::xml_document> document;  // owned; its root element is looked up on use
};
