// DOS attributes in the extended attribute and in the sidecar fallback,
// read-only in the mode bits, and the Windows file times.
#include "platform/file_attributes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/native_file.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using plat::kFileAttributeArchive;
using plat::kFileAttributeDirectory;
using plat::kFileAttributeHidden;
using plat::kFileAttributeNormal;
using plat::kFileAttributeReadOnly;
using plat::kFileAttributeSystem;

// Runs each case once with extended attributes and once with the sidecar.
class FileAttributesTest : public ::testing::TestWithParam<bool> {
 protected:
  // Drive D: stands for the temporary folder, so a file written as Rec/a.dat natively is
  // D:\Rec\a.dat to the calls under test. The parameter picks the storage: true forces the
  // sidecar.
  void SetUp() override {
    ASSERT_TRUE(plat::SetDriveMapping('D', dir_.path()));
    plat::ForceAttributeSidecarForTesting(GetParam());
  }
  // The forced storage and the drive mappings outlive a test object, so they are put back here
  // before the next case runs.
  void TearDown() override {
    plat::ForceAttributeSidecarForTesting(false);
    plat::ResetPathMappings();
  }
  fixtures::TempDir dir_;
};

// With nothing stored, the file type alone decides: archive for a file, directory for a folder. A
// trailing backslash is accepted after a folder but makes a file's path invalid, and so does a
// drive with no mapping.
TEST_P(FileAttributesTest, DefaultsFromTheFileType) {
  dir_.WriteFile("Rec/a.dat", "abc");
  EXPECT_EQ(plat::GetFileAttributes("D:\\Rec\\a.dat"), kFileAttributeArchive);
  EXPECT_EQ(plat::GetFileAttributes("D:\\Rec"), kFileAttributeDirectory);
  EXPECT_EQ(plat::GetFileAttributes("D:\\Rec\\"), kFileAttributeDirectory);
  EXPECT_EQ(plat::GetFileAttributes("D:\\Rec\\a.dat\\"), plat::kInvalidFileAttributes);
  EXPECT_EQ(plat::GetFileAttributes("D:\\Rec\\missing"), plat::kInvalidFileAttributes);
  EXPECT_EQ(plat::GetFileAttributes("Q:\\x"), plat::kInvalidFileAttributes);
  EXPECT_FALSE(plat::SetFileAttributes("D:\\Rec\\missing", kFileAttributeHidden));
}

TEST_P(FileAttributesTest, StoredBitsSurviveReopenAndRewrite) {
  dir_.WriteFile("Rec/a.dat", "abc");
  // The path differs in case from the name on disk and must still reach the same file. The archive
  // bit is left out here, so the stored bits replace the default and are not added to it.
  ASSERT_TRUE(plat::SetFileAttributes("D:\\rec\\A.DAT", kFileAttributeHidden | kFileAttributeSystem));
  EXPECT_EQ(plat::GetFileAttributes("D:\\Rec\\a.dat"), kFileAttributeHidden | kFileAttributeSystem);
  {
    // The file object ends with this block, so the attributes are read again after the write is
    // over.
    plat::NativeFile f;
    ASSERT_TRUE(f.Open("D:\\Rec\\a.dat", plat::kOpenReadWrite));
    ASSERT_TRUE(f.Write("xyz", 3));
  }
  EXPECT_EQ(plat::GetFileAttributes("D:\\Rec\\a.dat"), kFileAttributeHidden | kFileAttributeSystem);
  // All bits clear reads as normal; the directory and normal bits are not stored.
  ASSERT_TRUE(plat::SetFileAttributes("D:\\Rec\\a.dat", kFileAttributeNormal | kFileAttributeDirectory));
  // Bits stored as zero are not the same as no stored bits: the latter would read as archive, as
  // in the defaults test.
  EXPECT_EQ(plat::GetFileAttributes("D:\\Rec\\a.dat"), kFileAttributeNormal);
  ASSERT_TRUE(plat::SetFileAttributes("D:\\Rec", kFileAttributeHidden | kFileAttributeReadOnly));
  // Nobody stored the directory bit; it is added from the file type when the attributes are read.
  EXPECT_EQ(plat::GetFileAttributes("D:\\Rec"), kFileAttributeDirectory | kFileAttributeHidden | kFileAttributeReadOnly);
  // A read-only folder still takes new files, as on Windows.
  EXPECT_TRUE(std::ofstream(dir_.Child("Rec/b.dat")).good());
}

TEST_P(FileAttributesTest, ReadOnlyIsTheModeBits) {
  std::string native = dir_.WriteFile("a.dat", "abc");
  ASSERT_TRUE(plat::SetFileAttributes("D:\\a.dat", kFileAttributeReadOnly | kFileAttributeArchive));
  struct stat st;
  ASSERT_EQ(::stat(native.c_str(), &st), 0);
  // The mask 0222 covers the write bits of owner, group and others, and read-only clears all
  // three.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(plat::GetFileAttributes("D:\\a.dat"), kFileAttributeReadOnly | kFileAttributeArchive);
  // Root may open a file for writing whatever its mode bits say, so the refusal is checked for
  // other users alone.
  if (::geteuid() != 0) {
    plat::NativeFile f;
    EXPECT_FALSE(f.Open("D:\\a.dat", plat::kOpenWrite));
  }
  // A file made read-only by other means reads as read-only too.
  ASSERT_TRUE(plat::SetFileAttributes("D:\\a.dat", kFileAttributeArchive));
  ASSERT_EQ(::stat(native.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  // chmod goes round the attribute calls, so read-only here can come from nothing but the mode.
  // The stored archive bit is still reported beside it.
  ASSERT_EQ(::chmod(native.c_str(), 0444), 0);
  EXPECT_EQ(plat::GetFileAttributes("D:\\a.dat"), kFileAttributeReadOnly | kFileAttributeArchive);
}

TEST_P(FileAttributesTest, TimesAndSize) {
  std::string native = dir_.WriteFile("a.dat", "12345");
  // utimensat takes the access time first and the modification time second, so the write time is
  // the one with the extra 500 ns.
  struct timespec times[2] = {{1577836800, 0}, {1577836800, 500}};  // 2020-01-01 00:00:00 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, native.c_str(), times, 0), 0);
  plat::FileAttributeData data;
  ASSERT_TRUE(plat::GetFileAttributesEx("D:\\a.dat", &data));
  EXPECT_EQ(data.size, 5u);
  EXPECT_EQ(data.attributes, kFileAttributeArchive);
  // File times count 100 ns steps from 1601. 1577836800 + 11644473600 = 13222310400 seconds, times
  // ten million, and the 500 ns add the final 5.
  EXPECT_EQ(data.last_write_time, 132223104000000005ULL);
  EXPECT_EQ(data.last_access_time, 132223104000000000ULL);
  // utimensat can't set a creation time, so there is no exact value to expect.
  EXPECT_NE(data.creation_time, 0u);
  EXPECT_FALSE(plat::GetFileAttributesEx("D:\\missing", &data));
  EXPECT_FALSE(plat::GetFileAttributesEx("D:\\a.dat", nullptr));
}

INSTANTIATE_TEST_SUITE_P(Storage, FileAttributesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sidecar" : "Xattr"; });

// A separate suite name lets these tests be instantiated with the sidecar alone, while they share
// the setup and the drive mapping of the base class.
class SidecarTest : public FileAttributesTest {};

TEST_P(SidecarTest, EntriesFollowTheInodeAndIgnoreDamage) {
  dir_.WriteFile("a.dat", "1");
  dir_.WriteFile("b.dat", "2");
  ASSERT_TRUE(plat::SetFileAttributes("D:\\a.dat", kFileAttributeHidden));
  ASSERT_TRUE(plat::SetFileAttributes("D:\\b.dat", kFileAttributeSystem));
  ASSERT_TRUE(std::filesystem::exists(dir_.Child(plat::kDosAttributeSidecar)));
  EXPECT_EQ(plat::GetFileAttributes("D:\\b.dat"), kFileAttributeSystem);

  // A new file under an old name does not inherit the old file's attributes
  // (unless the file system hands it the very same inode number).
  struct stat old_st;
  // The inode number is taken before the removal, because afterwards there is no file left to ask.
  ASSERT_EQ(::stat(dir_.Child("a.dat").c_str(), &old_st), 0);
  std::filesystem::remove(dir_.Child("a.dat"));
  dir_.WriteFile("c.dat", "3");  // takes up an inode so a.dat's number is not reused at once
  dir_.WriteFile("a.dat", "new");
  struct stat st;
  ASSERT_EQ(::stat(dir_.Child("a.dat").c_str(), &st), 0);
  if (st.st_ino != old_st.st_ino) {
    EXPECT_EQ(plat::GetFileAttributes("D:\\a.dat") & kFileAttributeHidden, 0u);
  }

  // Garbage lines are skipped; the good ones still count.
  {
    std::ofstream side(dir_.Child(plat::kDosAttributeSidecar), std::ios::app);
    // Two complete bad lines, the second with a value that isn't valid hexadecimal, and then 300
    // characters with no line end. The next SetFileAttributes must store an entry that can be read
    // back despite that unfinished tail.
    side << "garbage\n12 0xzz name\n" << std::string(300, 'x');  // unfinished last line
  }
  EXPECT_EQ(plat::GetFileAttributes("D:\\b.dat"), kFileAttributeSystem);
  ASSERT_TRUE(plat::SetFileAttributes("D:\\c.dat", kFileAttributeHidden));
  EXPECT_EQ(plat::GetFileAttributes("D:\\c.dat"), kFileAttributeHidden);
  // Storing an entry for c.dat must not lose the one b.dat already had.
  EXPECT_EQ(plat::GetFileAttributes("D:\\b.dat"), kFileAttributeSystem);
}

INSTANTIATE_TEST_SUITE_P(Forced, SidecarTest, ::testing::Values(true));

TEST(FileTime, ConvertsBothWays) {
  struct timespec epoch = {0, 0};
  // 1970 lies 11644473600 seconds after 1601, which is 116444736000000000 steps of 100 ns.
  EXPECT_EQ(plat::ToFileTime(epoch), 116444736000000000ULL);
  struct timespec before_1601 = {-11644473601LL, 0};
  // One second before 1601 would be negative, and in an unsigned result that would wrap to a huge
  // time, so it becomes 0.
  EXPECT_EQ(plat::ToFileTime(before_1601), 0u);
  // The nanoseconds are a multiple of 100, the step of a file time, so nothing is rounded off on
  // the way there and back.
  struct timespec t = {1700000000, 123456700};
  struct timespec back = plat::FromFileTime(plat::ToFileTime(t));
  EXPECT_EQ(back.tv_sec, t.tv_sec);
  EXPECT_EQ(back.tv_nsec, t.tv_nsec);
}

}  // namespace
