/*
 * Shows the program's about box, either as a splash screen or as a dialog with an optional licence
 * to accept or decline. TFormAbout holds the texts, colours and callbacks, and owns one
 * TFormAboutBox that is created on the first Prepare and then reused. Prepare picks the layout
 * through SplashMode or AboutMode, then PrepareShow copies the owner's settings into the labels
 * and places the window. While it is shown, a 33 ms timer steps label colours, an event filter
 * turns link lines hot and opens their targets, and done() can fade the window out before closing.
 */
#include "ui/about_box.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include "common/helpers.h"
#include "common/version_check.h"

namespace ui {

namespace {

// The top panel's size. The dialog is 404 wide and kPanelHeight + 2 high without the licence,
// which leaves a one-pixel border around the panel placed at (1, 1). kFullHeight is the height
// with the licence panel and its buttons.
constexpr int kPanelWidth = 402;
constexpr int kPanelHeight = 154;
constexpr int kFullHeight = 472;

// Packs red into the low byte, green into the next and blue into the third. For example,
// QColor(255, 128, 0) gives 255 + 128 × 256 = 33023. ColorFromTColor unpacks it again and ignores
// the top byte.
TColor TColorFromQColor(const QColor& color) {
  return static_cast<TColor>(color.red()) | (static_cast<TColor>(color.green()) << 8) |
         (static_cast<TColor>(color.blue()) << 16);
}

QLabel* MakeLabel(QWidget* parent, Qt::Alignment align, const QRect& at) {
  auto* label = new QLabel(parent);
  label->setAlignment(align);
  label->setGeometry(at);
  // The background is transparent so the logo behind the labels stays visible.
  label->setAttribute(Qt::WA_TranslucentBackground);
  return label;
}

}  // namespace

QColor ColorFromTColor(TColor color) {
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

// ---- TFormAbout ----

TFormAbout::TFormAbout(QObject* parent)
    : QObject(parent),
      FontLinksColorHot(TColorFromQColor(QApplication::palette().color(QPalette::Highlight))) {
  FontProgramName = QFont(QStringLiteral("Verdana"));
  FontProgramName.setPointSize(14);
  FontProgramName.setBold(true);
}

// The dialog is made with no parent object, so nothing else deletes it.
TFormAbout::~TFormAbout() {
  delete window_.data();
}

bool TFormAbout::Prepare(bool as_splash) {
  // Made once and reused. Each call re-runs the mode and PrepareShow, so changed settings show on
  // the next call. It always returns true.
  if (!window_) window_ = new TFormAboutBox(*this);
  if (as_splash)
    window_->SplashMode();
  else
    window_->AboutMode();
  window_->PrepareShow();
  return true;
}

void TFormAbout::Show(bool as_splash) {
  try {
    if (!Prepare(as_splash)) return;
    // The splash screen must not take the keyboard from the window being made behind it.
    window_->setAttribute(Qt::WA_ShowWithoutActivating, as_splash);
    window_->show();
  } catch (const std::exception&) {
  }
}

int TFormAbout::ShowModal(bool as_splash) {
  try {
    if (!Prepare(as_splash)) return 0;
    window_->setAttribute(Qt::WA_ShowWithoutActivating, false);
    // Still up as the splash screen: a window already shown would not become modal.
    window_->hide();
    // exec returns 1 from either OK button, 7 from Decline, and 0 from Close or Escape; 0 is also
    // returned when an exception escapes.
    return window_->exec();
  } catch (const std::exception&) {
    return 0;
  }
}

void TFormAbout::Close() {
  // reject goes through the overridden done, so the fade and the colour reset still apply.
  if (window_ && window_->isVisible()) window_->reject();
}

// ---- TFormAboutBox ----

TFormAboutBox::TFormAboutBox(TFormAbout& owner) : QDialog(nullptr), owner_(owner) {
  setWindowTitle(QStringLiteral("About"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setFixedWidth(404);
  PanelTop = new QWidget(this);
  PanelTop->setGeometry(1, 1, kPanelWidth, kPanelHeight);
  PanelTop->setAutoFillBackground(true);
  QPalette grey = PanelTop->palette();
  grey.setColor(QPalette::Window, QColor(128, 128, 128));
  PanelTop->setPalette(grey);
  ImageLogo = new QLabel(PanelTop);
  ImageLogo->setGeometry(0, 0, kPanelWidth, kPanelHeight);
  ImageLogo->setScaledContents(true);
  if (!owner_.Logo400x150.isNull()) ImageLogo->setPixmap(owner_.Logo400x150);

  // The shadow first, so the title is drawn over it.
  LabelProgramNameShadow = MakeLabel(PanelTop, Qt::AlignCenter, QRect(9 + 1, 52 + 1, 385, 34));
  LabelProgramName = MakeLabel(PanelTop, Qt::AlignCenter, QRect(9, 52, 385, 34));
  QFont small(QStringLiteral("Tahoma"));
  small.setPixelSize(11);
  small.setBold(true);
  const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
  LabelCopyright = MakeLabel(PanelTop, right, QRect(8, 6, 386, 14));
  LabelHomePage = MakeLabel(PanelTop, right, QRect(8, 20, 386, 14));
  LabelEmail = MakeLabel(PanelTop, right, QRect(8, 34, 386, 14));
  LabelVersion = MakeLabel(PanelTop, right, QRect(8, 86, 386, 16));
  const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
  LabelAdditional1 = MakeLabel(PanelTop, left, QRect(8, 104, 300, 14));
  LabelAdditional2 = MakeLabel(PanelTop, left, QRect(8, 118, 300, 14));
  LabelAdditional3 = MakeLabel(PanelTop, left, QRect(8, 132, 300, 14));
  for (QLabel* label : {LabelCopyright, LabelHomePage, LabelEmail, LabelAdditional1,
                        LabelAdditional2, LabelAdditional3})
    label->setFont(small);
  QFont version = small;
  LabelVersion->setFont(version);
  ButtonOk2 = new QPushButton(QStringLiteral("OK"), PanelTop);
  ButtonOk2->setGeometry(kPanelWidth - 76, kPanelHeight - 30, 68, 24);

  PanelLicense = new QWidget(this);
  // The licence panel sits under the top panel: it starts at y 156 and is 472 − 154 − 40 = 278
  // high. That leaves the bottom strip for the OK and Decline buttons at y 440.
  PanelLicense->setGeometry(1, kPanelHeight + 2, kPanelWidth, kFullHeight - kPanelHeight - 40);
  MemoLicense = new QPlainTextEdit(PanelLicense);
  MemoLicense->setReadOnly(true);
  MemoLicense->setGeometry(6, 4, kPanelWidth - 12, PanelLicense->height() - 8);
  MemoLicense->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  PanelLicense->hide();
  ButtonDecline = new QPushButton(QStringLiteral("Decline"), this);
  ButtonDecline->setGeometry(8, kFullHeight - 32, 80, 24);
  ButtonOk = new QPushButton(QStringLiteral("OK"), this);
  ButtonOk->setGeometry(404 - 88, kFullHeight - 32, 80, 24);
  ButtonOk->hide();
  ButtonDecline->hide();

  TimerFader = new QTimer(this);
  TimerFader->setInterval(33);
  connect(TimerFader, &QTimer::timeout, this, &TFormAboutBox::FaderTick);
  connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(ButtonOk2, &QPushButton::clicked, this, &QDialog::accept);
  // Decline first ends the dialog with 7 and then tells the owner, so the callback runs after any
  // fade.
  connect(ButtonDecline, &QPushButton::clicked, this, [this] {
    done(7);  // "No"
    if (owner_.OnDecline) owner_.OnDecline(&owner_);
  });
  for (QLabel* label :
       {LabelHomePage, LabelEmail, LabelAdditional1, LabelAdditional2, LabelAdditional3})
    label->installEventFilter(this);
  // The dialog starts in the short, splash-sized layout until a mode is chosen.
  setFixedHeight(kPanelHeight + 2);
}

void TFormAboutBox::SplashMode() {
  ButtonOk2->hide();
  ButtonOk->hide();
  ButtonDecline->hide();
  PanelLicense->hide();
  setFixedHeight(kPanelHeight + 2);
  // The fader restarts from its first tick on every show.
  fader_counter_ = 0;
  TimerFader->start();
}

void TFormAboutBox::AboutMode() {
  if (!owner_.LicenseText.isEmpty()) {
    ButtonOk->show();
    ButtonDecline->show();
    PanelLicense->show();
    setFixedHeight(kFullHeight);
    ButtonOk2->hide();
    fader_counter_ = 0;
    TimerFader->start();
  } else {
    // Without a licence, the about box is the splash layout plus its OK buttons.
    SplashMode();
    ButtonOk2->show();
    ButtonOk->show();
  }
}

void TFormAboutBox::SetLabelColor(QLabel* label, TColor color) {
  // The packed colour is kept per label because the fader reads it and raises it; a label never
  // coloured reads as 0.
  colors_[label] = color;
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, ColorFromTColor(color));
  label->setPalette(palette);
}

TColor TFormAboutBox::LabelColor(QLabel* label) const {
  const auto it = colors_.find(label);
  return it == colors_.end() ? 0 : it->second;
}

QString TFormAboutBox::LinkOf(QLabel* label) const {
  if (label == LabelHomePage) return owner_.HomePage;
  // The e-mail target is a mailto link with the program's description and version as subject and
  // an empty body.
  if (label == LabelEmail)
    return QStringLiteral("mailto:") + owner_.Email + QStringLiteral("?subject=") +
           QString::fromStdString(common::FileDescription()) + QLatin1Char(' ') +
           QString::fromStdString(common::FileVersion()) + QStringLiteral("&body=");
  if (label == LabelAdditional1) return owner_.AdditionalURL1;
  if (label == LabelAdditional2) return owner_.AdditionalURL2;
  if (label == LabelAdditional3) return owner_.AdditionalURL3;
  return {};
}

void TFormAboutBox::PrepareShow() {
  // Cleared so the guard in done lets this showing close. The opacity is restored because a faded
  // close leaves it at 30/255.
  closing_ = false;
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) setWindowOpacity(1.0);
  if (owner_.DisplayProgramName) {
    const QString name = owner_.ProgramName.isEmpty()
                             ? QString::fromStdString(common::FileDescription())
                             : owner_.ProgramName;
    for (QLabel* label : {LabelProgramName, LabelProgramNameShadow}) {
      label->setText(name);
      label->setFont(owner_.FontProgramName);
      label->show();
    }
    SetLabelColor(LabelProgramName, owner_.FontProgramNameColor);
    SetLabelColor(LabelProgramNameShadow, 0);
  } else {
    LabelProgramName->hide();
    LabelProgramNameShadow->hide();
  }
  LabelCopyright->setText(owner_.Copyright);
  LabelHomePage->setText(owner_.HomePage);
  LabelEmail->setText(owner_.Email);
  LabelAdditional1->setText(owner_.AdditionalLine1);
  LabelAdditional2->setText(owner_.AdditionalLine2);
  LabelAdditional3->setText(owner_.AdditionalLine3);
  MemoLicense->setPlainText(owner_.LicenseText.join(QLatin1Char('\n')));
  // Credit lines with a target are links; the home page and e-mail lines always are.
  for (QLabel* label :
       {LabelHomePage, LabelEmail, LabelAdditional1, LabelAdditional2, LabelAdditional3}) {
    // The home page and e-mail lines are links even when empty; a credit line is a link only when
    // its URL is set. eventFilter checks this property.
    const bool link = label == LabelHomePage || label == LabelEmail || !LinkOf(label).isEmpty();
    label->setCursor(link ? Qt::PointingHandCursor : Qt::ArrowCursor);
    label->setProperty("link", link);
  }
  LabelVersion->setText(owner_.VersionString);
  // isVisibleTo works before the dialog itself is shown, so this reflects the layout AboutMode
  // chose.
  ButtonDecline->setVisible(owner_.DisplayDeclineButton && PanelLicense->isVisibleTo(this));
  for (QLabel* label : {LabelCopyright, LabelHomePage, LabelEmail, LabelAdditional1,
                        LabelAdditional2, LabelAdditional3})
    SetLabelColor(label, owner_.FontLinksColor);
  SetLabelColor(LabelVersion, owner_.FontVersionColor);
  const QList<QScreen*> screens = QGuiApplication::screens();
  // MonitorNo 0, or a number past the last screen, keeps the current position. Whenever a primary
  // screen exists, the centring below sets the final position.
  if (owner_.MonitorNo != 0 && owner_.MonitorNo < screens.size()) {
    const QRect area = screens[owner_.MonitorNo]->geometry();
    move(area.topLeft());
  }
  if (const QScreen* primary = QGuiApplication::primaryScreen()) {
    const QRect area = primary->geometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
  }
}

// Enter and Leave fall through to the base filter after recolouring. Any mouse release on a link
// is consumed, but only a left-button release opens it.
bool TFormAboutBox::eventFilter(QObject* watched, QEvent* event) {
  auto* label = qobject_cast<QLabel*>(watched);
  if (label && label->property("link").toBool()) {
    switch (event->type()) {
      case QEvent::Enter:
        hot_label_ = label;
        SetLabelColor(label, owner_.FontLinksColorHot);
        break;
      case QEvent::Leave:
        hot_label_ = nullptr;
        SetLabelColor(label, owner_.FontLinksColor);
        break;
      case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) OpenLink(label);
        return true;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TFormAboutBox::OpenLink(QLabel* label) {
  const QString target = LinkOf(label);
  if (target.isEmpty()) return;
  bool allow = true;
  // The callback can set `allow` to false to veto the link; the e-mail link is never offered to
  // it.
  if (owner_.OnOpenURL && label != LabelEmail) owner_.OnOpenURL(&owner_, target, allow);
  if (!allow) return;
  const QUrl url(target);
  // Only secure pages and mail: an address from a setting must not start a local program.
  if (!common::IsOpenableLink(url.scheme().toStdString())) return;
  QDesktopServices::openUrl(url);
}

void TFormAboutBox::FaderTick() {
  ++fader_counter_;
  const std::pair<QLabel*, bool> labels[] = {
      {LabelCopyright, true},
      {LabelHomePage, fader_counter_ > 3},
      {LabelEmail, fader_counter_ > 6},
      {LabelAdditional1, fader_counter_ > 9},
      {LabelAdditional2, fader_counter_ > 12},
      {LabelAdditional3, fader_counter_ >= 16},
  };
  for (const auto& [label, taking_part] : labels) {
    // The line under the pointer keeps its hot colour until the pointer leaves.
    if (!taking_part || label == hot_label_) continue;
    const TColor color = LabelColor(label);
    if (color < owner_.FontLinksColor) SetLabelColor(label, color + 1710618);
  }
}

void TFormAboutBox::done(int result) {
  // closing_ lets only the first accept, reject or Decline close the dialog; PrepareShow clears it
  // for the next show.
  if (closing_) return;
  closing_ = true;
  // Platforms without window opacity (offscreen) skip the fade.
  if (owner_.AlphaBlendedClose && isVisible() &&
      QGuiApplication::platformName() != QLatin1String("offscreen")) {
    // Sixteen steps from 255 down to 30, repainting after each one so the fade is visible without
    // returning to the event loop.
    for (int alpha = 255; alpha >= 20; alpha -= 15) {
      setWindowOpacity(alpha / 255.0);
      repaint();
    }
  }
  TimerFader->stop();
  // Colours go back to FontLinksColor so the next show starts from them.
  for (QLabel* label : {LabelCopyright, LabelHomePage, LabelEmail, LabelAdditional1,
                        LabelAdditional2, LabelAdditional3})
    SetLabelColor(label, owner_.FontLinksColor);
  QDialog::done(result);
}

}  // namespace ui
