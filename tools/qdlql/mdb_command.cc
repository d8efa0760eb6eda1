// qdlql records HOST[:PORT] USER --from TIME --to TIME [--kind K] [filters] [--csv]:
// queries a recorder's log databases (system, camera-monitor, counter and POS
// logs) over the link and prints the records as a table or as CSV.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "QDLQLServer.h"
#include "client/qd_client.h"
#include "commands/net_command_table.h"
#include "core/qd_time.h"
#include "media/mdb_params.h"
#include "tools/qdlql/command.h"
#include "tools/qdlql/command_line.h"
#include "tools/qdlql/session.h"
#include "tools/qdlql/terminal_text.h"

namespace qdlql {
namespace {

enum class LogKind { kSystem, kMonitor, kCounter, kPos };

// The filters are off by default: no ids means every source, and a class mask of 0 means every
// class.
struct RecordsOptions {
  SessionOptions session;
  LogKind kind = LogKind::kSystem;
  QD_Time from, to;
  std::vector<u32> ids;
  u32 class_mask = 0;
  std::vector<std::string> texts;
  u32 pos_value = 0;
  bool csv = false;
};

// The test for empty is needed because all_of is true for an empty string. Only ASCII digits pass,
// whatever the locale.
bool Digits(const std::string& t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// YYYYMMDD (the start or the end of the day) or YYYYMMDDhhmmss.
bool ParseTime(const std::string& text, bool end_of_day, QD_Time* out) {
  // Fills a bare day up to a full time: 20240305 becomes 20240305000000 as a start and
  // 20240305235959 as an end. Three zeros for the milliseconds then make the 17 digits that
  // QD_Time is given. On failure *out is left alone.
  if ((text.size() != 8 && text.size() != 14) || !Digits(text)) return false;
  const std::string full = text.size() == 14 ? text : text + (end_of_day ? "235959" : "000000");
  QD_Time t(full + "000");
  if (t.IsZero() || t.wYear < 1900 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > 31 || t.wHour > 23 ||
      t.wMinute > 59 || t.wSecond > 59) {
    return false;
  }
  *out = t;
  return true;
}

// Takes decimal, or hex after 0x: 0x1F gives 31. The whole text has to be a number, so 12x fails.
bool ParseU32(const std::string& text, u32* out) {
  // Twelve characters cannot overflow 64 bits in any base used here, so the comparison with
  // 0xFFFFFFFF below is enough to catch a value that is too large.
  if (text.empty() || text.size() > 12) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // strtoull accepts a minus sign and wraps the value round, so the sign is refused separately.
  if (end == nullptr || *end != '\0' || text[0] == '-' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<u32>(v);
  return true;
}

bool ParseIds(const std::string& text, std::vector<u32>* out) {
  size_t at = 0;
  // The test is <= so that a comma at the end gives one more, empty piece, which Digits refuses.
  // "3,7" gives 3 and 7; "3," and "3,,7" fail. Numbers read before a failure stay in *out, so the
  // caller must not use it then.
  while (at <= text.size()) {
    const size_t comma = text.find(',', at);
    const std::string one = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    u32 id = 0;
    if (!Digits(one) || !ParseU32(one, &id) || out->size() >= 10000) return false;
    out->push_back(id);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return true;
}

// The command line; false (with the reason on stderr) when it is not one.
// The command line of `qdlql records`: -1 to go on, else the exit status.
int ParseRecordsArgs(int argc, char** argv, RecordsOptions* o) {
  // The options are taken as plain text and converted after Parse, so that each wrong value gets a
  // message naming its option. Parse writes into these strings, so they have to live until it has
  // returned.
  std::string from, to, kind = "system", ids, class_mask, pos_value;
  CommandLine cli("records", "HOST[:PORT] USER --from TIME --to TIME [options]",
                  "Queries the log databases of the server between two times and prints their\n"
                  "records, oldest first: a table, or CSV with a header line with --csv. The login\n"
                  "log is not served over the link. --timeout also bounds the wait for each batch\n"
                  "of records: a server without a log database for the range does not answer.");
  cli.AddSession(&o->session);
  CLI::App& app = cli.app();
  app.add_option("--from", from, "start, YYYYMMDD (the day's start) or YYYYMMDDhhmmss")->required();
  app.add_option("--to", to, "end, YYYYMMDD (the day's end) or YYYYMMDDhhmmss")->required();
  app.add_option("--kind", kind, "system (default), monitor (cameras), counter or pos");
  app.add_option("--ids", ids, "only these sources (system, counter, pos) or channels (monitor): N,N,...");
  app.add_option("--class", class_mask, "system and monitor: the event classes as a bit mask (0x.. or decimal; 0 = all)");
  // Each --text takes just one value; without this the option would also swallow the words that
  // follow it.
  app.add_option("--text", o->texts, "pos: only records whose item text holds TEXT (repeat for more)")
      ->allow_extra_args(false);
  app.add_option("--pos-value", pos_value, "pos: only records of this register value (0-65535)");
  app.add_flag("--csv", o->csv, "CSV instead of a table");
  cli.Footer(
      "Exit status: 0 printed (also when no record matched); 1 cannot connect; 2 refused;\n"
      "3 too many users; 4 the server is too old; 64 usage; 66 no password; 68 cannot\n"
      "resolve the host; 69 a module of this program is missing; 70 the server could not\n"
      "query its logs or stopped answering; 75 time-out.");
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  if (kind == "system") o->kind = LogKind::kSystem;
  else if (kind == "monitor") o->kind = LogKind::kMonitor;
  else if (kind == "counter") o->kind = LogKind::kCounter;
  else if (kind == "pos") o->kind = LogKind::kPos;
  else
    return cli.Fail("--kind: " + kind + " is not system, monitor, counter or pos" +
                    (kind == "login" ? " (the login log is not served over the link)" : ""));
  if (!ids.empty() && !ParseIds(ids, &o->ids)) return cli.Fail("--ids takes numbers separated by commas");
  // The mask and the register value are checked for form with any --kind, but RunQuery passes each
  // on only for the kinds that use it.
  if (!class_mask.empty() && !ParseU32(class_mask, &o->class_mask))
    return cli.Fail("--class takes a number (0x.. or decimal)");
  if (!pos_value.empty() && (!ParseU32(pos_value, &o->pos_value) || o->pos_value > 0xFFFF))
    return cli.Fail("--pos-value takes a number up to 65535");
  if (o->texts.size() > 64) return cli.Fail("--text: at most 64 of them");
  for (const std::string& text : o->texts) {
    if (text.empty() || text.size() > 259) return cli.Fail("--text: a text holds 1 to 259 characters");
  }
  if (!ParseTime(from, false, &o->from)) return cli.Fail("--from: " + from + " is not YYYYMMDD or YYYYMMDDhhmmss");
  // The end of the day is used here and the start above, so the same bare date in --from and --to
  // covers that one day from 00:00:00 to 23:59:59.
  if (!ParseTime(to, true, &o->to)) return cli.Fail("--to: " + to + " is not YYYYMMDD or YYYYMMDDhhmmss");
  // Equal times are allowed and ask for a single moment.
  if (o->to < o->from) return cli.Fail("--to lies before --from");
  if (!o->texts.empty() && o->kind != LogKind::kPos) return cli.Fail("--text is for --kind pos");
  return -1;
}

// One shape for all four kinds. System and monitor records fill code, flag and text1; counter
// records only the flag; POS records the flag, the item in text1 and the amount in text2.
struct Record {
  QD_Time time;
  u32 source = 0, code = 0, flag = 0;
  std::string text1, text2;
};

// The result interface of the query: list answers collected until the batch
// that marks the last one.
class Results : public IQCallBack_8500 {
 public:
  void OnSystemLogList(const void* p) override { List(static_cast<const MdbListArgs*>(p)); }
  void OnMonitorLogList(const void* p) override { List(static_cast<const MdbListArgs*>(p)); }
  // The arguments are parallel arrays in which index i belongs to one record. Counter records have
  // no code or text, so those fields get 0 and empty strings.
  void OnCounterLogList(const void* p) override {
    auto* a = static_cast<const MdbCounterListArgs*>(p);
    std::lock_guard<std::mutex> lock(mu_);
    for (i32 i = 0; i < a->n; ++i) records_.push_back({a->times[i], a->sources[i], 0, a->flags[i], "", ""});
    Batch(a->value2);
  }
  void OnPosLogList(const void* p) override {
    auto* a = static_cast<const MdbList6Args*>(p);
    std::lock_guard<std::mutex> lock(mu_);
    // The texts are escaped as they are copied in, so the table and the CSV both show the escaped
    // form.
    for (i32 i = 0; i < a->n; ++i)
      records_.push_back(
          {a->times[i], a->sources[i], 0, a->flags[i], EscapeText(a->texts1[i]), EscapeText(a->texts2[i])});
    Batch(a->value2);
  }
  // True when the last batch came; false when nothing came for `quiet_ms`.
  bool Wait(u32 quiet_ms) {
    // The time-out starts again with each batch. With quiet_ms 10000, batches at 8 s and 16 s keep
    // the wait alive until 26 s, so a long answer may take far longer than one time-out.
    std::unique_lock<std::mutex> lock(mu_);
    u64 seen = batches_;
    while (!done_) {
      if (!cv_.wait_for(lock, std::chrono::milliseconds(quiet_ms), [&] { return done_ || batches_ != seen; }))
        return false;
      // Without this the batch just counted would satisfy the condition again at once, and the
      // loop would spin instead of waiting.
      seen = batches_;
    }
    return true;
  }
  // Moves the records out, so it is meant to be called once, after Wait has returned true.
  std::vector<Record> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::move(records_);
  }

 private:
  void List(const MdbListArgs* a) {
    std::lock_guard<std::mutex> lock(mu_);
    for (i32 i = 0; i < a->n; ++i)
      records_.push_back({a->times[i], a->channels[i], a->codes[i], a->flags[i], EscapeText(a->texts[i]), ""});
    // Comes after the records are stored and under the same lock, so a waiter that sees done_ also
    // finds the whole last batch.
    Batch(a->value2);
  }
  // A batch without records still counts, and may be the last one; that is how a query that
  // matched nothing ends without a time-out.
  void Batch(u32 last) {  // mu_ held
    ++batches_;
    if (last != 0) done_ = true;
    cv_.notify_all();
  }
  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::vector<Record> records_;
  u64 batches_ = 0;
  bool done_ = false;
};

// The milliseconds are not shown.
std::string TimeText(const QD_Time& t) {
  char b[64];
  std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return b;
}

// A field with a comma, quote or line break is put in quotes and its own quotes are doubled: a,"b"
// becomes "a,""b""". Other fields are left as they are.
std::string Csv(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void Print(LogKind kind, const std::vector<Record>& records, bool csv) {
  const char* source = kind == LogKind::kMonitor ? "channel" : "source";
  std::vector<std::string> head = {"time", source};
  // The columns chosen here must match those the row loop below adds for the same kind: the
  // table's widths are sized by this header and indexed by the cells of each row.
  if (kind == LogKind::kSystem || kind == LogKind::kMonitor) head.insert(head.end(), {"code", "flag", "text"});
  else if (kind == LogKind::kCounter) head.push_back("flag");
  else head.insert(head.end(), {"flag", "item", "amount"});
  std::vector<std::vector<std::string>> rows;
  rows.reserve(records.size());
  for (const Record& r : records) {
    std::vector<std::string> row = {TimeText(r.time), std::to_string(r.source)};
    if (kind == LogKind::kSystem || kind == LogKind::kMonitor) {
      row.insert(row.end(), {std::to_string(r.code), std::to_string(r.flag), r.text1});
    } else if (kind == LogKind::kCounter) {
      row.push_back(std::to_string(r.flag));
    } else {
      row.insert(row.end(), {std::to_string(r.flag), r.text1, r.text2});
    }
    rows.push_back(std::move(row));
  }
  if (csv) {
    for (const auto* row : {&head}) {
      for (size_t i = 0; i < row->size(); ++i) std::printf("%s%s", i ? "," : "", Csv((*row)[i]).c_str());
      std::printf("\n");
    }
    for (const auto& row : rows) {
      for (size_t i = 0; i < row.size(); ++i) std::printf("%s%s", i ? "," : "", Csv(row[i]).c_str());
      std::printf("\n");
    }
    // CSV ends here without the record count, so the output holds only the header and the records.
    return;
  }
  std::vector<size_t> width(head.size());
  // Each column starts at the width of its heading, so a table without records still lines up.
  for (size_t i = 0; i < head.size(); ++i) width[i] = head[i].size();
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  auto line = [&](const std::vector<std::string>& row) {
    std::string out;
    for (size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      // Pads to the column's width plus two blanks: a cell of 4 in a column of 7 is followed by 5
      // blanks. The last column gets none, so no line ends in padding.
      if (i + 1 < row.size()) out += std::string(width[i] - row[i].size() + 2, ' ');
    }
    std::printf("%s\n", out.c_str());
  };
  line(head);
  for (const auto& row : rows) line(row);
  std::printf("%zu record%s\n", records.size(), records.size() == 1 ? "" : "s");
}

// Sends the query for the chosen kind; RunRecords takes 1 as sent. The records themselves come
// later through the Results callbacks. The parameters point into `o`, which has to stay unchanged
// during the call.
u32 RunQuery(NetMdbContext* c, const RecordsOptions& o) {
  const u32* ids = o.ids.empty() ? nullptr : o.ids.data();
  const u32 id_count = static_cast<u32>(o.ids.size());
  switch (o.kind) {
    case LogKind::kSystem:
    case LogKind::kMonitor: {
      // System and monitor queries share one parameter type and differ only in the command number.
      MdbQueryParams p{};
      p.class_mask = o.class_mask;
      p.id_count = id_count;
      p.ids = ids;
      p.start = o.from;
      p.end = o.to;
      return QenNetMDB_Command2(o.kind == LogKind::kSystem ? NETMDB_QUERY_SYSTEM : NETMDB_QUERY_MONITOR, c, &p);
    }
    case LogKind::kCounter: {
      MdbCounterQueryParams p{};
      p.id_count = id_count;
      p.ids = ids;
      p.start = o.from;
      p.end = o.to;
      return QenNetMDB_Command2(NETMDB_QUERY_COUNTER, c, &p);
    }
    case LogKind::kPos: {
      // The array borrows the strings in o.texts and is gone when this case returns, so p.texts is
      // good only for the call itself.
      std::vector<const char*> texts;
      for (const std::string& t : o.texts) texts.push_back(t.c_str());
      MdbPosQueryParams p{};
      p.pos_value = o.pos_value;
      p.text_count = static_cast<u32>(texts.size());
      p.texts = texts.empty() ? nullptr : texts.data();
      p.id_count = id_count;
      p.ids = ids;
      p.start = o.from;
      p.end = o.to;
      return QenNetMDB_Command2(NETMDB_QUERY_POS, c, &p);
    }
  }
  return 0;
}

int RunRecords(int argc, char** argv) {
  RecordsOptions o;
  if (const int status = ParseRecordsArgs(argc, argv, &o); status >= 0) return status;
  // Both outlive the session's link: log results reach only a link with a
  // callback owner, and the result interface is registered on it.
  IQCallBack_8500 owner;
  Results results;
  Session session;
  const int status = session.Open(o.session);
  if (status != 0) return status;
  QDClient* link = session.client();
  link->SetHostParams(2, &owner);
  NetMdbContext c{};
  c.link = link;
  MdbOpenParams open{0, 0, &results};
  // Hands over the result interface before any query is sent, so there is a receiver for the first
  // batch.
  if (QenNetMDB_Command2(NETMDB_OPEN, &c, &open) != 1) {
    std::fprintf(stderr, "qdlql records: the server could not open its log databases\n");
    return kExitFailed;
  }
  const bool sent = RunQuery(&c, o) == 1;
  // If the query was not sent, there is nothing to wait for and the time-out is skipped.
  const bool done = sent && results.Wait(o.session.timeout_ms);
  // Closes after success, time-out and failed send alike, since the open above succeeded in all
  // three cases.
  QenNetMDB_Command2(NETMDB_CLOSE, &c, nullptr);
  // Batches received before a time-out are dropped: an incomplete answer prints no records, only
  // the reason on stderr.
  if (!sent || !done) {
    if (sent) {
      std::fprintf(stderr,
                   "qdlql records: no complete answer within %u ms: the server has no log database for that range "
                   "(or a damaged one), or it stopped answering\n",
                   o.session.timeout_ms);
    } else {
      std::fprintf(stderr, "qdlql records: the query could not be sent\n");
    }
    return kExitFailed;
  }
  Print(o.kind, results.Take(), o.csv);
  return 0;
}

const CommandRegistrar kRecords({"records", "query a recorder's system, camera, counter and POS logs", RunRecords});

}  // namespace
}  // namespace qdlql
