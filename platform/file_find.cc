// The Windows wildcard matcher and the folder search over opendir/readdir.
#include "platform/file_find.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "platform/file_attributes.h"
#include "platform/path_map.h"

namespace plat {
namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

enum class Tok : u8 { kChar, kStar, kDosStar, kDosQm, kDosDot };
struct Token {
  Tok kind;
  char c;
};

std::vector<Token> Tokenize(std::string_view pattern) {
  std::vector<Token> out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    const bool at_end = i + 1 == pattern.size();
    if (c == '*') {
      out.push_back({next == '.' ? Tok::kDosStar : Tok::kStar, 0});
    } else if (c == '?') {
      out.push_back({Tok::kDosQm, 0});
    } else if (c == '.' && (at_end || next == '*' || next == '?')) {
      out.push_back({Tok::kDosDot, 0});
    } else {
      out.push_back({Tok::kChar, Fold(c)});
    }
  }
  return out;
}

std::string NameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = static_cast<char>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
  return key;
}

}  // namespace

bool HasWildcards(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

bool MatchWildcard(std::string_view pattern, std::string_view name) {
  if (pattern == "*" || pattern == "*.*") return true;
  const std::vector<Token> toks = Tokenize(pattern);
  const std::size_t n = name.size();
  const std::size_t m = toks.size();
  const std::size_t last_dot = name.rfind('.') == std::string_view::npos ? n : name.rfind('.');
  // ok[i] after step j: tokens j.. match name i.. ; filled from the back.
  std::vector<char> next_row(n + 1, 0), row(n + 1, 0);
  next_row[n] = 1;  // no tokens left matches only the empty rest
  for (std::size_t j = m; j-- > 0;) {
    const Token& t = toks[j];
    for (std::size_t i = n + 1; i-- > 0;) {
      const bool more = i < n;
      bool ok = false;
      switch (t.kind) {
        case Tok::kChar:
          ok = more && Fold(name[i]) == t.c && next_row[i + 1];
          break;
        case Tok::kStar:
          ok = next_row[i] || (more && row[i + 1]);
          break;
        case Tok::kDosStar:
          ok = next_row[i] || (more && i < last_dot && row[i + 1]);
          break;
        case Tok::kDosQm:
          if (!more || name[i] == '.') {
            ok = next_row[i];
          } else {
            ok = next_row[i + 1];
          }
          break;
        case Tok::kDosDot:
          ok = (more && name[i] == '.' && next_row[i + 1]) || (!more && next_row[i]);
          break;
      }
      row[i] = ok ? 1 : 0;
    }
    std::swap(row, next_row);
  }
  return next_row[0] != 0;
}

void FileFind::Close() {
  open_ = false;
  folder_.clear();
  native_folder_.clear();
  names_.clear();
  next_ = 0;
}

bool FileFind::Fill(std::size_t index, FoundEntry* out) const {
  const std::string& name = names_[index];
  std::string native = native_folder_ + name;
  FileAttributeData data;
  if (!NativeFileAttributeData(native, &data)) return false;
  if (out != nullptr) {
    out->name = name;
    out->attributes = data.attributes;
    out->creation_time = data.creation_time;
    out->last_access_time = data.last_access_time;
    out->last_write_time = data.last_write_time;
    out->size = data.size;
  }
  return true;
}

bool FileFind::First(std::string_view windows_pattern, FoundEntry* out) {
  Close();
  std::size_t sep = windows_pattern.find_last_of("\\/");
  if (sep == std::string_view::npos) return false;
  std::string_view leaf = windows_pattern.substr(sep + 1);
  if (leaf.empty()) return false;  // "D:\Rec\" names no entry

  if (!HasWildcards(leaf)) {
    auto mapped = MapPath(windows_pattern);
    if (!mapped || mapped->depth == 0) return false;
    const bool unc = mapped->windows.rfind("\\\\", 0) == 0;
    if (unc && mapped->depth == 1) return false;
    auto native = ResolvePath(windows_pattern);
    if (!native) return false;
    std::size_t slash = native->rfind('/');
    std::size_t wslash = mapped->windows.rfind('\\');
    if (slash == std::string::npos || wslash == std::string::npos) return false;
    native_folder_ = native->substr(0, slash + 1);
    folder_ = mapped->windows.substr(0, wslash + 1);
    names_.push_back(native->substr(slash + 1));
  } else {
    std::string folder_pattern(windows_pattern.substr(0, sep + 1));
    auto mapped = MapPath(folder_pattern);
    if (!mapped) return false;
    auto native = ResolvePath(folder_pattern);
    if (!native) return false;
    native_folder_ = *native;
    if (native_folder_.back() != '/') native_folder_ += '/';
    folder_ = mapped->windows;
    const bool unc = folder_.rfind("\\\\", 0) == 0;
    const bool with_dots = mapped->depth > (unc ? 1u : 0u);

    DIR* dir = ::opendir(native_folder_.c_str());
    if (dir == nullptr) {
      Close();
      return false;
    }
    std::vector<std::string> others;
    while (dirent* e = ::readdir(dir)) {
      std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      if (name == kDosAttributeSidecar || name.find('\\') != std::string_view::npos) continue;
      if (!MatchWildcard(leaf, name)) continue;
      if (others.size() >= kMaxFindEntries) break;
      others.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(others.begin(), others.end(), [](const std::string& a, const std::string& b) {
      std::string ka = NameKey(a), kb = NameKey(b);
      return ka != kb ? ka < kb : a < b;
    });
    if (with_dots && MatchWildcard(leaf, ".")) names_.emplace_back(".");
    if (with_dots && MatchWildcard(leaf, "..")) names_.emplace_back("..");
    names_.insert(names_.end(), others.begin(), others.end());
  }
  open_ = true;
  next_ = 0;
  if (Next(out)) return true;
  Close();
  return false;
}

bool FileFind::Next(FoundEntry* out) {
  if (!open_) return false;
  while (next_ < names_.size()) {
    if (Fill(next_++, out)) return true;
  }
  return false;
}

}  // namespace plat
