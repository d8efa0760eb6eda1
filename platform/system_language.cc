// The machine's language id from the POSIX locale settings.
#include "platform/system_language.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace plat {
namespace {

struct LanguageName {
  const char* iso;  // ISO 639-1
  int primary;      // Windows primary language id
};

constexpr LanguageName kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07},
    {"el", 0x08}, {"en", 0x09}, {"es", 0x0a}, {"fi", 0x0b}, {"fr", 0x0c}, {"he", 0x0d}, {"hu", 0x0e},
    {"is", 0x0f}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14},
    {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1a}, {"sr", 0x1a}, {"sk", 0x1b},
    {"sq", 0x1c}, {"sv", 0x1d}, {"th", 0x1e}, {"tr", 0x1f}, {"ur", 0x20}, {"id", 0x21}, {"uk", 0x22},
    {"be", 0x23}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27}, {"fa", 0x29}, {"vi", 0x2a},
    {"hi", 0x39}, {"ms", 0x3e},
};

constexpr u16 kEnglishUs = 0x0409;

std::atomic<int> g_forced{-1};  // -1: not forced, else the language id

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return out;
}

}  // namespace

u16 LangIdFromLocaleName(std::string_view locale) {
  const std::size_t end = locale.find_first_of(".@");
  const std::string_view base = locale.substr(0, end);
  const std::size_t sep = base.find_first_of("_-");
  const std::string language = Lower(base.substr(0, sep));
  const std::string territory = sep == std::string_view::npos ? std::string() : Lower(base.substr(sep + 1));
  for (const LanguageName& l : kLanguages) {
    if (language != l.iso) continue;
    int sub = 1;
    if (l.primary == 0x04) {
      sub = territory == "tw" ? 1 : territory == "hk" ? 3 : territory == "sg" ? 4 : territory == "mo" ? 5 : 2;
    } else if (l.primary == 0x16) {
      sub = territory == "pt" ? 2 : 1;
    }
    return MakeLangId(l.primary, sub);
  }
  return kEnglishUs;
}

u16 SystemDefaultLangId() {
  const int forced = g_forced.load();
  if (forced >= 0) return static_cast<u16>(forced);
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return LangIdFromLocaleName(value);
  }
  return kEnglishUs;
}

void SetSystemLangIdForTesting(std::optional<u16> lang_id) { g_forced.store(lang_id ? int{*lang_id} : -1); }

}  // namespace plat
