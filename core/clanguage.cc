// CLanguage: the system's entry to the language texts.
#include "core/clanguage.h"

#include "core/app_folders.h"

CLanguage::CLanguage(int language_index) : QD_XMLInterface1(language_index) {}

CLanguage::~CLanguage() = default;

std::string CLanguage::GetText(const std::string& key, int resource_id) {
  std::string out;
  GetString(out, key, resource_id);
  return out;
}

BOOL CLanguage::LoadDefault() {
  const std::string path = g_strProgramFolder + kLanguageFileName;
  return Load(path.c_str(), -1);
}
