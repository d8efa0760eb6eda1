// qdlql audio end to end: a qdlql-host child serves a recorder folder with WAV
// recordings of several formats, and qdlql saves the audio between two times as
// a WAV file; the file is checked by hand and, where Debian's sox is installed,
// by soxi. Failures exit with their status and a clear message.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/samplegen/wav_formats.h"

namespace {

using Child = fixtures::ChildProcess;
using samplegen::WavCodec;

constexpr char kPassword[] = "audio pass 9";

// The full path of a program on PATH, empty when there is none.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string list = path != nullptr ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= list.size()) {
    const size_t end = std::min(list.find(':', at), list.size());
    const std::string candidate = list.substr(at, end - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

u32 U32At(const std::string& s, size_t at) {
  u32 v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

class QdlqlAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = {"QDLQL_WINDOWS_DIR=" + dir_.path() + "/windows", "QDLQL_CONFIG_DIR=" + dir_.path() + "/config",
            "QDLQL_OBJECT_NAMESPACE=qdlqlaudio-" + std::to_string(getpid()), "XDG_CONFIG_HOME=" + dir_.path(),
            "TZ=UTC", "LC_ALL=C"};
    dir_.WriteFile("windows/.keep", "");
    for (WavCodec codec : {WavCodec::kPcm16, WavCodec::kMuLaw, WavCodec::kImaAdpcm}) {
      samplegen::CodedWavRecipe recipe;
      recipe.codec = codec;
      recipe.frames = 8000 * 6;  // 6 s from 2009-01-02 03:04:05.000
      dir_.WriteFile(std::string("recorder/AUD01/20090102/") + samplegen::WavCodecName(codec) + ".wav",
                     samplegen::BuildCodedWavImage(recipe));
    }
    accounts_ = dir_.Child("accounts");
    Child add({bin_ + "qdlql-host", "adduser", "--accounts", accounts_, "--password-stdin", "alice"}, env_,
              dir_.Child("adduser.log"), std::string(kPassword) + "\n");
    ASSERT_EQ(add.Wait(20000), 0) << fixtures::ReadTextFile(dir_.Child("adduser.log"));
    port_ = fixtures::FreeLoopbackPort();
    host_ = std::make_unique<Child>(
        std::vector<std::string>{bin_ + "qdlql-host", "serve", "--port", std::to_string(port_), "--recorder",
                                 dir_.Child("recorder"), "--accounts", accounts_},
        env_, dir_.Child("host.log"));
    bool serving = false;
    for (int i = 0; i < 1000 && !serving; ++i) {
      serving = fixtures::ReadTextFile(dir_.Child("host.log")).find("serving on port") != std::string::npos;
      if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(serving) << fixtures::ReadTextFile(dir_.Child("host.log"));
  }
  void TearDown() override {
    if (host_) {
      host_->Signal(SIGTERM);
      EXPECT_EQ(host_->Wait(10000), 0);
    }
  }

  // The server's name of a file of the recorder folder (drive C: is /).
  std::string ServerPath(const std::string& name) {
    std::string path = "C:" + dir_.Child("recorder/AUD01/20090102/" + name);
    for (char& c : path) c = c == '/' ? '\\' : c;
    return path;
  }
  int Run(std::vector<std::string> args, std::string* output) {
    std::vector<std::string> argv{bin_ + "qdlql"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = dir_.Child("qdlql-" + std::to_string(runs_++) + ".log");
    Child child(argv, env_, log, std::string(kPassword) + "\n");
    const int status = child.Wait(60000);
    *output = fixtures::ReadTextFile(log);
    return status;
  }
  std::vector<std::string> Audio(const std::string& file, const std::string& out) {
    return {"audio", "127.0.0.1:" + std::to_string(port_), "alice", ServerPath(file), "--password-stdin",
            "--output", out};
  }

  fixtures::TempDir dir_;
  const std::string bin_ = fixtures::BinFolder();
  std::vector<std::string> env_;
  std::string accounts_;
  unsigned port_ = 0;
  std::unique_ptr<Child> host_;
  int runs_ = 0;
};

TEST_F(QdlqlAudioTest, SavesThePartBetweenTwoTimesAsAPlayableWavFile) {
  struct Case {
    const char* file;
    u16 tag;
    u32 bytes;  // three seconds of it
  } cases[] = {{"pcm16.wav", 1, 48000}, {"mulaw.wav", 7, 24000}, {"ima_adpcm.wav", 0x11, 0}};
  const std::string soxi = OnPath("soxi");
  for (const Case& c : cases) {
    const std::string out = dir_.Child(std::string("out-") + c.file);
    std::vector<std::string> args = Audio(c.file, out);
    args.insert(args.end(), {"--from", "20090102030406", "--to", "20090102030409000"});
    std::string output;
    ASSERT_EQ(Run(args, &output), 0) << output;
    EXPECT_NE(output.find("saved "), std::string::npos) << output;
    const std::string wav = fixtures::ReadTextFile(out);
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(U32At(wav, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    u16 tag = 0;
    std::memcpy(&tag, wav.data() + 20, 2);
    EXPECT_EQ(tag, c.tag);
    const size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    const u32 length = U32At(wav, data + 4);
    if (c.bytes != 0) {
      EXPECT_EQ(length, c.bytes) << c.file;
    } else {
      EXPECT_GT(length, 11000u);  // 3 s of 4-bit ADPCM, in whole blocks
      EXPECT_LT(length, 13000u);
    }
    if (!soxi.empty()) {
      const std::string log = dir_.Child(std::string("soxi-") + c.file + ".log");
      Child info({soxi, "-D", out}, env_, log);
      ASSERT_EQ(info.Wait(20000), 0) << fixtures::ReadTextFile(log);
      const double seconds = std::stod(fixtures::ReadTextFile(log));
      EXPECT_NEAR(seconds, 3.0, 0.04) << c.file;
    }
  }
}

TEST_F(QdlqlAudioTest, FailuresExitWithTheirStatusAndAClearMessage) {
  const std::string out = dir_.Child("x.wav");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  std::vector<std::string> outside = Audio("pcm16.wav", out);
  outside.insert(outside.end(), {"--from", "20090102030500"});
  std::vector<std::string> bad_time = Audio("pcm16.wav", out);
  bad_time.insert(bad_time.end(), {"--to", "2009-01-02"});
  const std::vector<Case> cases = {
      {"no such recording", Audio("missing.wav", out), 70, "could not open"},
      {"outside the recording", outside, 70, "is not inside it"},
      {"a time of no form", bad_time, 64, "a time is"},
      {"no output", {"audio", "127.0.0.1:1", "alice", "C:\\a.wav"}, 64, "usage"},
      {"unwritable output", Audio("pcm16.wav", "/nonexistent/folder/x.wav"), 73, "cannot write"},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(Run(c.args, &output), c.status) << c.name << ": " << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.name << ": " << output;
  }
  std::string help;
  EXPECT_EQ(Run({"audio", "--help"}, &help), 0);
  EXPECT_NE(help.find("usage: qdlql audio"), std::string::npos) << help;
  EXPECT_NE(access(out.c_str(), F_OK), 0) << "nothing is left behind";
}

}  // namespace
