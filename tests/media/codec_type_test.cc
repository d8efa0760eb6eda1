// CodecTypeFromFourCC: exact, case-sensitive spellings; everything else is 99.
#include "media/codec_type.h"

#include <gtest/gtest.h>

#include "media/riff_format.h"

namespace {

TEST(CodecTypeFromFourCC, Table) {
  struct Case {
    const char* text;  // null: the value 0
    CodecType want;
  };
  const Case cases[] = {
      {nullptr, 0}, {"MJPG", 2},  {"mjpg", 2},  {"Mjpg", 2},  {"mJPG", 99}, {"IV50", 3},  {"iv50", 3},
      {"MP42", 4},  {"mpg4", 4},  {"WMV3", 5},  {"wmv3", 5},  {"Wmv3", 99}, {"QENX", 6},  {"QENx", 99},
      {"QENR", 7},  {"QENS", 7},  {"qenr", 7},  {"QM20", 8},  {"QMP4", 9},  {"QM4S", 9},  {"QM40", 10},
      {"QM4H", 10}, {"Q264", 11}, {"Q26S", 11}, {"q26s", 99}, {"QJPG", 12}, {"qjpg", 12}, {"QAVC", 13},
      {"QAVS", 13}, {"qavc", 13}, {"MXPG", 14}, {"mxpg", 14}, {"X264", 15}, {"x264", 15}, {"XVID", 16},
      {"XVid", 16}, {"xvid", 16}, {"XviD", 99}, {"H264", 99}, {"GPS.", 99},
  };
  for (const Case& c : cases) {
    u32 fourcc = 0;
    if (c.text != nullptr) {
      for (int i = 0; i < 4; ++i) fourcc |= static_cast<u32>(static_cast<u8>(c.text[i])) << (8 * i);
    }
    EXPECT_EQ(CodecTypeFromFourCC(fourcc), c.want) << (c.text ? c.text : "0");
  }
}

TEST(CodecTypeFromFourCC, ReadsTheLowByteAsTheFirstCharacter) {
  EXPECT_EQ(MakeFourCC("MJPG"), 0x47504A4Du);
  EXPECT_EQ(CodecTypeFromFourCC(0x47504A4Du), 2u);
  EXPECT_EQ(CodecTypeFromFourCC(SwapFourCC(0x47504A4Du)), 99u);  // "GPJM"
  EXPECT_EQ(CodecTypeFromFourCC(1), 99u);  // no value yields 1
}

}  // namespace
