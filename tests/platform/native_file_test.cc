// NativeFile: the open flags, reads, writes, seeks and lengths, a write that hits
// the size limit, the status calls, and the in-use test across processes.
#include "platform/native_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file_attributes.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// Maps drive D: to a fresh temporary directory for each test, so Windows-style paths given to the
// code lead to files that the tests can also reach natively through dir_. Contents reads the
// native file by itself, which checks results without relying on NativeFile; a missing file reads
// as an empty text.
class NativeFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(plat::SetDriveMapping('D', dir_.path())); }
  void TearDown() override { plat::ResetPathMappings(); }
  std::string Contents(const std::string& name) const {
    std::ifstream in(dir_.Child(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fixtures::TempDir dir_;
};

TEST_F(NativeFileTest, OpenFlags) {
  dir_.WriteFile("old.dat", "keep");
  // Opening a FIFO for reading normally blocks until a writer appears, so this row would hang if
  // the open did not guard against it.
  ASSERT_EQ(::mkfifo(dir_.Child("fifo").c_str(), 0600), 0);
  struct Case {
    const char* path;
    u32 flags;
    bool ok;
    int error;
    const char* contents_after;  // null: not checked
  };
  // The rows run in order against the same files: old.dat keeps its text through the first row and
  // is emptied by the fourth, so later rows expect it empty.
  const Case cases[] = {
      {"D:\\old.dat", 0x8000, true, 0, "keep"},
      {"D:\\missing.dat", 0x8000, false, ENOENT, nullptr},
      {"D:\\new.dat", 0x9001, true, 0, ""},
      {"D:\\old.dat", 0x9001, true, 0, ""},  // create truncates
      {"D:\\old.dat", 0xB002, true, 0, ""},  // create + no-truncate keeps (it is empty by now)
      {"D:\\dir", 0x8000, false, EISDIR, nullptr},
      {"D:\\fifo", 0x8000, false, EINVAL, nullptr},  // refused without blocking
      {"D:\\old.dat", 0x8003, false, EINVAL, nullptr},
      {"D:\\..\\x", 0x8000, false, ENOENT, nullptr},
  };
  std::filesystem::create_directory(dir_.Child("dir"));
  for (const Case& c : cases) {
    plat::NativeFile f;
    // Starts at -1 so that a successful open has to write 0 itself.
    int error = -1;
    EXPECT_EQ(f.Open(c.path, c.flags, &error), c.ok) << c.path << " " << std::hex << c.flags;
    EXPECT_EQ(f.IsOpen(), c.ok);
    if (c.ok) {
      EXPECT_EQ(error, 0);
    } else {
      EXPECT_EQ(error, c.error) << c.path;
    }
    f.Close();
    if (c.contents_after != nullptr) {
      // Drops the three characters of the drive prefix to get the name inside the temporary
      // directory.
      EXPECT_EQ(Contents(std::string(c.path).substr(3)), c.contents_after);
    }
  }
  // In the table the no-truncate flags met a file that was already empty. Here the file has
  // content, so losing it would show.
  dir_.WriteFile("keep.dat", "abc");
  plat::NativeFile f;
  ASSERT_TRUE(f.Open("D:\\keep.dat", 0xB002));
  EXPECT_EQ(Contents("keep.dat"), "abc");
}

TEST_F(NativeFileTest, ReadWriteSeekAndLength) {
  plat::NativeFile f;
  ASSERT_TRUE(f.Open("d:/Rec.dat", plat::kOpenCreate | plat::kOpenReadWrite));
  // The stored path has its slash turned into a backslash, while the letter case stays as the
  // caller wrote it.
  EXPECT_EQ(f.FilePath(), "d:\\Rec.dat");
  ASSERT_TRUE(f.Write("0123456789", 10));
  u64 pos = 0, len = 0;
  ASSERT_TRUE(f.GetPosition(&pos));
  EXPECT_EQ(pos, 10u);
  // Four bytes back from the end of ten gives position 6, so the next read returns "6789". Asking
  // for 16 bytes and getting 4 is a success, and a read at the end succeeds with a count of 0, so
  // callers must look at the count.
  ASSERT_TRUE(f.Seek(-4, plat::kSeekEnd, &pos));
  EXPECT_EQ(pos, 6u);
  char buf[16] = {};
  u32 got = 0;
  ASSERT_TRUE(f.Read(buf, sizeof buf, &got));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buf, got), "6789");
  ASSERT_TRUE(f.Read(buf, 4, &got));
  EXPECT_EQ(got, 0u);  // at the end
  EXPECT_FALSE(f.Seek(-1, plat::kSeekBegin, &pos));
  EXPECT_FALSE(f.Seek(0, 7, &pos));
  // A position far past the end is allowed and does not lengthen the file by itself. The i64 makes
  // the shift happen in 64 bits.
  ASSERT_TRUE(f.Seek(i64{5} << 32, plat::kSeekBegin, &pos));  // 64-bit positions
  EXPECT_EQ(pos, u64{5} << 32);
  // Cuts the file to three bytes although the position lies far beyond them; the check at the end
  // finds "012".
  ASSERT_TRUE(f.SetLength(3));
  ASSERT_TRUE(f.GetLength(&len));
  EXPECT_EQ(len, 3u);
  EXPECT_TRUE(f.Flush());
  f.Close();
  EXPECT_FALSE(f.Write("x", 1));
  EXPECT_FALSE(f.GetLength(&len));
  EXPECT_FALSE(f.Read(buf, 1, &got));
  EXPECT_EQ(Contents("Rec.dat"), "012");
}

TEST_F(NativeFileTest, NamesAndTitles) {
  dir_.WriteFile("Rec/a.b.dat", "");
  plat::NativeFile f;
  // The folder x does not exist: the ".." is resolved in the text before the disk is looked at.
  // FilePath keeps the caller's capitals, while NativePath gives the names as they are spelled on
  // disk.
  ASSERT_TRUE(f.Open("D:\\REC\\x\\..\\A.B.DAT", plat::kOpenRead));
  EXPECT_EQ(f.FilePath(), "D:\\REC\\A.B.DAT");
  EXPECT_EQ(f.FileName(), "A.B.DAT");
  // The title loses just the last extension, so "A.B.DAT" gives "A.B". For ".hidden" the whole
  // name counts as the extension and the title is empty.
  EXPECT_EQ(f.FileTitle(), "A.B");
  EXPECT_EQ(f.NativePath(), dir_.Child("Rec/a.b.dat"));
  EXPECT_EQ(plat::WindowsFileTitle(".hidden"), "");
  EXPECT_EQ(plat::WindowsFileTitle("noext"), "noext");
  EXPECT_EQ(plat::WindowsFileName("C:\\a\\b"), "b");
}

// A write past the file size limit (the stand-in for a full disk) fails and
// says so; it is run in a child so that the limit stays there.
TEST_F(NativeFileTest, WriteOverTheSizeLimitFails) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The write of 4096 bytes meets a limit of 1024, so at best part of it fits, and Write must
    // report that as failure. SIGXFSZ is ignored first, because its default action would kill the
    // child before the call could return an error.
    struct rlimit limit = {1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    plat::NativeFile f;
    if (!f.Open("D:\\big.dat", 0x9001)) ::_exit(2);
    std::string block(4096, 'x');
    bool wrote = f.Write(block.data(), static_cast<u32>(block.size()));
    bool small = f.Write("y", 0);  // nothing to write is no failure
    ::_exit(wrote ? 3 : (small ? 0 : 4));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // The exit code names the step: 2 for the open, 3 for a write that claimed success, 4 for a
  // refused empty write.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(NativeFileTest, StatusCalls) {
  dir_.WriteFile("a.dat", "12345");
  plat::FileStatus st;
  ASSERT_TRUE(plat::GetFileStatus("D:\\A.DAT", &st));
  EXPECT_EQ(st.size, 5u);
  EXPECT_EQ(st.attribute, plat::kFileAttributeArchive);
  EXPECT_STREQ(st.full_name, "D:\\A.DAT");
  EXPECT_FALSE(plat::GetFileStatus("D:\\none", &st));

  st.mtime = 1577836800;
  st.atime = 0;  // left as it is
  st.attribute = plat::kFileAttributeReadOnly | plat::kFileAttributeHidden;
  ASSERT_TRUE(plat::SetFileStatus("D:\\a.dat", st));
  plat::FileStatus back;
  ASSERT_TRUE(plat::GetFileStatus("D:\\a.dat", &back));
  EXPECT_EQ(back.mtime, 1577836800);
  EXPECT_EQ(back.attribute, plat::kFileAttributeReadOnly | plat::kFileAttributeHidden);
  // Read-only files take new times too.
  back.mtime = 1600000000;
  back.attribute = plat::kFileAttributeArchive;
  // The file is read-only at this point from the earlier call, so setting the time and clearing
  // that attribute must work without write permission on it.
  ASSERT_TRUE(plat::SetFileStatus("D:\\a.dat", back));
  ASSERT_TRUE(plat::GetFileStatus("D:\\a.dat", &st));
  EXPECT_EQ(st.mtime, 1600000000);
  EXPECT_EQ(st.attribute, plat::kFileAttributeArchive);
  EXPECT_FALSE(plat::SetFileStatus("D:\\none", st));
}

// A child holds the file open in the given mode until told to close it.
class Holder {
 public:
  Holder(const std::string& native, int mode) {
    // Two pipes connect parent and child: ready reports that the file is open, go keeps the child
    // waiting until the parent lets it end.
    int ready[2], go[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(go), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      int fd = ::open(native.c_str(), mode);
      char c = fd >= 0 ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(go[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    char c = 0;
    // Blocks until the child has tried to open the file, so when the constructor returns the file
    // is already held and a test can check at once.
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    ::close(ready[0]);
  }
  // Closing the last write end gives the child's read an end of file. Waiting for the exit then
  // ensures that the child's descriptor is gone before the next in-use check.
  ~Holder() {
    ::close(go_);  // the child's read returns and it exits
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // A copy would close the same pipe end and wait for the same child twice.
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

 private:
  pid_t pid_ = -1;
  int go_ = -1;
};

TEST_F(NativeFileTest, InUseWhileAnotherProcessWrites) {
  std::string native = dir_.WriteFile("Rec/a.avi", "data");
  EXPECT_FALSE(plat::IsFileInUse("D:\\Rec\\a.avi"));
  {
    // A process that merely reads the file does not make it count as in use; the write-only and
    // read-write holders below do.
    Holder reader(native, O_RDONLY);
    EXPECT_FALSE(plat::IsFileInUse("D:\\rec\\A.AVI"));
  }
  {
    Holder writer(native, O_WRONLY);
    EXPECT_TRUE(plat::IsFileInUse("D:\\rec\\A.AVI"));
  }
  EXPECT_FALSE(plat::IsFileInUse("D:\\Rec\\a.avi"));
  {
    Holder writer(native, O_RDWR);
    EXPECT_TRUE(plat::IsFileInUse("D:\\Rec\\a.avi"));
  }
  // This process's own writers count only when asked for.
  plat::NativeFile own;
  ASSERT_TRUE(own.Open("D:\\Rec\\a.avi", plat::kOpenWrite | plat::kOpenNoTruncate));
  EXPECT_FALSE(plat::IsFileInUse("D:\\Rec\\a.avi"));
  EXPECT_TRUE(plat::IsFileInUse("D:\\Rec\\a.avi", true));
  EXPECT_FALSE(plat::IsFileInUse("D:\\Rec\\missing.avi", true));
}

TEST_F(NativeFileTest, ManyFilesInUseInOneWalk) {
  const std::string a = dir_.WriteFile("Rec/a.avi", "a");
  const std::string b = dir_.WriteFile("Rec/b.avi", "b");
  const std::string c = dir_.WriteFile("Rec/c.avi", "c");
  const std::string also_b = dir_.Child("Rec/link-to-b.avi");
  // A second name for the same file: it must be reported in use together with b.avi, so files are
  // matched by identity and not by path.
  ASSERT_EQ(::link(b.c_str(), also_b.c_str()), 0);
  const std::vector<std::string> paths = {a, b, dir_.Child("Rec/missing.avi"), c, also_b};
  EXPECT_EQ(plat::NativeFilesInUse(paths), std::vector<bool>(5, false));
  Holder reader(a, O_RDONLY);
  Holder writer(b, O_WRONLY);
  // Results follow the order of the input paths: a has just a reader, the missing file gives
  // false, and b and its link are both held by the writer.
  EXPECT_EQ(plat::NativeFilesInUse(paths), (std::vector<bool>{false, true, false, false, true}));
  plat::NativeFile own;
  ASSERT_TRUE(own.Open("D:\\Rec\\c.avi", plat::kOpenWrite | plat::kOpenNoTruncate));
  EXPECT_EQ(plat::NativeFilesInUse(paths), (std::vector<bool>{false, true, false, false, true}));
  // Counting this process's own writers changes just index 3, which is c.avi.
  EXPECT_EQ(plat::NativeFilesInUse(paths, true), (std::vector<bool>{false, true, false, true, true}));
  EXPECT_TRUE(plat::NativeFilesInUse({}).empty());
}

}  // namespace
