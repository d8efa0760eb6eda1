// CLanguage: the UI texts by language that dialogs and the database open hold,
// over the language file "QDLQLServer.xml" in the program folder.
#pragma once

#include <string>

#include "core/qd_xml_interface.h"

inline constexpr char kLanguageFileName[] = "QDLQLServer.xml";

// One per dialog or database open, used on the thread that made it; owns its
// document, font and language table.
//
//   CLanguage language(-1);
//   language.LoadDefault();                                  // or Load(path, -1)
//   std::string name = language.GetText("IDS_CAMERA", 7004);  // "Camera" at worst
//
// Without a loaded file every text comes from the string table (or is empty).
class CLanguage : public QD_XMLInterface1 {
 public:
  explicit CLanguage(int languageIndex = -1);
  ~CLanguage() override;

  // The text of a key in the chosen language, then English, then the string
  // table's text resourceId (when > 0), else empty. UTF-8.
  std::string GetText(const std::string& key, int resourceId);
  using QD_XMLInterface1::GetText;

  // Load (g_strProgramFolder + "QDLQLServer.xml", -1), as every caller does.
  BOOL LoadDefault();
};
