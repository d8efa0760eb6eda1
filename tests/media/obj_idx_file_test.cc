// Tests of the object-index reader and the JPEG encoder: the day's files found
// and ordered, records read across files, hostile lengths and counts, raw frames
// converted and encoded to a JPEG that decodes to the pixels written.
#include "media/qd_obj_idx_file.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "core/app_folders.h"
#include "media/jpeg_encoder.h"
#include "platform/path_map.h"
#include "tests/fixtures/temp_dir.h"
#include "tools/samplegen/media_writer.h"
#include "tools/samplegen/objidx_writer.h"

namespace {

using samplegen::BuildI420Frame;
using samplegen::BuildObjIdxRecord;

// Lays the value out low byte first whatever the host's byte order: 1000 becomes E8 03 00 00. The
// hostile records below are put together from these fields.
std::string U32Bytes(u32 v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Fields not named here, such as the milliseconds, keep the defaults of QD_Time. The tests compare
// whole times with ==, so the reader has to leave those fields at the same values.
QD_Time Day(u16 year, u16 month, u16 day, u16 hour = 0, u16 minute = 0, u16 second = 0) {
  QD_Time t;
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  return t;
}

// A decoded image as YCbCr samples (no colour conversion), 3 per pixel.
struct Decoded {
  // Set only after the last libjpeg call, so true means that the whole image was decoded.
  bool ok = false;
  u32 width = 0;
  u32 height = 0;
  std::vector<u8> ycc;
};

// mgr has to stay the first member: the error handler gets a pointer to it and casts that to
// DecodeError to reach the jump buffer.
struct DecodeError {
  jpeg_error_mgr mgr;
  std::jmp_buf back;
};

Decoded DecodeYcc(const u8* data, size_t size) {
  Decoded out;
  jpeg_decompress_struct cinfo;
  DecodeError error;
  cinfo.err = jpeg_std_error(&error.mgr);
  // libjpeg's own error_exit ends the process, which would take the whole test run with it. The
  // replacement may not return to libjpeg, so it jumps back to the setjmp below. The lambda
  // captures nothing, which is what lets it turn into a plain function pointer.
  error.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<DecodeError*>(c->err)->back, 1); };
  // The jump target has to be set before the first libjpeg call that can fail. After an error
  // control comes back here with 1, the decoder is released and ok stays false.
  if (setjmp(error.back) != 0) {
    jpeg_destroy_decompress(&cinfo);
    out.ok = false;
    return out;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // Has to stand between jpeg_read_header, which sets a default output colour space, and
  // jpeg_start_decompress, which uses it. Without it a colour image would come out as RGB and
  // could not be compared with the YCbCr samples written.
  cinfo.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  // The braces widen the width to size_t first, so the product is not formed in 32 bits.
  out.ycc.resize(size_t{out.width} * out.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // jpeg_read_scanlines moves output_scanline on, so the row address is worked out anew on each
    // pass.
    JSAMPROW row = out.ycc.data() + size_t{cinfo.output_scanline} * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  out.ok = true;
  return out;
}

// The mean and the largest difference of decoded samples against the packed
// 4:2:2 frame they came from.
void CompareToYuy2(const Decoded& d, const std::string& yuy2, double* mean, int* largest) {
  double sum = 0;
  *largest = 0;
  for (u32 y = 0; y < d.height; ++y) {
    for (u32 x = 0; x < d.width; ++x) {
      // Two neighbouring pixels share four bytes: luma, U, luma, V. x & ~1 goes back to the first
      // pixel of the pair. For width 64, y 1 and x 5 the pair starts at (64 + 4) * 2 = 136, so the
      // luma is at 138, U at 137 and V at 139.
      const size_t pair = (size_t{y} * d.width + (x & ~1u)) * 2;
      const int want[3] = {static_cast<u8>(yuy2[pair + (x & 1) * 2]), static_cast<u8>(yuy2[pair + 1]),
                           static_cast<u8>(yuy2[pair + 3])};
      for (int c = 0; c < 3; ++c) {
        // Both sides are unsigned bytes widened to int, so the difference can go negative before
        // abs. A plain char could already be negative for samples of 128 and more, hence the casts
        // above.
        const int diff = std::abs(int{d.ycc[(size_t{y} * d.width + x) * 3 + c]} - want[c]);
        sum += diff;
        if (diff > *largest) *largest = diff;
      }
    }
  }
  *mean = sum / (3.0 * d.width * d.height);
}

// A program folder with "QenObjectIndex.ini" naming a save path in the test's
// temporary folder; camera folders are written below it.
class ObjIdxFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program folder is a global that outlives the test, so its value is kept for TearDown to
    // put back.
    saved_program_ = g_strProgramFolder;
    // The file's content does not matter; writing it creates the prog folder.
    dir_.WriteFile("prog/keep", "");
    // The global is given a closing backslash, and the ini file written by SetSavePath lies
    // directly in this folder.
    g_strProgramFolder = plat::ToWindowsPath(dir_.Child("prog")) + "\\";
    SetSavePath(plat::ToWindowsPath(dir_.Child("save")));
  }
  void TearDown() override { g_strProgramFolder = saved_program_; }

  void SetSavePath(const std::string& save) {
    // May be called again in the middle of a test: the code under test has to read the setting
    // anew, as the camera folder checks expect a changed path to count at once.
    dir_.WriteFile("prog/QenObjectIndex.ini", "[ObjectIndex]\nSavePath=" + save + "\n");
  }
  // Writes a snapshot file of camera 1 below the save path.
  std::string Write(const std::string& relative, const std::string& bytes) {
    // The camera is fixed to Cam01, which is why the tests below open camera 1.
    return dir_.WriteFile("save/ObjectIndexAvi/Cam01/" + relative, bytes);
  }
  // The seed selects the picture, so records with different seeds can carry different frames.
  static std::string Raw(const std::string& name, u32 seed) {
    return BuildObjIdxRecord(name, kObjIdxTypeRaw, BuildI420Frame(seed));
  }

  fixtures::TempDir dir_;
  std::string saved_program_;
};

// --- Folders and lists ---------------------------------------------------------------

TEST_F(ObjIdxFolder, CameraFolderWithAndWithoutTrailingBackslash) {
  const std::string save = plat::ToWindowsPath(dir_.Child("save"));
  // The camera number is padded to two digits, and the path ends in one backslash whether or not
  // the setting has one.
  const std::string want = save + "\\ObjectIndexAvi\\Cam03\\";
  EXPECT_EQ(ObjectIndexCameraFolder(3), want);
  SetSavePath(save + "\\");
  EXPECT_EQ(ObjectIndexCameraFolder(3), want);
  // Numbers out of range, on either side, give an empty string and no folder name.
  EXPECT_EQ(ObjectIndexCameraFolder(0), "");
  EXPECT_EQ(ObjectIndexCameraFolder(65), "");
  SetSavePath("");
  EXPECT_EQ(ObjectIndexCameraFolder(3), "");
  // The file does exist below the old save path, so the 0 from Open is due to the empty setting
  // and not to a missing file.
  Write("2024-01-31/12-30.dat", Raw("a", 1));
  QD_ObjIdxFile reader;
  EXPECT_EQ(reader.Open(1, 0, Day(2024, 1, 31)), 0u);  // no save path: nothing
}

TEST_F(ObjIdxFolder, FilesOfTheDaySortedByTimeAndOthersIgnored) {
  // Written out of time order, and named so that the order of reading spells "abc". The names also
  // vary in form: with and without an extension.
  Write("2008_07_15/0905", Raw("b", 2));
  Write("2008_07_15/1530.idx", Raw("c", 3));
  Write("2008_07_15/0010", Raw("a", 1));
  Write("2008_07_15/inner/1200", Raw("x", 9));  // folders inside day folders: ignored
  Write("2008_07_16/0000", Raw("x", 9));        // another day
  Write("1100", Raw("x", 9));                   // a file in the camera folder itself
  QD_ObjIdxFile reader;
  // The time 11:11 does not narrow the choice: with 0 as second argument the files from 00:10 to
  // 15:30 are all taken.
  ASSERT_EQ(reader.Open(1, 0, Day(2008, 7, 15, 11, 11)), 1u);
  ASSERT_EQ(reader.files().size(), 3u);
  const u16 want[3][2] = {{0, 10}, {9, 5}, {15, 30}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reader.files()[i].time, Day(2008, 7, 15, want[i][0], want[i][1])) << i;
  }
  std::string names;
  char name[8];
  // With true the reader moves on to the next record, crossing into the next file when one is used
  // up. A null buffer of size 0 asks only for the length, and -1 means that no record is left.
  while (reader.GetImage(true, 1, nullptr, 0) >= 0) {
    const u32 n = reader.GetName(name, sizeof name);
    // Appends by the returned length, so nothing depends on a terminating zero in the buffer.
    names.append(name, n);
  }
  EXPECT_EQ(names, "abc");
}

TEST_F(ObjIdxFolder, TimeFilterTakesTheMinuteOfAWholeMinuteOnly) {
  Write("2008-07-15/1530.idx", Raw("a", 1));
  Write("2008-07-15/153045", Raw("b", 2));
  std::vector<ObjIdxFileEntry> list;
  const QD_Time at = Day(2008, 7, 15, 15, 30, 0);
  // With the second argument 1 the time counts. 15:30:00 picks the file named to the minute and
  // leaves out 153045, which is 15:30:45.
  ASSERT_EQ(ListObjectIndexFiles(1, 1, &at, &list), 1u);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NE(list[0].path.find("1530.idx"), std::string::npos);
  const QD_Time seconds = Day(2008, 7, 15, 15, 30, 20);
  // 15:30:20 is not a whole minute, so the file named 1530 no longer matches, and no file carries
  // those seconds.
  EXPECT_EQ(ListObjectIndexFiles(1, 1, &seconds, &list), 0u);
  // The result is 1 although two files are listed: it tells success, and the count has to be taken
  // from the list.
  EXPECT_EQ(ListObjectIndexFiles(1, 0, &seconds, &list), 1u);
  EXPECT_EQ(list.size(), 2u);
}

// --- Records across files and hostile files ------------------------------------------

TEST_F(ObjIdxFolder, ACutRecordEndsItsFileAndReadingGoesOnInTheNext) {
  // The first file's second record is cut right after its name length.
  Write("2024-01-31/08-00.dat", Raw("first", 1) + U32Bytes(7));
  Write("2024-01-31/08-30.dat", Raw("second", 2));
  QD_ObjIdxFile reader;
  ASSERT_EQ(reader.Open(1, 0, Day(2024, 1, 31)), 1u);
  char name[16] = {};
  // The length told for a raw record is that of the converted frame, not of the bytes stored in
  // the file.
  ASSERT_EQ(reader.GetImage(true, 1, nullptr, 0), static_cast<i32>(kObjIdxYuy2Bytes));
  EXPECT_EQ(std::string(name, reader.GetName(name, sizeof name)), "first");
  ASSERT_EQ(reader.GetImage(true, 1, nullptr, 0), static_cast<i32>(kObjIdxYuy2Bytes));
  EXPECT_EQ(std::string(name, reader.GetName(name, sizeof name)), "second");
  // The index counts from 0, so 1 is the second file, where reading went on after the cut record.
  EXPECT_EQ(reader.file_index(), 1);
  EXPECT_EQ(reader.GetImage(true, 1, nullptr, 0), -1);
}

TEST_F(ObjIdxFolder, HostileLengthsEndTheFileWithoutReadingPastIt) {
  const std::string good = Raw("ok", 4);
  // The lengths are chosen to defeat careless arithmetic: 0xFFFFFFFF plus a field offset wraps in
  // 32 bits to a small number that would pass a bounds test. In the limit case the file really
  // holds more bytes than the name claims, so only the limit itself can refuse it. The last case
  // has two of the four type bytes.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"name length 0xFFFFFFFF", U32Bytes(0xFFFFFFFF) + "abc"},
      {"name length past the end", U32Bytes(1000) + "abc"},
      {"name longer than the limit", U32Bytes(kObjIdxMaxName + 1) + std::string(kObjIdxMaxName + 64, 'n')},
      {"data length 0xFFFFFFFF", U32Bytes(1) + "n" + U32Bytes(kObjIdxTypeJpeg) + U32Bytes(0xFFFFFFFF) + "xx"},
      {"data length past the end", U32Bytes(1) + "n" + U32Bytes(kObjIdxTypeJpeg) + U32Bytes(50) + "xx"},
      {"type cut short", U32Bytes(1) + "n" + "\x91\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are overwritten in every round, so a new reader is opened each time and nothing
    // of the round before remains.
    Write("2024-02-01/08-00.dat", c.bytes);
    Write("2024-02-01/09-00.dat", good);
    QD_ObjIdxFile reader;
    ASSERT_EQ(reader.Open(1, 0, Day(2024, 2, 1)), 1u);
    char name[4] = {};
    // The hostile file yields nothing; the next file's record comes.
    ASSERT_EQ(reader.GetImage(true, 1, nullptr, 0), static_cast<i32>(kObjIdxYuy2Bytes));
    EXPECT_EQ(std::string(name, reader.GetName(name, sizeof name)), "ok");
    EXPECT_EQ(reader.GetImage(true, 1, nullptr, 0), -1);
  }
}

TEST_F(ObjIdxFolder, ShortRawFrameIsNotServedAndRecordWithoutDataIsSkipped) {
  const std::string short_frame = BuildI420Frame(5).substr(0, 100);
  // The three records are one with no data at all, one of 100 bytes and one of 6143. A whole 64 x
  // 64 I420 frame takes 64 * 64 * 3 / 2 = 6144 bytes, so the last is a single byte short.
  Write("2024-02-02/08-00.dat", BuildObjIdxRecord("empty", kObjIdxTypeRaw, "") +
                                    BuildObjIdxRecord("short", kObjIdxTypeRaw, short_frame) +
                                    BuildObjIdxRecord("almost", kObjIdxTypeRaw, BuildI420Frame(6).substr(0, 6143)));
  QD_ObjIdxFile reader;
  ASSERT_EQ(reader.Open(1, 0, Day(2024, 2, 2)), 1u);
  std::vector<u8> buffer(20000, 0xAB);
  // "empty" is missing from the list because the reader passes over a record without data and
  // stops first at "short".
  for (const char* want : {"short", "almost"}) {
    SCOPED_TRACE(want);
    ASSERT_GT(reader.GetImage(true, 1, nullptr, 0), 0);  // the record is there (size 0: its length)
    char name[8];
    EXPECT_EQ(std::string(name, reader.GetName(name, sizeof name)), want);
    // With false the reader stays on the record it has and tries to deliver it. Neither the raw
    // form (1) nor the JPEG form (2) may be made from a short frame, and the buffer keeps its
    // fill.
    EXPECT_EQ(reader.GetImage(false, 1, buffer.data(), 20000), 0);
    EXPECT_EQ(reader.GetImage(false, 2, buffer.data(), 20000), 0);
    EXPECT_EQ(buffer[0], 0xAB);
  }
  EXPECT_EQ(reader.GetImage(true, 2, nullptr, 0), -1);
}

TEST_F(ObjIdxFolder, RawFrameConvertedAndEncodedToTheWrittenPixels) {
  const std::string i420 = BuildI420Frame(11);
  Write("2024-03-01/10-00.dat", BuildObjIdxRecord("person", kObjIdxTypeRaw, i420));
  QD_ObjIdxFile reader;
  ASSERT_EQ(reader.Open(1, 0, Day(2024, 3, 1)), 1u);
  // 64 * 64 pixels at 2 bytes make 8192. Form 2 is asked for, yet without a buffer the length told
  // is that of the unencoded frame, so it is not the JPEG's size.
  ASSERT_EQ(reader.GetImage(true, 2, nullptr, 0), 8192);
  EXPECT_EQ(reader.GetWidth(), 64u);
  EXPECT_EQ(reader.GetHeight(), 64u);
  std::vector<u8> raw(8192);
  ASSERT_EQ(reader.GetImage(false, 1, raw.data(), 8192), 8192);
  const std::string yuy2 = samplegen::I420ToYuy2(i420);
  EXPECT_EQ(std::string(raw.begin(), raw.end()), yuy2);

  // The JPEG's length is not known before it is encoded, so the buffer takes the upper bound that
  // the reader gives.
  std::vector<u8> jpeg(reader.MaxImageBytes(2));
  const i32 n = reader.GetImage(false, 2, jpeg.data(), static_cast<i32>(jpeg.size()));
  ASSERT_GT(n, 0);
  u32 w = 0, h = 0;
  ASSERT_EQ(JpegGetSize(n, jpeg.data(), &w, &h), 1u);
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 64u);
  // Start marker, APP0 marker and segment length take 2 bytes each, which puts the JFIF tag at
  // offset 6.
  EXPECT_EQ(std::memcmp(jpeg.data() + 6, "JFIF", 4), 0);
  const Decoded d = DecodeYcc(jpeg.data(), static_cast<size_t>(n));
  ASSERT_TRUE(d.ok);
  double mean = 0;
  int largest = 0;
  CompareToYuy2(d, yuy2, &mean, &largest);
  // JPEG loses detail, so the samples are compared within limits. The mean catches a general shift
  // or swapped chroma, the largest difference a single misplaced block.
  EXPECT_LT(mean, 2.0);
  EXPECT_LT(largest, 24);
  // A buffer too small: the length is told, nothing is copied.
  std::vector<u8> small(static_cast<size_t>(n) - 1, 0xCD);
  // The result is larger than the buffer passed in, so a caller has to compare it with its own
  // size before using the bytes.
  EXPECT_EQ(reader.GetImage(false, 2, small.data(), n - 1), n);
  EXPECT_EQ(small[0], 0xCD);
}

TEST_F(ObjIdxFolder, JpegAndPassOnRecordsPassUnchanged) {
  // 96 x 48 differs from the 64 x 64 of raw frames, so the size checked below can only come from
  // the JPEG's own header.
  const std::string jpeg = samplegen::EncodeJpeg(96, 48, 3);
  Write("2024-03-02/10-00.dat", BuildObjIdxRecord("car", kObjIdxTypeJpeg, jpeg) +
                                    BuildObjIdxRecord("tag", kObjIdxTypePassOn, "0123456789") +
                                    BuildObjIdxRecord("odd", 0x12345678, "zz") +
                                    BuildObjIdxRecord("bad", kObjIdxTypeJpeg, "not a jpeg"));
  QD_ObjIdxFile reader;
  ASSERT_EQ(reader.Open(1, 0, Day(2024, 3, 2)), 1u);
  std::vector<u8> buffer(jpeg.size());
  ASSERT_EQ(reader.GetImage(true, 2, buffer.data(), static_cast<i32>(buffer.size())), static_cast<i32>(jpeg.size()));
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), jpeg);
  EXPECT_EQ(reader.GetWidth(), 96u);
  EXPECT_EQ(reader.GetHeight(), 48u);
  EXPECT_EQ(reader.GetImage(false, 1, buffer.data(), static_cast<i32>(buffer.size())), 0);  // not raw
  // Pass-on data has no size of its own, so the width goes back to 64 and does not keep the 96 of
  // the record before.
  ASSERT_EQ(reader.GetImage(true, 2, buffer.data(), 10), 10);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 10), "0123456789");
  EXPECT_EQ(reader.GetWidth(), 64u);
  // The record is used up all the same: 0 means nothing to deliver here, and only -1 ends the
  // loop. The next call goes on to "bad".
  EXPECT_EQ(reader.GetImage(true, 2, buffer.data(), 10), 0);  // a type that is not served
  ASSERT_EQ(reader.GetImage(true, 2, nullptr, 0), 10);        // a JPEG without a size: 64 x 64
  EXPECT_EQ(reader.GetWidth(), 64u);
  EXPECT_EQ(reader.GetHeight(), 64u);
  char name[2] = {'x', 'x'};
  // The result is the full length of "bad", so a value above the buffer size tells the caller that
  // the copy did not take place.
  EXPECT_EQ(reader.GetName(name, 2), 3u);  // one byte short: nothing copied
  EXPECT_EQ(name[0], 'x');
  EXPECT_EQ(reader.GetImage(true, 2, nullptr, 0), -1);
}

// --- The JPEG size scan and the encoder ------------------------------------------------

TEST(JpegGetSize, FindsTheFirstFrameHeaderAndStaysInsideTheData) {
  // The length 18 is passed because the data contains zero bytes, where a plain C string would
  // end. In the frame header the height comes first: 01 E0 is 480, then 02 80 is 640.
  const std::string sof0 = std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xFF\xC0\x00\x11\x08\x01\xE0\x02\x80", 18);
  // The cases without a result each end the scan in another way. A segment length counts its own
  // two bytes, so 1 is impossible, and a scan that trusted it would step to a wrong place. 0x4000
  // would lead far beyond the 7 bytes given.
  const struct {
    const char* what;
    std::string data;
    u32 result;
  } cases[] = {
      {"SOF0 after an APP0 and fill bytes", sof0, 1},
      {"no start marker", sof0.substr(2), 0},
      {"size bytes cut", sof0.substr(0, 17), 0},
      {"no frame header", std::string("\xFF\xD8\xFF\xD9\xFF\xDA", 6), 0},
      {"segment length below 2", std::string("\xFF\xD8\xFF\xE1\x00\x01\xFF\xC0\x00\x11\x08\x00\x10\x00\x10", 15), 0},
      {"segment past the end", std::string("\xFF\xD8\xFF\xE1\x40\x00\x00", 7), 0},
      {"progressive frame", std::string("\xFF\xD8\xFF\xC2\x00\x11\x08\x00\x30\x00\x60", 11), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Start values that no case contains, so the check below sees whether a failed scan wrote to
    // the output.
    u32 w = 7, h = 7;
    EXPECT_EQ(JpegGetSize(static_cast<i32>(c.data.size()), reinterpret_cast<const u8*>(c.data.data()), &w, &h),
              c.result);
    if (c.result == 0) {
      EXPECT_EQ(w, 7u);
    }
  }
  u32 w = 0, h = 0;
  ASSERT_EQ(JpegGetSize(18, reinterpret_cast<const u8*>(sof0.data()), &w, &h), 1u);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 480u);
}

// The reference: libjpeg itself, fed the expanded YCbCr rows one at a time
// (defaults, baseline tables), into its own growing memory destination.
std::string ReferenceJpeg(const std::string& yuy2, int width, int height, int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  // Starting from a null pointer and size 0 makes libjpeg allocate the buffer itself and enlarge
  // it as needed. It belongs to the caller, who has to release it with free.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  // Reads in_color_space, so it has to come after the input fields are set and before the quality,
  // which it would otherwise reset.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const char* in = yuy2.data() + static_cast<size_t>(cinfo.next_scanline) * width * 2;
    for (int x = 0; x < width; ++x) {
      // Expands a pair to full pixels by giving both the same chroma. For x 3 the pair starts at
      // byte 4: luma from 6, U from 5 and V from 7.
      row[x * 3] = static_cast<u8>(in[(x & ~1) * 2 + (x & 1) * 2]);
      row[x * 3 + 1] = static_cast<u8>(in[(x & ~1) * 2 + 1]);
      row[x * 3 + 2] = static_cast<u8>(in[(x & ~1) * 2 + 3]);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  // Flushes the last bytes and stores the final pointer and size, so out and size may be used only
  // after this call. Destroying the compressor does not release the buffer, which is why it can be
  // copied and freed below.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
}

TEST(JpegEncode, GivesTheBytesOfLibjpegsOwnRowByRowEncoding) {
  // 64 x 64 divides evenly into JPEG blocks. 66 x 30 does not, so the encoder has to pad the right
  // and lower edges exactly as libjpeg does, and 2 x 1 is a single pixel pair.
  const struct {
    int width, height;
  } sizes[] = {{64, 64}, {32, 48}, {66, 30}, {2, 1}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    std::string yuy2(static_cast<size_t>(size.width) * size.height * 2, '\0');
    u32 state = 99;
    for (size_t i = 0; i < yuy2.size(); ++i) {
      // A generator with a fixed start value gives the same picture in every run. The u32 product
      // wraps, which is well defined for unsigned numbers.
      state = state * 1103515245 + 12345;
      // A slow ramp plus noise of 0 to 15 from the top four bits, so there is both smooth area and
      // detail to encode.
      yuy2[i] = static_cast<char>((i % 4 == 0 ? i / 7 : i / 50) + (state >> 28));
    }
    const std::string want = ReferenceJpeg(yuy2, size.width, size.height, 90);
    // The spare 1024 bytes let an image that comes out too long show as a wrong length, not as a
    // failure for lack of room.
    std::vector<u8> got(want.size() + 1024);
    const u32 n = JpegEncodeToMemory(reinterpret_cast<const u8*>(yuy2.data()), got.data(), got.size(), size.width,
                                     size.height, 90);
    ASSERT_EQ(n, want.size());
    EXPECT_EQ(std::memcmp(got.data(), want.data(), n), 0);
  }
}

TEST(JpegEncode, NeverWritesPastItsCapacityAndFailsWhenTheImageDoesNotFit) {
  // Noise: the image that is hardest to make small.
  std::string noise(kObjIdxYuy2Bytes, '\0');
  u32 state = 12345;
  for (char& c : noise) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 16);
  }
  const u8* in = reinterpret_cast<const u8*>(noise.data());
  // Four times the 8192 bytes of the frame, so that even noise fits and the real length can be
  // measured.
  std::vector<u8> big(64 * 64 * 8);
  const u32 whole = JpegEncodeToMemory(in, big.data(), big.size(), 64, 64, 90);
  ASSERT_GT(whole, 0u);
  EXPECT_EQ(big[0], 0xFF);
  // FF D8 starts a JPEG and FF D9 ends it, so finding both at the two ends shows that the length
  // covers the complete image.
  EXPECT_EQ(big[1], 0xD8);
  EXPECT_EQ(big[whole - 2], 0xFF);
  EXPECT_EQ(big[whole - 1], 0xD9);
  // The room runs out at different stages: 600 bytes end within the 623 bytes of headers and
  // tables, half the image within the pixel data, and whole - 1 in the end marker.
  for (size_t capacity : {size_t{1}, size_t{600}, size_t{whole} / 2, size_t{whole} - 1}) {
    SCOPED_TRACE(capacity);
    // The 64 bytes after the stated capacity belong to the vector but not to the encoder, so a
    // write past its limit shows as a changed 0x5A.
    std::vector<u8> guarded(capacity + 64, 0x5A);
    EXPECT_EQ(JpegEncodeToMemory(in, guarded.data(), capacity, 64, 64, 90), 0u);
    for (size_t i = capacity; i < guarded.size(); ++i) ASSERT_EQ(guarded[i], 0x5A) << i;
  }
  std::vector<u8> exact(whole);
  // The other side of the limit: a buffer of exactly the image's length has to be enough, with no
  // spare byte asked for.
  EXPECT_EQ(JpegEncodeToMemory(in, exact.data(), exact.size(), 64, 64, 90), whole);
  EXPECT_EQ(std::memcmp(exact.data(), big.data(), whole), 0);
  // Bad arguments.
  EXPECT_EQ(JpegEncodeToMemory(nullptr, big.data(), big.size(), 64, 64, 90), 0u);
  // An odd width is refused, because pixels are stored in pairs that share their chroma.
  EXPECT_EQ(JpegEncodeToMemory(in, big.data(), big.size(), 63, 64, 90), 0u);
  EXPECT_EQ(JpegEncodeToMemory(in, big.data(), big.size(), 0, 64, 90), 0u);
}

}  // namespace
