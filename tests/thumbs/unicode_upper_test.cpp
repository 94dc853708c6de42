#include "thumbs/unicode_upper.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "tests/thumbs/thumbs_test_util.h"

namespace {

TEST(UpperCaseFull, Samples) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"photo.jpg", "PHOTO.JPG"},
      {"straße.jpg", "STRASSE.JPG"},             // ß has no single upper-case letter
      {"ﬁle", "FILE"},                           // ligature fi
      {"ŉ", "ʼN"},                               // apostrophe n
      {"фото_ёж.jpg", "ФОТО_ЁЖ.JPG"},            // Cyrillic
      {"σοφίας.png", "ΣΟΦΊΑΣ.PNG"},              // Greek, final sigma too
      {"ΐ", "\u0399\u0308\u0301"},               // three code points
      {"ǆ ǅ", "Ǆ Ǆ"},                            // title case maps to upper case
      {"i ı", "I I"},                            // no Turkish rules: dotless i maps to I
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},  // Deseret, outside the BMP
      {"日本語.jpg", "日本語.JPG"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(thumbs::UpperCaseFull(c.in), c.out) << c.in;
}

TEST(UpperCaseFull, MalformedBytesStayAsTheyAre) {
  // Distinct malformed names must not collapse into one key.
  EXPECT_EQ(thumbs::UpperCaseFull("a\xFF"
                                  "b"),
            "A\xFF"
            "B");
  EXPECT_EQ(thumbs::UpperCaseFull("a\xC3"), "A\xC3") << "cut sequence";
  EXPECT_EQ(thumbs::UpperCaseFull("\xC0\xAF"
                                  "x"),
            "\xC0\xAF"
            "X")
      << "overlong form";
  EXPECT_EQ(thumbs::UpperCaseFull("\xED\xA0\x80"), "\xED\xA0\x80") << "surrogate";
  EXPECT_NE(thumbs::UpperCaseFull("\xFE"), thumbs::UpperCaseFull("\xFF"));
}

// Every code point against Python's str.upper(), when Python has the table's Unicode version.
TEST(UpperCaseFull, MatchesPythonForEveryCodePoint) {
  std::string version;
  if (thumbs_test::RunPython("import unicodedata; print(unicodedata.unidata_version, end='')", {},
                             &version) != 0)
    GTEST_SKIP() << "no /usr/bin/python3";
  if (version != thumbs::UpperCaseUnicodeVersion())
    GTEST_SKIP() << "Python has Unicode " << version << ", the table "
                 << thumbs::UpperCaseUnicodeVersion();
  std::string expected;
  ASSERT_EQ(thumbs_test::RunPython("import sys\n"
                                   "out = []\n"
                                   "for cp in range(0x110000):\n"
                                   "    if 0xD800 <= cp < 0xE000: continue\n"
                                   "    out.append(chr(cp).upper())\n"
                                   "sys.stdout.buffer.write('\\n'.join(out).encode('utf-8'))\n",
                                   {}, &expected),
            0);
  size_t pos = 0;
  int mismatches = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    size_t end = expected.find('\n', pos + (cp == '\n' ? 1 : 0));
    if (end == std::string::npos) end = expected.size();
    const std::string want = expected.substr(pos, end - pos);
    pos = end + 1;
    std::string in;
    common::AppendUtf8(in, cp);
    if (thumbs::UpperCaseFull(in) != want && ++mismatches <= 10)
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(cp);
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
