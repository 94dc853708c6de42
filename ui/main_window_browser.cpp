// The main window's embedded file browser: the first-run defaults, embedding liblarkspur.so's
// browser in PanelLarkspur, and the hook through which it adds files to the list.
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include "common/helpers.h"
#include "common/user_store.h"
#include "larkspur/api/larkspur_event.h"
#include "larkspur/api/larkspur_text.h"
#include "ui/about_box.h"
#include "ui/larkspur_dialog.h"
#include "ui/main_window.h"
#include "ui/version_check.h"

namespace ui {

namespace {

// The window whose browser is being opened: message 2054 arrives during that call and names no
// parameter record.
TFormMain* g_opening = nullptr;

constexpr const char16_t* kBrowserFilters =
    u"All image files|*.jpg;*.jpeg;*.tif;*.tiff;*.rgb;*.rgba;*.sgi;*.cel;*.pic;*.tga;*.vst;*.icb;"
    u"*.vda;*.win;*.pcx;*.pcd;*.ppm;*.pgm;*.pbm;*.gif;*.rla;*.bmp;*.rle;*.dib;*.psd;*.pdd;*.psp;"
    u"*.png;*.iff;*.lbm;*.g3;*.hdr;*.jng;*.mng;*.ras;*.tga;*.wbmp;*.xbm;*.xpm";

}  // namespace

// Writes the embedded browser's first-run defaults into the user store, passing the user's
// pictures folder as the folder they refer to.
void TFormMain::SetInitialLarkspurThumbnailMode() {
  common::TUserStore store;
  // A store that cannot be written only costs the first-run defaults.
  common::WriteBrowserFirstRunDefaults(
      store, common::SpecialFolderPath(common::SpecialFolder::MyPictures));
}

// Both records are reset first, so a reopened browser sees no options or results from an earlier
// call. Without the library the method stops there, and LabelBrowserHint stays shown.
void TFormMain::OpenLarkspurIntegrated() {
  browser_params_ = {};
  browser_results_ = {};
  if (!larkspur_browser_->Available()) return;
  using namespace larkspur;
  browser_params_.Options = Opt(ofAllowMultiSelect) | Opt(ofNotModal) | Opt(ofNoClose) |
                            Opt(ofIntegrate) | Opt(ofNoCloseButton);
  // PanelLarkspur is the parent window that the browser embeds into. FitLarkspurIntegrated later
  // fits the browser to it.
  browser_params_.ParentWindow = PanelLarkspur;
  // The hook is static. User carries this window so the hook can find it from any message that
  // comes with the parameter record.
  browser_params_.HookProc = &TFormMain::LarkspurBrowserHook;
  browser_params_.User = this;
  browser_params_.DialogGUID = *common::ParseGUID(common::kIntegratedBrowserGUID);
  // The filters, the title and the extra parameters are kept in members rather than temporaries.
  // The record holds only c_str() pointers into them, and those stay valid only while the strings
  // live.
  browser_filters_ = kBrowserFilters;
  browser_params_.Filters = browser_filters_.c_str();
  browser_title_ = u"Add files from";
  browser_params_.Title = browser_title_.c_str();
  // At 96 DPI nothing extra is passed. At 144 DPI, for example, AdditionalParameters points at
  // "UIDPIScaling=144".
  if (common::DisplayDPI != 96) {
    browser_additional_ =
        QStringLiteral("UIDPIScaling=%1").arg(common::DisplayDPI).toStdU16String();
    browser_params_.AdditionalParameters = browser_additional_.c_str();
  }
  // g_opening is set only for the length of OpenDialog. A message that comes with no record after
  // that finds no window, and the hook ignores it.
  g_opening = this;
  larkspur_browser_->OpenDialog(&browser_params_, &browser_results_);
  g_opening = nullptr;
  // The hook has stored larkspur_browser_window_ only if the browser reported its window during
  // the call. Only then is the hint hidden.
  if (larkspur_browser_window_) LabelBrowserHint->hide();
}

void TFormMain::FitLarkspurIntegrated() {
  // This does nothing until the dialog-created message has stored the browser's window.
  if (!larkspur_browser_window_) return;
  larkspur::TLarkspurMessageEvent fit(larkspur::kMsgFitToParent, 0, 0);
  QApplication::sendEvent(larkspur_browser_window_, &fit);
}

void TFormMain::CloseLarkspurIntegrated() {
  if (!larkspur_browser_window_) return;
  larkspur::TLarkspurMessageEvent close(larkspur::WM_CLOSE, 0, 0);
  QApplication::sendEvent(larkspur_browser_window_, &close);
  // The window is forgotten after the synchronous close, so Fit and Close do nothing until the
  // browser is opened again.
  larkspur_browser_window_ = nullptr;
}

// The browser calls this for each message. lparam is read as the parameter record; when it is
// null, the window comes from g_opening. With neither, the message is dropped. Every path returns
// 1.
intptr_t TFormMain::LarkspurBrowserHook(void* /*window*/, uint32_t message, uintptr_t wparam,
                                        intptr_t lparam) {
  const auto* params = reinterpret_cast<const larkspur::TOpenDialogParams*>(lparam);
  TFormMain* self = params ? static_cast<TFormMain*>(params->User) : g_opening;
  if (!self) return 1;
  switch (message) {
    case larkspur::kMsgConfirmed: {
      // wparam holds the results. FileNames is a run of null-terminated names, read until an empty
      // name or until FileCount names are taken. For example, "a.jpg", "b.png", then an empty
      // name, with FileCount 2, gives two names. A negative count gives none.
      const auto* results = reinterpret_cast<const larkspur::TOpenDialogResults*>(wparam);
      QStringList files;
      if (results->FileNames)
        for (const char16_t* at = results->FileNames;
             *at && files.size() < std::max(0, results->FileCount);) {
          const QString name = QString::fromUtf16(at);
          files.append(name);
          // Steps past the name and its terminator. size() counts UTF-16 units, which matches the
          // char16_t steps.
          at += name.size() + 1;
        }
      self->AddFilesFromBrowser(files);
      break;
    }
    case larkspur::kMsgReleaseResults:
      // The browser hands its results back here, and the library's own function frees them.
      self->larkspur_browser_->FreeDialogResults(
          reinterpret_cast<larkspur::TOpenDialogResults*>(wparam));
      break;
    case larkspur::kMsgDialogCreated:
      // The stored window lets FitLarkspurIntegrated and CloseLarkspurIntegrated reach the
      // embedded browser.
      self->larkspur_browser_window_ = reinterpret_cast<QWidget*>(wparam);
      break;
    default:
      break;
  }
  return 1;
}

void TFormMain::AddFilesFromBrowser(const QStringList& file_names) {
  // As a drop: more than one file shows the loading progress window, which can stop the adding.
  AddFilesWithProgress(file_names);
}

namespace {

// The 400 x 150 picture of the About box: the program's icon on a dark band.
QPixmap AboutLogo() {
  // The band is a vertical gradient to a darker bottom. The icon is painted at 35% opacity in a
  // 170-pixel square that starts at (-20, -10), so the left, top and bottom edges crop it.
  QPixmap logo(400, 150);
  QPainter painter(&logo);
  QLinearGradient band(0, 0, 0, 150);
  band.setColorAt(0, QColor(46, 58, 74));
  band.setColorAt(1, QColor(18, 24, 33));
  painter.fillRect(logo.rect(), band);
  painter.setOpacity(0.35);
  ProgramIcon("00MAINICON").paint(&painter, QRect(-20, -10, 170, 170));
  return logo;
}

}  // namespace

// Shows the About box as a splash that the timer closes after 3000 ms. It then creates the version
// updater, unless the address is empty or the settings file turns checking off.
void TFormMain::CreateAboutAndVersionCheck() {
  FormAbout = new TFormAbout(this);
  FormAbout->ProgramName = QStringLiteral("Quillmark");
  FormAbout->Copyright = QStringLiteral("Copyright \u00A9 2026 Tarnwick");
  FormAbout->AdditionalLine2 = QStringLiteral("EXIF support: Vantor Exif library");
  FormAbout->AdditionalLine3 = QStringLiteral("File dialogs: Larkspur");
  FormAbout->AdditionalURL3 = QStringLiteral(QUILLMARK_LARKSPUR_URL);
  QFont title(QStringLiteral("Tahoma"));
  title.setPixelSize(19);
  title.setBold(true);
  FormAbout->FontProgramName = title;
  FormAbout->FontProgramNameColor = 0xFFFFFF;
  FormAbout->FontLinksColorHot = 0x00FFFF;  // yellow
  FormAbout->VersionString =
      QStringLiteral("Version ") + QString::fromStdString(common::FileVersion());
  FormAbout->Logo400x150 = AboutLogo();

  TimerSplash = MakeSplashTimer();
  TimerSplash->Elapsed = [this] {
    // The timer stops itself first, so the splash is closed only once.
    TimerSplash->stop();
    FormAbout->Close();
  };
  TimerSplash->start(3000);
  FormAbout->Show(true);
  // Pending events run here so the splash is painted before startup goes on.
  QApplication::processEvents();

  // $QUILLMARK_VERSION_URL replaces the address; set but empty, it turns the check off.
  QString url = QStringLiteral(QUILLMARK_VERSION_URL);
  if (qEnvironmentVariableIsSet("QUILLMARK_VERSION_URL"))
    url = qEnvironmentVariable("QUILLMARK_VERSION_URL");
  // When this returns early, no updater is created and VersionUpdate is left as it was.
  if (url.isEmpty() || !ReadCheckForUpdates(settings_file_)) return;
  VersionUpdate = new TVersionUpdate(this);
  VersionUpdate->URLVersionFile = url;
  VersionUpdate->URLDownload = QStringLiteral(QUILLMARK_DOWNLOAD_URL);
}

}  // namespace ui
