// A large command-link style button: a picture, a header line and clickable link lines under it.
// A click on a link line fires only OnLinkClick; a click anywhere else only OnButtonClick.
// Keyboard: Space and Enter click the focused line (the header, or a link chosen with Up/Down).
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

namespace ui {

class TTaskButton : public QWidget {
  Q_OBJECT

 public:
  explicit TTaskButton(QWidget* parent = nullptr);

  const QString& Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  const QStringList& Links() const { return links_; }
  void SetLinks(const QStringList& links);
  // Gap between the picture and the text column.
  int ImageSpacing() const { return image_spacing_; }
  void SetImageSpacing(int spacing);
  // Gap between the header and the first link.
  int HeaderSpacing() const { return header_spacing_; }
  void SetHeaderSpacing(int spacing);
  // Extra height of every link line.
  int LinkSpacing() const { return link_spacing_; }
  void SetLinkSpacing(int spacing);
  // The picture, drawn at `size` logical pixels (an icon with @2x files stays sharp when scaled).
  void SetImage(const QIcon& image, QSize size = QSize(32, 32));
  QSize ImageSize() const { return image_.isNull() ? QSize(0, 0) : image_size_; }

  // Where the header and each link are, in widget coordinates (as laid out for the current size).
  QRect HeaderRect() const { return header_rect_; }
  QRect LinkRect(int index) const;
  // The header and link texts as drawn: shortened with an end ellipsis when the column is too
  // narrow for them.
  QString ShownCaption() const;
  QString ShownLink(int index) const;
  // Link under the pointer (-1 for none), pointer over the header, pointer inside, button down.
  int MouseHoverIndex() const { return hover_index_; }
  bool MouseHoverCaption() const { return hover_caption_; }
  bool MouseInside() const { return !mouse_left_; }
  bool MouseIsDown() const { return mouse_down_; }
  // Line that Space/Enter clicks: -1 the header (the button), else a link.
  int FocusLine() const { return focus_line_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  void OnLinkClick(int index);
  void OnButtonClick(Qt::MouseButton button);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Relayout();
  void UpdateHover(const QPoint& pos);
  void Compose();
  void ActivateFocusLine();
  QFont HeaderFont() const;
  QFont LinkFont() const;
  int TextLeft() const;

  QString caption_;
  QStringList links_;
  int image_spacing_ = 16;
  int header_spacing_ = 2;
  int link_spacing_ = 2;
  QIcon image_;
  QSize image_size_{32, 32};

  QRect header_rect_;
  QVector<QRect> link_rects_;
  int hover_index_ = -1;
  int prev_hover_index_ = -1;
  bool hover_caption_ = false;
  bool prev_hover_caption_ = false;
  bool mouse_down_ = false;
  bool key_down_ = false;
  bool mouse_left_ = true;
  int focus_line_ = -1;
  QPixmap buffer_;  // every paint is composed here, then copied in one go
};

}  // namespace ui
