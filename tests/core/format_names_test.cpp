/*
 * Checks that output format names and TIFF compression names parse whatever their letter case and
 * separators, and that printed names read back. It also checks that file extensions map to formats
 * and that SimplifiedName strips separators. Each parser fills an out-parameter and returns
 * whether it recognised the text. The tests seed that parameter with a value other than the one
 * expected, so a write is visible and a refusal can be shown to leave it alone.
 */
#include "core/format_names.h"

#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "core/process_types.h"

namespace {

TEST(FormatNames, OutputFormatsByNameInAnySpelling) {
  const struct {
    const char* text;
    core::TOutputFormat format;
  } accepted[] = {
      {"jpeg", core::ofJPEG}, {"JPG", core::ofJPEG}, {"Jpeg", core::ofJPEG},
      {"png", core::ofPNG},   {"PNG", core::ofPNG},  {"bmp", core::ofBMP},
      {"tiff", core::ofTIFF}, {"TIF", core::ofTIFF}, {" t-i_f f ", core::ofTIFF},
  };
  for (const auto& c : accepted) {
    // The seed always differs from the expected format, so a parser that returned true without
    // writing would fail.
    core::TOutputFormat format = core::ofPNG;
    if (c.format == core::ofPNG) format = core::ofJPEG;
    EXPECT_TRUE(core::ParseOutputFormatName(c.text, format)) << c.text;
    EXPECT_EQ(format, c.format) << c.text;
  }
  // Separators are dropped but other letters are kept. So "p n g x" becomes "pngx" and is refused,
  // as are the near-misses "jpe" and "tiffs".
  for (const char* refused : {"", "gif", "jpe", "jpeg2000", "tiffs", "p n g x"}) {
    core::TOutputFormat format = core::ofBMP;
    EXPECT_FALSE(core::ParseOutputFormatName(refused, format)) << refused;
    EXPECT_EQ(format, core::ofBMP) << "left alone";
  }
  // Every printed name reads back as its format.
  for (core::TOutputFormat f : {core::ofJPEG, core::ofPNG, core::ofBMP, core::ofTIFF}) {
    // Again seeded with a different format. Each printed name must also appear in the list text
    // shown to users.
    core::TOutputFormat back = f == core::ofJPEG ? core::ofPNG : core::ofJPEG;
    ASSERT_TRUE(core::ParseOutputFormatName(core::OutputFormatName(f), back));
    EXPECT_EQ(back, f);
    EXPECT_NE(std::string(core::kOutputFormatNameList).find(core::OutputFormatName(f)),
              std::string::npos);
  }
}

// Only the extension of the last path part counts: "dir.png/a" is unknown, while "a.Jpe" is a
// JPEG. Unlike name parsing, a hyphen here is not dropped, so "a.t-if" is unknown. The format is
// only checked when the name is known.
TEST(FormatNames, OutputFormatOfAFileName) {
  const struct {
    const char* name;
    bool known;
    core::TOutputFormat format;
  } cases[] = {
      {"a.jpg", true, core::ofJPEG},       {"a.JPEG", true, core::ofJPEG},
      {"dir/a.Jpe", true, core::ofJPEG},   {"a.png", true, core::ofPNG},
      {"a.bmp", true, core::ofBMP},        {"a.tif", true, core::ofTIFF},
      {"/x.y/a.TIFF", true, core::ofTIFF}, {"a.gif", false, core::ofJPEG},
      {"a", false, core::ofJPEG},          {"dir.png/a", false, core::ofJPEG},
      {"a.", false, core::ofJPEG},         {"a.t-if", false, core::ofJPEG},
  };
  for (const auto& c : cases) {
    core::TOutputFormat format = core::ofJPEG;
    EXPECT_EQ(core::OutputFormatOfFileName(c.name, format), c.known) << c.name;
    if (c.known) {
      EXPECT_EQ(format, c.format) << c.name;
    }
  }
}

TEST(FormatNames, AllSixTiffCompressionsInAnySpelling) {
  // Short names in the order of the window's list, whose item texts name the same methods.
  const char* const names[6] = {"lzw", "packbits", "deflate", "adobe-deflate", "jpeg", "none"};
  const char* const item_words[6] = {"LZW", "PACKBITS", "DEFLATE", "ADOBE DEFLATE", "JPEG", "No"};
  for (int32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(core::TiffCompressionName(i), names[i]);
    // rfind starting at position 0 can only match at the start, so this checks that the list item
    // begins with the word.
    EXPECT_EQ(std::string(core::kTiffCompressionNames[i]).rfind(item_words[i], 0), 0u);
    std::string upper = names[i];
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& spelling : {std::string(names[i]), upper}) {
      int32_t index = -1;
      EXPECT_TRUE(core::ParseTiffCompressionName(spelling, index)) << spelling;
      EXPECT_EQ(index, i);
    }
    EXPECT_NE(std::string(core::kTiffCompressionNameList).find(names[i]), std::string::npos);
  }
  // The spellings the two commands used to disagree on.
  for (const char* text : {"Adobe-Deflate", "adobedeflate", "ADOBE_DEFLATE", "adobe deflate"}) {
    int32_t index = -1;
    EXPECT_TRUE(core::ParseTiffCompressionName(text, index)) << text;
    EXPECT_EQ(index, 3) << text;
  }
  // Seeded with 5 so that each refusal can be seen to leave the index alone.
  int32_t index = 5;
  for (const char* refused : {"", "zip", "lzw2", "adobe", "ccitt"}) {
    EXPECT_FALSE(core::ParseTiffCompressionName(refused, index)) << refused;
    EXPECT_EQ(index, 5);
  }
  EXPECT_EQ(core::TiffCompressionName(-1), nullptr);
  EXPECT_EQ(core::TiffCompressionName(6), nullptr);
}

// Lower-cases, and drops hyphens, spaces, underscores and degree signs.
TEST(FormatNames, SimplifiedNameDropsSeparatorsAndDegreeSigns) {
  EXPECT_EQ(core::SimplifiedName("Center-Bottom"), "centerbottom");
  EXPECT_EQ(core::SimplifiedName("Rotate 90°"), "rotate90");
  EXPECT_EQ(core::SimplifiedName("a_B c-D"), "abcd");
  EXPECT_EQ(core::SimplifiedName(""), "");
}

}  // namespace
