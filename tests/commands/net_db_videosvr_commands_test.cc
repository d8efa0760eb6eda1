// The event-database commands on video-server databases (kinds 1 and 3) of
// this machine: the open over several roots with the camera names of
// "Name.Info", day loads, recorded days by month, and the reload before a
// command that sees a day the server added.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/free_array.h"
#include "commands/net_command_table.h"
#include "commands/net_db_change.h"
#include "commands/net_db_names.h"
#include "commands/net_db_params.h"
#include "core/app_folders.h"
#include "core/u32_list.h"
#include "eventdb/event_item_list.h"
#include "eventdb/qd_videosvr_db.h"
#include "include/QDLQLServer.h"
#include "platform/native_file.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/samplegen/videosvr_writer.h"

namespace {

using samplegen::VideoSvrRecord;

class VideoSvrCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* r : {"a", "b"}) std::filesystem::create_directories(dir_.Child(r));
    g_strProgramFolder = plat::ToWindowsPath(dir_.Child("a")) + "\\";
    // Root a is given without a closing backslash and root b with one, so the open has to join
    // paths in both forms.
    roots_ = {plat::ToWindowsPath(dir_.Child("a")), plat::ToWindowsPath(dir_.Child("b")) + "\\"};
    // Camera 1 has its days spread over both roots: 2 January in a, 3 January and 1 February in b.
    // The expected lists below are right only if both are read.
    Day("a", "20090102");
    Day("b", "20090103");
    Day("b", "20090201");
  }
  void TearDown() override {
    // The database has to be closed before dir_ removes the files under it. The test body may have
    // left no open database, hence the check.
    if (ctx_.handle != 0) QenNetDB_Command2(NETDB_CLOSE, &ctx_, nullptr);
  }
  // One event at 10:00 (and one at 11:00 with two_events); the media files too.
  void Day(const char* root, const std::string& d, u32 camera = 1, bool two_events = false) {
    std::vector<VideoSvrEventRecord> records = {VideoSvrRecord(camera, d + "100000000", d + "100100000")};
    if (two_events) records.push_back(VideoSvrRecord(camera, d + "110000000", d + "110100000"));
    const std::string folder = samplegen::WriteVideoSvrDay(dir_.Child(root), false, camera, d, records);
    ASSERT_FALSE(folder.empty());
    // The folder is used as a plain prefix of the file name, so it must end in a separator. The
    // content does not matter here, only that the file exists.
    for (const auto& r : records) std::ofstream(folder + samplegen::VideoSvrMediaName(r)) << "media";
  }
  void NameInfo(const char* root, u32 count, u32 camera, const char* name) {
    NameInfoRecord record;
    record.count = count;
    // Copies at most 39 characters and so leaves the last byte of the 40-byte name untouched for
    // the terminator.
    std::strncpy(record.names[camera], name, 39);
    std::ofstream(dir_.Child(root) + "/Name.Info", std::ios::binary)
        .write(reinterpret_cast<const char*>(&record), sizeof(record));
  }
  bool Open(u32 channel, u32 kind = kNetDbVideoServer, u32 channel_kind = 0) {
    // Tests call Open more than once. The reset below would lose the old handle, so its database
    // must be closed first.
    if (ctx_.handle != 0) QenNetDB_Command2(NETDB_CLOSE, &ctx_, nullptr);
    ctx_ = NetDbContext{};
    ctx_.kind = kind;
    // The pointers refer to the strings in roots_ and are kept in a member, so they stay valid
    // after this call as long as roots_ is unchanged.
    folders_ = {roots_[0].c_str(), roots_[1].c_str()};
    NetDbOpenParams p{};
    p.channel = channel;
    p.channel_kind = channel_kind;
    p.folder_count = 2;
    p.folders = folders_.data();
    return QenNetDB_Command2(NETDB_OPEN, &ctx_, &p) != 0;
  }
  std::string Name() {
    NetDbTextParams p{};
    return QenNetDB_Command2(NETDB_GET_NAME, &ctx_, &p) != 0 && p.text != nullptr ? p.text : "";
  }
  std::vector<u32> Days(const char* month) {
    NetDbRecordedDaysParams p{};
    p.month = month;
    const u32 n = QenNetDB_Command2(NETDB_GET_RECORDED_DAYS, &ctx_, &p);
    // When the command returns no array, both ends of the range are null and the vector stays
    // empty, whatever n is.
    std::vector<u32> out(p.days, p.days + (p.days != nullptr ? n : 0));
    void* array = p.days;
    // Releases the caller's array once its values are copied. After a refused month the pointer is
    // null, which QenFreeArray accepts.
    QenFreeArray(kFreeArrayU32, &array);
    return out;
  }

  fixtures::TempDir dir_;
  std::vector<std::string> roots_;
  std::vector<const char*> folders_;
  NetDbContext ctx_{};
};

TEST_F(VideoSvrCommandsTest, OpenJoinsTheRootsAndNamesTheCamera) {
  // Root a comes first but its record counts 0 cameras, so the search must go on to b, whose 4
  // cover camera 1.
  NameInfo("a", 0, 1, "ignored: counts no camera");
  NameInfo("b", 4, 1, "Gate");
  for (u32 kind : {u32{kNetDbVideoServer}, u32{kNetDbVideoServer3}}) {
    ASSERT_TRUE(Open(1, kind));
    EXPECT_EQ(Name(), "Gate") << kind;
    // Without a month the entries are whole dates, joined from both roots in ascending order.
    EXPECT_EQ(Days(nullptr), (std::vector<u32>{20090102, 20090103, 20090201})) << kind;
  }
  // Open has closed the database of the loop by now, so the zero handle below belongs to this
  // failed open.
  EXPECT_FALSE(Open(2)) << "no day files of camera 2";
  EXPECT_EQ(ctx_.handle, 0u);
}

TEST_F(VideoSvrCommandsTest, DaysByMonthAndDayLoads) {
  ASSERT_TRUE(Open(1));
  // With a month the entries are bare days: 2 comes from root a and 3 from root b.
  EXPECT_EQ(Days("200901"), (std::vector<u32>{2, 3}));
  // A month that is not made of digits gives no days rather than those of some other month.
  EXPECT_TRUE(Days("2009x1").empty());
  NetDbTextParams month{};
  month.text = "200902";
  EXPECT_EQ(QenNetDB_Command2(NETDB_COUNT_RECORDED_DAYS, &ctx_, &month), 1u);
  EXPECT_EQ(QenNetDB_Command2(NETDB_COUNT_RECORDED_DAYS, &ctx_, nullptr), 3u);

  NetDbLoadDateParams load{};  // no dates: the newest day
  ASSERT_EQ(QenNetDB_Command2(NETDB_LOAD_DATE, &ctx_, &load), 1u);
  EXPECT_EQ(load.from_date, 20090201u);
  ASSERT_NE(load.list0, nullptr);
  EXPECT_EQ(static_cast<EventItemArray*>(load.list0)->GetSize(), 1);
  // Emptied because the load above wrote 20090201 into from_date, and its list pointer is still
  // there.
  load = {};
  load.from_date = 20090102;
  // No event was recorded on this day; it merely bounds the range. 1 February lies outside, which
  // leaves two of the three events.
  load.to_date = 20090131;
  ASSERT_EQ(QenNetDB_Command2(NETDB_LOAD_DATE, &ctx_, &load), 1u);
  EXPECT_EQ(static_cast<EventItemArray*>(load.list0)->GetSize(), 2) << "both roots' days of the range";
  NetDbTimeTextsParams texts{};
  ASSERT_EQ(QenNetDB_Command2(NETDB_GET_TIME_TEXTS, &ctx_, &texts), 1u);
  // The texts give the range asked for in the last load, not the days on which events were found.
  EXPECT_STREQ(texts.from, "20090102");
  EXPECT_STREQ(texts.to, "20090131");
  EXPECT_EQ(QenNetDB_Command2(NETDB_GET_CHANNEL_NUMBER, &ctx_, nullptr), 1u);
}

TEST_F(VideoSvrCommandsTest, RefreshFirstSeesADayTheServerAdded) {
  ASSERT_TRUE(Open(1));
  // Written after the open, so the day exists on disk while the open database does not know it
  // yet.
  Day("a", "20090301");
  NetDbDaysAfterParams after{};
  after.date = 20090201;
  EXPECT_EQ(QenNetDB_Command2(NETDB_GET_DAYS_AFTER, &ctx_, &after), 0u) << "not reloaded";
  // The same command with the same parameters now reloads first and finds the one day after 1
  // February.
  ctx_.refresh_first = 1;
  ASSERT_EQ(QenNetDB_Command2(NETDB_GET_DAYS_AFTER, &ctx_, &after), 1u);
  ASSERT_NE(after.days, nullptr);
  EXPECT_EQ(after.days->Values(), std::vector<u32>{20090301});
  void* list = after.days;
  QenFreeArray(kFreeArrayU32List, &list);
}

TEST_F(VideoSvrCommandsTest, FindAndChangeEventsThroughTheCommands) {
  // Replaces the day written by SetUp with one of two events. It has to come before the open,
  // which would otherwise see one event.
  Day("a", "20090102", 1, true);
  ASSERT_TRUE(Open(1));
  char path[300] = {};
  NetDbFileAtTimeParams at{};
  at.size = sizeof(path);
  at.buffer = path;
  // The record was written with a start of 10:00:00.000, but the event and its media file carry a
  // name one millisecond later.
  at.time = QD_Time(std::string("20090102100000001"));  // the event named by that time
  ASSERT_EQ(QenNetDB_Command2(NETDB_GET_FILE_AT_TIME, &ctx_, &at), 1u);
  EXPECT_EQ(plat::WindowsFileName(path), "event20090102100000001.avi");

  // The same struct goes into each call of the loop below, as it carries the position from one
  // step to the next. The loop ends when the command answers 0 after the second event.
  NetDbGetItemParams step{};
  step.date = 20090102;
  step.direction = 1;
  std::vector<std::string> names;
  while (QenNetDB_Command2(NETDB_GET_ITEM, &ctx_, &step) != 0) names.push_back(step.item->time_name);
  EXPECT_EQ(names, (std::vector<std::string>{"20090102100000001", "20090102110000001"}));

  EventItem2 copy;
  NetDbFindAtParams find{};
  find.exact = 1;
  find.high = -1;
  find.copy = &copy;
  find.time = "20090102110000001";
  // The 1 is the index of the second event, 11:00, and not a mark of success; the 10:00 event
  // would give 0.
  EXPECT_EQ(QenNetDB_Command2(NETDB_FIND_ITEM_AT_TIME, &ctx_, &find), 1u);

  // Protect the day, then delete: the protected events stay, on disk too.
  NetDbSetDayStateParams day{};
  day.write = 1;
  day.date = 20090102;
  day.state = kEventProtected;
  ASSERT_EQ(QenNetDB_Command2(NETDB_SET_DAY_STATE, &ctx_, &day), 1u);
  EventItemArray both;
  // Collects pointers to events that stay the property of the database, so the array is good only
  // while that list is unchanged.
  for (EventItem2* item : *reinterpret_cast<QD_VideoSvrDB*>(ctx_.handle)->GetItemList(0)) both.Add(item);
  NetDbDeleteItemsParams del{};
  del.with_media = 1;
  del.items = &both;
  // The result counts removed events. Both are protected, so nothing goes, and the records read
  // below still number two.
  EXPECT_EQ(QenNetDB_Command2(NETDB_DELETE_ITEMS, &ctx_, &del), 0u) << "protected";
  std::vector<VideoSvrEventRecord> records;
  const std::string file = dir_.Child("a") + "/Cam01/20090102/20090102.db";
  ASSERT_TRUE(samplegen::ReadVideoSvrDay(file, &records));
  ASSERT_EQ(records.size(), 2u);
  // State 4 is the protected one on disk. The plus sign promotes a small integer type, so a
  // failure prints a number and not a character.
  EXPECT_EQ(+records[0].state, 4);
  EXPECT_EQ(+records[1].state, 4);

  // The protection has to be lifted first, or the removal below would be refused like the one
  // above.
  day.state = kEventNormal;
  ASSERT_EQ(QenNetDB_Command2(NETDB_SET_DAY_STATE, &ctx_, &day), 1u);
  EventItemArray first;
  // Taken from the list again after the state change rather than from the array filled before it.
  first.Add((*reinterpret_cast<QD_VideoSvrDB*>(ctx_.handle)->GetItemList(0))[0]);
  del.items = &first;
  EXPECT_EQ(QenNetDB_Command2(NETDB_DELETE_ITEMS, &ctx_, &del), 1u);
  ASSERT_TRUE(samplegen::ReadVideoSvrDay(file, &records));
  // The first event was removed, yet record 0 reads normal and record 1 carries the 1. A record's
  // place in the file therefore cannot be taken for the old index of its event.
  EXPECT_EQ(+records[0].state, 0);
  EXPECT_EQ(+records[1].state, 1);
  // As with_media is set, the media file of the removed event is gone, while that of the 11:00
  // event must stay.
  EXPECT_FALSE(std::filesystem::exists(dir_.Child("a") + "/Cam01/20090102/event20090102100000001.avi"));
  EXPECT_TRUE(std::filesystem::exists(dir_.Child("a") + "/Cam01/20090102/event20090102110000001.avi"));
}

}  // namespace
