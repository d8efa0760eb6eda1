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
#include "tools/qdlql/command_line.h"
#include "tools/qdlql/session.h"

namespace qdlql {
namespace {

// Changes events of one camera on the server and prints how many. RunProtect, RunUnprotect and
// RunDelete hand their Change to Run, which checks the command line and, for a deletion without
// --yes, asks before it logs in and opens a RemoteDb. Deletions take their count from the
// command's return value, while protection changes are counted by reading the days back through
// RemoteDb::Day. The session is declared before the database, so that the database is closed while
// the link still exists.
enum class Change { kProtect, kUnprotect, kDelete };

// One remote camera database, closed at the end.
class RemoteDb {
 public:
  // A constructor has no result to return, so callers must test open() before using the database.
  // The day lists that come with the open reply are not needed here and are released at once.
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
    // An empty result can mean a day without events or a failed load; callers cannot tell the two
    // apart.
    std::vector<EventItem2> out;
    NetDbLoadDateParams load{};
    load.from_date = date;
    load.force = 1;
    if (QenNetDB_Command2(NETDB_LOAD_DATE, &ctx_, &load) == 0) return out;
    for (void* list : {load.list0, load.list1}) {
      auto* items = static_cast<EventItemList*>(list);
      if (items == nullptr) continue;
      for (const EventItem2& item : items->Items()) {
        // Keeps an event only if its time name begins with the day, so entries of other days in
        // the loaded lists are left out: for 20240307, a name starting with 20240306 is dropped.
        if (item.time_name.compare(0, 8, DateNumberText(date)) == 0) out.push_back(item);
      }
      // Released after the loop, because the items pushed to out are copied from this list.
      // QenFreeArray takes a pointer to a void pointer, hence the extra variable.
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
  // Two characters at most keep atoi in range. 07 gives 7, while 007 is refused for its length and
  // 65 by the range below.
  if (!AllDigits(text) || text.size() > 2) return 0;
  const u32 n = static_cast<u32>(std::atoi(text.c_str()));
  return n >= 1 && n <= 64 ? n : 0;
}

const char* Verb(Change change) {
  return change == Change::kProtect ? "protect" : change == Change::kUnprotect ? "unprotect" : "delete";
}

// The prompt goes to stderr, which leaves stdout to the result line. End of input counts as no,
// and so does any answer but y, Y or yes.
bool Confirm(const std::string& what) {
  std::fprintf(stderr, "Delete %s with their recordings? This cannot be undone. [y/N] ", what.c_str());
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

int Run(Change change, int argc, char** argv) {
  SessionOptions options;
  std::string camera_text, day;
  std::vector<std::string> times;
  bool yes = false;
  const std::string description =
      std::string(change == Change::kProtect     ? "Protects"
                  : change == Change::kUnprotect ? "Removes the protection of"
                                                 : "Deletes, with their media files,") +
      " the events of a camera (1-64) on the server:\n"
      "those of a whole day, or those named by their times (YYYYMMDDhhmmss, 14 digits,\n"
      "or the 17-digit time name).\n"
      "Protected events are kept when a whole day is deleted.";
  CommandLine cli(Verb(change), "HOST[:PORT] USER CAMERA (--day YYYYMMDD | TIME...) [options]", description.c_str());
  cli.AddSession(&options);
  cli.app().add_option("CAMERA", camera_text, "the camera, 1-64")->required();
  cli.app().add_option("TIME", times, "the times of the events");
  cli.app().add_option("--day", day, "every event of this day")->type_name("YYYYMMDD");
  if (change == Change::kDelete) {
    cli.app().add_flag("--yes", yes, "delete without asking (needed when not on a terminal)");
    cli.Footer("Without --yes a deletion asks on the terminal, and is refused (status 64)\n"
               "without one.\n" +
               std::string(kLoginStatusLines));
  }
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  // CAMERA, then either --day or times (never both).
  if (CameraNumber(camera_text) == 0) return cli.Fail("CAMERA must be a number from 1 to 64");
  if (!day.empty() && !times.empty()) return cli.Fail("--day and TIME go not together");
  // Length and digits are tested first, so IsValidDateText is given just eight digits here.
  if (!day.empty() && (day.size() != 8 || !AllDigits(day) || !IsValidDateText(day))) {
    return cli.Fail(EscapeText(day) + ": a whole date YYYYMMDD is needed");
  }
  if (day.empty() && times.empty()) return cli.Fail("--day YYYYMMDD or a TIME is needed");
  for (const std::string& t : times) {
    if ((t.size() != 14 && t.size() != 17) || !AllDigits(t) || !IsValidDateText(t)) {
      return cli.Fail(EscapeText(t) + ": a TIME is YYYYMMDDhhmmss or its 17-digit time name");
    }
  }
  const u32 camera = CameraNumber(camera_text);
  if (change == Change::kDelete && !yes) {
    // Standard input is tested because Confirm reads the answer from it. Without this check a
    // script's piped input could be taken as the answer.
    if (::isatty(STDIN_FILENO) == 0) {
      return cli.Fail("not deleting without a terminal to ask on; give --yes");
    }
    // The number is the count of times typed, before the server has been asked whether such events
    // exist.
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
  // Used by the protection changes alone; a deletion does not read it.
  const u32 state = change == Change::kProtect ? u32{kEventProtected} : u32{kEventNormal};
  u32 done = 0;
  if (!day.empty()) {
    const u32 date = static_cast<u32>(DateTextNumber(day));
    if (change == Change::kDelete) {
      NetDbDeleteUpToParams p{1, date, -1};
      done = QenNetDB_Command2(NETDB_DELETE_UP_TO, db.ctx(), &p);
    } else {
      // Sets the state in lists 0 and 1 in turn, the same pair that Day reads back. The results
      // are not used, since the count comes from that reading.
      for (u32 list : {0u, 1u}) {
        NetDbSetDayStateParams p{1, date, state, list};
        QenNetDB_Command2(NETDB_SET_DAY_STATE, db.ctx(), &p);
      }
      for (const EventItem2& e : db.Day(date)) {
        const bool is_protected = e.state == kEventProtected || e.state == kEventProtectedDamaged;
        // Counts events that now have the wanted state, including those that had it before. If a
        // day holds 10 events and 4 read back as protected, protect adds 4 and unprotect adds 6.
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
      // Only the first 14 digits are kept, so that a time given to the second matches a 17-digit
      // time name when the day is read back.
      names.insert(t.substr(0, 14));
    }
    // The array is handed to the command but the items stay in list, so list has to outlive the
    // call. It is filled after the last AddNew.
    for (int i = 0; i < list.GetCount(); ++i) array.Add(list.GetAt(i));
    if (change == Change::kDelete) {
      NetDbDeleteItemsParams p{};
      p.with_media = 1;
      p.items = &array;
      done = QenNetDB_Command2(NETDB_DELETE_ITEMS, db.ctx(), &p);
      // The command marks the items it deleted, so whatever is still in another state is named on
      // stderr.
      for (const EventItem2& e : list.Items()) {
        if (e.state != kEventDeleted) std::fprintf(stderr, "qdlql: %s not deleted\n", e.time_name.c_str());
      }
    } else {
      NetDbSetItemsStateParams p{};
      p.write = 1;
      p.state = state;
      p.items = &array;
      QenNetDB_Command2(NETDB_SET_ITEMS_STATE, db.ctx(), &p);
      // A set, so that several times on one day cause a single load: three times on two days read
      // two days, and no event is counted twice.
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
  // A run that counts nothing ends with kExitFailed, so a script can tell it from a change that
  // took effect.
  return done > 0 ? 0 : kExitFailed;
}

// Command::run is a plain function pointer without room for a Change, so each verb needs a
// function of its own.
int RunProtect(int argc, char** argv) { return Run(Change::kProtect, argc, argv); }
int RunUnprotect(int argc, char** argv) { return Run(Change::kUnprotect, argc, argv); }
int RunDelete(int argc, char** argv) { return Run(Change::kDelete, argc, argv); }

// The names have to match what Verb returns, since Verb supplies the name shown in the help and
// the error lines.
const CommandRegistrar kProtectCommand({"protect", "protect a camera's events by time or day", RunProtect});
const CommandRegistrar kUnprotectCommand({"unprotect", "remove the protection of a camera's events", RunUnprotect});
const CommandRegistrar kDeleteCommand({"delete", "delete a camera's events and recordings by time or day",
                                       RunDelete});

}  // namespace
}  // namespace qdlql
