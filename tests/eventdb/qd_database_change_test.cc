// State changes and deletions of QD_DataBase, checked on the record file and the
// media files afterwards: protection, deletion by day and by list, media named
// by the stored event, files in use, whole dates only, a rewrite killed at each
// step and a rewrite that runs out of space.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "eventdb/qd_database.h"
#include "platform/file_attributes.h"
#include "tests/eventdb/qd_database_fixture.h"
#include "tests/fixtures/child_process.h"

namespace {

using dbtest::DbTest;

// What the file holds: state by time name, and the header's used count.
struct FileView {
  // Records that share a time name fall together here, while the whole count still includes each
  // of them.
  std::map<std::string, int> states;
  u32 used = 0;
  u32 whole = 0;
};

// Reads the raw bytes without going through QD_DataBase, so the checks don't rest on the code
// under test. A file that can't be opened gives zero counts and no states, and a later states.at()
// then throws and fails the test.
FileView ReadFile(const std::string& native) {
  FileView v;
  std::ifstream in(native, std::ios::binary);
  EventDbHeader h{};
  in.read(reinterpret_cast<char*>(&h), sizeof(h));
  v.used = h.used_records;
  RawEventRecord r{};
  // The loop stops at the first short read, so a record cut off at the end of the file is not
  // counted as whole.
  while (in.read(reinterpret_cast<char*>(&r), sizeof(r))) {
    v.states[RecordTimeName(r)] = r.state;
    ++v.whole;
  }
  return v;
}

// Counts the records from their states, to be held against the header's own used count. Any state
// but 0 is in use, protected ones included.
u32 CountUsed(const FileView& v) {
  u32 n = 0;
  for (const auto& [name, state] : v.states) n += state != 0 ? 1 : 0;
  return n;
}

class DbChangeTest : public DbTest {
 protected:
  // Two days of 5 events each under CAM01/<day>/, every media file written.
  void SetUp() override {
    DbTest::SetUp();
    Rebuild();
  }
  void Rebuild() {
    // The kill test calls this again for each step, so everything is made anew: the list is
    // emptied, media deleted in the round before are written again and the record file is
    // replaced. The mkdir results are ignored because the folders already exist by then.
    items_.clear();
    for (const char* day : {"20090102", "20090103"}) {
      const std::string folder = dir_.Child(std::string("CAM01/") + day);
      ::mkdir(dir_.Child("CAM01").c_str(), 0755);
      ::mkdir(folder.c_str(), 0755);
      auto events = dbtest::DayOf(day, 5);
      for (EventItem2& e : events) {
        // The record carries the folder in Windows form with a closing backslash, while Media()
        // names the same file by its native path. The two must agree, or the tests would watch a
        // file the database never touches.
        e.folder = plat::ToWindowsPath(folder) + "\\";
        std::ofstream(Media(e)) << "media";
        items_.push_back(e);
      }
    }
    path_ = Write(items_);
    native_ = dir_.Child("CAM01.DB");
  }

  std::string Media(const EventItem2& e) const {
    return dir_.Child("CAM01/" + e.time_name.substr(0, 8) + "/Event" + e.time_name + ".Avi");
  }
  bool MediaExists(const EventItem2& e) const { return ::access(Media(e).c_str(), F_OK) == 0; }
  // Returns copies. Tests that put pointers to them in an EventItemArray must keep the vector
  // alive as long as the array is used.
  std::vector<EventItem2> Day(const std::string& day) const {
    std::vector<EventItem2> out;
    for (const auto& e : items_)
      if (e.time_name.compare(0, 8, day) == 0) out.push_back(e);
    return out;
  }
  void Open(QD_DataBase* db) { ASSERT_TRUE(db->Open(path_, TRUE, nullptr)); }
  void OpenAll(QD_DataBase* db) {
    ASSERT_TRUE(db->Open(path_, TRUE, nullptr));
    // Naming the earlier day brings in both: later tests count on all 10 items being loaded after
    // this call.
    ASSERT_TRUE(db->EnsureDateLoaded("20090102", TRUE));
  }
  // Every event of the list is in the file in use with its media file.
  void ExpectKept(const std::vector<EventItem2>& events) {
    const FileView v = ReadFile(native_);
    for (const auto& e : events) {
      EXPECT_NE(v.states.at(e.time_name), 0) << e.time_name;
      EXPECT_TRUE(MediaExists(e)) << e.time_name;
    }
    // This compares the header with the whole file, not just with the events passed in, so a count
    // left stale by another event's change shows up too.
    EXPECT_EQ(v.used, CountUsed(v));
  }

  std::vector<EventItem2> items_;
  std::string path_, native_;
};

TEST_F(DbChangeTest, ProtectingADaySetsRecordsAndSystemAttributes) {
  QD_DataBase db;
  OpenAll(&db);
  ASSERT_TRUE(db.SetDayState("20090102", kEventProtected, TRUE, 0));
  const FileView v = ReadFile(native_);
  for (const auto& e : Day("20090102")) {
    EXPECT_EQ(v.states.at(e.time_name), kEventProtected);
    EXPECT_TRUE(HasSystemAttribute(Media(e) == "" ? "" : plat::ToWindowsPath(Media(e))));
  }
  for (const auto& e : Day("20090103")) EXPECT_EQ(v.states.at(e.time_name), kEventNormal);
  // Protected records still count as in use, so the total stays at 10.
  EXPECT_EQ(v.used, 10u);
  // Unprotecting by list clears the attribute again.
  EventItemArray given;
  std::vector<EventItem2> day = Day("20090102");
  for (auto& e : day) given.Add(&e);
  ASSERT_TRUE(db.SetItemsState(&given, kEventNormal, TRUE));
  const FileView w = ReadFile(native_);
  for (const auto& e : day) {
    EXPECT_EQ(w.states.at(e.time_name), kEventNormal);
    EXPECT_FALSE(HasSystemAttribute(plat::ToWindowsPath(Media(e))));
  }
}

TEST_F(DbChangeTest, TheRewrittenFileKeepsItsMode) {
  ASSERT_EQ(::chmod(native_.c_str(), 0640), 0);
  QD_DataBase db;
  OpenAll(&db);
  ASSERT_TRUE(db.SetDayState("20090102", kEventProtected, TRUE, 0));
  struct stat st {};
  ASSERT_EQ(::stat(native_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Shows that the change really reached the file. Without it the mode check would also pass if
  // nothing had been written.
  EXPECT_EQ(ReadFile(native_).states.at(Day("20090102").front().time_name), kEventProtected);
}

TEST_F(DbChangeTest, DeletingADayMarksRecordsAndDeletesMediaButKeepsProtectedOnes) {
  QD_DataBase db;
  OpenAll(&db);
  std::vector<EventItem2> day = Day("20090102");
  // One event is protected first, so that the deletion of the day meets a mix of states and has to
  // pass over the second event.
  EventItemArray one;
  one.Add(&day[1]);
  ASSERT_TRUE(db.SetItemsState(&one, kEventProtected, TRUE));
  ASSERT_TRUE(db.SetDayState("20090102", kEventDeleted, TRUE, 0));
  const FileView v = ReadFile(native_);
  for (std::size_t i = 0; i < day.size(); ++i) {
    if (i == 1) continue;
    EXPECT_EQ(v.states.at(day[i].time_name), 0);
    EXPECT_FALSE(MediaExists(day[i]));
  }
  EXPECT_EQ(v.states.at(day[1].time_name), kEventProtected);
  EXPECT_TRUE(MediaExists(day[1]));
  // 10 records less the 4 unprotected ones of the 2nd leave 6, and the list in memory must agree
  // with the file.
  EXPECT_EQ(v.used, 6u);
  EXPECT_EQ(v.used, CountUsed(v));
  EXPECT_EQ(db.GetItemCount(0), 6);
  ExpectKept(Day("20090103"));
}

TEST_F(DbChangeTest, ListedDeletionUsesTheStoredEventsMedia) {
  QD_DataBase db;
  OpenAll(&db);
  // Items as a server builds them from wire names: no folder, no path.
  EventItemList wire;
  // Only the time name is set, so the media to delete can be found only through the stored event
  // that matches it.
  for (const auto& e : Day("20090102")) wire.AddNew(nullptr)->time_name = e.time_name;
  EventItemArray given;
  for (int i = 0; i < 2; ++i) given.Add(wire.GetAt(i));
  ASSERT_TRUE(db.SetItemsState(&given, kEventDeleted, TRUE));
  const std::vector<EventItem2> day = Day("20090102");
  const FileView v = ReadFile(native_);
  for (int i = 0; i < 5; ++i) {
    // Just the first two of the day's five events were listed. The other three must keep both
    // their record and their media.
    EXPECT_EQ(v.states.at(day[i].time_name), i < 2 ? 0 : 1);
    EXPECT_EQ(MediaExists(day[i]), i >= 2);
  }
}

TEST_F(DbChangeTest, RemoveItemsCountsAndKeepsTheUnknownOnes) {
  QD_DataBase db;
  OpenAll(&db);
  std::vector<EventItem2> day = Day("20090102");
  EventItem2 unknown = day[0];
  // No record has this time name, though its day exists, so the item can't be matched.
  unknown.time_name = "20090102235959000";
  EventItemArray given;
  given.Add(&day[0]);
  given.Add(&unknown);
  given.Add(&day[3]);
  EXPECT_EQ(db.RemoveItems(&given, TRUE), 2);
  ASSERT_EQ(given.GetSize(), 1);
  // Compares addresses: what remains in the array is the caller's own item, not a copy of it.
  EXPECT_EQ(given[0], &unknown);
  EXPECT_FALSE(MediaExists(day[0]));
  EXPECT_FALSE(MediaExists(day[3]));
  const FileView v = ReadFile(native_);
  EXPECT_EQ(v.used, 8u);
  // The database's own list handed in: every item goes once, none leaks.
  EXPECT_EQ(db.RemoveItems(db.GetItemList(0), TRUE), 8);
  EXPECT_EQ(db.GetItemCount(0), 0);
  EXPECT_EQ(ReadFile(native_).used, 0u);
  for (const auto& e : items_) EXPECT_FALSE(MediaExists(e));
}

TEST_F(DbChangeTest, DatesMustBeWhole) {
  QD_DataBase db;
  OpenAll(&db);
  // Short texts matter most here: used as a prefix, "200901" would match both days and an empty
  // text every event.
  for (const char* bad : {"200901", "2009010", "2009", "2009010x", "", "200901021"}) {
    EXPECT_EQ(db.RemoveItemsUpTo(bad, TRUE, -1), 0) << bad;
    EXPECT_FALSE(db.SetDayState(bad, kEventDeleted, TRUE, 0)) << bad;
  }
  ExpectKept(items_);
  // Only the day named is removed, despite the method's name: the result is the 5 events of the
  // 3rd, and the 2nd, which is earlier, stays whole.
  EXPECT_EQ(db.RemoveItemsUpTo("20090103", TRUE, -1), 5);
  ExpectKept(Day("20090102"));
  for (const auto& e : Day("20090103")) EXPECT_FALSE(MediaExists(e));
  // The day left the index.
  EXPECT_EQ(dbtest::AllDays(&db), std::vector<std::string>{"20090102"});
}

TEST_F(DbChangeTest, WithoutDeleteFilesTheFileAndMediaStay) {
  QD_DataBase db;
  OpenAll(&db);
  const auto before = fixtures::ReadTextFile(native_);
  // The items are still counted as removed, 5 of them, although neither the record file nor the
  // media change.
  EXPECT_EQ(db.RemoveItemsUpTo("20090102", FALSE, -1), 5);
  EXPECT_EQ(fixtures::ReadTextFile(native_), before);
  ExpectKept(items_);
}

TEST_F(DbChangeTest, MediaHeldOpenForWritingByAnotherProcessStays) {
  const EventItem2 busy = Day("20090102")[2];
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child holds the file open from a process of its own. It writes to the pipe only after its
  // open call, and the parent waits for that byte, so the deletion can't start before the file is
  // held.
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(Media(busy).c_str(), O_WRONLY);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(fd >= 0 ? 0 : 1);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  QD_DataBase db;
  OpenAll(&db);
  // The day has 5 events and one is busy, which leaves 4 to remove.
  EXPECT_EQ(db.RemoveItemsUpTo("20090102", TRUE, -1), 4);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ExpectKept({busy});
  // The busy event still belongs to the 2nd, so that day must stay in the index.
  EXPECT_EQ(dbtest::AllDays(&db), (std::vector<std::string>{"20090102", "20090103"}));
}

TEST_F(DbChangeTest, RecordFileHeldOpenForWritingIsNotRewritten) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Here the record file itself is held, not a media file, so no change can be stored and both
    // calls below must fail as a whole.
    const int fd = ::open(native_.c_str(), O_WRONLY);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(fd >= 0 ? 0 : 1);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  QD_DataBase db;
  OpenAll(&db);
  EXPECT_FALSE(db.SetDayState("20090102", kEventDeleted, TRUE, 0));
  EXPECT_EQ(db.RemoveItemsUpTo("20090102", TRUE, -1), 0);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ExpectKept(items_);
  // The refused changes must not show in memory either: all 10 items are still loaded.
  EXPECT_EQ(db.GetItemCount(0), 10);
}

TEST_F(DbChangeTest, MediaOutsideTheDatabaseFolderIsNeverDeleted) {
  // A record naming a file elsewhere (or under another name) keeps that file.
  fixtures::TempDir other;
  std::vector<EventItem2> events = dbtest::DayOf("20090104", 2);
  events[0].folder = plat::ToWindowsPath(other.path()) + "\\";
  // The file exists under exactly the name the record gives, so its folder is the only reason left
  // to spare it. The second event gets no media file at all.
  std::ofstream(other.Child("Event" + events[0].time_name + ".Avi")) << "x";
  path_ = Write(events, {}, {}, "CAM02.DB");
  QD_DataBase db;
  ASSERT_TRUE(db.Open(path_, TRUE, nullptr));
  ASSERT_TRUE(db.EnsureDateLoaded("20090104", TRUE));
  EXPECT_EQ(db.RemoveItemsUpTo("20090104", TRUE, -1), 1);  // the one whose media is missing
  EXPECT_EQ(::access(other.Child("Event" + events[0].time_name + ".Avi").c_str(), F_OK), 0);
  const FileView v = ReadFile(dir_.Child("CAM02.DB"));
  // The record stays in use along with the file it names, while the event without media is marked
  // deleted.
  EXPECT_EQ(v.states.at(events[0].time_name), 1);
  EXPECT_EQ(v.states.at(events[1].time_name), 0);
}

// A deletion killed at each step of its rewrite: what was to stay stays readable.
TEST_F(DbChangeTest, KilledAtEachStepLosesNothingThatWasToStay) {
  for (int step = 1; step <= 4; ++step) {
    SCOPED_TRACE(step);
    Rebuild();
    // The deletion runs in a child because SIGKILL can't be caught: the process ends on the spot,
    // with no destructors or cleanup, and the parent lives on to look at the files.
    const pid_t child = ::fork();
    if (child == 0) {
      // The hook's lambda captures nothing, so the step number reaches it through a static
      // variable.
      static int kill_at;
      kill_at = step;
      QD_DataBase::SetRewriteStepHook([](int s) {
        if (s == kill_at) ::raise(SIGKILL);
      });
      QD_DataBase db;
      // Exit code 2 means the setup failed, and 3 below means the hook never fired. Either one
      // fails the parent's check for death by SIGKILL, so a step that is never reached can't pass
      // unnoticed.
      if (!db.Open(path_, TRUE, nullptr) || !db.EnsureDateLoaded("20090102", TRUE)) ::_exit(2);
      db.SetDayState("20090102", kEventDeleted, TRUE, 0);
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ExpectKept(Day("20090103"));
    const FileView v = ReadFile(native_);
    // Deleting marks records and doesn't take them out, so at whichever step the kill comes the
    // file must hold all 10, never a part of them.
    EXPECT_EQ(v.whole, 10u);
    for (const auto& e : Day("20090102")) {
      // Never a record in use without its recording.
      if (v.states.at(e.time_name) != 0) {
        // The opposite case, media left behind by a record already marked deleted, is accepted
        // here.
        EXPECT_TRUE(MediaExists(e)) << e.time_name;
      }
    }
    // A fresh database must also open and load what the killed process left behind, not just leave
    // bytes that ReadFile can read.
    QD_DataBase db;
    ASSERT_TRUE(db.Open(path_, TRUE, nullptr));
    ASSERT_TRUE(db.EnsureDateLoaded("20090103", TRUE));
    EventItemList kept;
    db.GetItemsInRange(0, "20090103000000000", "20090103235959999", &kept, 0);
    EXPECT_EQ(kept.GetCount(), 5);
  }
}

// A rewrite on a full file system fails and changes nothing.
TEST_F(DbChangeTest, OutOfSpaceDuringARewriteLosesNothing) {
  fixtures::TempDir mount_point;
  // Mounting needs rights that an ordinary user usually lacks, so the test is skipped rather than
  // failed without them.
  if (::mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=24k") != 0) {
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  }
  const std::string small = mount_point.Child("CAM01.DB");
  // 40 records (14 KiB) fit once, not twice.
  std::vector<EventItem2> events = dbtest::DayOf("20090102", 40);
  // Written directly, since the file has to lie on the small mount and not in the fixture's
  // folder. A second copy beside it would need about 28 KiB of the 24.
  ASSERT_TRUE(samplegen::WriteEventDbFile(small, events, {}, {}, {}));
  const std::string before = fixtures::ReadTextFile(small);
  {
    QD_DataBase db;
    ASSERT_TRUE(db.Open(plat::ToWindowsPath(small), TRUE, nullptr));
    ASSERT_TRUE(db.EnsureDateLoaded("20090102", TRUE));
    EXPECT_FALSE(db.SetDayState("20090102", kEventProtected, TRUE, 0));
    EXPECT_EQ(db.RemoveItemsUpTo("20090102", TRUE, -1), 0);
    // After both failed changes the list in memory still has its 40 items, in step with the
    // untouched file.
    EXPECT_EQ(db.GetItemCount(0), 40);
  }
  EXPECT_EQ(fixtures::ReadTextFile(small), before);
  ::umount2(mount_point.path().c_str(), MNT_DETACH);
}

}  // namespace
