// qdlql storage HOST[:PORT] USER [--date YYYYMMDD]: logged in to a storage-mode
// server (with a storage session of its own), lists the storage system's hosts,
// the cameras of each, their recording dates and the events of a day, through
// the database commands over the link (host and camera information, storage
// queries of kind 99).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QDLQLServer.h"
#include "client/qd_client.h"
#include "commands/net_command_table.h"
#include "commands/net_db_params.h"
#include "commands/net_db_storage.h"
#include "eventdb/event_item_list.h"
#include "eventdb/month_days.h"
#include "tools/qdlql/command.h"
#include "tools/qdlql/command_line.h"
#include "tools/qdlql/session.h"
#include "tools/qdlql/terminal_text.h"

namespace qdlql {
namespace {

// The texts of a block of n terminated texts (the block's own bound kept).
std::vector<std::string> Texts(const char* block, std::size_t n, std::size_t bytes) {
  // The result has exactly n entries whatever the block holds: "a\0bc\0" with n = 3 gives "a",
  // "bc" and "". A null block gives n empty texts.
  std::vector<std::string> out;
  for (std::size_t at = 0; block != nullptr && at < bytes && out.size() < n;) {
    // Bounded by the bytes left, so a last text without a terminator ends with the block.
    const std::size_t len = ::strnlen(block + at, bytes - at);
    out.emplace_back(block + at, len);
    at += len + 1;
  }
  // Callers index up to n without a check of their own, so missing texts are filled in as empty
  // ones.
  out.resize(n);
  return out;
}

// QenFreeArray gets the address of this parameter, a copy; the caller's own pointer is not reset
// and must not be used afterwards.
void FreeArray(u32 type, void* block) {
  if (block != nullptr) QenFreeArray(type, &block);
}

// A host uses both texts, a camera only the first. A host's number and first text together are
// what the camera and storage queries name it by.
struct Entry {
  u16 number;
  std::string first, second;
};

std::vector<Entry> Hosts(QDClient* link, bool* ok) {
  NetDbContext ctx{};
  ctx.link = link;
  NetDbNvrHostParams p{};
  p.timeout_s = 5;
  // The return value is the number of hosts, so 0 is reported as not ok.
  const u32 n = QenNetDB_Command2(NETDB_GET_NVR_HOST_INFO, &ctx, &p);
  *ok = n != 0;
  std::vector<Entry> hosts;
  // Two texts per host: its second, then its first.
  std::size_t bytes = 0;
  // No total length is read for this block, so it is found by stepping over 2 * n terminated
  // texts. For one host with "xy" and "abc" the steps end at 3 and 7, and bytes becomes 7.
  for (std::size_t i = 0, seen = 0; p.texts != nullptr && seen < 2 * n; ++seen) {
    i += std::strlen(p.texts + i) + 1;
    bytes = i;
  }
  const std::vector<std::string> texts = Texts(p.texts, 2 * n, bytes);
  // Host i has its second text at 2 * i and its first at 2 * i + 1, so host 1 takes texts 3 and 2.
  // All are copied into strings before the arrays are freed below.
  for (u32 i = 0; i < n; ++i) hosts.push_back({p.numbers[i], texts[2 * i + 1], texts[2 * i]});
  FreeArray(kFreeArrayU16, p.numbers);
  FreeArray(kFreeArrayTexts, p.texts);
  return hosts;
}

std::vector<Entry> Cameras(QDClient* link, const Entry& host, bool* ok) {
  NetDbContext ctx{};
  ctx.link = link;
  NetDbNvrCameraParams p{};
  p.query = host.number;
  // Points into the caller's Entry, which has to outlive the call.
  p.query_text = host.first.c_str();
  const u32 n = QenNetDB_Command2(NETDB_GET_NVR_CAMERA_INFO, &ctx, &p);
  *ok = n != 0;
  // Here the reply states the length of the block, so no walk over the texts is needed as in
  // Hosts.
  const std::vector<std::string> texts = Texts(p.texts, n, p.text_length);
  std::vector<Entry> cameras;
  for (u32 i = 0; i < n; ++i) cameras.push_back({p.numbers[i], texts[i], {}});
  FreeArray(kFreeArrayU16, p.numbers);
  FreeArray(kFreeArrayTexts, p.texts);
  return cameras;
}

// The storage system's servers (list selector 0) as "address name" lines.
std::vector<std::string> Servers(QDClient* link) {
  NetDbContext ctx{};
  ctx.link = link;
  NetDbNvrServerParams p{};
  // There is no ok flag: a failed call and an empty list both give no lines, and RunStorage just
  // prints a count of 0.
  const u32 n = QenNetDB_Command2(NETDB_GET_NVR_SERVER_LIST, &ctx, &p);
  const std::vector<std::string> addresses = Texts(p.first, n, p.first_length);
  const std::vector<std::string> names = Texts(p.second, n, p.second_length);
  std::vector<std::string> lines;
  for (u32 i = 0; i < n; ++i) lines.push_back(addresses[i] + ":" + std::to_string(p.values[i]) + " " + names[i]);
  // The numbers are not printed but still have to be given back with the other arrays.
  FreeArray(kFreeArrayU16, p.numbers);
  FreeArray(kFreeArrayU32, p.values);
  FreeArray(kFreeArrayTexts, p.first);
  FreeArray(kFreeArrayTexts, p.second);
  return lines;
}

// One camera's storage query on the server, closed at the end.
class StorageQuery {
 public:
  // A failed open cannot be returned from a constructor, so the caller asks open() and finds
  // dates() empty.
  StorageQuery(QDClient* link, const Entry& host, u32 camera) {
    ctx_.kind = kNetDbStorageQuery;
    ctx_.link = link;
    NetDbOpenParams p{};
    p.channel = camera;
    p.param_byte = host.number;
    p.name = host.first.c_str();
    if (QenNetDB_Command2(NETDB_OPEN, &ctx_, &p) == 0) return;
    if (p.day_lists != nullptr) {
      // Only the first day list is used, and its values are copied out before the block is freed.
      dates_ = p.day_lists[0].Values();
      FreeArray(kFreeArrayDayLists, p.day_lists);
    }
  }
  ~StorageQuery() {
    // Closes only what was opened; a zero handle means there is nothing to give back.
    if (ctx_.handle != 0) QenNetDB_Command2(NETDB_CLOSE, &ctx_, nullptr);
  }
  // A copy would hold the same handle and close it a second time.
  StorageQuery(const StorageQuery&) = delete;
  StorageQuery& operator=(const StorageQuery&) = delete;

  bool open() const { return ctx_.handle != 0; }
  const std::vector<u32>& dates() const { return dates_; }

  // The events of a day as "time list size state" lines; false when none.
  bool Events(u32 date, std::vector<std::string>* lines) {
    NetDbLoadDateParams load{};
    load.from_date = date;
    // False means the load failed. A successful load may still add no lines, so the caller also
    // tests for an empty result.
    if (QenNetDB_Command2(NETDB_LOAD_DATE, &ctx_, &load) == 0) return false;
    // The lines of list0 come first, then those of list1; they are not merged by time.
    for (void* list : {load.list0, load.list1}) {
      for (const EventItem2& item : static_cast<EventItemList*>(list)->Items()) {
        const std::string& t = item.time_name;
        char line[128];
        // The precisions cut fixed pieces from the digits: 20240301093005007 prints as 2024-03-01
        // 09:30:05, without the milliseconds.
        std::snprintf(line, sizeof(line), "%.4s-%.2s-%.2s %.2s:%.2s:%.2s  %-12s  %10u bytes  state %u",
                      t.c_str(), t.c_str() + 4, t.c_str() + 6, t.c_str() + 8, t.c_str() + 10, t.c_str() + 12,
                      item.folder_kind == 1 ? "repeated" : "ordinary", item.media_size, item.state);
        if (t.size() >= 14) lines->push_back(line);
      }
      // The items were turned into strings above, so the list can go now.
      FreeArray(kFreeArrayEventItemList, list);
    }
    return true;
  }

 private:
  NetDbContext ctx_{};
  std::vector<u32> dates_;
};

// Walks from hosts to cameras to dates to events, printing as it goes. One login serves the whole
// walk, and each level's answer supplies the number and text that the next level asks with.
int RunStorage(int argc, char** argv) {
  SessionOptions options;
  std::string date_text;
  CommandLine cli("storage", "HOST[:PORT] USER [--date YYYYMMDD] [options]",
                  "Logs in to a storage-mode server and lists the storage system's servers and\n"
                  "hosts, the cameras of each with their recording dates, and the events of the\n"
                  "newest date (or of --date).");
  cli.AddSession(&options);
  cli.app().add_option("--date", date_text, "the day whose events are listed (YYYYMMDD)");
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  u32 date = 0;
  if (!date_text.empty()) {
    if (date_text.size() != 8 || !IsValidDateText(date_text))
      return cli.Fail("--date: " + date_text + " is not a date YYYYMMDD");
    // A date of 0 stands for no --date and makes each camera use its own newest day.
    date = static_cast<u32>(DateTextNumber(date_text));
  }
  // The storage queries name the link's storage session: the login asks for one.
  options.extra_id = "qdlql";
  Session session;
  const int status = session.Open(options);
  if (status != 0) return status;
  QDClient* client = session.client();
  bool ok = false;
  const std::vector<Entry> hosts = Hosts(client, &ok);
  // Without hosts there is nothing to walk, so this ends the run, while a missing server list does
  // not.
  if (!ok) {
    std::fprintf(stderr, "qdlql storage: the server did not list the storage system's hosts\n");
    return kExitFailed;
  }
  const std::vector<std::string> servers = Servers(client);
  std::printf("storage servers: %zu\n", servers.size());
  for (const std::string& line : servers) std::printf("  %s\n", EscapeText(line).c_str());
  std::printf("hosts: %zu\n", hosts.size());
  bool all = true;
  for (const Entry& host : hosts) {
    std::printf("  host %u: %s (%s)\n", host.number, EscapeText(host.first).c_str(),
                EscapeText(host.second).c_str());
    const std::vector<Entry> cameras = Cameras(client, host, &ok);
    if (!ok) {
      std::fprintf(stderr, "qdlql storage: the server did not list the cameras of %s\n",
                   EscapeText(host.first).c_str());
      // One host without a camera list does not stop the others, but it turns the final exit
      // status into a failure.
      all = false;
      continue;
    }
    for (const Entry& camera : cameras) {
      std::printf("    camera %u: %s\n", camera.number, EscapeText(camera.first).c_str());
      // Lives for one turn of the loop, so its destructor closes this camera's query before the
      // next one opens, also on the continue paths.
      StorageQuery query(client, host, camera.number);
      if (!query.open() || query.dates().empty()) {
        std::printf("      no recording dates\n");
        continue;
      }
      std::printf("      dates:");
      for (u32 d : query.dates()) std::printf(" %08u", d);
      std::printf("\n");
      // A given date is asked of each camera even if it is not among the dates printed; otherwise
      // the last entry of the list is taken as the newest.
      const u32 day = date != 0 ? date : query.dates().back();
      std::vector<std::string> lines;
      if (!query.Events(day, &lines) || lines.empty()) {
        std::printf("      no events on %08u\n", day);
        continue;
      }
      std::printf("      events of %08u: %zu\n", day, lines.size());
      for (const std::string& line : lines) std::printf("        %s\n", EscapeText(line).c_str());
    }
  }
  std::fflush(stdout);
  return all ? 0 : kExitFailed;
}

const CommandRegistrar kStorage({"storage", "list a storage system's hosts, cameras, dates and events", RunStorage});

}  // namespace
}  // namespace qdlql
