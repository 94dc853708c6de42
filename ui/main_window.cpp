/*
 * Builds and runs the main window: the browser panel, the image list with its list and thumbnail
 * views, the output row and the action pages, wired to the image-list model, the thumbnail creator
 * and the batch driver. Dropped files are queued and added in short slices on a zero-interval
 * timer, so the window keeps answering events. Thumbnails are rendered on worker threads and come
 * back as posted window-message events, which event() passes to AssignThumbnail. The page controls
 * are read into a TBatchProfile whenever settings are saved, enabling rules are worked out or
 * processing starts. The destructor tears the parts down in a fixed order.
 */
#include "ui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
#include <QSplitter>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <QApplication>
#include <QFileInfo>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <exception>
#include <thread>

#include "common/helpers.h"
#include "common/ini_file.h"
#include "common/settings_file.h"
#include "core/display_scaling.h"
#include "core/pipeline.h"
#include "core/settings_text.h"
#include "gfx/placeholder.h"
#include "gfx/text.h"
#include "imageio/freeimage_loader.h"
#include "thumbs/thumbnail_creation.h"
#include "ui/about_box.h"
#include "ui/exif_window.h"
#include "ui/larkspur_dialog.h"
#include "ui/list_thumbnails.h"
#include "ui/pages/exif_page.h"
#include "ui/pages/orientation_page.h"
#include "ui/pages/output_page.h"
#include "ui/pages/rename_page.h"
#include "ui/pages/resize_page.h"
#include "ui/pages/watermark_page.h"
#include "ui/preview_window.h"
#include "ui/progress_window.h"
#include "ui/settings_window.h"
#include "ui/version_check.h"

#include "ui/overwrite_window.h"
#include "ui/process_window.h"
#include "ui/window_font.h"

#ifndef QUILLMARK_PRIVACY_POLICY_URL
#define QUILLMARK_PRIVACY_POLICY_URL "https://quillmark.tarnwick.com/privacy"
#endif

// The icons are compiled into this static library; its users must pull them in explicitly.
static void InitProgramResources() {
  // The lambda runs once per process, so the resources are registered a single time however many
  // icons are asked for.
  static const bool done = [] {
    Q_INIT_RESOURCE(icons);
    return true;
  }();
  (void)done;
}

namespace ui {

namespace {

// Short converters between QString and std::string, both through UTF-8.
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}
std::string S(const QString& text) {
  return text.toStdString();
}

// Text buttons of the list tool bar, and the two view buttons that show only their icon.
constexpr QSize kToolButtonSize(133, 30);
constexpr QSize kViewButtonSize(38, 30);
constexpr QSize kToolIconSize(24, 24);
constexpr int kOptionsPanelHeight = 208;
constexpr int kThumbnailWidth = 160, kThumbnailHeight = 120;
// The longest the window thread spends adding files before it looks at its events again.
constexpr int kAddSliceMilliseconds = 8;

// The thumbnail threads' renderer, run a little below normal priority: on a busy machine a
// thumbnail may wait, the window may not.
void RenderThumbnailBelowTheWindow(const thumbs::TThumbFileInfoData& request,
                                   thumbs::TThumbPacket& packet) {
  // This is thread_local, so each thumbnail thread lowers its own priority by 5, once, on its
  // first render. The id from SYS_gettid makes setpriority apply to that thread alone.
  static thread_local const bool lowered = [] {
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
    return true;
  }();
  (void)lowered;
  thumbs::RenderThumbnail(request, packet);
}

// Sets the busy cursor for as long as it lives.
class BusyCursor {
 public:
  BusyCursor() { QApplication::setOverrideCursor(Qt::BusyCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

QPixmap RenderSvg(QSvgRenderer& renderer, int size, qreal ratio) {
  // The pixmap is sized in device pixels and then tagged with the ratio. For example, size 24 at
  // ratio 2.0 gives a 48-pixel square that is drawn at 24 logical pixels.
  const int device = qRound(size * ratio);
  QPixmap pixmap(device, device);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
  }
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

// The Tahoma faces of fonts-wine live in a folder fontconfig does not search.
void RegisterProgramFonts() {
  // The fonts are added once per run, however many windows are built.
  static const bool registered = [] {
    for (const char* face : {"tahoma.ttf", "tahomabd.ttf"})
      QFontDatabase::addApplicationFont(QString::fromUtf8(gfx::kWineFontFolder) + QLatin1Char('/') +
                                        QLatin1String(face));
    return true;
  }();
  (void)registered;
}

}  // namespace

QIcon ProgramIcon(const char* role) {
  InitProgramResources();
  QSvgRenderer renderer(QStringLiteral(":/icons/") + QLatin1String(role));
  // A missing or unreadable resource gives a null icon.
  if (!renderer.isValid()) return {};
  QIcon icon;
  // Eight pixmaps go into the icon: four sizes, each at ratios 1 and 2.
  for (int size : {16, 24, 32, 48})
    for (qreal ratio : {1.0, 2.0})
      icon.addPixmap(RenderSvg(renderer, size, ratio));
  return icon;
}

TFormMain::TFormMain(std::string settings_file, QWidget* parent)
    : QMainWindow(parent), settings_file_(std::move(settings_file)) {
  RegisterProgramFonts();
  setWindowTitle(QStringLiteral("Quillmark"));
  setMinimumSize(1280, 700);
  resize(1310, 796);
  setFont(WindowFont());

  // The outcome is kept: ButtonProcessClick refuses to run without FreeImage and shows
  // freeimage_error_.
  freeimage_loaded_ = imageio::LoadFreeImage(&freeimage_error_);
  common::CreateUnicodeTextFile(settings_file_);
  // There are two separate loaders: one serves the file dialogs and the other the browser panel.
  larkspur_dialogs_ = std::make_unique<TLarkspurLibrary>();
  larkspur_browser_ = std::make_unique<TLarkspurLibrary>();
  LarkspurDialogWatermark = new TLarkspurDialog(larkspur_dialogs_.get(), this);
  LarkspurDialogWatermark->Filter =
      QStringLiteral("JPG files (*.jpg)|*.jpg|BMP files (*.bmp)|*.bmp|PNG Files (*.png)|*.png");
  LarkspurDialogWatermark->SetFilterIndex(3);
  LarkspurDialogWatermark->DialogTitle = QStringLiteral("Select watermark image");
  LarkspurDialogWatermark->DialogGUID = QStringLiteral("{554C05BC-12AE-448E-B46B-14999B988BD1}");
  LarkspurDialogOutputFolder = new TLarkspurDialog(larkspur_dialogs_.get(), this);
  LarkspurDialogOutputFolder->DialogType = larkspur::ldtFolderDialog;
  LarkspurDialogOutputFolder->DialogGUID = QStringLiteral("{ED084B60-CD63-4D9B-8376-5FB2F2B919CB}");

  // The thumbnail size follows the display DPI, and the icons are drawn at DPI/96. For example,
  // 144 DPI gives ratio 1.5.
  const thumbs::TThumbnailSize thumb_size = thumbs::ThumbnailSizeForDPI(common::DisplayDPI);
  image_list_thumbnails_ = std::make_unique<TQtThumbnailImageList>(
      thumb_size.Width, thumb_size.Height, common::DisplayDPI / 96.0);
  // A slot whose picture changes refreshes the rows that show it.
  image_list_thumbnails_->Replaced = [this](int slot) { ThumbnailReplaced(slot); };
  // Finished thumbnails come back as window messages; the event owns the packet until then.
  thumbnail_creator_ = std::make_unique<thumbs::TThumbnailCreator>(
      *image_list_thumbnails_, reinterpret_cast<uintptr_t>(this),
      [](uintptr_t handle, std::unique_ptr<thumbs::TThumbPacket> packet) {
        QCoreApplication::postEvent(
            reinterpret_cast<QObject*>(handle),
            new TWindowMessageEvent(thumbs::kThumbnailMessage, std::move(packet)));
      },
      0, RenderThumbnailBelowTheWindow);
  // The timer is single-shot with a zero interval, so AddWaitingFiles runs once the event loop has
  // handled what is already waiting.
  add_timer_ = new QTimer(this);
  add_timer_->setSingleShot(true);
  add_timer_->setInterval(0);
  connect(add_timer_, &QTimer::timeout, this, &TFormMain::AddWaitingFiles);

  CreateAboutAndVersionCheck();
  CreateMenus();
  auto* central = new QWidget(this);
  auto* central_layout = new QVBoxLayout(central);
  central_layout->setContentsMargins(6, 4, 6, 6);
  central_layout->setSpacing(0);
  Splitter1 = new QSplitter(Qt::Horizontal, central);
  Splitter1->setOpaqueResize(true);
  Splitter1->setChildrenCollapsible(false);
  Splitter1->setHandleWidth(6);
  Splitter1->addWidget(CreateBrowserPanel());
  Splitter1->addWidget(CreateListerPanel());
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  central_layout->addWidget(Splitter1, 1);
  // The options panel sits below the splitter at its fixed height. Only the splitter takes the
  // stretch.
  central_layout->addWidget(CreateOptionsPanel());
  setCentralWidget(central);

  TimerProcess = new QTimer(this);
  // The batch driver is ticked at its own interval on the window thread.
  TimerProcess->setInterval(static_cast<int>(core::TBatchDriver::kTickInterval.count()));

  // The icons are loaded before any status update, because UpdateControlsStatus picks tab icons
  // from page_icons_.
  LoadIcons();
  ApplyHintLineBreaks();
  setAcceptDrops(true);
  // The settings are applied before the signals are connected, so loading them runs no handler.
  // The status and the rename preview are then brought up to date once, explicitly.
  LoadSettings();
  ConnectCommands();
  UpdateControlsStatus();
  UpdateRenamePreview();

  // The small windows, in the order the program makes them.
  form_progress_ = new TFormProgress(this);
  // An empty queue makes AddWaitingFiles go straight to its end, which hides the progress window
  // and updates the status.
  connect(form_progress_->ButtonCancel, &QPushButton::clicked, this, [this] {
    // The files not yet added are dropped at once.
    pending_adds_.clear();
    AddWaitingFiles();
  });
  form_settings_ = new TFormSettings(settings_file_, this);
  form_exif_ = new TFormEXIFInformation(this);
  driver_ = std::make_unique<core::TBatchDriver>(core::MultiThread21ThreadWorkerCallback);
  // The driver takes a single char. An empty locale separator gives '.', and so does a separator
  // outside ASCII.
  const QChar separator =
      QLocale().decimalPoint().isEmpty() ? QChar('.') : QLocale().decimalPoint().front();
  driver_->DecimalSeparator =
      separator.unicode() < 128 ? static_cast<char>(separator.unicode()) : '.';
  form_process_ = std::make_unique<TFormProcess>(*driver_, this);
  form_overwrite_ = std::make_unique<TFormOverwriteRequester>(this);
  driver_->Observer = form_process_.get();
  driver_->AskOverwrite = MakeOverwriteAsker(*form_overwrite_);
  connect(TimerProcess, &QTimer::timeout, this, [this] { driver_->Tick(); });
  // A finished file is shown at once, and the last one ends the batch without waiting for the
  // timer. The queued call is dropped if the window is gone by then.
  driver_->SetResultsPosted([this] {
    QMetaObject::invokeMethod(
        this, [this] { driver_->Tick(); }, Qt::QueuedConnection);
  });
  TimerProcess->start();
  SetInitialLarkspurThumbnailMode();
  OpenLarkspurIntegrated();
  // Asked now, answered whenever the server replies: the window does not wait for it.
  if (VersionUpdate) VersionUpdate->Check();
}

TFormMain::~TFormMain() {
  CloseLarkspurIntegrated();
  TimerProcess->stop();
  // The preview deletes itself when it is closed, so only a preview that is still open is deleted
  // here.
  if (form_preview_) delete form_preview_.data();
  // The thumbnail threads stop (and finish the picture in hand) before the list goes; results
  // still posted are freed with their events.
  thumbnail_creator_.reset();
  // The windows that report the batch go first, then the workers stop, then FreeImage goes.
  form_overwrite_.reset();
  form_process_.reset();
  driver_.reset();
  // FreeImage is unloaded last, after the driver and its workers, which may use it, are gone.
  if (freeimage_loaded_) imageio::UnloadFreeImage();
}

void TFormMain::CreateMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
  MenuExit = file->addAction(QStringLiteral("Exit"));
  QMenu* options = menuBar()->addMenu(QStringLiteral("Options"));
  MenuSettings = options->addAction(QStringLiteral("Settings..."));
  QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
  MenuPrivacyPolicy = help->addAction(QStringLiteral("Privacy Policy..."));
  help->addSeparator();
  MenuAbout = help->addAction(QStringLiteral("About..."));
}

QWidget* TFormMain::CreateBrowserPanel() {
  PanelLarkspurContainer = new QWidget(this);
  PanelLarkspurContainer->setMinimumWidth(300);
  auto* layout = new QVBoxLayout(PanelLarkspurContainer);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* box = new QGroupBox(QStringLiteral(" Browser: "), PanelLarkspurContainer);
  layout->addWidget(box);
  auto* box_layout = new QVBoxLayout(box);
  box_layout->setContentsMargins(6, 4, 6, 6);
  auto* panel = new QFrame(box);
  panel->setFrameShape(QFrame::StyledPanel);
  panel->setFrameShadow(QFrame::Sunken);
  PanelLarkspur = panel;
  box_layout->addWidget(panel);
  auto* hint_layout = new QVBoxLayout(panel);
  // The hint is disabled so that it shows greyed, as a note rather than a control.
  LabelBrowserHint = new QLabel(
      QStringLiteral("Drop photos here or use \"Open with\" in your file manager"), panel);
  LabelBrowserHint->setAlignment(Qt::AlignCenter);
  LabelBrowserHint->setWordWrap(true);
  LabelBrowserHint->setEnabled(false);
  hint_layout->addWidget(LabelBrowserHint);
  // The embedded browser follows every size change of its panel.
  panel->installEventFilter(this);
  return PanelLarkspurContainer;
}

QWidget* TFormMain::CreateListerPanel() {
  PanelListerContainer = new QWidget(this);
  PanelListerContainer->setMinimumWidth(560);
  auto* layout = new QVBoxLayout(PanelListerContainer);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);

  auto* images = new QGroupBox(QStringLiteral(" Images: "), PanelListerContainer);
  auto* images_layout = new QVBoxLayout(images);
  images_layout->setContentsMargins(6, 4, 6, 6);
  images_layout->setSpacing(4);
  auto* bar = new QWidget(images);
  auto* bar_layout = new QHBoxLayout(bar);
  bar_layout->setContentsMargins(0, 0, 0, 0);
  bar_layout->setSpacing(2);
  // Checkable buttons are icon-only, fixed in size and auto-exclusive, so the two view buttons act
  // as one choice. The others show text beside their icon.
  auto tool_button = [&](const char* caption, const char* hint, bool checkable) {
    auto* button = new QToolButton(bar);
    button->setText(QString::fromUtf8(caption));
    button->setToolTip(QString::fromUtf8(hint));
    button->setCheckable(checkable);
    button->setAutoRaise(true);
    button->setIconSize(kToolIconSize);
    if (checkable) {
      button->setToolButtonStyle(Qt::ToolButtonIconOnly);
      button->setFixedSize(kViewButtonSize);
      button->setAutoExclusive(true);
    } else {
      button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      button->setMinimumSize(kToolButtonSize);
    }
    bar_layout->addWidget(button);
    return button;
  };
  // The list view starts checked. ApplyProfile later sets the saved view through SetThumbnailView.
  ToolButtonReport = tool_button("", "List view mode.", true);
  ToolButtonReport->setChecked(true);
  ToolButtonThumbnails = tool_button("", "Thumbnail view mode.", true);
  bar_layout->addSpacing(8);
  ToolButtonListClear = tool_button("Clear list", "Clear the image list.", false);
  bar_layout->addSpacing(8);
  ToolButtonListMoveUp =
      tool_button("Move selected up", "Move selected images up in the list.", false);
  ToolButtonListMoveDown =
      tool_button("Move selected down", "Move selected images down in the list.", false);
  bar_layout->addStretch(1);
  images_layout->addWidget(bar);

  // Movement is static: rows are not dragged, and order changes go only through MoveSelected,
  // which keeps the model and the widget in step.
  Lister = new QListWidget(images);
  Lister->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Lister->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Lister->setUniformItemSizes(true);
  Lister->setMovement(QListView::Static);
  Lister->setResizeMode(QListView::Adjust);
  Lister->setContextMenuPolicy(Qt::CustomContextMenu);
  // The filter catches the Delete key to remove the selected rows.
  Lister->installEventFilter(this);
  images_layout->addWidget(Lister, 1);
  PopupMenuLister = new QMenu(Lister);
  MenuViewPicture = PopupMenuLister->addAction(QStringLiteral("View Picture"));
  PopupMenuLister->addSeparator();
  MenuViewExif = PopupMenuLister->addAction(QStringLiteral("View EXIF Information..."));
  layout->addWidget(images, 1);

  auto* output = new QGroupBox(QStringLiteral(" Output: "), PanelListerContainer);
  auto* output_layout = new QHBoxLayout(output);
  output_layout->setContentsMargins(6, 4, 6, 6);
  const QString folder_hint = QStringLiteral("Select a folder for the output images.");
  auto* folder_label = new QLabel(QStringLiteral("Folder:"), output);
  folder_label->setToolTip(folder_hint);
  EditOutputFolder = new QLineEdit(output);
  EditOutputFolder->setToolTip(folder_hint);
  ButtonSelectOutputFolder = new QPushButton(QStringLiteral("..."), output);
  ButtonSelectOutputFolder->setToolTip(folder_hint);
  ButtonSelectOutputFolder->setFixedWidth(32);
  ButtonProcess = new QPushButton(QStringLiteral("Process"), output);
  ButtonProcess->setToolTip(QStringLiteral("Process the image list."));
  // The filter rebuilds the Process tooltip each time it is about to show.
  ButtonProcess->installEventFilter(this);
  ButtonProcess->setMinimumSize(110, 30);
  QFont bold = ButtonProcess->font();
  bold.setBold(true);
  ButtonProcess->setFont(bold);
  output_layout->addWidget(folder_label);
  output_layout->addWidget(EditOutputFolder, 1);
  output_layout->addWidget(ButtonSelectOutputFolder);
  output_layout->addSpacing(8);
  output_layout->addWidget(ButtonProcess);
  layout->addWidget(output);
  return PanelListerContainer;
}

QWidget* TFormMain::CreateOptionsPanel() {
  auto* panel = new QWidget(this);
  panel->setFixedHeight(kOptionsPanelHeight);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 8, 0, 0);
  PageControlActions = new QTabWidget(panel);
  PageControlActions->setIconSize(QSize(24, 24));
  PageControlActions->setUsesScrollButtons(false);
  ExifPage = new TExifPage;
  WatermarkPage = new TWatermarkPage(LarkspurDialogWatermark);
  ResizePage = new TResizePage;
  RenamePage = new TRenamePage;
  OrientationPage = new TOrientationPage;
  OutputPage = new TOutputPage;
  // pages_ follows the tab order. UpdateControlsStatus sets the tab icons by index in this same
  // order.
  pages_ = {ExifPage, WatermarkPage, ResizePage, RenamePage, OrientationPage, OutputPage};
  PageControlActions->addTab(ExifPage, QStringLiteral("Change EXIF information   "));
  PageControlActions->addTab(WatermarkPage, QStringLiteral("Watermarking   "));
  PageControlActions->addTab(ResizePage, QStringLiteral("Resize images   "));
  PageControlActions->addTab(RenamePage, QStringLiteral("Rename images   "));
  PageControlActions->addTab(OrientationPage, QStringLiteral("Change orientation   "));
  PageControlActions->addTab(OutputPage, QStringLiteral("Output image format options   "));
  // The Watermarking tab is shown until LoadSettings restores the saved ActionIndex.
  PageControlActions->setCurrentIndex(1);
  layout->addWidget(PageControlActions);
  return panel;
}

void TFormMain::LoadIcons() {
  const QIcon main_icon = ProgramIcon("00MAINICON");
  setWindowIcon(main_icon);
  QApplication::setWindowIcon(main_icon);
  ToolButtonReport->setIcon(ProgramIcon("01LIST"));
  ToolButtonThumbnails->setIcon(ProgramIcon("02THUMBS"));
  ToolButtonListClear->setIcon(ProgramIcon("03CLEAR"));
  ToolButtonListMoveUp->setIcon(ProgramIcon("04ARROWUP"));
  ToolButtonListMoveDown->setIcon(ProgramIcon("05ARROWDOWN"));
  page_icons_[core::piOff] = ProgramIcon("03CLEAR");
  page_icons_[core::piOn] = ProgramIcon("06CHECK");
  page_icons_[core::piSettings] = ProgramIcon("07SETTINGS");
  // Tab 5, the output-format page, gets the settings icon. UpdateControlsStatus then sets every
  // tab's icon from the status.
  PageControlActions->setTabIcon(5, page_icons_[core::piSettings]);
}

void TFormMain::ApplyHintLineBreaks() {
  for (QWidget* widget : findChildren<QWidget*>()) {
    QString hint = widget->toolTip();
    // Each " /n/n " marker becomes a single line break. For example, "A /n/n B" becomes "A", a
    // newline, then "B".
    if (hint.contains(QLatin1String(" /n/n ")))
      widget->setToolTip(hint.replace(QLatin1String(" /n/n "), QLatin1String("\n")));
  }
}

void TFormMain::ShowAboutBox() {
  // A running splash timer is stopped before the box opens from the menu.
  if (TimerSplash) TimerSplash->stop();
  FormAbout->ShowModal(false);
}

void TFormMain::ConnectCommands() {
  connect(MenuExit, &QAction::triggered, this, &QWidget::close);
  connect(MenuSettings, &QAction::triggered, this, [this] { form_settings_->exec(); });
  connect(MenuPrivacyPolicy, &QAction::triggered, this,
          [] { QDesktopServices::openUrl(QUrl(QStringLiteral(QUILLMARK_PRIVACY_POLICY_URL))); });
  connect(MenuAbout, &QAction::triggered, this, &TFormMain::ShowAboutBox);

  connect(ToolButtonReport, &QToolButton::clicked, this, [this] { SetThumbnailView(false); });
  connect(ToolButtonThumbnails, &QToolButton::clicked, this, [this] { SetThumbnailView(true); });
  connect(ToolButtonListClear, &QToolButton::clicked, this, &TFormMain::ClearList);
  connect(ToolButtonListMoveUp, &QToolButton::clicked, this, [this] { MoveSelected(true); });
  connect(ToolButtonListMoveDown, &QToolButton::clicked, this, [this] { MoveSelected(false); });
  connect(Lister, &QListWidget::itemSelectionChanged, this, &TFormMain::UpdateControlsStatus);
  connect(Lister, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    PopupMenuLister->popup(Lister->viewport()->mapToGlobal(at));
  });
  connect(Lister, &QListWidget::itemDoubleClicked, this, [this] { ListerDblClick(); });
  connect(MenuViewPicture, &QAction::triggered, this, &TFormMain::ListerDblClick);
  connect(MenuViewExif, &QAction::triggered, this, &TFormMain::ShowExifInformation);
  connect(WatermarkPage, &TWatermarkPage::PreviewRequested, this,
          &TFormMain::ButtonWatermarkPreviewClick);
  connect(OrientationPage, &TOrientationPage::PreviewRequested, this,
          &TFormMain::ButtonPreviewChangeOrientationClick);

  connect(ButtonSelectOutputFolder, &QPushButton::clicked, this,
          &TFormMain::ButtonSelectOutputFolderClick);
  connect(ButtonProcess, &QPushButton::clicked, this, &TFormMain::ButtonProcessClick);

  for (TActionPage* page : pages_)
    connect(page, &TActionPage::StatusChanged, this, &TFormMain::UpdateControlsStatus);
  connect(RenamePage, &TRenamePage::TemplateChanged, this, &TFormMain::UpdateRenamePreview);
  // The browser width is remembered on each move. value() keeps the old width if the splitter
  // reports no sizes.
  connect(Splitter1, &QSplitter::splitterMoved, this,
          [this] { browser_width_ = Splitter1->sizes().value(0, browser_width_); });
}

core::TBatchProfile TFormMain::ProfileFromControls() const {
  core::TBatchProfile p;
  for (const TActionPage* page : pages_)
    page->Store(p);
  p.ListerViewModeThumbs = thumbnail_view_;
  p.EditOutputFolder = S(EditOutputFolder->text());
  p.ActionIndex = PageControlActions->currentIndex();
  const QList<int> sizes = Splitter1->sizes();
  // While the splitter is hidden its sizes are not the real layout, so the remembered width is
  // stored instead.
  p.BrowserWidth = Splitter1->isVisible() && !sizes.isEmpty() ? sizes[0] : browser_width_;
  return p;
}

void TFormMain::ApplyProfile(const core::TBatchProfile& p) {
  for (TActionPage* page : pages_)
    page->Load(p);
  SetThumbnailView(p.ListerViewModeThumbs);
  EditOutputFolder->setText(Q(p.EditOutputFolder));
  PageControlActions->setCurrentIndex(p.ActionIndex);
  browser_width_ = p.BrowserWidth;
  // The list side gets the rest of the window, at least 1. For example, width 1310 with a
  // 300-pixel browser gives {300, 1010}.
  Splitter1->setSizes({p.BrowserWidth, std::max(1, width() - p.BrowserWidth)});
}

void TFormMain::LoadSettings() {
  // The profile starts from the controls' current values, so keys missing from the file keep those
  // values. The browser width comes from the member, not the splitter.
  core::TBatchProfile profile = ProfileFromControls();
  profile.BrowserWidth = browser_width_;
  core::ReadBatchProfile(common::IniFile(settings_file_), profile);
  ApplyProfile(profile);
}

bool TFormMain::SaveSettings(std::string* error_text) {
  // Any exception from writing becomes false, with its text handed back.
  try {
    std::string folder_error;
    if (!common::EnsureSettingsFolder(settings_file_, &folder_error)) {
      if (error_text) *error_text = "Unable to write to " + settings_file_ + ": " + folder_error;
      return false;
    }
    core::SaveBatchProfile(settings_file_, ProfileFromControls());
    return true;
  } catch (const std::exception& e) {
    if (error_text) *error_text = e.what();
    return false;
  }
}

void TFormMain::UpdateControlsStatus() {
  const core::TBatchProfile profile = ProfileFromControls();
  const core::TControlsStatus s =
      core::ControlsStatusOf(profile, !Lister->selectedItems().isEmpty(), Lister->count() > 0);
  for (TActionPage* page : pages_)
    page->ApplyStatus(s);
  ButtonProcess->setEnabled(s.Process);
  UpdateProcessToolTip(profile);
  for (int page = 0; page < core::kActionPageCount; ++page)
    PageControlActions->setTabIcon(page, page_icons_[s.PageIcons[static_cast<size_t>(page)]]);
}

void TFormMain::UpdateProcessToolTip(const core::TBatchProfile& profile) {
  // The settings as the command line's dry run describes them, so both say the same.
  core::TProcessSettings settings;
  core::FillProcessSettings(profile, settings);
  ButtonProcess->setToolTip(
      QStringLiteral("Process the image list.\n\n") +
      QString::fromStdString(core::DescribeSettings(settings, core::ListOptionsOf(profile)))
          .trimmed());
}

void TFormMain::UpdateRenamePreview() {
  // The preview uses the full path of the first row. An empty list leaves the rename preview as it
  // was.
  if (Lister->count() == 0) return;
  RenamePage->ShowPreview(Lister->item(0)->data(Qt::UserRole).toString());
}

QIcon TFormMain::RowIcon(const core::TFileData& row) const {
  // The thumbnail view shows the row's slot picture, and the list view its kind icon. An index out
  // of range gives an empty icon in both cases.
  return thumbnail_view_ ? image_list_thumbnails_->Icon(row.ThumbnailIndex)
                         : small_icons_.value(row.IconIndex);
}

int32_t TFormMain::IconIndexOf(const std::string& FileName) {
  // The icon provider answers by kind of file; one icon per kind is enough.
  const QFileInfo info(Q(FileName));
  // The kind key is "/" for folders, otherwise "." plus the lowercased suffix. So "a.JPG" and
  // "b.jpg" share ".jpg", and a file with no suffix gets ".".
  const QString kind =
      info.isDir() ? QStringLiteral("/") : QStringLiteral(".") + info.suffix().toLower();
  const auto known = small_icon_by_kind_.constFind(kind);
  if (known != small_icon_by_kind_.constEnd()) return known.value();
  QFileIconProvider provider;
  const QIcon icon = info.isDir() ? provider.icon(QFileIconProvider::Folder) : provider.icon(info);
  // A null icon from the provider is replaced by the generic file icon.
  small_icons_.append(icon.isNull() ? provider.icon(QFileIconProvider::File) : icon);
  const int index = small_icons_.size() - 1;
  small_icon_by_kind_.insert(kind, index);
  return index;
}

void TFormMain::SetThumbnailView(bool thumbnails) {
  thumbnail_view_ = thumbnails;
  ToolButtonThumbnails->setChecked(thumbnails);
  ToolButtonReport->setChecked(!thumbnails);
  if (thumbnails) {
    Lister->setViewMode(QListView::IconMode);
    Lister->setIconSize(QSize(kThumbnailWidth, kThumbnailHeight));
    Lister->setGridSize(QSize(kThumbnailWidth + 24, kThumbnailHeight + 36));
    Lister->setWordWrap(true);
  } else {
    Lister->setViewMode(QListView::ListMode);
    Lister->setIconSize(QSize(16, 16));
    Lister->setGridSize(QSize());
    Lister->setWordWrap(false);
  }
  // A change of view mode can change the movement, so it is set back to static.
  Lister->setMovement(QListView::Static);
  // AssignThumbnailsToLister / AssignIconsToLister.
  for (int i = 0; i < Lister->count() && i < list_model_.Count(); ++i)
    Lister->item(i)->setIcon(RowIcon(list_model_.Row(i)));
}

bool TFormMain::AddFileInfo(const QString& FileName) {
  const std::string name = S(FileName);
  // Empty names and names already listed are refused, so adding a file twice adds one row.
  if (name.empty() || list_model_.IsListed(name)) return false;
  const BusyCursor busy;
  // The model makes the row and calls back twice: once for the kind icon's index and once to
  // create the thumbnail slot.
  const int row = list_model_.AddFileInfo(
      name, [this](const std::string& file) { return IconIndexOf(file); },
      [this](const std::string& file) {
        thumbnail_creator_->SetThumbDatabase(list_model_.Database());
        thumbs::TThumbnailSource source = thumbs::tsNone;
        const int slot = thumbnail_creator_->CreateThumbnail(file, &source);
        ++thumbnail_sources_.at(source);
        // A placeholder slot is marked pending, which is what lets AssignThumbnail accept the
        // packet that arrives later.
        if (source == thumbs::tsPlaceholder) image_list_thumbnails_->MarkPending(slot);
        return slot;
      });
  // A negative row means the model did not add the file.
  if (row < 0) return false;
  const core::TFileData& data = list_model_.Row(row);
  auto* item = new QListWidgetItem(RowIcon(data), Q(core::FileNameCaption(name)));
  // The full path is kept in UserRole. The caption may be shorter, and the rename preview and
  // tooltip use the path.
  item->setData(Qt::UserRole, FileName);
  item->setToolTip(FileName);
  Lister->addItem(item);
  UpdateRenamePreview();
  return true;
}

int TFormMain::AddFiles(const QStringList& file_names) {
  int added = 0;
  for (const QString& name : file_names)
    added += AddFileInfo(name) ? 1 : 0;
  // The status is updated once for the whole call, not once per file.
  if (added > 0) UpdateControlsStatus();
  return added;
}

void TFormMain::AddFilesWithProgress(const QStringList& file_names) {
  if (file_names.isEmpty()) return;
  // Names dropped while a run is going extend that run; otherwise a new one starts.
  const bool was_idle = pending_adds_.empty();
  for (const QString& name : file_names)
    pending_adds_.push_back(name);
  // A new run clears the cancel flag; names dropped during a run extend it.
  if (was_idle)
    form_progress_->Start(static_cast<int>(pending_adds_.size()));
  else
    form_progress_->ProgressBar->setMaximum(form_progress_->ProgressBar->maximum() +
                                            static_cast<int>(file_names.size()));
  // A single file is added without showing the progress window.
  if (pending_adds_.size() > 1 && !adding_with_progress_) {
    adding_with_progress_ = true;
    form_progress_->show();
    form_progress_->raise();
  }
  add_timer_->start();
}

void TFormMain::AddWaitingFiles() {
  // Each call adds files until 8 ms have passed, and at least one. It then yields to the event
  // loop through the timer, which calls again while names remain.
  QElapsedTimer slice;
  slice.start();
  while (!pending_adds_.empty() && !form_progress_->Cancelled()) {
    const QString name = pending_adds_.front();
    pending_adds_.pop_front();
    AddFileInfo(name);
    if (adding_with_progress_) form_progress_->Step(QFileInfo(name).fileName());
    if (slice.elapsed() >= kAddSliceMilliseconds) break;
  }
  // After a cancel, the names still waiting are discarded.
  if (form_progress_->Cancelled()) pending_adds_.clear();
  if (!pending_adds_.empty()) {
    add_timer_->start();
    return;
  }
  // With the queue empty, the run ends: the progress window is hidden and the status updated.
  adding_with_progress_ = false;
  form_progress_->hide();
  UpdateControlsStatus();
}

QStringList TFormMain::FileNames() const {
  QStringList names;
  names.reserve(list_model_.Count());
  for (const core::TFileData& row : list_model_.Rows())
    names.append(Q(row.FileName));
  return names;
}

std::vector<bool> TFormMain::SelectedRows() const {
  // One flag per widget row, in row order.
  std::vector<bool> selected(static_cast<size_t>(Lister->count()));
  for (int i = 0; i < Lister->count(); ++i)
    selected[static_cast<size_t>(i)] = Lister->item(i)->isSelected();
  return selected;
}

void TFormMain::MoveSelected(bool up) {
  std::vector<bool> selected = SelectedRows();
  // The model returns the rows it swapped, and the widget replays the same swaps. Moving up, row r
  // trades with r-1, so the item at r is reinserted at r-1. Moving down, the item at r+1 goes to
  // r.
  const std::vector<int32_t> swaps =
      up ? list_model_.MoveSelectedUp(selected) : list_model_.MoveSelectedDown(selected);
  if (swaps.empty()) return;
  {
    // Signals are blocked so that the selection changes made in the middle of a move do not run
    // UpdateControlsStatus for each item.
    const QSignalBlocker block(Lister);
    for (int32_t row : swaps) {
      const int top = up ? row - 1 : row;
      Lister->insertItem(top, Lister->takeItem(top + 1));
    }
    // The flags in selected are put back on the rows once the swaps are done.
    for (int i = 0; i < Lister->count(); ++i)
      Lister->item(i)->setSelected(selected[static_cast<size_t>(i)]);
  }
  // The view scrolls to the row the model picks. A negative row means no scrolling.
  const int shown = core::TImageListModel::RowToShowAfterMove(selected, up);
  if (shown >= 0) Lister->scrollToItem(Lister->item(shown));
  UpdateRenamePreview();
}

void TFormMain::DeleteSelected() {
  const std::vector<bool> selected = SelectedRows();
  // With nothing selected, neither the model nor the widget changes.
  if (std::find(selected.begin(), selected.end(), true) == selected.end()) return;
  list_model_.DeleteSelected(selected);
  {
    const QSignalBlocker block(Lister);
    // Rows are removed from the bottom up, so the indexes still to visit stay valid.
    for (int i = Lister->count() - 1; i >= 0; --i)
      if (selected[static_cast<size_t>(i)]) delete Lister->takeItem(i);
  }
  UpdateRenamePreview();
  UpdateControlsStatus();
}

void TFormMain::ClearList() {
  // Files still waiting to be added go too.
  pending_adds_.clear();
  list_model_.Clear(thumbnail_creator_.get());
  Lister->clear();
  // The per-source counters, the assigned count and the broken slots all start over with the empty
  // list.
  thumbnail_sources_ = {};
  thumbnails_assigned_ = 0;
  broken_slots_.clear();
  UpdateRenamePreview();
  UpdateControlsStatus();
}

void TFormMain::AssignThumbnail(std::unique_ptr<thumbs::TThumbPacket> packet) {
  if (!packet) return;
  // A packet counts only if it belongs to the creator's current listing, carries a thumbnail and
  // targets a slot still pending. Packets made before a Clear fail the listing check.
  const bool current = packet->ListingID == thumbnail_creator_->CurrentListingID() &&
                       packet->AcquiredThumbnail &&
                       image_list_thumbnails_->Pending(packet->ThumbnailIndex);
  const bool broken = current && packet->OriginalWidth < 0;
  const int slot = packet->ThumbnailIndex;
  // A negative original width marks an undecodable file. The sign is drawn before handing the
  // packet on, so the list receives the marked picture.
  if (broken) DrawBrokenPicture(packet->Thumbnail);
  // The packet is handed on whether it counts or not. Only the counters depend on whether it is
  // current.
  thumbnail_creator_->AssignThumbnail(std::move(packet));
  if (current) {
    ++thumbnails_assigned_;
    if (broken) broken_slots_.insert(slot);
  }
}

void TFormMain::ThumbnailReplaced(int slot) {
  // The list view is left alone, because SetThumbnailView reloads every row's icon when the view
  // changes.
  if (!thumbnail_view_) return;
  const QIcon icon = image_list_thumbnails_->Icon(slot);
  // One slot may serve several rows, and each of them gets the new icon.
  for (int row : list_model_.RowsWithSlot(slot))
    if (row < Lister->count()) Lister->item(row)->setIcon(icon);
}

void TFormMain::PreviewWatermarking(const QString& FileName,
                                    const core::TPreviewArguments& arguments) {
  // The file is remembered so that the slideshow can step from it.
  SlideshowCurrentFileName = FileName;
  const BusyCursor busy;
  QElapsedTimer clock;
  clock.start();
  core::TProcessSettings settings;
  core::FillProcessSettings(ProfileFromControls(), settings);
  core::TPreviewArguments run = arguments;
  // The thread count is the core count clamped to 1..16. If the count is unknown and reported as
  // 0, one thread is used.
  run.Threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
  // A picture only looked at is shrunk to the screen anyway.
  if (const QScreen* screen = QApplication::primaryScreen()) {
    const QSize pixels = screen->size() * screen->devicePixelRatio();
    // The hint is the screen's longest side in device pixels. For example, 1920 by 1080 at ratio
    // 1.0 gives 1920.
    run.ViewSizeHint = std::max(pixels.width(), pixels.height());
  }
  core::TPreview preview;
  try {
    preview = core::ComposePreview(S(FileName), settings, run);
  } catch (const std::exception& e) {
    // An undecodable file or a bad option gives the empty preview.
    preview.Bitmap.Reset();
    preview.Error = e.what();
  }
  // The preview window is made on first use and deletes itself when it closes, so the next preview
  // makes a new one.
  if (!form_preview_) {
    form_preview_ = new TFormPreview(this);
    form_preview_->setAttribute(Qt::WA_DeleteOnClose);
    form_preview_->setWindowModality(Qt::ApplicationModal);
    form_preview_->OnAdvance = [this] { SlideshowAdvance(); };
    form_preview_->OnBackward = [this] { SlideshowBackward(); };
  }
  // After a failure the empty bitmap is shown, so the window still opens.
  form_preview_->SetPicture(std::move(preview.Bitmap));
  last_preview_ms_ = clock.elapsed();
  if (!form_preview_->isVisible()) {
    // Without a window manager "maximised" alone keeps the default size.
    if (const QScreen* screen = QApplication::primaryScreen())
      form_preview_->setGeometry(screen->geometry());
    form_preview_->showMaximized();
    form_preview_->activateWindow();
  }
}

TFormPreview* TFormMain::FormPreview() const {
  return form_preview_.data();
}

void TFormMain::SlideshowAdvance() {
  // The model finds the next file relative to the one on show. A negative target means there is
  // nowhere to go.
  const int target = list_model_.SlideshowTarget(S(SlideshowCurrentFileName), true);
  if (target < 0) return;
  PreviewWatermarking(
      Q(list_model_.Row(target).FileName),
      core::SlideshowPreviewArguments(PreviewingWatermarking, OrientationPage->Choice()));
}

void TFormMain::SlideshowBackward() {
  const int target = list_model_.SlideshowTarget(S(SlideshowCurrentFileName), false);
  if (target < 0) return;
  PreviewWatermarking(
      Q(list_model_.Row(target).FileName),
      core::SlideshowPreviewArguments(PreviewingWatermarking, OrientationPage->Choice()));
}

namespace {

// The first selected row, or -1.
int FirstSelected(const QListWidget* list) {
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->isSelected()) return i;
  return -1;
}

}  // namespace

void TFormMain::ListerDblClick() {
  const int row = FirstSelected(Lister);
  if (row < 0 || row >= list_model_.Count()) return;
  // Viewing a plain picture clears the watermark mode, so the slideshow then steps with plain view
  // arguments.
  PreviewingWatermarking = false;
  PreviewWatermarking(Q(list_model_.Row(row).FileName), core::ViewPictureArguments());
}

void TFormMain::ButtonWatermarkPreviewClick() {
  const int row = FirstSelected(Lister);
  if (row < 0 || row >= list_model_.Count()) return;
  core::TProcessSettings settings;
  core::FillProcessSettings(ProfileFromControls(), settings);
  std::string error;
  // A missing watermark image is reported in a box, and no preview is made.
  if (!core::TBatchDriver::CheckWatermarkImageExists(settings, &error)) {
    ShowErrorBox(Q(error));
    return;
  }
  PreviewingWatermarking = true;
  PreviewWatermarking(Q(list_model_.Row(row).FileName),
                      core::WatermarkPreviewArguments(OrientationPage->Choice()));
}

void TFormMain::ButtonPreviewChangeOrientationClick() {
  const int row = FirstSelected(Lister);
  // The orientation preview runs only when a row is selected and the change-orientation box is
  // ticked.
  if (row < 0 || row >= list_model_.Count() ||
      !OrientationPage->CheckBoxChangeOrientation->isChecked())
    return;
  PreviewWatermarking(Q(list_model_.Row(row).FileName),
                      core::OrientationPreviewArguments(OrientationPage->Choice()));
}

void TFormMain::ShowExifInformation() {
  const int row = FirstSelected(Lister);
  if (row < 0 || row >= list_model_.Count()) return;
  form_exif_->FileName = Q(list_model_.Row(row).FileName);
  form_exif_->exec();
}

void TFormMain::ButtonSelectOutputFolderClick() {
  LarkspurDialogOutputFolder->InitialDir = EditOutputFolder->text();
  // The field changes only when the user confirms. Cancelling keeps the old text.
  if (LarkspurDialogOutputFolder->Execute(this))
    EditOutputFolder->setText(LarkspurDialogOutputFolder->FileName);
}

void TFormMain::ShowErrorBox(const QString& text) {
  QMessageBox::critical(this, QStringLiteral("Error"), text);
}

void TFormMain::ButtonProcessClick() {
  // Without FreeImage no batch starts; the load error is shown instead.
  if (!freeimage_loaded_) {
    ShowErrorBox(QStringLiteral("Error: The FreeImage library could not be loaded:\n") +
                 Q(freeimage_error_));
    return;
  }
  const core::TBatchProfile profile = ProfileFromControls();
  // The settings go to the driver in a shared_ptr, and the file list is taken in the list's
  // current order.
  auto settings = std::make_shared<core::TProcessSettings>();
  core::FillProcessSettings(profile, *settings);
  std::vector<std::string> files;
  for (const QString& name : FileNames())
    files.push_back(S(name));
  driver_->Process(files, core::ListOptionsOf(profile), std::move(settings));
}

void TFormMain::closeEvent(QCloseEvent* event) {
  // Drops are refused from now on. A failed save is reported, but the window still closes.
  setAcceptDrops(false);
  std::string error;
  if (!SaveSettings(&error))
    ShowErrorBox(QStringLiteral("Your options could not be saved.\n") + Q(error));
  event->accept();
}

void TFormMain::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TFormMain::dropEvent(QDropEvent* event) {
  QStringList names;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) {
      // A dropped folder is one row, named without a trailing separator.
      QString name = url.toLocalFile();
      // Trailing slashes are removed, but a lone "/" is kept, since the loop stops at one
      // character.
      while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
      names.append(name);
    }
  AddFilesWithProgress(names);
  event->acceptProposedAction();
}

bool TFormMain::event(QEvent* event) {
  // Window-message events end here with true, whether they are handled or not. A failure while
  // handling one is dropped with the event.
  if (event->type() == TWindowMessageEvent::EventType()) {
    auto* message = static_cast<TWindowMessageEvent*>(event);
    try {
      if (message->Message == thumbs::kThumbnailMessage)
        AssignThumbnail(std::move(message->Packet));
    } catch (...) {
      // A failure while handling a message is dropped with it.
    }
    return true;
  }
  return QMainWindow::event(event);
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
  // The embedded browser is refitted on each resize of its panel.
  if (watched == PanelLarkspur && event->type() == QEvent::Resize) FitLarkspurIntegrated();
  // Values typed into a field change no enabling rule: the description is made when it shows.
  if (watched == ButtonProcess && event->type() == QEvent::ToolTip)
    UpdateProcessToolTip(ProfileFromControls());
  // The Delete key in the list removes the selected rows and is consumed.
  if (watched == Lister && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    DeleteSelected();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

// delivering_ stops the copy sent below from being caught by this same filter again. Keys other
// than the four arrows pass through untouched.
bool TArrowKeyHook::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || delivering_) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
      break;
    default:
      return false;
  }
  // Open menus and drop-down lists steer with the arrow keys themselves.
  if (QApplication::activePopupWidget()) return false;
  QWidget* focus = QApplication::focusWidget();
  // Without a focused widget, or when the watched object is not a widget, the key goes its usual
  // way.
  if (!focus || !watched->isWidgetType()) return false;
  // Straight into the focused widget's own handler: no parent, shortcut or focus chain sees it.
  QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                 key->nativeVirtualKey(), key->nativeModifiers(), key->text(), key->isAutoRepeat(),
                 static_cast<quint16>(key->count()));
  delivering_ = true;
  static_cast<QObject*>(focus)->event(&copy);
  delivering_ = false;
  // Focus is set back on the widget that handled the key, and true keeps the original event from
  // going further.
  focus->setFocus();
  return true;
}

}  // namespace ui
