/*
 * Checks the plain text that describes a batch's settings and the small helpers behind it: one
 * line per output format, flag packing and its TIFF inverse, whole descriptions of the default
 * profile and of a fully changed one, the counts line, manual-orientation lookup, overwrite
 * answers, the format radio buttons and clamping on read. Most tests build a TProcessSettings by
 * hand, or fill one from a TBatchProfile with FillProcessSettings, and pass it with a
 * TBatchListOptions to DescribeSettings. They then compare either the whole text or one line found
 * in it by search.
 */
#include "core/settings_text.h"

#include <string>

#include <gtest/gtest.h>

#include "core/batch_profile.h"
#include "core/format_names.h"
#include "core/setting_choices.h"

namespace {

// The "format:" line of the description.
std::string FormatLine(const std::string& description) {
  // The 10 skipped is the length of the label itself (two spaces, "format:" and one space), so the
  // result starts at the first word after it.
  const auto start = description.find("  format: ");
  // Without this early return, a missing label would make substr throw; an empty result instead
  // fails the comparison with a readable message.
  if (start == std::string::npos) return {};
  // On the last line, find('\n') gives npos, and substr clips the oversized length to the end of
  // the text.
  return description.substr(start + 10, description.find('\n', start) - start - 10);
}

TEST(SettingsText, DescribesTheEncoderFlagsOfEveryFormat) {
  const struct {
    core::TOutputFormat format;
    core::TOutputOptions options;
    const char* line;
  } cases[] = {
      {core::ofJPEG, {.JPEGQuality = 85}, "jpeg, quality 85"},
      {core::ofPNG, {.PNGBestCompression = true}, "png, best compression"},
      {core::ofPNG, {.PNGBestCompression = false}, "png, default compression"},
      {core::ofPNG,
       {.PNGBestCompression = true, .PNGInterlaced = true},
       "png, best compression, interlaced"},
      {core::ofPNG,
       {.PNGBestCompression = false, .PNGInterlaced = true},
       "png, default compression, interlaced"},
      {core::ofBMP, {.BMPRLE = false}, "bmp"},
      {core::ofBMP, {.BMPRLE = true}, "bmp, RLE"},
      {core::ofTIFF, {.TIFFCompressionIndex = 0}, "tiff, lzw compression"},
      {core::ofTIFF, {.TIFFCompressionIndex = 3}, "tiff, adobe-deflate compression"},
      {core::ofTIFF, {.TIFFCompressionIndex = 5}, "tiff, none compression"},
      {core::ofTIFF, {.TIFFCompressionIndex = -1}, "tiff, library default compression"},
  };
  // Each case sets only the format and its packed flags. Every other setting keeps its default, so
  // only the format line varies.
  for (const auto& c : cases) {
    core::TProcessSettings settings;
    settings.OutputFormat = c.format;
    // DescribeSettings sees only the packed OutputFlags, so quality, compression and interlacing
    // must all be recovered from that one value.
    settings.OutputFlags = core::EncodeOutputFlags(c.format, c.options);
    EXPECT_EQ(FormatLine(core::DescribeSettings(settings, {})), c.line) << c.line;
  }
}

TEST(SettingsText, NamedFlagsAreTheOnesTheEncoderGets) {
  // PNG options combine as the OR of their named flags.
  EXPECT_EQ(
      core::EncodeOutputFlags(core::ofPNG, {.PNGBestCompression = true, .PNGInterlaced = true}),
      core::kPNGFlagBestCompression | core::kPNGFlagInterlaced);
  // BMP run-length encoding maps to its single named flag.
  EXPECT_EQ(core::EncodeOutputFlags(core::ofBMP, {.BMPRLE = true}), core::kBMPFlagRLE);
  // Each of the six TIFF compression flags maps back to its own index. A flags value of 0 matches
  // none and gives -1, the index the table above prints as "library default compression".
  for (int32_t i = 0; i < 6; ++i)
    EXPECT_EQ(core::TiffCompressionIndexOfFlags(core::kTiffCompressionFlags[i]), i);
  EXPECT_EQ(core::TiffCompressionIndexOfFlags(0), -1);
}

TEST(SettingsText, DescribesTheFirstStartProfileWholly) {
  // The default profile, with only the output folder set so the first line is predictable.
  core::TBatchProfile profile = core::DefaultBatchProfile();
  profile.EditOutputFolder = "/tmp/out";
  core::TProcessSettings settings;
  // FillProcessSettings copies the profile into the settings; ListOptionsOf supplies the folder
  // and rename parts from the same profile.
  core::FillProcessSettings(profile, settings);
  // Every section is printed even when it is off, so the whole text is compared. The defaults are
  // JPEG at quality 99 with orientation, EXIF, watermark and rename left alone.
  EXPECT_EQ(core::DescribeSettings(settings, core::ListOptionsOf(profile)),
            "Settings:\n"
            "  output folder: /tmp/out\n"
            "  format: jpeg, quality 99\n"
            "  orientation: unchanged (the EXIF orientation is kept)\n"
            "  resize: off\n"
            "  exif: unchanged\n"
            "  watermark: off\n"
            "  rename: off\n");
}

TEST(SettingsText, DescribesEveryChangedSetting) {
  core::TProcessSettings s;
  s.OutputFormat = core::ofPNG;
  s.OutputFlags = core::kPNGFlagBestCompression;
  s.ChangeOrientation = true;
  s.OrientationManually = true;
  // With OrientationManually set, the value indexes the manual list: 4 is "Rotate 90°", as the
  // lookup test further down confirms.
  s.OrientationValue = 4;
  s.Resize = true;
  s.ResizeWidth = 1600;
  s.ResizeHeight = 1200;
  // Resampler index 7 prints as "Lanczos"; fast JPEG decoding is added to the resize line.
  s.ResizeResamplerIndex = 7;
  s.FastJPEGDecoding = true;
  s.ChangeEXIF = true;
  s.EXIFChangeAuthor = true;
  s.EXIFAuthor = "Ann";
  // The title switch is on with no title text, which the EXIF line shows as "title removed".
  s.EXIFChangeTitle = true;
  s.Watermark = true;
  s.ApplyWaterMarkText = true;
  s.WaterMarkText = "(c) Ann";
  // The colour is stored as 0x00BBGGRR, so 0x0000FF is pure red and prints as #FF0000.
  s.WatermarkFont = {"DejaVu Sans", 24, 0x0000FF, 0};
  s.WatermarkShadow = true;
  s.WatermarkPosition = core::wpCenterBottom;
  s.WatermarkMarginRelative = true;
  // With the relative switch on, the margin prints as a percentage of the shorter side instead of
  // pixels.
  s.WatermarkMarginPercent = 1.5;
  s.WatermarkXOffset = -3;
  s.WatermarkYOffset = 4;
  s.WatermarkAlpha = 128;
  core::TBatchListOptions options;
  options.OutputFolder = "out";
  options.RenameFiles = true;
  options.FileNameTemplate = "{o}_{n}";
  // The rename line shows the template in quotes and the first number.
  options.StartIndexingFrom = 7;
  EXPECT_EQ(core::DescribeSettings(s, options),
            "Settings:\n"
            "  output folder: out\n"
            "  format: png, best compression\n"
            "  orientation: Rotate 90°\n"
            "  resize: to fit 1600x1200 with Lanczos, fast JPEG decoding\n"
            "  exif: author 'Ann', title removed\n"
            "  watermark: text '(c) Ann' in DejaVu Sans 24 pt #FF0000 with shadow, Center "
            "Bottom, margin 1.5% of the shorter side, offset -3,4, opacity 128\n"
            "  rename: '{o}_{n}', numbers from 7\n");
}

TEST(SettingsText, OrientationLineFollowsWhatTheFormatKeeps) {
  const struct {
    core::TOutputFormat format;
    bool by_exif;
    const char* expected;
  } cases[] = {
      {core::ofJPEG, false, "unchanged (the EXIF orientation is kept)"},
      {core::ofTIFF, false, "unchanged (the EXIF orientation is kept)"},
      {core::ofPNG, false,
       "turned upright by each file's EXIF orientation (the format keeps no tag)"},
      {core::ofBMP, true, "by each file's EXIF orientation"},
  };
  for (const auto& c : cases) {
    core::TProcessSettings s;
    s.OutputFormat = c.format;
    // For the first three cases the orientation switch stays off. PNG, which the expected text
    // says keeps no orientation tag, is still described as turned upright by each file's EXIF
    // orientation.
    s.ChangeOrientation = c.by_exif;
    s.OrientationBasedOnEXIF = c.by_exif;
    // Only the orientation line matters here, so it is searched for with its label and newline
    // instead of comparing the whole text.
    EXPECT_NE(
        core::DescribeSettings(s, {}).find(std::string("  orientation: ") + c.expected + "\n"),
        std::string::npos)
        << c.expected;
  }
}

TEST(SettingsText, PictureWatermarkWithScaleAndPixelMargin) {
  core::TProcessSettings s;
  s.Watermark = true;
  s.ApplyWatermarkImage = true;
  s.WatermarkPictureFileName = "/tmp/logo.png";
  // Relative scaling prints the percentage "of the width", keeping both decimals of 12.25.
  s.WatermarkImageScaleRelative = true;
  s.WatermarkImageScalePercent = 12.25;
  s.WatermarkPosition = 99;  // out of the list: shown as the last item
  // With the relative switch off, the margin prints in pixels.
  s.WatermarkMargin = 20;
  s.WatermarkAlpha = 255;
  EXPECT_NE(core::DescribeSettings(s, {}).find(
                "  watermark: picture /tmp/logo.png at 12.25% of the width, Center Bottom, "
                "margin 20 px, offset 0,0, opacity 255\n"),
            std::string::npos);
}

TEST(BatchCountsText, NamesEveryCountAndTheFilesNotProcessed) {
  const struct {
    core::TBatchCounts counts;
    const char* expected;
  } cases[] = {
      {{}, "0 OK, 0 failed, 0 with EXIF errors, 0 kept"},
      {{.Ok = 185, .Errors = 15}, "185 OK, 15 failed, 0 with EXIF errors, 0 kept"},
      {{.Ok = 1, .Errors = 2, .EXIFErrors = 3, .Kept = 4},
       "1 OK, 2 failed, 3 with EXIF errors, 4 kept"},
      {{.Ok = 1, .Canceled = 2, .Waiting = 3},
       "1 OK, 0 failed, 0 with EXIF errors, 0 kept, 5 not processed"},
      {{.Waiting = 1}, "0 OK, 0 failed, 0 with EXIF errors, 0 kept, 1 not processed"},
  };
  // Canceled and Waiting are summed into one "not processed" figure (2 + 3 = 5) that only appears
  // when that sum is above zero.
  for (const auto& c : cases)
    EXPECT_EQ(core::BatchCountsText(c.counts), c.expected);
}

TEST(ManualOrientation, FindsEveryItemByNameAndTheMisspeltOneBothWays) {
  const struct {
    const char* name;
    int index;
  } cases[] = {
      {"Mirror horizontal", 0},
      {"rotate 180°", 1},
      {"mirror-vertical", 2},
      {"Mirror horizontal and rotate 270°", 3},
      {"Rotate 90°", 4},
      {"Mirror hotizontal and rotate 90°", 5},
      {"mirror horizontal and rotate 90°", 5},
      {"Rotate 270°", 6},
      {"Rotate 45°", -1},
      {"", -1},
      {"hotizontal", -1},
  };
  // Lookup ignores letter case. Item 5 is found under both the misspelt "hotizontal" form and the
  // correct spelling, but the misspelt word alone, an empty name and an unlisted angle all give
  // -1.
  for (const auto& c : cases)
    EXPECT_EQ(core::FindManualOrientation(c.name), c.index) << c.name;
  // Each of the seven stored names maps back to its own index.
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(core::FindManualOrientation(core::kManualOrientationNames[i]), i);
}

TEST(OverwriteWhen, ParsesTheFourAnswersAndMapsThemToStandingAnswers) {
  const struct {
    const char* text;
    core::TOverwriteWhen when;
    core::TStandingAnswer standing;
  } cases[] = {
      {"ask", core::owAsk, core::saNone},
      {"ALL", core::owAll, core::saOverwriteAll},
      {"Keep", core::owKeep, core::saKeepAll},
      {"cancel", core::owCancel, core::saNone},
  };
  // Parsing ignores case ("ALL", "Keep"). Only "all" and "keep" carry a standing answer; "ask" and
  // "cancel" map to saNone.
  for (const auto& c : cases) {
    core::TOverwriteWhen when = core::owAsk;
    ASSERT_TRUE(core::ParseOverwriteWhen(c.text, when)) << c.text;
    EXPECT_EQ(when, c.when) << c.text;
    EXPECT_EQ(core::StandingAnswerOf(when), c.standing) << c.text;
  }
  // A rejected text, including the prefix "al", must leave the output untouched. It starts at
  // owKeep rather than owAsk so that any write would show.
  for (const char* bad : {"", "yes", "overwrite", "al"}) {
    core::TOverwriteWhen when = core::owKeep;
    EXPECT_FALSE(core::ParseOverwriteWhen(bad, when)) << bad;
    EXPECT_EQ(when, core::owKeep) << bad;
  }
}

TEST(OutputFormatSetter, ChecksExactlyOneButtonAndTheSettingsFollow) {
  // Every ordered pair of formats, so switching from each format to each other one, and to itself,
  // is covered.
  for (const core::TOutputFormat format : {core::ofJPEG, core::ofPNG, core::ofBMP, core::ofTIFF}) {
    for (const core::TOutputFormat before :
         {core::ofJPEG, core::ofPNG, core::ofBMP, core::ofTIFF}) {
      core::TBatchProfile profile;
      profile.SetOutputFormat(before);
      profile.SetOutputFormat(format);
      // The four button flags are summed as integers, so exactly one must be set after the second
      // call.
      EXPECT_EQ(profile.RadioButtonOutputJPEG + profile.RadioButtonPNG +
                    profile.RadioButtonOutputBMP + profile.RadioButtonOutputTIFF,
                1);
      core::TProcessSettings settings;
      core::FillProcessSettings(profile, settings);
      EXPECT_EQ(settings.OutputFormat, format) << core::OutputFormatName(format);
    }
  }
}

TEST(ValueRanges, TheSettingsFileClampsIntoTheSharedRanges) {
  const struct {
    const char* line;
    // A pointer to member lets one loop check a different profile field for each case.
    int32_t core::TBatchProfile::*field;
    int32_t expected;
  } cases[] = {
      {"SpinEditWatermarkXOffset=-101", &core::TBatchProfile::SpinEditWatermarkXOffset,
       core::kWatermarkOffsetRange.Low},
      {"SpinEditWatermarkYOffset=500", &core::TBatchProfile::SpinEditWatermarkYOffset,
       core::kWatermarkOffsetRange.High},
      {"SpinEditWatermarkOpacity=0", &core::TBatchProfile::SpinEditOpacity,
       core::kWatermarkOpacityRange.Low},
      {"SpinEditWatermarkOpacity=256", &core::TBatchProfile::SpinEditOpacity,
       core::kWatermarkOpacityRange.High},
      {"JPEGCompressionQuality=9", &core::TBatchProfile::TrackBarJPEGCompression,
       core::kJPEGQualityRange.Low},
      {"JPEGCompressionQuality=101", &core::TBatchProfile::TrackBarJPEGCompression,
       core::kJPEGQualityRange.High},
      {"WatermarkMargin=10001", &core::TBatchProfile::SpinEditWatermarkMargin,
       core::kWatermarkMarginPixelsRange.High},
  };
  for (const auto& c : cases) {
    core::TBatchProfile profile;
    // The profile is read from a one-key [Settings] section built in memory.
    core::ReadBatchProfile(common::IniFile("unused.ini", std::string("[Settings]\n") + c.line),
                           profile);
    EXPECT_EQ(profile.*c.field, c.expected) << c.line;
  }
  // The font-size range is 1 to 750; values inside it pass unchanged.
  EXPECT_EQ(core::ClampToRange(751, core::kWatermarkFontSizeRange), 750);
  EXPECT_EQ(core::ClampToRange(0, core::kWatermarkFontSizeRange), 1);
  EXPECT_EQ(core::ClampToRange(12, core::kWatermarkFontSizeRange), 12);
}

}  // namespace
