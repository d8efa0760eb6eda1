// The backup, delete and merge log files: the bytes of each version written and
// read, cut and hostile tails, appends that fail on a full disk or an injected
// short write, and appenders in two processes at once.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app_folders.h"
#include "media/log_files.h"
#include "platform/append_file.h"
#include "platform/path_map.h"
#include "platform/profile.h"
#include "tests/fixtures/temp_dir.h"

namespace {

std::string Bytes(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(std::string* out, const void* data, size_t n) { out->append(static_cast<const char*>(data), n); }
void PutU32(std::string* out, u32 v) { Put(out, &v, 4); }
void PutText(std::string* out, const std::string& text, size_t width) {
  std::string field(width, '\0');
  std::memcpy(field.data(), text.data(), std::min(text.size(), width));
  out->append(field);
}

LogFileRecord Sample(u64 mask, const char* user) {
  LogFileRecord rec;
  rec.cameraMask = mask;
  rec.value1 = 7;
  rec.value2 = 9;
  std::strcpy(rec.selectedTime, "20240131123000000");
  std::strcpy(rec.startTime, "20240131100000000");
  std::strcpy(rec.endTime, "20240131113005000");
  std::strcpy(rec.userId, user);
  std::strcpy(rec.target, "\\\\10.0.0.2\\Backup\\0131");
  return rec;
}

class LogFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_program_ = g_strProgramFolder;
    saved_windows_ = g_strWindowsFolder;
    dir_.WriteFile("program/.keep", "");
    dir_.WriteFile("windows/.keep", "");
    g_strProgramFolder = plat::ToWindowsPath(dir_.path() + "/program/");
    g_strWindowsFolder = plat::ToWindowsPath(dir_.path() + "/windows/");
    plat::SetProfileWindowsFolder(dir_.path() + "/windows/");
    SetLogNewFilePauseForTesting(0);
  }
  void TearDown() override {
    plat::SetAppendWriteHookForTesting(nullptr);
    SetLogNewFilePauseForTesting(500);
    g_strProgramFolder = saved_program_;
    g_strWindowsFolder = saved_windows_;
  }
  std::string Windows(const std::string& name) const { return plat::ToWindowsPath(dir_.Child(name)); }
  // Reads every record of a file: the records and the cut count.
  template <typename File>
  std::vector<LogFileRecord> ReadAll(const std::string& native, u32* cut = nullptr) {
    File file;
    std::vector<LogFileRecord> out;
    if (!file.Open(plat::ToWindowsPath(native), FALSE)) return out;
    LogFileRecord rec;
    while (file.ReadRecord(&rec)) {
      out.push_back(rec);
      rec = LogFileRecord();
    }
    if (cut != nullptr) *cut = file.cut_records();
    return out;
  }

  fixtures::TempDir dir_;
  std::string saved_program_;
  std::string saved_windows_;
};

TEST_F(LogFilesTest, RecordsOfTodayHaveTheirSizesAndComeBackWhole) {
  struct Case {
    LogKind kind;
    u32 bytes;
  };
  for (const Case c : {Case{LogKind::kBackup, 380}, Case{LogKind::kDelete, 376}, Case{LogKind::kMerge, 376}}) {
    const std::string native = dir_.Child("kind" + std::to_string(static_cast<int>(c.kind)) + ".log");
    std::unique_ptr<LogFileBase> file;
    if (c.kind == LogKind::kBackup) file = std::make_unique<BackupLogFile>();
    else if (c.kind == LogKind::kDelete) file = std::make_unique<DeleteLogFile>();
    else file = std::make_unique<MergeLogFile>();
    ASSERT_TRUE(file->Open(plat::ToWindowsPath(native), TRUE));
    EXPECT_FALSE(file->Open(plat::ToWindowsPath(native), TRUE)) << "already open";
    const LogFileRecord rec = Sample(0x8000000000000001ull, "admin ( 10.0.0.2 )");
    ASSERT_TRUE(file->AppendRecord(&rec));
    file->Close();
    const std::string bytes = Bytes(native);
    ASSERT_EQ(bytes.size(), 264u + c.bytes);
    EXPECT_EQ(bytes.substr(0, 264), std::string(264, '\0')) << "the zero header";
    u32 version = 0;
    std::memcpy(&version, bytes.data() + 264, 4);
    EXPECT_EQ(version, c.kind == LogKind::kBackup ? 2u : 1u);

    std::unique_ptr<LogFileBase> reader;
    if (c.kind == LogKind::kBackup) reader = std::make_unique<BackupLogFile>();
    else reader = std::make_unique<DeleteLogFile>();
    ASSERT_TRUE(reader->Open(plat::ToWindowsPath(native), FALSE));
    LogFileRecord back;
    ASSERT_TRUE(reader->ReadRecord(&back));
    EXPECT_EQ(back.cameraMask, rec.cameraMask);
    EXPECT_EQ(back.value1, 7u);
    EXPECT_EQ(back.value2, c.kind == LogKind::kBackup ? 9u : 0u) << "delete and merge records hold no second value";
    EXPECT_STREQ(back.userId, rec.userId);
    EXPECT_STREQ(back.target, rec.target);
    EXPECT_STREQ(back.endTime, rec.endTime);
    EXPECT_FALSE(reader->ReadRecord(&back)) << "end of file";
    EXPECT_EQ(reader->cut_records(), 0u);
  }
}

TEST_F(LogFilesTest, OlderVersionsAreReadWithTheirMasksWidened) {
  std::string file(264, '\0');
  // Backup version 1: camera 32 only.
  PutU32(&file, 1);
  PutU32(&file, 0x80000000u);
  PutU32(&file, 3);
  PutU32(&file, 4);
  for (int i = 0; i < 3; ++i) PutText(&file, "20230101000000000", 20);
  PutText(&file, "old user", 40);
  PutText(&file, "D:\\old", 260);
  // Backup version 0: 628 bytes, no values.
  PutU32(&file, 0);
  PutU32(&file, 0x5);
  for (int i = 0; i < 3; ++i) PutText(&file, "20220101000000000", 20);
  PutText(&file, "older", 40);
  PutText(&file, "E:\\older", 260);
  file.append(260, 'x');  // read and ignored
  // Then one of today.
  PutU32(&file, 2);
  const u64 mask = 1ull << 63;
  Put(&file, &mask, 8);
  PutU32(&file, 1);
  PutU32(&file, 2);
  for (int i = 0; i < 3; ++i) PutText(&file, "20240101000000000", 20);
  PutText(&file, "new", 40);
  PutText(&file, "F:\\new", 260);
  const std::string native = dir_.WriteFile("Backup2023.log", file);

  u32 cut = 9;
  const std::vector<LogFileRecord> got = ReadAll<BackupLogFile>(native, &cut);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].cameraMask, 0x0000000080000000ull);
  EXPECT_EQ(got[0].value1, 3u);
  EXPECT_STREQ(got[0].target, "D:\\old");
  EXPECT_EQ(got[1].cameraMask, 0x5ull);
  EXPECT_EQ(got[1].value1, 0u) << "version 0 leaves the values as they were";
  EXPECT_STREQ(got[1].userId, "older");
  EXPECT_EQ(got[2].cameraMask, mask) << "the reader stood at the next record after 628 bytes";
  EXPECT_STREQ(got[2].userId, "new");
  EXPECT_EQ(cut, 0u);

  // Delete version 0: value first, a 32-bit mask.
  std::string del(264, '\0');
  PutU32(&del, 0);
  PutU32(&del, 12);
  PutU32(&del, 0xFFFFFFFFu);
  for (int i = 0; i < 3; ++i) PutText(&del, "20230101000000000", 20);
  PutText(&del, "u", 40);
  PutText(&del, "", 260);
  const std::vector<LogFileRecord> dels = ReadAll<DeleteLogFile>(dir_.WriteFile("Delete2023.log", del));
  ASSERT_EQ(dels.size(), 1u);
  EXPECT_EQ(dels[0].value1, 12u);
  EXPECT_EQ(dels[0].cameraMask, 0xFFFFFFFFull);
}

TEST_F(LogFilesTest, ACutOrHostileTailEndsReadingWithoutLosingEarlierRecords) {
  BackupLogFile writer;
  const std::string native = dir_.Child("Backup2024.log");
  ASSERT_TRUE(writer.Open(plat::ToWindowsPath(native), TRUE));
  const LogFileRecord first = Sample(1, "first");
  ASSERT_TRUE(writer.AppendRecord(&first));
  writer.Close();

  // A record cut in its target, whose bytes carry no terminator at all.
  std::string tail;
  PutU32(&tail, 2);
  const u64 mask = 2;
  Put(&tail, &mask, 8);
  PutU32(&tail, 5);
  PutU32(&tail, 6);
  tail.append(60, '9');  // three times, no terminators
  tail.append(40, 'U');  // user, no terminator
  tail.append(200, 'T'); // target, cut short
  {
    std::ofstream out(native, std::ios::binary | std::ios::app);
    out << tail;
  }
  u32 cut = 0;
  std::vector<LogFileRecord> got = ReadAll<BackupLogFile>(native, &cut);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_STREQ(got[0].userId, "first");
  EXPECT_EQ(got[1].cameraMask, 2u);
  EXPECT_EQ(std::strlen(got[1].selectedTime), 19u) << "every text ends inside its field";
  EXPECT_EQ(std::strlen(got[1].userId), 39u);
  EXPECT_EQ(std::string(got[1].target), std::string(200, 'T'));
  EXPECT_EQ(cut, 1u) << "the cut record is reported";

  // A version word this kind does not have ends reading there.
  std::string bad(264, '\0');
  PutU32(&bad, 1);
  PutU32(&bad, 0);
  PutU32(&bad, 0);
  PutU32(&bad, 0);
  bad.append(360, '\0');
  PutU32(&bad, 3);
  bad.append(376, 'z');
  EXPECT_EQ(ReadAll<BackupLogFile>(dir_.WriteFile("Backup2025.log", bad)).size(), 1u);
  EXPECT_TRUE(ReadAll<BackupLogFile>(dir_.Child("missing.log")).empty());
}

TEST_F(LogFilesTest, AShortWriteIsCutBackAndReportedAndTheFileStaysReadable) {
  const std::string native = dir_.Child("Merge2024.log");
  MergeLogFile file;
  ASSERT_TRUE(file.Open(plat::ToWindowsPath(native), TRUE));
  const LogFileRecord one = Sample(1, "one");
  ASSERT_TRUE(file.AppendRecord(&one));
  const auto size_before = Bytes(native).size();

  for (u32 allowed : {0u, 100u, 375u}) {
    plat::SetAppendWriteHookForTesting([allowed](u32) { return allowed; });
    const LogFileRecord two = Sample(2, "two");
    EXPECT_FALSE(file.AppendRecord(&two)) << allowed << " bytes of 376 written";
    EXPECT_EQ(file.last_error(), ENOSPC);
    EXPECT_EQ(Bytes(native).size(), size_before) << "nothing of the failed record stays";
  }
  plat::SetAppendWriteHookForTesting(nullptr);
  const LogFileRecord three = Sample(4, "three");
  ASSERT_TRUE(file.AppendRecord(&three));
  file.Close();
  const std::vector<LogFileRecord> got = ReadAll<MergeLogFile>(native);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_STREQ(got[0].userId, "one");
  EXPECT_STREQ(got[1].userId, "three");
}

TEST_F(LogFilesTest, AnAppendOnAFullFileSystemFailsAndLeavesTheFileReadable) {
  const std::string mount = dir_.Child("small");
  ASSERT_EQ(::mkdir(mount.c_str(), 0700), 0);
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here (not privileged)";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount};

  const std::string native = mount + "/Delete2024.log";
  DeleteLogFile file;
  ASSERT_TRUE(file.Open(plat::ToWindowsPath(native), TRUE));
  int written = 0;
  LogFileRecord rec = Sample(1, "fill");
  for (; written < 1000; ++written) {
    rec.value1 = static_cast<u32>(written);
    if (!file.AppendRecord(&rec)) break;
  }
  ASSERT_LT(written, 1000) << "the small file system filled up";
  EXPECT_EQ(file.last_error(), ENOSPC);
  file.Close();
  const std::string bytes = Bytes(native);
  EXPECT_EQ(bytes.size(), 264u + 376u * static_cast<u32>(written)) << "only whole records";
  const std::vector<LogFileRecord> got = ReadAll<DeleteLogFile>(native);
  ASSERT_EQ(got.size(), static_cast<size_t>(written));
  EXPECT_EQ(got.back().value1, static_cast<u32>(written - 1));
}

TEST_F(LogFilesTest, TwoProcessesAppendingAtOnceNeverInterleave) {
  const std::string native = dir_.Child("Backup2024.log");
  const std::string path = plat::ToWindowsPath(native);
  constexpr int kEach = 300;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char go = 0;
      ::close(ready[1]);
      if (::read(ready[0], &go, 1) != 1) ::_exit(3);
      for (int i = 0; i < kEach; ++i) {
        BackupLogFile file;  // each append opens, writes and closes, as the command does
        if (!file.Open(path, TRUE)) ::_exit(1);
        LogFileRecord rec = Sample(1ull << child, child == 0 ? "process A" : "process B");
        rec.value1 = static_cast<u32>(i);
        if (!file.AppendRecord(&rec)) ::_exit(2);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(ready[0]);
  ASSERT_EQ(::write(ready[1], "gg", 2), 2);  // both start at once
  ::close(ready[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(Bytes(native).size(), 264u + 380u * 2 * kEach);
  const std::vector<LogFileRecord> got = ReadAll<BackupLogFile>(native);
  ASSERT_EQ(got.size(), static_cast<size_t>(2 * kEach));
  std::set<std::pair<u64, u32>> seen;
  for (const LogFileRecord& rec : got) {
    ASSERT_TRUE(rec.cameraMask == 1 || rec.cameraMask == 2);
    EXPECT_STREQ(rec.userId, rec.cameraMask == 1 ? "process A" : "process B");
    seen.insert({rec.cameraMask, rec.value1});
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kEach)) << "every record once, whole";
}

TEST_F(LogFilesTest, AnActionGoesToTheYearFileOfItsKindInTheLogFolder) {
  // No [MDB] Location: the program folder's DataBase folder, made when missing.
  LogAction action;
  action.userId = "a user id that is much longer than the thirty-nine characters of the field";
  action.target = "D:\\Backup";
  action.value1 = 3;
  action.value2 = 4;
  action.cameraMask = 0x6;
  action.selected = QD_Time(std::string("20250102030405006"));
  action.start = QD_Time(std::string("20250101000000000"));
  action.end = QD_Time(std::string("20250101010000000"));
  ASSERT_TRUE(AppendLogAction(LogKind::kBackup, 1, action));
  ASSERT_TRUE(AppendLogAction(LogKind::kDelete, 1, action));
  std::vector<LogFileRecord> got = ReadAll<BackupLogFile>(dir_.Child("program/DataBase/Backup2025.log"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::strlen(got[0].userId), 39u);
  EXPECT_STREQ(got[0].selectedTime, "20250102030405006");
  EXPECT_EQ(got[0].value2, 4u);
  got = ReadAll<DeleteLogFile>(dir_.Child("program/DataBase/Delete2025.log"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_STREQ(got[0].target, "") << "a delete record has no target";
  EXPECT_TRUE(LogFilesExist(0, 1));
  EXPECT_TRUE(LogFilesExist(1, 1));
  EXPECT_FALSE(LogFilesExist(2, 1));
  EXPECT_FALSE(LogFilesExist(3, 1));

  // With a Location and server mode 0: "<Location>\DataBase\".
  dir_.WriteFile("windows/QenMulti.ini", "[MDB]\nLocation=" + plat::ToWindowsPath(dir_.Child("mdb")) + "\n");
  ASSERT_TRUE(AppendLogAction(LogKind::kMerge, 0, action));
  EXPECT_EQ(ReadAll<MergeLogFile>(dir_.Child("mdb/DataBase/Merge2025.log")).size(), 1u);
  EXPECT_TRUE(LogFilesExist(2, 0));

  // A year that cannot name a file is refused.
  action.selected.wYear = 20000;
  EXPECT_FALSE(AppendLogAction(LogKind::kMerge, 0, action));
}

}  // namespace
