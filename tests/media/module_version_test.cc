// Tests of the module version note: real shared objects built with the embedding
// macro, hand-made ELF images of every class and byte order, and damaged files.
#include "platform/module_version.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "tests/fixtures/temp_dir.h"
#include "tests/media/elf_image.h"

namespace {

// A file that cannot be opened gives an empty vector and no error, so a caller that depends on the
// content has to check the size.
std::vector<u8> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Joins the four parts with dots, so that a failed comparison prints the whole version.
std::string Parts(const plat::ModuleVersion& v) {
  return std::to_string(v.parts[0]) + "." + std::to_string(v.parts[1]) + "." + std::to_string(v.parts[2]) + "." +
         std::to_string(v.parts[3]);
}

TEST(ModuleVersionBuilt, ModulesBuiltWithTheMacroCarryTheirVersion) {
  plat::ModuleVersion v;
  ASSERT_TRUE(plat::ReadNativeModuleVersion(QDLQL_TEST_CODEC_V1005, &v));
  EXPECT_EQ(Parts(v), "1.0.0.5");
  ASSERT_TRUE(plat::ReadNativeModuleVersion(QDLQL_TEST_CODEC_V1010, &v));
  EXPECT_EQ(Parts(v), "1.0.1.0");
}

TEST(ModuleVersionBuilt, ModuleWithoutTheNoteHasNoVersion) {
  plat::ModuleVersion v;
  // A value no module here carries, set beforehand to show whether a failed read touches the
  // output.
  v.parts[0] = 7;
  EXPECT_FALSE(plat::ReadNativeModuleVersion(QDLQL_TEST_CODEC_PLAIN, &v));
  EXPECT_EQ(v.parts[0], 7) << "a failed read leaves the output alone";
}

TEST(ModuleVersionBuilt, WindowsFormPathGoesThroughThePathMap) {
  fixtures::TempDir dir;
  const std::vector<u8> image = ReadAll(QDLQL_TEST_CODEC_V1010);
  // The stream is a temporary that is destroyed at the end of this statement. That flushes and
  // closes the file before it is read below.
  std::ofstream(dir.Child("QX264.DLL"), std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                               static_cast<std::streamsize>(image.size()));
  std::string windows = "C:" + dir.path() + "/qx264.dll";  // drive C: is "/" by default; case looked up
  // Makes a Windows path of it. The file was written as QX264.DLL and is asked for as qx264.dll,
  // so on a file system that tells case apart only a lookup that ignores case finds it.
  for (char& c : windows) c = c == '/' ? '\\' : c;
  plat::ModuleVersion v;
  ASSERT_TRUE(plat::ReadModuleVersion(windows, &v));
  EXPECT_EQ(Parts(v), "1.0.1.0");
  EXPECT_FALSE(plat::ReadModuleVersion("Q:\\unmapped\\QX264.DLL", &v));
}

// Every cut of a real module either still holds the note or gives no version;
// none reads outside the image (the sanitizer build checks that).
TEST(ModuleVersionBuilt, EveryTruncationIsHandled) {
  const std::vector<u8> image = ReadAll(QDLQL_TEST_CODEC_V1005);
  ASSERT_GT(image.size(), 64u);
  // Every length up to 4096 is tried, which covers the ELF header byte by byte. After that the
  // step is 61, an odd number, so the cuts fall on changing alignments while the run stays short.
  for (std::size_t size = 0; size <= image.size(); size += (size < 4096 ? 1 : 61)) {
    plat::ModuleVersion v;
    // Failing is a valid outcome for a cut file. What may not happen is a success with a wrong
    // version.
    if (plat::ParseModuleVersion(image.data(), size, &v)) {
      EXPECT_EQ(Parts(v), "1.0.0.5") << size;
    }
  }
}

// One ELF layout to build and parse. The name becomes part of the test name, where GoogleTest
// accepts only letters, digits and underscores.
struct ImageCase {
  const char* name;
  bool is64;
  bool big_endian;
  bool use_sections;
  u32 align;
};

class ModuleVersionImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ModuleVersionImage, FindsTheNoteAmongOthers) {
  const ImageCase& c = GetParam();
  elf_test::ImageRecipe recipe{c.is64, c.big_endian, c.use_sections, c.align, {}};
  recipe.areas.push_back({elf_test::Note{"GNU", 3, std::vector<u8>(20, 0xAB)}});
  recipe.areas.push_back({elf_test::Note{"QDLQLX", 1, elf_test::VersionDesc(9, 9, 9, 9, c.big_endian)},
                        elf_test::Note{"QDLQL", 2, elf_test::VersionDesc(8, 8, 8, 8, c.big_endian)},
                        elf_test::VersionNote(2, 1, 3, 4, c.big_endian)});
  const std::vector<u8> image = elf_test::BuildImage(recipe);
  plat::ModuleVersion v;
  ASSERT_TRUE(plat::ParseModuleVersion(image.data(), image.size(), &v));
  EXPECT_EQ(Parts(v), "2.1.3.4");
}

TEST_P(ModuleVersionImage, OtherNotesOnlyGiveNoVersion) {
  const ImageCase& c = GetParam();
  elf_test::ImageRecipe recipe{c.is64, c.big_endian, c.use_sections, c.align, {}};
  // The second note has the right name, so a parser that did not check the description's length
  // would read past its 6 bytes.
  recipe.areas.push_back({elf_test::Note{"GNU", 3, std::vector<u8>(20, 0xAB)},
                        elf_test::Note{"QDLQL", 1, std::vector<u8>(6, 1)}});  // description too short
  const std::vector<u8> image = elf_test::BuildImage(recipe);
  plat::ModuleVersion v;
  EXPECT_FALSE(plat::ParseModuleVersion(image.data(), image.size(), &v));
}

// Runs both TEST_P bodies on seven layouts. The two Segments cases have use_sections off, so the
// note must be found without a section table.
INSTANTIATE_TEST_SUITE_P(Layouts, ModuleVersionImage,
                         ::testing::Values(ImageCase{"Elf64Le", true, false, true, 4},
                                           ImageCase{"Elf64Be", true, true, true, 4},
                                           ImageCase{"Elf32Le", false, false, true, 4},
                                           ImageCase{"Elf32Be", false, true, true, 4},
                                           ImageCase{"Elf64Aligned8", true, false, true, 8},
                                           ImageCase{"Elf64Segments", true, false, false, 4},
                                           ImageCase{"Elf32BeSegments", false, true, false, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Uses the recipe's defaults, which the tests below rely on being a 64-bit little-endian image
// with sections, because they patch fixed offsets of that layout.
std::vector<u8> VersionImage() {
  elf_test::ImageRecipe recipe;
  recipe.areas.push_back({elf_test::VersionNote(1, 2, 3, 4)});
  return elf_test::BuildImage(recipe);
}

TEST(ModuleVersionDamage, HostileHeadersAreRefused) {
  const std::vector<u8> good = VersionImage();
  plat::ModuleVersion v;
  // Proves that the untouched image parses, so a refusal below is due to the patched bytes.
  ASSERT_TRUE(plat::ParseModuleVersion(good.data(), good.size(), &v));

  struct Damage {
    const char* what;
    std::size_t at;
    std::vector<u8> bytes;
  };
  // In the ELF header byte 4 is the class and byte 5 the byte order, and 1 and 2 are the valid
  // values of both. Offset 58 holds the section entry size, where 8 is far below the 64 bytes of a
  // 64-bit entry. The table offset becomes 0x7FFFFFFFFFFFFFF0, so adding even one entry's size
  // overflows a signed 64-bit value.
  const std::vector<Damage> damages = {
      {"not ELF", 0, {'M', 'Z'}},
      {"unknown class", 4, {3}},
      {"unknown byte order", 5, {0}},
      {"section table past the end", elf_test::ShoffAt(true), {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"section count past the end", elf_test::ShnumAt(true), {0xFF, 0xFF}},
      {"section entry too small", 58, {8, 0}},
  };
  for (const Damage& d : damages) {
    // A fresh copy for each case, so the damages do not add up.
    std::vector<u8> image = good;
    std::copy(d.bytes.begin(), d.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(d.at));
    EXPECT_FALSE(plat::ParseModuleVersion(image.data(), image.size(), &v)) << d.what;
  }
  EXPECT_FALSE(plat::ParseModuleVersion(nullptr, 100, &v));
  EXPECT_FALSE(plat::ParseModuleVersion(good.data(), 0, &v));
}

TEST(ModuleVersionDamage, NoteSizesPointingOutsideTheSectionAreRefused) {
  std::vector<u8> image = VersionImage();
  // The first (only) note area starts at the first 8-aligned offset after the header.
  const std::size_t note_at = 64;
  // The name QDLQL and its terminating zero make 6 bytes. The check stops the test if the note is
  // not where the patches below expect it.
  ASSERT_EQ(image[note_at], 6u);  // namesz
  for (u8 field : {0, 4}) {       // namesz, descsz
    std::vector<u8> bad = image;
    // Byte 3 is the top byte of a little-endian u32, so the name size 6 turns into 0x7F000006, far
    // beyond the image.
    bad[note_at + field + 3] = 0x7F;
    plat::ModuleVersion v;
    EXPECT_FALSE(plat::ParseModuleVersion(bad.data(), bad.size(), &v)) << int{field};
  }
}

TEST(ModuleVersionDamage, ExtendedSectionNumberingIsRead) {
  elf_test::ImageRecipe recipe;
  recipe.areas.push_back({elf_test::VersionNote(4, 3, 2, 1)});
  std::vector<u8> image = elf_test::BuildImage(recipe);
  // Move the count into section 0's size (e_shnum 0), as very large objects do.
  const std::size_t shoff = image[40] | (image[41] << 8);
  // The size field lies 32 bytes into a 64-bit section header. The count 2 covers section 0 itself
  // and the note's section.
  image[shoff + 32] = 2;
  image[60] = 0;
  image[61] = 0;
  plat::ModuleVersion v;
  ASSERT_TRUE(plat::ParseModuleVersion(image.data(), image.size(), &v));
  EXPECT_EQ(Parts(v), "4.3.2.1");
}

TEST(ModuleVersionDamage, FilesThatAreNotModulesGiveNoVersion) {
  fixtures::TempDir dir;
  plat::ModuleVersion v;
  EXPECT_FALSE(plat::ReadNativeModuleVersion(dir.path(), &v)) << "a folder";
  EXPECT_FALSE(plat::ReadNativeModuleVersion(dir.WriteFile("empty.dll", ""), &v));
  EXPECT_FALSE(plat::ReadNativeModuleVersion(dir.WriteFile("text.dll", "just some text, not a module"), &v));
  EXPECT_FALSE(plat::ReadNativeModuleVersion(dir.Child("missing.dll"), &v));
  const std::string fifo = dir.Child("fifo.dll");
  // Checked with ASSERT, because without the FIFO the next line would pass merely for a missing
  // file. A plain blocking open for reading would wait here until a writer came.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(plat::ReadNativeModuleVersion(fifo, &v)) << "a FIFO neither blocks nor counts";
}

}  // namespace
