// The lookup of a camera's stored name in the "Name.Info" files of a
// video-server database's folders.
#include "commands/net_db_names.h"

#include <cstring>

#include "core/clanguage.h"
#include "core/qd_file.h"
#include "core/string_table.h"
#include "eventdb/qd_basic_db.h"

// Finds the name to show for a channel, stored or made up. FindNameInfoName tries the folders in
// order and passes over those whose record is missing, short or counts too few cameras.
// DefaultChannelName builds a text when the caller has no stored name.
NameInfoRecord::NameInfoRecord() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

std::string FindNameInfoName(const char* const* folders, u32 folder_count, u32 channel) {
  if (folders == nullptr || channel < 1 || channel > 16) return {};
  for (u32 i = 0; i < folder_count; ++i) {
    if (folders[i] == nullptr) continue;
    std::string path(folders[i], ::strnlen(folders[i], kMaxPath));
    if (!path.empty() && path.back() != '\\') path.push_back('\\');
    path += "Name.Info";
    QD_File file;
    if (!file.SafeOpen(path.c_str(), QD_File::modeRead | QD_File::shareDenyNone, nullptr)) continue;
    NameInfoRecord record;
    const BOOL whole = file.ReadExact(&record, sizeof(record));
    file.Close();
    // A camera beyond this record's count may still be named in a later folder, so the search goes
    // on.
    if (!whole || channel > record.count) continue;
    const char* name = record.names[channel];
    // The first fitting record decides, even if its name is empty.
    return std::string(name, ::strnlen(name, sizeof(record.names[channel]) - 1));
  }
  return {};
}

std::string DefaultChannelName(u32 channel_kind, u32 channel) {
  const bool audio = channel_kind != kChannelCamera;
  std::string text;
  CLanguage language;
  if (language.LoadDefault()) {
    text = language.GetText(audio ? "IDS_AUDIO" : "IDS_CAMERA", audio ? 7030 : 7004);
  } else {
    // The resource strings stand in, under the same numbers, when no language loads.
    LoadStringResource(audio ? 7030 : 7004, &text);
  }
  std::string name = text + " " + std::to_string(channel);
  if (name.size() > kMaxPath - 1) name.resize(kMaxPath - 1);
  return name;
}
