// The local event-database commands: where the open finds its record file and
// its display name, which kinds open nothing, and the day, list and search
// commands on generated databases; remote handlers refuse a link word that
// names no live link.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/free_array.h"
#include "commands/net_command_table.h"
#include "commands/net_db_names.h"
#include "commands/net_db_params.h"
#include "tests/eventdb/qd_database_fixture.h"

namespace {

using dbtest::Ev;

std::string ToUpper(std::string text) {
  // Cast to unsigned char first, as std::toupper is undefined for the negative values a plain char
  // can have.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class NetDbCommandTest : public dbtest::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    saved_windows_ = g_strWindowsFolder;
    // Makes the Windows folder the same as the program folder, so both lookups end in the test's
    // temporary directory.
    g_strWindowsFolder = g_strProgramFolder;
    // Creates the record folder "rec" even for a test that puts no database into it.
    dir_.WriteFile("rec/.keep", "");
  }
  void TearDown() override {
    // Databases are closed before the base class takes its set-up down. The list also holds
    // contexts whose open failed, so the close meets handles of 0 too.
    for (NetDbContext& ctx : open_) QenNetDB_Command2(NETDB_CLOSE, &ctx, nullptr);
    // The folder is a global shared by the whole test program, so it has to be put back for later
    // tests.
    g_strWindowsFolder = saved_windows_;
    DbTest::TearDown();
  }
  void Ini(const std::string& name, const std::string& text) { dir_.WriteFile(name, text); }
  void Dom() { Ini("QenMulti.ini", "[General]\nDOM=" + WinPath("rec") + "\n"); }

  // Opens locally; the context (handle 0 when the open failed).
  NetDbContext& Open(u32 kind, u32 channel, u32 channel_kind = 0, u32 xu = 0) {
    open_.push_back(NetDbContext{});
    // Refers to an element of open_, so it is good only until the next Open, whose push_back may
    // move the vector. Finish the checks on one context before opening another.
    NetDbContext& ctx = open_.back();
    ctx.kind = kind;
    NetDbOpenParams p{};
    p.channel = channel;
    p.channel_kind = channel_kind;
    p.xu_flag = xu;
    // The result is dropped; callers tell success by a handle other than 0.
    QenNetDB_Command2(NETDB_OPEN, &ctx, &p);
    return ctx;
  }
  static std::string Name(NetDbContext& ctx) {
    NetDbTextParams p{};
    return QenNetDB_Command2(NETDB_GET_NAME, &ctx, &p) != 0 ? std::string(p.text) : std::string("<none>");
  }
  static QD_DataBase* Db(NetDbContext& ctx) { return reinterpret_cast<QD_DataBase*>(ctx.handle); }

  std::vector<NetDbContext> open_;
  std::string saved_windows_;
};

TEST_F(NetDbCommandTest, OpenFindsTheRecordFileAndItsName) {
  Dom();
  // Camera 3 has one name for each edition, camera 5 has none, and the entry for camera 2 must not
  // leak into audio channel 2.
  Ini("QenLan.ini", "[Naming]\nCamera 3=Gate\nXU_Camera 3=Gate copy\nCamera 2=never for audio\n");
  samplegen::WriteEventDbFile(dir_.Child("rec/Cam3.db"), {Ev("20090101100000000")}, {});
  samplegen::WriteEventDbFile(dir_.Child("rec/Cam5.db"), {Ev("20090101100000000")}, {});
  samplegen::WriteEventDbFile(dir_.Child("rec/Aud2.db"), {Ev("20090101100000000")}, {});
  // Lies beside "rec" and not in it, with its own date, so the two files for channel 3 cannot be
  // mixed up.
  samplegen::WriteEventDbFile(dir_.Child("Backup3.db"), {Ev("20090201100000000")}, {});
  NetDbContext& cam3 = Open(kNetDbEventFile, 3);
  ASSERT_NE(cam3.handle, 0u);
  EXPECT_EQ(Db(cam3)->path(), ToUpper(WinPath("rec") + "\\Cam3.db"));
  EXPECT_EQ(Name(cam3), "Gate");
  // The same channel number as above; the flag changes both the file that is opened and the key
  // that gives the name.
  NetDbContext& xu = Open(kNetDbEventFile, 3, 0, 1);
  ASSERT_NE(xu.handle, 0u);
  EXPECT_EQ(Db(xu)->path(), ToUpper(g_strProgramFolder + "Backup3.db")) << "the XU edition's files lie in the program folder";
  EXPECT_EQ(Name(xu), "Gate copy");
  // Without an entry in the ini file the name is made from the channel number.
  NetDbContext& cam5 = Open(kNetDbEventFile, 5);
  ASSERT_NE(cam5.handle, 0u);
  EXPECT_EQ(Name(cam5), "Camera 5");
  NetDbContext& aud = Open(kNetDbEventFile, 2, kChannelAudio);
  ASSERT_NE(aud.handle, 0u);
  EXPECT_EQ(Name(aud), "Audio 2") << "audio never reads [Naming]";
  EXPECT_EQ(QenNetDB_Command2(NETDB_GET_CHANNEL_KIND, &aud, nullptr), 1u);
  EXPECT_EQ(QenNetDB_Command2(NETDB_GET_CHANNEL_NUMBER, &aud, nullptr), 2u);
}

TEST_F(NetDbCommandTest, KindsWithoutALocalObjectOpenNothing) {
  Dom();
  samplegen::WriteEventDbFile(dir_.Child("rec/Cam1.db"), {Ev("20090101100000000")}, {});
  // The braces turn each enumerator into u32, since the elements of an initializer list must share
  // one type.
  for (u32 kind : {u32{kNetDbVideoServer}, u32{kNetDbVideoServer3}, u32{kNetDbStorageQuery}, u32{kNetDbCloseOnly},
                   u32{kNetDbRecordingServer}, u32{kNetDbServerKind}, 77u}) {
    // The record file of channel 1 exists, so each refusal here is due to the kind.
    EXPECT_EQ(Open(kind, 1).handle, 0u) << kind;
  }
  EXPECT_EQ(Open(kNetDbEventFile, 9).handle, 0u) << "no record file";
  NetDbContext ctx{};
  EXPECT_EQ(QenNetDB_Command2(NETDB_OPEN, &ctx, nullptr), 0u) << "no parameters";
}

TEST_F(NetDbCommandTest, DaysAndTheNewestDay) {
  Dom();
  samplegen::WriteEventDbFile(dir_.Child("rec/Cam1.db"),
                              {Ev("20090210100000000"), Ev("20090220100000000"), Ev("20090303100000000"),
                               Ev("20090317100000000"), Ev("20090317110000000")},
                              {});
  NetDbContext& ctx = Open(kNetDbEventFile, 1);
  ASSERT_NE(ctx.handle, 0u);
  NetDbDaysAfterParams after{};
  // A day without a recording. Of the four recorded days, 10 February lies before it and the other
  // three after it.
  after.date = 20090215;
  ASSERT_EQ(QenNetDB_Command2(NETDB_GET_DAYS_AFTER, &ctx, &after), 1u);
  EXPECT_EQ(after.days->Values(), (std::vector<u32>{20090220, 20090303, 20090317}));
  // The caller owns the returned list. It goes through a void* variable because QenFreeArray takes
  // the address of such a pointer and clears it.
  void* list = after.days;
  QenFreeArray(kFreeArrayU32List, &list);

  NetDbRecordedDaysParams days{};
  days.month = "200903";
  // The result is the number of entries. With a month given they are days of that month, 3 and 17,
  // not whole dates; the two events of 17 March count as one day.
  ASSERT_EQ(QenNetDB_Command2(NETDB_GET_RECORDED_DAYS, &ctx, &days), 2u);
  EXPECT_EQ(days.days[0], 3u);
  EXPECT_EQ(days.days[1], 17u);
  void* array = days.days;
  QenFreeArray(kFreeArrayU32, &array);
  // The struct is reused and still holds the address released above. The command has to set it to
  // null when it finds nothing, or the caller would release it twice.
  days.month = "200904";
  EXPECT_EQ(QenNetDB_Command2(NETDB_GET_RECORDED_DAYS, &ctx, &days), 0u);
  EXPECT_EQ(days.days, nullptr);
  NetDbTextParams month{"200902"};
  EXPECT_EQ(QenNetDB_Command2(NETDB_COUNT_RECORDED_DAYS, &ctx, &month), 2u);
  // Null parameters mean no month filter: two days in February and two in March.
  EXPECT_EQ(QenNetDB_Command2(NETDB_COUNT_RECORDED_DAYS, &ctx, nullptr), 4u);

  // Both dates 0: the newest recorded day, and the from date becomes it.
  NetDbLoadDateParams load{};
  ASSERT_EQ(QenNetDB_Command2(NETDB_LOAD_DATE, &ctx, &load), 1u);
  EXPECT_EQ(load.from_date, 20090317u);
  EXPECT_EQ(dbtest::Names(static_cast<EventItemArray*>(load.list0)).back(), "20090317110000000");
  // Because the list belongs to the open database, it must not go to QenFreeArray, unlike the
  // results above.
  EXPECT_EQ(load.list0, Db(ctx)->GetItemList(0)) << "the back end's own list";
  // Stepping: date 0 and index 4 give the fifth item and keep the index.
  NetDbGetItemParams step{};
  step.index = 4;
  ASSERT_EQ(QenNetDB_Command2(NETDB_GET_ITEM, &ctx, &step), 1u);
  EXPECT_EQ(step.item->time_name, "20090317110000000");
  EXPECT_EQ(step.index, 4);
}

TEST_F(NetDbCommandTest, SearchesNeedTheirTextsAndBuffersAreCut) {
  Dom();
  samplegen::WriteEventDbFile(dir_.Child("rec/Cam1.db"), {Ev("20090101100000000"), Ev("20090101110000000")}, {});
  NetDbContext& ctx = Open(kNetDbEventFile, 1);
  ASSERT_NE(ctx.handle, 0u);
  NetDbFindAtParams find{1, 1, 0, 0, -1, 0, nullptr, "20090101100000000"};
  // The result is an index, with -1 for nothing found, hence the cast to a signed type. Zero is a
  // hit on the first event, as the second search shows.
  EXPECT_EQ(static_cast<i32>(QenNetDB_Command2(NETDB_FIND_ITEM_AT_TIME, &ctx, &find)), -1) << "no copy";
  EventItem2 copy;
  find.copy = &copy;
  NetDbLoadDateParams load{};
  load.from_date = 20090101;
  ASSERT_EQ(QenNetDB_Command2(NETDB_LOAD_DATE, &ctx, &load), 1u);
  EXPECT_EQ(static_cast<i32>(QenNetDB_Command2(NETDB_FIND_ITEM_AT_TIME, &ctx, &find)), 0);
  EXPECT_EQ(copy.time_name, "20090101100000000");
  char buffer[10];
  // Filled with a letter first, so a missing terminator could not go unnoticed.
  std::memset(buffer, 'z', sizeof(buffer));
  NetDbFileAtTimeParams file{0, 10, buffer, QD_Time(std::string("20090101100000000"))};
  EXPECT_EQ(QenNetDB_Command2(NETDB_GET_FILE_AT_TIME, &ctx, &file), 0u) << "no media file";
  // The buffer is filled although the command answers 0, so a caller cannot take a text in it as
  // proof that the file exists.
  EXPECT_EQ(std::string(buffer), "d:\\rec\\Ev") << "9 characters and a terminator";
  // The time is given without a date, as hours, minutes, seconds and milliseconds: 10:00:15.000.
  NetDbRangeRelParams rel{0, 0, "100015000", nullptr, nullptr};
  ASSERT_EQ(QenNetDB_Command2(NETDB_GET_ITEMS_IN_RANGE_REL, &ctx, &rel), 1u);
  ASSERT_NE(rel.items, nullptr);
  ASSERT_FALSE(rel.items->IsEmpty());
  EXPECT_EQ(rel.items->GetAt(0)->time_name, "20090101100000000") << "the event holding 10:00:15 first";
  void* list = rel.items;
  QenFreeArray(kFreeArrayEventItemList, &list);
}

TEST(NetDbRemote, ALinkWordThatNamesNoLiveLinkIsRefused) {
  // Readable zeroed memory at a valid address, so a non-null, readable link word is not enough to
  // be accepted.
  u64 not_a_link[16] = {};
  NetDbContext ctx{};
  ctx.link = reinterpret_cast<QDBasicClient*>(not_a_link);
  ctx.handle = 5;
  NetDbOpenParams open{};
  open.channel = 1;
  EXPECT_EQ(QenNetDB_Command2(NETDB_OPEN, &ctx, &open), 0u);
  // Set again so that the next command starts with a handle other than 0, whatever the open left
  // there.
  ctx.handle = 5;
  NetDbDaysAfterParams after{};
  EXPECT_EQ(QenNetDB_Command2(NETDB_GET_DAYS_AFTER, &ctx, &after), 0u);
  EXPECT_EQ(QenNetDB_Command2(NETDB_CLOSE, &ctx, nullptr), 0u);
  NetDbLoadDateParams load{};
  EXPECT_EQ(QenNetDB_Command2(NETDB_LOAD_DATE, &ctx, &load), 0u);
}

}  // namespace

namespace {

// A "Name.Info" of `count` cameras with names "Cam-n".
std::string NameInfo(u32 count, u32 size = 684) {
  // 684 bytes are a 4-byte count and 17 names of 40 bytes each. Name 0 stays empty, so camera n
  // has its name at 4 + 40 * n, which is 124 for camera 3.
  std::string bytes(size, '\0');
  std::memcpy(&bytes[0], &count, 4);
  // Stops at the last name that fits whole. With 600 bytes that is camera 13, which ends at 564;
  // camera 14 would end at 604.
  for (u32 n = 1; n <= 16 && 4 + 40 * n + 40 <= size; ++n) {
    const std::string name = "Cam-" + std::to_string(n);
    std::memcpy(&bytes[4 + 40 * n], name.data(), name.size());
  }
  return bytes;
}

TEST(NameInfo, TheFirstFolderWhoseRecordCountsTheCameraNamesIt) {
  fixtures::TempDir dir;
  dir.WriteFile("a/Name.Info", NameInfo(4));
  dir.WriteFile("b/Name.Info", NameInfo(8, 600));  // short: not read
  dir.WriteFile("c/Name.Info", NameInfo(8));
  std::string long_name = NameInfo(8);
  // Fills the whole name of camera 6, so a read without a limit would run on into "Cam-7".
  std::memset(&long_name[4 + 40 * 6], 'x', 40);  // no terminator
  dir.WriteFile("d/Name.Info", long_name);
  // These strings must outlive the pointer arrays below. Folder c ends in a backslash and the
  // others do not, so both forms have to work.
  const std::string a = plat::ToWindowsPath(dir.Child("a")), b = plat::ToWindowsPath(dir.Child("b")),
                    c = plat::ToWindowsPath(dir.Child("c")) + "\\", d = plat::ToWindowsPath(dir.Child("d"));
  const char* folders[] = {a.c_str(), b.c_str(), c.c_str()};
  // Folder a counts 4 cameras, which covers camera 3, so the search ends at the first folder.
  EXPECT_EQ(FindNameInfoName(folders, 3, 3), "Cam-3");
  EXPECT_EQ(FindNameInfoName(folders, 3, 5), "Cam-5") << "a and b do not name camera 5";
  // Folder a counts too few cameras and b is too short to be read, so no name is left once c is
  // taken away.
  EXPECT_EQ(FindNameInfoName(folders, 2, 5), "");
  EXPECT_EQ(FindNameInfoName(folders, 3, 17), "") << "16 cameras at most";
  EXPECT_EQ(FindNameInfoName(folders, 3, 0), "");
  const char* unterminated[] = {d.c_str()};
  // A name without a terminator is cut to 39 characters, the most a 40-byte field holds beside its
  // terminator.
  EXPECT_EQ(FindNameInfoName(unterminated, 1, 6), std::string(39, 'x'));
}

}  // namespace
