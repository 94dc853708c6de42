#include "ui/progress_indicators.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

// Resources of a static library are registered by hand; the call must sit outside any namespace.
static void InitBatchWindowResourcesOnce() {
  static const bool done = [] {
    Q_INIT_RESOURCE(batch_windows);
    return true;
  }();
  (void)done;
}

namespace ui {

void InitBatchWindowResources() {
  InitBatchWindowResourcesOnce();
}

namespace {

constexpr int kRingWidth = 6;
constexpr int kGearTimerMs = 40;
constexpr qreal kGearStep = 6;  // degrees per frame: a turn in 2.4 s

// A gear outline centred on (0, 0): `teeth` teeth between radius `root` and `tip`, with a hole.
QPainterPath GearPath(int teeth, qreal root, qreal tip, qreal hole) {
  QPainterPath path;
  const qreal step = 2 * std::numbers::pi / teeth;
  for (int i = 0; i < teeth; ++i) {
    const qreal a = i * step;
    // Each tooth: rise, flat top, fall, flat root; a slightly narrower top reads as a gear.
    const qreal angles[] = {a, a + step * 0.12, a + step * 0.42, a + step * 0.54};
    const qreal radii[] = {root, tip, tip, root};
    for (int k = 0; k < 4; ++k) {
      const QPointF point(radii[k] * std::cos(angles[k]), radii[k] * std::sin(angles[k]));
      if (i == 0 && k == 0)
        path.moveTo(point);
      else
        path.lineTo(point);
    }
  }
  path.closeSubpath();
  path.addEllipse(QPointF(0, 0), hole, hole);
  path.setFillRule(Qt::OddEvenFill);
  return path;
}

void DrawGear(QPainter& p, const QPointF& centre, qreal angle, const QPainterPath& gear,
              const QColor& color) {
  p.save();
  p.translate(centre);
  p.rotate(angle);
  p.setPen(QPen(color.darker(150), 1));
  p.setBrush(color);
  p.drawPath(gear);
  p.restore();
}

}  // namespace

TCircularProgress::TCircularProgress(QWidget* parent) : QWidget(parent) {
  InitBatchWindowResources();
  setFixedSize(117, 117);
}

void TCircularProgress::SetMaximum(int maximum) {
  maximum = std::max(0, maximum);
  if (maximum == maximum_) return;
  maximum_ = maximum;
  update();
}

void TCircularProgress::SetValue(int value) {
  value = std::clamp(value, 0, std::max(0, maximum_));
  if (value == value_) return;
  value_ = value;
  update();
}

int TCircularProgress::Percent() const {
  if (maximum_ <= 0) return 0;
  return static_cast<int>(static_cast<int64_t>(value_) * 100 / maximum_);
}

QString TCircularProgress::Text() const {
  return QString::number(Percent()) + QLatin1Char('%');
}

void TCircularProgress::SetTextBelowCentre(bool below) {
  if (below == text_below_) return;
  text_below_ = below;
  update();
}

void TCircularProgress::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal side = std::min(width(), height());
  const QRectF outer((width() - side) / 2, (height() - side) / 2, side, side);
  const QRectF ring =
      outer.adjusted(kRingWidth / 2.0, kRingWidth / 2.0, -kRingWidth / 2.0, -kRingWidth / 2.0);

  // The tiled picture fills the disc behind the ring.
  const qreal dpr = devicePixelRatioF();
  if (tile_.isNull() || !qFuzzyCompare(tile_.devicePixelRatio(), dpr))
    tile_ = QIcon(QStringLiteral(":/batch/tile.png")).pixmap(QSize(12, 12), dpr);
  QPainterPath disc;
  disc.addEllipse(ring);
  p.save();
  p.setClipPath(disc);
  p.fillRect(outer, palette().color(QPalette::Base));
  if (!tile_.isNull()) p.drawTiledPixmap(outer.toRect(), tile_);
  p.restore();

  QColor track = palette().color(QPalette::Dark);
  track.setAlpha(125);
  p.setPen(QPen(track, kRingWidth, Qt::SolidLine, Qt::FlatCap));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(ring);

  const int percent = Percent();
  if (percent > 0) {
    p.setPen(QPen(palette().color(QPalette::Highlight), kRingWidth, Qt::SolidLine, Qt::FlatCap));
    // From twelve o'clock, clockwise (negative spans run clockwise), in 1/16 degrees.
    p.drawArc(ring, 90 * 16, -percent * 360 * 16 / 100);
  }

  QFont f = font();
  f.setBold(true);
  f.setPixelSize(text_below_ ? 13 : 22);
  p.setFont(f);
  p.setPen(palette().color(QPalette::WindowText));
  const QPointF c = outer.center();
  if (text_below_) {
    // Under a 49-pixel item centred on the ring, above the ring's lower edge.
    const QRectF band(c.x() - 40, c.y() + 25, 80, side / 2 - kRingWidth - 27);
    p.drawText(band, Qt::AlignCenter, Text());
  } else {
    p.drawText(outer, Qt::AlignCenter, Text());
  }
}

TGearIndicator::TGearIndicator(QWidget* parent) : QWidget(parent) {
  setFixedSize(49, 49);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  timer_.setInterval(kGearTimerMs);
  connect(&timer_, &QTimer::timeout, this, [this] {
    angle_ = std::fmod(angle_ + kGearStep, 360.0);
    update();
  });
}

void TGearIndicator::Start() {
  if (!timer_.isActive()) timer_.start();
}

void TGearIndicator::Stop() {
  timer_.stop();
  update();
}

void TGearIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Laid out on the 49 x 49 design square, scaled to whatever size the widget has.
  const qreal scale = std::min(width(), height()) / 49.0;
  p.translate((width() - 49 * scale) / 2, (height() - 49 * scale) / 2);
  p.scale(scale, scale);

  static const QPainterPath big = GearPath(10, 12.5, 16.5, 4.5);
  static const QPainterPath small = GearPath(7, 8.0, 11.5, 3.0);
  // Tooth counts 10 and 7: the small gear turns 10/7 as fast, the other way; the phase keeps
  // the teeth meshed where the gears touch.
  const QColor big_color = palette().color(QPalette::Mid);
  const QColor small_color = palette().color(QPalette::Highlight);
  DrawGear(p, QPointF(19, 19), angle_, big, big_color);
  DrawGear(p, QPointF(36, 36), -angle_ * 10.0 / 7.0 + 13, small, small_color);
}

}  // namespace ui
