// The main window: the browser panel, the image list with its tool bar, the output folder with
// "Process", and the six action pages. It owns the batch driver and the small windows, loads its
// options from the settings file when it is made and saves them when it closes.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <string>

#include "common/larkspur_records.h"
#include "core/batch_driver.h"
#include "core/batch_profile.h"
#include "core/controls_status.h"
#include "core/process_types.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolButton;

namespace ui {

class TFormSettings;
class TFormProcess;
class TFormOverwriteRequester;
class TLarkspurDialog;
class TFormAbout;
class TVersionUpdate;
class TLarkspurLibrary;

// The icon roles of the program, compiled in as resources.
QIcon ProgramIcon(const char* role);

class TFormMain : public QMainWindow {
  Q_OBJECT

 public:
  // `settings_file`: the file the options are loaded from now and saved to on close.
  explicit TFormMain(std::string settings_file, QWidget* parent = nullptr);
  ~TFormMain() override;

  // The options as the controls hold them, and back.
  core::TBatchProfile ProfileFromControls() const;
  void ApplyProfile(const core::TBatchProfile& profile);

  void LoadSettings();
  // Writes every option; false with the reason ("Unable to write to <file>") when it could not.
  bool SaveSettings(std::string* error_text);

  void UpdateControlsStatus();
  void UpdateWatermarkTextPreview();
  void UpdateRenamePreview();

  // Adds files to the end of the list, skipping names already listed; returns how many were new.
  int AddFiles(const QStringList& file_names);
  QStringList FileNames() const;

  // The embedded browser: first-run defaults of its remembered state, then the browser itself
  // inside PanelLarkspur (nothing when liblarkspur.so is unavailable).
  void SetInitialLarkspurThumbnailMode();
  void OpenLarkspurIntegrated();
  // Files confirmed in the browser, added one by one; more than one shows the progress window.
  void AddFilesFromBrowser(const QStringList& file_names);
  // Message 2055 to the browser (fit to its panel), and the close message.
  void FitLarkspurIntegrated();
  // The splash screen and About box, and the start-up version check (when the settings allow).
  void CreateAboutAndVersionCheck();
  void CloseLarkspurIntegrated();
  // The browser's window (from message 2054), or null.
  QWidget* LarkspurBrowserWindow() const { return larkspur_browser_window_; }
  QProgressDialog* FormProgress() const { return form_progress_; }

  void SetThumbnailView(bool thumbnails);
  bool ThumbnailView() const { return thumbnail_view_; }

  const std::string& SettingsFile() const { return settings_file_; }
  core::TBatchDriver& Driver() { return *driver_; }
  TFormSettings* FormSettings() const { return form_settings_; }
  TFormProcess* FormProcess() const { return form_process_.get(); }
  TFormOverwriteRequester* FormOverwriteRequester() const { return form_overwrite_.get(); }
  const core::TWatermarkFont& WatermarkFont() const { return watermark_font_; }
  void SetWatermarkFont(const core::TWatermarkFont& font);

  // "Process": checks, fills the batch settings from the controls and starts the batch.
  void ButtonProcessClick();

  // The controls, named as in the layout.
  QSplitter* Splitter1 = nullptr;
  QWidget* PanelLarkspurContainer = nullptr;
  QWidget* PanelLarkspur = nullptr;
  QWidget* PanelListerContainer = nullptr;
  QToolButton* ToolButtonReport = nullptr;
  QToolButton* ToolButtonThumbnails = nullptr;
  QToolButton* ToolButtonListClear = nullptr;
  QToolButton* ToolButtonListMoveUp = nullptr;
  QToolButton* ToolButtonListMoveDown = nullptr;
  QListWidget* Lister = nullptr;
  QMenu* PopupMenuLister = nullptr;
  QLineEdit* EditOutputFolder = nullptr;
  QPushButton* ButtonSelectOutputFolder = nullptr;
  QPushButton* ButtonProcess = nullptr;
  QTabWidget* PageControlActions = nullptr;
  QTimer* TimerProcess = nullptr;

  QCheckBox* CheckBoxChangeEXIF = nullptr;
  QCheckBox* CheckBoxEXIFCopyright = nullptr;
  QCheckBox* CheckBoxEXIFAuthor = nullptr;
  QCheckBox* CheckBoxEXIFKeywords = nullptr;
  QCheckBox* CheckBoxEXIFComment = nullptr;
  QCheckBox* CheckBoxEXIFTitle = nullptr;
  QCheckBox* CheckBoxEXIFSubject = nullptr;
  QCheckBox* CheckBoxEXIFDescription = nullptr;
  QLineEdit* EditEXIFCopyright = nullptr;
  QLineEdit* EditEXIFAuthor = nullptr;
  QLineEdit* EditEXIFKeywords = nullptr;
  QLineEdit* EditEXIFComment = nullptr;
  QLineEdit* EditEXIFTitle = nullptr;
  QLineEdit* EditEXIFSubject = nullptr;
  QLineEdit* EditEXIFDescription = nullptr;

  QCheckBox* CheckBoxWatermark = nullptr;
  QRadioButton* RadioButtonWaterMarkText = nullptr;
  QLineEdit* EditWaterMarkText = nullptr;
  QPushButton* ButtonWatermarkFont = nullptr;
  QCheckBox* CheckBoxWatermarkShadow = nullptr;
  QRadioButton* RadioButtonWatermarkImage = nullptr;
  QLineEdit* EditWaterMarkImage = nullptr;
  QPushButton* ButtonWatermarkImageSpecify = nullptr;
  QLabel* LabelWatermarkPosition = nullptr;
  QComboBox* ComboBoxWatermarkPosition = nullptr;
  QSpinBox* SpinEditWatermarkXOffset = nullptr;
  QSpinBox* SpinEditWatermarkYOffset = nullptr;
  QSpinBox* SpinEditOpacity = nullptr;
  QPushButton* ButtonWatermarkPreview = nullptr;
  QLabel* LabelFontPreview = nullptr;
  QLabel* LabelFontPreviewValue = nullptr;
  QLabel* LabelFontPreviewValueShadow = nullptr;

  QCheckBox* CheckBoxResizeImages = nullptr;
  QLabel* LabelResizeWidth = nullptr;
  QSpinBox* SpinEditResizeWidth = nullptr;
  QLabel* LabelResizeHeight = nullptr;
  QSpinBox* SpinEditResizeHeight = nullptr;
  QLabel* LabelResamplerType = nullptr;
  QComboBox* ComboBoxResizeResampler = nullptr;
  QLabel* LabelResamplerNote = nullptr;
  QLabel* LabelResizeNote = nullptr;

  QCheckBox* CheckBoxRenameFileNames = nullptr;
  QLabel* LabelFilenameTemplate = nullptr;
  QLineEdit* EditFileNameTemplate = nullptr;
  QLabel* LabelFileNameTemplate1 = nullptr;
  QLabel* LabelFileNameTemplate2 = nullptr;
  QLabel* LabelFileNameTemplate3 = nullptr;
  QLabel* LabelFileNameCounterStart = nullptr;
  QSpinBox* SpinEditStartIndexingFrom = nullptr;
  QLabel* LabelFileNameTemplatePreview = nullptr;
  QLabel* LabelFilenameTemplatePreviewValue = nullptr;

  QCheckBox* CheckBoxChangeOrientation = nullptr;
  QRadioButton* RadioButtonChangeOrientationOnEXIF = nullptr;
  QRadioButton* RadioButtonOrientationManual = nullptr;
  QComboBox* ComboBoxManualOrientation = nullptr;
  QPushButton* ButtonPreviewChangeOrientation = nullptr;

  QRadioButton* RadioButtonOutputJPEG = nullptr;
  QLabel* LabelJPEGCompressionQualityValue = nullptr;
  QSlider* TrackBarJPEGCompression = nullptr;
  QRadioButton* RadioButtonPNG = nullptr;
  QCheckBox* CheckBoxPNGBestCompression = nullptr;
  QCheckBox* CheckBoxPNGInterlaced = nullptr;
  QRadioButton* RadioButtonOutputBMP = nullptr;
  QCheckBox* CheckBoxBMPRLE = nullptr;
  QRadioButton* RadioButtonOutputTIFF = nullptr;
  QComboBox* ComboBoxTIFFCompressionMode = nullptr;

  QLabel* LabelBrowserHint = nullptr;
  TFormAbout* FormAbout = nullptr;
  TVersionUpdate* VersionUpdate = nullptr;
  QTimer* TimerSplash = nullptr;
  TLarkspurDialog* LarkspurDialogWatermark = nullptr;
  TLarkspurDialog* LarkspurDialogOutputFolder = nullptr;

  QAction* MenuExit = nullptr;
  QAction* MenuSettings = nullptr;
  QAction* MenuPrivacyPolicy = nullptr;
  QAction* MenuAbout = nullptr;
  QAction* MenuViewPicture = nullptr;
  QAction* MenuViewExif = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateMenus();
  QWidget* CreateBrowserPanel();
  QWidget* CreateListerPanel();
  QWidget* CreateOptionsPanel();
  QWidget* CreateExifPage();
  QWidget* CreateWatermarkPage();
  QWidget* CreateResizePage();
  QWidget* CreateRenamePage();
  QWidget* CreateOrientationPage();
  QWidget* CreateOutputPage();
  void LoadIcons();
  void ConnectCommands();
  void ApplyHintLineBreaks();
  void ButtonWatermarkFontClick();
  void ButtonWatermarkImageSpecifyClick();
  void ButtonSelectOutputFolderClick();
  void MoveSelected(bool up);
  void DeleteSelected();
  void ClearList();
  void ShowErrorBox(const QString& text);
  QIcon RowIcon() const;

  std::string settings_file_;
  core::TWatermarkFont watermark_font_;
  bool thumbnail_view_ = true;
  int browser_width_ = 828;
  QIcon page_icons_[3];
  mutable QIcon file_icon_;
  mutable QIcon generating_icon_;
  QButtonGroup* watermark_kind_ = nullptr;
  QButtonGroup* orientation_kind_ = nullptr;
  QButtonGroup* output_format_ = nullptr;
  QList<QWidget*> resize_controls_;
  QList<QWidget*> rename_controls_;
  std::unique_ptr<core::TBatchDriver> driver_;
  TFormSettings* form_settings_ = nullptr;
  // Both refer to the driver, so they go before it (they are also children of this window).
  std::unique_ptr<TFormProcess> form_process_;
  std::unique_ptr<TFormOverwriteRequester> form_overwrite_;
  bool freeimage_loaded_ = false;

  static intptr_t LarkspurBrowserHook(void* window, uint32_t message, uintptr_t wparam,
                                      intptr_t lparam);
  // Two loaders, as the dialogs and the browser each need the library on their own.
  std::unique_ptr<TLarkspurLibrary> larkspur_dialogs_;
  std::unique_ptr<TLarkspurLibrary> larkspur_browser_;
  // The browser's records live as long as the window.
  larkspur::TOpenDialogParams browser_params_{};
  larkspur::TOpenDialogResults browser_results_{};
  std::u16string browser_filters_;
  std::u16string browser_title_;
  std::u16string browser_additional_;
  QPointer<QWidget> larkspur_browser_window_;
  QProgressDialog* form_progress_ = nullptr;
  bool load_cancel_ = false;
  bool adding_from_browser_ = false;
};

// Sends the four arrow keys straight to the focused widget and stops them there, so that no
// parent, shortcut or focus navigation acts on them. Installed on the application.
class TArrowKeyHook : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool delivering_ = false;
};

}  // namespace ui
