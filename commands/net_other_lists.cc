// The miscellaneous commands that list files as event items: the log and
// log-database files of the database folder, a camera's object-index files by
// half hour, and the bookmark files; here and on a recorder.
#include <cstdio>
#include <string>

#include "client/qd_basic_client.h"
#include "commands/free_array.h"
#include "commands/net_other_commands.h"
#include "core/app_folders.h"
#include "core/ascii_text.h"
#include "core/path_helpers.h"
#include "core/qd_file_find.h"
#include "eventdb/event_item_list.h"
#include "platform/native_file.h"
#include "platform/profile.h"
#include "protocol/session_messages.h"

namespace {

QDBasicClient* LinkOf(void* context) {
  return context != nullptr ? static_cast<NetOtherContext*>(context)->link : nullptr;
}

bool IsUncFolder(const std::string& folder) { return folder.size() >= 2 && folder[0] == '\\' && folder[1] == '\\'; }

std::string Setting(const std::string& file, const char* section, const char* key) {
  std::string value = plat::GetProfileString(file, section, key, "");
  if (value.size() > kMaxPath - 1) value.resize(kMaxPath - 1);
  const size_t first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  value.erase(value.find_last_not_of(" \t") + 1);
  return value.substr(first);
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The leading decimal digits of `count` characters from `at` (none: -1).
i64 NumberAt(const std::string& text, size_t at, size_t count) {
  if (at >= text.size()) return -1;
  i64 value = 0;
  size_t used = 0;
  for (size_t i = at; i < text.size() && i < at + count && text[i] >= '0' && text[i] <= '9'; ++i, ++used)
    value = value * 10 + (text[i] - '0');
  return used == 0 ? -1 : value;
}

EventItem2 FileItem(u32 media_type, u64 size, const std::string& name, const std::string& folder) {
  EventItem2 item;
  item.media_type = media_type;
  item.media_size = static_cast<u32>(size);
  item.time_name = name;
  item.folder = folder;
  return item;
}

// Hands the list to the block when it has items (result 1), else deletes it.
u32 HandOver(EventItemList* list, EventItemList** out) {
  if (list->IsEmpty()) {
    delete list;
    return 0;
  }
  *out = list;
  return 1;
}

void MarkFromLink(EventItem2* item, QDBasicClient* link) {
  item->full_path = item->folder + item->time_name;
  const u32 token = link->link_handle();
  item->SetFromLink(token != 0 ? token : 1);
}

// The log folder of the list: the folder the log writers of a server use.
std::string LogListFolder(u32 selector) {
  if (selector == 0 && !IsUncFolder(g_strProgramFolder)) {
    const std::string location = Setting(g_strWindowsFolder + "QenMulti.ini", "MDB", "Location");
    if (!location.empty()) return location.back() == '\\' ? location + "DataBase\\" : location + "\\DataBase\\";
  }
  const std::string folder = g_strProgramFolder + "DataBase\\";
  return DirectoryExists(folder.c_str(), TRUE, 0, nullptr) ? folder : g_strProgramFolder;
}

// A slot's time is held to the bound of one year of half hours.
constexpr u32 kMaxObjectIndexSlots = 366 * 48;

}  // namespace

std::string NetOtherLogListFolder(u32 selector) { return LogListFolder(selector); }

namespace NetOtherCmd {

// --- 3: log and log-database files ------------------------------------------------

u32 ListLogFilesLocal(void* /*context*/, void* parameters) {
  auto* p = static_cast<NetOtherFileListParams*>(parameters);
  if (p == nullptr) return 0;
  p->total = 0;
  p->result = nullptr;
  const std::string folder = LogListFolder(p->selector);
  EventItemList* list = NewEventItemList();
  if (list == nullptr) return 0;
  const QD_TimeRange range(p->from, p->to);
  const int low_year = p->from.wYear;
  const int high_year = p->to.wYear;
  QDFileFind find;
  BOOL working = find.FindFile((folder + "*.*").c_str(), 0);
  u64 total = 0;
  while (working) {
    working = find.FindNextFile();
    if (find.IsDots() || find.IsDirectory()) continue;
    const std::string name = find.GetFileName();
    const std::string lower = Lower(name);
    bool taken = false;
    if (lower.find(".mdb") != std::string::npos &&
        (lower.find("pos") != std::string::npos || lower.find("sys") != std::string::npos)) {
      if (range.IsUnset()) {
        taken = true;
      } else if (lower.size() >= 11) {
        QD_Time date;
        QD_Time::ParseText(lower.c_str() + 3, 8, &date);
        taken = !date.IsZero() && range.ContainsDate(date);
      }
    } else if (lower.find(".log") != std::string::npos) {
      i64 year = -2;
      if (lower.find("backup") != std::string::npos || lower.find("delete") != std::string::npos)
        year = NumberAt(lower, 6, 4);
      else if (lower.find("merge") != std::string::npos)
        year = NumberAt(lower, 5, 4);
      if (year != -2) taken = range.IsUnset() || (year >= low_year && year <= high_year);
    }
    if (!taken) continue;
    if (list->Add(FileItem(kMediaLogFile, find.GetLength(), name, folder)) < 0) break;
    total += static_cast<u32>(find.GetLength());
  }
  p->total = total;
  return HandOver(list, &p->result);
}

u32 ListLogFilesRemote(void* context, void* parameters) {
  auto* p = static_cast<NetOtherFileListParams*>(parameters);
  if (p == nullptr) return 0;
  p->total = 0;
  p->result = nullptr;
  QDBasicClient* link = LinkOf(context);
  if (link == nullptr || link->GetPeerVersion() < kSessionVersionLogFileList) return 0;
  std::vector<u8> reply;
  if (!NetOtherAsk(link, BuildMsgSession6Req(p->from, p->to).release(), &reply)) return 0;
  SessionLogFileList files;
  if (!ReadMsgSession6Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), &files) || files.count == 0)
    return 0;
  EventItemList* list = NewEventItemList();
  if (list == nullptr) return 0;
  const std::string folder(files.folder);
  u64 total = 0;
  for (u32 i = 0; i < files.count; ++i) {
    EventItem2 item = FileItem(kMediaLogFile, files.Size(i), SessionLogFileName(files.Number(i)), folder);
    MarkFromLink(&item, link);
    if (list->Add(item) < 0) break;
    total += files.Size(i);
  }
  p->total = total;
  return HandOver(list, &p->result);
}

// --- 4: object-index files ----------------------------------------------------------

u32 ListObjectIndexFilesLocal(void* /*context*/, void* parameters) {
  auto* p = static_cast<NetOtherFileListParams*>(parameters);
  if (p == nullptr) return 0;
  p->total = 0;
  p->result = nullptr;
  if (p->camera_index > 63) return 0;  // cameras 1 to 64
  const int camera = static_cast<int>(p->camera_index) + 1;
  char cam[16];
  std::snprintf(cam, sizeof(cam), "Cam%02d\\", camera);
  std::string folder;
  bool flat = false;
  if (p->selector == 0 && !IsUncFolder(g_strProgramFolder)) {
    const std::string save = Setting(g_strProgramFolder + "QenObjectIndex.ini", "ObjectIndex", "SavePath");
    if (save.empty()) return 0;
    folder = save + (save.back() == '\\' ? "" : "\\") + "ObjectIndexAvi\\" + cam;
  } else {
    folder = g_strProgramFolder + "ObjectIndexAvi\\" + cam;
    if (!DirectoryExists(folder.c_str(), TRUE, 0, nullptr)) {
      folder = g_strProgramFolder;
      flat = true;
    }
  }
  EventItemList* list = NewEventItemList();
  if (list == nullptr) return 0;
  QD_Time t = p->from;
  t.wMinute = t.wMinute < 30 ? 0 : 30;
  u64 total = 0;
  std::string day_folder;
  bool day_exists = false;
  u32 day_key = 0xFFFFFFFF;
  for (u32 slot = 0; slot < kMaxObjectIndexSlots; ++slot) {
    char name[64];
    std::string where = folder;
    if (flat) {
      std::snprintf(name, sizeof(name), "Cam%02d%%%04u-%02u-%02u%%%02u-%02u.dat", camera, t.wYear, t.wMonth, t.wDay,
                    t.wHour, t.wMinute);
    } else {
      char date[32];
      std::snprintf(date, sizeof(date), "%04u-%02u-%02u\\", t.wYear, t.wMonth, t.wDay);
      std::snprintf(name, sizeof(name), "%02u-%02u.dat", t.wHour, t.wMinute);
      where += date;
      // Days without a folder are skipped at once.
      const u32 key = t.ToYmdNumber();
      if (key != day_key) {
        day_key = key;
        day_folder = where;
        day_exists = DirectoryExists(day_folder.c_str(), TRUE, 0, nullptr) != FALSE;
      }
    }
    plat::FileStatus status;
    if ((flat || day_exists) && plat::GetFileStatus(where + name, &status)) {
      if (list->Add(FileItem(kMediaObjectIndex, status.size, name, where)) < 0) break;
      total += static_cast<u32>(status.size);
    }
    const QD_Time before = t;
    t.AddMinutes(30);
    if (!(t < p->to) || !(before < t)) break;
  }
  p->total = total;
  if (total == 0) {
    delete list;
    return 0;
  }
  p->result = list;
  return 1;
}

u32 ListObjectIndexFilesRemote(void* context, void* parameters) {
  auto* p = static_cast<NetOtherFileListParams*>(parameters);
  if (p == nullptr) return 0;
  p->total = 0;
  p->result = nullptr;
  QDBasicClient* link = LinkOf(context);
  std::vector<u8> reply;
  if (!NetOtherAsk(link, BuildMsgSession5Req(static_cast<u8>(p->camera_index), p->from, p->to).release(), &reply))
    return 0;
  SessionObjIdxList files;
  if (!ReadMsgSession5Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), &files) || files.count < 1)
    return 0;
  EventItemList* list = NewEventItemList();
  if (list == nullptr) return 0;
  u64 total = 0;
  for (u32 i = 0; i < files.count; ++i) {
    const QD_Time time = files.Time(i);
    EventItem2 item = FileItem(kMediaObjectIndex, files.Size(i), SessionObjIdxFileName(time),
                               SessionObjIdxFileFolder(files.folder, time));
    MarkFromLink(&item, link);
    if (list->Add(item) < 0) break;
    total += files.Size(i);
  }
  p->total = total;
  if (total == 0) {
    delete list;
    return 0;
  }
  p->result = list;
  return 1;
}

// --- 10: bookmarks --------------------------------------------------------------------

u32 ListBookmarksLocal(void* /*context*/, void* parameters) {
  auto* p = static_cast<NetOtherBookmarkParams*>(parameters);
  if (p == nullptr) return 0;
  p->total = 0;
  p->result = nullptr;
  std::string pattern;
  if (p->selector == 0 && !IsUncFolder(g_strProgramFolder)) {
    const std::string dom = Setting(g_strWindowsFolder + "QenMulti.ini", "General", "DOM");
    if (dom.empty()) pattern = g_strProgramFolder + "BookMark\\*.*";
    else pattern = dom + (dom.back() == '\\' ? "" : "\\") + "BookMark\\*.*";
  } else {
    const std::string folder = g_strProgramFolder + "BookMark\\";
    pattern = DirectoryExists(folder.c_str(), TRUE, 0, nullptr) ? folder + "*.*" : g_strProgramFolder + "*.*";
  }
  EventItemList* list = NewEventItemList();
  if (list == nullptr) return 0;
  QDFileFind find;
  BOOL working = find.FindFile(pattern.c_str(), 0);
  u64 total = 0;
  while (working) {
    working = find.FindNextFile();
    if (find.IsDots() || find.IsDirectory()) continue;
    EventItem2 item = FileItem(kMediaBookmark, find.GetLength(), find.GetFileName(), find.GetRoot());
    item.full_path = find.GetFilePath();
    if (list->Add(item) < 0) break;
    total += static_cast<u32>(find.GetLength());
  }
  p->total = total;
  if (total == 0) {
    delete list;
    return 0;
  }
  p->result = list;
  return 1;
}

u32 ListBookmarksRemote(void* context, void* parameters) {
  auto* p = static_cast<NetOtherBookmarkParams*>(parameters);
  if (p == nullptr) return 0;
  p->total = 0;
  p->result = nullptr;
  QDBasicClient* link = LinkOf(context);
  if (link == nullptr || link->GetPeerVersion() < kSessionVersionBookmarks) return 0;
  std::vector<u8> reply;
  if (!NetOtherAsk(link, BuildMsgSession19Req(static_cast<u8>(p->selector)).release(), &reply)) return 0;
  SessionBookmarkList marks;
  if (!ReadMsgSession19Reply(NetMsg(reply.data(), static_cast<u32>(reply.size())), &marks) || marks.count == 0)
    return 0;
  EventItemList* list = NewEventItemList();
  if (list == nullptr) return 0;
  const std::string folder(marks.text);
  u64 total = 0;
  for (u32 i = 0; i < marks.count && i < marks.names.size(); ++i) {
    EventItem2 item = FileItem(kMediaBookmark, marks.Value(i), std::string(marks.names[i]), folder);
    MarkFromLink(&item, link);
    if (list->Add(item) < 0) break;
    total += marks.Value(i);
  }
  p->total = total;
  if (total == 0) {
    delete list;
    return 0;
  }
  p->result = list;
  return 1;
}

}  // namespace NetOtherCmd
