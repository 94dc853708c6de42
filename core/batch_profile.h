// The batch options as the main window keeps them in its controls and the settings file keeps
// them in its section "Settings": one table of keys, read and written in the same order by the
// window and by the command line, and the conversion into the settings of one batch.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "common/ini_file.h"
#include "core/process_types.h"

namespace core {

// One field per control (named after the control). The initial values are the window layout's
// states, with the fixed defaults of the settings file applied, i.e. the first-start state apart
// from the output folder (which DefaultBatchProfile() fills in).
struct TBatchProfile {
  bool CheckBoxChangeEXIF = false;
  std::string EditEXIFAuthor = "My name";
  std::string EditEXIFCopyright = "Copyright (c) 2016 by My company";
  std::string EditEXIFComment = "My comment";
  std::string EditEXIFKeywords = "Keyword1, keyword2";
  std::string EditEXIFTitle = "My title";
  std::string EditEXIFSubject = "My subject";
  std::string EditEXIFDescription = "My description";
  bool CheckBoxEXIFComment = false;
  bool CheckBoxEXIFCopyright = false;
  bool CheckBoxEXIFAuthor = false;
  bool CheckBoxEXIFKeywords = false;
  bool CheckBoxEXIFTitle = false;
  bool CheckBoxEXIFSubject = false;
  bool CheckBoxEXIFDescription = false;
  bool CheckBoxWatermark = false;
  bool RadioButtonWaterMarkText = true;
  bool RadioButtonWatermarkImage = false;
  std::string EditWaterMarkText = "Copyright © 2016 by My company";
  std::string EditWaterMarkImage = "Select...";
  int32_t ComboBoxWatermarkPosition = wpBottomRight;
  std::string WatermarkFontName = "Tahoma";
  int32_t WatermarkFontSize = 8;
  int32_t WatermarkFontColor = 0xFFFFFF;  // Windows colour, 0x00BBGGRR
  int32_t WatermarkFontStyle = 0;         // TFontStyleBits
  bool CheckBoxWatermarkShadow = true;
  int32_t SpinEditWatermarkXOffset = 0;
  int32_t SpinEditWatermarkYOffset = 0;
  int32_t SpinEditOpacity = 255;
  bool CheckBoxRenameFileNames = false;
  std::string EditFileNameTemplate = "{o}_{n}{e}";
  int32_t SpinEditStartIndexingFrom = 1;
  bool CheckBoxResizeImages = false;
  int32_t SpinEditResizeWidth = 1600;
  int32_t SpinEditResizeHeight = 1200;
  int32_t ComboBoxResizeResampler = 7;  // "Lanczos"
  bool CheckBoxChangeOrientation = false;
  bool RadioButtonChangeOrientationOnEXIF = true;
  bool RadioButtonOrientationManual = false;
  int32_t ComboBoxManualOrientation = 0;
  bool ListerViewModeThumbs = true;
  std::string EditOutputFolder;
  int32_t ActionIndex = 0;  // page of the action page control
  bool RadioButtonOutputJPEG = true;
  bool RadioButtonPNG = false;
  bool RadioButtonOutputBMP = false;
  bool RadioButtonOutputTIFF = false;
  // Checks the one button of `format` and clears the other three: they are one radio group.
  void SetOutputFormat(TOutputFormat format);
  int32_t TrackBarJPEGCompression = 99;
  bool CheckBoxPNGBestCompression = true;
  bool CheckBoxPNGInterlaced = false;
  bool CheckBoxBMPRLE = false;
  int32_t ComboBoxTIFFCompressionMode = 0;
  int32_t BrowserWidth = 828;
  bool CheckBoxFastJPEGDecoding = false;  // "Fast JPEG decoding when shrinking"
  // The watermark's sizes relative to the output picture, and its margin (TProcessSettings).
  bool CheckBoxWatermarkSizeRelative = false;
  double SpinEditWatermarkSizePercent = 3;
  bool CheckBoxWatermarkImageScale = false;
  double SpinEditWatermarkImageScalePercent = 20;
  int32_t SpinEditWatermarkMargin = 0;
  double SpinEditWatermarkMarginPercent = 0;
  bool WatermarkMarginRelative = false;  // the margin's unit: pixels or % of the shorter side

  bool operator==(const TBatchProfile&) const = default;
};

// What a key's value is checked against when it is read, as its control would treat it.
enum TProfileRange : int32_t {
  prNone,       // any value
  prClamp,      // clamped into [Low, High] (spin edits, the JPEG slider)
  prListIndex,  // an item index into a list of High + 1 items, or -1 for no selection; other
                // values read as the key's default (an index outside its list is not kept)
  prPageIndex,  // a page index 0..High; other values read as the default
  prStyleBits,  // bits 1, 2, 4, 8; higher bits are dropped
  prDecimal,    // a decimal clamped into *Decimal and rounded to its decimals; text that is no
                // decimal number reads as the default
};

struct TProfileKey {
  const char* Name;  // the key in section "Settings", exactly
  std::variant<bool TBatchProfile::*, int32_t TBatchProfile::*, std::string TBatchProfile::*,
               double TBatchProfile::*>
      Field;
  // True: an absent key leaves the field as it is (the control keeps its state). False: an
  // absent key sets FixedDefault (booleans 0/1) or FixedText (nullptr: the pictures folder).
  bool DefaultIsCurrent;
  int32_t FixedDefault;
  const char* FixedText;
  TProfileRange Range;
  int32_t Low;
  int32_t High;
  // Radio buttons of one group share a number (0: not a radio button). Reading one as true
  // unchecks the others of its group; reading it false checks nothing.
  int32_t RadioGroup;
  // Decimal keys (prDecimal): the default of an absent key and the range of the value.
  double DecimalDefault = 0;
  const TDecimalRange* Decimal = nullptr;
};

inline constexpr const char* kSettingsSection = "Settings";
inline constexpr size_t kSettingsKeyCount = 61;

// Every key of section "Settings", in the order in which they are loaded and saved.
extern const std::array<TProfileKey, kSettingsKeyCount> kSettingsKeys;

// Reads every key on top of `profile` (whose fields serve as the "current" defaults), in table
// order, with the radio-group rule, the clamping of spin values and the list-index check.
void ReadBatchProfile(const common::IniFile& ini, TBatchProfile& profile);

// Writes every key in table order into the in-memory file (the caller saves it).
void WriteBatchProfile(common::IniFile& ini, const TBatchProfile& profile);

// The first-start state: what reading a missing settings file gives.
TBatchProfile DefaultBatchProfile();

// Reads a settings file (a missing one gives the first-start state).
TBatchProfile LoadBatchProfile(const std::string& file_name);

// Creates the file with a byte-order mark if it is missing, writes every key and saves it; raises
// common::EIniFileException ("Unable to write to <file>") when it cannot be written.
void SaveBatchProfile(const std::string& file_name, const TBatchProfile& profile);

// The options of the queuing loop that are not part of the settings object.
struct TBatchListOptions {
  std::string OutputFolder;
  bool RenameFiles = false;
  std::string FileNameTemplate;
  int32_t StartIndexingFrom = 1;
};

// Fills a freshly made settings object from the profile, field by field as the window's controls
// give them.
void FillProcessSettings(const TBatchProfile& profile, TProcessSettings& settings);

TBatchListOptions ListOptionsOf(const TBatchProfile& profile);

}  // namespace core
