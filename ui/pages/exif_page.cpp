/*
 * Builds the EXIF page and copies its switch, seven check boxes and seven texts between the
 * controls and the profile. It also enables each check box and edit pair as the status says. The
 * constructor makes the seven pairs from one table. Each entry writes the new widgets into their
 * members and takes the edit's first text from a default profile. Every check box toggle emits
 * StatusChanged, so the window works out the status again and calls ApplyStatus. The edits emit
 * nothing.
 */
#include "ui/pages/exif_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>

namespace ui {

TExifPage::TExifPage(QWidget* parent) : TActionPage(parent) {
  auto* grid = PageGroup<QGridLayout>(" Change EXIF information: ");
  QWidget* box = grid->parentWidget();
  CheckBoxChangeEXIF = new QCheckBox(QStringLiteral("Change EXIF information"), box);
  CheckBoxChangeEXIF->setToolTip(QStringLiteral("Change the EXIF information in the images."));
  grid->addWidget(CheckBoxChangeEXIF, 0, 0, 1, 4);
  // The default profile supplies each edit's starting text. It must outlive the loop, because each
  // Field holds a reference into it.
  const core::TBatchProfile defaults;
  // The check and edit fields point at the members, so the loop's assignments fill the page's own
  // pointers.
  struct Field {
    const char* caption;
    QCheckBox** check;
    QLineEdit** edit;
    const std::string& text;
    int row, column;
  };
  // The left pairs take rows 1 to 4 in columns 0 and 1; the right pairs take rows 1 to 3 in
  // columns 2 and 3.
  const Field fields[] = {
      {"Copyright:", &CheckBoxEXIFCopyright, &EditEXIFCopyright, defaults.EditEXIFCopyright, 1, 0},
      {"Author:", &CheckBoxEXIFAuthor, &EditEXIFAuthor, defaults.EditEXIFAuthor, 2, 0},
      {"Keywords:", &CheckBoxEXIFKeywords, &EditEXIFKeywords, defaults.EditEXIFKeywords, 3, 0},
      {"Comment:", &CheckBoxEXIFComment, &EditEXIFComment, defaults.EditEXIFComment, 4, 0},
      {"Title:", &CheckBoxEXIFTitle, &EditEXIFTitle, defaults.EditEXIFTitle, 1, 2},
      {"Subject:", &CheckBoxEXIFSubject, &EditEXIFSubject, defaults.EditEXIFSubject, 2, 2},
      {"Description:", &CheckBoxEXIFDescription, &EditEXIFDescription, defaults.EditEXIFDescription,
       3, 2},
  };
  for (const Field& f : fields) {
    *f.check = new QCheckBox(QString::fromUtf8(f.caption), box);
    *f.edit = new QLineEdit(Q(f.text), box);
    grid->addWidget(*f.check, f.row, f.column);
    grid->addWidget(*f.edit, f.row, f.column + 1);
  }
  // The edit columns share the spare width. Column 2's minimum width spaces the right captions
  // away from the left edits, and the stretching row 5 keeps the rows at the top.
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  grid->setHorizontalSpacing(10);
  grid->setColumnMinimumWidth(2, 110);
  grid->setRowStretch(5, 1);

  // toggled also fires for Load's setChecked whenever a state changes, so one Load can emit
  // StatusChanged several times.
  for (QCheckBox* check :
       {CheckBoxChangeEXIF, CheckBoxEXIFCopyright, CheckBoxEXIFAuthor, CheckBoxEXIFKeywords,
        CheckBoxEXIFComment, CheckBoxEXIFTitle, CheckBoxEXIFSubject, CheckBoxEXIFDescription})
    connect(check, &QCheckBox::toggled, this, &TActionPage::StatusChanged);
}

void TExifPage::Load(const core::TBatchProfile& p) {
  CheckBoxChangeEXIF->setChecked(p.CheckBoxChangeEXIF);
  EditEXIFAuthor->setText(Q(p.EditEXIFAuthor));
  EditEXIFCopyright->setText(Q(p.EditEXIFCopyright));
  EditEXIFComment->setText(Q(p.EditEXIFComment));
  EditEXIFKeywords->setText(Q(p.EditEXIFKeywords));
  EditEXIFTitle->setText(Q(p.EditEXIFTitle));
  EditEXIFSubject->setText(Q(p.EditEXIFSubject));
  EditEXIFDescription->setText(Q(p.EditEXIFDescription));
  CheckBoxEXIFComment->setChecked(p.CheckBoxEXIFComment);
  CheckBoxEXIFCopyright->setChecked(p.CheckBoxEXIFCopyright);
  CheckBoxEXIFAuthor->setChecked(p.CheckBoxEXIFAuthor);
  CheckBoxEXIFKeywords->setChecked(p.CheckBoxEXIFKeywords);
  CheckBoxEXIFTitle->setChecked(p.CheckBoxEXIFTitle);
  CheckBoxEXIFSubject->setChecked(p.CheckBoxEXIFSubject);
  CheckBoxEXIFDescription->setChecked(p.CheckBoxEXIFDescription);
}

// Writes only this page's fields, leaving the rest of the profile as it was.
void TExifPage::Store(core::TBatchProfile& p) const {
  p.CheckBoxChangeEXIF = CheckBoxChangeEXIF->isChecked();
  p.EditEXIFAuthor = S(EditEXIFAuthor->text());
  p.EditEXIFCopyright = S(EditEXIFCopyright->text());
  p.EditEXIFComment = S(EditEXIFComment->text());
  p.EditEXIFKeywords = S(EditEXIFKeywords->text());
  p.EditEXIFTitle = S(EditEXIFTitle->text());
  p.EditEXIFSubject = S(EditEXIFSubject->text());
  p.EditEXIFDescription = S(EditEXIFDescription->text());
  p.CheckBoxEXIFComment = CheckBoxEXIFComment->isChecked();
  p.CheckBoxEXIFCopyright = CheckBoxEXIFCopyright->isChecked();
  p.CheckBoxEXIFAuthor = CheckBoxEXIFAuthor->isChecked();
  p.CheckBoxEXIFKeywords = CheckBoxEXIFKeywords->isChecked();
  p.CheckBoxEXIFTitle = CheckBoxEXIFTitle->isChecked();
  p.CheckBoxEXIFSubject = CheckBoxEXIFSubject->isChecked();
  p.CheckBoxEXIFDescription = CheckBoxEXIFDescription->isChecked();
}

void TExifPage::ApplyStatus(const core::TControlsStatus& s) {
  // In the order of the status's Exif fields.
  QCheckBox* const checks[] = {CheckBoxEXIFCopyright,  CheckBoxEXIFAuthor, CheckBoxEXIFKeywords,
                               CheckBoxEXIFComment,    CheckBoxEXIFTitle,  CheckBoxEXIFSubject,
                               CheckBoxEXIFDescription};
  QLineEdit* const edits[] = {EditEXIFCopyright,  EditEXIFAuthor, EditEXIFKeywords,
                              EditEXIFComment,    EditEXIFTitle,  EditEXIFSubject,
                              EditEXIFDescription};
  for (int i = 0; i < core::kExifFieldCount; ++i) {
    checks[i]->setEnabled(s.ExifFieldChecks[i]);
    edits[i]->setEnabled(s.ExifFieldEdits[i]);
  }
}

}  // namespace ui
