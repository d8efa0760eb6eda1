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
#include "tools/samplegen/objidx_writer.h"

namespace {

namespace fs = std::filesystem;
using Child = fixtures::ChildProcess;
std::string ReadFile(const std::string& path) { return fixtures::ReadTextFile(path); }

constexpr char kPassword[] = "snap pass 4";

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
  error.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->back, 1); };
  if (setjmp(error.back) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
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

class QdlqlSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = {"QDLQL_WINDOWS_DIR=" + dir_.path() + "/windows", "QDLQL_CONFIG_DIR=" + dir_.path() + "/config",
            "QDLQL_OBJECT_NAMESPACE=qdlqlsnaptest-" + std::to_string(getpid()), "XDG_CONFIG_HOME=" + dir_.path(),
            "TZ=UTC", "LC_ALL=C"};
    dir_.WriteFile("windows/.keep", "");
    recorder_ = dir_.Child("recorder");
    dir_.WriteFile("recorder/.keep", "");
    samplegen::ObjIdxDayRecipe recipe;  // camera 1, 2009-01-02, three files
    ASSERT_TRUE(samplegen::WriteObjectIndexDay(recorder_, recipe));
    // The host's program folder is where its library lies: a copy of its own here,
    // so that its "QenObjectIndex.ini" is this test's.
    const std::string program = dir_.Child("program");
    fs::create_directories(program);
    for (const char* name : {"qdlql-host", "libQDLQLServer.so"})
      fs::copy_file(bin_ + name, program + "/" + name, fs::copy_options::overwrite_existing);
    for (const char* name : {"NetWeave.so", "Tonrell.so", "QdCrypto.so", "QdDBMan.so", "QDLQLServer.xml"})
      fs::create_symlink(bin_ + name, program + "/" + name);
    std::string save = "C:" + recorder_;
    for (char& c : save) c = c == '/' ? '\\' : c;
    dir_.WriteFile("program/QenObjectIndex.ini", "[ObjectIndex]\nSavePath=" + save + "\n");
    const std::string host = program + "/qdlql-host";
    const std::string accounts = dir_.Child("accounts");
    Child add({host, "adduser", "--accounts", accounts, "--password-stdin", "alice"}, env_, dir_.Child("add.log"),
              std::string(kPassword) + "\n");
    ASSERT_EQ(add.Wait(20000), 0) << ReadFile(dir_.Child("add.log"));
    bool serving = false;
    for (int attempt = 0; attempt < 5 && !serving; ++attempt) {
      port_ = fixtures::FreeLoopbackPort();
      const std::string log = dir_.Child("host-" + std::to_string(attempt) + ".log");
      host_ = std::make_unique<Child>(std::vector<std::string>{host, "serve", "--port", std::to_string(port_),
                                                               "--recorder", recorder_, "--accounts", accounts},
                                      env_, log);
      bool failed = false;
      for (int i = 0; i < 1000 && !serving && !failed; ++i) {
        const std::string text = ReadFile(log);
        serving = text.find("serving on port") != std::string::npos;
        failed = text.find("cannot start") != std::string::npos;
        if (!serving && !failed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!serving) {
        host_->Signal(SIGTERM);
        host_->Wait(10000);
        host_.reset();
      }
    }
    ASSERT_TRUE(serving) << ReadFile(dir_.Child("host-4.log"));
  }
  void TearDown() override {
    if (host_) {
      host_->Signal(SIGTERM);
      EXPECT_EQ(host_->Wait(10000), 0);
    }
  }
  int Run(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> argv{bin_ + "qdlql", "snapshots", "127.0.0.1:" + std::to_string(port_), "alice"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--password-stdin");
    const std::string log = dir_.Child("qdlql-" + std::to_string(runs_++) + ".log");
    Child child(argv, env_, log, std::string(kPassword) + "\n");
    const int status = child.Wait(60000);
    *output = ReadFile(log);
    return status;
  }

  fixtures::TempDir dir_;
  const std::string bin_ = fixtures::BinFolder();
  std::vector<std::string> env_;
  std::string recorder_;
  unsigned port_ = 0;
  std::unique_ptr<Child> host_;
  int runs_ = 0;
};

TEST_F(QdlqlSnapshotTest, SavesTheDaysSnapshotsAsJpegFilesThatDecodeToTheFrames) {
  const std::string out = dir_.Child("out");
  fs::create_directories(out);
  std::string output;
  ASSERT_EQ(Run({"1", "20090102", "--output", out}, &output), 0) << output;
  EXPECT_NE(output.find("9 snapshots of camera 1 saved"), std::string::npos) << output;
  // In time order: 08-00 (the recipe's file 1), 08-30 (2), 09-00 (0).
  const u32 file_of[3] = {1, 2, 0};
  for (u32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%04u-", 3 * i + 1);
    const std::string person = ReadFile(out + "/" + prefix + "person_0.jpg");
    u32 w = 0, h = 0;
    const std::vector<u8> ycc = DecodeYcc(person, &w, &h);
    ASSERT_EQ(ycc.size(), 64u * 64u * 3u);
    const std::string yuy2 =
        samplegen::I420ToYuy2(samplegen::BuildI420Frame(samplegen::RawSeed(1, file_of[i], 0)));
    double sum = 0;
    for (u32 p = 0; p < 64 * 64; ++p) {
      const size_t pair = (p & ~1u) * 2;
      sum += std::abs(int{ycc[p * 3]} - static_cast<u8>(yuy2[pair + (p & 1) * 2]));
      sum += std::abs(int{ycc[p * 3 + 1]} - static_cast<u8>(yuy2[pair + 1]));
      sum += std::abs(int{ycc[p * 3 + 2]} - static_cast<u8>(yuy2[pair + 3]));
    }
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
  EXPECT_EQ(Run({"2", "--list"}, &output), 70) << output;
}

TEST_F(QdlqlSnapshotTest, RefusalsExitWithTheirStatusAndAClearMessage) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"0", "20090102"}, 64, "CAMERA must be a number from 1 to 64"},
      {{"65", "20090102"}, 64, "CAMERA must be a number from 1 to 64"},
      {{"1", "2009010"}, 64, "usage: qdlql snapshots"},
      {{"1", "20091332"}, 64, "is not a date and time"},
      {{"1", "20090102", "--minute", "9:30"}, 64, "usage: qdlql snapshots"},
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
  Child help({bin_ + "qdlql", "snapshots", "--help"}, env_, dir_.Child("help.log"), "");
  EXPECT_EQ(help.Wait(20000), 0);
  EXPECT_NE(ReadFile(dir_.Child("help.log")).find("--minute HHMM"), std::string::npos);
}

}  // namespace
