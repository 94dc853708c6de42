/*
 * Draws a command-link style button and turns mouse and keyboard input into its two signals.
 * Relayout computes the header and link rectangles from the fonts, picture size and spacings, and
 * it runs again after every setter, resize, and font or style change. UpdateHover uses those
 * rectangles for hit testing, and painting draws at them. The event handlers set hover, press, key
 * and focus flags; Compose reads them to draw into an off-screen pixmap, and paintEvent copies
 * that pixmap to the widget.
 */
#include "ui/task_button.h"

#include <algorithm>

#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

namespace ui {

namespace {

// Header 14 points and links 10 points at 96 DPI, in logical pixels.
constexpr int kHeaderPixels = 19;
constexpr int kLinkPixels = 13;
constexpr int kHeaderTop = 10;
constexpr int kImageLeft = 14;
constexpr int kImageTop = 16;
constexpr int kRightMargin = 4;

// Lightness below 128 out of 255 counts as dark; Compose uses this to choose a lighter link colour
// on dark windows.
bool IsDark(const QColor& color) {
  return color.lightness() < 128;
}

}  // namespace

TTaskButton::TTaskButton(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  Relayout();
}

void TTaskButton::SetCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  setAccessibleName(caption);
  Relayout();
  updateGeometry();
  update();
}

void TTaskButton::SetLinks(const QStringList& links) {
  links_ = links;
  // A focused link that no longer exists sends focus back to the header. Hover is cleared because
  // the old indexes could now point at different links.
  if (focus_line_ >= links_.size()) focus_line_ = -1;
  hover_index_ = prev_hover_index_ = -1;
  Relayout();
  updateGeometry();
  update();
}

void TTaskButton::SetImageSpacing(int spacing) {
  if (spacing == image_spacing_) return;
  image_spacing_ = spacing;
  Relayout();
  updateGeometry();
  update();
}

void TTaskButton::SetHeaderSpacing(int spacing) {
  if (spacing == header_spacing_) return;
  header_spacing_ = spacing;
  Relayout();
  updateGeometry();
  update();
}

void TTaskButton::SetLinkSpacing(int spacing) {
  if (spacing == link_spacing_) return;
  link_spacing_ = spacing;
  Relayout();
  updateGeometry();
  update();
}

void TTaskButton::SetImage(const QIcon& image, QSize size) {
  image_ = image;
  image_size_ = size;
  Relayout();
  updateGeometry();
  update();
}

QRect TTaskButton::LinkRect(int index) const {
  // An out-of-range index gives an empty rectangle.
  if (index < 0 || index >= link_rects_.size()) return {};
  return link_rects_[index];
}

QString TTaskButton::ShownCaption() const {
  return QFontMetrics(HeaderFont()).elidedText(caption_, Qt::ElideRight, header_rect_.width());
}

QString TTaskButton::ShownLink(int index) const {
  if (index < 0 || index >= links_.size()) return {};
  // Shortened against the whole text column: a link's rectangle is only as wide as its text.
  return QFontMetrics(LinkFont()).elidedText(links_[index], Qt::ElideRight, header_rect_.width());
}

QFont TTaskButton::HeaderFont() const {
  QFont f = font();
  f.setPixelSize(kHeaderPixels);
  f.setBold(false);
  return f;
}

QFont TTaskButton::LinkFont() const {
  QFont f = font();
  f.setPixelSize(kLinkPixels);
  f.setBold(false);
  return f;
}

int TTaskButton::TextLeft() const {
  // The text starts after the left inset, the picture and the gap: 14 + 32 + 16 = 62 with the
  // defaults, or 14 + 0 + 16 = 30 without a picture.
  return ImageSize().width() + image_spacing_ + kImageLeft;
}

void TTaskButton::Relayout() {
  const int left = TextLeft();
  // Clamped at 0, so a widget narrower than the text start gets empty rectangles, never negative
  // widths.
  const int column = std::max(0, width() - kRightMargin - left);
  const QFontMetrics header(HeaderFont());
  const QFontMetrics link(LinkFont());
  header_rect_ = QRect(left, kHeaderTop, column, header.height());
  link_rects_.resize(links_.size());
  // QRect::bottom() is inclusive, so bottom() + 1 is the first row below the header.
  int top = header_rect_.bottom() + 1 + header_spacing_;
  for (int i = 0; i < links_.size(); ++i) {
    // Capped at the column width, so a link's hit area never extends past the text column.
    const int text_width = std::min(link.horizontalAdvance(links_[i]), column);
    // The link spacing is part of each link's rectangle, so the gap under a link's text also
    // counts as that link.
    link_rects_[i] = QRect(left, top, text_width, link.height() + link_spacing_);
    top = link_rects_[i].bottom() + 1;
  }
}

// Width fits the widest of the caption and links, plus 8. Height is the larger of the text stack
// plus 8 and the picture with 16 above and below: 16 + 32 + 16 = 64 for a default picture. The
// minimum is 161 x 65.
QSize TTaskButton::sizeHint() const {
  const QFontMetrics header(HeaderFont());
  const QFontMetrics link(LinkFont());
  int text = header.horizontalAdvance(caption_);
  int bottom = kHeaderTop + header.height() + header_spacing_;
  for (const QString& l : links_) {
    text = std::max(text, link.horizontalAdvance(l));
    bottom += link.height() + link_spacing_;
  }
  const int w = TextLeft() + text + kRightMargin + 8;
  const int h = std::max(bottom + 8, kImageTop + ImageSize().height() + kImageTop);
  return QSize(std::max(w, 161), std::max(h, 65));
}

QSize TTaskButton::minimumSizeHint() const {
  // Leaves only 24 pixels for the text column, so text can elide, while keeping the full preferred
  // height.
  return QSize(TextLeft() + 24, sizeHint().height());
}

// Works out which link or header is under the pointer, and changes the cursor and repaints only
// when that differs from the previous call.
void TTaskButton::UpdateHover(const QPoint& pos) {
  hover_index_ = -1;
  for (int i = 0; i < link_rects_.size(); ++i) {
    // Edges count as inside.
    if (link_rects_[i].contains(pos)) {
      hover_index_ = i;
      break;
    }
  }
  hover_caption_ = header_rect_.contains(pos);
  if (hover_index_ != prev_hover_index_ || hover_caption_ != prev_hover_caption_) {
    // The hand over anything that reacts like a link; the arrow over the plain button.
    if (hover_index_ >= 0 || hover_caption_)
      setCursor(Qt::PointingHandCursor);
    else
      unsetCursor();
    update();
  }
  prev_hover_index_ = hover_index_;
  prev_hover_caption_ = hover_caption_;
}

void TTaskButton::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Relayout();
}

void TTaskButton::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
      Relayout();
      updateGeometry();
      update();
      break;
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
      update();
      break;
    default:
      break;
  }
}

void TTaskButton::enterEvent(QEnterEvent* event) {
  mouse_left_ = false;
  UpdateHover(event->position().toPoint());
  update();
}

void TTaskButton::leaveEvent(QEvent*) {
  // Clears both the current and the previous hover state, so the next enter counts as a change and
  // sets the cursor again.
  hover_caption_ = prev_hover_caption_ = false;
  hover_index_ = prev_hover_index_ = -1;
  mouse_left_ = true;
  unsetCursor();
  update();
}

void TTaskButton::mouseMoveEvent(QMouseEvent* event) {
  // While a button is held, moves keep arriving after the pointer leaves the widget. This flag
  // makes Compose draw the button raised while the pointer is outside.
  mouse_left_ = !rect().contains(event->position().toPoint());
  UpdateHover(event->position().toPoint());
}

void TTaskButton::mousePressEvent(QMouseEvent* event) {
  mouse_left_ = false;
  UpdateHover(event->position().toPoint());
  mouse_down_ = true;
  update();
}

void TTaskButton::mouseReleaseEvent(QMouseEvent* event) {
  // A release without a press seen by this widget is ignored.
  if (!mouse_down_) return;
  mouse_down_ = false;
  const QPoint pos = event->position().toPoint();
  // Hit testing uses the release point, so pressing on one link and releasing on another clicks
  // the second link.
  UpdateHover(pos);
  update();
  // Released after dragging off the button: no click, like any push button.
  if (!rect().contains(pos)) return;
  if (hover_index_ < 0) {
    // The header and empty areas report whichever mouse button was released.
    Q_EMIT OnButtonClick(event->button());
  } else if (event->button() == Qt::LeftButton) {
    // A link is an answer by itself; only the primary button gives it.
    Q_EMIT OnLinkClick(hover_index_);
  }
}

void TTaskButton::ActivateFocusLine() {
  if (focus_line_ < 0)
    Q_EMIT OnButtonClick(Qt::LeftButton);
  else
    Q_EMIT OnLinkClick(focus_line_);
}

void TTaskButton::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
      if (!event->isAutoRepeat()) {
        // Space clicks on release, like a push button: the press only shows the pressed look, and
        // auto-repeated presses are ignored.
        key_down_ = true;
        update();
      }
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      ActivateFocusLine();
      return;
    case Qt::Key_Down:
    case Qt::Key_Up:
      if (!links_.isEmpty()) {
        const int lines = static_cast<int>(links_.size()) + 1;  // the header, then each link
        const int step = event->key() == Qt::Key_Down ? 1 : lines - 1;
        // With 2 links, lines is 3 and focus_line_ cycles through -1, 0 and 1. Down from 1 gives
        // (1 + 1 + 1) % 3 - 1 = -1, the header. Up from -1 gives (-1 + 1 + 2) % 3 - 1 = 1, the
        // last link.
        focus_line_ = (focus_line_ + 1 + step) % lines - 1;
        update();
        return;
      }
      // With no links, Up and Down go to the base class.
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

void TTaskButton::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
    // Clicks only if this widget saw the Space press; focus loss clears the flag, so a Space
    // pressed before focus arrived does nothing here.
    if (key_down_) {
      key_down_ = false;
      update();
      ActivateFocusLine();
    }
    return;
  }
  QWidget::keyReleaseEvent(event);
}

void TTaskButton::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void TTaskButton::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // Without this, the button would keep its pressed look, and a Space released after focus returns
  // would click.
  key_down_ = false;
  update();
}

void TTaskButton::Compose() {
  const qreal dpr = devicePixelRatioF();
  const QSize device_size = (QSizeF(size()) * dpr).toSize();
  // The pixmap is reallocated only when its device-pixel size changes.
  if (buffer_.size() != device_size) buffer_ = QPixmap(device_size);
  buffer_.setDevicePixelRatio(dpr);

  const QPalette& pal = palette();
  const bool enabled = isEnabled();
  // down requires the pointer to be inside, so dragging off shows the button raised; hot also
  // covers an enabled button under the pointer.
  const bool down = (mouse_down_ && !mouse_left_) || key_down_;
  const bool hot = (!mouse_left_ && enabled) || key_down_;
  const QColor window = pal.color(QPalette::Window);
  const QColor highlight = pal.color(QPalette::Highlight);

  // Transparent where nothing is drawn, so the button sits on any background (a group box's too).
  buffer_.fill(Qt::transparent);
  QPainter p(&buffer_);
  p.setRenderHint(QPainter::Antialiasing);

  // Inset so that the 1-pixel border and the 2-pixel focus border stay inside the widget.
  const QRectF frame = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
  if (hot) {
    QColor fill = highlight;
    fill.setAlpha(down ? 60 : 28);
    QColor border = highlight;
    border.setAlpha(down ? 200 : 120);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(frame, 4, 4);
  }
  if (hasFocus()) {
    QColor border = highlight;
    border.setAlpha(230);
    p.setPen(QPen(border, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }
  p.setRenderHint(QPainter::Antialiasing, false);

  // Pressed: everything moves one pixel right and down.
  const int d = down ? 1 : 0;
  if (!image_.isNull()) {
    const QPixmap pm = image_.pixmap(image_size_, dpr, enabled ? QIcon::Normal : QIcon::Disabled);
    p.drawPixmap(QRect(QPoint(kImageLeft + d, kImageTop + d), image_size_), pm);
  }

  // A lightened link colour on dark windows and navy on light ones; a disabled button uses the
  // disabled text colour instead.
  QColor text = IsDark(window) ? pal.color(QPalette::Link).lighter(150) : QColor(0, 0, 128);
  if (!enabled) text = pal.color(QPalette::Disabled, QPalette::WindowText);

  const auto draw_line = [&](const QString& shown, const QFont& base, const QRect& r, bool hovered,
                             bool focused) {
    QFont f = base;
    f.setUnderline(hovered && enabled);
    p.setFont(f);
    p.setPen(text);
    const QRect target = r.translated(d, d);
    // Drawn across the whole column, not the narrower link rectangle, so the text elides against
    // the same width that ShownLink used.
    const QRect column(target.left(), target.top(), header_rect_.width(), target.height());
    p.drawText(column, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    if (focused && hasFocus()) {
      QPen pen(pal.color(QPalette::WindowText), 1, Qt::DotLine);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      p.drawRect(target.adjusted(-2, 0, 1, -1));
    }
  };
  draw_line(ShownCaption(), HeaderFont(), header_rect_, hover_caption_, false);
  const QFont link_font = LinkFont();
  // Both sizes are checked, so a mismatch between the links and their rectangles cannot index past
  // the end.
  for (int i = 0; i < links_.size() && i < link_rects_.size(); ++i)
    draw_line(ShownLink(i), link_font, link_rects_[i], hover_index_ == i, focus_line_ == i);
}

void TTaskButton::paintEvent(QPaintEvent*) {
  // Lays out again if the rectangles no longer match the links, so Compose has a rectangle for
  // every link.
  if (link_rects_.size() != links_.size()) Relayout();
  Compose();
  QPainter p(this);
  p.drawPixmap(0, 0, buffer_);
}

}  // namespace ui
