// QD_VideoSvrDB over day files written by the sample generator: dates, the
// record maps, loads of days and ranges, searches, state changes written in
// place (media after the record, failures reported), damaged files, and the
// conversion of "recording" records while another process writes the file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/app_folders.h"
#include "eventdb/qd_videosvr_db.h"
#include "platform/native_file.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/samplegen/videosvr_writer.h"

namespace {

using samplegen::VideoSvrRecord;
namespace fs = std::filesystem;

// Each test gets its own temporary tree and points the global program folder at it, so the
// database under test finds the generated channel folders there. The samples are written through
// native paths, while the code under test sees Windows-style ones.
class VideoSvrDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Child("vs");
    fs::create_directories(root_);
    g_strProgramFolder = plat::ToWindowsPath(root_) + "\\";
  }
  // The hook is set through the class, not through one database, so a lambda installed by one test
  // would still be called by the writes of the next test if it were not cleared here.
  void TearDown() override { QD_VideoSvrDB::SetWriteStepHook(nullptr); }

  // Writes the day file and the media of every record; the native day folder.
  std::string Day(const std::string& date, const std::vector<VideoSvrEventRecord>& records, u32 channel = 1,
                  bool audio = false, bool media = true) {
    // The returned folder already ends in a separator: the tests append a media file name to it
    // directly. An empty string means that the day could not be written.
    const std::string folder = samplegen::WriteVideoSvrDay(root_, audio, channel, date, records);
    // An ASSERT cannot be used in a function that returns a value, so a failed write is only
    // recorded here and the caller goes on.
    EXPECT_FALSE(folder.empty());
    if (media)
      for (const auto& r : records) std::ofstream(folder + samplegen::VideoSvrMediaName(r)) << "media";
    return folder;
  }
  // Builds the path by hand and only in the camera form: channel 1 on 20090102 gives
  // root_/Cam01/20090102/20090102.db. Audio days are not reachable through it.
  std::string DayFile(const std::string& date, u32 channel = 1) {
    char name[16];
    std::snprintf(name, sizeof(name), "Cam%02u", channel);
    return root_ + "/" + name + "/" + date + "/" + date + ".db";
  }
  // Reads camera channel 1 straight from disk, past the database, so a test can tell what was
  // really written from what the database holds in memory.
  std::vector<VideoSvrEventRecord> Records(const std::string& date) {
    std::vector<VideoSvrEventRecord> out;
    EXPECT_TRUE(samplegen::ReadVideoSvrDay(DayFile(date), &out));
    return out;
  }
  std::vector<std::string> Names(QD_VideoSvrDB& db, u32 list) {
    std::vector<std::string> out;
    for (const EventItem2* item : *db.GetItemList(list)) out.push_back(item->time_name);
    return out;
  }

  fixtures::TempDir dir_;
  std::string root_;
};

// Only one of the four date entries qualifies, because a name that looks like a date is not
// enough: the folder must hold a regular file named after it. An index past the end yields 0
// instead of failing.
TEST_F(VideoSvrDbTest, DatesAreTheDateFoldersThatHoldADayFile) {
  Day("20090103", {VideoSvrRecord(1, "20090103100000000", "20090103100100000")});
  fs::create_directories(root_ + "/Cam01/20090101");          // no day file
  fs::create_directories(root_ + "/Cam01/notadate");          // not a date
  fs::create_directories(root_ + "/Cam01/20090105/20090105.db");  // a folder, not a file
  QD_VideoSvrDB db;
  ASSERT_TRUE(db.Open(kChannelCamera, 1, 0, nullptr, FALSE));
  ASSERT_EQ(db.GetDateCount(), 1u);
  EXPECT_EQ(db.GetDate(0), 20090103u);
  EXPECT_EQ(db.GetDate(1), 0u);
  EXPECT_EQ(db.GetDisplayName(), "Camera 1");

  QD_VideoSvrDB other;
  EXPECT_FALSE(other.Open(kChannelCamera, 2, 0, nullptr, FALSE)) << "a channel without day files";
  EXPECT_FALSE(other.Open(kChannelAudio, 1, 0, nullptr, FALSE));
}

// Each row gives the raw state, media and codec numbers of a record and the values the item must
// carry. For example, a record with state 1, media 0 and codec 16 must become an AVI item with
// state 1 and codec 11. The last argument of VideoSvrRecord is the dst byte; the value 2 there
// shows that the test is for non-zero, not for 1.
TEST_F(VideoSvrDbTest, RecordsBecomeItemsByTheServersMaps) {
  struct Case {
    const char* what;
    VideoSvrEventRecord record;
    bool loaded;
    u32 list, state, media_type, codec;
  };
  const std::string d = "20090102";
  const Case cases[] = {
      {"plain avi", VideoSvrRecord(1, d + "030405678", d + "030415678", 1, 0, 16), true, 0, 1, kMediaAvi, 11},
      {"state 5 dropped", VideoSvrRecord(1, d + "040000000", d + "040010000", 5), false, 0, 0, 0, 0},
      {"state 9 dropped", VideoSvrRecord(1, d + "040100000", d + "040110000", 9), false, 0, 0, 0, 0},
      {"media 4 is vid", VideoSvrRecord(1, d + "050000000", d + "050010000", 4, 4, 12), true, 0, 4, kMediaVid, 99},
      {"media 5 is wav", VideoSvrRecord(1, d + "060000000", d + "060010000", 7, 5, 22), true, 0, 7, kMediaWav, 2},
      {"any dst byte is the repeated hour", VideoSvrRecord(1, d + "070000000", d + "070010000", 2, 0, 1, 1, 1, 2),
       true, 1, 2, kMediaAvi, 1},
  };
  std::vector<VideoSvrEventRecord> records;
  for (const Case& c : cases) records.push_back(c.record);
  Day(d, records);
  QD_VideoSvrDB db;
  // With TRUE as the last argument, Open also loads items, so the lists can be read at once. Tests
  // that pass FALSE get the dates only and call LoadDate or LoadRange themselves.
  ASSERT_TRUE(db.Open(kChannelCamera, 1, 0, nullptr, TRUE));
  for (const Case& c : cases) {
    std::string expected;
    char text[48];
    // The expected name takes the start down to the second and then 001. The start's milliseconds
    // do not appear in it: 03:04:05.678 becomes 20090102030405001.
    std::snprintf(text, sizeof(text), "%04u%02u%02u%02u%02u%02u001", c.record.start.year, c.record.start.month,
                  c.record.start.day, c.record.start.hour, c.record.start.minute, c.record.start.second);
    expected = text;
    // Both lists are searched, so an item that lands in the wrong one is still found and fails on
    // folder_kind with a clear message, rather than looking as if it had been dropped.
    const EventItem2* found = nullptr;
    for (u32 l = 0; l < 2; ++l)
      for (const EventItem2* item : *db.GetItemList(l))
        if (item->time_name == expected) found = item;
    // This has to be an ASSERT: the checks below dereference found, which is null if an expected
    // item was not loaded.
    ASSERT_EQ(found != nullptr, c.loaded) << c.what;
    if (!c.loaded) continue;
    EXPECT_EQ(found->folder_kind, c.list) << c.what;
    EXPECT_EQ(found->state, c.state) << c.what;
    EXPECT_EQ(found->media_type, c.media_type) << c.what;
    EXPECT_EQ(found->codec_type, c.codec) << c.what;
  }
  // The name loses the milliseconds but start keeps them. The duration is in milliseconds:
  // 03:04:15.678 minus 03:04:05.678 gives 10000.
  const EventItem2* first = (*db.GetItemList(0))[0];
  EXPECT_EQ(first->time_name, "20090102030405001");
  EXPECT_EQ(first->start, "20090102030405678");
  EXPECT_EQ(first->duration, 10000u);
  EXPECT_EQ(plat::WindowsFileName(first->full_path), "event20090102030405001.avi");
  // The repeated hour's media has the same name form in the same folder.
  const EventItem2* dst = (*db.GetItemList(1))[0];
  EXPECT_EQ(dst->full_path, dst->folder + "event20090102070000001.avi");
}

// Audio channels translate codec numbers through a table of their own; here the raw value 8 must
// come out as 5.
TEST_F(VideoSvrDbTest, AudioCodecsFollowTheAudioMap) {
  Day("20090102", {VideoSvrRecord(1, "20090102010000000", "20090102010010000", 1, 1, 8)}, 1, true);
  QD_VideoSvrDB db;
  ASSERT_TRUE(db.Open(kChannelAudio, 1, 0, nullptr, TRUE));
  ASSERT_EQ(db.GetItemCount(0), 1);
  EXPECT_EQ((*db.GetItemList(0))[0]->codec_type, 5u);
  EXPECT_EQ(db.GetDisplayName(), "Audio 1");
}

// Three kinds of damage are kept apart: a whole record with an impossible start is skipped and
// counted as malformed, trailing bytes too few for a record are counted as partial, and a day file
// without records makes the load fail. The good record after the malformed one must still load, so
// one bad record does not end the pass.
TEST_F(VideoSvrDbTest, DamagedAndShortDayFilesLoadOnlyWhatIsWhole) {
  const std::string d = "20090102";
  auto bad = VideoSvrRecord(1, d + "020000000", d + "020010000");
  bad.start.month = 13;  // no valid start: no name
  Day(d, {VideoSvrRecord(1, d + "010000000", d + "010010000"), bad,
          VideoSvrRecord(1, d + "030000000", d + "030010000")});
  // Append mode matters: opening the file for plain output would truncate it and lose the three
  // whole records.
  std::ofstream(DayFile(d), std::ios::app | std::ios::binary) << std::string(50, '\x01');  // a partial record
  Day("20090103", {});  // an empty day file
  QD_VideoSvrDB db;
  ASSERT_TRUE(db.Open(kChannelCamera, 1, 0, nullptr, FALSE));
  ASSERT_TRUE(db.LoadDate(20090102));
  EXPECT_EQ(Names(db, 0), (std::vector<std::string>{d + "010000001", d + "030000001"}));
  EXPECT_EQ(db.load_report().malformed, 1u);
  EXPECT_EQ(db.load_report().partial_bytes, 50u);
  EXPECT_FALSE(db.LoadDate(20090103)) << "no events";
  // The failed load also leaves no current day, although 20090102 had been loaded just before.
  EXPECT_TRUE(db.GetFromText().empty());
  EXPECT_FALSE(db.LoadDate(19691231));
  EXPECT_FALSE(db.LoadDate(20090104)) << "not a listed date";
}

// Loading is not read-only. A record still in state 6 whose media nobody is writing is closed on
// disk as state 3, with its media size, frame count and end cleared. The sizes 500 and 9 given to
// the middle record make that clearing visible.
TEST_F(VideoSvrDbTest, LoadingARecordingEventRewritesOnlyItsRecord) {
  const std::string d = "20090102";
  std::vector<VideoSvrEventRecord> records = {VideoSvrRecord(1, d + "010000000", d + "010010000"),
                                              VideoSvrRecord(1, d + "020000000", d + "020010000", 6, 0, 1, 500, 9),
                                              VideoSvrRecord(1, d + "030000000", d + "030010000")};
  records[0].reserved47[0] = 0x5A;  // bytes we never read stay as they are
  Day(d, records);
  QD_VideoSvrDB db;
  ASSERT_TRUE(db.Open(kChannelCamera, 1, 0, nullptr, TRUE));
  const EventItem2* item = (*db.GetItemList(0))[1];
  EXPECT_EQ(item->state, kEventNormal2);
  EXPECT_EQ(item->media_size, 0u);
  const auto after = Records(d);
  ASSERT_EQ(after.size(), 3u);
  // The unary plus hands the macro a promoted copy, so it takes no reference to a field inside the
  // record, and a byte-sized state is printed as a number.
  EXPECT_EQ(+after[1].state, 3);
  EXPECT_EQ(+after[1].media_size, 0u);
  EXPECT_EQ(+after[1].frame_count, 0);
  EXPECT_EQ(+after[1].end.year, 0);
  // Whole neighbours are compared byte for byte, including the reserved byte set above, so
  // rewriting the entire file from parsed fields would be noticed.
  EXPECT_EQ(std::memcmp(&after[0], &records[0], sizeof(records[0])), 0);
  EXPECT_EQ(std::memcmp(&after[2], &records[2], sizeof(records[2])), 0);
}

TEST_F(VideoSvrDbTest, DeletingTheLastEventWritesTheDayFileBeforeTheMedia) {
  // Static, so the captureless hook below can reach it. It is cleared because it outlives the test
  // body and would keep its steps if the test ran again in the same process.
  static std::vector<int> steps;
  steps.clear();
  const std::string d = "20090102";
  const auto record = VideoSvrRecord(1, d + "030405678", d + "030415678");
  const std::string folder = Day(d, {record});
  // A second day keeps the channel from becoming empty, so the date count can show that only the
  // emptied day was taken off the list.
  Day("20090103", {VideoSvrRecord(1, "20090103010000000", "20090103010010000")});
  QD_VideoSvrDB db;
  ASSERT_TRUE(db.Open(kChannelCamera, 1, 0, nullptr, FALSE));
  ASSERT_TRUE(db.LoadDate(20090102));
  QD_VideoSvrDB::SetWriteStepHook([](int step) {
    // Step 0 is reported before a record is written and is left out here; the steps above 0 mark
    // work that is done.
    if (step > 0) steps.push_back(step);
  });
  // A copy, because the call removes the event, and a pointer into the database's own list could
  // then point at an item that no longer exists.
  const EventItem2 target = *(*db.GetItemList(0))[0];
  ASSERT_TRUE(db.SetItemState(0, &target, kEventDeleted, TRUE));
  // The order decides what an interruption leaves behind: media without a live record can remain,
  // but not a live record whose media is already gone.
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 3})) << "record written, day file deleted, media deleted";
  EXPECT_FALSE(fs::exists(DayFile(d)));
  EXPECT_FALSE(fs::exists(folder + "event20090102030405001.avi"));
  ASSERT_EQ(db.GetDateCount(), 1u);
  EXPECT_EQ(db.GetDate(0), 20090103u);
}

// Each way of changing a state must find its record in the file before it touches media or memory.
// If no record matches, the call returns FALSE, the media stays and both items keep state 1, so
// memory never claims a change that the disk did not take.
TEST_F(VideoSvrDbTest, AChangeThatReachesNoFileFailsAndKeepsTheMedia) {
  const std::string d = "20090102";
  struct Writer {
    const char* name;
    BOOL (*change)(QD_VideoSvrDB& db, const EventItem2& item);
  };
  // Captureless lambdas convert to the plain function pointer in Writer, which lets one loop run
  // every entry point under the same conditions.
  const Writer writers[] = {
      {"SetItemState", [](QD_VideoSvrDB& db, const EventItem2& item) {
         return db.SetItemState(0, &item, kEventDeleted, TRUE);
       }},
      {"SetItemAt", [](QD_VideoSvrDB& db, const EventItem2& item) {
         EventItem2 changed = item;
         changed.state = kEventDeleted;
         return db.SetItemAt(0, 0, &changed, TRUE, TRUE);
       }},
      {"ApplyItemStates", [](QD_VideoSvrDB& db, const EventItem2& item) {
         EventItem2 changed = item;
         changed.state = kEventProtected;
         EventItemArray given;
         // The array is given the address of a local, which is enough because both last until the
         // call has returned.
         given.Add(&changed);
         return db.ApplyItemStates(0, &given, TRUE, TRUE);
       }},
      {"SetDayState", [](QD_VideoSvrDB& db, const EventItem2&) {
         return db.SetDayState(0, 20090102, kEventDeleted, TRUE);
       }},
  };
  for (const Writer& w : writers) {
    // Each writer starts from a freshly written day and a new database, so nothing from the
    // previous round carries over.
    const std::string folder = Day(d, {VideoSvrRecord(1, d + "010000000", d + "010010000"),
                                       VideoSvrRecord(1, d + "020000000", d + "020010000")});
    QD_VideoSvrDB db;
    ASSERT_TRUE(db.Open(kChannelCamera, 1, 0, nullptr, TRUE));
    const EventItem2 first = *(*db.GetItemList(0))[0];
    // The server replaced the day file meanwhile: no record of the day is ours.
    Day(d, {VideoSvrRecord(1, d + "030000000", d + "030010000", 5)}, 1, false, false);
    EXPECT_FALSE(w.change(db, first)) << w.name;
    EXPECT_TRUE(std::filesystem::exists(folder + "event20090102010000001.avi")) << w.name;
    ASSERT_EQ(db.GetItemCount(0), 2) << w.name << ": the items stay as they were";
    EXPECT_EQ((*db.GetItemList(0))[0]->state, kEventNormal) << w.name;
  }
}

// The two calls treat a protected event differently. Asked for that one event, SetItemState fails;
// asked for the whole day, SetDayState succeeds, deletes what it may and passes over the protected
// record.
TEST_F(VideoSvrDbTest, ProtectedAndRecordingEventsAreNotDeleted) {
  const std::string d = "20090102";
  const std::string folder = Day(d, {VideoSvrRecord(1, d + "010000000", d + "010010000", 4),
                                     VideoSvrRecord(1, d + "020000000", d + "020010000", 1)});
  QD_VideoSvrDB db;
  ASSERT_TRUE(db.Open(kChannelCamera, 1, 0, nullptr, TRUE));
  const EventItem2 protected_item = *(*db.GetItemList(0))[0];
  EXPECT_FALSE(db.SetItemState(0, &protected_item, kEventDeleted, TRUE));
  EXPECT_TRUE(db.SetDayState(0, 20090102, kEventDeleted, TRUE));
  const auto after = Records(d);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(+after[0].state, 4);
  // The deleted record stays in its place with state 0, so the file still holds two records. The
  // day file itself stays because a live event remains in it.
  EXPECT_EQ(+after[1].state, 0);
  EXPECT_TRUE(fs::exists(folder + "event20090102010000001.avi"));
  EXPECT_FALSE(fs::exists(folder + "event20090102020000001.avi"));
  EXPECT_EQ(Names(db, 0), (std::vector<std::string>{d + "010000001"}));
}

// Both days have an event from 10:00:00 to 10:01:00. The relative time 10:00:30 therefore fits
// either, and only narrowing the loaded range to 20090103 decides which one is found.
TEST_F(VideoSvrDbTest, ALoadedRangeNarrowsToTheDayAskedFor) {
  Day("20090102", {VideoSvrRecord(1, "20090102100000000", "20090102100100000")});
  Day("20090103", {VideoSvrRecord(1, "20090103100000000", "20090103100100000")});
  QD_VideoSvrDB db;
  ASSERT_TRUE(db.Open(kChannelCamera, 1, 0, nullptr, FALSE));
  ASSERT_TRUE(db.LoadRange(20090102, 20090103));
  EXPECT_EQ(db.GetItemCount(0), 2);
  ASSERT_TRUE(db.LoadDate(20090103));
  EXPECT_EQ(db.GetFromText(), "20090103");
  EventItem2 out;
  const i32 i = db.FindItemIndexRel(0, "100030000", &out, 0, -1, FALSE, TRUE);
  ASSERT_GE(i, 0);
  EXPECT_EQ(out.time_name, "20090103100000001");
  // A range of one day is that day.
  ASSERT_TRUE(db.LoadRange(20090102, 20090102));
  EXPECT_EQ(Names(db, 0), (std::vector<std::string>{"20090102100000001"}));
}

TEST_F(VideoSvrDbTest, SteppingAndSearches) {
  const std::string d = "20090102";
  Day(d, {VideoSvrRecord(1, d + "100000000", d + "100100000"), VideoSvrRecord(1, d + "110000000", d + "110100000"),
          VideoSvrRecord(1, d + "120000000", d + "120100000")});
  Day("20090103", {VideoSvrRecord(1, "20090103080000000", "20090103080100000")});
  QD_VideoSvrDB db;
  ASSERT_TRUE(db.Open(kChannelCamera, 1, 0, nullptr, FALSE));
  ASSERT_TRUE(db.LoadDate(20090102));
  i32 index = -1;
  std::vector<std::string> back;
  // An index of -1 means "before any step", so the first call to GetPrevItem returns the last
  // item; the index then moves down by itself. Characters 8 and 9 of the name are the hour.
  for (int k = 0; k < 3; ++k) back.push_back(db.GetPrevItem(0, &index)->time_name.substr(8, 2));
  EXPECT_EQ(back, (std::vector<std::string>{"12", "11", "10"}));
  index = -1;
  EXPECT_EQ(db.GetPrevItem(1, &index), nullptr) << "an empty list has no last item";
  // The list has the indexes 0 to 2, so stepping forward from 3 must return null rather than wrap
  // around or read past the end.
  index = 3;
  EXPECT_EQ(db.GetNextItem(0, &index), nullptr);

  EventItemList out;
  db.GetItemsAtTimeRel(0, "110030000", &out);
  ASSERT_EQ(out.GetCount(), 2) << "the event in progress at the time and the one after";
  EXPECT_EQ(out.GetAt(0)->time_name, d + "110000001");
  // From 10:30 to 11:30 only the 11:00 event fits. The same output list held two items from the
  // call above, so a count of 1 also shows that it is emptied before it is filled.
  db.GetItemsInRangeRel(0, "103000000", "113000000", &out, 0);
  ASSERT_EQ(out.GetCount(), 1);
  EXPECT_EQ(out.GetAt(0)->time_name, d + "110000001");

  // Only 20090102 was loaded, and its last event starts at 12:00, so a search from 12:30 has to go
  // on into the next listed date. The search backwards crosses midnight the other way.
  const EventItem2* after = db.FindItemAtOrAfter(0, d + "123000000", FALSE);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->time_name, "20090103080000001") << "the next day's first event";
  const EventItem2* before = db.FindItemAtOrBefore(0, "20090103070000000", FALSE);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->time_name, d + "120000001") << "the previous day's last event";

  EventItem2 active;
  ASSERT_TRUE(db.HasActiveRecords(&active, TRUE));
  EXPECT_EQ(active.time_name, d + "100000001");
}

// Renaming the channel folder stands in for a share that drops out. The failed reload empties the
// date list but must keep the channel and its location, because the later reload works on the same
// object without another Open.
TEST_F(VideoSvrDbTest, AReloadThatFindsNothingKeepsItsRoots) {
  Day("20090102", {VideoSvrRecord(1, "20090102100000000", "20090102100100000")});
  QD_VideoSvrDB db;
  ASSERT_TRUE(db.Open(kChannelCamera, 1, 0, nullptr, TRUE));
  fs::rename(root_ + "/Cam01", root_ + "/away");
  EXPECT_FALSE(db.Reload(0));
  EXPECT_EQ(db.GetDateCount(), 0u);
  fs::rename(root_ + "/away", root_ + "/Cam01");
  ASSERT_TRUE(db.Reload(20090102)) << "the share is back";
  EXPECT_EQ(db.GetItemCount(0), 1);
}

// ---- Another process writes the day file ------------------------------------------

// The server opens an event's media, appends its "recording" record, finishes
// the record and only then closes the media. While it records, the reader
// leaves the record alone; what it finishes stays finished.
TEST_F(VideoSvrDbTest, RecordsTheServerWritesMeanwhileAreNeverOverwritten) {
  const std::string d = "20090102";
  // Two events the server left "recording" long ago (no one writes their media).
  const std::string folder = Day(d, {VideoSvrRecord(1, d + "000000000", "", 6, 0, 1, 10, 1),
                                     VideoSvrRecord(1, d + "000100000", "", 6, 0, 1, 10, 1)});
  const std::string path = DayFile(d);
  // Events start one second apart, from 01:00:00 to 01:00:39, and take the record slots 2 to 41,
  // behind the two stale ones.
  constexpr u32 kEvents = 40;
  int to_parent[2], to_child[2];
  // Two pipes keep the processes in step: the child sends a byte once its "recording" record is on
  // disk, then waits for the parent's byte before it finishes that record.
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child must not return into the test or use its macros. It carries its result in ok and
  // leaves through _exit, which skips exit handlers and destructors, so it neither reports a test
  // result nor removes the temporary folder that the parent still uses.
  if (pid == 0) {
    ::close(to_parent[0]);
    ::close(to_child[1]);
    bool ok = true;
    for (u32 k = 0; k < kEvents && ok; ++k) {
      char start[48], end[48];
      std::snprintf(start, sizeof(start), "%s01%02u%02u000", d.c_str(), k / 60, k % 60);
      std::snprintf(end, sizeof(end), "%s01%02u%02u500", d.c_str(), k / 60, k % 60);
      const auto recording = VideoSvrRecord(1, start, "", 6, 0, 1, 0, 0);
      // The stream stays open until the end of the loop body, past the write of the finished
      // record. An open writer on the media is what sets this record apart from the two stale
      // ones.
      std::ofstream media(folder + samplegen::VideoSvrMediaName(recording));
      media << "frames";
      media.flush();
      ok = samplegen::WriteVideoSvrRecordAt(path, 2 + k, recording);
      char go = 0;
      // The signal goes out only after the record is written, so the parent never looks for a slot
      // that is not there yet. If the parent closes its end, the read returns 0 and the loop
      // stops.
      ok = ok && ::write(to_parent[1], "r", 1) == 1 && ::read(to_child[0], &go, 1) == 1;
      ok = ok && samplegen::WriteVideoSvrRecordAt(path, 2 + k, VideoSvrRecord(1, start, end, 1, 0, 1, 4242, 15));
    }
    ::_exit(ok ? 0 : 1);
  }
  ::close(to_parent[1]);
  ::close(to_child[0]);
  for (u32 k = 0; k < kEvents; ++k) {
    char c = 0;
    // The parent has closed its own copy of the write end, so if the child ends early this read
    // returns 0 and the test fails instead of waiting forever.
    ASSERT_EQ(::read(to_parent[0], &c, 1), 1) << "event " << k;
    {
      QD_VideoSvrDB db;
      ASSERT_TRUE(db.Open(kChannelCamera, 1, 0, nullptr, TRUE));
      // Two stale events, plus the k finished ones, plus the one being recorded: at k = 0 that
      // makes 3.
      ASSERT_EQ(db.GetItemCount(0), static_cast<i32>(3 + k));
      EXPECT_EQ((*db.GetItemList(0))[2 + k]->state, kEventFixed6) << "event " << k << " is being recorded";
      EXPECT_EQ(+Records(d)[2 + k].state, kVideoSvrRecording) << "event " << k;
    }
    ASSERT_EQ(::write(to_child[1], "g", 1), 1);
    // No result is checked, since this load may see the record before, during or after the child's
    // write. The checks after the loop show whether it did any harm.
    QD_VideoSvrDB racing;  // a load while the server finishes the record
    racing.Open(kChannelCamera, 1, 0, nullptr, TRUE);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(to_parent[0]);
  ::close(to_child[1]);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const auto records = Records(d);
  ASSERT_EQ(records.size(), 2 + kEvents);
  EXPECT_EQ(+records[0].state, 3) << "a stale recording is closed";
  EXPECT_EQ(+records[1].state, 3);
  for (u32 k = 0; k < kEvents; ++k) {
    // A reader that wrongly closed such a record would have left state 3 and a size of 0, as it
    // does for the stale ones; state 1 and 4242 show that the child's version survived.
    EXPECT_EQ(+records[2 + k].state, 1) << "event " << k;
    EXPECT_EQ(+records[2 + k].media_size, 4242u) << "event " << k;
  }
}

// A record the server rewrites between the reader's pass and its write is
// left as the server wrote it.
TEST_F(VideoSvrDbTest, ARecordChangedJustBeforeTheWriteIsTheServers) {
  // Both are static because the hook captures nothing and still needs the path and the record.
  static std::string path;
  static VideoSvrEventRecord finished;
  const std::string d = "20090102";
  path = DayFile(d);
  finished = VideoSvrRecord(1, d + "010000000", d + "010010000", 1, 0, 1, 777, 30);
  Day(d, {VideoSvrRecord(1, d + "010000000", "", 6, 0, 1, 10, 1)});
  // Step 0 comes after the reader has decided to convert the record and before it writes, so the
  // replacement falls exactly into that gap. The hook must be in place before Open, because Open
  // does the loading.
  QD_VideoSvrDB::SetWriteStepHook([](int step) {
    if (step == 0) samplegen::WriteVideoSvrRecordAt(path, 0, finished);
  });
  QD_VideoSvrDB db;
  ASSERT_TRUE(db.Open(kChannelCamera, 1, 0, nullptr, TRUE));
  const auto records = Records(d);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(std::memcmp(&records[0], &finished, sizeof(finished)), 0);
  // The disk now says state 1, but this load read state 6 and gave up its conversion, so the item
  // keeps what was read.
  EXPECT_EQ((*db.GetItemList(0))[0]->state, kEventFixed6) << "not converted in memory either";
}

}  // namespace
