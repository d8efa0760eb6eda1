// WAV recordings in each format the audio reader reads (PCM, G.711 A-law and
// mu-law, IMA and Microsoft ADPCM), encoded from a test tone by libsndfile and
// laid out as the recorder writes them: "fmt ", a LIST with the QDTZ and "QEN "
// chunks, then "data".
#pragma once

#include <string>
#include <vector>

#include "core/qd_types.h"

namespace samplegen {

enum class WavCodec { kPcm16, kPcm8, kALaw, kMuLaw, kImaAdpcm, kMsAdpcm };

// The recorder's audio by default: 8 kHz 16-bit mono PCM, whose 16 bytes a
// millisecond make the players' current time follow the data exactly.
struct CodedWavRecipe {
  WavCodec codec = WavCodec::kPcm16;
  u32 rate = 8000;
  u16 channels = 1;
  u32 frames = 8000;  // sample frames of the tone
  std::string start = "20090102030405000";
  bool tz_chunk = true;
  bool qen_chunk = true;
  u16 qen_milliseconds = 0xFFFF;  // 0xFFFF: the start's own
};

// The image, or empty when the codec cannot encode the recipe.
std::string BuildCodedWavImage(const CodedWavRecipe& recipe);
// The 16-bit samples the image was encoded from (interleaved by channel).
std::vector<i16> WavTone(u32 frames, u16 channels, u32 rate);
// A short name for tests and messages ("pcm16", "alaw", ...).
const char* WavCodecName(WavCodec codec);

}  // namespace samplegen
