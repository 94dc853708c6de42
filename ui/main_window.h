// The main window: the browser panel, the image list with its tool bar, the output folder with
// "Process", and the tabs of the six action pages (ui/pages/), whose icons and enabled controls
// follow the core's rules. It owns the batch driver and the small windows, loads its options from
// the settings file when it is made and saves them when it closes.
#pragma once

#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <array>
#include <deque>
#include <memory>
#include <string>

#include "core/batch_driver.h"
#include "core/batch_profile.h"
#include "core/controls_status.h"
#include "core/image_list.h"
#include "core/preview.h"
#include "core/process_types.h"
#include "larkspur/api/larkspur_records.h"
#include "ui/splash_timer.h"

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolButton;

namespace thumbs {
class TThumbnailCreator;
struct TThumbPacket;
}  // namespace thumbs

namespace ui {

class TFormEXIFInformation;
class TFormPreview;
class TFormProgress;
class TQtThumbnailImageList;
class TFormSettings;
class TFormProcess;
class TFormOverwriteRequester;
class TLarkspurDialog;
class TFormAbout;
class TVersionUpdate;
class TLarkspurLibrary;
class TActionPage;
class TExifPage;
class TWatermarkPage;
class TResizePage;
class TRenamePage;
class TOrientationPage;
class TOutputPage;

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

  // The enabling rules' answer for the options and the list, applied to the pages and "Process".
  void UpdateControlsStatus();
  // The rename page's preview of the first row's new name (kept while the list is empty).
  void UpdateRenamePreview();

  // Adds one file as a row unless exactly that name is listed; true when a row was added.
  bool AddFileInfo(const QString& FileName);
  // Adds files to the end of the list, skipping names already listed; returns how many were new.
  int AddFiles(const QStringList& file_names);
  // Adds files a few at a time between the window's events, with the loading progress window
  // while there is more than one; its "Cancel" drops the rest. Dropped files come this way.
  void AddFilesWithProgress(const QStringList& file_names);
  // Files still waiting to be added.
  int FilesWaitingToBeAdded() const { return static_cast<int>(pending_adds_.size()); }
  QStringList FileNames() const;

  // The rows as the list model holds them (the widget mirrors them).
  const core::TImageListModel& ListModel() const { return list_model_; }
  thumbs::TThumbnailCreator& ThumbnailCreator() { return *thumbnail_creator_; }
  TQtThumbnailImageList& ImageListThumbnails() { return *image_list_thumbnails_; }
  // Rows whose thumbnail came from each source (thumbs::TThumbnailSource), since the last clear.
  int ThumbnailSourceCount(int source) const { return thumbnail_sources_.at(source); }
  // Thumbnails put into their slots (the broken-picture ones included), since the last clear.
  int ThumbnailsAssigned() const { return thumbnails_assigned_; }
  int BrokenThumbnails() const { return static_cast<int>(broken_slots_.size()); }
  // The slot shows the broken-picture thumbnail of a file that could not be decoded.
  bool BrokenThumbnail(int slot) const { return broken_slots_.contains(slot); }
  // The small icons of the report view, by IconIndex.
  QIcon SmallIcon(int index) const { return small_icons_.value(index); }

  // The preview path: composes the picture from the current controls and shows it in the
  // preview window (made when none is showing, reused by the slideshow).
  void PreviewWatermarking(const QString& FileName, const core::TPreviewArguments& arguments);
  void SlideshowAdvance();
  void SlideshowBackward();
  // A double click on a row and "View Picture".
  void ListerDblClick();
  void ButtonWatermarkPreviewClick();
  void ButtonPreviewChangeOrientationClick();
  // "View EXIF Information...".
  void ShowExifInformation();
  // "About...": the About box, modally. It is the splash screen's window, so the splash timer
  // stops first: a box opened soon after start would otherwise close under the user's eyes.
  void ShowAboutBox();
  // The preview window while one is open, else null.
  TFormPreview* FormPreview() const;
  TFormEXIFInformation* FormEXIFInformation() const { return form_exif_; }
  TFormProgress* FormProgress() const { return form_progress_; }
  // How long the last preview took to compose (milliseconds).
  qint64 LastPreviewMilliseconds() const { return last_preview_ms_; }

  QString SlideshowCurrentFileName;
  bool PreviewingWatermarking = false;
  // The embedded browser: first-run defaults of its remembered state, then the browser itself
  // inside PanelLarkspur (nothing when liblarkspur.so is unavailable).
  void SetInitialLarkspurThumbnailMode();
  void OpenLarkspurIntegrated();
  // Files confirmed in the browser, added as dropped files are: more than one shows the loading
  // progress window.
  void AddFilesFromBrowser(const QStringList& file_names);
  // Message 2055 to the browser (fit to its panel), and the close message.
  void FitLarkspurIntegrated();
  // The splash screen and About box, and the start-up version check (when the settings allow).
  void CreateAboutAndVersionCheck();
  void CloseLarkspurIntegrated();
  // The browser's window (from message 2054), or null.
  QWidget* LarkspurBrowserWindow() const { return larkspur_browser_window_; }

  void SetThumbnailView(bool thumbnails);
  bool ThumbnailView() const { return thumbnail_view_; }

  const std::string& SettingsFile() const { return settings_file_; }
  core::TBatchDriver& Driver() { return *driver_; }
  TFormSettings* FormSettings() const { return form_settings_; }
  TFormProcess* FormProcess() const { return form_process_.get(); }
  TFormOverwriteRequester* FormOverwriteRequester() const { return form_overwrite_.get(); }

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

  // The action pages, in the order of their tabs.
  TExifPage* ExifPage = nullptr;
  TWatermarkPage* WatermarkPage = nullptr;
  TResizePage* ResizePage = nullptr;
  TRenamePage* RenamePage = nullptr;
  TOrientationPage* OrientationPage = nullptr;
  TOutputPage* OutputPage = nullptr;

  QLabel* LabelBrowserHint = nullptr;
  TFormAbout* FormAbout = nullptr;
  TVersionUpdate* VersionUpdate = nullptr;
  std::unique_ptr<TSplashTimer> TimerSplash;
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
  bool event(QEvent* event) override;

 private:
  // "Process the image list." and the settings it would run with.
  void UpdateProcessToolTip(const core::TBatchProfile& profile);
  void CreateMenus();
  QWidget* CreateBrowserPanel();
  QWidget* CreateListerPanel();
  QWidget* CreateOptionsPanel();
  void LoadIcons();
  void ConnectCommands();
  void ApplyHintLineBreaks();
  void ButtonSelectOutputFolderClick();
  void MoveSelected(bool up);
  void DeleteSelected();
  void ClearList();
  void ShowErrorBox(const QString& text);
  // The row's picture in the present view mode.
  QIcon RowIcon(const core::TFileData& row) const;
  int32_t IconIndexOf(const std::string& FileName);
  std::vector<bool> SelectedRows() const;
  void AssignThumbnail(std::unique_ptr<thumbs::TThumbPacket> packet);
  void ThumbnailReplaced(int slot);
  void AddWaitingFiles();

  std::string settings_file_;
  std::array<TActionPage*, core::kActionPageCount> pages_{};
  bool thumbnail_view_ = true;
  int browser_width_ = 828;
  QIcon page_icons_[3];
  core::TImageListModel list_model_;
  // The image list before the thumbnail machinery, which renders into it and is stopped first.
  std::unique_ptr<TQtThumbnailImageList> image_list_thumbnails_;
  std::unique_ptr<thumbs::TThumbnailCreator> thumbnail_creator_;
  std::array<int, 4> thumbnail_sources_{};
  int thumbnails_assigned_ = 0;
  QSet<int> broken_slots_;
  QVector<QIcon> small_icons_;
  QHash<QString, int> small_icon_by_kind_;
  std::deque<QString> pending_adds_;
  QTimer* add_timer_ = nullptr;
  bool adding_with_progress_ = false;
  TFormProgress* form_progress_ = nullptr;
  TFormEXIFInformation* form_exif_ = nullptr;
  QPointer<TFormPreview> form_preview_;
  qint64 last_preview_ms_ = 0;
  std::unique_ptr<core::TBatchDriver> driver_;
  TFormSettings* form_settings_ = nullptr;
  // Both refer to the driver, so they go before it (they are also children of this window).
  std::unique_ptr<TFormProcess> form_process_;
  std::unique_ptr<TFormOverwriteRequester> form_overwrite_;
  bool freeimage_loaded_ = false;
  std::string freeimage_error_;  // why it was not loaded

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
