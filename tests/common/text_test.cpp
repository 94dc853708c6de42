/*
 * Checks the conversions between UTF-8, UTF-16 as code units or as byte strings in either byte
 * order, and Windows-1252, including what invalid input turns into.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, Utf16RoundTrip) {
  const std::string samples[] = {"plain", "Grüße", "Привет", "日本語", "emoji 😀", ""};
  for (const auto& s : samples) {
    EXPECT_EQ(common::Utf16ToUtf8(common::Utf8ToUtf16(s)), s);
    EXPECT_EQ(common::Utf16LeBytesToUtf8(common::Utf8ToUtf16LeBytes(s)), s);
  }
  // Little-endian bytes put the low byte first, so 'A' becomes 'A' followed by a zero byte.
  EXPECT_EQ(common::Utf8ToUtf16LeBytes("A"), std::string("A\0", 2));
  EXPECT_EQ(common::Utf16BeBytesToUtf8(std::string("\0A\0B", 4)), "AB");
}

TEST(Text, InvalidInputBecomesReplacementCharacter) {
  EXPECT_EQ(common::Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(common::Utf8ToUtf16("\xC3"), u"\xFFFD") << "truncated sequence at the end";
  EXPECT_EQ(common::Utf8ToUtf16("\xC0\x80"), u"\xFFFD") << "overlong encoding";
  EXPECT_EQ(common::Utf16LeBytesToUtf8(std::string("A\0B", 3)), "A") << "odd byte dropped";
}

TEST(Text, Windows1252) {
  EXPECT_EQ(common::Cp1252ToUtf8("caf\xE9 \x80"), "café €");
  bool lossless = false;
  EXPECT_EQ(common::Utf8ToCp1252("café €", &lossless), "caf\xE9 \x80");
  EXPECT_TRUE(lossless);
  // Each of the six letters with no Windows-1252 form becomes one '?', and lossless turns false.
  EXPECT_EQ(common::Utf8ToCp1252("Привет", &lossless), "??????");
  EXPECT_FALSE(lossless);
  EXPECT_TRUE(common::AllCodePointsAtMost("abc", 0x80));
  EXPECT_FALSE(common::AllCodePointsAtMost("©", 0x80));
}

}  // namespace
