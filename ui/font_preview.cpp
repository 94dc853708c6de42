/*
 * Draws a one-pixel frame around two bands: the upper half is filled grey and the lower half is a
 * light/dark check. Fit() picks the font and text that are actually drawn. It runs after any
 * change of font, text, shadow or size, while a colour change only repaints. It tries the largest
 * pixel size up to the font's own at which the text and shadow fit inside the grey band's padding.
 * If even the smallest size is too wide, the text is elided. paintEvent draws the same chosen text
 * into both bands.
 */
#include "ui/font_preview.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

namespace ui {

namespace {

// Room left of the text and above and below it inside a band.
constexpr int kPadding = 4;
constexpr int kMinPixels = 6;
constexpr int kCheckSize = 6;
const QColor kGrey(128, 128, 128);
const QColor kCheckLight(255, 255, 255);
const QColor kCheckDark(214, 214, 214);

int PixelSizeOf(const QFont& font) {
  if (font.pixelSize() > 0) return font.pixelSize();
  // Point sizes are converted at 96 pixels per inch, so 9 pt becomes 12 px, with 1 px as the
  // floor.
  return std::max(1, static_cast<int>(std::lround(font.pointSizeF() * 96 / 72)));
}

// The room `text` takes in `font`, ink overhangs and the shadow included.
QSize Needed(const QFont& font, const QString& text, bool shadow) {
  const QFontMetrics metrics(font);
  const QRect ink = metrics.boundingRect(text);
  // left is negative when glyph ink starts before the origin. right takes whichever reaches
  // further, the advance or the ink. Example: advance 50, ink from -2 to 51, with shadow gives a
  // width of 52 + 2 + 1 = 55.
  const int left = std::min(0, ink.left());
  const int right = std::max(metrics.horizontalAdvance(text), ink.right() + 1);
  const int extra = shadow ? 1 : 0;
  return QSize(right - left + extra, metrics.height() + extra);
}

}  // namespace

TFontPreview::TFontPreview(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  font_.setPixelSize(11);
  Fit();
}

void TFontPreview::SetTextFont(const QFont& font) {
  font_ = font;
  Fit();
}

void TFontPreview::SetText(const QString& text) {
  text_ = text;
  Fit();
}

void TFontPreview::SetTextColor(const QColor& color) {
  color_ = color;
  update();
}

void TFontPreview::SetShadow(bool shadow) {
  shadow_ = shadow;
  Fit();
}

double TFontPreview::ShownScale() const {
  return static_cast<double>(ShownPixelSize()) / PixelSizeOf(font_);
}

QRect TFontPreview::GreyBand() const {
  const QRect inside = rect().adjusted(1, 1, -1, -1);
  // The frame pixel is excluded first, and the grey band gets half of the remaining height rounded
  // down. For a height of 67 that is 65 inside: 32 rows grey and 33 checked.
  return QRect(inside.left(), inside.top(), inside.width(), inside.height() / 2);
}

QRect TFontPreview::CheckBand() const {
  const QRect inside = rect().adjusted(1, 1, -1, -1);
  const QRect grey = GreyBand();
  return QRect(inside.left(), grey.bottom() + 1, inside.width(), inside.bottom() - grey.bottom());
}

QSize TFontPreview::sizeHint() const {
  return QSize(282, 66);
}

void TFontPreview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Fit();
}

void TFontPreview::Fit() {
  const QRect band = GreyBand();
  // Horizontal room loses the padding on both sides, vertical room only 2 px. Both are kept at
  // least 1 so that tiny widgets still give a size.
  const int room_width = std::max(1, band.width() - 2 * kPadding);
  const int room_height = std::max(1, band.height() - 2);
  const int full = PixelSizeOf(font_);
  auto font_at = [this](int pixels) {
    QFont font = font_;
    font.setPixelSize(pixels);
    return font;
  };
  auto fits = [&](int pixels) {
    const QSize needed = Needed(font_at(pixels), text_, shadow_);
    return needed.width() <= room_width && needed.height() <= room_height;
  };
  int pixels = full;
  if (!fits(pixels)) {
    // Start near the size that fits, then step down until it does.
    const QSize needed = Needed(font_at(pixels), text_, shadow_);
    // Example: full 40 px text needing 400 px in 266 px of room gives share 0.665. That starts the
    // search at 27, stepping down until it fits, but never below 6 px (or the full size if
    // smaller).
    const double share = std::min(static_cast<double>(room_width) / needed.width(),
                                  static_cast<double>(room_height) / needed.height());
    pixels = std::clamp(static_cast<int>(full * share) + 1, std::min(kMinPixels, full), full);
    while (pixels > std::min(kMinPixels, full) && !fits(pixels))
      --pixels;
  }
  shown_font_ = font_at(pixels);
  shown_text_ = text_;
  // Still too wide at the smallest size, so the text is elided; one pixel is kept for the shadow.
  if (!fits(pixels)) {
    const QFontMetrics metrics(shown_font_);
    shown_text_ = metrics.elidedText(text_, Qt::ElideRight, room_width - (shadow_ ? 1 : 0));
  }
  update();
}

void TFontPreview::DrawText(QPainter& painter, const QRect& band) const {
  if (shown_text_.isEmpty()) return;
  painter.save();
  painter.setClipRect(band);
  painter.setFont(shown_font_);
  const QFontMetrics metrics(shown_font_);
  // Shifts right by any left ink overhang, so visible ink starts exactly at the padding.
  const int left = band.left() + kPadding - std::min(0, metrics.boundingRect(shown_text_).left());
  const int used = metrics.height() + (shadow_ ? 1 : 0);
  // The block being centred includes the shadow's extra pixel, and the baseline sits one ascent
  // below its top.
  const int baseline = band.top() + (band.height() - used) / 2 + metrics.ascent();
  if (shadow_) {
    painter.setPen(Qt::black);
    painter.drawText(left + 1, baseline + 1, shown_text_);
  }
  painter.setPen(color_);
  painter.drawText(left, baseline, shown_text_);
  painter.restore();
}

void TFontPreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The Mid fill paints the frame pixels, which the opaque-paint attribute requires to be covered.
  painter.fillRect(rect(), palette().color(QPalette::Mid));
  const QRect grey = GreyBand();
  painter.fillRect(grey, kGrey);
  const QRect check = CheckBand();
  painter.fillRect(check, kCheckLight);
  for (int y = check.top(); y <= check.bottom(); y += kCheckSize) {
    for (int x = check.left(); x <= check.right(); x += kCheckSize) {
      // Cells whose column and row sum is even stay light, so dark cells alternate. The
      // intersection trims the last partial cells at the band's right and bottom edges.
      if (((x - check.left()) / kCheckSize + (y - check.top()) / kCheckSize) % 2 == 0) continue;
      painter.fillRect(QRect(x, y, kCheckSize, kCheckSize).intersected(check), kCheckDark);
    }
  }
  DrawText(painter, grey);
  DrawText(painter, check);
}

}  // namespace ui
