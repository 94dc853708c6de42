/*
 * Ties each key of section "Settings" to one TBatchProfile field through a member pointer, and
 * walks that table to read, write and convert profiles. ReadBatchProfile branches on which
 * member-pointer type a key holds, takes its fallback from either the field's current value or the
 * key's fixed default, and then applies the radio-group rule or the range check. WriteBatchProfile
 * walks the same table in the same order. The load, save and default functions wrap these two
 * around an IniFile, while FillProcessSettings and ListOptionsOf copy finished profile fields into
 * the batch's settings and list options.
 */
#include "core/batch_profile.h"

#include <algorithm>

#include "common/helpers.h"
#include "common/settings_file.h"

namespace core {

namespace {

using P = TBatchProfile;

// Radio-group numbers. ReadBatchProfile only compares these numbers between keys, so each group
// needs its own nonzero value, and 0 must stay "not a radio button".
constexpr int32_t kNoGroup = 0;
constexpr int32_t kWatermarkGroup = 1;
constexpr int32_t kOrientationGroup = 2;
constexpr int32_t kOutputGroup = 3;

// "Current" keys leave an absent value's field untouched. Only this bool overload can give a key a
// radio group. The braces fill Name, Field, DefaultIsCurrent, FixedDefault, FixedText, Range, Low,
// High and RadioGroup in that order; DecimalDefault and Decimal keep their member defaults.
constexpr TProfileKey Current(const char* name, bool P::*field, int32_t group = kNoGroup) {
  return {name, field, true, 0, nullptr, prNone, 0, 0, group};
}
constexpr TProfileKey Current(const char* name, std::string P::*field) {
  return {name, field, true, 0, nullptr, prNone, 0, 0, kNoGroup};
}
// The range kind and bounds are passed as given, for example prListIndex with 0..6 for a
// seven-item list.
constexpr TProfileKey Current(const char* name, int32_t P::*field, TProfileRange range = prNone,
                              int32_t low = 0, int32_t high = 0) {
  return {name, field, true, 0, nullptr, range, low, high, kNoGroup};
}
// A spin edit or slider: clamped into its range when read.
constexpr TProfileKey Current(const char* name, int32_t P::*field, const TIntRange& range) {
  return {name, field, true, 0, nullptr, prClamp, range.Low, range.High, kNoGroup};
}
// "Fixed" keys set their stated value when the key is absent; a bool is kept as 1 or 0 in
// FixedDefault.
constexpr TProfileKey Fixed(const char* name, bool P::*field, bool value) {
  return {name, field, false, value ? 1 : 0, nullptr, prNone, 0, 0, kNoGroup};
}
constexpr TProfileKey Fixed(const char* name, int32_t P::*field, int32_t value,
                            TProfileRange range = prNone, int32_t low = 0, int32_t high = 0) {
  return {name, field, false, value, nullptr, range, low, high, kNoGroup};
}
// A nullptr value makes ReadBatchProfile fall back to the pictures folder, as EditOutputFolder
// does.
constexpr TProfileKey Fixed(const char* name, std::string P::*field, const char* value) {
  return {name, field, false, 0, value, prNone, 0, 0, kNoGroup};
}
// The key stores the address of `range`, so the argument must be an object that outlives the
// table, such as a namespace-scope constant. Low and High stay 0 because the bounds come from
// *Decimal.
constexpr TProfileKey Fixed(const char* name, double P::*field, double value,
                            const TDecimalRange& range) {
  return {name, field, false, 0, nullptr, prDecimal, 0, 0, kNoGroup, value, &range};
}

}  // namespace

// Exactly kSettingsKeyCount (61) entries. Within one radio group, a later key read as true clears
// the earlier ones, so when a file marks two buttons of a group true, the one lower in this table
// wins. Key names are the file's and need not match the field's name; for example,
// "RadioButtonWatermarkShadow" feeds CheckBoxWatermarkShadow.
const std::array<TProfileKey, kSettingsKeyCount> kSettingsKeys = {{
    Current("CheckBoxChangeEXIF", &P::CheckBoxChangeEXIF),
    Current("EXIFAuthor", &P::EditEXIFAuthor),
    Current("EXIFCopyright", &P::EditEXIFCopyright),
    Current("EXIFComment", &P::EditEXIFComment),
    Current("EXIFKeywords", &P::EditEXIFKeywords),
    Current("EXIFTitle", &P::EditEXIFTitle),
    Current("EXIFSubject", &P::EditEXIFSubject),
    Current("EXIFDescription", &P::EditEXIFDescription),
    Fixed("CheckBoxEXIFComment", &P::CheckBoxEXIFComment, false),
    Fixed("CheckBoxEXIFCopyright", &P::CheckBoxEXIFCopyright, false),
    Fixed("CheckBoxEXIFAuthor", &P::CheckBoxEXIFAuthor, false),
    Fixed("CheckBoxEXIFKeywords", &P::CheckBoxEXIFKeywords, false),
    Fixed("CheckBoxEXIFTitle", &P::CheckBoxEXIFTitle, false),
    Fixed("CheckBoxEXIFSubject", &P::CheckBoxEXIFSubject, false),
    Fixed("CheckBoxEXIFDescription", &P::CheckBoxEXIFDescription, false),
    Current("CheckBoxWatermark", &P::CheckBoxWatermark),
    Current("RadioButtonWaterMarkText", &P::RadioButtonWaterMarkText, kWatermarkGroup),
    Current("RadioButtonWatermarkImage", &P::RadioButtonWatermarkImage, kWatermarkGroup),
    Current("EditWaterMarkText", &P::EditWaterMarkText),
    Current("EditWaterMarkImage", &P::EditWaterMarkImage),
    Fixed("ComboBoxWatermarkPosition", &P::ComboBoxWatermarkPosition, wpBottomRight, prListIndex, 0,
          6),
    Fixed("WatermarkFontName", &P::WatermarkFontName, "Tahoma"),
    Fixed("WatermarkFontSize", &P::WatermarkFontSize, 8),
    Fixed("WatermarkFontColor", &P::WatermarkFontColor, 16777215),
    Current("WatermarkFontStyle", &P::WatermarkFontStyle, prStyleBits),
    Current("RadioButtonWatermarkShadow", &P::CheckBoxWatermarkShadow),
    Current("SpinEditWatermarkXOffset", &P::SpinEditWatermarkXOffset, kWatermarkOffsetRange),
    Current("SpinEditWatermarkYOffset", &P::SpinEditWatermarkYOffset, kWatermarkOffsetRange),
    Current("SpinEditWatermarkOpacity", &P::SpinEditOpacity, kWatermarkOpacityRange),
    Current("CheckBoxRenameFileNames", &P::CheckBoxRenameFileNames),
    Current("EditFileNameTemplate", &P::EditFileNameTemplate),
    Current("SpinEditStartIndexingFrom", &P::SpinEditStartIndexingFrom),
    Current("CheckBoxResizeImages", &P::CheckBoxResizeImages),
    Current("SpinEditResizeWidth", &P::SpinEditResizeWidth),
    Current("SpinEditResizeHeight", &P::SpinEditResizeHeight),
    Fixed("ComboBoxResizeResampler", &P::ComboBoxResizeResampler, 7, prListIndex, 0, 13),
    Current("CheckBoxChangeOrientation", &P::CheckBoxChangeOrientation),
    Current("RadioButtonChangeOrientationOnEXIF", &P::RadioButtonChangeOrientationOnEXIF,
            kOrientationGroup),
    Current("RadioButtonOrientationManual", &P::RadioButtonOrientationManual, kOrientationGroup),
    Current("ComboBoxManualOrientation", &P::ComboBoxManualOrientation, prListIndex, 0, 6),
    Fixed("ListerViewModeThumbs", &P::ListerViewModeThumbs, true),
    Fixed("EditOutputFolder", &P::EditOutputFolder, nullptr),
    Fixed("ActionIndex", &P::ActionIndex, 0, prPageIndex, 0, 5),
    Current("Output format JPEG", &P::RadioButtonOutputJPEG, kOutputGroup),
    Current("Output format PNG", &P::RadioButtonPNG, kOutputGroup),
    Current("Output format BMP", &P::RadioButtonOutputBMP, kOutputGroup),
    Current("Output format TIFF", &P::RadioButtonOutputTIFF, kOutputGroup),
    Current("JPEGCompressionQuality", &P::TrackBarJPEGCompression, kJPEGQualityRange),
    Current("Output format PNG best compression", &P::CheckBoxPNGBestCompression),
    Current("Output format PNG interlaced", &P::CheckBoxPNGInterlaced),
    Current("Output format BMP RLE", &P::CheckBoxBMPRLE),
    Current("Output format TIFF compression mode", &P::ComboBoxTIFFCompressionMode, prListIndex, 0,
            5),
    Current("Browser width", &P::BrowserWidth),
    Fixed("CheckBoxFastJPEGDecoding", &P::CheckBoxFastJPEGDecoding, false),
    Fixed("WatermarkSizeRelative", &P::CheckBoxWatermarkSizeRelative, false),
    Fixed("WatermarkSizePercent", &P::SpinEditWatermarkSizePercent, 3, kWatermarkSizePercentRange),
    Fixed("WatermarkImageScaleRelative", &P::CheckBoxWatermarkImageScale, false),
    Fixed("WatermarkImageScalePercent", &P::SpinEditWatermarkImageScalePercent, 20,
          kWatermarkImageScalePercentRange),
    Fixed("WatermarkMargin", &P::SpinEditWatermarkMargin, 0, prClamp,
          kWatermarkMarginPixelsRange.Low, kWatermarkMarginPixelsRange.High),
    Fixed("WatermarkMarginPercent", &P::SpinEditWatermarkMarginPercent, 0,
          kWatermarkMarginPercentRange),
    Fixed("WatermarkMarginRelative", &P::WatermarkMarginRelative, false),
}};

namespace {

// `default_value` is the read's fallback, so a rejected value keeps the field's previous or fixed
// value. For prListIndex with High 6: 3 and -1 are kept, while 7 and -2 give the fallback, and Low
// is ignored. For prStyleBits, a stored 0x13 becomes 0x03. prDecimal passes through here because
// decimals are clamped in the double branch of ReadBatchProfile.
int32_t CheckRange(const TProfileKey& key, int32_t value, int32_t default_value) {
  switch (key.Range) {
    case prNone:
      return value;
    case prClamp:
      return std::clamp(value, key.Low, key.High);
    case prListIndex:
      return value >= -1 && value <= key.High ? value : default_value;
    case prPageIndex:
      return value >= key.Low && value <= key.High ? value : default_value;
    case prStyleBits:
      return value & (fsBold | fsItalic | fsUnderline | fsStrikeOut);
    case prDecimal:
      return value;
  }
  // Only reached for a Range value outside the enumerators.
  return value;
}

}  // namespace

void ReadBatchProfile(const common::IniFile& ini, TBatchProfile& profile) {
  for (const TProfileKey& key : kSettingsKeys) {
    if (const auto* field = std::get_if<bool P::*>(&key.Field)) {
      // For a Current key the fallback is the field as it stands, so reading on top of a loaded
      // profile keeps whatever an absent key had.
      const bool fallback = key.DefaultIsCurrent ? profile.**field : key.FixedDefault != 0;
      const bool value = ini.ReadBool(kSettingsSection, key.Name, fallback);
      // The loop clears every member of the group, including this key's own field, and the
      // assignment below then sets it again. A false value clears nothing, so when all four
      // output-format keys read false, no format button stays checked.
      if (value && key.RadioGroup != kNoGroup) {
        // std::get assumes that every key sharing a nonzero group is a bool key; it would throw
        // std::bad_variant_access otherwise. Only the bool Current overload sets a group, so the
        // table keeps to this.
        for (const TProfileKey& other : kSettingsKeys)
          if (other.RadioGroup == key.RadioGroup) profile.*std::get<bool P::*>(other.Field) = false;
      }
      profile.** field = value;
    } else if (const auto* field = std::get_if<int32_t P::*>(&key.Field)) {
      // The fallback serves twice: as the value for an absent key and as CheckRange's replacement
      // for a rejected one.
      const int32_t fallback = key.DefaultIsCurrent ? profile.**field : key.FixedDefault;
      profile.** field =
          CheckRange(key, ini.ReadInteger(kSettingsSection, key.Name, fallback), fallback);
    } else if (const auto* field = std::get_if<double P::*>(&key.Field)) {
      // `value` starts as the fallback, and the key's text is handed to ParseDecimal only when the
      // key exists.
      double value = key.DefaultIsCurrent ? profile.**field : key.DecimalDefault;
      if (ini.ValueExists(kSettingsSection, key.Name))
        ParseDecimal(ini.ReadString(kSettingsSection, key.Name, ""), value);
      // Every decimal key in the table comes from the Fixed double overload, which always sets
      // Decimal, so the clamp applies to all of them.
      profile.** field = key.Decimal ? ClampToRange(value, *key.Decimal) : value;
    } else {
      // The string member pointer is the only alternative left, so std::get cannot fail here.
      const auto text_field = std::get<std::string P::*>(key.Field);
      std::string fallback;
      if (key.DefaultIsCurrent)
        fallback = profile.*text_field;
      else if (key.FixedText)
        fallback = key.FixedText;
      else
        fallback = common::SpecialFolderPath(common::SpecialFolder::MyPictures);
      // The pictures folder is only looked up when a Fixed text key has no text.
      profile.*text_field = ini.ReadString(kSettingsSection, key.Name, fallback);
    }
  }
}

// Every key is written, Fixed ones included, in table order. A decimal is formatted with its
// range's number of decimals, or 6 when it has no range.
void WriteBatchProfile(common::IniFile& ini, const TBatchProfile& profile) {
  for (const TProfileKey& key : kSettingsKeys) {
    if (const auto* field = std::get_if<bool P::*>(&key.Field))
      ini.WriteBool(kSettingsSection, key.Name, profile.**field);
    else if (const auto* field = std::get_if<int32_t P::*>(&key.Field))
      ini.WriteInteger(kSettingsSection, key.Name, profile.**field);
    else if (const auto* field = std::get_if<double P::*>(&key.Field))
      ini.WriteString(kSettingsSection, key.Name,
                      FormatDecimal(profile.**field, key.Decimal ? key.Decimal->Decimals : 6));
    else
      ini.WriteString(kSettingsSection, key.Name, profile.*std::get<std::string P::*>(key.Field));
  }
}

TBatchProfile DefaultBatchProfile() {
  TBatchProfile profile;
  // Given an IniFile with no name and empty text, no key is found. Current keys therefore keep the
  // struct's initializers, Fixed keys take their fixed values, and EditOutputFolder becomes the
  // pictures folder.
  ReadBatchProfile(common::IniFile("", std::string_view()), profile);
  return profile;
}

TBatchProfile LoadBatchProfile(const std::string& file_name) {
  // Reading on top of a default-constructed profile means keys missing from the file take their
  // first-start values.
  TBatchProfile profile;
  ReadBatchProfile(common::IniFile(file_name), profile);
  return profile;
}

void SaveBatchProfile(const std::string& file_name, const TBatchProfile& profile) {
  // The file is created first so that the IniFile below opens an existing file. The keys are then
  // written in memory and saved only by UpdateFile.
  common::CreateUnicodeTextFile(file_name);
  common::IniFile ini(file_name);
  WriteBatchProfile(ini, profile);
  ini.UpdateFile();
}

// The EXIF switches, edits, sizes and font are copied one to one. The colour's int32 bits are
// reinterpreted as uint32, and the opacity keeps only its low 8 bits, so 0x1FF would become 0xFF.
void FillProcessSettings(const TBatchProfile& profile, TProcessSettings& settings) {
  settings.ChangeEXIF = profile.CheckBoxChangeEXIF;
  settings.Watermark = profile.CheckBoxWatermark;
  settings.Resize = profile.CheckBoxResizeImages;
  settings.ChangeOrientation = profile.CheckBoxChangeOrientation;

  settings.EXIFChangeComment = profile.CheckBoxEXIFComment;
  settings.EXIFChangeCopyright = profile.CheckBoxEXIFCopyright;
  settings.EXIFChangeAuthor = profile.CheckBoxEXIFAuthor;
  settings.EXIFChangeKeywords = profile.CheckBoxEXIFKeywords;
  settings.EXIFChangeTitle = profile.CheckBoxEXIFTitle;
  settings.EXIFChangeSubject = profile.CheckBoxEXIFSubject;
  settings.EXIFChangeDescription = profile.CheckBoxEXIFDescription;
  settings.EXIFComment = profile.EditEXIFComment;
  settings.EXIFCopyright = profile.EditEXIFCopyright;
  settings.EXIFAuthor = profile.EditEXIFAuthor;
  settings.EXIFKeywords = profile.EditEXIFKeywords;
  settings.EXIFTitle = profile.EditEXIFTitle;
  settings.EXIFSubject = profile.EditEXIFSubject;
  settings.EXIFDescription = profile.EditEXIFDescription;

  settings.ResizeWidth = profile.SpinEditResizeWidth;
  settings.ResizeHeight = profile.SpinEditResizeHeight;
  settings.ResizeResamplerIndex = profile.ComboBoxResizeResampler;
  settings.FastJPEGDecoding = profile.CheckBoxFastJPEGDecoding;

  settings.ApplyWaterMarkText = profile.RadioButtonWaterMarkText;
  settings.ApplyWatermarkImage = profile.RadioButtonWatermarkImage;
  settings.WaterMarkText = profile.EditWaterMarkText;
  settings.WatermarkFont.Name = profile.WatermarkFontName;
  settings.WatermarkFont.Size = profile.WatermarkFontSize;
  settings.WatermarkFont.Color = static_cast<uint32_t>(profile.WatermarkFontColor);
  settings.WatermarkFont.Style = profile.WatermarkFontStyle;
  settings.WatermarkShadow = profile.CheckBoxWatermarkShadow;
  settings.WatermarkPosition = profile.ComboBoxWatermarkPosition;
  settings.WatermarkXOffset = profile.SpinEditWatermarkXOffset;
  settings.WatermarkYOffset = profile.SpinEditWatermarkYOffset;
  settings.WatermarkPictureFileName = profile.EditWaterMarkImage;
  settings.WatermarkAlpha = static_cast<uint8_t>(profile.SpinEditOpacity & 0xFF);
  settings.WatermarkSizeRelative = profile.CheckBoxWatermarkSizeRelative;
  settings.WatermarkSizePercent = profile.SpinEditWatermarkSizePercent;
  settings.WatermarkImageScaleRelative = profile.CheckBoxWatermarkImageScale;
  settings.WatermarkImageScalePercent = profile.SpinEditWatermarkImageScalePercent;
  settings.WatermarkMargin = profile.SpinEditWatermarkMargin;
  settings.WatermarkMarginRelative = profile.WatermarkMarginRelative;
  settings.WatermarkMarginPercent = profile.SpinEditWatermarkMarginPercent;

  settings.OrientationBasedOnEXIF = profile.RadioButtonChangeOrientationOnEXIF;
  settings.OrientationManually = profile.RadioButtonOrientationManual;
  settings.OrientationValue = profile.ComboBoxManualOrientation;

  TOutputOptions options;
  options.JPEGQuality = profile.TrackBarJPEGCompression;
  options.PNGBestCompression = profile.CheckBoxPNGBestCompression;
  options.PNGInterlaced = profile.CheckBoxPNGInterlaced;
  options.BMPRLE = profile.CheckBoxBMPRLE;
  options.TIFFCompressionIndex = profile.ComboBoxTIFFCompressionMode;
  // The flags are reset before the search. The first checked button in the order JPEG, PNG, BMP,
  // TIFF decides the format. If none is checked, OutputFormat keeps the value the settings object
  // already had and OutputFlags stays 0.
  settings.OutputFlags = 0;
  const std::pair<bool, TOutputFormat> buttons[] = {{profile.RadioButtonOutputJPEG, ofJPEG},
                                                    {profile.RadioButtonPNG, ofPNG},
                                                    {profile.RadioButtonOutputBMP, ofBMP},
                                                    {profile.RadioButtonOutputTIFF, ofTIFF}};
  for (const auto& [checked, format] : buttons) {
    if (!checked) continue;
    settings.OutputFormat = format;
    settings.OutputFlags = EncodeOutputFlags(format, options);
    break;
  }
}

// A format other than these four clears all four buttons.
void TBatchProfile::SetOutputFormat(TOutputFormat format) {
  RadioButtonOutputJPEG = format == ofJPEG;
  RadioButtonPNG = format == ofPNG;
  RadioButtonOutputBMP = format == ofBMP;
  RadioButtonOutputTIFF = format == ofTIFF;
}

// OutputFolder is empty for a default-constructed profile; DefaultBatchProfile and
// LoadBatchProfile fill it.
TBatchListOptions ListOptionsOf(const TBatchProfile& profile) {
  TBatchListOptions options;
  options.OutputFolder = profile.EditOutputFolder;
  options.RenameFiles = profile.CheckBoxRenameFileNames;
  options.FileNameTemplate = profile.EditFileNameTemplate;
  options.StartIndexingFrom = profile.SpinEditStartIndexingFrom;
  return options;
}

}  // namespace core
