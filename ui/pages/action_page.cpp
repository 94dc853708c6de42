/*
 * Holds the helpers that every page uses to build its controls and to set tool tips or enabled
 * states on several widgets at once. SetRadioGroup lets a page's Load set each radio button from
 * its stored value without the group's exclusivity forcing a choice.
 */
#include "ui/pages/action_page.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>

namespace ui {

QLabel* TActionPage::NewLabel(const char* text, QWidget* parent) {
  return new QLabel(QString::fromUtf8(text), parent);
}

QSpinBox* TActionPage::NewSpin(int low, int high, int value, QWidget* parent) {
  auto* spin = new QSpinBox(parent);
  spin->setRange(low, high);
  spin->setValue(value);
  spin->setMinimumWidth(80);
  return spin;
}

QDoubleSpinBox* TActionPage::NewPercentSpin(const core::TDecimalRange& range, double value,
                                            QWidget* parent) {
  auto* spin = new QDoubleSpinBox(parent);
  spin->setDecimals(range.Decimals);
  spin->setRange(range.Low, range.High);
  spin->setSingleStep(0.5);
  spin->setSuffix(QStringLiteral(" %"));
  spin->setValue(value);
  spin->setMinimumWidth(80);
  return spin;
}

void TActionPage::SetToolTip(std::initializer_list<QWidget*> widgets, const QString& hint) {
  for (QWidget* w : widgets)
    w->setToolTip(hint);
}

void TActionPage::SetEnabled(std::initializer_list<QWidget*> widgets, bool enabled) {
  for (QWidget* w : widgets)
    w->setEnabled(enabled);
}

void TActionPage::SetRadioGroup(QButtonGroup* group,
                                std::initializer_list<std::pair<QRadioButton*, bool>> states) {
  // With exclusivity off, an unchecked button stays unchecked, and each checked entry first clears
  // the whole group. For example, {(A, false), (B, true)} leaves only B checked, and {(A, false),
  // (B, false)} leaves none.
  group->setExclusive(false);
  for (const auto& [button, checked] : states) {
    if (checked)
      for (QAbstractButton* other : group->buttons())
        other->setChecked(false);
    button->setChecked(checked);
  }
  // Exclusive again for the user's clicks; a group left with none checked stays that way until a
  // button is clicked.
  group->setExclusive(true);
}

}  // namespace ui
