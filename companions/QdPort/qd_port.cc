// QdPort.so: the reserved-port list from the environment or the module's ini file.
#include "QdPort.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

std::string Trim(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

// A port number 1..65535 with nothing else, or 0.
u32 ParsePort(std::string_view text) {
  const std::string t = Trim(text);
  // Five digits at most keep the sum within 99999, so it cannot overflow u32. Leading zeros count
  // towards the five: "00080" gives 80, "005552" gives 0.
  if (t.empty() || t.size() > 5) return 0;
  u32 value = 0;
  for (char c : t) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    value = value * 10 + static_cast<u32>(c - '0');
  }
  return value <= 65535 ? value : 0;
}

bool ListHasPort(std::string_view list, u32 port) {
  std::size_t at = 0;
  // An empty list or a trailing separator leaves at equal to the size; that last empty item parses
  // to 0 and matches nothing. After the final item at is size + 1, which ends the loop.
  while (at <= list.size()) {
    std::size_t end = list.find_first_of(";,", at);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view item = list.substr(at, end - at);
    // Split at the first dash: "5560-5570" gives 5560 and 5570, while "5-6-7" leaves "6-7" as the
    // end, which parses to 0.
    const std::size_t dash = item.find('-');
    u32 low = 0, high = 0;
    if (dash == std::string_view::npos) {
      low = high = ParsePort(item);
    } else {
      low = ParsePort(item.substr(0, dash));
      high = ParsePort(item.substr(dash + 1));
    }
    // An end that failed to parse is 0 and so below any valid low; only low needs its own test
    // against 0.
    if (low != 0 && high >= low && port >= low && port <= high) return true;
    at = end + 1;
  }
  return false;
}

// An address inside this module that no other module can interpose.
const char g_module_marker = 0;

// [Ports] Reserved of QdPort.ini beside this module; empty when there is none.
std::string ListFromIni() {
  Dl_info info{};
  if (dladdr(&g_module_marker, &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  path = path.substr(0, slash + 1) + "QdPort.ini";
  std::ifstream in(path);
  std::string line;
  bool in_section = false;
  for (int lines = 0; lines < 10000 && std::getline(in, line); ++lines) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';') continue;
    if (t.front() == '[') {
      // For "[Ports]" the bracket is at 6, so 5 characters are taken. Without a "]" the count is
      // huge and substr stops at the end of the line.
      std::string name = Trim(std::string_view(t).substr(1, t.size() > 1 ? t.find(']') - 1 : 0));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      in_section = name == "ports";
      continue;
    }
    const std::size_t eq = t.find('=');
    if (!in_section || eq == std::string::npos) continue;
    std::string key = Trim(std::string_view(t).substr(0, eq));
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The first Reserved key in the section wins, even with an empty value.
    if (key == "reserved") return Trim(std::string_view(t).substr(eq + 1));
  }
  return {};
}

}  // namespace

extern "C" {

BOOL IsQenPort(u32 port) {
  try {
    if (port == 0 || port > 65535) return 0;
    if (const char* env = std::getenv("QDLQL_RESERVED_PORTS")) return ListHasPort(env, port) ? 1 : 0;
    // The temporary string lives until the full expression ends, so the view into it stays valid
    // during the search.
    return ListHasPort(ListFromIni(), port) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
