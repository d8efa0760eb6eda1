// qdlql snapshots end to end: a real qdlql-host child, run from a program folder
// of its own whose "QenObjectIndex.ini" names a sample object index, delivers a
// camera's snapshots of a day; the saved JPEG files decode to the frames the
// sample generator wrote.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/tools/host_fixture.h"
#include "tools/samplegen/objidx_writer.h"

namespace {

namespace fs = std::filesystem;
using Child = fixtures::ChildProcess;
std::string ReadFile(const std::string& path) { return fixtures::ReadTextFile(path); }

constexpr char kPassword[] = "snap pass 4";

// mgr must stay the first member: libjpeg hands error_exit a pointer to mgr, and the cast back to
// JpegError works because both start at the same address.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf back;
};

// The YCbCr samples of a JPEG file (3 per pixel); empty when it does not decode.
std::vector<u8> DecodeYcc(const std::string& bytes, u32* width, u32* height) {
  std::vector<u8> out;
  jpeg_decompress_struct cinfo;
  JpegError error;
  cinfo.err = jpeg_std_error(&error.mgr);
  // libjpeg's own error_exit ends the process. This one jumps back to the setjmp below, so a bad
  // file becomes an empty result and the test can go on to report it.
  error.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->back, 1); };
  if (setjmp(error.back) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  jpeg_create_decompress(&cinfo);
  // libjpeg reads from this buffer without copying it, so bytes must outlive the decoding. An
  // empty buffer is an error to libjpeg and takes the jump too.
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Has to come after jpeg_read_header, which sets the default output colours, and before
  // jpeg_start_decompress, which acts on them. Staying in YCbCr lets the samples be compared with
  // YUY2 data without a colour conversion.
  cinfo.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&cinfo);
  *width = cinfo.output_width;
  *height = cinfo.output_height;
  out.resize(size_t{*width} * *height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.data() + size_t{cinfo.output_scanline} * *width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

class QdlqlSnapshotTest : public tools_test::HostFixture {
 protected:
  void SetUp() override {
    MakeEnv("qdlqlsnaptest");
    recorder_ = dir_.Child("recorder");
    dir_.WriteFile("recorder/.keep", "");
    samplegen::ObjIdxDayRecipe recipe;  // camera 1, 2009-01-02, three files
    ASSERT_TRUE(samplegen::WriteObjectIndexDay(recorder_, recipe));
    // The host's program folder is where its library lies: a copy of its own here,
    // so that its "QenObjectIndex.ini" is this test's.
    const std::string program = dir_.Child("program");
    fs::create_directories(program);
    // Real copies, unlike the links made below: these two decide which folder counts as the
    // program folder.
    for (const char* name : {"qdlql-host", "libQDLQLServer.so"})
      fs::copy_file(bin_ + name, program + "/" + name, fs::copy_options::overwrite_existing);
    for (const auto& entry : fs::directory_iterator(bin_)) {
      const std::string name = entry.path().filename().string();
      // The length test comes first because size() - 3 would wrap around on a shorter name and
      // make compare throw.
      const bool module = name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
      // The exists test skips the library copied above; create_symlink throws when the path is
      // taken.
      if ((module || name == "QDLQLServer.xml") && !fs::exists(program + "/" + name))
        fs::create_symlink(entry.path(), program + "/" + name);
    }
    std::string save = "C:" + recorder_;
    for (char& c : save) c = c == '/' ? '\\' : c;
    dir_.WriteFile("program/QenObjectIndex.ini", "[ObjectIndex]\nSavePath=" + save + "\n");
    host_program_ = program + "/qdlql-host";
    ASSERT_TRUE(AddUser("alice", kPassword));
    ASSERT_TRUE(StartHost({"--recorder", recorder_}));
  }
  int Run(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> argv{"snapshots", Target(), "alice"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--password-stdin");
    return RunQdlql(argv, std::string(kPassword) + "\n", output);
  }

  std::string recorder_;
};

TEST_F(QdlqlSnapshotTest, SavesTheDaysSnapshotsAsJpegFilesThatDecodeToTheFrames) {
  const std::string out = dir_.Child("out");
  fs::create_directories(out);
  std::string output;
  ASSERT_EQ(Run({"1", "20090102", "--output", out}, &output), 0) << output;
  // Three files with a person, a car and a tag each make 9.
  EXPECT_NE(output.find("9 snapshots of camera 1 saved"), std::string::npos) << output;
  // In time order: 08-00 (the recipe's file 1), 08-30 (2), 09-00 (0).
  const u32 file_of[3] = {1, 2, 0};
  for (u32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    char prefix[8];
    // Files are numbered from 1 across the whole day, three per time: for i = 1 they are
    // 0004-person, 0005-car and 0006-tag.
    std::snprintf(prefix, sizeof prefix, "%04u-", 3 * i + 1);
    const std::string person = ReadFile(out + "/" + prefix + "person_0.jpg");
    u32 w = 0, h = 0;
    const std::vector<u8> ycc = DecodeYcc(person, &w, &h);
    // An ASSERT, since the loop below indexes all 12288 samples; a file that does not decode gives
    // size 0 and stops here.
    ASSERT_EQ(ycc.size(), 64u * 64u * 3u);
    const std::string yuy2 =
        samplegen::I420ToYuy2(samplegen::BuildI420Frame(samplegen::RawSeed(1, file_of[i], 0)));
    double sum = 0;
    for (u32 p = 0; p < 64 * 64; ++p) {
      // YUY2 stores two pixels in four bytes as Y0 U Y1 V, so neighbours share U and V. For p = 5,
      // pair is 8: the luma is byte 10, U byte 9 and V byte 11. The casts to u8 matter because
      // char may be signed.
      const size_t pair = (p & ~1u) * 2;
      sum += std::abs(int{ycc[p * 3]} - static_cast<u8>(yuy2[pair + (p & 1) * 2]));
      sum += std::abs(int{ycc[p * 3 + 1]} - static_cast<u8>(yuy2[pair + 1]));
      sum += std::abs(int{ycc[p * 3 + 2]} - static_cast<u8>(yuy2[pair + 3]));
    }
    // JPEG loses some detail, so the mean difference per sample must be below 2 instead of zero.
    EXPECT_LT(sum / (64.0 * 64.0 * 3.0), 2.0);
    std::snprintf(prefix, sizeof prefix, "%04u-", 3 * i + 2);
    ASSERT_FALSE(DecodeYcc(ReadFile(out + "/" + prefix + "car_0.jpg"), &w, &h).empty());
    EXPECT_EQ(w, 96u);
    EXPECT_EQ(h, 48u);
    std::snprintf(prefix, sizeof prefix, "%04u-", 3 * i + 3);
    EXPECT_EQ(ReadFile(out + "/" + prefix + "tag_0.bin"), std::string(16, 'a'));
  }
  // One minute alone.
  const std::string minute = dir_.Child("minute");
  fs::create_directories(minute);
  ASSERT_EQ(Run({"1", "20090102", "--minute", "0830", "--output", minute}, &output), 0) << output;
  EXPECT_NE(output.find("3 snapshots of camera 1 saved"), std::string::npos) << output;
}

TEST_F(QdlqlSnapshotTest, ListsTheCamerasSnapshotFiles) {
  std::string output;
  ASSERT_EQ(Run({"1", "--list"}, &output), 0) << output;
  EXPECT_NE(output.find("200901020800\n"), std::string::npos) << output;
  EXPECT_NE(output.find("200901020830\n"), std::string::npos) << output;
  EXPECT_NE(output.find("200901020900\n"), std::string::npos) << output;
  // Camera 2 has no snapshots in the sample, and an empty list ends with 70 rather than 0.
  EXPECT_EQ(Run({"2", "--list"}, &output), 70) << output;
}

TEST_F(QdlqlSnapshotTest, RefusalsExitWithTheirStatusAndAClearMessage) {
  // The rows part close cases: 2009010 has seven digits and fails on its form, 20091332 has eight
  // but names month 13, and 20090105 is a real day without snapshots, so it ends with 70 instead
  // of 64.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"0", "20090102"}, 64, "CAMERA must be a number from 1 to 64"},
      {{"65", "20090102"}, 64, "CAMERA must be a number from 1 to 64"},
      {{"1", "2009010"}, 64, "YYYYMMDD must be eight digits"},
      {{"1", "20091332"}, 64, "is not a date and time"},
      {{"1", "20090102", "--minute", "9:30"}, 64, "HHMM must be four digits"},
      {{"1", "20090102", "--output", "/nonexistent/folder"}, 73, "does not exist"},
      {{"1", "20090105", "--output", "."}, 70, "no snapshots of camera 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::string output;
    EXPECT_EQ(Run(c.args, &output), c.status) << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
  }
  std::string output;
  // Run() would add the server, the user and the password flag, so the help is started directly.
  Child help({bin_ + "qdlql", "snapshots", "--help"}, env_, dir_.Child("help.log"), "");
  EXPECT_EQ(help.Wait(20000), 0);
  EXPECT_NE(ReadFile(dir_.Child("help.log")).find("--minute HHMM"), std::string::npos);
}

}  // namespace
