// Profile files: the Windows read rules and buffer contracts, writes that create,
// update and delete, refusal of forging text, damaged files, and writers racing
// in threads and processes (including one killed in the middle of its writes).
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// Calls the profile functions with the Windows spelling of a file in a temporary folder, then
// reads the same file by its native path, so that line endings, order and untouched lines are
// compared byte for byte. The fixture links the two spellings through the path map and makes the
// temporary folder the Windows folder for bare names. Functions with C buffers and those with
// std::string are mixed on purpose, since both must see the same file. The last tests let threads
// and forked children write to one file at once, where each write has to keep what the others
// stored.
std::string ReadNative(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Windows folder is a global setting that outlives the test, so the old one is kept for
    // TearDown.
    saved_folder_ = plat::ProfileWindowsFolder();
    plat::SetProfileWindowsFolder(dir_.path());
    native_ = dir_.Child("QenMulti.ini");
    // Works only while some drive covers the temporary folder. Without one the result is empty,
    // and the check below stops the test before it uses an empty file name.
    file_ = plat::ToWindowsPath(native_);
    ASSERT_FALSE(file_.empty());
  }
  void TearDown() override { plat::SetProfileWindowsFolder(saved_folder_); }

  void Write(const std::string& text) { dir_.WriteFile("QenMulti.ini", text); }
  std::string Contents() const { return ReadNative(native_); }

  // New for each test, so no profile file exists until the test writes one.
  fixtures::TempDir dir_;
  std::string saved_folder_;
  std::string native_;
  std::string file_;  // Windows form
};

// Location stands in two sections with different values, so a read from the wrong section shows.
// The last value ends in a backslash, which is plain data and doesn't join the line to the next.
const char kSample[] =
    "; settings of the recorder\r\n"
    "[General]\r\n"
    "Location =  Office 1  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Empty=\r\n"
    "not an entry\r\n"
    "\r\n"
    "[ MDB ]\r\n"
    "Location=D:\\Data\\\r\n";

TEST_F(ProfileTest, StringReadsFollowWindowsRules) {
  Write(kSample);
  struct Case {
    const char* section;
    const char* key;
    const char* default_value;
    u32 size;
    u32 want_result;
    const char* want;
  };
  // The result is the number of characters stored, without the terminator. With size 5, "Office 1"
  // is cut to the four characters "Offi" and 4 comes back; with size 1 only the terminator fits
  // and the result is 0. One pair of quotes around a value is removed after trimming, which is how
  // blanks at its ends can be kept.
  const Case cases[] = {
      {"General", "Location", "def", 64, 8, "Office 1"},   // trimmed
      {"general", "LOCATION", "def", 64, 8, "Office 1"},   // case-insensitive
      {"General", "Location", "def", 5, 4, "Offi"},        // cut to size - 1
      {"General", "Location", "def", 1, 0, ""},            // room for the terminator only
      {"General", "Quoted", "", 64, 10, "  spaced  "},     // quotes removed, inside kept
      {"General", "Single", "", 64, 1, "x"},
      {"General", "Half", "", 64, 5, "\"open"},            // unmatched quote stays
      {"General", "Empty", "def", 64, 0, ""},              // present but empty: not the default
      {"General", "not an entry", "def", 64, 3, "def"},    // a line without "=" is no key
      {"General", "Missing", "dflt  ", 64, 4, "dflt"},     // default loses trailing blanks
      {"General", "Missing", nullptr, 64, 0, ""},
      {"MDB", "Location", "", 64, 8, "D:\\Data\\"},        // "[ MDB ]" names section MDB
      {"Nope", "Location", "d", 64, 1, "d"},
  };
  for (const Case& c : cases) {
    // One byte more than the largest size passed. The fill with z makes that extra byte show any
    // write past the size given.
    char buf[65];
    std::memset(buf, 'z', sizeof buf);
    const u32 got = plat::GetPrivateProfileStringA(c.section, c.key, c.default_value, buf, c.size, file_.c_str());
    EXPECT_EQ(got, c.want_result) << c.section << "/" << c.key << " size " << c.size;
    EXPECT_STREQ(buf, c.want) << c.section << "/" << c.key << " size " << c.size;
    EXPECT_EQ(buf[c.size], 'z') << "wrote past the buffer";
  }
  // A null buffer or a size of zero stores nothing and returns 0, so there isn't even a terminator
  // to read afterwards.
  EXPECT_EQ(plat::GetPrivateProfileStringA("General", "Location", "d", nullptr, 10, file_.c_str()), 0u);
  char untouched = 'z';
  EXPECT_EQ(plat::GetPrivateProfileStringA("General", "Location", "d", &untouched, 0, file_.c_str()), 0u);
  EXPECT_EQ(untouched, 'z');
}

TEST_F(ProfileTest, MissingFileGivesDefaults) {
  char buf[16];
  EXPECT_EQ(plat::GetPrivateProfileStringA("General", "Location", "none", buf, sizeof buf, file_.c_str()), 4u);
  EXPECT_STREQ(buf, "none");
  EXPECT_EQ(plat::GetPrivateProfileIntA("General", "nCamera", -1, file_.c_str()), -1);
  // A folder that doesn't exist and a drive that isn't mapped both read like a missing key: the
  // caller gets the default, not an error.
  EXPECT_EQ(plat::GetProfileString("C:\\no\\such\\dir\\x.ini", "a", "b", "dflt"), "dflt");
  EXPECT_EQ(plat::GetProfileString("Z:\\unmapped.ini", "a", "b", "dflt"), "dflt");
}

TEST_F(ProfileTest, NameListsAreDoublyTerminatedAndCutAsWindowsDoes) {
  // The line beginning with ";" is a comment, so c must not turn up among the key names.
  Write("[General]\r\nA=1\r\nBb=2\r\n;c=3\r\n[MDB]\r\nLocation=x\r\n");
  struct Case {
    const char* section;  // null: list sections
    u32 size;
    u32 want_result;
    std::string want;  // the bytes up to and including the final terminator
  };
  // The result counts each name with its terminator, but not the extra one that ends the list: A
  // and Bb give 2 + 3 = 5, in 6 bytes. A cut list returns size - 2 and still ends in two
  // terminators. Size 6 holds the whole list yet returns 4, so a caller that takes size - 2 as
  // "too small" will retry with a larger buffer. With size 1, or with nothing to list, a single
  // terminator is written.
  const Case cases[] = {
      {"General", 32, 5, std::string("A\0Bb\0\0", 6)},
      {"General", 7, 5, std::string("A\0Bb\0\0", 6)},
      {"General", 6, 4, std::string("A\0Bb\0\0", 6)},  // just fits: reported as cut
      {"General", 5, 3, std::string("A\0B\0\0", 5)},
      {"General", 2, 0, std::string("\0\0", 2)},
      {"General", 1, 0, std::string("\0", 1)},
      {"Nope", 8, 0, std::string("\0", 1)},
      {nullptr, 32, 12, std::string("General\0MDB\0\0", 13)},
      {nullptr, 10, 8, std::string("General\0\0\0", 10)},
      {nullptr, 4, 2, std::string("Ge\0\0", 4)},
  };
  for (const Case& c : cases) {
    char buf[40];
    std::memset(buf, 'z', sizeof buf);
    // A null key asks for the key names, and a null section as well asks for the section names.
    // The default plays no part in either.
    const u32 got = plat::GetPrivateProfileStringA(c.section, nullptr, "ignored", buf, c.size, file_.c_str());
    const std::string label = std::string(c.section ? c.section : "(sections)") + " size " + std::to_string(c.size);
    EXPECT_EQ(got, c.want_result) << label;
    // Compared by length, because a C string comparison would stop at the first name's terminator.
    EXPECT_EQ(std::string(buf, c.want.size()), c.want) << label;
    EXPECT_EQ(buf[c.size], 'z') << label;
  }
  char names[32];
  EXPECT_EQ(plat::GetPrivateProfileSectionNamesA(names, sizeof names, file_.c_str()), 12u);
  EXPECT_EQ(std::string(names, 13), std::string("General\0MDB\0\0", 13));
}

TEST_F(ProfileTest, IntegersFollowWindowsRules) {
  struct Case {
    const char* value;  // null: key missing
    i32 want;
  };
  // Reading stops at the first character that doesn't fit, so 12abc gives 12, 3.9 gives 3 and abc
  // gives 0. The default is used for a missing key and also for an empty value, unlike in string
  // reads. 4294967295 fills all 32 bits and comes back as -1.
  const Case cases[] = {
      {"42", 42},      {"  -7", -7},   {"+5", 5},          {"12abc", 12},  {"abc", 0},
      {"0x1F", 31},    {"0b101", 5},   {"0o17", 15},       {"0", 0},       {"4294967295", -1},
      {"", 99},        {nullptr, 99},  {"\"8\"", 8},       {"3.9", 3},
  };
  for (const Case& c : cases) {
    // A null value writes the section without the key, so that the key is what is missing and not
    // the section.
    Write(c.value != nullptr ? std::string("[S]\r\nk=") + c.value + "\r\n" : std::string("[S]\r\n"));
    EXPECT_EQ(plat::GetPrivateProfileIntA("S", "k", 99, file_.c_str()), c.want) << (c.value ? c.value : "(missing)");
    EXPECT_EQ(plat::GetProfileInt(file_, "s", "K", 99), c.want);
  }
}

TEST_F(ProfileTest, WriteCreatesFileAndSectionsInWindowsLayout) {
  ASSERT_TRUE(plat::WritePrivateProfileStringA("General", "Location", "Office", file_.c_str()));
  EXPECT_EQ(Contents(), "[General]\r\nLocation=Office\r\n");
  ASSERT_TRUE(plat::WriteProfileString(file_, "MDB", "Location", "D:\\Data\\"));
  ASSERT_TRUE(plat::WriteProfileString(file_, "General", "nCamera", "16"));
  // A new section is set off by a blank line. nCamera is written after [MDB] exists, yet lands at
  // the end of [General] and before that blank line.
  EXPECT_EQ(Contents(), "[General]\r\nLocation=Office\r\nnCamera=16\r\n\r\n[MDB]\r\nLocation=D:\\Data\\\r\n");
  EXPECT_EQ(plat::GetProfileInt(file_, "general", "NCAMERA", 0), 16);
  EXPECT_FALSE(plat::WriteProfileString("C:\\no\\such\\dir\\x.ini", "a", "b", "c"));  // folders are not made
}

TEST_F(ProfileTest, UpdateKeepsSpellingPlaceCommentsAndUnknownLines) {
  // This file uses bare line feeds, and the line added later must do so too instead of mixing in
  // CRLF.
  Write("; head comment\n[General]\nLocation=Old\n# hash line\njunk line\n; inner\nDOM=C:\\\n\n[Other]\nx=1\n");
  // Both names match without regard to case, and only the value changes: the file keeps its own
  // spelling, Location under [General].
  ASSERT_TRUE(plat::WriteProfileString(file_, "GENERAL", "location", "New"));
  ASSERT_TRUE(plat::WriteProfileString(file_, "general", "Added", "yes"));
  EXPECT_EQ(Contents(),
            "; head comment\n[General]\nLocation=New\n# hash line\njunk line\n; inner\nDOM=C:\\\nAdded=yes\n\n"
            "[Other]\nx=1\n");
}

TEST_F(ProfileTest, NullValueDeletesKeyAndNullKeyDeletesSection) {
  Write("[A]\r\nk1=1\r\nk2=2\r\n\r\n[B]\r\nk=3\r\n");
  ASSERT_TRUE(plat::WritePrivateProfileStringA("a", "K1", nullptr, file_.c_str()));
  EXPECT_EQ(Contents(), "[A]\r\nk2=2\r\n\r\n[B]\r\nk=3\r\n");
  ASSERT_TRUE(plat::WritePrivateProfileStringA("b", nullptr, nullptr, file_.c_str()));
  // The blank line before [B] belongs to the section above it, so it stays when [B] goes.
  EXPECT_EQ(Contents(), "[A]\r\nk2=2\r\n\r\n");
  EXPECT_FALSE(plat::HasProfileSection(file_, "B"));
  // Nothing to delete is a success, and a missing file is not created.
  EXPECT_TRUE(plat::DeleteProfileKey(file_, "A", "gone"));
  const std::string other = plat::ToWindowsPath(dir_.Child("absent.ini"));
  EXPECT_TRUE(plat::DeleteProfileKey(other, "A", "k"));
  EXPECT_TRUE(plat::DeleteProfileSection(other, "A"));
  EXPECT_FALSE(std::filesystem::exists(dir_.Child("absent.ini")));
}

TEST_F(ProfileTest, ForgingTextIsRefusedAndTheFileStaysAsItWas) {
  Write("[General]\r\nLocation=Office\r\n");
  const std::string before = Contents();
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  // Each text would read back as something other than what was passed. A line break in a value
  // could start a section of its own, the key a=b would come back as key a with the value b=v, and
  // ;comment would be skipped as a comment. A key of blanks trims to nothing.
  const Case cases[] = {
      {"General", "Location", "x\r\n[Evil]\r\nk=1"}, {"General", "Location", "line\nbreak"},
      {"Gen]\r\n[Evil", "k", "v"},                   {"Gen]eral", "k", "v"},
      {"[General", "k", "v"},                        {"", "k", "v"},
      {"General", "a=b", "v"},                       {"General", "[x]", "v"},
      {"General", "new\nkey", "v"},                  {"General", ";comment", "v"},
      {"General", "", "v"},                          {"General", "   ", "v"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(plat::WritePrivateProfileStringA(c.section, c.key, c.value, file_.c_str()))
        << c.section << "/" << c.key;
  }
  // Only the std::string form can carry a NUL; through the C form the value would simply end at
  // "a".
  EXPECT_FALSE(plat::WriteProfileString(file_, "General", "Location", std::string("a\0b", 3)));
  // One bad entry refuses the whole section, so the valid entry before it isn't written either.
  EXPECT_FALSE(plat::WriteProfileSection(file_, "General", {{"ok", "1"}, {"bad", "2\n[x]"}}));
  EXPECT_EQ(Contents(), before);
  // CR and LF each become a space, hence two spaces, and the brackets are dropped. Text cleaned
  // this way passes the checks that refused it above.
  EXPECT_EQ(plat::CleanProfileText("host\r\n[Evil]"), "host  Evil");
  EXPECT_EQ(plat::CleanProfileText("a=b]", true), "ab");
  EXPECT_TRUE(plat::WriteProfileString(file_, "General", "Location", plat::CleanProfileText("x\n[y]")));
  EXPECT_EQ(plat::GetProfileString(file_, "General", "Location", ""), "x y");
}

TEST_F(ProfileTest, DamagedFilesReadAsMissingAndAreNeverRewritten) {
  struct Case {
    const char* name;
    std::string contents;
  };
  // In each case k=1 comes before the damage and could be read, yet the file is rejected as a
  // whole, so no caller acts on half of it.
  const Case cases[] = {
      {"too large", "[General]\r\nk=1\r\n" + std::string(plat::kMaxProfileBytes, 'x')},
      {"long line", "[General]\r\nk=1\r\nz=" + std::string(plat::kMaxProfileLine + 1, 'y') + "\r\n"},
      {"binary", std::string("[General]\r\nk=1\r\n\0\x01\x02", 18)},
  };
  for (const Case& c : cases) {
    Write(c.contents);
    EXPECT_EQ(plat::GetProfileString(file_, "General", "k", "dflt"), "dflt") << c.name;
    EXPECT_EQ(plat::GetPrivateProfileIntA("General", "k", 7, file_.c_str()), 7) << c.name;
    // Reads treat the file as missing, but a write must not: starting afresh would throw away what
    // the file still holds.
    EXPECT_FALSE(plat::WriteProfileString(file_, "General", "k", "2")) << c.name;
    EXPECT_FALSE(plat::DeleteProfileSection(file_, "General")) << c.name;
    EXPECT_EQ(Contents().size(), c.contents.size()) << c.name;
  }
}

TEST_F(ProfileTest, BareNamesResolveInTheWindowsFolder) {
  // A name without a folder goes to the Windows folder, which the fixture points at the temporary
  // one. The read below uses the full path to show that it is the same file.
  ASSERT_TRUE(plat::WritePrivateProfileStringA("WebCam", "Key", "abc", "Qen6cam.ini"));
  EXPECT_TRUE(std::filesystem::exists(dir_.Child("Qen6cam.ini")));
  EXPECT_EQ(plat::GetProfileString(plat::ToWindowsPath(dir_.Child("Qen6cam.ini")), "webcam", "key", ""), "abc");
  // It has no separator and so looks like a bare name, but it would name the parent folder.
  EXPECT_FALSE(plat::ResolveProfilePath("..").has_value());
  EXPECT_FALSE(plat::ResolveProfilePath("").has_value());
}

TEST_F(ProfileTest, SectionsReadAndReplaceWhole) {
  Write("[Cam0]\r\nIP=1.2.3.4\r\nPort = 5552\r\n\r\n[Cam1]\r\nIP=x\r\n");
  char buf[64];
  ASSERT_EQ(plat::GetPrivateProfileSectionA("cam0", buf, sizeof buf, file_.c_str()), 21u);
  EXPECT_EQ(std::string(buf, 22), std::string("IP=1.2.3.4\0Port=5552\0\0", 22));
  // The literal's own terminator follows the written one and so ends the list. The section is
  // replaced, not merged: Port is gone afterwards, while the blank line and [Cam1] stay.
  ASSERT_TRUE(plat::WritePrivateProfileSectionA("Cam0", "HostType=0\0IP=5.6.7.8\0", file_.c_str()));
  EXPECT_EQ(Contents(), "[Cam0]\r\nHostType=0\r\nIP=5.6.7.8\r\n\r\n[Cam1]\r\nIP=x\r\n");
  EXPECT_FALSE(plat::WritePrivateProfileSectionA("Cam0", "no equals sign\0", file_.c_str()));
}

TEST_F(ProfileTest, WritesThroughASymbolicLinkKeepTheLink) {
  const std::string target = dir_.WriteFile("real.ini", "[A]\r\nk=1\r\n");
  // Renaming a new file onto the link's name would put a plain file in place of the link, so the
  // write has to land at the target.
  std::filesystem::create_symlink(target, native_);
  ASSERT_TRUE(plat::WriteProfileString(file_, "A", "k", "2"));
  EXPECT_TRUE(std::filesystem::is_symlink(native_));
  EXPECT_EQ(ReadNative(target), "[A]\r\nk=2\r\n");
}

TEST_F(ProfileTest, ExistingModeIsKeptAndNoTemporaryFileIsLeft) {
  Write("[A]\r\nk=1\r\n");
  ::chmod(native_.c_str(), 0640);
  ASSERT_TRUE(plat::WriteProfileString(file_, "A", "k", "2"));
  struct stat st {};
  ASSERT_EQ(::stat(native_.c_str(), &st), 0);
  // A file that is replaced gets the mode of a new file unless the old one is carried over. The
  // mask removes the file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    (void)e;
    ++entries;
  }
  // Only the profile itself may remain; a lock file left in the folder would count as well.
  EXPECT_EQ(entries, 1);
}

// Each write reads the file, changes one entry and stores it again, so two writers that overlap
// without a lock would lose one of the changes.
TEST_F(ProfileTest, ThreadsWritingAtOnceLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kKeys = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, as the loop goes on changing it while the thread runs.
    threads.emplace_back([this, t] {
      for (int k = 0; k < kKeys; ++k) {
        EXPECT_TRUE(plat::WriteProfileString(file_, "T" + std::to_string(t), "k" + std::to_string(k),
                                             std::to_string(t * 100 + k)));
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(plat::GetProfileKeyNames(file_, "T" + std::to_string(t)).size(), static_cast<std::size_t>(kKeys));
    for (int k = 0; k < kKeys; ++k) {
      // Values differ across all threads and keys: thread 3 stores 307 under k7. A value that
      // ended up under another name would therefore show.
      EXPECT_EQ(plat::GetProfileInt(file_, "T" + std::to_string(t), "k" + std::to_string(k), -1), t * 100 + k);
    }
  }
}

// A lock that lives in one process's memory is no help here; the writers must exclude each other
// across processes.
TEST_F(ProfileTest, ProcessesWritingAtOnceLoseNothing) {
  constexpr int kChildren = 4;
  constexpr int kKeys = 15;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child inherits the fixture's settings through fork. It leaves by _exit, so it runs none
    // of the parent's destructors or exit handlers and no further tests.
    if (pid == 0) {
      bool ok = true;
      for (int k = 0; k < kKeys; ++k) {
        // The write stands to the left of "&&", so it still runs after an earlier failure.
        ok = plat::WriteProfileString(file_, "P", "c" + std::to_string(c) + "k" + std::to_string(k), "1") && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // All children write to the one section, and names such as c2k7 keep their keys apart: 4 * 15 =
  // 60.
  EXPECT_EQ(plat::GetProfileKeyNames(file_, "P").size(), static_cast<std::size_t>(kChildren * kKeys));
}

TEST_F(ProfileTest, AWriterKilledMidWayLosesNoFinishedWrite) {
  ASSERT_TRUE(plat::WriteProfileString(file_, "Keep", "me", "yes"));
  int progress[2];
  ASSERT_EQ(::pipe(progress), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(progress[0]);
    // Long values make the file grow by about 2000 bytes with each write, so the kill is more
    // likely to land inside one.
    const std::string filler(2000, 'f');
    for (int i = 0;; ++i) {
      // The number goes into the pipe only after its write has returned true, so whatever the
      // parent reads stands for a finished write.
      if (!plat::WriteProfileString(file_, "Run", "k" + std::to_string(i), filler)) ::_exit(1);
      if (::write(progress[1], &i, sizeof i) != sizeof i) ::_exit(1);
    }
  }
  ::close(progress[1]);
  // The parent has closed its writing end, so reading ends once the child is dead. It kills the
  // child after number 40 arrives, then drains what was still in the pipe, as those writes had
  // finished too.
  int last = -1;
  int value = 0;
  while (last < 40 && ::read(progress[0], &value, sizeof value) == sizeof value) last = value;
  ::kill(pid, SIGKILL);
  while (::read(progress[0], &value, sizeof value) == sizeof value) last = value;
  ::close(progress[0]);
  ::waitpid(pid, nullptr, 0);

  EXPECT_EQ(plat::GetProfileString(file_, "Keep", "me", ""), "yes");
  // Entries after last aren't checked: the child may have stored one without getting to report it.
  for (int i = 0; i <= last; ++i) {
    EXPECT_TRUE(plat::FindProfileString(file_, "Run", "k" + std::to_string(i)).has_value()) << i;
  }
  // The killed writer's lock died with it: the next write goes through.
  EXPECT_TRUE(plat::WriteProfileString(file_, "Keep", "after", "1"));
}

}  // namespace
