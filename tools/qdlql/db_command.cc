// qdlql cameras | days | events: a remote recorder's event databases through the
// database commands over one logged-in link: the cameras with recordings, the
// recorded days of a month and the events of a day.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "QDLQLServer.h"
#include "client/qd_client.h"
#include "commands/net_command_table.h"
#include "commands/net_db_params.h"
#include "eventdb/event_item_list.h"
#include "eventdb/month_days.h"
#include "protocol/db_messages.h"
#include "tools/qdlql/command.h"
#include "tools/qdlql/command_line.h"
#include "tools/qdlql/session.h"

namespace qdlql {
namespace {

// One remote camera database, closed at the end.
class RemoteCamera {
 public:
  // The constructor has no way to return an error, so callers test open(), which reads the handle
  // that the open command leaves in ctx_. When the command fails, the name and the days stay
  // empty. The link is borrowed, and the destructor sends its close over it, so the session must
  // outlive this object; the commands below get that by declaring the session first.
  RemoteCamera(QDClient* link, u32 camera) {
    ctx_.kind = kNetDbEventFile;
    ctx_.link = link;
    NetDbOpenParams p{};
    p.channel = camera;
    p.channel_kind = 0;
    u8 result[kNetDbResultBlockSize] = {};
    p.result_block = result;
    if (QenNetDB_Command2(NETDB_OPEN, &ctx_, &p) == 0) return;
    const char* name = reinterpret_cast<const char*>(result + kNetDbResultNameOffset);
    // The name is copied because the result block is a local array that ends with the constructor.
    // The limit of 35 bytes bounds the read when the field carries no terminating zero.
    name_.assign(name, ::strnlen(name, 35));
    if (p.day_lists != nullptr) {
      days_ = p.day_lists[0].Values();
      // The days were taken into days_ first, since the lists are released here. The free call
      // takes a void**, so it gets a copy of the pointer; p.day_lists must not be used after it.
      void* lists = p.day_lists;
      QenFreeArray(kFreeArrayDayLists, &lists);
    }
  }
  ~RemoteCamera() {
    if (ctx_.handle != 0) QenNetDB_Command2(NETDB_CLOSE, &ctx_, nullptr);
  }
  // A copy would hold the same handle, and both destructors would then close it.
  RemoteCamera(const RemoteCamera&) = delete;
  RemoteCamera& operator=(const RemoteCamera&) = delete;

  bool open() const { return ctx_.handle != 0; }
  const std::string& name() const { return name_; }
  const std::vector<u32>& days() const { return days_; }
  NetDbContext* ctx() { return &ctx_; }

 private:
  NetDbContext ctx_{};
  std::string name_;
  std::vector<u32> days_;
};

std::string Stamp(const QD_Time& t) {
  // A zero time prints as a dash. Any other time with a four-digit year gives 23 characters, the
  // width of the start and end columns in RunEvents.
  if (t.IsZero()) return "-";
  char text[64];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

const char* StateText(u32 state) {
  // The state is the index, so the order of the texts matters: 4 gives "protected" and 7 gives
  // "protected+damaged". Values from 8 up are caught below instead of reading past the table.
  static const char* const kTexts[] = {"deleted", "normal", "damaged", "normal", "protected", "fixed", "fixed",
                                       "protected+damaged"};
  return state < 8 ? kTexts[state] : "unknown";
}

// CAMERA as the next positional, a number 1-64.
void AddCamera(CommandLine* cli, u32* camera) {
  // The option is bound to the caller's variable and filled during Parse, so that variable must
  // live until then. Positionals are matched in the order they are added, which is why callers add
  // CAMERA after the session options and before the date.
  cli->app().add_option("CAMERA", *camera, "the camera, 1-64")->required()->check(CLI::Range(1, 64));
}

bool HasCamera(const UserBlock& block, u32 camera) {
  // Cameras count from 1 but bits from 0, in words of 16: camera 18 has index 17, so word 1, bit
  // 1. Camera 0 would wrap to a huge index, so the argument must be 1-64.
  return (block.camera_mask0[(camera - 1) / 16] >> ((camera - 1) % 16) & 1) != 0;
}

// --- cameras ---------------------------------------------------------------------------

int RunCameras(int argc, char** argv) {
  SessionOptions options;
  CommandLine cli("cameras", "HOST[:PORT] USER [options]",
                  "Lists the cameras of a recorder the user may see that have an event database:\n"
                  "number, name, recorded days and the first and last of them.");
  cli.AddSession(&options);
  // A negative result from Parse means "go on"; zero or more is the exit status to return at once.
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  Session session;
  if (const int status = session.Open(options); status != 0) return status;
  const UserBlock block = session.client()->user_block();
  int listed = 0;
  for (u32 camera = 1; camera <= 64; ++camera) {
    if (!HasCamera(block, camera)) continue;
    // The object lives for one pass of the loop, so one database is closed before the next is
    // opened. Cameras outside the user's mask are skipped before any open is sent.
    RemoteCamera db(session.client(), camera);
    if (!db.open()) continue;
    const std::vector<u32>& days = db.days();
    std::printf("camera %u: %s, %zu recorded days", camera, EscapeText(db.name()).c_str(), days.size());
    if (!days.empty()) std::printf(" (%08u .. %08u)", days.front(), days.back());
    std::printf("\n");
    ++listed;
  }
  if (listed == 0) std::printf("no camera with recordings\n");
  std::fflush(stdout);
  return 0;
}

// --- days ------------------------------------------------------------------------------

int RunDays(int argc, char** argv) {
  SessionOptions options;
  u32 camera = 0;
  std::string month_text;
  CommandLine cli("days", "HOST[:PORT] USER CAMERA [YYYYMM] [options]",
                  "Lists the recorded days of a camera (1-64), of one month when YYYYMM is given,\n"
                  "as the server's month/day index gives them.");
  cli.AddSession(&options);
  AddCamera(&cli, &camera);
  cli.app().add_option("YYYYMM", month_text, "only the days of this month");
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  int year = 0, month = 0;
  if (!month_text.empty() && (month_text.size() != 6 || !ParseMonthText(month_text, &year, &month))) {
    return cli.Fail("YYYYMM must be a month such as 200901: " + EscapeText(month_text));
  }
  Session session;
  if (const int status = session.Open(options); status != 0) return status;
  RemoteCamera db(session.client(), camera);
  if (!db.open()) {
    std::fprintf(stderr, "qdlql: camera %u has no event database the server lets you open\n", camera);
    return kExitFailed;
  }
  // The days after the last day of the month before (the server walks its index).
  const u32 first = !month_text.empty() ? static_cast<u32>(year * 10000 + month * 100) : 0;
  NetDbDaysAfterParams p{};
  p.date = first;
  std::vector<u32> days;
  if (QenNetDB_Command2(NETDB_GET_DAYS_AFTER, db.ctx(), &p) != 0 && p.days != nullptr) days = p.days->Values();
  void* list = p.days;
  QenFreeArray(kFreeArrayU32List, &list);
  int shown = 0;
  for (u32 day : days) {
    // The request sets no upper end, so days of later months can come too: for 200901, day
    // 20090203 gives 200902 and is skipped. Going on instead of stopping means the list need not
    // be sorted.
    if (first != 0 && day / 100 != first / 100) continue;
    std::printf("%08u\n", day);
    ++shown;
  }
  if (shown == 0) std::printf("no recorded days\n");
  std::fflush(stdout);
  return 0;
}

// --- events ----------------------------------------------------------------------------

int RunEvents(int argc, char** argv) {
  SessionOptions options;
  u32 camera = 0;
  std::string day;
  CommandLine cli("events", "HOST[:PORT] USER CAMERA YYYYMMDD [options]",
                  "Lists the events of a camera's day (with those of the last minutes of the day\n"
                  "before that reach into it): start, end, state, kind and media file.");
  cli.AddSession(&options);
  AddCamera(&cli, &camera);
  cli.app().add_option("YYYYMMDD", day, "the day")->required();
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  // The tests run left to right, so the text is turned into a number only after its length and
  // form have passed.
  if (day.size() != 8 || !IsValidDateText(day) || !IsWholeDbDate(static_cast<u32>(DateTextNumber(day)))) {
    return cli.Fail("YYYYMMDD must be a day such as 20090102: " + EscapeText(day));
  }
  const u32 date = static_cast<u32>(DateTextNumber(day));
  Session session;
  if (const int status = session.Open(options); status != 0) return status;
  RemoteCamera db(session.client(), camera);
  if (!db.open()) {
    std::fprintf(stderr, "qdlql: camera %u has no event database the server lets you open\n", camera);
    return kExitFailed;
  }
  NetDbLoadDateParams load{};
  load.from_date = date;
  // A zero result is reported as a day without events and ends with status 0, not as a failure.
  if (QenNetDB_Command2(NETDB_LOAD_DATE, db.ctx(), &load) == 0) {
    std::printf("no events on %08u\n", date);
    std::fflush(stdout);
    return 0;
  }
  // The exact start of each event (the day list names events to the second):
  // the events overlapping the day, from the lead-in minutes of the day before.
  std::map<std::pair<u32, std::string>, QD_Time> exact;
  for (u32 list : {0u, 1u}) {
    NetDbRangeParams range{};
    range.list = list;
    range.from = QD_Time(day + "000000000");
    // For 20090102 the range starts at 23:54:55 on 1 January, so events that began shortly before
    // midnight get their exact start as well.
    range.from.AddSeconds(-305);
    range.to = QD_Time(day + "235959999");
    if (QenNetDB_Command2(NETDB_GET_ITEMS_IN_RANGE, db.ctx(), &range) == 0 || range.items == nullptr) continue;
    for (const EventItem2& item : range.items->Items()) {
      exact[{list, item.time_name.substr(0, 14)}] = QD_Time(item.time_name);
    }
    void* free_list = range.items;
    QenFreeArray(kFreeArrayEventItemList, &free_list);
  }
  std::printf("%-23s  %-23s  %-9s  %-20s  %s\n", "start", "end", "state", "kind", "media file");
  for (void* list : {load.list0, load.list1}) {
    auto* items = static_cast<EventItemList*>(list);
    for (const EventItem2& item : items->Items()) {
      // The start, end and file of each event come from the server's lookups.
      NetDbFileInfoParams info{};
      info.list = item.folder_kind;
      const auto known = exact.find({item.folder_kind, item.time_name.substr(0, 14)});
      // The folder kind serves as the list number in the key, so equal seconds in the two lists
      // stay apart. An event missing from the map is looked up at its whole second, with 000
      // milliseconds.
      info.time = known != exact.end() ? known->second : QD_Time(item.time_name.substr(0, 14) + "000");
      const bool facts = QenNetDB_Command2(NETDB_GET_FILE_INFO_AT_TIME, db.ctx(), &info) != 0;
      // The result of the path lookup is not tested; the zeroed buffer stays empty when nothing is
      // written, and the column then shows a dash.
      char path[kMaxPath] = {};
      NetDbFileAtTimeParams file{static_cast<i32>(item.folder_kind), kMaxPath, path, info.time};
      QenNetDB_Command2(NETDB_GET_FILE_AT_TIME, db.ctx(), &file);
      const std::string kind = std::string(item.media_type == 0 ? "video" : "audio") +
                               (item.folder_kind == 1 ? ", repeated hour" : "");
      // The temporary strings behind these c_str() calls live until the whole printf statement
      // ends. Moving one into a pointer variable before the call would leave it dangling.
      std::printf("%-23s  %-23s  %-9s  %-20s  %s\n", facts ? Stamp(info.start).c_str() : Stamp(info.time).c_str(),
                  facts ? Stamp(info.end).c_str() : "-", StateText(item.state), kind.c_str(),
                  path[0] != '\0' ? EscapeText(path).c_str() : "-");
    }
    // Each list is released after its last row is printed, since `item` refers into it.
    void* free_list = items;
    QenFreeArray(kFreeArrayEventItemList, &free_list);
  }
  std::fflush(stdout);
  return 0;
}

// These objects are built during static initialization, before main. The Run functions are local
// to this file, so a command without its registrar here cannot be reached.
const CommandRegistrar kCameras({"cameras", "list a recorder's cameras with recordings", RunCameras});
const CommandRegistrar kDays({"days", "list the recorded days of a camera", RunDays});
const CommandRegistrar kEvents({"events", "list the events of a camera's day", RunEvents});

}  // namespace
}  // namespace qdlql
