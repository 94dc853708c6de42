// One page of the main window's action tabs: it builds its controls, reads and writes its part of
// the batch options, and enables its controls as the core's rules say. The window owns the list,
// the output folder and the tab icons; a page only tells it when one of its switches changed.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include <QGroupBox>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include "core/batch_profile.h"
#include "core/controls_status.h"

class QButtonGroup;
class QDoubleSpinBox;
class QLabel;
class QRadioButton;
class QSpinBox;

namespace ui {

class TActionPage : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

  // The controls from the options, and the options from the controls. Store() writes only the
  // page's own fields.
  virtual void Load(const core::TBatchProfile& profile) = 0;
  virtual void Store(core::TBatchProfile& profile) const = 0;
  // Enables the page's controls by the rules' answer (a page without a switch has nothing to do).
  virtual void ApplyStatus(const core::TControlsStatus& status) { (void)status; }

 Q_SIGNALS:
  // An option the enabling rules read has changed: the window works out the status again.
  void StatusChanged();

 protected:
  static QString Q(const std::string& text) { return QString::fromStdString(text); }
  static std::string S(const QString& text) { return text.toStdString(); }

  static QLabel* NewLabel(const char* text, QWidget* parent);
  static QSpinBox* NewSpin(int low, int high, int value, QWidget* parent);
  // A box whose range is the setting's own, as the settings file and the command line know it.
  static QSpinBox* NewSpin(const core::TIntRange& range, int value, QWidget* parent) {
    return NewSpin(range.Low, range.High, value, parent);
  }
  // A percentage box whose range and decimals are the setting's own.
  static QDoubleSpinBox* NewPercentSpin(const core::TDecimalRange& range, double value,
                                        QWidget* parent);
  static void SetToolTip(std::initializer_list<QWidget*> widgets, const QString& hint);
  static void SetEnabled(std::initializer_list<QWidget*> widgets, bool enabled);

  // A group box filling the page, with the layout its contents go into.
  template <typename Layout>
  Layout* PageGroup(const char* title) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    auto* box = new QGroupBox(QString::fromUtf8(title), this);
    outer->addWidget(box);
    auto* layout = new Layout(box);
    layout->setContentsMargins(8, 4, 8, 6);
    layout->setSpacing(4);
    return layout;
  }

  // Radio buttons of one group are set one after another from their own values: checking one
  // unchecks the others, unchecking one checks nothing, so the group may end with none checked.
  static void SetRadioGroup(QButtonGroup* group,
                            std::initializer_list<std::pair<QRadioButton*, bool>> states);
};

}  // namespace ui
