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
#include "tests/tools/host_fixture.h"
#include "tools/samplegen/wav_formats.h"

namespace {

using Child = fixtures::ChildProcess;
using samplegen::WavCodec;

constexpr char kPassword[] = "audio pass 9";

// The full path of a program on PATH, empty when there is none.
std::string OnPath(const std::string& name) {
  // A PATH that is not set falls back to the two usual folders, so the search still works in a
  // bare environment.
  const char* path = std::getenv("PATH");
  std::string list = path != nullptr ? path : "/usr/bin:/bin";
  size_t at = 0;
  // A round takes the text up to the next colon, or up to the end when find gives npos. For
  // "/usr/bin:/bin" (13 characters) the ends are 8 and 13; stepping past 13 makes at 14, which
  // stops the loop.
  while (at <= list.size()) {
    const size_t end = std::min(list.find(':', at), list.size());
    const std::string candidate = list.substr(at, end - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

// Reads a chunk size in the machine's own byte order, which suits WAV on a little-endian machine.
// The copy allows any alignment; there is no bounds check, so the caller must know that four bytes
// follow at.
u32 U32At(const std::string& s, size_t at) {
  u32 v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// Serves one recording per codec from a folder handed over with --recorder. MakeEnv has to come
// first, because AddUser and StartHost use the environment and the account path it sets.
class QdlqlAudioTest : public tools_test::HostFixture {
 protected:
  void SetUp() override {
    MakeEnv("qdlqlaudio");
    for (WavCodec codec : {WavCodec::kPcm16, WavCodec::kMuLaw, WavCodec::kImaAdpcm}) {
      samplegen::CodedWavRecipe recipe;
      recipe.codec = codec;
      // At 8000 frames a second this is 48000 frames, so the recordings end at 03:04:11.
      recipe.frames = 8000 * 6;  // 6 s from 2009-01-02 03:04:05.000
      dir_.WriteFile(std::string("recorder/AUD01/20090102/") + samplegen::WavCodecName(codec) + ".wav",
                     samplegen::BuildCodedWavImage(recipe));
    }
    ASSERT_TRUE(AddUser("alice", kPassword));
    ASSERT_TRUE(StartHost({"--recorder", dir_.Child("recorder")}));
  }

  // The server's name of a file of the recorder folder (drive C: is /).
  std::string ServerPath(const std::string& name) {
    std::string path = "C:" + dir_.Child("recorder/AUD01/20090102/" + name);
    // Separators become backslashes: C:/a/b.wav is sent as C:\a\b.wav.
    for (char& c : path) c = c == '/' ? '\\' : c;
    return path;
  }
  // The password line is supplied even to commands that end before they ask for it.
  int Run(std::vector<std::string> args, std::string* output) {
    return RunQdlql(args, std::string(kPassword) + "\n", output);
  }
  std::vector<std::string> Audio(const std::string& file, const std::string& out) {
    return {"audio", Target(), "alice", ServerPath(file), "--password-stdin", "--output", out};
  }
};

TEST_F(QdlqlAudioTest, SavesThePartBetweenTwoTimesAsAPlayableWavFile) {
  struct Case {
    const char* file;
    u16 tag;
    // PCM has 2 bytes a sample, 3 x 8000 x 2 = 48000, and mu-law has 1, giving 24000. Zero means
    // the size depends on whole blocks and is checked as a range.
    u32 bytes;  // three seconds of it
  } cases[] = {{"pcm16.wav", 1, 48000}, {"mulaw.wav", 7, 24000}, {"ima_adpcm.wav", 0x11, 0}};
  const std::string soxi = OnPath("soxi");
  for (const Case& c : cases) {
    const std::string out = dir_.Child(std::string("out-") + c.file);
    std::vector<std::string> args = Audio(c.file, out);
    // The two times use different forms on purpose of coverage: 14 digits to the second, and 17
    // digits with milliseconds. They are 3 s apart.
    args.insert(args.end(), {"--from", "20090102030406", "--to", "20090102030409000"});
    std::string output;
    ASSERT_EQ(Run(args, &output), 0) << output;
    EXPECT_NE(output.find("saved "), std::string::npos) << output;
    const std::string wav = fixtures::ReadTextFile(out);
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size leaves out the tag and the size field themselves, 8 bytes.
    EXPECT_EQ(U32At(wav, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    u16 tag = 0;
    // The format tag is the first field of the fmt chunk: 12 bytes of RIFF header and 8 of chunk
    // header come before it.
    std::memcpy(&tag, wav.data() + 20, 2);
    EXPECT_EQ(tag, c.tag);
    // The data chunk is searched for, since compressed formats can have a longer header than the
    // 44 bytes of plain PCM.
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
      // With -D soxi prints just the length in seconds, so the whole log converts to a number.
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
  // 03:05:00 is 49 s after the recordings end.
  outside.insert(outside.end(), {"--from", "20090102030500"});
  std::vector<std::string> bad_time = Audio("pcm16.wav", out);
  bad_time.insert(bad_time.end(), {"--to", "2009-01-02"});
  // Status 64 marks a bad command line, 70 a recording or range that cannot be served and 73 an
  // output that cannot be written.
  const std::vector<Case> cases = {
      {"no such recording", Audio("missing.wav", out), 70, "could not open"},
      {"outside the recording", outside, 70, "is not inside it"},
      {"a time of no form", bad_time, 64, "a time is"},
      {"no output", {"audio", "127.0.0.1:1", "alice", "C:\\a.wav"}, 64, "--output is required"},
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
