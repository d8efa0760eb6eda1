// QD_File: failure values on a closed file and bad arguments, ReadAt against a
// truncated file, the in-use notices, a write that cannot complete.
#include "core/qd_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// Keeps the notices in the order they arrive, so a test can check both their number and their
// pairing.
class RecordingNotifier : public DMIPCInterface {
 public:
  void NotifyDriveAccess(const char* drive, BOOL reading) override { calls.emplace_back(drive, reading); }
  std::vector<std::pair<std::string, BOOL>> calls;
};

// Gives each test a fresh D:\Rec\a.dat of exactly 100 bytes, the length the tests below count on.
class QDFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::SetDriveMapping('D', dir_.path()));
    dir_.WriteFile("Rec/a.dat", std::string(100, 'a'));
  }
  void TearDown() override { plat::ResetPathMappings(); }
  fixtures::TempDir dir_;
};

TEST_F(QDFileTest, ClosedFileGivesFailureValues) {
  RecordingNotifier notifier;
  QD_File f(&notifier);
  char buf[8];
  // A non-zero start value shows that ReadCount sets the count to 0 when it fails, so a caller
  // never sees a stale count.
  u32 got = 77;
  i64 offset = 0;
  u64 expected = 0;
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.Read(buf, sizeof buf), 0u);
  EXPECT_FALSE(f.ReadCount(buf, sizeof buf, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(f.ReadExact(buf, sizeof buf));
  EXPECT_FALSE(f.WriteBuf("x", 1));
  EXPECT_FALSE(f.Write("x", 1));
  EXPECT_EQ(f.GetLength(), 0u);
  EXPECT_EQ(f.GetPosition(), 0u);
  EXPECT_EQ(f.SeekLocked(&offset, 0), 0u);
  EXPECT_EQ(f.SeekToEndLocked(), 0u);
  f.SeekToBeginLocked();
  EXPECT_FALSE(f.ReadAt(&offset, &expected, 0, 1, buf));
  EXPECT_FALSE(f.SetLength(0));
  EXPECT_FALSE(f.Flush());
  EXPECT_EQ(f.GetFileName(), "");
  EXPECT_EQ(f.GetFileTitle(), "");
  EXPECT_EQ(f.GetFilePath(), "");
  f.Close();
  EXPECT_TRUE(notifier.calls.empty());  // nothing was touched

  EXPECT_FALSE(f.SafeOpen(nullptr, 0x8000, nullptr));
  EXPECT_FALSE(f.SafeOpen("D:\\Rec\\missing.dat", 0x8000, nullptr));
  EXPECT_NE(f.OpenError(), 0);
}

TEST_F(QDFileTest, BadArgumentsFailOnAnOpenFile) {
  QD_File f;
  ASSERT_TRUE(f.SafeOpen("D:\\Rec\\a.dat", 0x8002, nullptr));
  char buf[4];
  // Set to a non-zero value again, because a null buffer must clear the count as well.
  u32 got = 5;
  EXPECT_FALSE(f.ReadCount(nullptr, 4, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(f.ReadCount(buf, 0, &got));
  EXPECT_FALSE(f.ReadCount(buf, 4, nullptr));
  EXPECT_FALSE(f.WriteBuf(nullptr, 4));
  EXPECT_FALSE(f.WriteBuf(buf, 0));
  EXPECT_FALSE(f.ReadExact(buf, 0));
  EXPECT_EQ(f.SeekLocked(nullptr, 0), 0u);
  // The rejected writes must leave the 100 bytes as they were, although the file is open and has a
  // valid handle.
  EXPECT_EQ(f.GetLength(), 100u);  // nothing written
}

TEST_F(QDFileTest, ReadsWritesAndNames) {
  QD_File f;
  ASSERT_TRUE(f.SafeOpen("d:\\REC\\new.DAT", QD_File::modeCreate | QD_File::modeReadWrite | QD_File::typeBinary, nullptr));
  // The path comes back in the caller's spelling; the title is the name without its extension.
  EXPECT_EQ(f.GetFilePath(), "d:\\REC\\new.DAT");
  EXPECT_EQ(f.GetFileName(), "new.DAT");
  EXPECT_EQ(f.GetFileTitle(), "new");
  ASSERT_TRUE(f.WriteBuf("hello world", 11));
  EXPECT_EQ(f.GetPosition(), 11u);
  EXPECT_EQ(f.GetLength(), 11u);
  f.SeekToBeginLocked();
  char buf[16] = {};
  ASSERT_TRUE(f.ReadExact(buf, 5));
  EXPECT_EQ(std::string(buf, 5), "hello");
  // After 5 of 11 bytes, 6 are left, so an exact read of 16 fails rather than returning a short
  // count.
  EXPECT_FALSE(f.ReadExact(buf, 16));  // only 6 left
  // Seeking to the end returns the length and fixes the position again, wherever the failed read
  // left it.
  EXPECT_EQ(f.SeekToEndLocked(), 11u);
  i64 back = -5;
  EXPECT_EQ(f.SeekLocked(&back, QD_File::current), 6u);
  // The position is 11 - 5 = 6, so 5 bytes remain. Unlike ReadExact, Read treats a short read as
  // success and returns the number of bytes it got.
  EXPECT_EQ(f.Read(buf, 16), 5u);
  EXPECT_TRUE(f.Flush());
}

TEST_F(QDFileTest, ReadAtNeedsTheExpectedPositionAndEveryByte) {
  dir_.WriteFile("Rec/t.dat", std::string(100, 'x'));
  QD_File f;
  ASSERT_TRUE(f.SafeOpen("D:\\Rec\\t.dat", 0x8000, nullptr));
  // ReadAt seeks to offset, counted from the start (from = 0) or from the end (from = 2), and
  // succeeds only if it lands on expected and then reads all count bytes. In the 100-byte file,
  // -20 from the end lands on 80, and the 20 bytes there just fit. A count of 0 fails.
  struct Case {
    i64 offset;
    u64 expected;
    u32 from;
    u32 count;
    BOOL ok;
  };
  const Case cases[] = {
      {10, 10, 0, 20, TRUE},   {80, 80, 0, 20, TRUE},   {90, 90, 0, 20, FALSE},  // truncated: 10 of 20
      {200, 200, 0, 1, FALSE},                                                    // past the end
      {10, 11, 0, 1, FALSE},                                                      // landed elsewhere
      {-20, 80, 2, 20, TRUE},  {-200, 0, 2, 1, FALSE},  {0, 0, 0, 0, FALSE},
  };
  char buf[32];
  // All rows share one open file; each row seeks from the start or the end, so the position left
  // by the row before does not matter.
  for (const Case& c : cases) {
    EXPECT_EQ(f.ReadAt(&c.offset, &c.expected, c.from, c.count, buf), c.ok) << c.offset << " " << c.count;
  }
  // A seek that fails is no landing on position 0.
  f.SeekToBeginLocked();
  const i64 before_start = -200;
  const u64 zero = 0;
  // SeekLocked returns 0 on failure as well as for position 0. With 0 expected, ReadAt has to tell
  // the two apart, or it would go on to read from the wrong place.
  EXPECT_FALSE(f.ReadAt(&before_start, &zero, 2, 1, buf));
  EXPECT_FALSE(f.ReadAt(nullptr, &cases[0].expected, 0, 1, buf));
  EXPECT_FALSE(f.ReadAt(&cases[0].offset, nullptr, 0, 1, buf));
}

TEST_F(QDFileTest, NoticesBracketEveryCallEvenFailedOnes) {
  RecordingNotifier notifier;
  QD_File f;
  // Here the notifier is handed over when the file is opened; the closed-file test passes it to
  // the constructor instead.
  ASSERT_TRUE(f.SafeOpen("D:\\Rec\\a.dat", 0x8000, &notifier));
  char buf[200];
  f.GetLength();
  f.GetPosition();
  f.SeekToEndLocked();
  EXPECT_EQ(f.Read(buf, 10), 0u);  // at the end: fails, still announced
  f.SeekToBeginLocked();
  i64 off = 5;
  f.SeekLocked(&off, 0);
  EXPECT_FALSE(f.WriteBuf("x", 1));  // opened read-only
  // Seven calls follow the open, each with a notice before and after it, which makes 14. SafeOpen
  // itself adds none.
  ASSERT_EQ(notifier.calls.size(), 14u);
  for (std::size_t i = 0; i < notifier.calls.size(); ++i) {
    // The drive is named by its bare letter, without the colon. Even positions announce the start
    // of an access and odd ones its end, so no two accesses overlap.
    EXPECT_EQ(notifier.calls[i].first, "D");
    EXPECT_EQ(notifier.calls[i].second, i % 2 == 0 ? TRUE : FALSE);
  }
  notifier.calls.clear();
  // Close sends no notice, and neither does GetLength once the file is closed.
  f.Close();
  f.GetLength();
  EXPECT_TRUE(notifier.calls.empty());
}

TEST_F(QDFileTest, WriteThatCannotCompleteFails) {
  // The file size limit applies to the whole process and the signal setting too, so both are
  // changed in a child process and the test runner keeps its own.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Of the 1000 bytes written below, 512 fit under the limit and the rest cannot be written.
    // SIGXFSZ is ignored so that the write returns an error instead of ending the child.
    struct rlimit limit = {512, 512};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    QD_File f;
    // The exit code carries the result to the parent: 2 means the open failed, 3 that the write
    // claimed success, 0 that it failed as expected. _exit skips the exit handlers and stream
    // buffers inherited from the test runner.
    if (!f.SafeOpen("D:\\Rec\\full.dat", 0x9001, nullptr)) ::_exit(2);
    std::string block(1000, 'z');
    ::_exit(f.WriteBuf(block.data(), static_cast<u32>(block.size())) ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(QDFileTest, StaticCalls) {
  plat::FileStatus st;
  plat::FileAttributeData data;
  EXPECT_FALSE(QD_File::GetStatus(nullptr, st));
  EXPECT_FALSE(QD_File::SetStatus(nullptr, st));
  EXPECT_EQ(QD_File::GetFileAttribute(nullptr), plat::kInvalidFileAttributes);
  EXPECT_FALSE(QD_File::SetFileAttribute(nullptr, 0));
  EXPECT_FALSE(QD_File::GetFileAttributeEx(nullptr, &data));

  ASSERT_TRUE(QD_File::GetStatus("D:\\Rec\\a.dat", st));
  EXPECT_EQ(st.size, 100u);
  ASSERT_TRUE(QD_File::SetFileAttribute("D:\\Rec\\a.dat", plat::kFileAttributeHidden));
  // SetFileAttribute replaces the whole set, so exactly the hidden bit is read back.
  EXPECT_EQ(QD_File::GetFileAttribute("D:\\Rec\\a.dat"), plat::kFileAttributeHidden);
  ASSERT_TRUE(QD_File::GetFileAttributeEx("D:\\Rec\\a.dat", &data));
  EXPECT_EQ(data.size, 100u);
  EXPECT_EQ(QD_File::GetFileAttribute("D:\\Rec\\none"), plat::kInvalidFileAttributes);
}

}  // namespace
