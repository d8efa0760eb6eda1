// The ini-file store under the profile functions and the registry: the line model
// of one profile file, its bounded reader, and the locked, atomic rewrite. Works on
// native paths; platform/profile.h puts the Windows-form path rules on top.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

// A profile file larger than this, or with a longer line, is not read: reads fall
// back to their defaults and writes are refused, so it is never truncated.
inline constexpr std::size_t kMaxProfileBytes = 16u << 20;
inline constexpr std::size_t kMaxProfileLine = 64u << 10;

// How a file read went.
enum class ProfileReadStatus {
  kOk,       // read and parsed
  kMissing,  // no such file (reads give their defaults)
  kDamaged,  // too large, a line too long, a NUL byte, or an I/O error
};

// One profile file as lines. Every line of the file is kept as written, so that
// comments and lines this code does not understand survive a rewrite. Section and
// key names compare without regard to ASCII case; the stored spelling is kept.
//
// Grammar (as Windows reads ini files): a line whose trimmed text starts with "["
// and holds a "]" opens a section named by the trimmed text between "[" and the
// last "]". A line "key=value" inside a section is an entry: key and value are the
// trimmed texts before and after the first "=". Lines starting with ";" are
// comments; blank lines and lines without "=" are kept but are not entries. Lines
// before the first section belong to no section and cannot be reached by name.
class ProfileDoc {
 public:
  struct Line {
    std::string raw;    // the line as written, without its line end
    bool is_entry = false;
    std::string key;    // entry lines: trimmed key
    std::string value;  // entry lines: trimmed value (quotes not removed)
  };
  struct Section {
    std::string name;  // trimmed name; empty for the lines before the first section
    bool has_header = false;
    std::string header;  // the raw header line
    std::vector<Line> lines;
  };

  ProfileDoc() = default;

  // Parses file contents. Fails (false, the document left empty) on a NUL byte
  // or a line longer than kMaxProfileLine.
  bool Parse(std::string_view text);
  // The file contents; new files end their lines with "\r\n", rewritten files keep
  // the line end they used.
  std::string Serialize() const;

  // Look-ups: the first section / entry of that name, or null.
  const Section* FindSection(std::string_view name) const;
  const Line* FindEntry(std::string_view section, std::string_view key) const;

  std::vector<std::string> SectionNames() const;
  std::vector<std::string> KeyNames(std::string_view section) const;
  // Entries of a section as (key, value) with values as stored (quotes kept).
  std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;

  // Edits. The caller has checked the names and the value (IsValidProfile*).
  void SetEntry(std::string_view section, std::string_view key, std::string_view value);
  void EnsureSection(std::string_view section);
  bool DeleteEntry(std::string_view section, std::string_view key);  // true when one was removed
  bool DeleteSection(std::string_view section);
  void ReplaceSection(std::string_view section, const std::vector<std::pair<std::string, std::string>>& entries);

 private:
  Section* FindSectionMutable(std::string_view name);
  Section& AppendSection(std::string_view name);

  std::vector<Section> sections_;  // sections_[0] is the unnamed head, always present once parsed
  std::string eol_ = "\r\n";
  bool bom_ = false;
};

// Removes surrounding blanks (space, tab, CR, LF, VT, FF).
std::string_view TrimProfileText(std::string_view text);
// Case-insensitive ASCII comparison.
bool ProfileNamesEqual(std::string_view a, std::string_view b);

// Rules for text that goes into a file, so that nothing written can forge a key
// or a section: no line break or NUL anywhere; a section name is non-empty,
// without "[" or "]"; a key is non-empty, without "=", "[" or "]", and does not
// start with ";"; a value has no line break.
bool IsValidProfileSection(std::string_view name);
bool IsValidProfileKey(std::string_view name);
bool IsValidProfileValue(std::string_view value);

// Reads and parses a native file, bounded by kMaxProfileBytes.
ProfileReadStatus ReadProfileFile(const std::string& native_path, ProfileDoc* doc);

// What an edit did to the document.
enum class ProfileEdit { kChanged, kUnchanged, kRefused };

// Rewrites a native file under an exclusive lock: the lock is a flock on the file
// itself (re-taken when a concurrent writer has renamed a new file into place), so
// writers in all threads and processes are serialised; readers need no lock. The
// new contents go to a hidden sibling temporary file that is flushed and renamed
// over the file, so a crash at any point leaves either the old or the new file.
// A missing file is created with new_file_mode when create is set; otherwise a
// missing file makes the call succeed without change. A damaged file is refused.
// Returns false when the edit was refused or anything failed (file unchanged).
bool UpdateProfileFile(const std::string& native_path, bool create, unsigned new_file_mode,
                       const std::function<ProfileEdit(ProfileDoc& doc)>& edit);

// The default native Windows folder: $QDLQL_WINDOWS_DIR, else
// ~/.local/share/qdlql/windows. Without a trailing slash.
std::string DefaultWindowsFolder();
// The user's home folder ($HOME, else the password database); empty when unknown.
std::string HomeFolder();
// Creates a folder and its parents (mode 0700 for new ones); true when it exists.
bool MakeFolders(const std::string& native_path);

}  // namespace plat
