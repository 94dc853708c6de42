/*
 * Tests the checks run on settings before a batch. FirstNonAsciiCharacter and CheckExifTextFields
 * guard the ASCII-only Exif tags and must agree with ChangeEXIFFields. CheckWatermarkFont asks
 * fontconfig about the face, CheckWatermarkPicture tries to open and decode the watermark, and
 * CheckRenameTemplate rejects templates containing '/'. Each check returns an empty optional while
 * its feature is off, and otherwise a problem whose text or Field is compared. The naming tests
 * trace how CreateNewFileName and RowOutputFileName fill {o}, {n} and {e}.
 */
#include "core/settings_checks.h"

#include <string>

#include <gtest/gtest.h>

#include "core/naming.h"
#include "core/pipeline.h"
#include "exif/exif_data.h"
#include "imageio/freeimage_guard.h"
#include "tests/support/testdata.h"

namespace {

using core::TProcessSettings;

TEST(SettingsChecks, FirstNonAsciiCharacterIsWholeOrItsOwnBadByte) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"(c) 2024 Jane", ""},
      {"\xC2\xA9 2024 Jane", "\xC2\xA9"},
      {"Caf\xC3\xA9 \xE2\x84\xA2", "\xC3\xA9"},
      {"snow \xE2\x98\x83", "\xE2\x98\x83"},
      {"emoji \xF0\x9F\x93\xB7!", "\xF0\x9F\x93\xB7"},
      {"latin-1 \xA9 byte", "\xA9"},  // not UTF-8
      {"cut \xE2\x84", "\xE2"},
  };
  // The first byte of 0x80 or above decides. A complete, valid UTF-8 sequence is returned whole;
  // otherwise only that byte is returned, as in the Latin-1 case and the cut sequence where only
  // the lead byte remains. Text with no such byte gives "".
  for (const auto& c : cases)
    EXPECT_EQ(core::FirstNonAsciiCharacter(c.text), c.expected) << c.text;
}

TEST(SettingsChecks, OnlyTheAsciiTagsRefuseTextBeyondAscii) {
  struct Case {
    const char* name;
    void (*set)(TProcessSettings&, const std::string&);
    const char* text;
    const char* message;  // null: accepted
  };
  const auto copyright = [](TProcessSettings& s, const std::string& t) {
    s.EXIFChangeCopyright = true;
    s.EXIFCopyright = t;
  };
  const auto description = [](TProcessSettings& s, const std::string& t) {
    s.EXIFChangeDescription = true;
    s.EXIFDescription = t;
  };
  const auto author = [](TProcessSettings& s, const std::string& t) {
    s.EXIFChangeAuthor = true;
    s.EXIFAuthor = t;
  };
  const auto comment = [](TProcessSettings& s, const std::string& t) {
    s.EXIFChangeComment = true;
    s.EXIFComment = t;
  };
  const auto title = [](TProcessSettings& s, const std::string& t) {
    s.EXIFChangeTitle = true;
    s.EXIFTitle = t;
  };
  const Case cases[] = {
      {"copyright sign", copyright, "\xC2\xA9 2024 Jane",
       "'\xC2\xA9' cannot be stored in the Exif copyright tag (ASCII only); write (c) or use only "
       "ASCII"},
      {"registered", copyright, "Brand\xC2\xAE",
       "'\xC2\xAE' cannot be stored in the Exif copyright tag (ASCII only); write (R) or use only "
       "ASCII"},
      {"accent", copyright, "Ren\xC3\xA9",
       "'\xC3\xA9' cannot be stored in the Exif copyright tag (ASCII only); use only ASCII"},
      {"ascii copyright", copyright, "(c) 2024 Jane", nullptr},
      {"empty copyright", copyright, "", nullptr},
      {"description", description,
       "Fa\xC3\xA7"
       "ade",
       "'\xC3\xA7' cannot be stored in the Exif image description tag (ASCII only); use only "
       "ASCII"},
      {"author", author, "\xC2\xA9 Ren\xC3\xA9", nullptr},
      {"comment", comment, "\xE2\x98\x83", nullptr},
      {"title", title, "\xC3\xA9t\xC3\xA9", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TProcessSettings settings;
    settings.ChangeEXIF = true;
    c.set(settings, c.text);
    const auto problem = core::CheckExifTextFields(settings);
    if (c.message == nullptr) {
      // problem->Message is only evaluated when the expectation fails, which is exactly when
      // problem holds a value.
      EXPECT_FALSE(problem) << problem->Message;
    } else {
      ASSERT_TRUE(problem);
      EXPECT_EQ(problem->Message, c.message);
    }
    // The check agrees with the Exif step of the batch itself.
    exif::TExifData exif;
    std::string error;
    // The batch's own Exif step must succeed exactly when the check finds no problem.
    EXPECT_EQ(core::ChangeEXIFFields(exif, settings, &error), c.message == nullptr) << error;

    // Nothing is looked at while the change is off.
    settings.ChangeEXIF = false;
    EXPECT_FALSE(core::CheckExifTextFields(settings));
  }
}

TEST(SettingsChecks, NamesTheFieldOfTheFirstProblem) {
  TProcessSettings settings;
  settings.ChangeEXIF = true;
  settings.EXIFChangeDescription = true;
  settings.EXIFDescription = "\xC3\xA9";
  EXPECT_EQ(core::CheckExifTextFields(settings)->Field, core::etDescription);
  settings.EXIFChangeCopyright = true;
  settings.EXIFCopyright = "\xC2\xA9";
  EXPECT_EQ(core::CheckExifTextFields(settings)->Field, core::etCopyright);
  settings.EXIFChangeCopyright = false;  // the text stays, unused
  EXPECT_EQ(core::CheckExifTextFields(settings)->Field, core::etDescription);
}

TEST(SettingsChecks, WatermarkFontMustBeAFaceFontconfigKnows) {
  TProcessSettings settings;
  settings.WatermarkFont.Name = "No Such Face Anywhere";
  // With the watermark off, even an unknown face is not a problem.
  EXPECT_FALSE(core::CheckWatermarkFont(settings)) << "the watermark is off";
  settings.Watermark = true;
  settings.ApplyWaterMarkText = true;
  const auto problem = core::CheckWatermarkFont(settings);
  // Where fontconfig cannot draw text at all, the check says so and the test skips.
  if (problem && problem->starts_with("cannot draw text")) GTEST_SKIP() << *problem;
  ASSERT_TRUE(problem);
  // The message goes on to name the face that would be used instead.
  EXPECT_TRUE(problem->starts_with(
      "font 'No Such Face Anywhere' is not installed; the text would be drawn in "))
      << *problem;
  // Installed faces in any spelling fontconfig accepts, generic names, the wine Tahoma and a
  // configured substitute (Arial -> Liberation Sans, both installed by setup).
  for (const char* name : {"DejaVu Sans", "dejavu sans", "DejaVuSans", "monospace", "Tahoma",
                           "Liberation Sans", "Arial"}) {
    settings.WatermarkFont.Name = name;
    EXPECT_FALSE(core::CheckWatermarkFont(settings))
        << name << ": " << *core::CheckWatermarkFont(settings);
  }
}

TEST(SettingsChecks, WatermarkPictureMustDecode) {
  REQUIRE_TESTDATA();
  const imageio::FreeImageGuard freeimage;
  if (!freeimage.Loaded()) GTEST_SKIP() << "FreeImage is not available";
  testsupport::ScratchDir scratch;
  // Five readable bytes that are no picture.
  testsupport::WriteFileBytes(scratch / "text.png", {'h', 'e', 'l', 'l', 'o'});
  std::vector<unsigned char> bytes =
      testsupport::ReadFileBytes(testsupport::TestFile("orientation/Landscape_1.jpg"));
  // Half of a real JPEG keeps its header, so the decoder starts and then reports the premature
  // end.
  bytes.resize(bytes.size() / 2);
  testsupport::WriteFileBytes(scratch / "cut.jpg", bytes);
  const struct {
    std::string file;
    std::string reason;  // "" when fine; else the start of the reason
  } cases[] = {
      {testsupport::TestFile("other-formats/png-rgba-logo_pil123rgba.png").string(), ""},
      {(scratch / "missing.png").string(), "cannot open file: No such file or directory"},
      {(scratch / ".").string(), "cannot open file: is a folder"},
      {(scratch / "text.png").string(), "cannot decode picture: "},
      {(scratch / "cut.jpg").string(), "damaged picture: premature end of JPEG data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TProcessSettings settings;
    settings.WatermarkPictureFileName = c.file;
    settings.ApplyWatermarkImage = true;
    // ApplyWatermarkImage alone is not enough; the check only runs once Watermark is also set.
    EXPECT_FALSE(core::CheckWatermarkPicture(settings)) << "the watermark is off";
    settings.Watermark = true;
    const auto problem = core::CheckWatermarkPicture(settings);
    if (c.reason.empty()) {
      EXPECT_FALSE(problem) << *problem;
    } else {
      ASSERT_TRUE(problem);
      // Only the start is compared, since the rest of a reason may depend on the decoder's own
      // text.
      EXPECT_TRUE(problem->starts_with(c.reason)) << *problem;
    }
  }
}

TEST(SettingsChecks, RenameTemplatesStayInTheOutputFolder) {
  const struct {
    const char* pattern;
    const char* reason;  // the start of the reason, or null
  } cases[] = {
      {"{o}_{n}{e}", nullptr},
      {"holiday {n}", nullptr},
      {"..{n}", nullptr},  // a name that starts with dots is still a name
      {"", "the template is empty"},
      {"../x_{n}", "'../x_{n}' contains '/'"},
      {"sub/{n}", "'sub/{n}' contains '/'"},
      {"/tmp/{o}", "'/tmp/{o}' contains '/'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    core::TBatchListOptions options;
    options.FileNameTemplate = c.pattern;
    EXPECT_FALSE(core::CheckRenameTemplate(options)) << "renaming is off";
    options.RenameFiles = true;
    const auto problem = core::CheckRenameTemplate(options);
    if (c.reason == nullptr) {
      EXPECT_FALSE(problem) << *problem;
      // What an accepted template gives stays in the folder.
      const std::string name =
          core::RowOutputFileName("/in/a.b.JPG", "/out", true, c.pattern, 1, core::ofPNG);
      // "/out/" is five characters. Finding no '/' from index 5 onward shows the name adds no
      // folder.
      EXPECT_EQ(name.rfind("/out/", 0), 0u) << name;
      EXPECT_EQ(name.find('/', 5), std::string::npos) << name;
    } else {
      ASSERT_TRUE(problem);
      EXPECT_TRUE(problem->starts_with(c.reason)) << *problem;
    }
  }
}

// What the help says of {e}: the input's extension, which the output's then replaces from the
// name's last dot, so that a template ending in {e} keeps a name with dots whole.
TEST(SettingsChecks, ExtensionPlaceholderAsTheHelpDescribesIt) {
  // {o} is the name up to its last dot ("my.photo"), {n} is padded to four digits and {e} is
  // ".JPG".
  EXPECT_EQ(core::CreateNewFileName("/in/my.photo.JPG", "", "{o}_{n}{e}", 7), "my.photo_0007.JPG");
  // The output extension then replaces everything from the last dot: "my.photo_0007.JPG" becomes
  // "my.photo_0007.png".
  EXPECT_EQ(core::RowOutputFileName("/in/my.photo.JPG", "/out", true, "{o}_{n}{e}", 7, core::ofPNG),
            "/out/my.photo_0007.png");
  // Without {e}, "my.photo_0007" loses ".photo_0007" at its last dot, leaving "my.png".
  EXPECT_EQ(core::RowOutputFileName("/in/my.photo.JPG", "/out", true, "{o}_{n}", 7, core::ofPNG),
            "/out/my.png");
  // "my.JPG_x" is cut at its last dot, dropping "_x" as well, which gives "my.jpg".
  EXPECT_EQ(core::RowOutputFileName("/in/my.JPG", "/out", true, "{o}{e}_x", 7, core::ofJPEG),
            "/out/my.jpg");
}

}  // namespace
