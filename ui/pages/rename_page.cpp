/*
 * Builds the page for batch renaming. A switch check box sits above a grid with a name template
 * editor, a counter start spin box, a preview label and hints for the template placeholders. Load
 * and Store copy three profile fields to and from these controls. Toggling the switch emits
 * StatusChanged, and the answer comes back through ApplyStatus, which enables or disables every
 * control except the switch. Edits to the template or the counter emit TemplateChanged, so the
 * preview can be rebuilt with ShowPreview.
 */
#include "ui/pages/rename_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <climits>

#include "core/naming.h"

namespace ui {

TRenamePage::TRenamePage(QWidget* parent) : TActionPage(parent) {
  auto* grid = PageGroup<QGridLayout>(" Rename images: ");
  QWidget* box = grid->parentWidget();
  CheckBoxRenameFileNames = new QCheckBox(QStringLiteral("Rename images"), box);
  CheckBoxRenameFileNames->setToolTip(
      QStringLiteral("Automatically batch rename images when processing."));
  // Spans columns 0 to 2, above both the labels and the editors.
  grid->addWidget(CheckBoxRenameFileNames, 0, 0, 1, 3);
  const QString template_hint =
      QStringLiteral("File name template to use when renaming the images.");
  LabelFilenameTemplate = NewLabel("New file name template:", box);
  LabelFilenameTemplate->setToolTip(template_hint);
  // The starting template uses all three placeholders explained by the hint labels in column 3.
  EditFileNameTemplate = new QLineEdit(QStringLiteral("{o}_{n}{e}"), box);
  EditFileNameTemplate->setToolTip(template_hint);
  EditFileNameTemplate->setMinimumWidth(260);
  LabelFileNameTemplate1 = NewLabel("{o} - Original file name", box);
  LabelFileNameTemplate3 = NewLabel("{e} - Original extension", box);
  LabelFileNameTemplate2 = NewLabel("{n} - File number", box);
  LabelFileNameCounterStart = NewLabel("Start indexing from:", box);
  // The spin box accepts the whole int range, including negative starts, and begins at 1.
  SpinEditStartIndexingFrom = NewSpin(INT_MIN, INT_MAX, 1, box);
  SpinEditStartIndexingFrom->setToolTip(
      QStringLiteral("Start indexing output images from the specified value."));
  LabelFileNameTemplatePreview = NewLabel("Preview:", box);
  LabelFilenameTemplatePreviewValue = new QLabel(box);
  LabelFilenameTemplatePreviewValue->setToolTip(
      QStringLiteral("Preview of the file rename of the images."));
  // Plain text, so a file name that looks like HTML is shown literally instead of being rendered
  // as rich text.
  LabelFilenameTemplatePreviewValue->setTextFormat(Qt::PlainText);
  grid->addWidget(LabelFilenameTemplate, 1, 0);
  grid->addWidget(EditFileNameTemplate, 1, 1);
  grid->addWidget(LabelFileNameCounterStart, 2, 0);
  grid->addWidget(SpinEditStartIndexingFrom, 2, 1, Qt::AlignLeft);
  grid->addWidget(LabelFileNameTemplatePreview, 3, 0);
  grid->addWidget(LabelFilenameTemplatePreviewValue, 3, 1);
  grid->addWidget(LabelFileNameTemplate1, 1, 3);
  grid->addWidget(LabelFileNameTemplate3, 2, 3);
  grid->addWidget(LabelFileNameTemplate2, 3, 3);
  // Column 2 stays empty as a gap of at least 24 pixels between the editors and the hints.
  grid->setColumnMinimumWidth(2, 24);
  // The stretch goes to the empty column 4 and row 4, so the controls stay packed at the top left.
  grid->setColumnStretch(4, 1);
  grid->setRowStretch(4, 1);
  // The switch is left out so it stays enabled and renaming can be turned back on.
  rename_controls_ = {LabelFilenameTemplate,
                      EditFileNameTemplate,
                      LabelFileNameTemplate1,
                      LabelFileNameTemplate2,
                      LabelFileNameTemplate3,
                      LabelFileNameTemplatePreview,
                      LabelFilenameTemplatePreviewValue,
                      LabelFileNameCounterStart,
                      SpinEditStartIndexingFrom};

  connect(CheckBoxRenameFileNames, &QCheckBox::toggled, this, &TActionPage::StatusChanged);
  connect(EditFileNameTemplate, &QLineEdit::textChanged, this, &TRenamePage::TemplateChanged);
  // A change to the counter start changes the preview just as a template edit does.
  connect(SpinEditStartIndexingFrom, &QSpinBox::valueChanged, this, &TRenamePage::TemplateChanged);
}

void TRenamePage::Load(const core::TBatchProfile& p) {
  CheckBoxRenameFileNames->setChecked(p.CheckBoxRenameFileNames);
  EditFileNameTemplate->setText(Q(p.EditFileNameTemplate));
  SpinEditStartIndexingFrom->setValue(p.SpinEditStartIndexingFrom);
}

void TRenamePage::Store(core::TBatchProfile& p) const {
  p.CheckBoxRenameFileNames = CheckBoxRenameFileNames->isChecked();
  p.EditFileNameTemplate = S(EditFileNameTemplate->text());
  p.SpinEditStartIndexingFrom = SpinEditStartIndexingFrom->value();
}

// Every control in the list follows the single Rename flag.
void TRenamePage::ApplyStatus(const core::TControlsStatus& s) {
  for (QWidget* w : rename_controls_)
    w->setEnabled(s.Rename);
}

// Reads the live editor text and spin value, not the profile, so the preview reflects edits that
// have not been stored.
void TRenamePage::ShowPreview(const QString& first_file_name) {
  LabelFilenameTemplatePreviewValue->setText(Q(core::RenamePreviewText(
      S(first_file_name), S(EditFileNameTemplate->text()), SpinEditStartIndexingFrom->value())));
}

}  // namespace ui
