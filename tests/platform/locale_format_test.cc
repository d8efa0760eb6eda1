// The locale's short date and 24-hour time texts, in the "C" locale (set by
// the test) and, when the machine has it, a locale with another date order.
#include "platform/locale_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

class LocaleFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::setlocale(LC_TIME, nullptr);
    saved_ = old != nullptr ? old : "C";
    std::setlocale(LC_TIME, "C");
  }
  void TearDown() override { std::setlocale(LC_TIME, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST_F(LocaleFormatTest, CLocaleTexts) {
  EXPECT_EQ(plat::FormatShortDate(2024, 1, 31), "01/31/24");
  EXPECT_EQ(plat::FormatShortDate(2024, 2, 29), "02/29/24");
  EXPECT_EQ(plat::FormatTime24(0, 0, 0), "00:00:00");
  EXPECT_EQ(plat::FormatTime24(23, 5, 9), "23:05:09");
}

TEST_F(LocaleFormatTest, InvalidValuesGiveEmptyTexts) {
  struct Date { int y, m, d; };
  const Date dates[] = {{2024, 0, 1}, {2024, 13, 1}, {2024, 1, 0}, {2023, 2, 29}, {0, 1, 1}, {10000, 1, 1}};
  for (const Date& d : dates) EXPECT_EQ(plat::FormatShortDate(d.y, d.m, d.d), "") << d.y << "-" << d.m << "-" << d.d;
  EXPECT_EQ(plat::FormatTime24(24, 0, 0), "");
  EXPECT_EQ(plat::FormatTime24(0, 60, 0), "");
  EXPECT_EQ(plat::FormatTime24(0, 0, -1), "");
}

TEST_F(LocaleFormatTest, FollowsTheChosenLocale) {
  if (std::setlocale(LC_TIME, "de_DE.UTF-8") == nullptr && std::setlocale(LC_TIME, "en_GB.UTF-8") == nullptr) {
    GTEST_SKIP() << "no day-first locale installed";
  }
  const std::string date = plat::FormatShortDate(2024, 1, 31);
  EXPECT_EQ(date.find("31"), 0u) << date;  // day first
  EXPECT_EQ(plat::FormatTime24(13, 4, 5), "13:04:05");
}

}  // namespace
