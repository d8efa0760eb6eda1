// Tests of the codec discovery over temporary codec folders and registry files,
// with test shared objects that carry (or lack) the module version note.
#include "media/qd_read_codec_version.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/app_folders.h"
#include "platform/registry.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The Windows form of a native path (drive C: is "/" by default).
std::string Win(const std::string& native) {
  // Only the separators change, the case of the letters stays: "/tmp/t1/Sub" becomes
  // "C:\tmp\t1\Sub". The tests compare whole paths with this result, so any change of case here
  // would break them.
  std::string out = "C:" + native;
  for (char& c : out) c = c == '/' ? '\\' : c;
  return out;
}

// Sets access and modification time alike, in whole seconds with no nanoseconds, which is why a
// test can expect zero milliseconds. A failed ASSERT leaves only this helper; the calling test is
// marked as failed but runs on.
void SetMtime(const std::string& native, i64 seconds) {
  timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, native.c_str(), times, 0), 0) << native;
}

constexpr i64 kJan2024 = 1704067200;  // 2024-01-01 00:00:00 UTC

// Gives each test its own temporary tree with an empty machine registry folder ("windows") and
// program folder ("prog"). The time zone, the program folder and the registry folder belong to the
// whole process, so SetUp saves each before changing it and TearDown puts it back. The tests
// address the table by entry number: 0 is QenCodec.dll, 1 QXQM20.DLL, 3 QX264.DLL, 4 QXAVC.DLL and
// 5 QXJPG.DLL.
class CodecDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The text is copied because setenv may invalidate the pointer from getenv. An empty optional
    // means TZ was not set at all, which differs from being set to an empty text.
    saved_tz_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    saved_program_folder_ = g_strProgramFolder;
    fs::create_directories(dir_.Child("windows"));
    fs::create_directories(dir_.Child("prog"));
    saved_machine_folder_ = plat::RegistryMachineFolder();
    // The folder must be redirected before WriteRegistry runs, since that asks for the registry
    // file's path at the time of the call.
    plat::SetRegistryMachineFolder(dir_.Child("windows"));
    g_strProgramFolder = Win(dir_.Child("prog")) + "\\";
  }
  void TearDown() override {
    // Runs before dir_ is destroyed, so the process settings no longer point into the temporary
    // tree when it goes away.
    plat::SetRegistryMachineFolder(saved_machine_folder_);
    g_strProgramFolder = saved_program_folder_;
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // Copies a test module to a path below the temporary folder; returns its native path.
  std::string Place(const char* module, const std::string& relative, i64 mtime = kJan2024) {
    const std::string target = dir_.Child(relative);
    fs::create_directories(fs::path(target).parent_path());
    fs::copy_file(module, target, fs::copy_options::overwrite_existing);
    // The time is set after the copy, because writing the target gives it the current time. Tests
    // that compare dates or break ties between equal versions depend on this.
    SetMtime(target, mtime);
    return target;
  }
  static u32 SizeOf(const std::string& native) { return static_cast<u32>(fs::file_size(native)); }

  void WriteRegistry(const std::string& body) {
    // Replaces the whole file, so a test passes all sections in one body. The stream is a
    // temporary: it is flushed and closed at the end of the statement, before a reader opens the
    // file.
    std::ofstream(plat::RegistryFile(plat::RegistryRoot::kLocalMachine), std::ios::binary) << body;
  }
  static std::string Section(const char* key = kDrivers32Key) { return std::string("[") + key + "]\n"; }
  // Yields one line such as vidc.QENR="C:\tmp\qenr.dll", with single backslashes, not doubled
  // ones. It takes effect under the section header written before it.
  static std::string Value(const std::string& name, const std::string& windows_path) {
    return name + "=\"" + windows_path + "\"\n";
  }

  fixtures::TempDir dir_;
  std::optional<std::string> saved_tz_;
  std::string saved_program_folder_;
  std::string saved_machine_folder_;
};

// --- folder mode --------------------------------------------------------------

TEST_F(CodecDiscovery, FolderScanTakesTheHigherVersionFromASubfolder) {
  Place(QDLQL_TEST_CODEC_V1005, "codecs/QX264.DLL");
  // 3661 seconds are 1 hour, 1 minute and 1 second, so with TZ at UTC the file's time is
  // 2024-01-01 01:01:01 and each time field below must be 1.
  const std::string newer = Place(QDLQL_TEST_CODEC_V1010, "codecs/Sub/Qx264.dll", kJan2024 + 3661);
  QD_ReadCodecVersion reader;
  // Both files belong to entry 3 although their names differ in case. The one in the subfolder
  // wins with 1010 over 1005.
  ASSERT_TRUE(reader.Open(FALSE, Win(dir_.Child("codecs")).c_str()));
  EXPECT_FALSE(reader.IsKeyOpen());
  EXPECT_EQ(reader.table.version[3], 1010);
  EXPECT_EQ(reader.table.path[3], Win(newer)) << "the path as enumerated, in its own case";
  EXPECT_EQ(reader.table.fileSize[3], SizeOf(newer));
  const QD_Time& m = reader.table.modified[3];
  EXPECT_EQ(m.wYear, 2024);
  EXPECT_EQ(m.wMonth, 1);
  EXPECT_EQ(m.wDay, 1);
  EXPECT_EQ(m.wHour, 1);
  EXPECT_EQ(m.wMinute, 1);
  EXPECT_EQ(m.wSecond, 1);
  EXPECT_EQ(m.wMilliseconds, 0);
  for (int i : {0, 1, 2, 4, 5}) EXPECT_EQ(reader.table.version[i], 0) << i;
}

TEST_F(CodecDiscovery, FolderWithTrailingBackslashScansTheSame) {
  Place(QDLQL_TEST_CODEC_V1005, "codecs/QXJPG.DLL");
  QD_ReadCodecVersion reader;
  ASSERT_TRUE(reader.Open(FALSE, (Win(dir_.Child("codecs")) + "\\").c_str()));
  EXPECT_EQ(reader.table.version[5], 1005);
}

TEST_F(CodecDiscovery, EqualVersionsKeepTheLaterFileThenTheFirstInCaseBlindOrder) {
  // Later last-write time wins whatever the order.
  Place(QDLQL_TEST_CODEC_V1010, "later/a/QXAVC.DLL", kJan2024);
  // Same version as the file in "a" but 60 seconds newer, so only the time can decide between
  // them.
  const std::string later = Place(QDLQL_TEST_CODEC_V1010, "later/b/QXAVC.DLL", kJan2024 + 60);
  // Equal times: "alpha" comes before "Beta" without regard to case (byte order
  // would put "Beta" first).
  const std::string first = Place(QDLQL_TEST_CODEC_V1010, "equal/alpha/QXAVC.DLL");
  Place(QDLQL_TEST_CODEC_V1010, "equal/Beta/QXAVC.DLL");

  QD_ReadCodecVersion reader;
  ASSERT_TRUE(reader.Open(FALSE, Win(dir_.Child("later")).c_str()));
  EXPECT_EQ(reader.table.path[4], Win(later));
  // The same reader is used again; its second Open must not keep the winner of the first folder.
  ASSERT_TRUE(reader.Open(FALSE, Win(dir_.Child("equal")).c_str()));
  EXPECT_EQ(reader.table.path[4], Win(first));
}

TEST_F(CodecDiscovery, FilesWithoutVersionAreNeverTakenByTheScan) {
  // Claimed by entry 4 through its folder name, but it has no version.
  Place(QDLQL_TEST_CODEC_PLAIN, "codecs/QXAVC.DLL.OLD/README.TXT");
  Place(QDLQL_TEST_CODEC_PLAIN, "codecs/QXQM20.DLL");
  // A text file under a codec's name: the scan has to pass over a file it cannot read as a module
  // and still succeed.
  std::ofstream(dir_.Child("codecs/QXAMP4.DLL")) << "not a module";
  QD_ReadCodecVersion reader;
  ASSERT_TRUE(reader.Open(FALSE, Win(dir_.Child("codecs")).c_str()));
  // WireForm covers the table as bytes; the paths are checked separately below.
  for (u8 b : reader.table.WireForm()) ASSERT_EQ(b, 0);
  for (int i = 0; i < kCodecEntryCount; ++i) EXPECT_TRUE(reader.table.path[i].empty());
}

TEST_F(CodecDiscovery, AFileBelongsToTheFirstEntryNamedInItsPath) {
  // The folder name names entry 0 and the file name entry 3: entry 0 claims it.
  Place(QDLQL_TEST_CODEC_V1005, "codecs/QenCodec.dll.d/QX264.DLL");
  QD_ReadCodecVersion reader;
  ASSERT_TRUE(reader.Open(FALSE, Win(dir_.Child("codecs")).c_str()));
  // The file is counted once: entry 0 gets its version and entry 3 stays at 0, though the file
  // name alone would match entry 3.
  EXPECT_EQ(reader.table.version[0], 1005);
  EXPECT_EQ(reader.table.version[3], 0);
}

TEST_F(CodecDiscovery, LinksToFoldersAreNotFollowed) {
  Place(QDLQL_TEST_CODEC_V1010, "elsewhere/QXQM20.DLL");
  fs::create_directories(dir_.Child("codecs"));
  // If this link were followed, entry 1 would get version 1010 instead of 0.
  fs::create_directory_symlink(dir_.Child("elsewhere"), dir_.Child("codecs/linked"));
  // This link leads back to the folder that holds it, so a scan that followed folder links would
  // descend into itself again and again.
  fs::create_directory_symlink(dir_.Child("codecs"), dir_.Child("codecs/loop"));
  // A link to a file is an ordinary entry.
  Place(QDLQL_TEST_CODEC_V1005, "store/real.so");
  // The target lies outside the scanned folder and has a neutral name. Entry 5 can therefore be
  // filled only through the link's own name.
  fs::create_symlink(dir_.Child("store/real.so"), dir_.Child("codecs/QXJPG.DLL"));

  QD_ReadCodecVersion reader;
  ASSERT_TRUE(reader.Open(FALSE, Win(dir_.Child("codecs")).c_str()));
  EXPECT_EQ(reader.table.version[1], 0);
  EXPECT_EQ(reader.table.version[5], 1005);
}

TEST_F(CodecDiscovery, ScanStopsBelowTheDepthCap) {
  std::string shallow = "codecs", deep = "codecs";
  for (int i = 0; i < kMaxCodecScanDepth; ++i) shallow += "/d";
  // Runs one step more than the loop above. With a cap of 2 the folders would be codecs/d/d, still
  // scanned, and codecs/e/e/e, one level too deep. The two files fill different entries, so each
  // side of the limit shows by itself.
  for (int i = 0; i <= kMaxCodecScanDepth; ++i) deep += "/e";
  Place(QDLQL_TEST_CODEC_V1005, shallow + "/QX264.DLL");
  Place(QDLQL_TEST_CODEC_V1005, deep + "/QXAVC.DLL");
  QD_ReadCodecVersion reader;
  ASSERT_TRUE(reader.Open(FALSE, Win(dir_.Child("codecs")).c_str()));
  EXPECT_EQ(reader.table.version[3], 1005) << "at the cap";
  EXPECT_EQ(reader.table.version[4], 0) << "below the cap";
}

TEST_F(CodecDiscovery, LoadLibFlagAlsoScansTheProgramFoldersLoadLibFolder) {
  Place(QDLQL_TEST_CODEC_V1005, "codecs/QX264.DLL");
  // Lies outside "codecs" and has the higher version, so entry 3 changes from 1005 to 1010 only
  // when the flag adds this folder to the scan.
  Place(QDLQL_TEST_CODEC_V1010, "prog/QLCodecLoadLib/QX264.DLL");
  QD_ReadCodecVersion reader;
  ASSERT_TRUE(reader.Open(FALSE, Win(dir_.Child("codecs")).c_str()));
  EXPECT_EQ(reader.table.version[3], 1005);
  ASSERT_TRUE(reader.Open(TRUE, Win(dir_.Child("codecs")).c_str()));
  EXPECT_EQ(reader.table.version[3], 1010);
}

TEST_F(CodecDiscovery, MissingFolderStillAnswersOneWithAResetTable) {
  QD_ReadCodecVersion reader;
  EXPECT_TRUE(reader.Open(FALSE, Win(dir_.Child("nowhere")).c_str()));
  for (u8 b : reader.table.WireForm()) ASSERT_EQ(b, 0);
}

// --- registry mode ------------------------------------------------------------

TEST_F(CodecDiscovery, RegistryWithoutTheKeyAnswersZero) {
  QD_ReadCodecVersion reader;
  EXPECT_FALSE(reader.Open(TRUE, nullptr));
  EXPECT_FALSE(reader.Open(TRUE, "")) << "an empty folder means registry mode";
  // Now the registry file exists but has no Drivers32 section, which must give the same answer as
  // having no file.
  WriteRegistry("[Software\\Other]\nx=1\n");
  EXPECT_FALSE(reader.Open(FALSE, nullptr));
  EXPECT_FALSE(reader.IsKeyOpen());
}

TEST_F(CodecDiscovery, Drivers32ValuesFillEachEntryFromTheFirstExistingFile) {
  const std::string qenr = Place(QDLQL_TEST_CODEC_V1010, "sys/qenr.dll");
  const std::string plain = Place(QDLQL_TEST_CODEC_PLAIN, "sys/qxjpg.dll");
  const std::string q26s = Place(QDLQL_TEST_CODEC_V1005, "sys/q26s.dll");
  // Entry 0 has three candidate values: QENX names a missing file and is passed over, QENR gives
  // version 1010, and QENS, which names the 1005 module, does not replace it. The empty QM20 value
  // leaves entry 1 unfilled.
  WriteRegistry(Section() + Value("vidc.QENX", Win(dir_.Child("sys/missing.dll"))) + Value("vidc.QENR", Win(qenr)) +
                Value("vidc.QENS", Win(q26s)) + Value("vidc.Q26S", Win(q26s)) + Value("vidc.QJPG", Win(plain)) +
                "vidc.QM20=\"\"\n");
  QD_ReadCodecVersion reader;
  ASSERT_TRUE(reader.Open(FALSE, nullptr));
  EXPECT_TRUE(reader.IsKeyOpen());
  EXPECT_EQ(reader.table.version[0], 1010);
  EXPECT_EQ(reader.table.path[0], Win(qenr));
  EXPECT_EQ(reader.table.fileSize[0], SizeOf(qenr));
  EXPECT_EQ(reader.table.modified[0].wYear, 2024);
  EXPECT_EQ(reader.table.version[3], 1005);
  // A library without a version note is still recorded, with version 0.
  EXPECT_EQ(reader.table.version[5], 0);
  // This differs from the folder scan, which leaves out a file without a version. Code that reads
  // the table must not take version 0 to mean that no file was found; the path tells the two
  // apart.
  EXPECT_EQ(reader.table.path[5], Win(plain));
  EXPECT_EQ(reader.table.fileSize[5], SizeOf(plain));
  for (int i : {1, 2, 4}) {
    EXPECT_EQ(reader.table.version[i], 0);
    EXPECT_TRUE(reader.table.path[i].empty()) << i;
    EXPECT_TRUE(reader.table.modified[i].IsZero());
  }
  reader.Close();
  EXPECT_FALSE(reader.IsKeyOpen());
  // Close clears the results as well as the key, so anything needed from the table has to be
  // copied before it.
  EXPECT_TRUE(reader.table.path[0].empty());
}

TEST_F(CodecDiscovery, LoadLibFolderIsPreferredAndDebugNamesOnlyWhereAllowed) {
  Place(QDLQL_TEST_CODEC_V1010, "loadlib/QenCodecD.dll");
  Place(QDLQL_TEST_CODEC_V1010, "loadlib/QXJPGD.dll");  // entry 5 tries no debug name
  const std::string jpg = Place(QDLQL_TEST_CODEC_V1005, "sys/qxjpg.dll");
  const std::string qenx = Place(QDLQL_TEST_CODEC_V1005, "sys/qenx.dll");
  WriteRegistry(Section() + Value(kLoadLibPathValue, Win(dir_.Child("loadlib"))) + Value("vidc.QJPG", Win(jpg)) +
                Value("vidc.QENX", Win(qenx)));
  QD_ReadCodecVersion reader;
  ASSERT_TRUE(reader.Open(TRUE, nullptr));
  EXPECT_EQ(reader.LoadLibFolder(), Win(dir_.Child("loadlib")) + "\\") << "a backslash is appended";
  // Entry 0 comes from the debug name in the load folder, 1010, and not from the QENX value, 1005.
  // Entry 5 ignores QXJPGD.dll beside it and falls back to its Drivers32 value.
  EXPECT_EQ(reader.table.version[0], 1010);
  EXPECT_EQ(reader.table.path[0], Win(dir_.Child("loadlib/QenCodecD.dll")));
  EXPECT_EQ(reader.table.version[5], 1005);
  EXPECT_EQ(reader.table.path[5], Win(jpg));

  // Without the preference the Drivers32 values decide.
  ASSERT_TRUE(reader.Open(FALSE, nullptr));
  EXPECT_EQ(reader.table.path[0], Win(qenx));
}

TEST_F(CodecDiscovery, EmptyLoadLibValueLeavesTheFolderEmpty) {
  Place(QDLQL_TEST_CODEC_V1010, "QenCodec.dll");
  WriteRegistry(Section() + "vidc.PlaydexLoadLibPath=\"\"\n");
  QD_ReadCodecVersion reader;
  // Open still succeeds because the Drivers32 key exists; an empty load folder value is no
  // failure.
  ASSERT_TRUE(reader.Open(TRUE, nullptr));
  EXPECT_TRUE(reader.LoadLibFolder().empty());
  EXPECT_EQ(reader.table.version[0], 0) << "an empty folder must not become the current folder";
}

TEST_F(CodecDiscovery, JunkRegistryLinesAreRefusedOneByOne) {
  const std::string good = Place(QDLQL_TEST_CODEC_V1005, "sys/good.dll");
  const std::string expandable = Place(QDLQL_TEST_CODEC_V1010, "sys/expand.dll");
  // The 300 letters alone pass the limit of 259 characters, however short the temporary folder's
  // path is.
  const std::string too_long = Win(dir_.Child("sys/")) + std::string(300, 'x') + ".dll";
  // The unterminated header must not start a new section: QJPG and Q264 come after it and are
  // still expected to be found under Drivers32. The bare Q264 value also loses its trailing
  // blanks, or its path would not name the file.
  WriteRegistry(std::string("garbage without an equals sign\n\x01\x02\xff\xfe\n=\"nameless\"\n") + Section() +
                "vidc.QENX=dword:00000010\n"                    // a DWORD, not a path
                "vidc.QENR=dword:zz\n"                          // malformed
                "vidc.QENS=\"" + too_long + "\"\n"              // over 259 characters
                "vidc.QM20=expand:\"" + Win(expandable) + "\"\n"  // taken as stored
                "vidc.QM40=expand:\n"
                "[unterminated section\n" +
                Value("vidc.QJPG", Win(good)) + "vidc.Q264=" + Win(good) + "   \n");
  QD_ReadCodecVersion reader;
  ASSERT_TRUE(reader.Open(FALSE, nullptr));
  // Filled beforehand so that the check below shows a refused query clears the output and does not
  // just leave it alone.
  std::string out = "stale";
  EXPECT_FALSE(reader.QueryPathValue("vidc.QENX", out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(reader.QueryPathValue("vidc.QENR", out));
  EXPECT_FALSE(reader.QueryPathValue("vidc.QENS", out));
  EXPECT_FALSE(reader.QueryPathValue("", out));
  EXPECT_FALSE(reader.QueryPathValue("vidc.none", out));
  // All three values for entry 0 were refused: a number, a malformed number and a path that is too
  // long.
  EXPECT_EQ(reader.table.version[0], 0);
  EXPECT_EQ(reader.table.version[1], 1010);
  EXPECT_EQ(reader.table.version[5], 1005);
  EXPECT_EQ(reader.table.version[3], 1005) << "a bare value is a string";
}

// The WOW64 case cannot happen on Linux; a test subclass plays it.
class Wow64Reader : public QD_ReadCodecVersion {
 protected:
  // Open asks this virtual method after construction is complete, so the override takes effect for
  // the whole discovery.
  BOOL IsWow64Process() const override { return TRUE; }
};

TEST_F(CodecDiscovery, Wow64ReadsTheTwinKeyAndPrefersSysWow64Files) {
  // Only the syswow64 file carries 1010. The file named by the normal key and the one in System32
  // both carry 1005, so the version alone shows that the right key and the right folder were used.
  const std::string normal = Place(QDLQL_TEST_CODEC_V1005, "normal/qx264.dll");
  const std::string in32 = Place(QDLQL_TEST_CODEC_V1005, "win/System32/QX264.DLL");
  Place(QDLQL_TEST_CODEC_V1010, "win/syswow64/qx264.dll");
  const std::string jpg = Win(Place(QDLQL_TEST_CODEC_V1005, "win/System32/QXJPG.DLL"));
  WriteRegistry(Section(kDrivers32Key) + Value("vidc.Q264", Win(normal)) + Section(kDrivers32KeyWow64) +
                Value("vidc.Q264", Win(in32)) + Value("vidc.QJPG", jpg));
  Wow64Reader reader;
  ASSERT_TRUE(reader.Open(FALSE, nullptr));
  std::string twin = Win(in32);
  for (char& c : twin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Works only after the lower-casing above, since the path was placed with "System32". Both
  // folder names have 8 letters, so the rest of the path keeps its position.
  twin.replace(twin.find("system32"), 8, "syswow64");
  std::string out;
  ASSERT_TRUE(reader.QueryPathValue("vidc.Q264", out));
  EXPECT_EQ(out, twin) << "the twin, in lower case";
  EXPECT_EQ(reader.table.version[3], 1010);
  EXPECT_EQ(reader.table.path[3], twin);
  // No syswow64 twin: the value as written.
  ASSERT_TRUE(reader.QueryPathValue("vidc.QJPG", out));
  // The value comes back in its own case: lower case appears only when the twin file is really
  // there.
  EXPECT_EQ(out, jpg);
  EXPECT_EQ(reader.table.version[5], 1005);
}

TEST_F(CodecDiscovery, EveryOpenStartsOver) {
  const std::string q = Place(QDLQL_TEST_CODEC_V1005, "codecs/QXQM20.DLL");
  // Folder "x" is never created; the load folder is kept as text from the registry whether or not
  // it exists.
  WriteRegistry(Section() + Value(kLoadLibPathValue, Win(dir_.Child("x"))));
  QD_ReadCodecVersion reader;
  ASSERT_TRUE(reader.Open(TRUE, nullptr));
  EXPECT_FALSE(reader.LoadLibFolder().empty());
  ASSERT_TRUE(reader.Open(FALSE, Win(dir_.Child("codecs")).c_str()));
  EXPECT_FALSE(reader.IsKeyOpen()) << "folder mode never keeps the key";
  EXPECT_TRUE(reader.LoadLibFolder().empty());
  EXPECT_EQ(reader.table.version[1], 1005);
  // With the file gone, a new scan must bring entry 1 back to 0 and not keep 1005 from the scan
  // before.
  std::filesystem::remove(q);
  ASSERT_TRUE(reader.Open(FALSE, Win(dir_.Child("codecs")).c_str()));
  EXPECT_EQ(reader.table.version[1], 0);
}

TEST_F(CodecDiscovery, VersionNumberPacksTheFourParts) {
  QD_ReadCodecVersion reader;
  EXPECT_EQ(reader.GetFileVersionNumber(Win(Place(QDLQL_TEST_CODEC_V1010, "v.dll"))), 1010);
  // 0 stands alike for a module without a version note, an empty path and a missing file, so a
  // caller cannot tell these apart by the number.
  EXPECT_EQ(reader.GetFileVersionNumber(Win(Place(QDLQL_TEST_CODEC_PLAIN, "p.dll"))), 0);
  EXPECT_EQ(reader.GetFileVersionNumber(""), 0);
  EXPECT_EQ(reader.GetFileVersionNumber(Win(dir_.Child("missing.dll"))), 0);
}

}  // namespace
