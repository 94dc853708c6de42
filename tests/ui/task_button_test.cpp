// The task button with real mouse and key events: which click fires which signal, the ellipsis,
// the pressed offset and the hover state.
#include <algorithm>
#include <cstdlib>

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "ui/progress_indicators.h"
#include "ui/task_button.h"

namespace {

// Bounding box of the pixels in `band` that differ clearly from the background colour.
QRect InkBox(const QImage& image, const QRect& band) {
  // The background is sampled 6 pixels in from the right edge at half height. A pixel counts as
  // ink when its summed absolute RGB difference from that background exceeds 120, e.g. 50 + 50 +
  // 21. The band is clamped to the image, and the function returns an empty QRect when no pixel
  // qualifies.
  const QColor background = image.pixelColor(image.width() - 6, image.height() / 2);
  QRect box;
  for (int y = std::max(0, band.top()); y <= std::min(image.height() - 1, band.bottom()); ++y)
    for (int x = std::max(0, band.left()); x <= std::min(image.width() - 1, band.right()); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int diff = std::abs(c.red() - background.red()) +
                       std::abs(c.green() - background.green()) +
                       std::abs(c.blue() - background.blue());
      // Uniting with a 1x1 rect grows the box to the bounding rectangle of all ink pixels; the
      // null starting box drops out of the first union.
      if (diff > 120) box |= QRect(x, y, 1, 1);
    }
  return box;
}

QImage Render(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32);
  // Filling with the palette's window colour first gives unpainted areas the same colour that
  // InkBox samples as background.
  image.fill(widget.palette().color(QPalette::Window));
  widget.render(&image);
  return image;
}

}  // namespace

class TaskButtonTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The overwrite icon used by Make is loaded from the resource path ":/batch/overwrite.png",
  // which needs these resources.
  void initTestCase() { ui::InitBatchWindowResources(); }
  void ClicksFireOnlyTheirOwnSignal_data();
  void ClicksFireOnlyTheirOwnSignal();
  void WithoutLinksEveryClickIsAButtonClick();
  void ReleasedOutsideIsNoClick();
  void LongTextsEndWithAnEllipsis();
  void PressedContentMovesOnePixel();
  void HoverFollowsThePointer();
  void KeyboardClicksTheFocusedLine();
  void LayoutFollowsTheProperties();

 private:
  // The button occupies 10..249 by 10..89 inside a 300x120 parent. This leaves parent space
  // outside it for pointer moves and releases that must leave the button. The parent owns the
  // button.
  ui::TTaskButton* Make(QWidget& parent, const QStringList& links) {
    auto* button = new ui::TTaskButton(&parent);
    button->SetCaption(QStringLiteral("Overwrite"));
    button->SetLinks(links);
    button->SetImage(QIcon(QStringLiteral(":/batch/overwrite.png")));
    button->setGeometry(10, 10, 240, 80);
    parent.resize(300, 120);
    parent.show();
    return button;
  }
};

void TaskButtonTest::ClicksFireOnlyTheirOwnSignal_data() {
  QTest::addColumn<QString>("where");
  // The data rows name a spot on the button and the link index expected from a click there.
  QTest::addColumn<int>("link");  // -1: a button click is expected
  QTest::newRow("first link") << "link0" << 0;
  QTest::newRow("second link") << "link1" << 1;
  // A QRect's bottomRight is the last pixel inside it, so this row checks that the edge pixel
  // still belongs to the link.
  QTest::newRow("link's last pixel (edges count)") << "link1-edge" << 1;
  QTest::newRow("header") << "header" << -1;
  QTest::newRow("picture") << "picture" << -1;
  // This spot is 20 pixels right of the short "X" link, still on the button but outside the link's
  // hit rect, which covers only its text.
  QTest::newRow("right of a short link") << "beside-link" << -1;
  QTest::newRow("bottom margin") << "bottom" << -1;
}

void TaskButtonTest::ClicksFireOnlyTheirOwnSignal() {
  QFETCH(QString, where);
  QFETCH(int, link);
  QWidget parent;
  ui::TTaskButton* button = Make(parent, {QStringLiteral("Overwrite All"), QStringLiteral("X")});
  QVERIFY(QTest::qWaitForWindowExposed(&parent));
  QSignalSpy links(button, &ui::TTaskButton::OnLinkClick);
  QSignalSpy buttons(button, &ui::TTaskButton::OnButtonClick);

  QPoint at;
  if (where == "link0") at = button->LinkRect(0).center();
  if (where == "link1") at = button->LinkRect(1).center();
  if (where == "link1-edge") at = button->LinkRect(1).bottomRight();
  if (where == "header") at = button->HeaderRect().center();
  if (where == "picture") at = QPoint(20, 22);
  if (where == "beside-link") at = button->LinkRect(1).topRight() + QPoint(20, 2);
  if (where == "bottom") at = QPoint(button->width() / 2, button->height() - 2);
  // Clicking a link spot needs a laid-out, non-empty link rect; otherwise the centre of an empty
  // rect would test nothing.
  QVERIFY2(!(where.startsWith("link") && button->LinkRect(link).isEmpty()), "laid out");

  // Each click must fire exactly one signal: the link signal with the link's index, or the button
  // signal carrying the mouse button.
  QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
  if (link >= 0) {
    QCOMPARE(links.count(), 1);
    QCOMPARE(links.at(0).at(0).toInt(), link);
    QCOMPARE(buttons.count(), 0);
  } else {
    QCOMPARE(links.count(), 0);
    QCOMPARE(buttons.count(), 1);
    QCOMPARE(buttons.at(0).at(0).value<Qt::MouseButton>(), Qt::LeftButton);
  }
}

void TaskButtonTest::WithoutLinksEveryClickIsAButtonClick() {
  QWidget parent;
  ui::TTaskButton* button = Make(parent, {});
  QSignalSpy links(button, &ui::TTaskButton::OnLinkClick);
  QSignalSpy buttons(button, &ui::TTaskButton::OnButtonClick);
  // Four left clicks, including the corner pixel (width-1, height-1), plus the right click below
  // give the expected five button clicks.
  for (const QPoint at : {QPoint(5, 5), button->HeaderRect().center(), QPoint(100, 50),
                          QPoint(button->width() - 1, button->height() - 1)})
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseClick(button, Qt::RightButton, Qt::NoModifier, QPoint(100, 50));
  QCOMPARE(links.count(), 0);
  QCOMPARE(buttons.count(), 5);
  // The event tells which mouse button.
  QCOMPARE(buttons.at(4).at(0).value<Qt::MouseButton>(), Qt::RightButton);
}

void TaskButtonTest::ReleasedOutsideIsNoClick() {
  QWidget parent;
  ui::TTaskButton* button = Make(parent, {QStringLiteral("Overwrite All")});
  QSignalSpy links(button, &ui::TTaskButton::OnLinkClick);
  QSignalSpy buttons(button, &ui::TTaskButton::OnButtonClick);
  // The press starts inside the button and the release comes at x 400, past its 240-pixel width.
  // The down state clears, but neither signal fires.
  QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
  QVERIFY(button->MouseIsDown());
  QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(400, 50));
  QVERIFY(!button->MouseIsDown());
  QCOMPARE(links.count() + buttons.count(), 0);
}

void TaskButtonTest::LongTextsEndWithAnEllipsis() {
  QWidget parent;
  ui::TTaskButton* button = Make(parent, {QStringLiteral("Overwrite every file of this batch")});
  button->SetCaption(QStringLiteral("Overwrite the existing file"));
  button->resize(161, 65);
  QVERIFY(QTest::qWaitForWindowExposed(&parent));
  // The text column ends 4 pixels in from the right edge: 161 - 4 = 157. The header rect therefore
  // ends at pixel 156.
  const int column_end = button->width() - 4;
  QCOMPARE(button->HeaderRect().right() + 1, column_end);
  QVERIFY2(button->LinkRect(0).right() < column_end, "a link's hit area ends with the column");

  // The text drawn stays inside the column: nothing is clipped at the control's edge.
  QVERIFY(button->ShownCaption().endsWith(QChar(0x2026)));
  QVERIFY(button->ShownCaption().startsWith(QStringLiteral("Overw")));
  QVERIFY(button->ShownLink(0).endsWith(QChar(0x2026)));
  // The band stops short of the frame the focus and the hover draw.
  const QImage narrow = Render(*button);
  // The band runs from the header's left edge to the column end and stays 5 pixels clear of the
  // top and bottom, which leaves the frame lines out of the ink box.
  const QRect ink =
      InkBox(narrow, QRect(button->HeaderRect().left(), 5,
                           column_end - button->HeaderRect().left() + 1, button->height() - 10));
  QVERIFY(!ink.isEmpty());
  QVERIFY2(ink.right() < column_end, qPrintable(QString::number(ink.right())));

  // The same text in a wide button is drawn whole and reaches further: it was shortened.
  button->resize(420, 65);
  const QImage wide = Render(*button);
  const QRect wide_ink =
      InkBox(wide, QRect(button->HeaderRect().left(), 5,
                         button->width() - 4 - button->HeaderRect().left(), button->height() - 10));
  // Ink reaching at least 40 pixels further in the wide button shows the narrow text was elided,
  // not merely clipped.
  QVERIFY(wide_ink.right() > ink.right() + 40);
  QCOMPARE(button->ShownCaption(), QStringLiteral("Overwrite the existing file"));
  QCOMPARE(button->ShownLink(0), QStringLiteral("Overwrite every file of this batch"));
  // The size hint asks for room for the whole text, even though the narrow button shows it elided.
  QVERIFY2(button->sizeHint().width() > 161, "the hint asks for room for the whole text");
}

void TaskButtonTest::PressedContentMovesOnePixel() {
  QWidget parent;
  ui::TTaskButton* button = Make(parent, {QStringLiteral("Overwrite All")});
  QVERIFY(QTest::qWaitForWindowExposed(&parent));
  // This point is on neither header nor link, so hovering and pressing there act on the button as
  // a whole.
  const QPoint plain(button->width() - 10, button->height() - 6);  // neither header nor link
  QTest::mouseMove(button, plain);
  QTRY_VERIFY(button->MouseInside());
  // Inside the frame that the hover and the press draw.
  const QRect header_band(button->HeaderRect().left() - 2, 5,
                          button->width() - 6 - button->HeaderRect().left(),
                          button->HeaderRect().bottom());
  // The picture band spans 6..53 by 8..57, around the icon placed at the button's left.
  const QRect picture_band(6, 8, 48, 50);
  const QImage released = Render(*button);
  QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, plain);
  QVERIFY(button->MouseIsDown());
  const QImage pressed = Render(*button);
  QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, plain);
  const QImage after = Render(*button);

  const QRect caption_up = InkBox(released, header_band);
  const QRect caption_down = InkBox(pressed, header_band);
  QVERIFY(!caption_up.isEmpty());
  // Pressing shifts both the caption and the picture down and right by exactly one pixel.
  QCOMPARE(caption_down.topLeft(), caption_up.topLeft() + QPoint(1, 1));
  QCOMPARE(InkBox(pressed, picture_band).topLeft(),
           InkBox(released, picture_band).topLeft() + QPoint(1, 1));
  QCOMPARE(InkBox(after, header_band), caption_up);  // back in place after the release
}

void TaskButtonTest::HoverFollowsThePointer() {
  QWidget parent;
  ui::TTaskButton* button = Make(parent, {QStringLiteral("Overwrite All")});
  QVERIFY(QTest::qWaitForWindowExposed(&parent));
  // The test first enters the button and then moves to parent point (290, 110), past the button's
  // bottom-right at (249, 89), so the pointer starts from a known outside state.
  QTest::mouseMove(button, QPoint(5, 5));
  QTest::mouseMove(&parent, QPoint(290, 110));
  QTRY_VERIFY(!button->MouseInside());
  const QImage outside = Render(*button);

  QTest::mouseMove(button, QPoint(button->width() - 10, button->height() - 6));
  QTRY_VERIFY(button->MouseInside());
  QCOMPARE(button->MouseHoverIndex(), -1);
  QVERIFY(!button->MouseHoverCaption());
  QVERIFY2(Render(*button) != outside, "the hot look differs from the idle one");

  QTest::mouseMove(button, button->LinkRect(0).center());
  QTRY_COMPARE(button->MouseHoverIndex(), 0);
  // Both a link and the header show the pointing hand; a plain area of the button goes back to the
  // arrow.
  QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseMove(button, button->HeaderRect().center());
  QTRY_VERIFY(button->MouseHoverCaption());
  QCOMPARE(button->MouseHoverIndex(), -1);
  QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseMove(button, QPoint(button->width() - 10, button->height() - 6));
  QTRY_VERIFY(!button->MouseHoverCaption());
  QCOMPARE(button->cursor().shape(), Qt::ArrowCursor);

  QTest::mouseMove(&parent, QPoint(290, 110));
  QTRY_VERIFY(!button->MouseInside());
  QCOMPARE(button->MouseHoverIndex(), -1);
  QVERIFY(!button->MouseHoverCaption());
}

void TaskButtonTest::KeyboardClicksTheFocusedLine() {
  QWidget parent;
  ui::TTaskButton* button = Make(parent, {QStringLiteral("Overwrite All")});
  QVERIFY(QTest::qWaitForWindowExposed(&parent));
  button->setFocus();
  QTRY_VERIFY(button->hasFocus());
  QSignalSpy links(button, &ui::TTaskButton::OnLinkClick);
  QSignalSpy buttons(button, &ui::TTaskButton::OnButtonClick);
  // On the header line, Space and Return each fire a button click.
  QTest::keyClick(button, Qt::Key_Space);
  QTest::keyClick(button, Qt::Key_Return);
  QCOMPARE(buttons.count(), 2);
  // Down moves the focus from the header to link 0, and Enter there fires the link signal instead.
  QTest::keyClick(button, Qt::Key_Down);
  QCOMPARE(button->FocusLine(), 0);
  QTest::keyClick(button, Qt::Key_Enter);
  QCOMPARE(links.count(), 1);
  QTest::keyClick(button, Qt::Key_Down);
  QCOMPARE(button->FocusLine(), -1);  // wraps to the header
  // With a single link, Up from the header wraps to the last link, index 0. The button count still
  // at 2 shows that Enter on a link fired no button click.
  QTest::keyClick(button, Qt::Key_Up);
  QCOMPARE(button->FocusLine(), 0);
  QCOMPARE(buttons.count(), 2);
}

void TaskButtonTest::LayoutFollowsTheProperties() {
  QWidget parent;
  ui::TTaskButton* button = Make(parent, {QStringLiteral("One"), QStringLiteral("Two")});
  // Text column: picture width + ImageSpacing + 14; header at 10; links stacked under it.
  QCOMPARE(button->HeaderRect().left(), 32 + 16 + 14);
  QCOMPARE(button->HeaderRect().top(), 10);
  QCOMPARE(button->LinkRect(0).top(), button->HeaderRect().bottom() + 1 + 2);
  QCOMPARE(button->LinkRect(1).top(), button->LinkRect(0).bottom() + 1);
  const int link_height = button->LinkRect(0).height();
  button->SetImageSpacing(30);
  button->SetHeaderSpacing(6);
  // A link spacing of 5 adds 3 pixels to each link's height, while the header spacing moves the
  // first link's top.
  button->SetLinkSpacing(5);
  QCOMPARE(button->HeaderRect().left(), 32 + 30 + 14);
  QCOMPARE(button->LinkRect(0).top(), button->HeaderRect().bottom() + 1 + 6);
  QCOMPARE(button->LinkRect(0).height(), link_height + 3);
  // With no picture its width drops out, leaving the image spacing plus 14: 30 + 14 = 44.
  button->SetImage(QIcon());
  QCOMPARE(button->HeaderRect().left(), 30 + 14);
  button->SetLinks({});
  // Asking for a link that does not exist returns an empty rect.
  QVERIFY(button->LinkRect(0).isEmpty());
}

QTEST_MAIN(TaskButtonTest)
#include "task_button_test.moc"
