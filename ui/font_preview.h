// The watermark text as it will look: its font, colour and shadow, drawn twice, over mid-grey and
// over a light check pattern, so that white and black text both show. Text too large for its
// band is shown smaller (never cut off); ShownScale() says by how much.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace ui {

class TFontPreview : public QWidget {
  Q_OBJECT

 public:
  explicit TFontPreview(QWidget* parent = nullptr);

  // The font with its size in pixels (setPixelSize), as the watermark is drawn.
  void SetTextFont(const QFont& font);
  const QFont& TextFont() const { return font_; }
  void SetText(const QString& text);
  const QString& Text() const { return text_; }
  void SetTextColor(const QColor& color);
  const QColor& TextColor() const { return color_; }
  // The one-pixel black shadow right of and below the text.
  void SetShadow(bool shadow);
  bool Shadow() const { return shadow_; }

  // The pixel size the text is drawn at, and its share of the font's (1 at full size).
  int ShownPixelSize() const { return shown_font_.pixelSize(); }
  double ShownScale() const;
  // The text as drawn: shortened with an ellipsis when even the smallest size is too wide.
  const QString& ShownText() const { return shown_text_; }
  // The two bands, grey above and checked below, in widget coordinates.
  QRect GreyBand() const;
  QRect CheckBand() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Fit();
  void DrawText(QPainter& painter, const QRect& band) const;

  QFont font_;
  QString text_;
  QColor color_ = Qt::white;
  bool shadow_ = true;
  QFont shown_font_;
  QString shown_text_;
};

}  // namespace ui
