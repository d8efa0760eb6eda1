// Tests of the language texts: lookup by key and language with the English and
// string-table fallbacks, language choice by system and brand, the extra
// languages of the file, fonts, damaged files and the shipped language file.
#include "core/clanguage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/app_folders.h"
#include "core/language_codes.h"
#include "platform/folders.h"
#include "platform/logger.h"
#include "platform/system_language.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"

namespace {

std::string Win(const std::string& native) {
  std::string out = "C:" + native;
  for (char& c : out) c = c == '/' ? '\\' : c;
  return out;
}

constexpr u16 kEnglishUs = 0x0409;

const char kJapaneseCamera[] = "\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9";  // カメラ

std::string SampleFile(const std::string& extra_languages = "") {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<Root>\n"
             "  <IDS_CAMERA><EN>Camera</EN><FRA>Caméra</FRA><JPN>") +
         kJapaneseCamera +
         "</JPN><ARB>ARB-Camera</ARB><TC>TC-Camera</TC><KOR>KOR-Camera</KOR></IDS_CAMERA>\n"
         "  <IDS_X><EN>X in English</EN><FRA></FRA></IDS_X>\n"
         "  <IDS_ENGLISH_ONLY><EN>Only English</EN></IDS_ENGLISH_ONLY>\n"
         "  <IDS_NESTED><GROUP><EN>Nested English</EN><FRA>Imbriqué</FRA></GROUP></IDS_NESTED>\n"
         "  <IDS_MARKUP><EN>a &amp; b &lt;c&gt; <![CDATA[<d>]]></EN></IDS_MARKUP>\n"
         "  <IDS_NEW_LANGUAGE>" +
         extra_languages +
         "</IDS_NEW_LANGUAGE>\n"
         "</Root>\n";
}

std::string Korean(int n, int primary = 18, int sub = 1) {
  const std::string s = std::to_string(n);
  return "<LAN_NAME_" + s + ">Korean " + s + "</LAN_NAME_" + s + ">" + "<LAN_OS_PRIID_" + s + ">" +
         std::to_string(primary) + "</LAN_OS_PRIID_" + s + ">" + "<LAN_OS_SUBID_" + s + ">" + std::to_string(sub) +
         "</LAN_OS_SUBID_" + s + ">" + "<LAN_XMLID_" + s + ">KOR</LAN_XMLID_" + s + ">" + "<LAN_FONT_" + s +
         ">Gulim</LAN_FONT_" + s + ">" + "<LAN_FONTCHARSET_" + s + ">129</LAN_FONTCHARSET_" + s + ">";
}

class LanguageTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_windows_ = g_strWindowsFolder;
    saved_program_ = g_strProgramFolder;
    std::filesystem::create_directories(dir_.Child("windows"));
    g_strWindowsFolder = Win(dir_.Child("windows")) + "\\";
    g_strProgramFolder = Win(dir_.path()) + "\\";
    plat::SetSystemLangIdForTesting(kEnglishUs);
    plat::SetLogSinkForTesting([this](std::string_view line) { log_.emplace_back(line); });
  }
  void TearDown() override {
    plat::SetLogSinkForTesting(nullptr);
    plat::SetSystemLangIdForTesting(std::nullopt);
    g_strWindowsFolder = saved_windows_;
    g_strProgramFolder = saved_program_;
  }
  std::string WriteLanguageFile(const std::string& body) {
    return Win(dir_.WriteFile(kLanguageFileName, body));
  }
  void WriteBrand(const std::string& lang) { dir_.WriteFile("windows/QENBRAND.INI", "[General]\nLang=" + lang + "\n"); }
  bool Logged(const std::string& part) const {
    for (const std::string& line : log_) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  fixtures::TempDir dir_;
  std::vector<std::string> log_;
  std::string saved_windows_, saved_program_;
};

struct SystemCase {
  const char* name;
  u16 lang_id;
  bool with_korean;
  int language_index;
  BOOL right_to_left;
  const char* camera;
};

class LanguageBySystem : public LanguageTexts, public ::testing::WithParamInterface<SystemCase> {};

TEST_P(LanguageBySystem, ChoosesTheLanguageAndItsTexts) {
  const SystemCase& c = GetParam();
  WriteLanguageFile(SampleFile(c.with_korean ? Korean(1) : ""));
  plat::SetSystemLangIdForTesting(c.lang_id);
  CLanguage language(-1);
  ASSERT_TRUE(language.LoadDefault());
  EXPECT_EQ(language.languageIndex, c.language_index);
  EXPECT_EQ(language.rightToLeft, c.right_to_left);
  EXPECT_EQ(language.GetText("IDS_CAMERA", 7004), c.camera);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, LanguageBySystem,
    ::testing::Values(SystemCase{"English", 0x0409, false, 0, FALSE, "Camera"},
                      SystemCase{"French", 0x040c, false, 3, FALSE, "Cam\xC3\xA9ra"},
                      SystemCase{"Arabic", 0x0401, false, 10, TRUE, "ARB-Camera"},
                      SystemCase{"Japanese", 0x0411, false, 5, FALSE, kJapaneseCamera},
                      SystemCase{"ChineseTaiwan", 0x0404, false, 2, FALSE, "TC-Camera"},
                      SystemCase{"ChineseMacau", 0x1404, false, 0, FALSE, "Camera"},
                      SystemCase{"KoreanWithoutEntry", 0x0412, false, 0, FALSE, "Camera"},
                      SystemCase{"KoreanWithEntry", 0x0412, true, 20, FALSE, "KOR-Camera"},
                      SystemCase{"GermanWithoutText", 0x0407, false, 4, FALSE, "Camera"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LanguageTexts, FallsBackToEnglishThenToTheStringTable) {
  WriteLanguageFile(SampleFile());
  plat::SetSystemLangIdForTesting(0x040c);  // French
  CLanguage language(-1);
  ASSERT_TRUE(language.LoadDefault());
  EXPECT_EQ(language.GetText("IDS_X", 0), "X in English") << "an empty French text";
  EXPECT_EQ(language.GetText("IDS_ENGLISH_ONLY", 0), "Only English");
  EXPECT_EQ(language.GetText("IDS_NO_SUCH_KEY", 7030), "Audio");
  EXPECT_EQ(language.GetText("IDS_NO_SUCH_KEY", 0), "");
  EXPECT_EQ(language.GetText("IDS_NO_SUCH_KEY", 1), "") << "an id the table lacks";
  EXPECT_EQ(language.GetText("IDS_MARKUP", 0), "a & b <c> <d>");
  std::string out;
  language.GetString2(out, "IDS_NESTED", "GROUP", 0);
  EXPECT_EQ(out, "Imbriqu\xC3\xA9");
  language.GetString2(out, "IDS_NESTED", "", 7004);
  EXPECT_EQ(out, "Camera") << "without a sub-key the language is looked for right below the key";
  language.GetString2(out, "IDS_NESTED", "NONE", 7004);
  EXPECT_EQ(out, "Camera");
  language.GetEnglishText3(out, "IDS_NESTED", "GROUP");
  EXPECT_EQ(out, "Nested English");
}

TEST_F(LanguageTexts, BrandFileForcesTheLanguage) {
  WriteLanguageFile(SampleFile(Korean(1)));
  WriteBrand("jpn");  // any case
  CLanguage language(-1);
  ASSERT_TRUE(language.LoadDefault());
  EXPECT_EQ(language.languageIndex, 5);
  EXPECT_EQ(language.GetText("IDS_CAMERA", 0), kJapaneseCamera);
  ASSERT_NE(language.font, nullptr);
  EXPECT_EQ(language.font->face, "MS UI Gothic");
  EXPECT_EQ(language.font->weight, 300);
  EXPECT_EQ(language.font->charset, 128);
  EXPECT_EQ(language.font->height, -12);
  EXPECT_EQ(language.GetLanguageCode3(), "JPN");
  EXPECT_EQ(language.GetLocaleName(), "jpn");

  WriteBrand("Kor");  // an extra language's code
  CLanguage korean(-1);
  ASSERT_TRUE(korean.LoadDefault());
  EXPECT_EQ(korean.languageIndex, 20);
  EXPECT_EQ(korean.tableIndex, 0);
  EXPECT_EQ(korean.GetText("IDS_CAMERA", 0), "KOR-Camera");
  ASSERT_NE(korean.font, nullptr);
  EXPECT_EQ(korean.font->face, "Gulim");
  EXPECT_EQ(korean.font->charset, 129);
  EXPECT_EQ(korean.font->weight, 500);
  EXPECT_EQ(korean.GetLanguageCode3(), "ENG") << "the defaults of an entry without them";
  EXPECT_EQ(korean.GetLocaleName(), "english");

  WriteBrand("XYZ");  // no match: the system decides
  plat::SetSystemLangIdForTesting(0x040d);
  CLanguage hebrew(-1);
  ASSERT_TRUE(hebrew.LoadDefault());
  EXPECT_EQ(hebrew.languageIndex, 11);
  EXPECT_TRUE(hebrew.rightToLeft);
}

TEST_F(LanguageTexts, BrandLanguageReadsGeneralLangFromTheWindowsFolder) {
  EXPECT_EQ(ReadBrandLanguageCode(), "") << "no file";
  dir_.WriteFile("windows/QENBRAND.INI", "[Other]\nLang=JPN\n");
  EXPECT_EQ(ReadBrandLanguageCode(), "");
  WriteBrand("  rus  ");
  EXPECT_EQ(ReadBrandLanguageCode(), "rus");
  WriteBrand(std::string(40, 'A'));
  EXPECT_EQ(ReadBrandLanguageCode().size(), 32u);
  EXPECT_EQ(FindLanguageCodeIndex("gem"), 4);
  EXPECT_EQ(FindLanguageCodeIndex("en"), 0);
  EXPECT_EQ(FindLanguageCodeIndex("ENG"), -1);
}

TEST_F(LanguageTexts, ExtraLanguagesStopAtTheFirstMissingName) {
  const std::string third_missing = Korean(1, 18, 1) + Korean(2, 30, 2) + Korean(4, 31, 1);
  WriteLanguageFile(SampleFile(third_missing));
  CLanguage language(-1);
  ASSERT_TRUE(language.LoadDefault());
  ASSERT_EQ(language.languages.size(), 2u);
  EXPECT_EQ(language.languages[1].name, "Korean 2");
  EXPECT_EQ(language.FindLanguage(30, 2), 1);
  EXPECT_EQ(language.FindLanguage(31, 1), -1);
  EXPECT_EQ(language.languages[0].fontCharset, 129);
  EXPECT_EQ(language.languages[0].xmlCode, "KOR");
}

TEST_F(LanguageTexts, LanguageWithoutIdsStopsTheLaterOnesAndIsLogged) {
  const std::string second_without_ids =
      Korean(1) + "<LAN_NAME_2>Nameless</LAN_NAME_2><LAN_XMLID_2>NML</LAN_XMLID_2>" + Korean(3, 40, 1);
  WriteLanguageFile(SampleFile(second_without_ids));
  CLanguage language(-1);
  ASSERT_TRUE(language.LoadDefault());
  ASSERT_EQ(language.languages.size(), 2u);
  EXPECT_EQ(language.languages[1].primaryLangId, 0);
  EXPECT_EQ(language.FindLanguage(40, 1), -1);
  EXPECT_TRUE(Logged("has no system language id"));
  EXPECT_TRUE(Logged("(Korean 3) skipped"));
}

struct BrokenCase {
  const char* name;
  std::string body;
};

class LanguageFileBroken : public LanguageTexts, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(LanguageFileBroken, LeavesTheObjectUnloadedAndTheStringTableAnswers) {
  const std::string path = WriteLanguageFile(GetParam().body);
  CLanguage language(-1);
  EXPECT_FALSE(language.Load(path.c_str(), -1));
  EXPECT_FALSE(language.IsLoaded());
  EXPECT_EQ(language.languageIndex, -1) << "the language is not chosen";
  EXPECT_EQ(language.font, nullptr);
  EXPECT_EQ(language.GetText("IDS_CAMERA", 7004), "Camera");
  EXPECT_EQ(language.GetText("IDS_CAMERA", 0), "");
  EXPECT_TRUE(Logged("language file")) << "one diagnostics line says why";
}

INSTANTIATE_TEST_SUITE_P(Files, LanguageFileBroken,
                         ::testing::Values(BrokenCase{"Unterminated", "<Root><IDS_CAMERA><EN>Camera</EN>"},
                                           BrokenCase{"Empty", ""},
                                           BrokenCase{"NotXml", "Camera=Kamera\n"},
                                           BrokenCase{"MismatchedTags", "<Root><IDS_CAMERA></Root>"},
                                           BrokenCase{"BinaryJunk", std::string("\0\x01\xff<Root/>", 10)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LanguageTexts, MissingFileLeavesTheObjectUnloaded) {
  CLanguage language(-1);
  EXPECT_FALSE(language.LoadDefault());
  EXPECT_FALSE(language.Load(nullptr, -1));
  EXPECT_FALSE(language.Load("", -1));
  EXPECT_EQ(language.GetText("IDS_AUDIO", 7030), "Audio");
  EXPECT_TRUE(Logged("is missing"));
}

TEST_F(LanguageTexts, ExternalEntitiesAreNeverResolved) {
  const std::string secret = dir_.WriteFile("secret.txt", "SECRET");
  WriteLanguageFile("<?xml version=\"1.0\"?>\n<!DOCTYPE Root [<!ENTITY ext SYSTEM \"file://" + secret +
                    "\">]>\n<Root><IDS_CAMERA><EN>&ext;</EN></IDS_CAMERA></Root>\n");
  CLanguage language(-1);
  ASSERT_TRUE(language.LoadDefault());
  EXPECT_EQ(language.GetText("IDS_CAMERA", 0).find("SECRET"), std::string::npos);
}

TEST_F(LanguageTexts, TextsStayUtf8WhateverTheFileEncoding) {
  // A Latin-1 file is read into UTF-8; nothing is converted to a code page.
  WriteLanguageFile("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Root><IDS_CAMERA><EN>Cam\xE9ra</EN>"
                    "</IDS_CAMERA></Root>");
  CLanguage language(-1);
  ASSERT_TRUE(language.LoadDefault());
  EXPECT_EQ(language.GetText("IDS_CAMERA", 0), "Cam\xC3\xA9ra");
  EXPECT_EQ(language.CodePageCharset(), 0);
}

TEST_F(LanguageTexts, DeeplyNestedFileDoesNotExhaustTheStack) {
  std::string body = "<Root><IDS_CAMERA><EN>";
  for (int i = 0; i < 200000; ++i) body += "<a>";
  body += "deep";
  for (int i = 0; i < 200000; ++i) body += "</a>";
  body += "</EN></IDS_CAMERA></Root>";
  WriteLanguageFile(body);
  CLanguage language(-1);
  ASSERT_TRUE(language.LoadDefault());
  EXPECT_EQ(language.GetText("IDS_CAMERA", 0), "deep");
}

TEST_F(LanguageTexts, ExplicitIndexesAndCloseFollowTheirRules) {
  WriteLanguageFile(SampleFile(Korean(1)));
  CLanguage language(-1);
  ASSERT_TRUE(language.Load((g_strProgramFolder + kLanguageFileName).c_str(), 19));
  EXPECT_EQ(language.languageIndex, 19);
  EXPECT_TRUE(language.rightToLeft);
  EXPECT_EQ(language.GetLanguageCode3(), "ENG");
  language.SelectByIndex(20, 5);  // no such entry
  EXPECT_EQ(language.languageIndex, 0);
  EXPECT_EQ(language.LanguageCode(20, 5), "EN");
  EXPECT_EQ(language.LanguageCode(20, 0), "KOR");
  EXPECT_EQ(language.LanguageCode(-3, 0), "EN");
  EXPECT_EQ(language.LanguageCode(7, 0), "PTU");

  CLanguage above(-1);
  ASSERT_TRUE(above.Load((g_strProgramFolder + kLanguageFileName).c_str(), 21));
  EXPECT_EQ(above.languageIndex, 0);

  language.Close();
  EXPECT_FALSE(language.IsLoaded());
  EXPECT_EQ(language.languageIndex, 0);
  EXPECT_TRUE(language.languages.empty());
  EXPECT_EQ(language.font, nullptr);
  EXPECT_EQ(language.GetText("IDS_CAMERA", 7004), "Camera");
  // The object can load again after Close.
  EXPECT_TRUE(language.LoadDefault());
  EXPECT_EQ(language.GetText("IDS_CAMERA", 0), "Camera");
}

TEST_F(LanguageTexts, FontsComeFromTheLanguageTable) {
  WriteLanguageFile(SampleFile("<LAN_NAME_1>Faceless</LAN_NAME_1><LAN_OS_PRIID_1>18</LAN_OS_PRIID_1>"
                               "<LAN_OS_SUBID_1>1</LAN_OS_SUBID_1>"));
  CLanguage language(-1);
  ASSERT_TRUE(language.LoadDefault());
  language.DefaultFont(1, 0);
  EXPECT_EQ(language.font->face, "\xE5\xAE\x8B\xE4\xBD\x93") << "SimSun in Chinese, UTF-8";
  EXPECT_EQ(language.font->charset, 134);
  EXPECT_EQ(language.font->pitchAndFamily, 0x32);
  language.DefaultFont(10, 0);
  EXPECT_EQ(language.font->face, "Simplified Arabic");
  language.DefaultFont(20, 0);  // an entry without a face or character set
  EXPECT_EQ(language.font->face, "System");
  EXPECT_EQ(language.font->charset, 1);
  EXPECT_TRUE(language.FontInstalled(204, "Arial"));
  EXPECT_FALSE(language.FontInstalled(128, "Arial"));
  EXPECT_FALSE(language.FontInstalled(1, nullptr));
  language.DeleteFont();
  EXPECT_EQ(language.font, nullptr);
}

TEST(CodePageCharset, FollowsTheCodePageTable) {
  struct Case {
    u32 page;
    u8 charset;
  };
  for (const Case& c : {Case{932, 128}, Case{50221, 128}, Case{949, 129}, Case{54936, 134}, Case{20003, 136},
                        Case{1253, 161}, Case{1254, 162}, Case{38598, 177}, Case{709, 178}, Case{866, 204},
                        Case{874, 222}, Case{1252, 0}, Case{65001, 0}, Case{57005, 0}, Case{1142, 0}, Case{12345, 1},
                        Case{0, 1}}) {
    EXPECT_EQ(CharsetOfCodePage(c.page), c.charset) << c.page;
  }
}

TEST(SystemLanguage, LocaleNamesGiveWindowsLanguageIds) {
  struct Case {
    const char* locale;
    u16 lang_id;
  };
  for (const Case& c : {Case{"ja_JP.UTF-8", 0x0411}, Case{"zh_TW.Big5", 0x0404}, Case{"zh_CN", 0x0804},
                        Case{"zh_HK", 0x0c04}, Case{"zh_SG", 0x1004}, Case{"zh", 0x0804}, Case{"pt_PT@euro", 0x0816},
                        Case{"pt_BR", 0x0416}, Case{"ar_EG.UTF-8", 0x0401}, Case{"C", 0x0409},
                        Case{"POSIX", 0x0409}, Case{"", 0x0409}, Case{"xx_YY", 0x0409}, Case{"DE_de", 0x0407}}) {
    EXPECT_EQ(plat::LangIdFromLocaleName(c.locale), c.lang_id) << c.locale;
  }
}

// The language file shipped beside the library: well-formed, an English text for
// every key, and the German selection working.
TEST_F(LanguageTexts, ShippedLanguageFileHoldsEveryKey) {
  const std::string shipped = fixtures::BinFolder() + kLanguageFileName;  // the build's program folder
  ASSERT_TRUE(std::filesystem::exists(shipped)) << shipped;
  std::ifstream in(shipped, std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  WriteLanguageFile(body);
  plat::SetSystemLangIdForTesting(0x0407);
  CLanguage language(-1);
  ASSERT_TRUE(language.LoadDefault());
  EXPECT_EQ(language.languageIndex, 4);
  EXPECT_EQ(language.GetText("IDS_CAMERA", 7004), "Kamera");
  EXPECT_EQ(language.GetText("IDS_CLOSE", 0), "Schlie\xC3\x9F" "en");
  for (const char* key :
       {"IDS_ACTIVE_TIME", "IDS_ADDRESS_HELP", "IDS_AUDIO", "IDS_AUTHORITY_FAIL", "IDS_BACKUP_TO", "IDS_CAMERA",
        "IDS_CAMERAS", "IDS_CANCEL", "IDS_CANT_FIND_NVR", "IDS_CLOSE", "IDS_CONNECT", "IDS_CONNECTINGDLG_TITLE",
        "IDS_CONNECT_FAIL", "IDS_DEFAULT", "IDS_DEFAULT_ID", "IDS_DISCONNECT_NVR", "IDS_DVR",
        "IDS_DVRCLIENT_DLG_CAPTION", "IDS_END_TIME", "IDS_ENTER_ID", "IDS_ENTER_ID_PWD", "IDS_ENTER_IP", "IDS_ERROR",
        "IDS_FILES", "IDS_GET_HOST_LIST", "IDS_HOST_LIST", "IDS_HOST_TYPE", "IDS_ID", "IDS_INSTALL_CODEC_FIRST",
        "IDS_INVALID_ID", "IDS_INVALID_ID_PWD", "IDS_INVALID_IP", "IDS_IP", "IDS_IP_DEVICE", "IDS_LENGTH",
        "IDS_LOG_FILE", "IDS_MDB_COUNT", "IDS_MERGE_TO", "IDS_NODE_NAME", "IDS_NVRCLIENT_DLG_CAPTION",
        "IDS_OBJIDX_COUNT", "IDS_OK", "IDS_OVERFLOW_MAX_USER", "IDS_PASSWORD", "IDS_PORT", "IDS_SAVE_CHAP",
        "IDS_SAVE_PWD", "IDS_SECOND", "IDS_START_TIME", "IDS_USERID", "IDS_USER_NAME", "IDS_VERSION_TOO_OLD",
        "IDS_VIDEO_SERVER", "IDS_VIEW_BACKUP_LOG", "IDS_VIEW_DELETE_LOG", "IDS_VIEW_MERGE_LOG", "IDS_WAITTING_HELP",
        "IDS_WAIT_TIME", "IDS_WARNING"}) {
    std::string english;
    language.GetEnglishText(english, key);
    EXPECT_FALSE(english.empty()) << key;
    EXPECT_FALSE(language.GetText(key, 0).empty()) << key;
  }
  ASSERT_EQ(language.languages.size(), 1u);
  EXPECT_EQ(language.languages[0].xmlCode, "KOR");
}

}  // namespace
