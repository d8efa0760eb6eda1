// qdlql logs: the backup, delete and merge logs of a year on a recorder (the
// files it lists, after an optional record added through the link), and the
// records of a log file on this machine.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/qd_client.h"
#include "commands/free_array.h"
#include "commands/net_command_table.h"
#include "commands/net_log_commands.h"
#include "commands/net_other_commands.h"
#include "eventdb/event_item_list.h"
#include "media/log_files.h"
#include "platform/path_map.h"
#include "protocol/session_format.h"
#include "tools/qdlql/command.h"
#include "tools/qdlql/command_line.h"
#include "tools/qdlql/session.h"

namespace qdlql {
namespace {

bool ParseNumber(const char* text, u64 low, u64 high, u64* out) {
  // Only plain digits pass, so signs, blanks and an empty text are refused, though leading zeros
  // are allowed. On failure *out keeps its value, and callers rely on their own start value.
  if (text == nullptr || *text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  // Ten digits are at most 9999999999, which fits in 64 bits, so strtoull cannot overflow.
  if (std::strlen(text) > 10) return false;
  const u64 value = std::strtoull(text, nullptr, 10);
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

// "1,3,64" as a camera mask; false for anything else.
bool ParseCameras(const std::string& text, u64* mask) {
  *mask = 0;
  size_t at = 0;
  // The test is <= so that a trailing comma is caught: for "1," the next start equals the length,
  // the piece is empty and ParseNumber refuses it. "1,3,64" sets bits 0, 2 and 63, and a repeated
  // number changes nothing. After a false result the mask may hold the earlier cameras.
  while (at <= text.size()) {
    const size_t comma = text.find(',', at);
    const std::string one = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    u64 n = 0;
    if (!ParseNumber(one.c_str(), 1, 64, &n)) return false;
    *mask |= 1ull << (n - 1);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return true;
}

std::string CameraText(u64 mask) {
  std::string out;
  for (int n = 1; n <= 64; ++n) {
    // This is the reverse of ParseCameras, without ranges: a mask of 5 has bits 0 and 2 and gives
    // "1,3".
    if ((mask >> (n - 1) & 1) == 0) continue;
    if (!out.empty()) out += ",";
    out += std::to_string(n);
  }
  return out.empty() ? "-" : out;
}

int ReadLocal(const std::string& file) {
  std::error_code error;
  const std::string native = std::filesystem::absolute(file, error).string();
  std::string name = std::filesystem::path(native).filename().string();
  // The kind of log is chosen by the start of the file name alone, in any case, so
  // "Backup2024.log" is read as a backup log. The cast to unsigned char is needed because tolower
  // is undefined for negative values.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::unique_ptr<LogFileBase> log;
  if (name.rfind("backup", 0) == 0) log = std::make_unique<BackupLogFile>();
  else if (name.rfind("delete", 0) == 0) log = std::make_unique<DeleteLogFile>();
  else if (name.rfind("merge", 0) == 0) log = std::make_unique<MergeLogFile>();
  if (!log) {
    std::fprintf(stderr, "qdlql logs: %s is not named as a backup, delete or merge log (Backup2024.log, ...)\n",
                 file.c_str());
    return kExitUsage;
  }
  // The log classes open Windows-style paths, so the absolute native path is converted first; an
  // empty result counts as unreadable.
  const std::string path = plat::ToWindowsPath(native);
  if (path.empty() || !log->Open(path, FALSE)) {
    std::fprintf(stderr, "qdlql logs: cannot read %s\n", file.c_str());
    return kExitFailed;
  }
  const bool backup = log->kind() == LogKind::kBackup;
  const bool merge = log->kind() == LogKind::kMerge;
  std::printf("%-24s %-17s %-17s %-17s %-12s %s\n", "user", "selected", "start", "end", "cameras",
              backup ? "target, log databases, object indexes" : merge ? "target, audio" : "files");
  LogFileRecord rec;
  int count = 0;
  while (log->ReadRecord(&rec)) {
    std::string rest;
    // What value1 and value2 hold depends on the kind, as the header above shows: databases and
    // indexes for a backup, audio for a merge with 0 printed as N, and files for a delete.
    if (backup) rest = EscapeText(rec.target) + ", " + std::to_string(rec.value1) + ", " + std::to_string(rec.value2);
    else if (merge) rest = EscapeText(rec.target) + ", " + (rec.value1 == 0 ? std::string("N") : std::to_string(rec.value1));
    else rest = std::to_string(rec.value1);
    std::printf("%-24s %-17s %-17s %-17s %-12s %s\n", EscapeText(rec.userId).c_str(),
                EscapeText(rec.selectedTime).c_str(), EscapeText(rec.startTime).c_str(), EscapeText(rec.endTime).c_str(),
                CameraText(rec.cameraMask).c_str(), rest.c_str());
    ++count;
    // The record is reset so that nothing from one record can show up in the next.
    rec = LogFileRecord();
  }
  std::printf("%d record%s\n", count, count == 1 ? "" : "s");
  // Asked after the loop, when reading has reached the end. A cut record gives a remark, not a
  // failure status.
  if (log->cut_records() > 0) std::printf("the last record is cut short (the file ends inside it)\n");
  return 0;
}

int RunLogs(int argc, char** argv) {
  SessionOptions options;
  std::string year_text;
  std::string add;
  std::string target;
  std::string read_file;
  std::string cameras_text;
  std::string count_text;
  u64 mask = 0;
  u64 count = 0;
  CommandLine cli("logs",
                  "HOST[:PORT] USER YEAR [--add backup|delete|merge [--target PATH]\n"
                  "                  [--cameras N,N,...] [--count N]] [options]\n"
                  "       qdlql logs --read FILE",
                  "The first form logs in and lists the server's log files of YEAR (backup, delete and\n"
                  "merge logs, and the log databases of that year); with --add it first logs one action\n"
                  "of that kind on the server (the server records the logged-in user). The second form\n"
                  "prints the records of a backup, delete or merge log file on this machine.");
  // HOST and USER are not demanded by the parser here, because the --read form has neither. The
  // checks further down ask for them, and for YEAR, in the server form.
  cli.AddSession(&options, false);
  cli.app().add_option("YEAR", year_text, "the year of the log files, 1970-9999");
  cli.app().add_option("--read", read_file, "print a log file of this machine")->type_name("FILE");
  cli.app()
      .add_option("--add", add, "log one action of this kind first")
      ->type_name("KIND")
      ->check(CLI::IsMember({"backup", "delete", "merge"}));
  cli.app().add_option("--target", target, "where the copy of a backup or merge went")->type_name("PATH");
  cli.app().add_option("--cameras", cameras_text, "the cameras of the action, 1-64")->type_name("N,N,...");
  cli.app().add_option("--count", count_text, "the number the action logs, 0-65535")->type_name("N");
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  if (!cameras_text.empty() && !ParseCameras(cameras_text, &mask)) {
    return cli.Fail("--cameras takes camera numbers 1-64 separated by commas");
  }
  if (!count_text.empty() && !ParseNumber(count_text.c_str(), 0, 0xFFFF, &count)) {
    return cli.Fail("--count takes a number from 0 to 65535");
  }
  // The local form returns before any session exists, so it works without a network. The --cameras
  // and --count texts have been checked by then in both forms.
  if (!read_file.empty()) {
    if (!options.target.empty() || !add.empty()) return cli.Fail("--read takes no server, user or --add");
    return ReadLocal(read_file);
  }
  if (options.target.empty() || options.user.empty() || year_text.empty()) {
    return cli.Fail("HOST, USER and YEAR are needed (or --read FILE)");
  }
  u64 year = 0;
  if (!ParseNumber(year_text.c_str(), 1970, 9999, &year)) {
    return cli.Fail("YEAR must be a year from 1970 to 9999, not \"" + EscapeText(year_text) + "\"");
  }
  // Arguments are checked completely before the login, so a bad call never leaves a record on the
  // server. Only "delete" goes without a target, as its parameters have no place for one.
  if (!add.empty() && add != "delete" && target.empty()) {
    return cli.Fail("--add " + add + " needs --target PATH (where the copy went)");
  }

  Session session;
  const int status = session.Open(options);
  if (status != 0) return status;
  QDClient* client = session.client();

  if (!add.empty()) {
    QD_Time selected(true);
    selected.wYear = static_cast<u16>(year);
    // Putting another year into 29 February could give a day that does not exist, such as in 2023.
    // The 28th exists in every year, so it is used even when the chosen year is a leap year.
    if (selected.wMonth == 2 && selected.wDay == 29) selected.wDay = 28;
    NetLogContext context{};
    context.link = client;
    u32 sent = 0;
    if (add == "backup") {
      // One time is passed for all three time values. The count was limited to 65535 above, so the
      // cast loses nothing.
      NetLogBackupParams p{nullptr, target.c_str(), static_cast<u32>(count), 0, mask, selected, selected, selected};
      sent = QenNetLog_Command2(NETLOG_ADD_BACKUP, &context, &p);
    } else if (add == "delete") {
      NetLogDeleteParams p{nullptr, static_cast<u32>(count), 0, mask, selected, selected, selected};
      sent = QenNetLog_Command2(NETLOG_ADD_DELETE, &context, &p);
    } else {
      NetLogMergeParams p{nullptr, target.c_str(), static_cast<u32>(count), 0, mask, selected, selected, selected};
      sent = QenNetLog_Command2(NETLOG_ADD_MERGE, &context, &p);
    }
    if (!sent) {
      std::fprintf(stderr, "qdlql logs: the %s record could not be sent to the server\n", add.c_str());
      return kExitFailed;
    }
    std::printf("logged a %s record on the server\n", add.c_str());
  }

  // This comes after the add, so a record may already have been sent when the command ends here
  // with a failure status.
  if (client->GetPeerVersion() < kSessionVersionLogFileList) {
    std::fprintf(stderr, "qdlql logs: the server is too old to list its log files\n");
    return kExitFailed;
  }
  NetOtherContext other{client, 0, 0};
  NetOtherFileListParams list{};
  list.from.wYear = static_cast<u16>(year);
  list.from.wMonth = 1;
  list.from.wDay = 1;
  list.to.wYear = static_cast<u16>(year);
  list.to.wMonth = 12;
  list.to.wDay = 31;
  // The range runs through the last millisecond of 31 December, so files dated on that day are not
  // left out.
  list.to.SetTimePart(23, 59, 59, 999);
  QenNetOther_Command2(NETOTHER_LIST_LOG_FILES, &other, &list);
  // A missing result reads as an empty list, so the count is 0 and neither GetAt call below is
  // reached.
  const int files = list.result != nullptr ? list.result->GetCount() : 0;
  std::printf("log files of %llu: %d\n", static_cast<unsigned long long>(year), files);
  // The folder is printed once and taken from the first item; the others are not compared with it.
  if (files > 0) std::printf("folder: %s\n", list.result->GetAt(0)->folder.c_str());
  for (int i = 0; i < files; ++i) {
    const EventItem2* item = list.result->GetAt(i);
    std::printf("  %-20s %10u bytes\n", item->time_name.c_str(), item->media_size);
  }
  // The list is released only after the last row, since `item` points into it. As the call takes a
  // void**, it works on a copy, and list.result must not be used afterwards.
  void* pointer = list.result;
  QenFreeArray(4, &pointer);
  std::fflush(stdout);
  return 0;
}

const CommandRegistrar kLogs({"logs", "list a server's log files of a year, add a record, read a log file", RunLogs});

}  // namespace
}  // namespace qdlql
