// The FOURCC to CodecType table.
#include "media/codec_type.h"

#include "media/riff_format.h"

namespace {

struct CodecSpelling {
  u32 fourcc;
  CodecType type;
};

constexpr CodecSpelling kSpellings[] = {
    {MakeFourCC("MJPG"), 2},  {MakeFourCC("MJpg"), 2},  {MakeFourCC("Mjpg"), 2},  {MakeFourCC("mjpg"), 2},
    {MakeFourCC("IV50"), 3},  {MakeFourCC("Iv50"), 3},  {MakeFourCC("iv50"), 3},
    {MakeFourCC("MP42"), 4},  {MakeFourCC("MPG4"), 4},  {MakeFourCC("Mpg4"), 4},  {MakeFourCC("mpg4"), 4},
    {MakeFourCC("WMV3"), 5},  {MakeFourCC("wmv3"), 5},
    {MakeFourCC("QENX"), 6},  {MakeFourCC("QenX"), 6},  {MakeFourCC("Qenx"), 6},  {MakeFourCC("qenx"), 6},
    {MakeFourCC("QENR"), 7},  {MakeFourCC("QENS"), 7},  {MakeFourCC("QenR"), 7},  {MakeFourCC("Qenr"), 7},
    {MakeFourCC("qenr"), 7},
    {MakeFourCC("QM20"), 8},  {MakeFourCC("Qm20"), 8},  {MakeFourCC("qm20"), 8},
    {MakeFourCC("QMP4"), 9},  {MakeFourCC("Qmp4"), 9},  {MakeFourCC("qmp4"), 9},  {MakeFourCC("QM4S"), 9},
    {MakeFourCC("QM40"), 10}, {MakeFourCC("Qm40"), 10}, {MakeFourCC("qm40"), 10}, {MakeFourCC("QM4H"), 10},
    {MakeFourCC("Q264"), 11}, {MakeFourCC("q264"), 11}, {MakeFourCC("Q26S"), 11},
    {MakeFourCC("QJPG"), 12}, {MakeFourCC("QJpg"), 12}, {MakeFourCC("Qjpg"), 12}, {MakeFourCC("qjpg"), 12},
    {MakeFourCC("QAVC"), 13}, {MakeFourCC("QAVS"), 13}, {MakeFourCC("QAvc"), 13}, {MakeFourCC("Qavc"), 13},
    {MakeFourCC("qavc"), 13},
    {MakeFourCC("MXPG"), 14}, {MakeFourCC("Mxpg"), 14}, {MakeFourCC("mxpg"), 14},
    {MakeFourCC("X264"), 15}, {MakeFourCC("x264"), 15},
    {MakeFourCC("XVID"), 16}, {MakeFourCC("XVid"), 16}, {MakeFourCC("xvid"), 16},
};

}  // namespace

CodecType CodecTypeFromFourCC(u32 fourcc) {
  if (fourcc == 0) return kCodecNone;
  for (const CodecSpelling& s : kSpellings) {
    if (s.fourcc == fourcc) return s.type;
  }
  return kCodecUnknown;
}
