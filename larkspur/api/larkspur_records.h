// The interface of the file-dialog library liblarkspur.so, shared by the library and the program:
// the five exports, their parameter and result records, the option sets and the messages. The
// records keep the library's 64-bit layout byte for byte; texts are NUL-terminated UTF-16.
//
// On Linux: exports use the system calling convention; a window handle is the QWidget* of this
// process; the hook is called on the GUI thread; messages to the library's window arrive as a Qt
// event of type kLarkspurEventType carrying (message, wParam, lParam); item-identifier lists are
// not used (always null).
#pragma once

#include <cstddef>
#include <cstdint>

namespace larkspur {

// TOpenOption: bit n of the 32-bit set.
enum TOpenOption : uint32_t {
  ofReadOnly = 0,
  ofOverwritePrompt,
  ofHideReadOnly,
  ofNoChangeDir,
  ofShowHelp,
  ofNoValidate,
  ofAllowMultiSelect,
  ofExtensionDifferent,
  ofPathMustExist,
  ofFileMustExist,
  ofCreatePrompt,
  ofShareAware,
  ofNoReadOnlyReturn,
  ofNoTestFileCreate,
  ofNoNetworkButton,
  ofNoDereferenceLinks,
  ofEnableIncludeNotify,
  ofDontAddToRecent,
  ofForceShowHidden,
  ofNotModal,
  ofNoClose,
  ofIntegrate,
  ofStayOnTop,
  ofNoCloseButton,
  ofOnSelectFilename,
  ofCompatibilityMode,
  ofCustomFileInfo,
  ofCustomThumbnail,
  ofCustomPreViewer,
  ofInitialFolderIsPIDL,
  ofReturnPIDLs,
};
using TOpenOptions = uint32_t;
constexpr TOpenOptions Opt(TOpenOption option) {
  return TOpenOptions{1} << option;
}

// TOpenOptionEx: bit n of the 16-bit set.
enum TOpenOptionEx : uint16_t {
  ofExNoPlacesBar = 0,
  ofExNoStatusBar,
  ofExNoDrivesFavsRecents,
  ofExNoFileName,
  ofExNoFilter,
  ofExNoToolBar,
  ofExNoAddToFavs,
  ofExNoTreeViewAndToolBar,
  ofExNoPathAndFilter,
};
using TOpenOptionsEx = uint16_t;
constexpr TOpenOptionsEx OptEx(TOpenOptionEx option) {
  return static_cast<TOpenOptionsEx>(1u << option);
}

enum TLarkspurDialogType : uint8_t { ldtOpenDialog = 0, ldtSaveDialog = 1, ldtFolderDialog = 2 };

struct TGUID {
  uint32_t D1;
  uint16_t D2;
  uint16_t D3;
  uint8_t D4[8];
};
static_assert(sizeof(TGUID) == 16);

// The hook: (window, message, wParam, lParam); it returns 1.
using LarkspurHookProc = intptr_t (*)(void* window, uint32_t message, uintptr_t wparam,
                                      intptr_t lparam);

struct TOpenDialogAppearance {
  uint32_t UIColor;
  uint32_t UIFontColor;
  uint32_t ListerBckgColor;
  uint32_t ListerFontColor;
  int32_t ListerGridLines;
  uint32_t ListerHeaderGradientTopColor;
  uint32_t ListerHeaderGradientBottomColor;
  uint32_t ListerHeaderBrightColor;
  uint32_t ListerHeaderDarkColor;
  uint32_t ListerHeaderFontColor;
  uint32_t ListerSelectionGradientTopColor;
  uint32_t ListerSelectionGradientBottomColor;
  uint32_t ListerSelectionFrameColor;
  uint32_t ListerHotTrackGradientTopColor;
  uint32_t ListerHotTrackGradientBottomColor;
  uint32_t ListerHotTrackFrameColor;
  const char16_t* VCLStyleTheme;
};

struct TOpenDialogParams {
  const char16_t* DefaultExt;
  const char16_t* FileName;
  const char16_t* Filters;  // "desc|patterns|desc|patterns..."; patterns separated by ";"
  int32_t FilterIndex;
  int32_t HelpContext;
  const char16_t* InitialDir;
  TOpenOptions Options;
  TOpenOptionsEx OptionsEx;
  uint16_t Padding1;
  const char16_t* Title;
  void* ParentWindow;
  TGUID DialogGUID;
  LarkspurHookProc HookProc;
  TLarkspurDialogType DialogType;
  uint8_t Padding2[7];
  void* User;
  void* FileInfoHookProc;
  const char16_t* FileInfoColumnName;
  void* FileThumbnailHookProc;
  TOpenDialogAppearance* Appearance;
  const char16_t* AdditionalParameters;  // "name=value", e.g. "UIDPIScaling=144"
};

struct TOpenDialogResults {
  int32_t Successfull;
  const char16_t* FileName;
  uint64_t FileNameSize;
  int32_t FileCount;
  const char16_t* FileNames;  // strings one after another, ended by an empty string
  uint64_t FileNamesSize;
  int32_t FilterIndex;
};

// wParam of message 2056.
struct TSelectedFileRecord {
  const char16_t* FileName;
  void* ItemID;  // always null here
};

static_assert(sizeof(void*) == 8, "the records are laid out for 64-bit processes");
static_assert(sizeof(TOpenDialogAppearance) == 72);
static_assert(offsetof(TOpenDialogAppearance, ListerGridLines) == 16);
static_assert(offsetof(TOpenDialogAppearance, ListerHotTrackFrameColor) == 60);
static_assert(offsetof(TOpenDialogAppearance, VCLStyleTheme) == 64);

static_assert(sizeof(TOpenDialogParams) == 144);
static_assert(offsetof(TOpenDialogParams, DefaultExt) == 0);
static_assert(offsetof(TOpenDialogParams, FileName) == 8);
static_assert(offsetof(TOpenDialogParams, Filters) == 16);
static_assert(offsetof(TOpenDialogParams, FilterIndex) == 24);
static_assert(offsetof(TOpenDialogParams, HelpContext) == 28);
static_assert(offsetof(TOpenDialogParams, InitialDir) == 32);
static_assert(offsetof(TOpenDialogParams, Options) == 40);
static_assert(offsetof(TOpenDialogParams, OptionsEx) == 44);
static_assert(offsetof(TOpenDialogParams, Title) == 48);
static_assert(offsetof(TOpenDialogParams, ParentWindow) == 56);
static_assert(offsetof(TOpenDialogParams, DialogGUID) == 64);
static_assert(offsetof(TOpenDialogParams, HookProc) == 80);
static_assert(offsetof(TOpenDialogParams, DialogType) == 88);
static_assert(offsetof(TOpenDialogParams, User) == 96);
static_assert(offsetof(TOpenDialogParams, FileInfoHookProc) == 104);
static_assert(offsetof(TOpenDialogParams, FileInfoColumnName) == 112);
static_assert(offsetof(TOpenDialogParams, FileThumbnailHookProc) == 120);
static_assert(offsetof(TOpenDialogParams, Appearance) == 128);
static_assert(offsetof(TOpenDialogParams, AdditionalParameters) == 136);

static_assert(sizeof(TOpenDialogResults) == 56);
static_assert(offsetof(TOpenDialogResults, Successfull) == 0);
static_assert(offsetof(TOpenDialogResults, FileName) == 8);
static_assert(offsetof(TOpenDialogResults, FileNameSize) == 16);
static_assert(offsetof(TOpenDialogResults, FileCount) == 24);
static_assert(offsetof(TOpenDialogResults, FileNames) == 32);
static_assert(offsetof(TOpenDialogResults, FileNamesSize) == 40);
static_assert(offsetof(TOpenDialogResults, FilterIndex) == 48);

static_assert(sizeof(TSelectedFileRecord) == 16);

// Messages.
inline constexpr uint32_t WM_CLOSE = 0x0010;
// The library numbers its messages from 2048 (its "WM_USER").
inline constexpr uint32_t WM_USER = 2048;
inline constexpr uint32_t kMsgConfirmed = WM_USER + 2;       // 2050: wParam results, lParam params
inline constexpr uint32_t kMsgReleaseResults = WM_USER + 4;  // 2052: wParam results, lParam params
inline constexpr uint32_t kMsgDialogCreated = WM_USER + 6;   // 2054: wParam the dialog's window
inline constexpr uint32_t kMsgFitToParent = WM_USER + 7;     // 2055: host to dialog
inline constexpr uint32_t kMsgSelectionChanged = WM_USER + 8;  // 2056: wParam TSelectedFileRecord*
static_assert(kMsgConfirmed == 2050 && kMsgReleaseResults == 2052 && kMsgDialogCreated == 2054 &&
              kMsgFitToParent == 2055 && kMsgSelectionChanged == 2056);

// The Qt event type (QEvent::Type) that carries a message to the library's window.
inline constexpr int kLarkspurEventType = 1000 + 2048;  // QEvent::User + 2048

// Export names and signatures.
inline constexpr const char* kExportOpenDialog = "Larkspur_OpenDialog";
inline constexpr const char* kExportSaveDialog = "Larkspur_SaveDialog";
inline constexpr const char* kExportFolderDialog = "Larkspur_FolderDialog";
inline constexpr const char* kExportSettingsWindow = "Larkspur_SettingsWindow";
inline constexpr const char* kExportFreeDialogResults = "Larkspur_FreeDialogResults";
using DialogFunction = int32_t (*)(TOpenDialogParams* params, TOpenDialogResults* results);
using SettingsWindowFunction = int32_t (*)(void* component);
using FreeDialogResultsFunction = void (*)(TOpenDialogResults* results);

// The library's file name, for dlopen.
inline constexpr const char* kLibraryFileName = "liblarkspur.so";

}  // namespace larkspur
