// RiffAviReader and FindRiffChunk on generated files and on cut or hostile bytes.
#include "media/riff_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tools/samplegen/media_writer.h"

namespace {

// Each test builds a media image in memory, hands it to a reader through MemoryByteSource and
// checks what comes back, so nothing touches the disk. For AVI, the generator fills an AviLayout
// with the frame sizes and texts it wrote, and the reader must give the same values after Open.
// Damaged input is made by cutting a good image, and unreadable input is spelled out byte by byte.
// The last test works one level lower, on FindRiffChunk, where each chunk found gives the byte
// range for the next search.
TEST(RiffAviReader, ReadsStreamsSamplesAndExtraChunks) {
  samplegen::AviRecipe recipe;
  recipe.gps_texts = true;
  samplegen::AviLayout layout;
  const std::string image = samplegen::BuildAviImage(recipe, &layout);
  MemoryByteSource source(image.data(), image.size());
  RiffAviReader reader(&source);
  ASSERT_EQ(reader.Open(), RiffVerdict::kGood);
  ASSERT_EQ(reader.StreamCount(), 3);
  EXPECT_EQ(reader.FindStream(riff::kVids, 0), 0);
  // The second argument counts from zero within one stream type, so text stream 1 is stream 2 of
  // the file.
  EXPECT_EQ(reader.FindStream(riff::kTxts, 1), 2);
  EXPECT_EQ(reader.StreamInfo(1)->handler, riff::kTimeTextHandler);
  EXPECT_EQ(reader.StreamLength(0), 30u);
  ASSERT_EQ(reader.SampleCount(0), 30u);
  EXPECT_EQ(reader.SampleCount(1), 30u);
  EXPECT_TRUE(reader.IsKeyFrame(0, 10));
  EXPECT_FALSE(reader.IsKeyFrame(0, 11));
  EXPECT_EQ(reader.SampleSize(0, 29), static_cast<i64>(layout.frame_sizes[29]));
  char text[64] = {};
  // One byte of the zeroed buffer is held back, so the text stays terminated for the comparison
  // below.
  ASSERT_GT(reader.ReadSample(1, 29, text, sizeof text - 1), 0);
  EXPECT_EQ(layout.time_texts[29], text);
  // The 30 samples are numbered 0 to 29, so 30 is the first index past the end.
  EXPECT_EQ(reader.ReadSample(1, 30, text, sizeof text), -1);
  TimeChunk chunk;
  EXPECT_EQ(reader.ReadData(riff::kTimeChunkId, &chunk, sizeof chunk), 36);
  EXPECT_STREQ(chunk.start, "20090102030405000");
  EXPECT_EQ(reader.ReadData(MakeFourCC("NONE"), &chunk, sizeof chunk), -1);
}

// An AVI index follows the frame data, so a cut inside a frame loses the index as well. The frame
// count must then come from walking the chunks that are still whole.
TEST(RiffAviReader, CutFilesWalkTheMoviList) {
  samplegen::AviLayout layout;
  const std::string image = samplegen::BuildAviImage(samplegen::AviRecipe{}, &layout);
  const std::string cut = samplegen::DamageAvi(image, layout, samplegen::AviDamage::kTruncatedMidFrame);
  MemoryByteSource source(cut.data(), cut.size());
  RiffAviReader reader(&source);
  ASSERT_EQ(reader.Open(), RiffVerdict::kDamaged);
  EXPECT_TRUE(reader.damage().truncated);
  EXPECT_TRUE(reader.damage().no_index);
  EXPECT_EQ(reader.SampleCount(0), 15u);  // the frames before the cut
}

TEST(RiffAviReader, HostileBytes) {
  // The lengths are given because a zero byte would otherwise end the string early. The third
  // literal is split before AVI because the A would be read as another hex digit of the escape.
  const std::string cases[] = {
      "", "RIFF", std::string("RIFF\xff\xff\xff\xff" "AVI LIST\xff\xff\xff\xff", 20),
      std::string("RIFF\x10\x00\x00\x00WAVE", 12),
  };
  for (const std::string& bytes : cases) {
    MemoryByteSource source(bytes.data(), bytes.size());
    RiffAviReader reader(&source);
    EXPECT_EQ(reader.Open(), RiffVerdict::kUnreadable);
    // A failed Open leaves a reader that can still be asked: it has no streams, and reading a
    // sample gives -1.
    EXPECT_EQ(reader.StreamCount(), 0);
    EXPECT_EQ(reader.ReadSample(0, 0, nullptr, 0), -1);
  }
}

TEST(FindRiffChunk, DescendsAndReportsWhatIsThere) {
  samplegen::WavRecipe recipe;
  recipe.torn_data_bytes = 1000;
  const std::string image = samplegen::BuildWavImage(recipe);
  MemoryByteSource source(image.data(), image.size());
  RiffChunkRef form, list, qen, data;
  ASSERT_TRUE(FindRiffChunk(source, 0, image.size(), riff::kRiff, riff::kWaveForm, &form));
  ASSERT_TRUE(FindRiffChunk(source, form.data_offset, form.data_offset + form.available, riff::kList, 0, &list));
  EXPECT_EQ(list.list_type, MakeFourCC("INFO"));
  EXPECT_TRUE(FindRiffChunk(source, list.data_offset, list.data_offset + list.available, riff::kQenChunkId, 0, &qen));
  EXPECT_EQ(qen.size, 16u);
  ASSERT_TRUE(FindRiffChunk(source, form.data_offset, form.data_offset + form.available, riff::kData, 0, &data));
  EXPECT_EQ(data.size, recipe.data_bytes);
  // The size is what the chunk header claims, while available is what the image really holds, here
  // 1000 bytes less. Searches inside a chunk therefore end at available.
  EXPECT_EQ(data.available, recipe.data_bytes - 1000);
  EXPECT_FALSE(FindRiffChunk(source, 0, image.size(), riff::kRiff, riff::kAviForm, &form));
}

}  // namespace
