// The About box component: a borderless picture window with the logo, the program name, the
// version and credit lines, shown as the splash screen at start and modally from Help/About...
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <map>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace ui {

class TFormAboutBox;

// Colours as the settings keep them: 0x00BBGGRR.
using TColor = uint32_t;
QColor ColorFromTColor(TColor color);

class TFormAbout : public QObject {
  Q_OBJECT

 public:
  explicit TFormAbout(QObject* parent = nullptr);
  ~TFormAbout() override;

  QString ProgramName;
  QString Copyright;
  QString HomePage;
  QString Email;
  QString AdditionalLine1, AdditionalLine2, AdditionalLine3;
  QString AdditionalURL1, AdditionalURL2, AdditionalURL3;
  QStringList LicenseText;
  QPixmap Logo400x150;
  QFont FontProgramName;
  TColor FontProgramNameColor = 12632256;  // the title font's colour
  TColor FontLinksColor = 12632256;        // silver
  TColor FontLinksColorHot;                // the system highlight colour
  TColor FontVersionColor = 16777215;
  QString VersionString;
  bool DisplayProgramName = true;
  bool DisplayDeclineButton = true;
  bool AlphaBlendedClose = true;
  int MonitorNo = 0;
  // Asked before a link opens; setting `allow` false forbids it.
  std::function<void(TFormAbout*, const QString& url, bool& allow)> OnOpenURL;
  std::function<void(TFormAbout*)> OnDecline;

  // Shows the window without waiting (as the splash screen when `as_splash`).
  void Show(bool as_splash);
  // Shows it modally; the window's result (1 "OK", 7 "No"), 0 when anything fails.
  int ShowModal(bool as_splash);
  void Close();

  // The window, once made (for tests and screenshots).
  TFormAboutBox* Window() const { return window_; }

 private:
  bool Prepare(bool as_splash);
  QPointer<TFormAboutBox> window_;
};

class TFormAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TFormAboutBox(TFormAbout& owner);

  void SplashMode();
  void AboutMode();
  // The "Showing" steps: texts, fonts, colours, links, position.
  void PrepareShow();
  // Opens a link label's target (after OnOpenURL); only https and mailto links are opened.
  void OpenLink(QLabel* label);
  TColor LabelColor(QLabel* label) const;

  QLabel* ImageLogo = nullptr;
  QLabel* LabelProgramName = nullptr;
  QLabel* LabelProgramNameShadow = nullptr;
  QLabel* LabelCopyright = nullptr;
  QLabel* LabelHomePage = nullptr;
  QLabel* LabelEmail = nullptr;
  QLabel* LabelVersion = nullptr;
  QLabel* LabelAdditional1 = nullptr;
  QLabel* LabelAdditional2 = nullptr;
  QLabel* LabelAdditional3 = nullptr;
  QPushButton* ButtonOk2 = nullptr;
  QWidget* PanelLicense = nullptr;
  QPlainTextEdit* MemoLicense = nullptr;
  QPushButton* ButtonDecline = nullptr;
  QPushButton* ButtonOk = nullptr;
  QTimer* TimerFader = nullptr;
  QWidget* PanelTop = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void done(int result) override;

 private:
  void SetLabelColor(QLabel* label, TColor color);
  void FaderTick();
  QString LinkOf(QLabel* label) const;

  TFormAbout& owner_;
  int fader_counter_ = 0;
  std::map<QLabel*, TColor> colors_;
  bool closing_ = false;
  QLabel* hot_label_ = nullptr;
};

}  // namespace ui
