/*
 * Tests for the batch profile: its table of stored settings keys, reading a `[Settings]` section
 * into a `TBatchProfile`, saving it back to an INI file, and turning a profile into
 * `TProcessSettings` and list options. Most cases build an in-memory INI with the helpers below
 * and read it over a chosen starting profile. This shows which fields fall back to fixed defaults
 * and which keep the state they started with. Round-trip cases use a scratch directory, so files
 * are written and reread for real.
 */
#include "core/batch_profile.h"

#include <stdlib.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/helpers.h"
#include "common/ini_file.h"
#include "common/text.h"
#include "tests/support/testdata.h"

namespace {

// Prepends the `[Settings]` header so each test passes only key lines; the file name is never
// written to in these tests, as the content comes from the second argument.
common::IniFile IniOf(const std::string& settings_lines) {
  return common::IniFile("unused.ini", "[Settings]\n" + settings_lines);
}

// `start` is taken by value, so the caller's profile is untouched. Keys absent from the text leave
// `start`'s value only where the profile has no fixed default, which several tests below depend
// on.
core::TBatchProfile Read(const std::string& settings_lines, core::TBatchProfile start = {}) {
  core::ReadBatchProfile(IniOf(settings_lines), start);
  return start;
}

// A set of the names has 61 entries only if all 61 table entries are distinct. The indexed checks
// pin the order, which is also the order the save test expects in the written file.
TEST(BatchProfile, TheTableHoldsSixtyOneDistinctKeys) {
  std::set<std::string> names;
  for (const core::TProfileKey& key : core::kSettingsKeys)
    names.insert(key.Name);
  EXPECT_EQ(names.size(), 61u);
  // Fixed positions: the first entry, entry 25 and entry 52 (the last of the older keys) are
  // checked by name.
  EXPECT_STREQ(core::kSettingsKeys.front().Name, "CheckBoxChangeEXIF");
  EXPECT_STREQ(core::kSettingsKeys[25].Name, "RadioButtonWatermarkShadow");
  EXPECT_STREQ(core::kSettingsKeys[52].Name, "Browser width");
  // Our own keys come after the original ones.
  EXPECT_STREQ(core::kSettingsKeys[53].Name, "CheckBoxFastJPEGDecoding");
  EXPECT_STREQ(core::kSettingsKeys[54].Name, "WatermarkSizeRelative");
  EXPECT_STREQ(core::kSettingsKeys.back().Name, "WatermarkMarginRelative");
}

// Files written before the watermark's relative sizes and margin knew nothing of them: they read
// as the output of before (sizes in points, the picture pixel for pixel, no margin), whatever
// the controls held.
TEST(BatchProfile, WatermarkSizesAndMarginAreOffUnlessStored) {
  // Every relative-watermark control is set to a non-default value, so a read that kept any of
  // them would fail the checks below.
  core::TBatchProfile changed;
  changed.CheckBoxWatermarkSizeRelative = true;
  changed.SpinEditWatermarkSizePercent = 7;
  changed.CheckBoxWatermarkImageScale = true;
  changed.SpinEditWatermarkImageScalePercent = 33;
  changed.SpinEditWatermarkMargin = 40;
  changed.SpinEditWatermarkMarginPercent = 2;
  changed.WatermarkMarginRelative = true;
  // The text holds only two older watermark keys, as a file from before these options would.
  const core::TBatchProfile old_file =
      Read("WatermarkFontSize=12\r\nSpinEditWatermarkXOffset=4\r\n", changed);
  const core::TBatchProfile defaults = core::DefaultBatchProfile();
  EXPECT_FALSE(old_file.CheckBoxWatermarkSizeRelative);
  // 3 and 20 are the percent defaults the reader restores, not the 7 and 33 the starting profile
  // held.
  EXPECT_EQ(old_file.SpinEditWatermarkSizePercent, 3);
  EXPECT_FALSE(old_file.CheckBoxWatermarkImageScale);
  EXPECT_EQ(old_file.SpinEditWatermarkImageScalePercent, 20);
  EXPECT_EQ(old_file.SpinEditWatermarkMargin, 0);
  EXPECT_EQ(old_file.SpinEditWatermarkMarginPercent, 0);
  EXPECT_FALSE(old_file.WatermarkMarginRelative);
  EXPECT_EQ(old_file.WatermarkFontSize, 12);
  // An old file and the built-in defaults must both produce absolute sizes and a zero margin once
  // converted to process settings.
  for (const core::TBatchProfile& p : {old_file, defaults}) {
    core::TProcessSettings settings;
    core::FillProcessSettings(p, settings);
    EXPECT_FALSE(settings.WatermarkSizeRelative);
    EXPECT_FALSE(settings.WatermarkImageScaleRelative);
    EXPECT_FALSE(settings.WatermarkMarginRelative);
    EXPECT_EQ(settings.WatermarkMargin, 0);
  }

  core::TProcessSettings settings;
  // With all seven newer keys present, the decimal strings pass through unchanged, for example
  // 12.75 stays 12.75 because it already has two decimals.
  core::FillProcessSettings(
      Read("WatermarkSizeRelative=1\nWatermarkSizePercent=2.5\nWatermarkImageScaleRelative=1\n"
           "WatermarkImageScalePercent=12.75\nWatermarkMargin=30\nWatermarkMarginPercent=1.5\n"
           "WatermarkMarginRelative=1\n"),
      settings);
  EXPECT_TRUE(settings.WatermarkSizeRelative);
  EXPECT_EQ(settings.WatermarkSizePercent, 2.5);
  EXPECT_TRUE(settings.WatermarkImageScaleRelative);
  EXPECT_EQ(settings.WatermarkImageScalePercent, 12.75);
  EXPECT_EQ(settings.WatermarkMargin, 30);
  EXPECT_EQ(settings.WatermarkMarginPercent, 1.5);
  EXPECT_TRUE(settings.WatermarkMarginRelative);
}

TEST(BatchProfile, DecimalValuesAreCheckedLikeTheirSpinBoxes) {
  const struct {
    const char* line;
    // A pointer to a member lets one table cover three different double fields of the profile.
    double core::TBatchProfile::*field;
    double expected;
  } cases[] = {
      {"WatermarkSizePercent=1.5", &core::TBatchProfile::SpinEditWatermarkSizePercent, 1.5},
      {"WatermarkSizePercent=  12 ", &core::TBatchProfile::SpinEditWatermarkSizePercent, 12},
      // Blanks inside quotes stay, as they do for integers.
      {"WatermarkSizePercent=\" 12\"", &core::TBatchProfile::SpinEditWatermarkSizePercent, 3},
      {"WatermarkSizePercent=.5", &core::TBatchProfile::SpinEditWatermarkSizePercent, 0.5},
      {"WatermarkSizePercent=0.01", &core::TBatchProfile::SpinEditWatermarkSizePercent, 0.1},
      {"WatermarkSizePercent=250", &core::TBatchProfile::SpinEditWatermarkSizePercent, 100},
      {"WatermarkSizePercent=1.234", &core::TBatchProfile::SpinEditWatermarkSizePercent, 1.23},
      {"WatermarkSizePercent=1.236", &core::TBatchProfile::SpinEditWatermarkSizePercent, 1.24},
      // Not a number as the program writes one: the default.
      {"WatermarkSizePercent=1,5", &core::TBatchProfile::SpinEditWatermarkSizePercent, 3},
      {"WatermarkSizePercent=5%", &core::TBatchProfile::SpinEditWatermarkSizePercent, 3},
      {"WatermarkSizePercent=1e2", &core::TBatchProfile::SpinEditWatermarkSizePercent, 3},
      {"WatermarkSizePercent=nan", &core::TBatchProfile::SpinEditWatermarkSizePercent, 3},
      {"WatermarkSizePercent=", &core::TBatchProfile::SpinEditWatermarkSizePercent, 3},
      {"WatermarkImageScalePercent=0", &core::TBatchProfile::SpinEditWatermarkImageScalePercent,
       0.1},
      {"WatermarkImageScalePercent=100.5", &core::TBatchProfile::SpinEditWatermarkImageScalePercent,
       100},
      {"WatermarkMarginPercent=-3", &core::TBatchProfile::SpinEditWatermarkMarginPercent, 0},
      {"WatermarkMarginPercent=75", &core::TBatchProfile::SpinEditWatermarkMarginPercent, 50},
      {"WatermarkMarginPercent=2.25", &core::TBatchProfile::SpinEditWatermarkMarginPercent, 2.25},
  };
  // Each line is read over a default profile, so any expected value equal to the default means the
  // input was rejected or absent.
  for (const auto& c : cases)
    EXPECT_EQ(Read(std::string(c.line) + "\n").*c.field, c.expected) << c.line;
  // The integer margin is kept within 0..10000; 250 is inside and stays.
  EXPECT_EQ(Read("WatermarkMargin=20000\n").SpinEditWatermarkMargin, 10000);
  EXPECT_EQ(Read("WatermarkMargin=-1\n").SpinEditWatermarkMargin, 0);
  EXPECT_EQ(Read("WatermarkMargin=250\n").SpinEditWatermarkMargin, 250);
}

// `FormatDecimal` writes at most the given number of decimals and drops trailing zeros. For
// example, 2/3 with two places gives "0.67", and -0.001 rounds to "0" with no minus sign.
TEST(BatchProfile, DecimalsAreWrittenShortWithAPoint) {
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {{3, 2, "3"},     {1.5, 2, "1.5"},      {0.25, 2, "0.25"}, {100, 2, "100"},
               {0.1, 2, "0.1"}, {2.0 / 3, 2, "0.67"}, {-0.001, 2, "0"},  {12.5, 0, "12"}};
  // Each expected string is what the save test relies on to write keys such as "2.5" and "12.75".
  for (const auto& c : cases)
    EXPECT_EQ(core::FormatDecimal(c.value, c.decimals), c.text) << c.value;
  double value = 0;
  // `ParseDecimal` accepts only an optional minus, digits and one point: no blanks, plus sign,
  // hex, exponent, infinity or comma, and not an empty number.
  for (const char* bad : {"", "-", ".", "+1", "1..2", " 1", "1 ", "0x10", "inf", "1e3", "1,5"})
    EXPECT_FALSE(core::ParseDecimal(bad, value)) << bad;
  // A trailing point with no fraction digits is accepted and reads as the integer.
  EXPECT_TRUE(core::ParseDecimal("1.", value));
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(core::ParseDecimal("-2.5", value));
  EXPECT_EQ(value, -2.5);
}

// Fast decoding is off by default and, like the relative watermark options, is reset when its key
// is missing.
TEST(BatchProfile, FastJpegDecodingIsOffUnlessStored) {
  EXPECT_FALSE(core::DefaultBatchProfile().CheckBoxFastJPEGDecoding);
  core::TBatchProfile on;
  on.CheckBoxFastJPEGDecoding = true;
  // An absent key turns it off again, whatever the control held.
  EXPECT_FALSE(Read("", on).CheckBoxFastJPEGDecoding);
  // The stored key turns it on, and `FillProcessSettings` carries it to `FastJPEGDecoding`.
  EXPECT_TRUE(Read("CheckBoxFastJPEGDecoding=1\r\n").CheckBoxFastJPEGDecoding);
  core::TProcessSettings settings;
  core::FillProcessSettings(Read("CheckBoxFastJPEGDecoding=1\r\n"), settings);
  EXPECT_TRUE(settings.FastJPEGDecoding);
  core::FillProcessSettings(core::DefaultBatchProfile(), settings);
  EXPECT_FALSE(settings.FastJPEGDecoding);
}

// Loading a path that does not exist yields exactly the default profile. The spot checks name the
// defaults that differ from a zero-initialised field.
TEST(BatchProfile, FirstStartState) {
  testsupport::ScratchDir dir;
  const core::TBatchProfile profile = core::LoadBatchProfile((dir / "missing.ini").string());
  // Loading must have no side effects on disk, so a first start leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.ini")) << "reading never creates the file";
  EXPECT_EQ(profile.ComboBoxWatermarkPosition, core::wpBottomRight);
  EXPECT_EQ(profile.ComboBoxResizeResampler, 7);
  EXPECT_TRUE(profile.ListerViewModeThumbs);
  EXPECT_EQ(profile.EditOutputFolder, common::SpecialFolderPath(common::SpecialFolder::MyPictures));
  EXPECT_EQ(profile.ActionIndex, 0);
  EXPECT_EQ(profile.TrackBarJPEGCompression, 99);
  EXPECT_FALSE(profile.CheckBoxEXIFComment || profile.CheckBoxEXIFCopyright ||
               profile.CheckBoxEXIFAuthor || profile.CheckBoxEXIFKeywords ||
               profile.CheckBoxEXIFTitle || profile.CheckBoxEXIFSubject ||
               profile.CheckBoxEXIFDescription);
  EXPECT_EQ(profile.EditWaterMarkImage, "Select...");
  // The field checks above are only examples; this comparison covers every field at once.
  EXPECT_EQ(profile, core::DefaultBatchProfile());
}

// With an empty section, fields such as the EXIF author text and resize width keep the starting
// profile's values. Others are always reset: the watermark position, EXIF check boxes, thumbnail
// view and output folder.
TEST(BatchProfile, CurrentDefaultsKeepTheStateFixedDefaultsReplaceIt) {
  core::TBatchProfile start;
  start.EditEXIFAuthor = "window text";
  start.SpinEditResizeWidth = 640;
  start.ComboBoxWatermarkPosition = 0;  // the layout's own index
  start.CheckBoxEXIFAuthor = true;
  start.ListerViewModeThumbs = false;
  start.EditOutputFolder = "/layout/folder";
  // Empty text means no key is present, so only the reader's default rules decide each field.
  const core::TBatchProfile read = Read("", start);
  EXPECT_EQ(read.EditEXIFAuthor, "window text");
  EXPECT_EQ(read.SpinEditResizeWidth, 640);
  EXPECT_EQ(read.ComboBoxWatermarkPosition, 3) << "Bottom Right, not the first item";
  EXPECT_FALSE(read.CheckBoxEXIFAuthor);
  EXPECT_TRUE(read.ListerViewModeThumbs);
  EXPECT_EQ(read.EditOutputFolder, common::SpecialFolderPath(common::SpecialFolder::MyPictures));

  EXPECT_FALSE(Read("ListerViewModeThumbs=0\n").ListerViewModeThumbs);
  // For a field that keeps its current value, the default for an unparsable number is that current
  // value, so 640 survives.
  EXPECT_EQ(Read("SpinEditResizeWidth=wide\n", start).SpinEditResizeWidth, 640)
      << "an unparsable integer reads as the default";
}

// Radio buttons of one group are read key by key. A key read as true checks that button and clears
// the others, so the last true key wins. Keys read as false only clear their own button. The cases
// also show the default checked buttons: text watermark, orientation from EXIF, JPEG output.
TEST(BatchProfile, RadioGroupsEndWithTheLastButtonThatReadTrue) {
  // Both true: the later one wins.
  core::TBatchProfile p = Read("Output format PNG=1\nOutput format TIFF=1\n");
  EXPECT_FALSE(p.RadioButtonOutputJPEG);
  EXPECT_FALSE(p.RadioButtonPNG);
  EXPECT_TRUE(p.RadioButtonOutputTIFF);
  // Every key false: nothing checked.
  p = Read(
      "Output format JPEG=0\nOutput format PNG=0\nOutput format BMP=0\n"
      "Output format TIFF=0\n");
  EXPECT_FALSE(p.RadioButtonOutputJPEG || p.RadioButtonPNG || p.RadioButtonOutputBMP ||
               p.RadioButtonOutputTIFF);
  // Unchecking one checks nothing, an absent key keeps the state left by the earlier ones.
  p = Read("RadioButtonWaterMarkText=0\n");
  EXPECT_FALSE(p.RadioButtonWaterMarkText);
  EXPECT_FALSE(p.RadioButtonWatermarkImage);
  p = Read("RadioButtonOrientationManual=1\n");
  EXPECT_FALSE(p.RadioButtonChangeOrientationOnEXIF);
  EXPECT_TRUE(p.RadioButtonOrientationManual);
  // Groups are independent.
  p = Read("Output format BMP=1\n");
  EXPECT_TRUE(p.RadioButtonWaterMarkText);
  EXPECT_TRUE(p.RadioButtonChangeOrientationOnEXIF);
  EXPECT_TRUE(p.RadioButtonOutputBMP);
  EXPECT_FALSE(p.RadioButtonOutputJPEG);
}

// Integer keys are clamped or reset per control. Opacity stays within 1..255, offsets within
// -100..100, and quality within 10..100. For combo boxes, an index past the last item gives the
// default (position 7 gives 3, resampler 14 gives 7), while -1 is kept. Resize width and start
// index are not clamped, so negatives pass through. A font style of 31 is reduced to 15.
TEST(BatchProfile, ValuesAreCheckedLikeTheirControls) {
  const struct {
    const char* line;
    int32_t core::TBatchProfile::*field;
    int32_t expected;
  } cases[] = {
      {"SpinEditWatermarkOpacity=0", &core::TBatchProfile::SpinEditOpacity, 1},
      {"SpinEditWatermarkOpacity=300", &core::TBatchProfile::SpinEditOpacity, 255},
      {"SpinEditWatermarkXOffset=-500", &core::TBatchProfile::SpinEditWatermarkXOffset, -100},
      {"SpinEditWatermarkYOffset=101", &core::TBatchProfile::SpinEditWatermarkYOffset, 100},
      {"JPEGCompressionQuality=5", &core::TBatchProfile::TrackBarJPEGCompression, 10},
      {"JPEGCompressionQuality=150", &core::TBatchProfile::TrackBarJPEGCompression, 100},
      {"SpinEditResizeWidth=-3", &core::TBatchProfile::SpinEditResizeWidth, -3},
      {"SpinEditStartIndexingFrom=-5", &core::TBatchProfile::SpinEditStartIndexingFrom, -5},
      {"ComboBoxWatermarkPosition=6", &core::TBatchProfile::ComboBoxWatermarkPosition, 6},
      {"ComboBoxWatermarkPosition=7", &core::TBatchProfile::ComboBoxWatermarkPosition, 3},
      {"ComboBoxWatermarkPosition=-1", &core::TBatchProfile::ComboBoxWatermarkPosition, -1},
      {"ComboBoxResizeResampler=14", &core::TBatchProfile::ComboBoxResizeResampler, 7},
      {"ComboBoxResizeResampler=13", &core::TBatchProfile::ComboBoxResizeResampler, 13},
      {"ComboBoxManualOrientation=-2", &core::TBatchProfile::ComboBoxManualOrientation, 0},
      {"Output format TIFF compression mode=6", &core::TBatchProfile::ComboBoxTIFFCompressionMode,
       0},
      {"Output format TIFF compression mode=5", &core::TBatchProfile::ComboBoxTIFFCompressionMode,
       5},
      {"ActionIndex=6", &core::TBatchProfile::ActionIndex, 0},
      {"ActionIndex=-1", &core::TBatchProfile::ActionIndex, 0},
      {"ActionIndex=5", &core::TBatchProfile::ActionIndex, 5},
      {"WatermarkFontStyle=31", &core::TBatchProfile::WatermarkFontStyle, 15},
  };
  // Each line is read alone over a default profile.
  for (const auto& c : cases)
    EXPECT_EQ(Read(std::string(c.line) + "\n").*c.field, c.expected) << c.line;
}

// Saves a profile with non-ASCII texts, a non-default radio choice and every relative watermark
// option. It then checks the raw file, the key order and the stored values, and that loading gives
// back an equal profile.
TEST(BatchProfile, SavedFileHoldsEveryKeyAndReadsBack) {
  testsupport::ScratchDir dir;
  const std::string path = (dir / "quillmark.ini").string();
  core::TBatchProfile profile = core::DefaultBatchProfile();
  // Cyrillic, Japanese, symbols and edge blanks check that texts survive the file encoding and
  // keep their leading and trailing spaces.
  profile.EditEXIFAuthor = "Иван Петров";
  profile.EditEXIFTitle = "富士山の夜明け";
  profile.EditWaterMarkText = "  © 2024 Ünïcödé  ";
  profile.RadioButtonOutputJPEG = false;
  profile.RadioButtonPNG = true;
  profile.WatermarkFontStyle = core::fsBold | core::fsItalic;
  profile.WatermarkFontColor = 0x0000FF;
  profile.BrowserWidth = 612;
  profile.EditOutputFolder = "/home/someone/Bilder";
  profile.CheckBoxWatermarkSizeRelative = true;
  profile.SpinEditWatermarkSizePercent = 2.5;
  profile.CheckBoxWatermarkImageScale = true;
  profile.SpinEditWatermarkImageScalePercent = 12.75;
  profile.SpinEditWatermarkMargin = 24;
  profile.SpinEditWatermarkMarginPercent = 1.5;
  profile.WatermarkMarginRelative = true;
  // Saving to a path that does not yet exist creates the file.
  core::SaveBatchProfile(path, profile);

  const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(path);
  ASSERT_GE(bytes.size(), 2u);
  // The first two bytes FF FE are the UTF-16 little-endian byte order mark.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  const common::IniFile ini(path);
  const std::vector<std::string> keys = ini.ReadSection("Settings");
  // Exactly one entry per table key, written in table order, with no extra keys.
  ASSERT_EQ(keys.size(), 61u);
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(keys[i], core::kSettingsKeys[i].Name);
  EXPECT_EQ(ini.ReadString("Settings", "Output format PNG", ""), "1");
  EXPECT_EQ(ini.ReadString("Settings", "RadioButtonWatermarkShadow", ""), "1");
  EXPECT_EQ(ini.ReadString("Settings", "WatermarkSizeRelative", ""), "1");
  EXPECT_EQ(ini.ReadString("Settings", "WatermarkSizePercent", ""), "2.5");
  EXPECT_EQ(ini.ReadString("Settings", "WatermarkImageScalePercent", ""), "12.75");
  EXPECT_EQ(ini.ReadString("Settings", "WatermarkMargin", ""), "24");
  EXPECT_EQ(ini.ReadString("Settings", "WatermarkMarginPercent", ""), "1.5");
  EXPECT_EQ(ini.ReadString("Settings", "WatermarkMarginRelative", ""), "1");

  // The loaded profile must equal the saved one field for field.
  EXPECT_EQ(core::LoadBatchProfile(path), profile);

  // Saving again keeps other sections (the display scaling) and changes only what changed.
  common::IniFile with_display(path);
  // `UpdateFile` is needed for the written Display value to reach disk before the next save
  // rereads the file.
  with_display.WriteInteger("Display", "Scaling", 144);
  with_display.UpdateFile();
  profile.SpinEditResizeWidth = 800;
  core::SaveBatchProfile(path, profile);
  EXPECT_EQ(common::IniFile(path).ReadInteger("Display", "Scaling", 0), 144);
  EXPECT_EQ(core::LoadBatchProfile(path).SpinEditResizeWidth, 800);
}

// Writing into directories that do not exist must throw `EIniFileException`, and its message must
// name the full path.
TEST(BatchProfile, SaveFailureRaisesWithTheFileName) {
  testsupport::ScratchDir dir;
  const std::string path = (dir / "no/such/folder/quillmark.ini").string();
  try {
    // A default-constructed profile is enough, since the failure comes from the path alone.
    core::SaveBatchProfile(path, core::TBatchProfile());
    FAIL() << "expected EIniFileException";
  } catch (const common::EIniFileException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
  }
}

// Converts a profile with many non-default controls and checks each process setting. It also
// confirms the fields left at their default construction, such as the EXIF comment and the JPEG
// output with quality 99.
TEST(FillProcessSettings, TakesEveryControlState) {
  core::TBatchProfile p;
  p.CheckBoxChangeEXIF = false;
  p.CheckBoxEXIFAuthor = true;
  p.EditEXIFAuthor = "Author";
  p.EditEXIFDescription = "Desc";
  p.CheckBoxWatermark = true;
  p.RadioButtonWaterMarkText = false;
  p.RadioButtonWatermarkImage = true;
  p.EditWaterMarkImage = "/pics/mark.png";
  p.WatermarkFontName = "Liberation Sans";
  p.WatermarkFontSize = 14;
  p.WatermarkFontColor = 0x00FF00;
  p.WatermarkFontStyle = core::fsUnderline;
  p.CheckBoxWatermarkShadow = false;
  p.ComboBoxWatermarkPosition = core::wpCenterTop;
  p.SpinEditWatermarkXOffset = -7;
  p.SpinEditWatermarkYOffset = 9;
  p.SpinEditOpacity = 128;
  p.CheckBoxResizeImages = true;
  p.SpinEditResizeWidth = 800;
  p.SpinEditResizeHeight = 600;
  p.ComboBoxResizeResampler = 2;
  p.CheckBoxChangeOrientation = true;
  p.RadioButtonChangeOrientationOnEXIF = false;
  p.RadioButtonOrientationManual = true;
  p.ComboBoxManualOrientation = 4;
  core::TProcessSettings s;
  core::FillProcessSettings(p, s);
  EXPECT_FALSE(s.ChangeEXIF);
  EXPECT_TRUE(s.EXIFChangeAuthor) << "flags and texts travel even with EXIF changes off";
  EXPECT_EQ(s.EXIFAuthor, "Author");
  EXPECT_EQ(s.EXIFDescription, "Desc");
  // Not set above, so this is the default comment text of `TBatchProfile`.
  EXPECT_EQ(s.EXIFComment, "My comment");
  EXPECT_TRUE(s.Watermark);
  EXPECT_FALSE(s.ApplyWaterMarkText);
  EXPECT_TRUE(s.ApplyWatermarkImage);
  EXPECT_EQ(s.WatermarkPictureFileName, "/pics/mark.png");
  EXPECT_EQ(s.WatermarkFont,
            (core::TWatermarkFont{"Liberation Sans", 14, 0x00FF00, core::fsUnderline}));
  EXPECT_FALSE(s.WatermarkShadow);
  EXPECT_EQ(s.WatermarkPosition, core::wpCenterTop);
  EXPECT_EQ(s.WatermarkXOffset, -7);
  EXPECT_EQ(s.WatermarkYOffset, 9);
  EXPECT_EQ(s.WatermarkAlpha, 128);
  EXPECT_TRUE(s.Resize);
  EXPECT_EQ(s.ResizeWidth, 800);
  EXPECT_EQ(s.ResizeHeight, 600);
  EXPECT_EQ(s.ResizeResamplerIndex, 2);
  EXPECT_TRUE(s.ChangeOrientation);
  EXPECT_FALSE(s.OrientationBasedOnEXIF);
  EXPECT_TRUE(s.OrientationManually);
  EXPECT_EQ(s.OrientationValue, 4);
  EXPECT_EQ(s.OutputFormat, core::ofJPEG);
  // For JPEG the output flags are the compression quality; the default 99 appears here.
  EXPECT_EQ(s.OutputFlags, 99);

  // `ListOptionsOf` uses the same default profile, so the naming template, start index and rename
  // switch are checked at their defaults.
  const core::TBatchListOptions list = core::ListOptionsOf(p);
  EXPECT_EQ(list.FileNameTemplate, "{o}_{n}{e}");
  EXPECT_EQ(list.StartIndexingFrom, 1);
  EXPECT_FALSE(list.RenameFiles);
}

// The chosen output format and its flags come from the radio group and that format's own options.
// The flag numbers are compared as plain integers. The last case checks JPEG as unchecked, leaving
// no format button set, yet the result is still JPEG with flags 0.
TEST(FillProcessSettings, OutputFormatAndFlags) {
  const struct {
    const char* lines;
    core::TOutputFormat format;
    int32_t flags;
  } cases[] = {
      {"", core::ofJPEG, 99},
      {"JPEGCompressionQuality=75\n", core::ofJPEG, 75},
      {"Output format PNG=1\n", core::ofPNG, 9},
      {"Output format PNG=1\nOutput format PNG interlaced=1\n", core::ofPNG, 521},
      {"Output format PNG=1\nOutput format PNG best compression=0\n", core::ofPNG, 0},
      {"Output format BMP=1\nOutput format BMP RLE=1\n", core::ofBMP, 1},
      {"Output format TIFF=1\n", core::ofTIFF, 16384},
      {"Output format TIFF=1\nOutput format TIFF compression mode=5\n", core::ofTIFF, 2048},
      {"Output format TIFF=1\nOutput format TIFF compression mode=-1\n", core::ofTIFF, 0},
      {"Output format JPEG=0\n", core::ofJPEG, 0},  // nothing checked
  };
  for (const auto& c : cases) {
    core::TProcessSettings s;
    // Each case reads over a default profile, so lines that are not given keep default values.
    core::FillProcessSettings(Read(c.lines), s);
    EXPECT_EQ(s.OutputFormat, c.format) << c.lines;
    EXPECT_EQ(s.OutputFlags, c.flags) << c.lines;
  }
  core::TBatchProfile p;
  p.SpinEditOpacity = 256 + 17;  // only a profile built in code can hold this
  core::TProcessSettings s;
  core::FillProcessSettings(p, s);
  // The file reader clamps opacity to 255, but `FillProcessSettings` itself does not clamp: 273
  // keeps only its low byte, 17.
  EXPECT_EQ(s.WatermarkAlpha, 17) << "the low 8 bits";
}

}  // namespace
