// The watermark module: a signed recording verifies, and nothing else does: a
// file without a mark, a file changed after signing, a mark of another key, a
// cut mark. The library's watermark functions give the same verdicts.
#include "companions/Pellum_dll_sdk/Pellum_dll_sdk.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/app_folders.h"
#include "media/qd_net_avi_file.h"
#include "platform/path_map.h"
#include "platform/profile.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/samplegen/media_writer.h"
#include "tools/samplegen/watermark_signer.h"

namespace {

// Each test gets its own temporary folder, two separate key pairs and one unsigned AVI image in
// memory. Tests sign copies on disk, so image_ stays usable as the file without a mark.
class PellumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(samplegen::MakeWatermarkKey(dir_.Child("key.pem"), dir_.Child("pub.pem")));
    ASSERT_TRUE(samplegen::MakeWatermarkKey(dir_.Child("other.pem"), dir_.Child("other.pub")));
    DealWithSetKeyFile(dir_.Child("pub.pem").c_str());
    image_ = samplegen::BuildAviImage(samplegen::AviRecipe{});
  }
  // The key file setting lives outside the fixture object, so it is cleared here to keep a later
  // test from inheriting a path into this folder.
  void TearDown() override { DealWithSetKeyFile(nullptr); }
  std::string Write(const std::string& name, const std::string& bytes) {
    EXPECT_TRUE(samplegen::WriteBytes(dir_.Child(name), bytes));
    return dir_.Child(name);
  }
  // Reads in binary mode so the bytes come back unaltered. A path that cannot be opened gives an
  // empty string, not a failure.
  std::string Read(const std::string& native) {
    std::ifstream in(native, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fixtures::TempDir dir_;
  std::string image_;
};

TEST_F(PellumTest, OnlyASignedUnchangedFileVerifies) {
  const std::string signed_file = Write("signed.avi", image_);
  ASSERT_TRUE(samplegen::SignAviFile(signed_file, dir_.Child("key.pem"), 7));
  u32 w1 = 0, w2 = 0;
  ASSERT_EQ(DealWithGetVersion(signed_file.c_str(), &w1, &w2), kPellumOk);
  EXPECT_EQ(w1, kPellumMarkVersion);
  EXPECT_EQ(w2, 7u);
  // The mark carries 7 while this call passes 60, and the verdict is still kPellumOk, so these
  // arguments need not match the mark here.
  EXPECT_EQ(DealWithAVIFiles(signed_file.c_str(), 0, 0, 0x10004, 60), kPellumOk);
  // Through its Windows path too; and the signed file still reads as a recording.
  const std::string windows = plat::ToWindowsPath(signed_file);
  EXPECT_EQ(DealWithAVIFiles(windows.c_str(), 0, 1, w1, w2), kPellumOk);
  QdNetAviFile file;
  ASSERT_TRUE(file.Open(windows.c_str(), TRUE, FALSE, nullptr));
  EXPECT_EQ(file.frame_count(), 30);

  const std::string bytes = Read(signed_file);
  std::string changed = bytes;
  // Flipping one bit keeps the file's size and leaves the mark in place, so the expected verdict
  // is a mismatch and not a missing mark. The index needs a signed file longer than 3000 bytes.
  changed[3000] ^= 1;
  std::string cut = bytes.substr(0, bytes.size() - 5);
  struct Case {
    const char* name;
    std::string bytes;
    i32 result;
  } cases[] = {
      {"no mark", image_, kPellumNoMark},
      {"a frame changed after signing", changed, kPellumMismatch},
      {"the mark cut short", cut, kPellumNoMark},
      {"empty", "", kPellumNoMark},
  };
  for (const Case& c : cases) {
    const std::string path = Write("case.avi", c.bytes);
    EXPECT_EQ(DealWithAVIFiles(path.c_str(), 0, 0, 0x10004, 60), c.result) << c.name;
    EXPECT_NE(DealWithAVIFiles(path.c_str(), 0, 0, 0x10004, 60), kPellumOk) << c.name;
  }
  // Another key's mark, and no key at all.
  DealWithSetKeyFile(dir_.Child("other.pub").c_str());
  // The file is intact and only the key differs, yet the verdict is the same as for altered
  // content.
  EXPECT_EQ(DealWithAVIFiles(signed_file.c_str(), 0, 0, 0, 0), kPellumMismatch);
  DealWithSetKeyFile(dir_.Child("missing.pem").c_str());
  EXPECT_EQ(DealWithAVIFiles(signed_file.c_str(), 0, 0, 0, 0), kPellumNoKey);
  // The missing key file is still set, so this also fixes the precedence: an unreadable file is
  // reported before an absent key.
  EXPECT_EQ(DealWithAVIFiles("/nonexistent.avi", 0, 0, 0, 0), kPellumBadFile);
}

TEST_F(PellumTest, TheLibraryReportsAVersionOnlyWhenTheCheckIsOn) {
  const std::string signed_file = Write("signed.avi", image_);
  ASSERT_TRUE(samplegen::SignAviFile(signed_file, dir_.Child("key.pem"), 3));
  const std::string windows = plat::ToWindowsPath(signed_file);
  EXPECT_TRUE(WatermarkCheckFile(windows.c_str(), 0));
  // The folder is a process-wide global. Only non-fatal EXPECT checks follow, so a failed check
  // still reaches the line that restores it.
  const std::string saved_folder = g_strWindowsFolder;
  g_strWindowsFolder = plat::ToWindowsPath(dir_.path() + "/");
  // The value 99 is a sentinel: a refused call must leave the caller's variables untouched.
  u32 w1 = 99, w2 = 99;
  EXPECT_FALSE(WatermarkReadVersion(windows.c_str(), &w1, &w2));  // "bChkWM" is 0 by default
  EXPECT_EQ(w1, 99u);
  // The setting changes between two calls in one process, so the second call must see the new
  // value and not one remembered from the first.
  dir_.WriteFile("QenMulti.ini", "[General]\nbChkWM=1\n");
  EXPECT_TRUE(WatermarkReadVersion(windows.c_str(), &w1, &w2));
  EXPECT_EQ(w2, 3u);
  const std::string plain = plat::ToWindowsPath(Write("plain.avi", image_));
  EXPECT_FALSE(WatermarkReadVersion(plain.c_str(), &w1, &w2));
  EXPECT_FALSE(WatermarkCheckFile(plain.c_str(), 0));
  g_strWindowsFolder = saved_folder;
}

}  // namespace
