// "Change EXIF information": the switch and the seven text fields, each with its own check box.
#pragma once

#include "ui/pages/action_page.h"

// Forward declarations are enough because the class holds only pointers to these types.
class QCheckBox;
class QLineEdit;

namespace ui {

// The widgets are public so the window can reach them. The constructor creates every one of them,
// so none is null after it.
class TExifPage : public TActionPage {
  Q_OBJECT

 public:
  explicit TExifPage(QWidget* parent = nullptr);

  void Load(const core::TBatchProfile& profile) override;
  void Store(core::TBatchProfile& profile) const override;
  void ApplyStatus(const core::TControlsStatus& status) override;

  // The page's switch; unlike the seven boxes below, ApplyStatus never disables it.
  QCheckBox* CheckBoxChangeEXIF = nullptr;
  QCheckBox* CheckBoxEXIFCopyright = nullptr;
  QCheckBox* CheckBoxEXIFAuthor = nullptr;
  QCheckBox* CheckBoxEXIFKeywords = nullptr;
  QCheckBox* CheckBoxEXIFComment = nullptr;
  QCheckBox* CheckBoxEXIFTitle = nullptr;
  QCheckBox* CheckBoxEXIFSubject = nullptr;
  QCheckBox* CheckBoxEXIFDescription = nullptr;
  // The edits, in the same order as the check boxes, which is also the order of the constructor's
  // table and of ApplyStatus.
  QLineEdit* EditEXIFCopyright = nullptr;
  QLineEdit* EditEXIFAuthor = nullptr;
  QLineEdit* EditEXIFKeywords = nullptr;
  QLineEdit* EditEXIFComment = nullptr;
  QLineEdit* EditEXIFTitle = nullptr;
  QLineEdit* EditEXIFSubject = nullptr;
  QLineEdit* EditEXIFDescription = nullptr;
};

}  // namespace ui
