// qdlql protect | unprotect | delete: changes a remote camera's events by their
// times or by a whole day, over one logged-in link, and reads the day back to
// report what the server now holds. Deleting asks first on a terminal.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "QDLQLServer.h"
#include "client/qd_client.h"
#include "commands/free_array.h"
#include "commands/net_command_table.h"
#include "commands/net_db_change.h"
#include "commands/net_db_params.h"
#include "eventdb/event_item_list.h"
#include "eventdb/month_days.h"
#include "tools/qdlql/command.h"
#include "tools/qdlql/session.h"

namespace qdlql {
namespace {

enum class Change { kProtect, kUnprotect, kDelete };

// One remote camera database, closed at the end.
class RemoteDb {
 public:
  RemoteDb(QDClient* link, u32 camera) {
    ctx_.kind = kNetDbEventFile;
    ctx_.link = link;
    NetDbOpenParams p{};
    p.channel = camera;
    if (QenNetDB_Command2(NETDB_OPEN, &ctx_, &p) == 0) return;
    if (p.day_lists != nullptr) {
      void* lists = p.day_lists;
      QenFreeArray(kFreeArrayDayLists, &lists);
    }
  }
  ~RemoteDb() {
    if (ctx_.handle != 0) QenNetDB_Command2(NETDB_CLOSE, &ctx_, nullptr);
  }
  RemoteDb(const RemoteDb&) = delete;
  RemoteDb& operator=(const RemoteDb&) = delete;
  bool open() const { return ctx_.handle != 0; }
  NetDbContext* ctx() { return &ctx_; }

  // The server's events of a day (both lists), as copies.
  std::vector<EventItem2> Day(u32 date) {
    std::vector<EventItem2> out;
    NetDbLoadDateParams load{};
    load.from_date = date;
    load.force = 1;
    if (QenNetDB_Command2(NETDB_LOAD_DATE, &ctx_, &load) == 0) return out;
    for (void* list : {load.list0, load.list1}) {
      auto* items = static_cast<EventItemList*>(list);
      if (items == nullptr) continue;
      for (const EventItem2& item : items->Items()) {
        if (item.time_name.compare(0, 8, DateNumberText(date)) == 0) out.push_back(item);
      }
      void* free_list = items;
      QenFreeArray(kFreeArrayEventItemList, &free_list);
    }
    return out;
  }

 private:
  NetDbContext ctx_{};
};

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A camera number 1-64, or 0.
u32 CameraNumber(const std::string& text) {
  if (!AllDigits(text) || text.size() > 2) return 0;
  const u32 n = static_cast<u32>(std::atoi(text.c_str()));
  return n >= 1 && n <= 64 ? n : 0;
}

const char* Verb(Change change) {
  return change == Change::kProtect ? "protect" : change == Change::kUnprotect ? "unprotect" : "delete";
}

void Usage(Change change, bool to_stdout) {
  std::fprintf(to_stdout ? stdout : stderr,
               "usage: qdlql %s HOST[:PORT] USER CAMERA (--day YYYYMMDD | TIME...) [options]\n"
               "%s the events of a camera (1-64) on the server:\n"
               "those of a whole day, or those named by their times (YYYYMMDDhhmmss, 14 digits,\n"
               "or the 17-digit time name).\n"
               "Protected events are kept when a whole day is deleted.\n%s"
               "%s"
               "Exit status: 0 done; 1-4 as for login; %d the camera cannot be opened or\n"
               "nothing was changed; %d usage (or a deletion without a terminal or --yes);\n"
               "%d no password.\n",
               Verb(change),
               change == Change::kProtect     ? "Protects"
               : change == Change::kUnprotect ? "Removes the protection of"
                                              : "Deletes, with their media files,",
               kSessionUsage,
               change == Change::kDelete ? "  --yes               delete without asking (needed when not on a terminal)\n"
                                         : "",
               kExitFailed, kExitUsage, kExitNoPassword);
}

bool Confirm(const std::string& what) {
  std::fprintf(stderr, "Delete %s with their recordings? This cannot be undone. [y/N] ", what.c_str());
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

int Run(Change change, int argc, char** argv) {
  SessionOptions options;
  std::vector<std::string> rest;
  std::string day;
  bool yes = false;
  for (int i = 0; i < argc; ++i) {
    const int taken = TakeSessionArgument(argc, argv, &i, &options);
    if (taken == 1) continue;
    const std::string arg = argv[i];
    if (taken == 0 && arg == "--day" && i + 1 < argc) {
      day = argv[++i];
    } else if (taken == 0 && arg == "--yes" && change == Change::kDelete) {
      yes = true;
    } else if (taken == 0 && arg == "--help") {
      Usage(change, true);
      return 0;
    } else if (taken < 0 || arg[0] == '-') {
      Usage(change, false);
      return kExitUsage;
    } else {
      rest.push_back(arg);
    }
  }
  // CAMERA, then either --day or times (never both).
  bool ok = !options.target.empty() && !options.user.empty() && !rest.empty() && CameraNumber(rest[0]) != 0;
  const std::vector<std::string> times(rest.empty() ? rest.end() : rest.begin() + 1, rest.end());
  if (ok && !day.empty()) ok = times.empty() && day.size() == 8 && AllDigits(day) && IsValidDateText(day);
  if (ok && day.empty()) {
    ok = !times.empty();
    for (const std::string& t : times)
      ok = ok && (t.size() == 14 || t.size() == 17) && AllDigits(t) && IsValidDateText(t);
  }
  if (!ok) {
    if (!day.empty() && (day.size() != 8 || !AllDigits(day) || !IsValidDateText(day))) {
      std::fprintf(stderr, "qdlql: %s: a whole date YYYYMMDD is needed\n", day.c_str());
    }
    Usage(change, false);
    return kExitUsage;
  }
  const u32 camera = CameraNumber(rest[0]);
  if (change == Change::kDelete && !yes) {
    if (::isatty(STDIN_FILENO) == 0) {
      std::fprintf(stderr, "qdlql: not deleting without a terminal to ask on; give --yes\n");
      return kExitUsage;
    }
    const std::string what = !day.empty() ? "every unprotected event of camera " + std::to_string(camera) + " on " + day
                                          : std::to_string(times.size()) + " event(s) of camera " +
                                                std::to_string(camera);
    if (!Confirm(what)) {
      std::fprintf(stderr, "qdlql: nothing deleted\n");
      return kExitFailed;
    }
  }
  Session session;
  if (const int status = session.Open(options); status != 0) return status;
  RemoteDb db(session.client(), camera);
  if (!db.open()) {
    std::fprintf(stderr, "qdlql: camera %u has no event database the server lets you open\n", camera);
    return kExitFailed;
  }
  const u32 state = change == Change::kProtect ? u32{kEventProtected} : u32{kEventNormal};
  u32 done = 0;
  if (!day.empty()) {
    const u32 date = static_cast<u32>(DateTextNumber(day));
    if (change == Change::kDelete) {
      NetDbDeleteUpToParams p{1, date, -1};
      done = QenNetDB_Command2(NETDB_DELETE_UP_TO, db.ctx(), &p);
    } else {
      for (u32 list : {0u, 1u}) {
        NetDbSetDayStateParams p{1, date, state, list};
        QenNetDB_Command2(NETDB_SET_DAY_STATE, db.ctx(), &p);
      }
      for (const EventItem2& e : db.Day(date)) {
        const bool is_protected = e.state == kEventProtected || e.state == kEventProtectedDamaged;
        done += (change == Change::kProtect) == is_protected ? 1 : 0;
      }
    }
  } else {
    EventItemList list;
    EventItemArray array;
    std::set<std::string> names;
    for (const std::string& t : times) {
      EventItem2* e = list.AddNew(nullptr);
      e->time_name = t;
      e->state = kEventNormal;
      names.insert(t.substr(0, 14));
    }
    for (int i = 0; i < list.GetCount(); ++i) array.Add(list.GetAt(i));
    if (change == Change::kDelete) {
      NetDbDeleteItemsParams p{};
      p.with_media = 1;
      p.items = &array;
      done = QenNetDB_Command2(NETDB_DELETE_ITEMS, db.ctx(), &p);
      for (const EventItem2& e : list.Items()) {
        if (e.state != kEventDeleted) std::fprintf(stderr, "qdlql: %s not deleted\n", e.time_name.c_str());
      }
    } else {
      NetDbSetItemsStateParams p{};
      p.write = 1;
      p.state = state;
      p.items = &array;
      QenNetDB_Command2(NETDB_SET_ITEMS_STATE, db.ctx(), &p);
      std::set<u32> dates;
      for (const std::string& t : times) dates.insert(static_cast<u32>(DateTextNumber(t)));
      for (u32 date : dates) {
        for (const EventItem2& e : db.Day(date)) {
          if (names.count(e.time_name.substr(0, 14)) == 0) continue;
          const bool is_protected = e.state == kEventProtected || e.state == kEventProtectedDamaged;
          done += (change == Change::kProtect) == is_protected ? 1 : 0;
        }
      }
    }
  }
  const char* past = change == Change::kProtect ? "protected" : change == Change::kUnprotect ? "unprotected" : "deleted";
  std::printf("%s %u event(s)\n", past, done);
  std::fflush(stdout);
  return done > 0 ? 0 : kExitFailed;
}

int RunProtect(int argc, char** argv) { return Run(Change::kProtect, argc, argv); }
int RunUnprotect(int argc, char** argv) { return Run(Change::kUnprotect, argc, argv); }
int RunDelete(int argc, char** argv) { return Run(Change::kDelete, argc, argv); }
void ProtectUsage(bool to_stdout) { Usage(Change::kProtect, to_stdout); }
void UnprotectUsage(bool to_stdout) { Usage(Change::kUnprotect, to_stdout); }
void DeleteUsage(bool to_stdout) { Usage(Change::kDelete, to_stdout); }

const CommandRegistrar kProtectCommand({"protect", "protect a camera's events by time or day", RunProtect,
                                        ProtectUsage});
const CommandRegistrar kUnprotectCommand({"unprotect", "remove the protection of a camera's events", RunUnprotect,
                                          UnprotectUsage});
const CommandRegistrar kDeleteCommand({"delete", "delete a camera's events and recordings by time or day",
                                       RunDelete, DeleteUsage});

}  // namespace
}  // namespace qdlql
