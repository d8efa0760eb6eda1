// qdlql audio HOST[:PORT] USER PATH --output FILE [--from STAMP] [--to STAMP]:
// saves the audio of a remote recording between two times as a WAV file that a
// standard player plays (the recording's own format, raw as recorded).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/qd_client.h"
#include "commands/net_wave_params.h"
#include "core/qd_time.h"
#include "media/qd_net_wav_file.h"
#include "protocol/wave_format.h"
#include "tools/qdlql/command.h"
#include "tools/qdlql/command_line.h"
#include "tools/qdlql/session.h"

namespace qdlql {
namespace {

// The size of one read from the server and of the buffer that receives it; the two must stay
// equal.
constexpr i32 kBlockBytes = 64 * 1024;

// 14 or 17 digits.
bool ParseStamp(const std::string& text, QD_Time* out) {
  if ((text.size() != 14 && text.size() != 17) ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // Seconds are widened to milliseconds: 20090102030405 becomes 20090102030405000. The
  // milliseconds need no range check below, since three digits cannot exceed 999.
  QD_Time t(text.size() == 14 ? text + "000" : text);
  if (t.IsZero() || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > 31 || t.wHour > 23 || t.wMinute > 59 ||
      t.wSecond > 59) {
    return false;
  }
  *out = t;
  return true;
}

// Writes the low byte first, as RIFF wants it, whatever the byte order of the machine: 0x00010203
// becomes 03 02 01 00.
void PutU32(std::string* out, u32 v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// RIFF WAVE with the raw format as the "fmt " chunk and the data behind it.
bool WriteWav(const std::string& file, const std::vector<u8>& format, const std::vector<u8>& data) {
  std::string head;
  const u32 fmt_size = static_cast<u32>(format.size());
  // Counts everything behind the size field: "WAVE", both chunk headers, both contents and their
  // padding. An 18-byte format with 1001 bytes of data gives 4 + 8 + 18 + 0 + 8 + 1001 + 1 = 1040,
  // in a file of 1048 bytes.
  const u32 riff_size = 4 + 8 + fmt_size + (fmt_size & 1u) + 8 + static_cast<u32>(data.size()) +
                        static_cast<u32>(data.size() & 1u);
  head += "RIFF";
  PutU32(&head, riff_size);
  head += "WAVEfmt ";
  PutU32(&head, fmt_size);
  head.append(reinterpret_cast<const char*>(format.data()), format.size());
  // RIFF chunks start at even offsets. The padding byte counts in the RIFF size but not in the
  // size of its own chunk; the data below is padded by the same rule.
  if (fmt_size & 1u) head.push_back('\0');
  head += "data";
  PutU32(&head, static_cast<u32>(data.size()));
  // The file is written beside its target and renamed when complete, so a failed write leaves an
  // existing recording untouched. Being in the same folder, the rename stays within one file
  // system.
  const std::string temporary = file + ".part";
  FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = std::fwrite(head.data(), 1, head.size(), out) == head.size() &&
            (data.empty() || std::fwrite(data.data(), 1, data.size(), out) == data.size());
  if (ok && (data.size() & 1u)) ok = std::fputc(0, out) == 0;
  // fclose stands first so that it runs even after a failed write. Buffered bytes may reach the
  // disk only here, so its result counts too.
  ok = std::fclose(out) == 0 && ok;
  if (ok) ok = std::rename(temporary.c_str(), file.c_str()) == 0;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

// Redraws one line on a terminal and prints nothing when stderr is redirected. With 65536 of
// 262144 bytes done, filled is 65536 * 40 / 262144 = 10, so 10 marks, 30 blanks and 25% appear. A
// total of 0 returns early, before the divisions.
void Progress(u64 done, u64 total) {
  if (!isatty(STDERR_FILENO) || total == 0) return;
  const int width = 40;
  const int filled = static_cast<int>(std::min<u64>(done, total) * width / total);
  std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", width - filled, "",
               static_cast<int>(std::min<u64>(done, total) * 100 / total));
  if (done >= total) std::fputc('\n', stderr);
}

// Opens the recording over a session, seeks to the start time, reads blocks until the wanted
// length is reached and writes the file at the end. All audio is held in memory until then, and no
// output file is touched when an earlier step fails.
int RunAudio(int argc, char** argv) {
  SessionOptions options;
  std::string path, output, from_text, to_text;
  i32 camera = 0;
  CommandLine cli("audio", "HOST[:PORT] USER PATH -o FILE [--from TIME] [--to TIME] [--camera N] [options]",
                  "Saves the audio of the recorded WAV file PATH on the server (its path as the server\n"
                  "names it, such as C:\\rec\\AUD01\\20090102\\Event20090102030405000.Wav) between two\n"
                  "times as a WAV file, in the recording's own format. A TIME is YYYYMMDDhhmmss or\n"
                  "YYYYMMDDhhmmssmmm.");
  cli.AddSession(&options);
  cli.app().add_option("PATH", path, "the recording on the server")->required();
  cli.app().add_option("-o,--output", output, "the WAV file to write (replaced when it exists)")
      ->type_name("FILE")
      ->required();
  cli.app().add_option("--from", from_text, "start (default: the recording's start)")->type_name("TIME");
  cli.app().add_option("--to", to_text, "end (default: the recording's end)")->type_name("TIME");
  cli.app()
      .add_option("--camera", camera, "the camera the recording belongs to, when its path does not tell")
      ->type_name("N")
      ->check(CLI::Range(1, 64));
  if (const int status = cli.Parse(argc, argv); status >= 0) return status;
  QD_Time from, to;
  // A time that was not given stays unset here; it is filled in from the recording's own limits
  // once those are known.
  if ((!from_text.empty() && !ParseStamp(from_text, &from)) || (!to_text.empty() && !ParseStamp(to_text, &to))) {
    return cli.Fail("a time is YYYYMMDDhhmmss or YYYYMMDDhhmmssmmm");
  }
  if (path.size() > kWaveMaxPath) {
    return cli.Fail("PATH is longer than " + std::to_string(kWaveMaxPath) + " characters");
  }
  Session session;
  const int status = session.Open(options);
  if (status != 0) return status;

  NetWaveContext context{};
  context.link = session.client();
  std::vector<u8> format(1024);
  NetWaveOpenParams open;
  open.raw = 1;
  open.camera = camera;
  open.path = path.c_str();
  open.format = format.data();
  open.format_size = static_cast<i32>(format.size());
  const u32 opened = QenNetWave_Command2(NETWAVE_OPEN, &context, &open);
  if (opened != 0 || context.handle == 0) {
    if (opened == 0 || opened == 1) QenNetWave_Command2(NETWAVE_CLOSE, &context, nullptr);
    std::fprintf(stderr,
                 "qdlql audio: the server could not open %s (no such file, not a readable WAV file, or no right "
                 "to hear its camera)\n",
                 path.c_str());
    return kExitFailed;
  }
  WaveFormatEx wave{};
  std::memcpy(&wave, format.data(), sizeof wave);
  // The format as received, as long as it says it is.
  format.resize(std::min<size_t>(format.size(), 18u + wave.extra_size));
  if (from_text.empty()) from = open.start;
  if (to_text.empty()) to = open.end;
  const QD_TimeRange range(open.start, open.end);
  // The start must lie inside the recording, while an end behind it is accepted and cut back
  // below. block_align is a divisor further down, so zero has to be refused here.
  if (!range.Contains(from) || to < from || wave.base.avg_bytes_per_sec == 0 || wave.base.block_align == 0) {
    std::fprintf(stderr, "qdlql audio: the recording runs from %s to %s; %s to %s is not inside it\n",
                 open.start.ToText().c_str(), open.end.ToText().c_str(), from.ToText().c_str(), to.ToText().c_str());
    QenNetWave_Command2(NETWAVE_CLOSE, &context, nullptr);
    return kExitFailed;
  }
  if (to > open.end) to = open.end;

  std::vector<u8> data, block(kBlockBytes);
  NetWaveReadAtTimeParams at;
  at.time = from;
  at.size = kBlockBytes;
  at.buffer = block.data();
  if (QenNetWave_Command2(NETWAVE_READ_AT_TIME, &context, &at) != 1) {
    std::fprintf(stderr, "qdlql audio: the server could not seek to %s\n", from.ToText().c_str());
    QenNetWave_Command2(NETWAVE_CLOSE, &context, nullptr);
    return kExitFailed;
  }
  // The bytes of whole blocks from the first block's time up to the end time.
  const QD_Time first = at.data_time.IsZero() ? from : at.data_time;
  // When the first block begins after the end time the difference is negative; without the max the
  // cast would turn it into a huge length.
  const u64 ms = static_cast<u64>(std::max<i64>(to.DiffMs(first), 0));
  // Example with 11100 bytes per second and blocks of 512: 2500 ms give 27750 bytes, and taking
  // off the remainder of 102 leaves 27648, or 54 whole blocks.
  u64 wanted = ms * wave.base.avg_bytes_per_sec / 1000;
  wanted -= wanted % wave.base.block_align;
  data.insert(data.end(), block.begin(), block.begin() + at.size);
  Progress(data.size(), wanted);
  while (data.size() < wanted) {
    NetWaveReadParams read;
    read.size = kBlockBytes;
    read.buffer = block.data();
    const u32 got = QenNetWave_Command2(NETWAVE_READ, &context, &read);
    // No more bytes are coming, so waiting for wanted would never end.
    if (got == 0) break;
    data.insert(data.end(), block.begin(), block.begin() + got);
    Progress(data.size(), wanted);
  }
  QenNetWave_Command2(NETWAVE_CLOSE, &context, nullptr);
  // Reads come in full buffers and usually run past the end time. Cutting to wanted also makes the
  // data end on a whole block.
  if (data.size() > wanted) data.resize(wanted);
  Progress(wanted, wanted);
  if (!WriteWav(output, format, data)) {
    std::fprintf(stderr, "qdlql audio: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
    return kExitCannotWrite;
  }
  std::printf("saved %zu bytes of audio (format %u, %u Hz, %u channel%s) from %s to %s into %s\n", data.size(),
              wave.base.format_tag, wave.base.samples_per_sec, wave.base.channels, wave.base.channels == 1 ? "" : "s",
              first.ToText().c_str(), to.ToText().c_str(), output.c_str());
  std::fflush(stdout);
  return 0;
}

// Built during static initialisation; it hands RunAudio over together with its name and help line,
// and nothing else here refers to the function.
const CommandRegistrar kAudio({"audio", "save the audio of a remote recording between two times as a WAV file",
                               RunAudio});

}  // namespace
}  // namespace qdlql
