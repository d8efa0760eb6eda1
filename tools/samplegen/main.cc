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
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/path_map.h"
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

}  // namespace

int main(int argc, char** argv) {
  // --log-databases: only the log databases, in <folder>/Database.
  if (argc == 3 && std::string(argv[2]) == "--log-databases") {
    std::error_code made;
    std::filesystem::create_directories(std::string(argv[1]) + "/Database", made);
    if (!samplegen::WriteLogDatabases(std::string(argv[1]) + "/Database", 3, 2000)) {
      std::fprintf(stderr, "qdlql-samples: cannot write log databases into %s\n", argv[1]);
      return 1;
    }
    std::printf("%s/Database: log databases of 3 days\n", argv[1]);
    return 0;
  }
  // --watermark-key PRIVATE.pem signs every camera recording with the watermark.
  const bool sign = argc == 4 && std::string(argv[2]) == "--watermark-key";
  if (argc != 2 && !sign) {
    std::fprintf(stderr, "usage: qdlql-samples <folder> [--watermark-key PRIVATE.pem | --log-databases]\n");
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(argv[1], ec);
  const std::string root = std::filesystem::absolute(argv[1], ec).lexically_normal().string();
  bool ok = true;
  for (u32 c = 1; c <= kCameras; ++c) ok = ok && WriteChannel(root, "CAM", c, false);
  for (u32 c = 1; c <= kAudioChannels; ++c) ok = ok && WriteChannel(root, "AUD", c, true);
  ok = ok && WriteDamaged(root);
  ok = ok && WriteSettings(root);
  for (u32 c = 1; sign && ok && c <= kCameras; ++c) {
    char name[16];
    std::snprintf(name, sizeof name, "CAM%02u", c);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root + "/" + name, ec)) {
      if (entry.path().extension() == ".Avi") ok = ok && samplegen::SignAviFile(entry.path().string(), argv[3]);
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
