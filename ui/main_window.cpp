#include "ui/main_window.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFontDatabase>
#include <QFontDialog>
#include <QGridLayout>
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
#include <QRadioButton>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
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
#include <climits>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <exception>
#include <thread>

#include "common/helpers.h"
#include "common/ini_file.h"
#include "common/settings_file.h"
#include "core/display_scaling.h"
#include "core/naming.h"
#include "core/pipeline.h"
#include "core/watermark.h"
#include "gfx/kernels.h"
#include "gfx/placeholder.h"
#include "gfx/text.h"
#include "imageio/freeimage_loader.h"
#include "thumbs/thumbnail_creation.h"
#include "ui/about_box.h"
#include "ui/exif_window.h"
#include "ui/font_preview.h"
#include "ui/larkspur_dialog.h"
#include "ui/list_thumbnails.h"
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
  static const bool done = [] {
    Q_INIT_RESOURCE(icons);
    return true;
  }();
  (void)done;
}

namespace ui {

namespace {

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

QLabel* NewLabel(const char* text, QWidget* parent) {
  return new QLabel(QString::fromUtf8(text), parent);
}

QSpinBox* NewSpin(int low, int high, int value, QWidget* parent) {
  auto* spin = new QSpinBox(parent);
  spin->setRange(low, high);
  spin->setValue(value);
  spin->setMinimumWidth(80);
  return spin;
}

// A box whose range is the setting's own, as the settings file and the command line know it.
QSpinBox* NewSpin(const core::TIntRange& range, int value, QWidget* parent) {
  return NewSpin(range.Low, range.High, value, parent);
}

// A percentage box whose range and decimals are the setting's own.
QDoubleSpinBox* NewPercentSpin(const core::TDecimalRange& range, double value, QWidget* parent) {
  auto* spin = new QDoubleSpinBox(parent);
  spin->setDecimals(range.Decimals);
  spin->setRange(range.Low, range.High);
  spin->setSingleStep(0.5);
  spin->setSuffix(QStringLiteral(" %"));
  spin->setValue(value);
  spin->setMinimumWidth(80);
  return spin;
}

// The colour of a Windows colour value (0x00BBGGRR).
QColor ColorOf(uint32_t windows_color) {
  const gfx::Color32 c = core::WindowsColorToColor32(windows_color, 255);
  return QColor(gfx::RedOf(c), gfx::GreenOf(c), gfx::BlueOf(c));
}

// A group box filling a page, with the layout its contents go into.
template <typename Layout>
Layout* PageGroup(QWidget* page, const char* title) {
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(4, 4, 4, 4);
  auto* box = new QGroupBox(QString::fromUtf8(title), page);
  outer->addWidget(box);
  auto* layout = new Layout(box);
  layout->setContentsMargins(8, 4, 8, 6);
  layout->setSpacing(4);
  return layout;
}

// Radio buttons of one group are set one after another from their own values: checking one
// unchecks the others, unchecking one checks nothing, so the group may end with none checked.
void SetRadioGroup(QButtonGroup* group,
                   std::initializer_list<std::pair<QRadioButton*, bool>> states) {
  group->setExclusive(false);
  for (const auto& [button, checked] : states) {
    if (checked)
      for (QAbstractButton* other : group->buttons())
        other->setChecked(false);
    button->setChecked(checked);
  }
  group->setExclusive(true);
}

QPixmap RenderSvg(QSvgRenderer& renderer, int size, qreal ratio) {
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
  if (!renderer.isValid()) return {};
  QIcon icon;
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

  freeimage_loaded_ = imageio::LoadFreeImage(&freeimage_error_);
  common::CreateUnicodeTextFile(settings_file_);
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

  const thumbs::TThumbnailSize thumb_size = thumbs::ThumbnailSizeForDPI(common::DisplayDPI);
  image_list_thumbnails_ = std::make_unique<TQtThumbnailImageList>(
      thumb_size.Width, thumb_size.Height, common::DisplayDPI / 96.0);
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
  central_layout->addWidget(CreateOptionsPanel());
  setCentralWidget(central);

  TimerProcess = new QTimer(this);
  TimerProcess->setInterval(static_cast<int>(core::TBatchDriver::kTickInterval.count()));

  for (const std::string& item : gfx::KernelListItems())
    ComboBoxResizeResampler->addItem(Q(item));
  LoadIcons();
  ApplyHintLineBreaks();
  setAcceptDrops(true);
  LoadSettings();
  ConnectCommands();
  UpdateControlsStatus();
  UpdateRenamePreview();

  // The small windows, in the order the program makes them.
  form_progress_ = new TFormProgress(this);
  connect(form_progress_->ButtonCancel, &QPushButton::clicked, this, [this] {
    // The files not yet added are dropped at once.
    pending_adds_.clear();
    AddWaitingFiles();
  });
  form_settings_ = new TFormSettings(settings_file_, this);
  form_exif_ = new TFormEXIFInformation(this);
  driver_ = std::make_unique<core::TBatchDriver>(core::MultiThread21ThreadWorkerCallback);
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
  if (form_preview_) delete form_preview_.data();
  // The thumbnail threads stop (and finish the picture in hand) before the list goes; results
  // still posted are freed with their events.
  thumbnail_creator_.reset();
  // The windows that report the batch go first, then the workers stop, then FreeImage goes.
  form_overwrite_.reset();
  form_process_.reset();
  driver_.reset();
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

  Lister = new QListWidget(images);
  Lister->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Lister->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Lister->setUniformItemSizes(true);
  Lister->setMovement(QListView::Static);
  Lister->setResizeMode(QListView::Adjust);
  Lister->setContextMenuPolicy(Qt::CustomContextMenu);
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
  PageControlActions->addTab(CreateExifPage(), QStringLiteral("Change EXIF information   "));
  PageControlActions->addTab(CreateWatermarkPage(), QStringLiteral("Watermarking   "));
  PageControlActions->addTab(CreateResizePage(), QStringLiteral("Resize images   "));
  PageControlActions->addTab(CreateRenamePage(), QStringLiteral("Rename images   "));
  PageControlActions->addTab(CreateOrientationPage(), QStringLiteral("Change orientation   "));
  PageControlActions->addTab(CreateOutputPage(), QStringLiteral("Output image format options   "));
  PageControlActions->setCurrentIndex(1);
  layout->addWidget(PageControlActions);
  return panel;
}

QWidget* TFormMain::CreateExifPage() {
  auto* page = new QWidget;
  auto* grid = PageGroup<QGridLayout>(page, " Change EXIF information: ");
  QWidget* box = grid->parentWidget();
  CheckBoxChangeEXIF = new QCheckBox(QStringLiteral("Change EXIF information"), box);
  CheckBoxChangeEXIF->setToolTip(QStringLiteral("Change the EXIF information in the images."));
  grid->addWidget(CheckBoxChangeEXIF, 0, 0, 1, 4);
  const core::TBatchProfile defaults;
  struct Field {
    const char* caption;
    QCheckBox** check;
    QLineEdit** edit;
    const std::string& text;
    int row, column;
  };
  const Field fields[] = {
      {"Copyright:", &CheckBoxEXIFCopyright, &EditEXIFCopyright, defaults.EditEXIFCopyright, 1, 0},
      {"Author:", &CheckBoxEXIFAuthor, &EditEXIFAuthor, defaults.EditEXIFAuthor, 2, 0},
      {"Keywords:", &CheckBoxEXIFKeywords, &EditEXIFKeywords, defaults.EditEXIFKeywords, 3, 0},
      {"Comment:", &CheckBoxEXIFComment, &EditEXIFComment, defaults.EditEXIFComment, 4, 0},
      {"Title:", &CheckBoxEXIFTitle, &EditEXIFTitle, defaults.EditEXIFTitle, 1, 2},
      {"Subject:", &CheckBoxEXIFSubject, &EditEXIFSubject, defaults.EditEXIFSubject, 2, 2},
      {"Description:", &CheckBoxEXIFDescription, &EditEXIFDescription, defaults.EditEXIFDescription,
       3, 2},
  };
  for (const Field& f : fields) {
    *f.check = new QCheckBox(QString::fromUtf8(f.caption), box);
    *f.edit = new QLineEdit(Q(f.text), box);
    grid->addWidget(*f.check, f.row, f.column);
    grid->addWidget(*f.edit, f.row, f.column + 1);
  }
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  grid->setHorizontalSpacing(10);
  grid->setColumnMinimumWidth(2, 110);
  grid->setRowStretch(5, 1);
  return page;
}

QWidget* TFormMain::CreateWatermarkPage() {
  auto* page = new QWidget;
  auto* columns = PageGroup<QHBoxLayout>(page, " Watermarking: ");
  QWidget* box = columns->parentWidget();
  auto* left = new QVBoxLayout;
  left->setSpacing(4);
  columns->addLayout(left, 1);

  CheckBoxWatermark = new QCheckBox(QStringLiteral("Watermark images"), box);
  CheckBoxWatermark->setToolTip(QStringLiteral("Apply a watermark text or picture to the images."));
  left->addWidget(CheckBoxWatermark);

  const core::TBatchProfile defaults;
  auto* text_row = new QHBoxLayout;
  RadioButtonWaterMarkText = new QRadioButton(QStringLiteral("Text"), box);
  RadioButtonWaterMarkText->setChecked(true);
  RadioButtonWaterMarkText->setToolTip(QStringLiteral("Use a text to watermark the images."));
  EditWaterMarkText = new QLineEdit(Q(defaults.EditWaterMarkText), box);
  EditWaterMarkText->setToolTip(QStringLiteral("Text used to watermark the images."));
  ButtonWatermarkFont = new QPushButton(QStringLiteral("Font..."), box);
  ButtonWatermarkFont->setToolTip(
      QStringLiteral("Select a font used for text watermarking the images."));
  ButtonWatermarkColor = new QPushButton(QStringLiteral("Colour..."), box);
  ButtonWatermarkColor->setToolTip(QStringLiteral("Select the colour of the watermark text."));
  CheckBoxWatermarkShadow = new QCheckBox(QStringLiteral("Shadow"), box);
  CheckBoxWatermarkShadow->setChecked(true);
  CheckBoxWatermarkShadow->setToolTip(QStringLiteral("Apply shadow below the watermark text."));
  text_row->addWidget(RadioButtonWaterMarkText);
  text_row->addWidget(EditWaterMarkText, 1);
  text_row->addWidget(ButtonWatermarkFont);
  text_row->addWidget(ButtonWatermarkColor);
  text_row->addWidget(CheckBoxWatermarkShadow);
  left->addLayout(text_row);

  auto* image_row = new QHBoxLayout;
  RadioButtonWatermarkImage = new QRadioButton(QStringLiteral("Watermark image"), box);
  EditWaterMarkImage = new QLineEdit(Q(defaults.EditWaterMarkImage), box);
  ButtonWatermarkImageSpecify = new QPushButton(QStringLiteral("..."), box);
  ButtonWatermarkImageSpecify->setFixedWidth(32);
  const QString image_hint = QStringLiteral(
      "Specify a watermark picture. /n/n Create a .png picture with alpha channel and use it "
      "here.");
  for (QWidget* w :
       {static_cast<QWidget*>(RadioButtonWatermarkImage), static_cast<QWidget*>(EditWaterMarkImage),
        static_cast<QWidget*>(ButtonWatermarkImageSpecify)})
    w->setToolTip(image_hint);
  CheckBoxWatermarkImageScale = new QCheckBox(QStringLiteral("Width:"), box);
  SpinEditWatermarkImageScalePercent = NewPercentSpin(
      core::kWatermarkImageScalePercentRange, defaults.SpinEditWatermarkImageScalePercent, box);
  LabelWatermarkImageScale = NewLabel("of the picture", box);
  const QString scale_hint = QStringLiteral(
      "Scale the watermark picture to this share of the width of each output picture (after "
      "resizing), keeping its aspect ratio. Off: the picture is drawn pixel for pixel.");
  for (QWidget* w : std::initializer_list<QWidget*>{CheckBoxWatermarkImageScale,
                                                    SpinEditWatermarkImageScalePercent,
                                                    LabelWatermarkImageScale})
    w->setToolTip(scale_hint);
  image_row->addWidget(RadioButtonWatermarkImage);
  image_row->addWidget(EditWaterMarkImage, 1);
  image_row->addWidget(ButtonWatermarkImageSpecify);
  image_row->addSpacing(12);
  image_row->addWidget(CheckBoxWatermarkImageScale);
  image_row->addWidget(SpinEditWatermarkImageScalePercent);
  image_row->addWidget(LabelWatermarkImageScale);
  left->addLayout(image_row);
  // The two radio buttons start their edits at the same place.
  const int radio_width = std::max(RadioButtonWaterMarkText->sizeHint().width(),
                                   RadioButtonWatermarkImage->sizeHint().width());
  RadioButtonWaterMarkText->setMinimumWidth(radio_width);
  RadioButtonWatermarkImage->setMinimumWidth(radio_width);
  watermark_kind_ = new QButtonGroup(this);
  watermark_kind_->addButton(RadioButtonWaterMarkText);
  watermark_kind_->addButton(RadioButtonWatermarkImage);

  auto* place_row = new QHBoxLayout;
  LabelWatermarkPosition = new QLabel(QStringLiteral("Position:"), box);
  ComboBoxWatermarkPosition = new QComboBox(box);
  for (const char* name : core::kWatermarkPositionNames)
    ComboBoxWatermarkPosition->addItem(QString::fromUtf8(name));
  ComboBoxWatermarkPosition->setCurrentIndex(0);
  ComboBoxWatermarkPosition->setToolTip(
      QStringLiteral("Specify the position where to put the watermark."));
  SpinEditWatermarkXOffset = NewSpin(core::kWatermarkOffsetRange, 0, box);
  SpinEditWatermarkYOffset = NewSpin(core::kWatermarkOffsetRange, 0, box);
  SpinEditOpacity = NewSpin(core::kWatermarkOpacityRange, 255, box);
  place_row->addWidget(LabelWatermarkPosition);
  place_row->addWidget(ComboBoxWatermarkPosition);
  place_row->addSpacing(12);
  place_row->addWidget(NewLabel("X Offset:", box));
  place_row->addWidget(SpinEditWatermarkXOffset);
  place_row->addSpacing(12);
  place_row->addWidget(NewLabel("Y Offset:", box));
  place_row->addWidget(SpinEditWatermarkYOffset);
  LabelWatermarkMargin = NewLabel("Margin:", box);
  SpinEditWatermarkMargin = NewSpin(core::kWatermarkMarginPixelsRange, 0, box);
  SpinEditWatermarkMarginPercent = NewPercentSpin(core::kWatermarkMarginPercentRange,
                                                  defaults.SpinEditWatermarkMarginPercent, box);
  ComboBoxWatermarkMarginUnit = new QComboBox(box);
  ComboBoxWatermarkMarginUnit->addItem(QStringLiteral("pixels"));
  ComboBoxWatermarkMarginUnit->addItem(QStringLiteral("of the shorter side"));
  const QString margin_hint = QStringLiteral(
      "Keep the watermark this far from the edges of the picture it sits at (the offsets are "
      "added), in pixels or in % of the shorter side of each output picture (after resizing). "
      "A watermark at Center has no margin.");
  for (QWidget* w :
       std::initializer_list<QWidget*>{LabelWatermarkMargin, SpinEditWatermarkMargin,
                                       SpinEditWatermarkMarginPercent, ComboBoxWatermarkMarginUnit})
    w->setToolTip(margin_hint);
  place_row->addSpacing(12);
  place_row->addWidget(LabelWatermarkMargin);
  place_row->addWidget(SpinEditWatermarkMargin);
  place_row->addWidget(SpinEditWatermarkMarginPercent);
  place_row->addWidget(ComboBoxWatermarkMarginUnit);
  place_row->addStretch(1);
  left->addLayout(place_row);

  auto* last_row = new QHBoxLayout;
  last_row->addWidget(NewLabel("Opacity (alpha channel):", box));
  last_row->addWidget(SpinEditOpacity);
  last_row->addStretch(1);
  ButtonWatermarkPreview = new QPushButton(QStringLiteral("Preview watermarking"), box);
  ButtonWatermarkPreview->setToolTip(
      QStringLiteral("Preview the applied watermark of the selected image in the list."));
  last_row->addWidget(ButtonWatermarkPreview);
  left->addLayout(last_row);
  left->addStretch(1);

  auto* right = new QVBoxLayout;
  right->setSpacing(2);
  columns->addSpacing(16);
  columns->addLayout(right);
  auto* preview_title = new QHBoxLayout;
  LabelFontPreview = new QLabel(QStringLiteral("Font Preview:"), box);
  LabelFontPreviewScale = new QLabel(box);
  LabelFontPreviewScale->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  preview_title->addWidget(LabelFontPreview);
  preview_title->addStretch(1);
  preview_title->addWidget(LabelFontPreviewScale);
  right->addLayout(preview_title);
  FontPreview = new TFontPreview(box);
  FontPreview->setFixedSize(282, 66);
  FontPreview->setToolTip(
      QStringLiteral("The watermark text in its font, colour and shadow, over grey and over a "
                     "light pattern; made smaller when it does not fit."));
  right->addWidget(FontPreview);
  auto* size_row = new QHBoxLayout;
  CheckBoxWatermarkSizeRelative = new QCheckBox(QStringLiteral("Relative size:"), box);
  SpinEditWatermarkSizePercent =
      NewPercentSpin(core::kWatermarkSizePercentRange, defaults.SpinEditWatermarkSizePercent, box);
  LabelWatermarkSizePercent = NewLabel("of the shorter side", box);
  const QString size_hint = QStringLiteral(
      "Size the text by each output picture (after resizing) instead of by the font's point "
      "size: its font size in pixels is this share of the picture's shorter side, e.g. 3 % "
      "gives 32 pixels on a 1600 x 1067 picture and 120 on a 6000 x 4000 one.");
  for (QWidget* w : std::initializer_list<QWidget*>{
           CheckBoxWatermarkSizeRelative, SpinEditWatermarkSizePercent, LabelWatermarkSizePercent})
    w->setToolTip(size_hint);
  size_row->addWidget(CheckBoxWatermarkSizeRelative);
  size_row->addWidget(SpinEditWatermarkSizePercent);
  size_row->addWidget(LabelWatermarkSizePercent);
  size_row->addStretch(1);
  right->addLayout(size_row);
  right->addStretch(1);
  ShowWatermarkMarginUnit();
  return page;
}

QWidget* TFormMain::CreateResizePage() {
  auto* page = new QWidget;
  auto* grid = PageGroup<QGridLayout>(page, " Resize images: ");
  QWidget* box = grid->parentWidget();
  CheckBoxResizeImages = new QCheckBox(QStringLiteral("Resize images"), box);
  CheckBoxResizeImages->setToolTip(
      QStringLiteral("Automatically resize the images when processing based on one side."));
  grid->addWidget(CheckBoxResizeImages, 0, 0, 1, 3);
  LabelResizeWidth = NewLabel("Max. width:", box);
  SpinEditResizeWidth = NewSpin(INT_MIN, INT_MAX, 1600, box);
  LabelResizeHeight = NewLabel("Max. height:", box);
  SpinEditResizeHeight = NewSpin(INT_MIN, INT_MAX, 1200, box);
  LabelResamplerType = NewLabel("Resampler:", box);
  ComboBoxResizeResampler = new QComboBox(box);
  ComboBoxResizeResampler->setMaxVisibleItems(16);
  ComboBoxResizeResampler->setMinimumWidth(140);
  LabelResamplerNote = NewLabel(
      "Suggested resampler is Lanczos (sharpest) or Spline (smoothest). Default is Lanczos.", box);
  LabelResizeNote = NewLabel("Resize images based on one side, aspect ratio is preserved.", box);
  grid->addWidget(LabelResizeWidth, 1, 0);
  grid->addWidget(SpinEditResizeWidth, 1, 1);
  grid->addWidget(LabelResizeHeight, 2, 0);
  grid->addWidget(SpinEditResizeHeight, 2, 1);
  grid->addWidget(LabelResamplerType, 3, 0);
  grid->addWidget(ComboBoxResizeResampler, 3, 1);
  grid->addWidget(LabelResizeNote, 1, 3);
  grid->addWidget(LabelResamplerNote, 3, 3);
  grid->setColumnMinimumWidth(2, 24);
  grid->setColumnStretch(3, 1);
  grid->setRowStretch(4, 1);
  resize_controls_ = {LabelResizeWidth,     SpinEditResizeWidth, LabelResizeHeight,
                      SpinEditResizeHeight, LabelResamplerType,  ComboBoxResizeResampler,
                      LabelResamplerNote,   LabelResizeNote};
  // Off by default: the reduced-scale decode is faster but not the full-size path's pixels.
  CheckBoxFastJPEGDecoding =
      new QCheckBox(QStringLiteral("Fast JPEG decoding when shrinking"), box);
  CheckBoxFastJPEGDecoding->setToolTip(
      QStringLiteral("Decode a JPEG that shrinks to half or less at a reduced scale first."));
  grid->addWidget(CheckBoxFastJPEGDecoding, 4, 0, 1, 4);
  grid->setRowStretch(4, 0);
  grid->setRowStretch(5, 1);
  resize_controls_.append(CheckBoxFastJPEGDecoding);
  return page;
}

QWidget* TFormMain::CreateRenamePage() {
  auto* page = new QWidget;
  auto* grid = PageGroup<QGridLayout>(page, " Rename images: ");
  QWidget* box = grid->parentWidget();
  CheckBoxRenameFileNames = new QCheckBox(QStringLiteral("Rename images"), box);
  CheckBoxRenameFileNames->setToolTip(
      QStringLiteral("Automatically batch rename images when processing."));
  grid->addWidget(CheckBoxRenameFileNames, 0, 0, 1, 3);
  const QString template_hint =
      QStringLiteral("File name template to use when renaming the images.");
  LabelFilenameTemplate = NewLabel("New file name template:", box);
  LabelFilenameTemplate->setToolTip(template_hint);
  EditFileNameTemplate = new QLineEdit(QStringLiteral("{o}_{n}{e}"), box);
  EditFileNameTemplate->setToolTip(template_hint);
  EditFileNameTemplate->setMinimumWidth(260);
  LabelFileNameTemplate1 = NewLabel("{o} - Original file name", box);
  LabelFileNameTemplate3 = NewLabel("{e} - Original extension", box);
  LabelFileNameTemplate2 = NewLabel("{n} - File number", box);
  LabelFileNameCounterStart = NewLabel("Start indexing from:", box);
  SpinEditStartIndexingFrom = NewSpin(INT_MIN, INT_MAX, 1, box);
  SpinEditStartIndexingFrom->setToolTip(
      QStringLiteral("Start indexing output images from the specified value."));
  LabelFileNameTemplatePreview = NewLabel("Preview:", box);
  LabelFilenameTemplatePreviewValue = new QLabel(box);
  LabelFilenameTemplatePreviewValue->setToolTip(
      QStringLiteral("Preview of the file rename of the images."));
  LabelFilenameTemplatePreviewValue->setTextFormat(Qt::PlainText);
  grid->addWidget(LabelFilenameTemplate, 1, 0);
  grid->addWidget(EditFileNameTemplate, 1, 1);
  grid->addWidget(LabelFileNameCounterStart, 2, 0);
  grid->addWidget(SpinEditStartIndexingFrom, 2, 1, Qt::AlignLeft);
  grid->addWidget(LabelFileNameTemplatePreview, 3, 0);
  grid->addWidget(LabelFilenameTemplatePreviewValue, 3, 1);
  grid->addWidget(LabelFileNameTemplate1, 1, 3);
  grid->addWidget(LabelFileNameTemplate3, 2, 3);
  grid->addWidget(LabelFileNameTemplate2, 3, 3);
  grid->setColumnMinimumWidth(2, 24);
  grid->setColumnStretch(4, 1);
  grid->setRowStretch(4, 1);
  rename_controls_ = {LabelFilenameTemplate,
                      EditFileNameTemplate,
                      LabelFileNameTemplate1,
                      LabelFileNameTemplate2,
                      LabelFileNameTemplate3,
                      LabelFileNameTemplatePreview,
                      LabelFilenameTemplatePreviewValue,
                      LabelFileNameCounterStart,
                      SpinEditStartIndexingFrom};
  return page;
}

QWidget* TFormMain::CreateOrientationPage() {
  auto* page = new QWidget;
  auto* grid = PageGroup<QGridLayout>(page, " Change orientation: ");
  QWidget* box = grid->parentWidget();
  CheckBoxChangeOrientation = new QCheckBox(QStringLiteral("Change orientation "), box);
  CheckBoxChangeOrientation->setToolTip(QStringLiteral("Rotate and/or flip images."));
  RadioButtonChangeOrientationOnEXIF =
      new QRadioButton(QStringLiteral("Based on image's EXIF orientation information"), box);
  RadioButtonChangeOrientationOnEXIF->setChecked(true);
  RadioButtonOrientationManual = new QRadioButton(QStringLiteral("Manually select:"), box);
  ComboBoxManualOrientation = new QComboBox(box);
  for (const char* name : core::kManualOrientationNames)
    ComboBoxManualOrientation->addItem(QString::fromUtf8(name));
  ComboBoxManualOrientation->setMinimumWidth(260);
  ButtonPreviewChangeOrientation = new QPushButton(QStringLiteral("Preview"), box);
  ButtonPreviewChangeOrientation->setToolTip(QStringLiteral("Preview image processing settings."));
  ButtonPreviewChangeOrientation->setMinimumWidth(100);
  orientation_kind_ = new QButtonGroup(this);
  orientation_kind_->addButton(RadioButtonChangeOrientationOnEXIF);
  orientation_kind_->addButton(RadioButtonOrientationManual);
  grid->addWidget(CheckBoxChangeOrientation, 0, 0, 1, 3);
  grid->addWidget(RadioButtonChangeOrientationOnEXIF, 1, 0, 1, 3);
  grid->addWidget(RadioButtonOrientationManual, 2, 0);
  grid->addWidget(ComboBoxManualOrientation, 2, 1);
  grid->addWidget(ButtonPreviewChangeOrientation, 3, 0, Qt::AlignLeft);
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(4, 1);
  return page;
}

QWidget* TFormMain::CreateOutputPage() {
  auto* page = new QWidget;
  auto* outer = PageGroup<QVBoxLayout>(page, " Output image format options: ");
  QWidget* box = outer->parentWidget();
  outer->addWidget(NewLabel("EXIF information is only supported by JPEG.", box));
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  outer->addLayout(row, 1);
  output_format_ = new QButtonGroup(this);
  auto format_box = [&](QRadioButton*& radio, const char* caption) {
    auto* group = new QGroupBox(box);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(3);
    radio = new QRadioButton(QString::fromUtf8(caption), group);
    QFont bold = radio->font();
    bold.setBold(true);
    radio->setFont(bold);
    output_format_->addButton(radio);
    layout->addWidget(radio);
    row->addWidget(group, 1);
    return layout;
  };
  QVBoxLayout* jpeg = format_box(RadioButtonOutputJPEG, "JPEG (Smaller file size)");
  RadioButtonOutputJPEG->setChecked(true);
  auto* quality_row = new QHBoxLayout;
  quality_row->addWidget(NewLabel("Compression:", box));
  LabelJPEGCompressionQualityValue = NewLabel("99%", box);
  quality_row->addWidget(LabelJPEGCompressionQualityValue);
  quality_row->addStretch(1);
  jpeg->addLayout(quality_row);
  TrackBarJPEGCompression = new QSlider(Qt::Horizontal, box);
  TrackBarJPEGCompression->setRange(core::kJPEGQualityRange.Low, core::kJPEGQualityRange.High);
  TrackBarJPEGCompression->setTickInterval(10);
  TrackBarJPEGCompression->setTickPosition(QSlider::TicksBothSides);
  TrackBarJPEGCompression->setPageStep(10);
  TrackBarJPEGCompression->setValue(99);
  jpeg->addWidget(TrackBarJPEGCompression);
  jpeg->addStretch(1);

  QVBoxLayout* png = format_box(RadioButtonPNG, "PNG (100% quality)");
  CheckBoxPNGBestCompression = new QCheckBox(QStringLiteral("Best compression"), box);
  CheckBoxPNGBestCompression->setChecked(true);
  CheckBoxPNGInterlaced = new QCheckBox(QStringLiteral("Interlaced"), box);
  png->addWidget(CheckBoxPNGBestCompression);
  png->addWidget(CheckBoxPNGInterlaced);
  png->addStretch(1);

  QVBoxLayout* bmp = format_box(RadioButtonOutputBMP, "BMP (100% quality)");
  CheckBoxBMPRLE = new QCheckBox(QStringLiteral("Compress using RLE"), box);
  bmp->addWidget(CheckBoxBMPRLE);
  bmp->addStretch(1);

  QVBoxLayout* tiff = format_box(RadioButtonOutputTIFF, "TIFF (variable quality by setting)");
  tiff->addWidget(NewLabel("Compression mode:", box));
  ComboBoxTIFFCompressionMode = new QComboBox(box);
  for (const char* name : core::kTiffCompressionNames)
    ComboBoxTIFFCompressionMode->addItem(QString::fromUtf8(name));
  tiff->addWidget(ComboBoxTIFFCompressionMode);
  tiff->addStretch(1);
  return page;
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
  PageControlActions->setTabIcon(5, page_icons_[core::piSettings]);
}

void TFormMain::ApplyHintLineBreaks() {
  for (QWidget* widget : findChildren<QWidget*>()) {
    QString hint = widget->toolTip();
    if (hint.contains(QLatin1String(" /n/n ")))
      widget->setToolTip(hint.replace(QLatin1String(" /n/n "), QLatin1String("\n")));
  }
}

void TFormMain::ShowAboutBox() {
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
  connect(ButtonWatermarkPreview, &QPushButton::clicked, this,
          &TFormMain::ButtonWatermarkPreviewClick);
  connect(ButtonPreviewChangeOrientation, &QPushButton::clicked, this,
          &TFormMain::ButtonPreviewChangeOrientationClick);

  connect(ButtonSelectOutputFolder, &QPushButton::clicked, this,
          &TFormMain::ButtonSelectOutputFolderClick);
  connect(ButtonProcess, &QPushButton::clicked, this, &TFormMain::ButtonProcessClick);

  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
           CheckBoxChangeEXIF, CheckBoxEXIFCopyright, CheckBoxEXIFAuthor, CheckBoxEXIFKeywords,
           CheckBoxEXIFComment, CheckBoxEXIFTitle, CheckBoxEXIFSubject, CheckBoxEXIFDescription,
           CheckBoxWatermark, RadioButtonWaterMarkText, RadioButtonWatermarkImage,
           CheckBoxWatermarkSizeRelative, CheckBoxWatermarkImageScale, CheckBoxResizeImages,
           CheckBoxRenameFileNames, CheckBoxChangeOrientation, RadioButtonChangeOrientationOnEXIF,
           RadioButtonOrientationManual})
    connect(button, &QAbstractButton::toggled, this, &TFormMain::UpdateControlsStatus);
  connect(EditWaterMarkText, &QLineEdit::textChanged, this, &TFormMain::UpdateWatermarkTextPreview);
  connect(CheckBoxWatermarkShadow, &QCheckBox::toggled, this,
          &TFormMain::UpdateWatermarkTextPreview);
  connect(ButtonWatermarkFont, &QPushButton::clicked, this, &TFormMain::ButtonWatermarkFontClick);
  connect(ButtonWatermarkColor, &QPushButton::clicked, this, &TFormMain::ButtonWatermarkColorClick);
  connect(SpinEditWatermarkSizePercent, &QDoubleSpinBox::valueChanged, this,
          &TFormMain::UpdateWatermarkTextPreview);
  connect(ComboBoxWatermarkPosition, &QComboBox::currentIndexChanged, this,
          &TFormMain::UpdateControlsStatus);
  connect(ComboBoxWatermarkMarginUnit, &QComboBox::currentIndexChanged, this,
          &TFormMain::ShowWatermarkMarginUnit);
  connect(ButtonWatermarkImageSpecify, &QPushButton::clicked, this,
          &TFormMain::ButtonWatermarkImageSpecifyClick);
  connect(EditFileNameTemplate, &QLineEdit::textChanged, this, &TFormMain::UpdateRenamePreview);
  connect(SpinEditStartIndexingFrom, &QSpinBox::valueChanged, this,
          &TFormMain::UpdateRenamePreview);
  connect(TrackBarJPEGCompression, &QSlider::valueChanged, this, [this](int value) {
    LabelJPEGCompressionQualityValue->setText(QString::number(value) + QLatin1Char('%'));
  });
  connect(Splitter1, &QSplitter::splitterMoved, this,
          [this] { browser_width_ = Splitter1->sizes().value(0, browser_width_); });
}

core::TBatchProfile TFormMain::ProfileFromControls() const {
  core::TBatchProfile p;
  p.CheckBoxChangeEXIF = CheckBoxChangeEXIF->isChecked();
  p.EditEXIFAuthor = S(EditEXIFAuthor->text());
  p.EditEXIFCopyright = S(EditEXIFCopyright->text());
  p.EditEXIFComment = S(EditEXIFComment->text());
  p.EditEXIFKeywords = S(EditEXIFKeywords->text());
  p.EditEXIFTitle = S(EditEXIFTitle->text());
  p.EditEXIFSubject = S(EditEXIFSubject->text());
  p.EditEXIFDescription = S(EditEXIFDescription->text());
  p.CheckBoxEXIFComment = CheckBoxEXIFComment->isChecked();
  p.CheckBoxEXIFCopyright = CheckBoxEXIFCopyright->isChecked();
  p.CheckBoxEXIFAuthor = CheckBoxEXIFAuthor->isChecked();
  p.CheckBoxEXIFKeywords = CheckBoxEXIFKeywords->isChecked();
  p.CheckBoxEXIFTitle = CheckBoxEXIFTitle->isChecked();
  p.CheckBoxEXIFSubject = CheckBoxEXIFSubject->isChecked();
  p.CheckBoxEXIFDescription = CheckBoxEXIFDescription->isChecked();
  p.CheckBoxWatermark = CheckBoxWatermark->isChecked();
  p.RadioButtonWaterMarkText = RadioButtonWaterMarkText->isChecked();
  p.RadioButtonWatermarkImage = RadioButtonWatermarkImage->isChecked();
  p.EditWaterMarkText = S(EditWaterMarkText->text());
  p.EditWaterMarkImage = S(EditWaterMarkImage->text());
  p.ComboBoxWatermarkPosition = ComboBoxWatermarkPosition->currentIndex();
  p.WatermarkFontName = watermark_font_.Name;
  p.WatermarkFontSize = watermark_font_.Size;
  p.WatermarkFontColor = static_cast<int32_t>(watermark_font_.Color);
  p.WatermarkFontStyle = watermark_font_.Style;
  p.CheckBoxWatermarkShadow = CheckBoxWatermarkShadow->isChecked();
  p.SpinEditWatermarkXOffset = SpinEditWatermarkXOffset->value();
  p.SpinEditWatermarkYOffset = SpinEditWatermarkYOffset->value();
  p.SpinEditOpacity = SpinEditOpacity->value();
  p.CheckBoxRenameFileNames = CheckBoxRenameFileNames->isChecked();
  p.EditFileNameTemplate = S(EditFileNameTemplate->text());
  p.SpinEditStartIndexingFrom = SpinEditStartIndexingFrom->value();
  p.CheckBoxResizeImages = CheckBoxResizeImages->isChecked();
  p.SpinEditResizeWidth = SpinEditResizeWidth->value();
  p.SpinEditResizeHeight = SpinEditResizeHeight->value();
  p.ComboBoxResizeResampler = ComboBoxResizeResampler->currentIndex();
  p.CheckBoxFastJPEGDecoding = CheckBoxFastJPEGDecoding->isChecked();
  p.CheckBoxWatermarkSizeRelative = CheckBoxWatermarkSizeRelative->isChecked();
  p.SpinEditWatermarkSizePercent = SpinEditWatermarkSizePercent->value();
  p.CheckBoxWatermarkImageScale = CheckBoxWatermarkImageScale->isChecked();
  p.SpinEditWatermarkImageScalePercent = SpinEditWatermarkImageScalePercent->value();
  p.SpinEditWatermarkMargin = SpinEditWatermarkMargin->value();
  p.SpinEditWatermarkMarginPercent = SpinEditWatermarkMarginPercent->value();
  p.WatermarkMarginRelative = ComboBoxWatermarkMarginUnit->currentIndex() == 1;
  p.CheckBoxChangeOrientation = CheckBoxChangeOrientation->isChecked();
  p.RadioButtonChangeOrientationOnEXIF = RadioButtonChangeOrientationOnEXIF->isChecked();
  p.RadioButtonOrientationManual = RadioButtonOrientationManual->isChecked();
  p.ComboBoxManualOrientation = ComboBoxManualOrientation->currentIndex();
  p.ListerViewModeThumbs = thumbnail_view_;
  p.EditOutputFolder = S(EditOutputFolder->text());
  p.ActionIndex = PageControlActions->currentIndex();
  p.RadioButtonOutputJPEG = RadioButtonOutputJPEG->isChecked();
  p.RadioButtonPNG = RadioButtonPNG->isChecked();
  p.RadioButtonOutputBMP = RadioButtonOutputBMP->isChecked();
  p.RadioButtonOutputTIFF = RadioButtonOutputTIFF->isChecked();
  p.TrackBarJPEGCompression = TrackBarJPEGCompression->value();
  p.CheckBoxPNGBestCompression = CheckBoxPNGBestCompression->isChecked();
  p.CheckBoxPNGInterlaced = CheckBoxPNGInterlaced->isChecked();
  p.CheckBoxBMPRLE = CheckBoxBMPRLE->isChecked();
  p.ComboBoxTIFFCompressionMode = ComboBoxTIFFCompressionMode->currentIndex();
  const QList<int> sizes = Splitter1->sizes();
  p.BrowserWidth = Splitter1->isVisible() && !sizes.isEmpty() ? sizes[0] : browser_width_;
  return p;
}

void TFormMain::ApplyProfile(const core::TBatchProfile& p) {
  CheckBoxChangeEXIF->setChecked(p.CheckBoxChangeEXIF);
  EditEXIFAuthor->setText(Q(p.EditEXIFAuthor));
  EditEXIFCopyright->setText(Q(p.EditEXIFCopyright));
  EditEXIFComment->setText(Q(p.EditEXIFComment));
  EditEXIFKeywords->setText(Q(p.EditEXIFKeywords));
  EditEXIFTitle->setText(Q(p.EditEXIFTitle));
  EditEXIFSubject->setText(Q(p.EditEXIFSubject));
  EditEXIFDescription->setText(Q(p.EditEXIFDescription));
  CheckBoxEXIFComment->setChecked(p.CheckBoxEXIFComment);
  CheckBoxEXIFCopyright->setChecked(p.CheckBoxEXIFCopyright);
  CheckBoxEXIFAuthor->setChecked(p.CheckBoxEXIFAuthor);
  CheckBoxEXIFKeywords->setChecked(p.CheckBoxEXIFKeywords);
  CheckBoxEXIFTitle->setChecked(p.CheckBoxEXIFTitle);
  CheckBoxEXIFSubject->setChecked(p.CheckBoxEXIFSubject);
  CheckBoxEXIFDescription->setChecked(p.CheckBoxEXIFDescription);
  CheckBoxWatermark->setChecked(p.CheckBoxWatermark);
  SetRadioGroup(watermark_kind_, {{RadioButtonWaterMarkText, p.RadioButtonWaterMarkText},
                                  {RadioButtonWatermarkImage, p.RadioButtonWatermarkImage}});
  EditWaterMarkText->setText(Q(p.EditWaterMarkText));
  EditWaterMarkImage->setText(Q(p.EditWaterMarkImage));
  ComboBoxWatermarkPosition->setCurrentIndex(p.ComboBoxWatermarkPosition);
  core::TWatermarkFont font;
  font.Name = p.WatermarkFontName;
  font.Size = p.WatermarkFontSize;
  font.Color = static_cast<uint32_t>(p.WatermarkFontColor);
  font.Style = p.WatermarkFontStyle;
  watermark_font_ = font;
  CheckBoxWatermarkShadow->setChecked(p.CheckBoxWatermarkShadow);
  SpinEditWatermarkXOffset->setValue(p.SpinEditWatermarkXOffset);
  SpinEditWatermarkYOffset->setValue(p.SpinEditWatermarkYOffset);
  SpinEditOpacity->setValue(p.SpinEditOpacity);
  CheckBoxRenameFileNames->setChecked(p.CheckBoxRenameFileNames);
  EditFileNameTemplate->setText(Q(p.EditFileNameTemplate));
  SpinEditStartIndexingFrom->setValue(p.SpinEditStartIndexingFrom);
  CheckBoxResizeImages->setChecked(p.CheckBoxResizeImages);
  SpinEditResizeWidth->setValue(p.SpinEditResizeWidth);
  SpinEditResizeHeight->setValue(p.SpinEditResizeHeight);
  ComboBoxResizeResampler->setCurrentIndex(p.ComboBoxResizeResampler);
  CheckBoxFastJPEGDecoding->setChecked(p.CheckBoxFastJPEGDecoding);
  CheckBoxWatermarkSizeRelative->setChecked(p.CheckBoxWatermarkSizeRelative);
  SpinEditWatermarkSizePercent->setValue(p.SpinEditWatermarkSizePercent);
  CheckBoxWatermarkImageScale->setChecked(p.CheckBoxWatermarkImageScale);
  SpinEditWatermarkImageScalePercent->setValue(p.SpinEditWatermarkImageScalePercent);
  SpinEditWatermarkMargin->setValue(p.SpinEditWatermarkMargin);
  SpinEditWatermarkMarginPercent->setValue(p.SpinEditWatermarkMarginPercent);
  ComboBoxWatermarkMarginUnit->setCurrentIndex(p.WatermarkMarginRelative ? 1 : 0);
  ShowWatermarkMarginUnit();
  CheckBoxChangeOrientation->setChecked(p.CheckBoxChangeOrientation);
  SetRadioGroup(orientation_kind_,
                {{RadioButtonChangeOrientationOnEXIF, p.RadioButtonChangeOrientationOnEXIF},
                 {RadioButtonOrientationManual, p.RadioButtonOrientationManual}});
  ComboBoxManualOrientation->setCurrentIndex(p.ComboBoxManualOrientation);
  SetThumbnailView(p.ListerViewModeThumbs);
  EditOutputFolder->setText(Q(p.EditOutputFolder));
  PageControlActions->setCurrentIndex(p.ActionIndex);
  SetRadioGroup(output_format_, {{RadioButtonOutputJPEG, p.RadioButtonOutputJPEG},
                                 {RadioButtonPNG, p.RadioButtonPNG},
                                 {RadioButtonOutputBMP, p.RadioButtonOutputBMP},
                                 {RadioButtonOutputTIFF, p.RadioButtonOutputTIFF}});
  TrackBarJPEGCompression->setValue(p.TrackBarJPEGCompression);
  LabelJPEGCompressionQualityValue->setText(QString::number(TrackBarJPEGCompression->value()) +
                                            QLatin1Char('%'));
  CheckBoxPNGBestCompression->setChecked(p.CheckBoxPNGBestCompression);
  CheckBoxPNGInterlaced->setChecked(p.CheckBoxPNGInterlaced);
  CheckBoxBMPRLE->setChecked(p.CheckBoxBMPRLE);
  ComboBoxTIFFCompressionMode->setCurrentIndex(p.ComboBoxTIFFCompressionMode);
  browser_width_ = p.BrowserWidth;
  Splitter1->setSizes({p.BrowserWidth, std::max(1, width() - p.BrowserWidth)});
  UpdateWatermarkTextPreview();
}

void TFormMain::LoadSettings() {
  core::TBatchProfile profile = ProfileFromControls();
  profile.BrowserWidth = browser_width_;
  core::ReadBatchProfile(common::IniFile(settings_file_), profile);
  ApplyProfile(profile);
}

bool TFormMain::SaveSettings(std::string* error_text) {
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
  const core::TControlsStatus s = core::ControlsStatusOf(
      ProfileFromControls(), !Lister->selectedItems().isEmpty(), Lister->count() > 0);
  QCheckBox* const checks[] = {CheckBoxEXIFCopyright,  CheckBoxEXIFAuthor, CheckBoxEXIFKeywords,
                               CheckBoxEXIFComment,    CheckBoxEXIFTitle,  CheckBoxEXIFSubject,
                               CheckBoxEXIFDescription};
  QLineEdit* const edits[] = {EditEXIFCopyright,  EditEXIFAuthor, EditEXIFKeywords,
                              EditEXIFComment,    EditEXIFTitle,  EditEXIFSubject,
                              EditEXIFDescription};
  for (int i = 0; i < core::kExifFieldCount; ++i) {
    checks[i]->setEnabled(s.ExifFieldChecks[i]);
    edits[i]->setEnabled(s.ExifFieldEdits[i]);
  }
  ButtonWatermarkPreview->setEnabled(s.WatermarkPreview);
  for (QWidget* w :
       std::initializer_list<QWidget*>{RadioButtonWaterMarkText, RadioButtonWatermarkImage,
                                       LabelWatermarkPosition, ComboBoxWatermarkPosition})
    w->setEnabled(s.WatermarkKind);
  for (QWidget* w : std::initializer_list<QWidget*>{
           EditWaterMarkText, ButtonWatermarkFont, ButtonWatermarkColor, CheckBoxWatermarkShadow,
           LabelFontPreview, LabelFontPreviewScale, FontPreview, CheckBoxWatermarkSizeRelative})
    w->setEnabled(s.WatermarkText);
  SpinEditWatermarkSizePercent->setEnabled(s.WatermarkSizePercent);
  LabelWatermarkSizePercent->setEnabled(s.WatermarkSizePercent);
  for (QWidget* w : std::initializer_list<QWidget*>{EditWaterMarkImage, ButtonWatermarkImageSpecify,
                                                    CheckBoxWatermarkImageScale})
    w->setEnabled(s.WatermarkImage);
  SpinEditWatermarkImageScalePercent->setEnabled(s.WatermarkImageScalePercent);
  LabelWatermarkImageScale->setEnabled(s.WatermarkImageScalePercent);
  for (QWidget* w :
       std::initializer_list<QWidget*>{LabelWatermarkMargin, SpinEditWatermarkMargin,
                                       SpinEditWatermarkMarginPercent, ComboBoxWatermarkMarginUnit})
    w->setEnabled(s.WatermarkMargin);
  for (QWidget* w : rename_controls_)
    w->setEnabled(s.Rename);
  RadioButtonChangeOrientationOnEXIF->setEnabled(s.OrientationKind);
  RadioButtonOrientationManual->setEnabled(s.OrientationKind);
  ComboBoxManualOrientation->setEnabled(s.ManualOrientation);
  ButtonPreviewChangeOrientation->setEnabled(s.OrientationPreview);
  ButtonProcess->setEnabled(s.Process);
  for (int page = 0; page < core::kActionPageCount; ++page)
    PageControlActions->setTabIcon(page, page_icons_[s.PageIcons[static_cast<size_t>(page)]]);
  UpdateWatermarkTextPreview();
  for (QWidget* w : resize_controls_)
    w->setEnabled(s.Resize);
}

void TFormMain::UpdateWatermarkTextPreview() {
  const bool relative = CheckBoxWatermarkSizeRelative->isChecked();
  QFont font(Q(watermark_font_.Name));
  // Points become pixels at 96 DPI, as the watermark renderer sizes them. A size that follows
  // the picture has no one size to show: the preview makes it as large as it can.
  font.setPixelSize(relative ? gfx::kMaxFontPixels
                             : std::max(1, gfx::FontPixelSize(watermark_font_.Size)));
  font.setBold(watermark_font_.Style & core::fsBold);
  font.setItalic(watermark_font_.Style & core::fsItalic);
  font.setUnderline(watermark_font_.Style & core::fsUnderline);
  font.setStrikeOut(watermark_font_.Style & core::fsStrikeOut);
  FontPreview->SetTextFont(font);
  FontPreview->SetText(EditWaterMarkText->text());
  FontPreview->SetTextColor(ColorOf(watermark_font_.Color));
  FontPreview->SetShadow(CheckBoxWatermarkShadow->isChecked());
  if (relative) {
    LabelFontPreviewScale->setText(QStringLiteral("size follows the picture"));
  } else if (FontPreview->ShownScale() < 1) {
    LabelFontPreviewScale->setText(
        QStringLiteral("shown at %1 %").arg(std::max(1, qRound(FontPreview->ShownScale() * 100))));
  } else {
    LabelFontPreviewScale->setText(QStringLiteral("actual size"));
  }

  // The colour as a swatch on its button.
  const qreal ratio = ButtonWatermarkColor->devicePixelRatioF();
  const QSize swatch(14, 14);
  QPixmap pixmap(swatch * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(ColorOf(watermark_font_.Color));
  {
    QPainter painter(&pixmap);
    painter.setPen(QColor(96, 96, 96));
    painter.drawRect(QRectF(QPointF(0.5, 0.5), QSizeF(swatch) - QSizeF(1, 1)));
  }
  ButtonWatermarkColor->setIcon(QIcon(pixmap));
  ButtonWatermarkColor->setIconSize(swatch);
}

void TFormMain::UpdateRenamePreview() {
  if (Lister->count() == 0) return;
  LabelFilenameTemplatePreviewValue->setText(Q(core::RenamePreviewText(
      S(Lister->item(0)->data(Qt::UserRole).toString()), S(EditFileNameTemplate->text()),
      SpinEditStartIndexingFrom->value())));
}

void TFormMain::SetWatermarkFont(const core::TWatermarkFont& font) {
  watermark_font_ = font;
  UpdateWatermarkTextPreview();
}

QIcon TFormMain::RowIcon(const core::TFileData& row) const {
  return thumbnail_view_ ? image_list_thumbnails_->Icon(row.ThumbnailIndex)
                         : small_icons_.value(row.IconIndex);
}

int32_t TFormMain::IconIndexOf(const std::string& FileName) {
  // The icon provider answers by kind of file; one icon per kind is enough.
  const QFileInfo info(Q(FileName));
  const QString kind =
      info.isDir() ? QStringLiteral("/") : QStringLiteral(".") + info.suffix().toLower();
  const auto known = small_icon_by_kind_.constFind(kind);
  if (known != small_icon_by_kind_.constEnd()) return known.value();
  QFileIconProvider provider;
  const QIcon icon = info.isDir() ? provider.icon(QFileIconProvider::Folder) : provider.icon(info);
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
  Lister->setMovement(QListView::Static);
  // AssignThumbnailsToLister / AssignIconsToLister.
  for (int i = 0; i < Lister->count() && i < list_model_.Count(); ++i)
    Lister->item(i)->setIcon(RowIcon(list_model_.Row(i)));
}

bool TFormMain::AddFileInfo(const QString& FileName) {
  const std::string name = S(FileName);
  if (name.empty() || list_model_.IsListed(name)) return false;
  const BusyCursor busy;
  const int row = list_model_.AddFileInfo(
      name, [this](const std::string& file) { return IconIndexOf(file); },
      [this](const std::string& file) {
        thumbnail_creator_->SetThumbDatabase(list_model_.Database());
        thumbs::TThumbnailSource source = thumbs::tsNone;
        const int slot = thumbnail_creator_->CreateThumbnail(file, &source);
        ++thumbnail_sources_.at(source);
        if (source == thumbs::tsPlaceholder) image_list_thumbnails_->MarkPending(slot);
        return slot;
      });
  if (row < 0) return false;
  const core::TFileData& data = list_model_.Row(row);
  auto* item = new QListWidgetItem(RowIcon(data), Q(core::FileNameCaption(name)));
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
  if (added > 0) UpdateControlsStatus();
  return added;
}

void TFormMain::AddFilesWithProgress(const QStringList& file_names) {
  if (file_names.isEmpty()) return;
  const bool was_idle = pending_adds_.empty();
  for (const QString& name : file_names)
    pending_adds_.push_back(name);
  // A new run clears the cancel flag; names dropped during a run extend it.
  if (was_idle)
    form_progress_->Start(static_cast<int>(pending_adds_.size()));
  else
    form_progress_->ProgressBar->setMaximum(form_progress_->ProgressBar->maximum() +
                                            static_cast<int>(file_names.size()));
  if (pending_adds_.size() > 1 && !adding_with_progress_) {
    adding_with_progress_ = true;
    form_progress_->show();
    form_progress_->raise();
  }
  add_timer_->start();
}

void TFormMain::AddWaitingFiles() {
  QElapsedTimer slice;
  slice.start();
  while (!pending_adds_.empty() && !form_progress_->Cancelled()) {
    const QString name = pending_adds_.front();
    pending_adds_.pop_front();
    AddFileInfo(name);
    if (adding_with_progress_) form_progress_->Step(QFileInfo(name).fileName());
    if (slice.elapsed() >= kAddSliceMilliseconds) break;
  }
  if (form_progress_->Cancelled()) pending_adds_.clear();
  if (!pending_adds_.empty()) {
    add_timer_->start();
    return;
  }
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
  std::vector<bool> selected(static_cast<size_t>(Lister->count()));
  for (int i = 0; i < Lister->count(); ++i)
    selected[static_cast<size_t>(i)] = Lister->item(i)->isSelected();
  return selected;
}

void TFormMain::MoveSelected(bool up) {
  std::vector<bool> selected = SelectedRows();
  const std::vector<int32_t> swaps =
      up ? list_model_.MoveSelectedUp(selected) : list_model_.MoveSelectedDown(selected);
  if (swaps.empty()) return;
  {
    const QSignalBlocker block(Lister);
    for (int32_t row : swaps) {
      const int top = up ? row - 1 : row;
      Lister->insertItem(top, Lister->takeItem(top + 1));
    }
    for (int i = 0; i < Lister->count(); ++i)
      Lister->item(i)->setSelected(selected[static_cast<size_t>(i)]);
  }
  const int shown = core::TImageListModel::RowToShowAfterMove(selected, up);
  if (shown >= 0) Lister->scrollToItem(Lister->item(shown));
  UpdateRenamePreview();
}

void TFormMain::DeleteSelected() {
  const std::vector<bool> selected = SelectedRows();
  if (std::find(selected.begin(), selected.end(), true) == selected.end()) return;
  list_model_.DeleteSelected(selected);
  {
    const QSignalBlocker block(Lister);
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
  thumbnail_sources_ = {};
  thumbnails_assigned_ = 0;
  broken_slots_.clear();
  UpdateRenamePreview();
  UpdateControlsStatus();
}

void TFormMain::AssignThumbnail(std::unique_ptr<thumbs::TThumbPacket> packet) {
  if (!packet) return;
  const bool current = packet->ListingID == thumbnail_creator_->CurrentListingID() &&
                       packet->AcquiredThumbnail &&
                       image_list_thumbnails_->Pending(packet->ThumbnailIndex);
  const bool broken = current && packet->OriginalWidth < 0;
  const int slot = packet->ThumbnailIndex;
  if (broken) DrawBrokenPicture(packet->Thumbnail);
  thumbnail_creator_->AssignThumbnail(std::move(packet));
  if (current) {
    ++thumbnails_assigned_;
    if (broken) broken_slots_.insert(slot);
  }
}

void TFormMain::ThumbnailReplaced(int slot) {
  if (!thumbnail_view_) return;
  const QIcon icon = image_list_thumbnails_->Icon(slot);
  for (int row : list_model_.RowsWithSlot(slot))
    if (row < Lister->count()) Lister->item(row)->setIcon(icon);
}

core::TOrientationChoice TFormMain::OrientationChoice() const {
  core::TOrientationChoice choice;
  choice.ChangeOrientation = CheckBoxChangeOrientation->isChecked();
  choice.ByExif = RadioButtonChangeOrientationOnEXIF->isChecked();
  choice.ManualIndex = ComboBoxManualOrientation->currentIndex();
  return choice;
}

void TFormMain::PreviewWatermarking(const QString& FileName,
                                    const core::TPreviewArguments& arguments) {
  SlideshowCurrentFileName = FileName;
  const BusyCursor busy;
  QElapsedTimer clock;
  clock.start();
  core::TProcessSettings settings;
  core::FillProcessSettings(ProfileFromControls(), settings);
  core::TPreviewArguments run = arguments;
  run.Threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
  // A picture only looked at is shrunk to the screen anyway.
  if (const QScreen* screen = QApplication::primaryScreen()) {
    const QSize pixels = screen->size() * screen->devicePixelRatio();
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
  if (!form_preview_) {
    form_preview_ = new TFormPreview(this);
    form_preview_->setAttribute(Qt::WA_DeleteOnClose);
    form_preview_->setWindowModality(Qt::ApplicationModal);
    form_preview_->OnAdvance = [this] { SlideshowAdvance(); };
    form_preview_->OnBackward = [this] { SlideshowBackward(); };
  }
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
  const int target = list_model_.SlideshowTarget(S(SlideshowCurrentFileName), true);
  if (target < 0) return;
  PreviewWatermarking(Q(list_model_.Row(target).FileName),
                      core::SlideshowPreviewArguments(PreviewingWatermarking, OrientationChoice()));
}

void TFormMain::SlideshowBackward() {
  const int target = list_model_.SlideshowTarget(S(SlideshowCurrentFileName), false);
  if (target < 0) return;
  PreviewWatermarking(Q(list_model_.Row(target).FileName),
                      core::SlideshowPreviewArguments(PreviewingWatermarking, OrientationChoice()));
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
  PreviewingWatermarking = false;
  PreviewWatermarking(Q(list_model_.Row(row).FileName), core::ViewPictureArguments());
}

void TFormMain::ButtonWatermarkPreviewClick() {
  const int row = FirstSelected(Lister);
  if (row < 0 || row >= list_model_.Count()) return;
  core::TProcessSettings settings;
  core::FillProcessSettings(ProfileFromControls(), settings);
  std::string error;
  if (!core::TBatchDriver::CheckWatermarkImageExists(settings, &error)) {
    ShowErrorBox(Q(error));
    return;
  }
  PreviewingWatermarking = true;
  PreviewWatermarking(Q(list_model_.Row(row).FileName),
                      core::WatermarkPreviewArguments(OrientationChoice()));
}

void TFormMain::ButtonPreviewChangeOrientationClick() {
  const int row = FirstSelected(Lister);
  if (row < 0 || row >= list_model_.Count() || !CheckBoxChangeOrientation->isChecked()) return;
  PreviewWatermarking(Q(list_model_.Row(row).FileName),
                      core::OrientationPreviewArguments(OrientationChoice()));
}

void TFormMain::ShowExifInformation() {
  const int row = FirstSelected(Lister);
  if (row < 0 || row >= list_model_.Count()) return;
  form_exif_->FileName = Q(list_model_.Row(row).FileName);
  form_exif_->exec();
}

void TFormMain::ButtonWatermarkFontClick() {
  QFont current(Q(watermark_font_.Name));
  current.setPointSize(std::max(1, watermark_font_.Size));
  current.setBold(watermark_font_.Style & core::fsBold);
  current.setItalic(watermark_font_.Style & core::fsItalic);
  current.setUnderline(watermark_font_.Style & core::fsUnderline);
  current.setStrikeOut(watermark_font_.Style & core::fsStrikeOut);
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, current, this);
  if (!ok) return;
  core::TWatermarkFont font = watermark_font_;
  font.Name = S(chosen.family());
  // The dialog offers any size; the batch and the command line take the core's range.
  font.Size = core::ClampToRange(
      chosen.pointSize() > 0 ? chosen.pointSize() : qRound(chosen.pixelSize() * 72 / 96.0),
      core::kWatermarkFontSizeRange);
  font.Style = (chosen.bold() ? core::fsBold : 0) | (chosen.italic() ? core::fsItalic : 0) |
               (chosen.underline() ? core::fsUnderline : 0) |
               (chosen.strikeOut() ? core::fsStrikeOut : 0);
  SetWatermarkFont(font);
}

void TFormMain::ButtonWatermarkColorClick() {
  const QColor chosen = QColorDialog::getColor(ColorOf(watermark_font_.Color), this,
                                               QStringLiteral("Watermark Text Colour"));
  if (!chosen.isValid()) return;
  core::TWatermarkFont font = watermark_font_;
  font.Color = static_cast<uint32_t>(chosen.red()) | static_cast<uint32_t>(chosen.green()) << 8 |
               static_cast<uint32_t>(chosen.blue()) << 16;
  SetWatermarkFont(font);
}

void TFormMain::ShowWatermarkMarginUnit() {
  const bool percent = ComboBoxWatermarkMarginUnit->currentIndex() == 1;
  SpinEditWatermarkMargin->setHidden(percent);
  SpinEditWatermarkMarginPercent->setHidden(!percent);
}

void TFormMain::ButtonWatermarkImageSpecifyClick() {
  if (LarkspurDialogWatermark->Execute(this))
    EditWaterMarkImage->setText(LarkspurDialogWatermark->FileName);
}

void TFormMain::ButtonSelectOutputFolderClick() {
  LarkspurDialogOutputFolder->InitialDir = EditOutputFolder->text();
  if (LarkspurDialogOutputFolder->Execute(this))
    EditOutputFolder->setText(LarkspurDialogOutputFolder->FileName);
}

void TFormMain::ShowErrorBox(const QString& text) {
  QMessageBox::critical(this, QStringLiteral("Error"), text);
}

void TFormMain::ButtonProcessClick() {
  if (!freeimage_loaded_) {
    ShowErrorBox(QStringLiteral("Error: The FreeImage library could not be loaded:\n") +
                 Q(freeimage_error_));
    return;
  }
  const core::TBatchProfile profile = ProfileFromControls();
  auto settings = std::make_shared<core::TProcessSettings>();
  core::FillProcessSettings(profile, *settings);
  std::vector<std::string> files;
  for (const QString& name : FileNames())
    files.push_back(S(name));
  driver_->Process(files, core::ListOptionsOf(profile), std::move(settings));
}

void TFormMain::closeEvent(QCloseEvent* event) {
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
      while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
      names.append(name);
    }
  AddFilesWithProgress(names);
  event->acceptProposedAction();
}

bool TFormMain::event(QEvent* event) {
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
  if (watched == PanelLarkspur && event->type() == QEvent::Resize) FitLarkspurIntegrated();
  if (watched == Lister && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    DeleteSelected();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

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
  if (!focus || !watched->isWidgetType()) return false;
  // Straight into the focused widget's own handler: no parent, shortcut or focus chain sees it.
  QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                 key->nativeVirtualKey(), key->nativeModifiers(), key->text(), key->isAutoRepeat(),
                 static_cast<quint16>(key->count()));
  delivering_ = true;
  static_cast<QObject*>(focus)->event(&copy);
  delivering_ = false;
  focus->setFocus();
  return true;
}

}  // namespace ui
