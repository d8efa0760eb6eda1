// qdlql-samples <folder>: writes a small but valid recorder folder. Layout:
//   <folder>/CAM0c/<yyyymmdd>/Event<17-digit stamp>.Avi  recordings of camera c (1-3)
//   <folder>/AUD0c/<yyyymmdd>/Event<17-digit stamp>.Wav  audio of channel c (1)
//   <folder>/Camc.db, <folder>/Audc.db                    event databases indexing them
//   <folder>/QenMulti.ini                                the recorder's settings: its database
//                                                        folder ([General] DOM), camera names,
//                                                        the log folder ([MDB] Location)
//   <folder>/damaged/*.avi                               one recording of each damaged kind
//   <folder>/ObjectIndexAvi/Cam0c/<yyyy-mm-dd>/<hh-mm>.dat snapshots of camera c (save path <folder>)
// Two days (2009-01-02 and 2009-01-03), three recordings per camera and day, each
// 10 seconds at 30 frames per second with a key frame every 30 frames.
// The folder must be new or empty unless --force is given: the program writes
// over files of those names.
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/path_map.h"
#include "tools/common/program_info.h"
#include "tools/samplegen/event_db_writer.h"
#include "tools/samplegen/log_db_writer.h"
#include "tools/samplegen/media_writer.h"
#include "tools/samplegen/objidx_writer.h"
#include "tools/samplegen/wav_formats.h"
#include "tools/samplegen/watermark_signer.h"

namespace {

constexpr u32 kCameras = 3;
constexpr u32 kAudioChannels = 1;
constexpr u32 kRecordingsPerDay = 3;
constexpr const char* kDays[] = {"20090102", "20090103"};

std::string Stamp(const char* day, u32 n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%02u%02u00000", day, 8 + n, 15 * n % 60);
  return text;
}

// Writes one channel's recordings and its database; false on a write failure.
bool WriteChannel(const std::string& root, const char* kind, u32 channel, bool audio) {
  char name[16];
  std::snprintf(name, sizeof name, "%s%02u", kind, channel);
  std::vector<EventItem2> items;
  for (const char* day : kDays) {
    const std::string folder = root + "/" + name + "/" + day;
    const std::string windows_folder = plat::ToWindowsPath(folder) + "\\";
    for (u32 n = 0; n < kRecordingsPerDay; ++n) {
      const std::string stamp = Stamp(day, n);
      std::string bytes;
      if (audio) {
        samplegen::CodedWavRecipe recipe;  // 8 kHz 16-bit mono, 10 s
        recipe.start = stamp;
        recipe.frames = 10 * recipe.rate;
        bytes = samplegen::BuildCodedWavImage(recipe);
      } else {
        samplegen::AviRecipe recipe;
        recipe.start = stamp;
        recipe.frames = 300;
        recipe.key_interval = 30;
        recipe.camera = name;
        recipe.width = 160;
        recipe.height = 120;
        bytes = samplegen::BuildAviImage(recipe);
      }
      const std::string file = folder + "/Event" + stamp + (audio ? ".Wav" : ".Avi");
      if (!samplegen::WriteBytes(file, bytes)) return false;
      EventItem2 item;
      item.state = kEventNormal;
      item.media_type = audio ? kMediaWav : kMediaAvi;
      item.media_size = static_cast<u32>(bytes.size());
      item.time_name = stamp;
      item.start = stamp;
      item.end = samplegen::AddMs(stamp, audio ? 10000 : 9966);
      item.folder = windows_folder;
      item.UpdateDuration();
      items.push_back(item);
    }
  }
  // The record file by the name the recorder opens it by: "Cam1.db", "Aud1.db".
  const std::string db = std::string(audio ? "Aud" : "Cam") + std::to_string(channel) + ".db";
  return samplegen::WriteEventDbFile(root + "/" + db, items, samplegen::EventDbLayout{});
}

// The recorder's settings for the folder: the database folder and log folder
// are the folder itself (in Windows form), and each camera has a name.
bool WriteSettings(const std::string& root) {
  static const char* const kNames[] = {"Entrance", "Yard", "Gate"};
  const std::string windows = plat::ToWindowsPath(root);
  if (windows.empty()) return false;
  std::string ini = "[General]\r\nDOM=" + windows + "\r\nnCamera=" + std::to_string(kCameras) + "\r\n";
  for (u32 c = 1; c <= kCameras; ++c) {
    ini += "[Camera " + std::to_string(c) + "]\r\nNaming=" + kNames[(c - 1) % std::size(kNames)] + "\r\n";
  }
  ini += "[MDB]\r\nLocation=" + windows + "\r\n";
  return samplegen::WriteBytes(root + "/QenMulti.ini", ini);
}

bool WriteDamaged(const std::string& root) {
  samplegen::AviLayout layout;
  const std::string image = samplegen::BuildAviImage(samplegen::AviRecipe{}, &layout);
  const struct {
    const char* name;
    samplegen::AviDamage damage;
  } kinds[] = {{"truncated.avi", samplegen::AviDamage::kTruncatedMidFrame},
               {"torn_tail.avi", samplegen::AviDamage::kTornTail},
               {"broken_index.avi", samplegen::AviDamage::kBrokenIndex},
               {"bad_movi_size.avi", samplegen::AviDamage::kBadMoviSize},
               {"zero_length.avi", samplegen::AviDamage::kZeroLength},
               {"avih_too_large.avi", samplegen::AviDamage::kAvihTooLarge}};
  for (const auto& k : kinds) {
    if (!samplegen::WriteBytes(root + "/damaged/" + k.name, samplegen::DamageAvi(image, layout, k.damage))) return false;
  }
  return true;
}

// The one form of a bad command line: the error, then where the help is.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "qdlql-samples: %s\nTry 'qdlql-samples --help'\n", message.c_str());
  return qdlql_tools::kExitUsage;
}

// Why FOLDER cannot be written into; empty when it can (absent, an empty
// folder, or anything with --force).
std::string FolderRefusal(const std::string& folder, bool force) {
  if (folder.empty()) return "FOLDER is empty";
  if (folder[0] == '-') return "FOLDER starts with '-': " + folder + " (write ./" + folder + " for such a folder)";
  std::error_code ec;
  const auto status = std::filesystem::status(folder, ec);
  if (ec || !std::filesystem::exists(status)) return "";
  if (!std::filesystem::is_directory(status)) return folder + " exists and is no folder";
  if (force) return "";
  const bool empty = std::filesystem::is_empty(folder, ec);
  if (ec) return "cannot read " + folder + ": " + ec.message();
  if (!empty) return folder + " is not empty (--force writes into it anyway)";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  std::string key;
  bool log_databases = false;
  bool force = false;
  CLI::App app(
      "Writes a small but valid recorder folder into FOLDER: recordings of three cameras and one\n"
      "audio channel on two days, their event databases, the recorder's settings (QenMulti.ini),\n"
      "damaged recordings under damaged/ and object-index snapshots. FOLDER must be new or empty\n"
      "unless --force is given.",
      "qdlql-samples");
  app.add_option("FOLDER", folder, "the folder to write (made when missing)")->required()->type_name("");
  app.add_option("-k,--watermark-key", key, "sign every camera recording with the watermark of this private key")
      ->type_name("PRIVATE.pem");
  app.add_flag("--log-databases", log_databases,
               "write only three days of log databases, into FOLDER/Database (not with --watermark-key)");
  app.add_flag("-f,--force", force, "write into a folder that is not empty (files of the same names are replaced)");
  app.add_flag_callback(
      "--version", [] { throw CLI::Success(); }, "print the version and the protocol version and exit");
  app.footer("Exit status: 0 written; 1 a file could not be written; 64 usage.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::Success&) {
    qdlql_tools::PrintVersion("qdlql-samples");
    return 0;
  } catch (const CLI::ParseError& e) {
    return UsageError(e.what());
  }
  if (log_databases && !key.empty()) return UsageError("--log-databases and --watermark-key go not together");
  if (const std::string refusal = FolderRefusal(folder, force); !refusal.empty()) return UsageError(refusal);

  // --log-databases: only the log databases, in <folder>/Database.
  if (log_databases) {
    std::error_code made;
    std::filesystem::create_directories(folder + "/Database", made);
    if (!samplegen::WriteLogDatabases(folder + "/Database", 3, 2000)) {
      std::fprintf(stderr, "qdlql-samples: cannot write log databases into %s\n", folder.c_str());
      return 1;
    }
    std::printf("%s/Database: log databases of 3 days\n", folder.c_str());
    return 0;
  }
  const bool sign = !key.empty();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string root = std::filesystem::absolute(folder, ec).lexically_normal().string();
  bool ok = true;
  for (u32 c = 1; c <= kCameras; ++c) ok = ok && WriteChannel(root, "CAM", c, false);
  for (u32 c = 1; c <= kAudioChannels; ++c) ok = ok && WriteChannel(root, "AUD", c, true);
  ok = ok && WriteDamaged(root);
  ok = ok && WriteSettings(root);
  for (u32 c = 1; sign && ok && c <= kCameras; ++c) {
    char name[16];
    std::snprintf(name, sizeof name, "CAM%02u", c);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root + "/" + name, ec)) {
      if (entry.path().extension() == ".Avi") ok = ok && samplegen::SignAviFile(entry.path().string(), key);
    }
  }
  for (u32 c = 1; c <= kCameras; ++c) {
    for (const char* day : {"2009-01-02", "2009-01-03"}) {
      samplegen::ObjIdxDayRecipe snapshots;
      snapshots.camera = c;
      snapshots.day = day;
      ok = ok && samplegen::WriteObjectIndexDay(root, snapshots);
    }
  }
  if (!ok) {
    std::fprintf(stderr, "qdlql-samples: cannot write into %s\n", root.c_str());
    return 1;
  }
  std::printf("%s: %u cameras, %u audio channel, %zu days\n", root.c_str(), kCameras, kAudioChannels,
              sizeof kDays / sizeof kDays[0]);
  return 0;
}
