/*
 * Checks the text helpers: ParseGUID accepts either letter case and FormatGUID writes upper case
 * inside braces; QtFilterText turns alternating description|pattern lists into Qt filter strings;
 * ParseFilters splits them into records; AdditionalParameter finds one key in a list of key=value
 * pairs.
 */
#include "larkspur/api/larkspur_text.h"

#include <gtest/gtest.h>

namespace {

TEST(LarkspurText, GuidsParseAndFormat) {
  const auto guid = common::ParseGUID("{54f52a9c-F2ED-4BF7-B90E-0831BABA3099}");
  ASSERT_TRUE(guid);
  EXPECT_EQ(guid->D1, 0x54F52A9Cu);
  EXPECT_EQ(guid->D2, 0xF2EDu);
  EXPECT_EQ(guid->D3, 0x4BF7u);
  EXPECT_EQ(guid->D4[0], 0xB9);
  EXPECT_EQ(guid->D4[7], 0x99);
  // The input has lower-case digits in its first group, and the output has upper case, so
  // formatting does not echo the input text.
  EXPECT_EQ(common::FormatGUID(*guid), "{54F52A9C-F2ED-4BF7-B90E-0831BABA3099}");
  // The rejected texts are empty, unbraced, one digit short in the last group, '+' as a separator,
  // and a non-hex final digit.
  for (const char* bad :
       {"", "54F52A9C-F2ED-4BF7-B90E-0831BABA3099", "{54F52A9C-F2ED-4BF7-B90E-0831BABA309}",
        "{54F52A9C-F2ED-4BF7-B90E+0831BABA3099}", "{54F52A9C-F2ED-4BF7-B90E-0831BABA309G}"})
    EXPECT_FALSE(common::ParseGUID(bad)) << bad;
}

TEST(LarkspurText, FiltersBecomeQtFilters) {
  struct Case {
    const char* in;
    const char* qt;
  } cases[] = {
      {"JPG files (*.jpg)|*.jpg|BMP files (*.bmp)|*.bmp|PNG Files (*.png)|*.png",
       "JPG files (*.jpg) (*.jpg);;BMP files (*.bmp) (*.bmp);;PNG Files (*.png) (*.png)"},
      {"All image files|*.jpg;*.jpeg; *.tif", "All image files (*.jpg *.jpeg *.tif)"},
      {"Everything", "Everything (*)"},
      {"", ""},
      {"|*.txt", "*.txt (*.txt)"},
  };
  // Each pattern list separated by ';' is joined with single spaces after its blanks are dropped.
  // A description without patterns gets "(*)", and an empty description takes the pattern text.
  for (const Case& c : cases)
    EXPECT_EQ(common::QtFilterText(c.in), c.qt) << c.in;
  const auto filters = common::ParseFilters("A|*.a;*.b|B|*.c");
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].Patterns, (std::vector<std::string>{"*.a", "*.b"}));
  EXPECT_EQ(filters[1].Description, "B");
}

TEST(LarkspurText, AdditionalParameters) {
  EXPECT_EQ(common::AdditionalParameter("UIDPIScaling=144", "UIDPIScaling").value_or(""), "144");
  EXPECT_EQ(common::AdditionalParameter("A=1\nUIDPIScaling = 120;B=2", "UIDPIScaling").value_or(""),
            "120");
  // The key must match whole, so a longer name that starts with it does not count.
  EXPECT_FALSE(common::AdditionalParameter("UIDPIScalingX=1", "UIDPIScaling"));
  EXPECT_FALSE(common::AdditionalParameter("", "UIDPIScaling"));
}

}  // namespace
