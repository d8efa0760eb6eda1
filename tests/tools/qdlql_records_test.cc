// qdlql records end to end: a real qdlql-host child serves a recorder folder
// with the sample log databases, and qdlql children print the system, camera,
// counter and POS records of a range as the day files hold them (compared with
// SQL on the same files), as a table or as CSV; bad command lines, a range
// without a database and a refused login fail with their statuses.
#include <sqlite3.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/path_map.h"
#include "tests/fixtures/child_process.h"
#include "tests/media/log_db_fixture.h"
#include "tests/tools/host_fixture.h"

namespace {

constexpr char kPassword[] = "pos and system 4";

// The CSV lines of an output after its header (fields without quotes only).
std::vector<std::vector<std::string>> CsvRows(const std::string& out, const std::string& header) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(out);
  std::string line;
  bool body = false;
  while (std::getline(in, line)) {
    if (!body) {
      body = line == header;
      continue;
    }
    std::vector<std::string> fields;
    std::istringstream f(line);
    std::string field;
    while (std::getline(f, field, ',')) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

class QdlqlRecordsTest : public tools_test::HostFixture {
 protected:
  void SetUp() override {
    MakeEnv("qdlqlrecords", dir_.path() + "/recorder");
    dir_.WriteFile("recorder/.keep", "");
    std::string out;
    fixtures::ChildProcess samples({bin_ + "qdlql-samples", dir_.Child("recorder"), "--log-databases", "--force"}, env_,
                                   dir_.Child("samples.log"));
    ASSERT_EQ(samples.Wait(60000), 0) << fixtures::ReadTextFile(dir_.Child("samples.log"));
    dir_.WriteFile("recorder/QenMulti.ini", "[MDB]\nLocation=" + plat::ToWindowsPath(dir_.Child("recorder")) + "\n");
    ASSERT_TRUE(AddUser("alice", kPassword));
    ASSERT_TRUE(StartHost({"--recorder", dir_.Child("recorder")}));
  }

  int Run(std::vector<std::string> args, std::string* output, const std::string& password = kPassword) {
    args.insert(args.begin(), {"records", Target(), "alice"});
    args.push_back("--password-stdin");
    return RunQdlql(args, password + "\n", output, 60000);
  }

  // The first column of the rows a SELECT gives over a day file, in order.
  std::vector<std::string> Sql(const std::string& file, const std::string& select, i64 from, i64 to) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(dir_.Child("recorder/Database/" + file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, select.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_bind_int64(s, 1, from);
    sqlite3_bind_int64(s, 2, to);
    while (sqlite3_step(s) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
  }
};

TEST_F(QdlqlRecordsTest, RecordsAsTheDayFilesHoldThem) {
  using logdb_fixture::MsOf;
  std::string out;
  // System, one class and two sources, a part of a day.
  ASSERT_EQ(Run({"--from", "20240301060000", "--to", "20240301180000", "--class", "0x2", "--ids", "2,4", "--csv"},
                &out),
            0)
      << out;
  std::vector<std::string> texts;
  for (const auto& row : CsvRows(out, "time,source,code,flag,text")) {
    ASSERT_EQ(row.size(), 5u);
    EXPECT_TRUE(row[1] == "2" || row[1] == "4") << row[1];
    texts.push_back(row[4]);
  }
  const std::vector<std::string> system =
      Sql("Sys20240301.mdb",
          "SELECT text FROM System WHERE time >= ?1 AND time <= ?2 AND event_code IN (232, 234, 235, 236, 237) "
          "AND v3 IN (2, 4) ORDER BY time, rowid",
          MsOf(2024, 3, 1, 6), MsOf(2024, 3, 1, 18));
  EXPECT_FALSE(system.empty());
  EXPECT_EQ(texts, system);

  // POS, one item text, the whole second day.
  ASSERT_EQ(Run({"--kind", "pos", "--from", "20240302", "--to", "20240302", "--text", "Milk", "--csv"}, &out), 0)
      << out;
  std::vector<std::string> amounts;
  for (const auto& row : CsvRows(out, "time,source,flag,item,amount")) {
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(row[3], "Milk");
    amounts.push_back(row[4]);
  }
  const std::vector<std::string> pos =
      Sql("Pos20240302.mdb",
          "SELECT text2 FROM Pos WHERE time >= ?1 AND time <= ?2 AND instr(text1, 'Milk') > 0 ORDER BY time, rowid",
          MsOf(2024, 3, 2), MsOf(2024, 3, 2, 23, 59, 59));
  EXPECT_FALSE(pos.empty());
  EXPECT_EQ(amounts, pos);

  // The table: a header, one line per record and the count, for the camera
  // and counter logs of a channel or source.
  struct TableCase {
    const char* kind;
    const char* ids;
    const char* select;
  };
  for (const TableCase& c : {TableCase{"monitor", "3", "SELECT count(*) FROM Monitor WHERE time >= ?1 AND time <= ?2 "
                                                      "AND channel = 3"},
                             TableCase{"counter", "2", "SELECT count(*) FROM Counter WHERE time1 >= ?1 AND "
                                                       "time1 <= ?2 AND v1 = 2"}}) {
    SCOPED_TRACE(c.kind);
    ASSERT_EQ(Run({"--kind", c.kind, "--ids", c.ids, "--from", "20240303", "--to", "20240303"}, &out), 0) << out;
    const std::string count = Sql("Sys20240303.mdb", c.select, MsOf(2024, 3, 3), MsOf(2024, 3, 3, 23, 59, 59))[0];
    EXPECT_NE(count, "0");
    EXPECT_NE(out.find("\n" + count + " records\n"), std::string::npos) << out.substr(0, 400);
    EXPECT_EQ(out.rfind("time", 0), 0u) << "the header comes first";
  }
}

TEST_F(QdlqlRecordsTest, FailuresHaveTheirStatus) {
  struct FailCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const std::vector<FailCase> cases = {
      {"no range", {"--kind", "system"}, 64, "--from is required"},
      {"a time that is none", {"--from", "20241301", "--to", "20241302"}, 64, "YYYYMMDD or YYYYMMDDhhmmss"},
      {"a reversed range", {"--from", "20240302", "--to", "20240301"}, 64, "before --from"},
      {"the login log", {"--kind", "login", "--from", "20240301", "--to", "20240301"}, 64, "not served"},
      {"a text for the system log", {"--from", "20240301", "--to", "20240301", "--text", "x"}, 64, "--kind pos"},
      {"ids that are no numbers", {"--from", "20240301", "--to", "20240301", "--ids", "1,x"}, 64, "--ids"},
      {"a range without a database", {"--from", "20250301", "--to", "20250301", "--timeout", "1000"}, 70,
       "no log database for that range"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(Run(c.args, &out), c.status) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
  std::string out;
  EXPECT_EQ(Run({"--from", "20240301", "--to", "20240301"}, &out, "not the password"), 2) << out;
  EXPECT_EQ(RunQdlql({"records", "--help"}, "", &out), 0);
  EXPECT_NE(out.find("usage: qdlql records"), std::string::npos) << out;
}

}  // namespace
