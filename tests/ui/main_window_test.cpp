// The main window over real widgets and events: first start, every option through its control
// and back from the file, the enabling rules and page icons, the font preview, the arrow-key
// hook, the list commands, the Settings window, and a batch started from the window against the
// command line's output.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/helpers.h"
#include "common/ini_file.h"
#include "common/settings_file.h"
#include "core/batch_profile.h"
#include "core/display_scaling.h"
#include "tests/support/testdata.h"
#include "ui/font_preview.h"
#include "ui/main_window.h"
#include "ui/pages/exif_page.h"
#include "ui/pages/orientation_page.h"
#include "ui/pages/output_page.h"
#include "ui/pages/rename_page.h"
#include "ui/pages/resize_page.h"
#include "ui/pages/watermark_page.h"
#include "ui/settings_window.h"

namespace {

namespace fs = std::filesystem;

// Reads a message box that is about to be shown modally, then closes it with its default button.
class MessageBoxCatcher : public QObject {
 public:
  // Polls every 20 ms. A modal box runs its own event loop, and this timer still fires inside that
  // loop. Each box found has its text recorded in order and is ended with Ok. Polling continues
  // until the catcher is destroyed, so tests keep it in a block around the one action they check.
  MessageBoxCatcher() {
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      texts.append(box->text());
      box->done(QMessageBox::Ok);
    });
    timer_.start();
  }
  // Texts of the boxes caught so far, in the order they appeared. Tests compare its size to 1 to
  // show that exactly one box appeared.
  QStringList texts;

 private:
  QTimer timer_;
};

// The keys (by the settings table) in which two profiles differ.
QStringList ProfileDiff(const core::TBatchProfile& a, const core::TBatchProfile& b) {
  QStringList keys;
  for (const core::TProfileKey& key : core::kSettingsKeys) {
    // Each key holds a pointer to a member, and its member types differ, so std::visit gives a
    // generic lambda the concrete pointer before comparing both profiles through it.
    const bool same = std::visit([&](auto field) { return a.*field == b.*field; }, key.Field);
    if (!same) keys.append(QString::fromUtf8(key.Name));
  }
  return keys;
}

// Compares only the process-settings fields listed below and returns the names that differ. A
// field missing from this list is never compared.
QStringList SettingsDiff(const core::TProcessSettings& a, const core::TProcessSettings& b) {
  QStringList fields;
// The macro stringizes the field name, so the failure message shows exactly the member that
// differs.
#define QM_FIELD(name) \
  if (!(a.name == b.name)) fields.append(QStringLiteral(#name))
  QM_FIELD(ChangeEXIF);
  QM_FIELD(Watermark);
  QM_FIELD(Resize);
  QM_FIELD(ChangeOrientation);
  QM_FIELD(EXIFComment);
  QM_FIELD(EXIFCopyright);
  QM_FIELD(EXIFAuthor);
  QM_FIELD(EXIFKeywords);
  QM_FIELD(EXIFTitle);
  QM_FIELD(EXIFSubject);
  QM_FIELD(EXIFDescription);
  QM_FIELD(EXIFChangeComment);
  QM_FIELD(EXIFChangeCopyright);
  QM_FIELD(EXIFChangeAuthor);
  QM_FIELD(EXIFChangeKeywords);
  QM_FIELD(EXIFChangeTitle);
  QM_FIELD(EXIFChangeSubject);
  QM_FIELD(EXIFChangeDescription);
  QM_FIELD(ResizeWidth);
  QM_FIELD(ResizeHeight);
  QM_FIELD(ResizeResamplerIndex);
  QM_FIELD(ApplyWaterMarkText);
  QM_FIELD(ApplyWatermarkImage);
  QM_FIELD(WaterMarkText);
  QM_FIELD(WatermarkFont);
  QM_FIELD(WatermarkShadow);
  QM_FIELD(WatermarkPosition);
  QM_FIELD(WatermarkXOffset);
  QM_FIELD(WatermarkYOffset);
  QM_FIELD(WatermarkPictureFileName);
  QM_FIELD(WatermarkAlpha);
  QM_FIELD(WatermarkSizeRelative);
  QM_FIELD(WatermarkSizePercent);
  QM_FIELD(WatermarkImageScaleRelative);
  QM_FIELD(WatermarkImageScalePercent);
  QM_FIELD(WatermarkMargin);
  QM_FIELD(WatermarkMarginRelative);
  QM_FIELD(WatermarkMarginPercent);
  QM_FIELD(OrientationBasedOnEXIF);
  QM_FIELD(OrientationManually);
  QM_FIELD(OrientationValue);
  QM_FIELD(OutputFormat);
  QM_FIELD(OutputFlags);
#undef QM_FIELD
  return fields;
}

// Clicks as a user would, at a point 6 pixels from the left edge at mid-height, where check boxes
// and radio buttons draw their indicator. QVERIFY2 here returns from this helper only. A disabled
// button records a failure, named by its text, and is not clicked.
void Click(QAbstractButton* button) {
  QVERIFY2(button->isEnabled(), qPrintable(button->text()));
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// Clears the edit by selecting all and pressing Backspace, then types the new text. An empty text
// therefore only clears the edit. No Tab is sent, so focus stays in the edit.
void TypeInto(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  // keyClicks() narrows every character to Latin-1; type each one with its own text instead.
  for (const QChar ch : text)
    QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), {});
}

// Typed digits replace the selection. The Tab afterwards moves focus away, which makes the spin
// box take the typed value. A value such as -17 is typed with its minus sign.
void TypeInto(QSpinBox* spin, int value) {
  spin->setFocus();
  spin->selectAll();
  QTest::keyClicks(spin, QString::number(value));
  QTest::keyClick(spin, Qt::Key_Tab);
}

// Same as the integer version, but the value is typed as text, such as "2.5", so the decimal part
// is entered key by key.
void TypeInto(QDoubleSpinBox* spin, const QString& value) {
  spin->setFocus();
  spin->selectAll();
  QTest::keyClicks(spin, value);
  QTest::keyClick(spin, Qt::Key_Tab);
}

// Answers the next modal colour dialog with `color`, as a user would.
class ColorDialogAnswer : public QObject {
 public:
  // Works like MessageBoxCatcher: the 20 ms timer fires inside the dialog's own event loop. It
  // sets the colour and accepts, and answered records that a colour dialog was really met.
  explicit ColorDialogAnswer(const QColor& color) {
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, [this, color] {
      if (auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget())) {
        dialog->setCurrentColor(color);
        dialog->accept();
        answered = true;
      }
    });
    timer_.start();
  }
  bool answered = false;

 private:
  QTimer timer_;
};

// The colour at the middle of a button's icon.
QColor IconColor(const QAbstractButton* button) {
  // Renders the icon at the button's own icon size, then reads the centre pixel, where a colour
  // swatch is solid.
  const QImage image = button->icon().pixmap(button->iconSize()).toImage();
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

void Choose(QComboBox* combo, int index) {
  combo->setFocus();
  // The hook passes the arrow keys straight to the list, which steps one item per key.
  QTest::keyClick(combo, Qt::Key_Home);
  for (int i = 0; i < index; ++i)
    QTest::keyClick(combo, Qt::Key_Down);
}

QImage IconImage(const QIcon& icon) {
  // A fixed 24×24 rendering, so two icons can be compared as images pixel by pixel.
  return icon.pixmap(QSize(24, 24)).toImage();
}

void Drop(QWidget* target, const QStringList& files) {
  // The drag enter must be accepted before the drop is sent, as a real drag would do. The MIME
  // data is deleted only after both events have been delivered.
  auto* mime = new QMimeData;
  QList<QUrl> urls;
  for (const QString& file : files)
    urls.append(QUrl::fromLocalFile(file));
  mime->setUrls(urls);
  QVERIFY(mime->hasFormat(QStringLiteral("text/uri-list")));
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  // If the target refuses the drag enter, the drop is never tried.
  QVERIFY(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  QVERIFY(drop.isAccepted());
  delete mime;
  // Dropped files are added between the window's events.
  if (auto* window = qobject_cast<ui::TFormMain*>(target))
    QTRY_COMPARE_WITH_TIMEOUT(window->FilesWaitingToBeAdded(), 0, 30000);
}

}  // namespace

// Each slot below is one test. QTest runs init() before each of them, so every test starts with no
// settings file, as on a first start.
class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  // Holds the temporary data folder for the whole run. The settings file lies inside it and goes
  // away with it.
  QTemporaryDir data_home_;
  std::string settings_file_;
  // The application-wide arrow-key hook. As a member it outlives every window that the tests
  // create.
  ui::TArrowKeyHook hook_;

  // Shows a window that reads and writes the test settings file. It returns nullptr if the window
  // is never exposed, and callers check that with QVERIFY.
  std::unique_ptr<ui::TFormMain> NewWindow() {
    auto window = std::make_unique<ui::TFormMain>(settings_file_);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    return window;
  }

  void RemoveSettingsFile() { fs::remove(settings_file_); }

 private slots:
  void initTestCase() {
    QVERIFY(data_home_.isValid());
    // XDG_DATA_HOME is set before the settings file name is derived, so the name points inside the
    // temporary folder.
    qputenv("XDG_DATA_HOME", data_home_.path().toUtf8());
    settings_file_ = common::SettingsFileName(common::kGuiExecutableName);
    // rfind at position 0 is a prefix test. It proves that no test can write to the user's real
    // settings.
    QVERIFY(settings_file_.rfind(data_home_.path().toStdString(), 0) == 0);
    qApp->installEventFilter(&hook_);
  }

  // Removing the file before each test makes the next window start from its defaults.
  void init() { RemoveSettingsFile(); }

  void firstStartShowsTheDefaultsAndWritesTheFileOnClose() {
    auto window = NewWindow();
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("Quillmark"));
    QCOMPARE(window->WatermarkPage->ComboBoxWatermarkPosition->currentText(),
             QStringLiteral("Bottom Right"));
    QCOMPARE(window->ResizePage->ComboBoxResizeResampler->currentText(), QStringLiteral("Lanczos"));
    QCOMPARE(window->ResizePage->ComboBoxResizeResampler->count(), 14);
    QVERIFY(window->ThumbnailView());
    // The thumbnails button starts checked and the report button does not. This is why a later
    // test expects ListerViewModeThumbs to be false after clicking Report.
    QVERIFY(window->ToolButtonThumbnails->isChecked());
    QVERIFY(!window->ToolButtonReport->isChecked());
    QCOMPARE(window->EditOutputFolder->text().toStdString(),
             common::SpecialFolderPath(common::SpecialFolder::MyPictures));
    QCOMPARE(window->PageControlActions->currentIndex(), 0);
    QCOMPARE(window->OutputPage->TrackBarJPEGCompression->value(), 99);
    QCOMPARE(window->OutputPage->LabelJPEGCompressionQualityValue->text(), QStringLiteral("99%"));
    // Process stays disabled while the file list is empty.
    QVERIFY(!window->ButtonProcess->isEnabled());
    for (QCheckBox* box :
         {window->ExifPage->CheckBoxEXIFCopyright, window->ExifPage->CheckBoxEXIFAuthor,
          window->ExifPage->CheckBoxEXIFKeywords, window->ExifPage->CheckBoxEXIFComment,
          window->ExifPage->CheckBoxEXIFTitle, window->ExifPage->CheckBoxEXIFSubject,
          window->ExifPage->CheckBoxEXIFDescription})
      QVERIFY(!box->isChecked());
    QCOMPARE(window->ProfileFromControls().EditWaterMarkImage, std::string("Select..."));
    QCOMPARE(window->PageControlActions->tabText(0), QStringLiteral("Change EXIF information   "));
    QCOMPARE(window->PageControlActions->tabText(5),
             QStringLiteral("Output image format options   "));
    QCOMPARE(window->OrientationPage->CheckBoxChangeOrientation->text(),
             QStringLiteral("Change orientation "));
    QCOMPARE(window->OrientationPage->ComboBoxManualOrientation->itemText(5),
             QStringLiteral("Mirror hotizontal and rotate 90°"));

    // Closing is what writes the settings file, so the checks below read what close() saved.
    window->close();
    const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(settings_file_);
    QVERIFY(bytes.size() > 2);
    // 0xFF 0xFE is the little-endian UTF-16 byte order mark, so the file is written as UTF-16LE.
    QCOMPARE(int(bytes[0]), 0xFF);
    QCOMPARE(int(bytes[1]), 0xFE);
    // The "Settings" section written on a first start holds 61 entries.
    QCOMPARE(common::IniFile(settings_file_).ReadSection("Settings").size(), size_t{61});
  }

  void everyOptionChangedThroughItsControlComesBack() {
    // The text mixes characters outside Latin-1, so a field that narrows or re-encodes text would
    // show up in the diff.
    const QString text = QString::fromUtf8("Łódź 東京 © ✓");
    core::TBatchProfile expected;
    {
      auto window = NewWindow();
      QVERIFY(window);
      ui::TFormMain& w = *window;
      Click(w.ExifPage->CheckBoxChangeEXIF);
      const std::pair<QCheckBox*, QLineEdit*> fields[] = {
          {w.ExifPage->CheckBoxEXIFCopyright, w.ExifPage->EditEXIFCopyright},
          {w.ExifPage->CheckBoxEXIFAuthor, w.ExifPage->EditEXIFAuthor},
          {w.ExifPage->CheckBoxEXIFKeywords, w.ExifPage->EditEXIFKeywords},
          {w.ExifPage->CheckBoxEXIFComment, w.ExifPage->EditEXIFComment},
          {w.ExifPage->CheckBoxEXIFTitle, w.ExifPage->EditEXIFTitle},
          {w.ExifPage->CheckBoxEXIFSubject, w.ExifPage->EditEXIFSubject},
          {w.ExifPage->CheckBoxEXIFDescription, w.ExifPage->EditEXIFDescription}};
      // Each field gets its own suffix, 1 to 7. A value stored under the wrong key would then
      // differ and be named.
      int n = 0;
      for (const auto& [check, edit] : fields) {
        Click(check);
        TypeInto(edit, text + QString::number(++n));
      }
      w.PageControlActions->setCurrentIndex(1);
      Click(w.WatermarkPage->CheckBoxWatermark);
      TypeInto(w.WatermarkPage->EditWaterMarkText, text);
      // The shadow box starts checked (the font preview test shows Shadow() true at first), so
      // this click turns it off, matching the expected false.
      Click(w.WatermarkPage->CheckBoxWatermarkShadow);
      Choose(w.WatermarkPage->ComboBoxWatermarkPosition, 5);
      TypeInto(w.WatermarkPage->SpinEditWatermarkXOffset, -17);
      TypeInto(w.WatermarkPage->SpinEditWatermarkYOffset, 42);
      TypeInto(w.WatermarkPage->SpinEditOpacity, 128);
      // The font dialog, answered as a user would.
      QTimer answer;
      answer.setInterval(20);
      QFont chosen(QStringLiteral("Liberation Serif"));
      chosen.setPointSize(20);
      chosen.setItalic(true);
      connect(&answer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget())) {
          dialog->setCurrentFont(chosen);
          dialog->accept();
        }
      });
      answer.start();
      Click(w.WatermarkPage->ButtonWatermarkFont);
      // Stopped right after the click, so no later modal dialog is answered by this timer.
      answer.stop();
      QCOMPARE(w.WatermarkPage->WatermarkFont().Name, std::string("Liberation Serif"));
      QCOMPARE(w.WatermarkPage->WatermarkFont().Size, 20);
      QCOMPARE(w.WatermarkPage->WatermarkFont().Style, int32_t{core::fsItalic});
      // The colour dialog; the button and the preview show the colour at once.
      QCOMPARE(IconColor(w.WatermarkPage->ButtonWatermarkColor), QColor(Qt::white));
      {
        const ColorDialogAnswer colour(QColor(0x20, 0x80, 0xC0));
        Click(w.WatermarkPage->ButtonWatermarkColor);
        QVERIFY(colour.answered);
      }
      // In the 0x00BBGGRR layout, R 0x20, G 0x80 and B 0xC0 give 0xC08020.
      QCOMPARE(w.WatermarkPage->WatermarkFont().Color, uint32_t{0xC08020});
      // Changing the colour keeps the font name chosen earlier.
      QCOMPARE(w.WatermarkPage->WatermarkFont().Name, std::string("Liberation Serif"));
      QCOMPARE(IconColor(w.WatermarkPage->ButtonWatermarkColor), QColor(0x20, 0x80, 0xC0));
      QCOMPARE(w.WatermarkPage->FontPreview->TextColor(), QColor(0x20, 0x80, 0xC0));
      // Size by the picture, and a margin in both units (the one chosen last counts).
      QVERIFY(!w.WatermarkPage->SpinEditWatermarkSizePercent->isEnabled());
      Click(w.WatermarkPage->CheckBoxWatermarkSizeRelative);
      QVERIFY(w.WatermarkPage->SpinEditWatermarkSizePercent->isEnabled());
      // The percent spin box is enabled only once the size follows the picture. It is typed into
      // after the click that enabled it.
      TypeInto(w.WatermarkPage->SpinEditWatermarkSizePercent, QStringLiteral("2.5"));
      QVERIFY(!w.WatermarkPage->SpinEditWatermarkMargin->isHidden());
      QVERIFY(w.WatermarkPage->SpinEditWatermarkMarginPercent->isHidden());
      TypeInto(w.WatermarkPage->SpinEditWatermarkMargin, 12);
      // Unit 1 switches the margin to percent: the pixel box hides and the percent box shows. Both
      // values are stored.
      Choose(w.WatermarkPage->ComboBoxWatermarkMarginUnit, 1);
      QVERIFY(w.WatermarkPage->SpinEditWatermarkMargin->isHidden());
      QVERIFY(!w.WatermarkPage->SpinEditWatermarkMarginPercent->isHidden());
      TypeInto(w.WatermarkPage->SpinEditWatermarkMarginPercent, QStringLiteral("1.25"));
      Click(w.WatermarkPage->RadioButtonWatermarkImage);
      TypeInto(w.WatermarkPage->EditWaterMarkImage, QStringLiteral("/pictures/mark.png"));
      Click(w.WatermarkPage->CheckBoxWatermarkImageScale);
      TypeInto(w.WatermarkPage->SpinEditWatermarkImageScalePercent, QStringLiteral("12.5"));

      w.PageControlActions->setCurrentIndex(2);
      Click(w.ResizePage->CheckBoxResizeImages);
      TypeInto(w.ResizePage->SpinEditResizeWidth, 800);
      TypeInto(w.ResizePage->SpinEditResizeHeight, 600);
      Choose(w.ResizePage->ComboBoxResizeResampler, 3);
      QVERIFY(!w.ResizePage->CheckBoxFastJPEGDecoding->isChecked());
      QVERIFY(w.ResizePage->CheckBoxFastJPEGDecoding->isEnabled());
      QCOMPARE(w.ResizePage->CheckBoxFastJPEGDecoding->text(),
               QStringLiteral("Fast JPEG decoding when shrinking"));
      Click(w.ResizePage->CheckBoxFastJPEGDecoding);
      w.PageControlActions->setCurrentIndex(3);
      Click(w.RenamePage->CheckBoxRenameFileNames);
      TypeInto(w.RenamePage->EditFileNameTemplate, QStringLiteral("{n}_{o}{e}"));
      TypeInto(w.RenamePage->SpinEditStartIndexingFrom, 7);
      w.PageControlActions->setCurrentIndex(4);
      Click(w.OrientationPage->CheckBoxChangeOrientation);
      Click(w.OrientationPage->RadioButtonOrientationManual);
      Choose(w.OrientationPage->ComboBoxManualOrientation, 4);
      w.PageControlActions->setCurrentIndex(5);
      Click(w.OutputPage->RadioButtonOutputTIFF);
      Choose(w.OutputPage->ComboBoxTIFFCompressionMode, 2);
      w.OutputPage->TrackBarJPEGCompression->setFocus();
      QTest::keyClick(w.OutputPage->TrackBarJPEGCompression, Qt::Key_Left);  // 99 -> 98
      // The expected value is false after one click, so this PNG box starts checked.
      Click(w.OutputPage->CheckBoxPNGBestCompression);
      Click(w.OutputPage->CheckBoxPNGInterlaced);
      Click(w.OutputPage->CheckBoxBMPRLE);
      Click(w.ToolButtonReport);
      TypeInto(w.EditOutputFolder, text);
      // The first pane is set to 500 pixels, which comes back as BrowserWidth 500.
      w.Splitter1->setSizes({500, w.Splitter1->width() - 500});
      // The page left current on close is stored as ActionIndex, here 4.
      w.PageControlActions->setCurrentIndex(4);

      expected.CheckBoxChangeEXIF = true;
      expected.EditEXIFCopyright = (text + "1").toStdString();
      expected.EditEXIFAuthor = (text + "2").toStdString();
      expected.EditEXIFKeywords = (text + "3").toStdString();
      expected.EditEXIFComment = (text + "4").toStdString();
      expected.EditEXIFTitle = (text + "5").toStdString();
      expected.EditEXIFSubject = (text + "6").toStdString();
      expected.EditEXIFDescription = (text + "7").toStdString();
      expected.CheckBoxEXIFCopyright = expected.CheckBoxEXIFAuthor = true;
      expected.CheckBoxEXIFKeywords = expected.CheckBoxEXIFComment = true;
      expected.CheckBoxEXIFTitle = expected.CheckBoxEXIFSubject = true;
      expected.CheckBoxEXIFDescription = true;
      expected.CheckBoxWatermark = true;
      expected.RadioButtonWaterMarkText = false;
      expected.RadioButtonWatermarkImage = true;
      expected.EditWaterMarkText = text.toStdString();
      expected.EditWaterMarkImage = "/pictures/mark.png";
      expected.ComboBoxWatermarkPosition = 5;
      expected.WatermarkFontName = "Liberation Serif";
      expected.WatermarkFontSize = 20;
      expected.WatermarkFontStyle = core::fsItalic;
      expected.WatermarkFontColor = 0xC08020;
      expected.CheckBoxWatermarkSizeRelative = true;
      expected.SpinEditWatermarkSizePercent = 2.5;
      expected.SpinEditWatermarkMargin = 12;
      // The margin unit chosen last was percent, so relative is true, while the pixel margin of 12
      // is still kept.
      expected.WatermarkMarginRelative = true;
      expected.SpinEditWatermarkMarginPercent = 1.25;
      expected.CheckBoxWatermarkImageScale = true;
      expected.SpinEditWatermarkImageScalePercent = 12.5;
      expected.CheckBoxWatermarkShadow = false;
      expected.SpinEditWatermarkXOffset = -17;
      expected.SpinEditWatermarkYOffset = 42;
      expected.SpinEditOpacity = 128;
      expected.CheckBoxRenameFileNames = true;
      expected.EditFileNameTemplate = "{n}_{o}{e}";
      expected.SpinEditStartIndexingFrom = 7;
      expected.CheckBoxResizeImages = true;
      expected.SpinEditResizeWidth = 800;
      expected.SpinEditResizeHeight = 600;
      expected.ComboBoxResizeResampler = 3;
      expected.CheckBoxFastJPEGDecoding = true;
      expected.CheckBoxChangeOrientation = true;
      expected.RadioButtonChangeOrientationOnEXIF = false;
      expected.RadioButtonOrientationManual = true;
      expected.ComboBoxManualOrientation = 4;
      expected.ListerViewModeThumbs = false;
      expected.EditOutputFolder = text.toStdString();
      expected.ActionIndex = 4;
      expected.RadioButtonOutputJPEG = false;
      expected.RadioButtonOutputTIFF = true;
      expected.TrackBarJPEGCompression = 98;
      expected.CheckBoxPNGBestCompression = false;
      expected.CheckBoxPNGInterlaced = true;
      expected.CheckBoxBMPRLE = true;
      expected.ComboBoxTIFFCompressionMode = 2;
      expected.BrowserWidth = 500;
      // The controls are compared before closing, so a difference here is in reading the controls,
      // not in the file.
      const QStringList before_close = ProfileDiff(w.ProfileFromControls(), expected);
      QVERIFY2(before_close.isEmpty(), qPrintable(before_close.join(", ")));
      w.close();
    }
    // Reads the file that close() just wrote. A difference here points to saving or loading, not
    // to the controls.
    const core::TBatchProfile stored = core::LoadBatchProfile(settings_file_);
    QStringList diff = ProfileDiff(stored, expected);
    QVERIFY2(diff.isEmpty(), qPrintable("file: " + diff.join(", ")));

    // A fresh window loads the same file, so this checks that every control is set back from it.
    auto again = NewWindow();
    QVERIFY(again);
    diff = ProfileDiff(again->ProfileFromControls(), expected);
    QVERIFY2(diff.isEmpty(), qPrintable("window: " + diff.join(", ")));
    QVERIFY(again->ToolButtonReport->isChecked());
    // The label follows the slider's loaded value and is not only set on a user move.
    QCOMPARE(again->OutputPage->LabelJPEGCompressionQualityValue->text(), QStringLiteral("98%"));
    QCOMPARE(IconColor(again->WatermarkPage->ButtonWatermarkColor), QColor(0x20, 0x80, 0xC0));
    // A stored percent unit hides the pixel margin box again on start.
    QVERIFY(again->WatermarkPage->SpinEditWatermarkMargin->isHidden());
    QCOMPARE(again->WatermarkPage->SpinEditWatermarkMarginPercent->value(), 1.25);

    // The command line reads the same file into the same batch settings.
    core::TProcessSettings from_window, from_file;
    // Both settings come from the same file, one through the window's controls and one loaded
    // directly, and both go through the same conversion. Equal results mean a command-line run on
    // this file uses the batch the window shows.
    core::FillProcessSettings(again->ProfileFromControls(), from_window);
    core::FillProcessSettings(core::LoadBatchProfile(settings_file_), from_file);
    diff = SettingsDiff(from_window, from_file);
    QVERIFY2(diff.isEmpty(), qPrintable(diff.join(", ")));
    QCOMPARE(from_file.OutputFormat, core::ofTIFF);
    QCOMPARE(from_file.EXIFAuthor, (text + "2").toStdString());
    again->close();
  }

  void enablingRulesAndPageIcons() {
    auto window = NewWindow();
    QVERIFY(window);
    ui::TFormMain& w = *window;
    // Pages 0 to 4 show the off or on icon according to their main switch, and page 5, the output
    // page, always shows the settings icon.
    const QImage off = IconImage(ui::ProgramIcon("03CLEAR"));
    const QImage on = IconImage(ui::ProgramIcon("06CHECK"));
    const QImage settings = IconImage(ui::ProgramIcon("07SETTINGS"));
    QVERIFY(!off.isNull() && !on.isNull() && !settings.isNull());
    // The icons must differ, otherwise the equality checks below could pass for the wrong icon.
    QVERIFY(off != on && on != settings);
    for (int page = 0; page < 5; ++page)
      QCOMPARE(IconImage(w.PageControlActions->tabIcon(page)), off);
    QCOMPARE(IconImage(w.PageControlActions->tabIcon(5)), settings);

    // Exif: the switch rules the field check boxes, each edit also needs its own box.
    Click(w.ExifPage->CheckBoxChangeEXIF);
    QCOMPARE(IconImage(w.PageControlActions->tabIcon(0)), on);
    Click(w.ExifPage->CheckBoxEXIFAuthor);
    QVERIFY(w.ExifPage->EditEXIFAuthor->isEnabled());
    // The Title edit stays disabled because its own box is unchecked, even though the switch is
    // on.
    QVERIFY(!w.ExifPage->EditEXIFTitle->isEnabled());
    Click(w.ExifPage->CheckBoxChangeEXIF);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{w.ExifPage->CheckBoxEXIFAuthor, w.ExifPage->EditEXIFAuthor,
                                         w.ExifPage->CheckBoxEXIFTitle, w.ExifPage->EditEXIFTitle})
      QVERIFY(!widget->isEnabled());
    QCOMPARE(IconImage(w.PageControlActions->tabIcon(0)), off);
    // Turning the switch back on restores each edit from its own box: Author was left checked,
    // Comment never was.
    Click(w.ExifPage->CheckBoxChangeEXIF);
    QVERIFY(w.ExifPage->EditEXIFAuthor->isEnabled());
    QVERIFY(!w.ExifPage->EditEXIFComment->isEnabled());

    // Watermark by picture: text side off, picture side on; previews wait for a selected row.
    w.PageControlActions->setCurrentIndex(1);
    // The picture radio is disabled until the watermark switch is on.
    QVERIFY(!w.WatermarkPage->RadioButtonWatermarkImage->isEnabled());
    Click(w.WatermarkPage->CheckBoxWatermark);
    Click(w.WatermarkPage->RadioButtonWatermarkImage);
    for (QWidget* widget : std::initializer_list<QWidget*>{
             w.WatermarkPage->EditWaterMarkText, w.WatermarkPage->ButtonWatermarkFont,
             w.WatermarkPage->ButtonWatermarkColor, w.WatermarkPage->CheckBoxWatermarkShadow,
             w.WatermarkPage->LabelFontPreview, w.WatermarkPage->FontPreview,
             w.WatermarkPage->CheckBoxWatermarkSizeRelative,
             w.WatermarkPage->SpinEditWatermarkSizePercent, w.WatermarkPage->ButtonWatermarkPreview,
             w.WatermarkPage->SpinEditWatermarkImageScalePercent})
      QVERIFY2(!widget->isEnabled(), qPrintable(widget->objectName()));
    QVERIFY(w.WatermarkPage->EditWaterMarkImage->isEnabled());
    QVERIFY(w.WatermarkPage->ButtonWatermarkImageSpecify->isEnabled());
    QVERIFY(w.WatermarkPage->CheckBoxWatermarkImageScale->isEnabled());
    Click(w.WatermarkPage->CheckBoxWatermarkImageScale);
    QVERIFY(w.WatermarkPage->SpinEditWatermarkImageScalePercent->isEnabled());
    QCOMPARE(IconImage(w.PageControlActions->tabIcon(1)), on);
    // The margin goes with the edge positions; Center has none.
    QVERIFY(w.WatermarkPage->SpinEditWatermarkMargin->isEnabled() &&
            w.WatermarkPage->ComboBoxWatermarkMarginUnit->isEnabled());
    // The position enum value is used directly as the combo index, so this relies on the two
    // having the same order.
    Choose(w.WatermarkPage->ComboBoxWatermarkPosition, core::wpCenter);
    QVERIFY(!w.WatermarkPage->SpinEditWatermarkMargin->isEnabled() &&
            !w.WatermarkPage->ComboBoxWatermarkMarginUnit->isEnabled());
    Choose(w.WatermarkPage->ComboBoxWatermarkPosition, core::wpCenterTop);
    QVERIFY(w.WatermarkPage->SpinEditWatermarkMargin->isEnabled());

    w.PageControlActions->setCurrentIndex(4);
    Click(w.OrientationPage->CheckBoxChangeOrientation);
    QVERIFY(!w.OrientationPage->ComboBoxManualOrientation->isEnabled());
    Click(w.OrientationPage->RadioButtonOrientationManual);
    QVERIFY(w.OrientationPage->ComboBoxManualOrientation->isEnabled());
    // The preview stays disabled while no row in the list is selected.
    QVERIFY(!w.OrientationPage->ButtonPreviewChangeOrientation->isEnabled());

    w.PageControlActions->setCurrentIndex(2);
    QVERIFY(!w.ResizePage->SpinEditResizeWidth->isEnabled());
    Click(w.ResizePage->CheckBoxResizeImages);
    QVERIFY(w.ResizePage->SpinEditResizeWidth->isEnabled() &&
            w.ResizePage->LabelResamplerNote->isEnabled());
    w.PageControlActions->setCurrentIndex(3);
    QVERIFY(!w.RenamePage->EditFileNameTemplate->isEnabled());
    Click(w.RenamePage->CheckBoxRenameFileNames);
    QVERIFY(w.RenamePage->EditFileNameTemplate->isEnabled() &&
            w.RenamePage->SpinEditStartIndexingFrom->isEnabled());
    for (int page = 0; page < 5; ++page)
      QCOMPARE(IconImage(w.PageControlActions->tabIcon(page)), on);
    QCOMPARE(IconImage(w.PageControlActions->tabIcon(5)), settings);

    // Rows enable "Process"; a selected row enables both previews.
    QVERIFY(!w.ButtonProcess->isEnabled());
    // The dropped paths do not exist, yet they are listed and Process becomes enabled.
    Drop(&w, {QStringLiteral("/nowhere/a.jpg"), QStringLiteral("/nowhere/b.jpg")});
    QVERIFY(w.ButtonProcess->isEnabled());
    QVERIFY(!w.WatermarkPage->ButtonWatermarkPreview->isEnabled());
    w.Lister->item(1)->setSelected(true);
    QVERIFY(w.WatermarkPage->ButtonWatermarkPreview->isEnabled());
    QVERIFY(w.OrientationPage->ButtonPreviewChangeOrientation->isEnabled());
    // With the default start index the number is padded to four digits: 1 gives 0001. Typing 12
    // changes it to 0012.
    QCOMPARE(w.RenamePage->LabelFilenameTemplatePreviewValue->text(), QStringLiteral("a_0001.jpg"));
    TypeInto(w.RenamePage->SpinEditStartIndexingFrom, 12);
    QCOMPARE(w.RenamePage->LabelFilenameTemplatePreviewValue->text(), QStringLiteral("a_0012.jpg"));
    w.close();
  }

  void fontPreviewFollowsTheTextAndTheShadowBox() {
    auto window = NewWindow();
    QVERIFY(window);
    ui::TFormMain& w = *window;
    w.PageControlActions->setCurrentIndex(1);
    Click(w.WatermarkPage->CheckBoxWatermark);
    ui::TFontPreview& preview = *w.WatermarkPage->FontPreview;
    QCOMPARE(preview.Text(), w.WatermarkPage->EditWaterMarkText->text());
    // An empty text only clears the edit, so the loop below starts the preview from nothing.
    TypeInto(w.WatermarkPage->EditWaterMarkText, QString());
    for (const QString& expected :
         {QStringLiteral("Q"), QStringLiteral("Qu"), QStringLiteral("Qui")}) {
      // One key at a time. The preview must follow each keystroke, both in its stored text and in
      // the text it shows.
      QTest::keyClick(w.WatermarkPage->EditWaterMarkText, expected.back().toLatin1());
      QCOMPARE(preview.Text(), expected);
      QCOMPARE(preview.ShownText(), expected);
    }
    QVERIFY(preview.Shadow());
    QCOMPARE(preview.TextColor(), QColor(Qt::white));
    Click(w.WatermarkPage->CheckBoxWatermarkShadow);
    QVERIFY(!preview.Shadow());
    Click(w.WatermarkPage->CheckBoxWatermarkShadow);
    QVERIFY(preview.Shadow());
    // Colour and size follow the font: 8 points are 11 pixels, shown as they are.
    QCOMPARE(preview.TextFont().pixelSize(), 11);
    QCOMPARE(preview.ShownPixelSize(), 11);
    QCOMPARE(w.WatermarkPage->LabelFontPreviewScale->text(), QStringLiteral("actual size"));
    core::TWatermarkFont font = w.WatermarkPage->WatermarkFont();
    font.Color = 0x0000FF;  // red, as 0x00BBGGRR
    font.Size = 24;
    w.WatermarkPage->SetWatermarkFont(font);
    QCOMPARE(preview.TextColor(), QColor(Qt::red));
    QCOMPARE(preview.TextFont().pixelSize(), 32);
    // Too tall for its band: made smaller, and the caption says so.
    QVERIFY(preview.ShownPixelSize() < 32);
    QCOMPARE(w.WatermarkPage->LabelFontPreviewScale->text(),
             QStringLiteral("shown at %1 %").arg(qRound(preview.ShownScale() * 100)));
    // A size that follows the picture has no one size: the preview fills its bands.
    Click(w.WatermarkPage->CheckBoxWatermarkSizeRelative);
    QCOMPARE(w.WatermarkPage->LabelFontPreviewScale->text(),
             QStringLiteral("size follows the picture"));
    // In relative mode the preview is no longer bound to the font's 11 pixels and grows to fill
    // its bands.
    QVERIFY(preview.ShownPixelSize() > 11);
    Click(w.WatermarkPage->CheckBoxWatermarkSizeRelative);
    // Switching relative mode off goes back to the font's own 32 pixels.
    QCOMPARE(preview.TextFont().pixelSize(), 32);
    w.close();
  }

  // White, black and coloured text, small and large and long: each band shows the whole text,
  // in its colour, on a background it differs from.
  void fontPreviewShowsAnyColourWhole() {
    auto window = NewWindow();
    QVERIFY(window);
    ui::TFormMain& w = *window;
    w.PageControlActions->setCurrentIndex(1);
    Click(w.WatermarkPage->CheckBoxWatermark);
    const ui::TFontPreview& preview = *w.WatermarkPage->FontPreview;
    // Each case pairs the stored 0x00BBGGRR colour with the same colour as a QRgb. 0x0000FF is
    // red, 255,0,0.
    const struct {
      uint32_t color;  // 0x00BBGGRR
      QRgb rgb;
      int points;
      const char* text;
      bool shadow;
    } cases[] = {
        {0xFFFFFF, qRgb(255, 255, 255), 8, "Copyright \u00A9 2016 by My company", false},
        {0x000000, qRgb(0, 0, 0), 8, "Copyright \u00A9 2016 by My company", false},
        {0x0000FF, qRgb(255, 0, 0), 48, "Big", true},
        {0x00C000, qRgb(0, 192, 0), 20,
         "A watermark text far longer than the preview is wide, at twenty points", false},
        {0xFFFFFF, qRgb(255, 255, 255), 72, "Gjq|", true},
    };
    for (const auto& c : cases) {
      const QString text = QString::fromUtf8(c.text);
      TypeInto(w.WatermarkPage->EditWaterMarkText, text);
      // Clicks the shadow box only when its state differs, so each case ends with the shadow it
      // asks for.
      if (w.WatermarkPage->CheckBoxWatermarkShadow->isChecked() != c.shadow)
        Click(w.WatermarkPage->CheckBoxWatermarkShadow);
      core::TWatermarkFont font = w.WatermarkPage->WatermarkFont();
      // One fixed font name for all cases, so only colour, size and text change between them.
      font.Name = "DejaVu Sans";
      font.Color = c.color;
      font.Size = c.points;
      w.WatermarkPage->SetWatermarkFont(font);
      // Grabbed as RGB32, so pixels compare as plain opaque colours.
      const QImage image =
          w.WatermarkPage->FontPreview->grab().toImage().convertToFormat(QImage::Format_RGB32);
      QCOMPARE(image.size(), preview.size());
      for (const QRect& band : {preview.GreyBand(), preview.CheckBand()}) {
        // The grey band is plain grey 128. The check band is white with 214 grey squares, and both
        // count as background there.
        const bool grey = band == preview.GreyBand();
        const QColor ground = grey ? QColor(128, 128, 128) : QColor(255, 255, 255);
        const QColor ink_colour = QColor::fromRgb(c.rgb);
        // Ink: anything that is not the band's own background.
        int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1, coloured = 0;
        for (int y = band.top(); y <= band.bottom(); ++y) {
          for (int x = band.left(); x <= band.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            // Anti-aliased and shadow pixels pass this test too. They count toward the bounding
            // box, but not all of them count as coloured.
            if (p == ground || (!grey && p == QColor(214, 214, 214))) continue;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
            // Mostly covered: nearer the text's colour than the background in every channel.
            auto nearer = [](int value, int ink, int background) {
              // A channel where the ink equals the background cannot tell them apart, so it counts
              // as nearer. Example: red ink on grey, pixel 250,10,10: |250−255|=5 < |250−128|=122,
              // |10−0|=10 < |10−128|=118, so the pixel counts.
              return ink == background || std::abs(value - ink) < std::abs(value - background);
            };
            coloured += nearer(p.red(), ink_colour.red(), ground.red()) &&
                        nearer(p.green(), ink_colour.green(), ground.green()) &&
                        nearer(p.blue(), ink_colour.blue(), ground.blue());
          }
        }
        const QString where = text + (grey ? " on grey" : " on check");
        QVERIFY2(right >= 0, qPrintable(where));
        // Nothing touches the band's edges, so nothing was cut off.
        QVERIFY2(left > band.left() && right < band.right(), qPrintable(where));
        QVERIFY2(top > band.top() && bottom < band.bottom(), qPrintable(where));
        // White on the check pattern shows only by its shadow and edges; elsewhere the colour
        // is there.
        if (!(c.rgb == qRgb(255, 255, 255) && !grey)) QVERIFY2(coloured > 3, qPrintable(where));
      }
      // Outside relative mode the preview may shrink text but never enlarges it above actual size.
      QVERIFY(preview.ShownScale() <= 1);
    }
    w.close();
  }

  void arrowKeysGoOnlyToTheFocusedControl() {
    auto window = NewWindow();
    QVERIFY(window);
    ui::TFormMain& w = *window;
    w.PageControlActions->setCurrentIndex(1);
    Click(w.WatermarkPage->CheckBoxWatermark);
    int reached_parent = 0;
    // Counts the key presses that reach an object without stopping them. Installed on the spin
    // box's parent and on the window, it shows whether a key went past the focused control.
    struct Counter : QObject {
      int* count;
      explicit Counter(int* c) : count(c) {}
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) ++*count;
        return false;
      }
    } counter(&reached_parent);
    w.WatermarkPage->SpinEditWatermarkXOffset->parentWidget()->installEventFilter(&counter);
    w.installEventFilter(&counter);

    w.WatermarkPage->SpinEditWatermarkXOffset->setFocus();
    QTest::keyClick(w.WatermarkPage->SpinEditWatermarkXOffset, Qt::Key_Up);
    QTest::keyClick(w.WatermarkPage->SpinEditWatermarkXOffset, Qt::Key_Up);
    // The offset starts at 0 and two Up presses step it to 2.
    QCOMPARE(w.WatermarkPage->SpinEditWatermarkXOffset->value(), 2);
    // A line edit has no use for Up and Down and would pass them on to its parents; the hook
    // stops them at the edit. Left still moves its cursor.
    TypeInto(w.WatermarkPage->EditWaterMarkText, QStringLiteral("abc"));
    QTest::keyClick(w.WatermarkPage->EditWaterMarkText, Qt::Key_Up);
    QTest::keyClick(w.WatermarkPage->EditWaterMarkText, Qt::Key_Down);
    QTest::keyClick(w.WatermarkPage->EditWaterMarkText, Qt::Key_Left);
    // After typing "abc" the cursor is at 3. Up and Down leave it there, and Left moves it to 2.
    QCOMPARE(w.WatermarkPage->EditWaterMarkText->cursorPosition(), 2);
    QCOMPARE(QApplication::focusWidget(),
             static_cast<QWidget*>(w.WatermarkPage->EditWaterMarkText));
    // No key press at all reached a parent, including the spin box's Ups and the typing.
    QCOMPARE(reached_parent, 0);
    // An open drop-down list keeps its own arrow keys.
    QComboBox* combo = w.WatermarkPage->ComboBoxWatermarkPosition;
    combo->setFocus();
    const int before = combo->currentIndex();
    combo->showPopup();
    QTRY_VERIFY(QApplication::activePopupWidget());
    // With the popup open, Down moves to the next item and Return picks it, so the index goes up
    // by exactly one.
    QTest::keyClick(combo->view(), Qt::Key_Down);
    QTest::keyClick(combo->view(), Qt::Key_Return);
    QCOMPARE(combo->currentIndex(), before + 1);
    w.WatermarkPage->EditWaterMarkText->setFocus();
    // The counter is reset here, so only the Escape below is counted.
    reached_parent = 0;
    // Other keys are dispatched as usual: the edit ignores Escape and its parents see it.
    QTest::keyClick(w.WatermarkPage->EditWaterMarkText, Qt::Key_Escape);
    QVERIFY(reached_parent > 0);
    w.close();
  }

  void hintsBreakLinesWhereMarked() {
    auto window = NewWindow();
    QVERIFY(window);
    const QString hint = window->WatermarkPage->EditWaterMarkImage->toolTip();
    // The hint text marks its breaks. The shown tooltip must contain real line breaks and no
    // literal "/n/n".
    QVERIFY(!hint.contains(QLatin1String("/n/n")));
    QCOMPARE(hint, QStringLiteral("Specify a watermark picture.\nCreate a .png picture with alpha "
                                  "channel and use it here."));
    QCOMPARE(window->WatermarkPage->ButtonWatermarkImageSpecify->toolTip(), hint);
    // Then the settings, as the command line's dry run describes them, kept up to date.
    const QString process = window->ButtonProcess->toolTip();
    QVERIFY2(process.startsWith(QStringLiteral("Process the image list.\n\nSettings:\n")),
             qPrintable(process));
    QVERIFY2(process.contains(QStringLiteral("\n  watermark: off")), qPrintable(process));
    // Set directly rather than clicked. The tooltip is rebuilt when the next tooltip event
    // arrives.
    window->ResizePage->CheckBoxResizeImages->setChecked(true);
    window->ResizePage->SpinEditResizeWidth->setValue(800);
    window->ResizePage->SpinEditResizeHeight->setValue(600);
    // A tooltip event, as on hover, is what brings the Process tooltip up to date with the new
    // resize values.
    QHelpEvent hover(QEvent::ToolTip, QPoint(4, 4),
                     window->ButtonProcess->mapToGlobal(QPoint(4, 4)));
    QCoreApplication::sendEvent(window->ButtonProcess, &hover);
    const QString resized = window->ButtonProcess->toolTip();
    QVERIFY2(resized.contains(QStringLiteral("\n  resize: to fit 800x600 with ")),
             qPrintable(resized));
    window->close();
  }

  void listCommands() {
    auto window = NewWindow();
    QVERIFY(window);
    ui::TFormMain& w = *window;
    QStringList files;
    for (int i = 1; i <= 5; ++i)
      files.append(QStringLiteral("/pics/%1.jpg").arg(i));
    Drop(&w, files);
    // 2.jpg is already listed, so only the folder is added: 5 + 1 = 6 rows.
    Drop(&w, {files[1], QStringLiteral("/pics/folder")});  // a listed name is not added again
    QCOMPARE(w.Lister->count(), 6);
    // The row shows only the last part of the path.
    QCOMPARE(w.Lister->item(5)->text(), QStringLiteral("folder"));
    w.Lister->item(5)->setSelected(true);
    w.Lister->setFocus();
    QTest::keyClick(w.Lister, Qt::Key_Delete);
    // Delete removes only the selected row.
    QCOMPARE(w.Lister->count(), 5);
    w.Lister->item(1)->setSelected(true);
    w.Lister->item(2)->setSelected(true);
    // Rows 1 and 2, files 2 and 3, move above row 0 together and stay selected.
    Click(w.ToolButtonListMoveUp);
    auto names = [&] {
      QStringList order;
      for (const QString& name : w.FileNames())
        order.append(QFileInfo(name).baseName());
      return order.join(QString());
    };
    QCOMPARE(names(), QStringLiteral("23145"));
    QVERIFY(w.Lister->item(0)->isSelected() && w.Lister->item(1)->isSelected());
    Click(w.ToolButtonListMoveUp);  // the first row is selected: nothing moves
    QCOMPARE(names(), QStringLiteral("23145"));
    Click(w.ToolButtonListMoveDown);
    Click(w.ToolButtonListMoveDown);
    // Each move shifts the selected pair by one row: 23145, then 12345, then 14235.
    QCOMPARE(names(), QStringLiteral("14235"));
    w.Lister->setFocus();
    QTest::keyClick(w.Lister, Qt::Key_Delete);
    // The two still-selected files, 2 and 3, are deleted.
    QCOMPARE(names(), QStringLiteral("145"));
    QVERIFY(w.ButtonProcess->isEnabled());
    Click(w.ToolButtonThumbnails);
    QCOMPARE(w.Lister->viewMode(), QListView::IconMode);
    // In icon mode the list shows thumbnails at 160×120.
    QCOMPARE(w.Lister->iconSize(), QSize(160, 120));
    Click(w.ToolButtonListClear);
    QCOMPARE(w.Lister->count(), 0);
    // An empty list disables Process again.
    QVERIFY(!w.ButtonProcess->isEnabled());
    w.close();
  }

  void settingsWindowOkCancelAndClose() {
    auto window = NewWindow();
    QVERIFY(window);
    ui::TFormSettings& s = *window->FormSettings();
    QCOMPARE(s.windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(s.ComboBoxDisplayScaling->currentText(), QStringLiteral("As Windows (Default)"));
    // As a user does: the menu opens the window modally, the choice is made inside it.
    auto in_settings_window = [&](const std::function<void()>& inside) {
      bool ran = false;
      QTimer poll;
      poll.setInterval(20);
      connect(&poll, &QTimer::timeout, [&] {
        if (ran || QApplication::activeModalWidget() != &s) return;
        ran = true;
        inside();
      });
      poll.start();
      window->MenuSettings->trigger();
      QVERIFY(ran);
      QVERIFY(!s.isVisible());
    };
    in_settings_window([&] {
      Choose(s.ComboBoxDisplayScaling, 3);
      Click(s.ButtonOK);
    });
    // Item 3 saves the stored value 144 once OK is pressed.
    QCOMPARE(core::ReadDisplayScaling(settings_file_), 144);

    in_settings_window([&] {
      Choose(s.ComboBoxDisplayScaling, 5);
      Click(s.ButtonCancel);
    });
    // After Cancel the list still shows the last choice, but nothing is written: the file keeps
    // 144.
    QCOMPARE(s.ComboBoxDisplayScaling->currentText(), QStringLiteral("150%"));
    QCOMPARE(core::ReadDisplayScaling(settings_file_), 144);

    in_settings_window([&] {
      Choose(s.ComboBoxDisplayScaling, 1);
      s.close();  // the title bar: neither saves nor reloads
    });
    // The title bar close likewise leaves the list on its last choice, 100%, and writes nothing.
    QCOMPARE(s.ComboBoxDisplayScaling->currentText(), QStringLiteral("100%"));
    QCOMPARE(core::ReadDisplayScaling(settings_file_), 144);

    // A stored value the list does not offer leaves the selection as it is.
    core::WriteDisplayScaling(settings_file_, 110);
    // 110 is not one of the list's values, so loading it leaves the current item, 100%, unchanged.
    s.LoadSettings();
    QCOMPARE(s.ComboBoxDisplayScaling->currentText(), QStringLiteral("100%"));
    // Closing the main window keeps the "Display" section.
    window->close();
    // The main window saves its own settings on close but leaves the Display value 110 as written.
    QCOMPARE(core::ReadDisplayScaling(settings_file_), 110);
  }

  void failedSaveOnCloseIsShown() {
    QTemporaryDir dir;
    // A regular file whose path is then used as a folder, so the settings file below it cannot be
    // written.
    const std::string blocker = (fs::path(dir.path().toStdString()) / "file").string();
    std::ofstream(blocker) << "x";
    ui::TFormMain window(blocker + "/quillmark.ini");
    window.show();
    // The catcher starts after show() and before close(), so it sees only boxes shown while
    // saving.
    MessageBoxCatcher catcher;
    window.close();
    QCOMPARE(catcher.texts.size(), 1);
    QVERIFY2(catcher.texts[0].contains(QString::fromStdString("Unable to write to " + blocker)),
             qPrintable(catcher.texts[0]));
  }

  void processChecksTheWatermarkPictureAndTheFolder() {
    auto window = NewWindow();
    QVERIFY(window);
    ui::TFormMain& w = *window;
    QTemporaryDir dir;
    Drop(&w, {QStringLiteral("/nowhere/a.jpg")});
    Click(w.WatermarkPage->CheckBoxWatermark);
    Click(w.WatermarkPage->RadioButtonWatermarkImage);
    {
      MessageBoxCatcher catcher;
      Click(w.ButtonProcess);
      // The check for a chosen picture with an empty name comes first and shows exactly this one
      // message.
      QCOMPARE(catcher.texts,
               QStringList{QStringLiteral("Error: You have selected to use a watermark image but "
                                          "no image has been specified!\nPlease specify a "
                                          "watermark image first!")});
    }
    TypeInto(w.WatermarkPage->EditWaterMarkImage, QStringLiteral("/nowhere/mark.png"));
    {
      MessageBoxCatcher catcher;
      Click(w.ButtonProcess);
      QCOMPARE(catcher.texts.size(), 1);
      // The path exists as text now but not on disk, so the next check reports it. Both texts are
      // trimmed before comparing.
      QCOMPARE(catcher.texts[0].trimmed(),
               QStringLiteral("Error: Watermark image:\n/nowhere/mark.png\nNot found!"));
    }
    // The watermark is turned off so its picture check no longer stops the run, which leaves the
    // folder check to fail.
    Click(w.WatermarkPage->CheckBoxWatermark);
    const QString blocked = dir.filePath(QStringLiteral("file"));
    std::ofstream(blocked.toStdString()) << "x";
    // The output folder lies below a regular file, so it cannot be created.
    TypeInto(w.EditOutputFolder, blocked + QStringLiteral("/out"));
    {
      MessageBoxCatcher catcher;
      Click(w.ButtonProcess);
      QCOMPARE(catcher.texts.size(), 1);
      QCOMPARE(catcher.texts[0].trimmed(),
               QStringLiteral("Error: Creating folder:\n") + blocked + QStringLiteral("/out"));
    }
    // Each failed check stopped before the batch began, so its progress view was never shown.
    QVERIFY(!w.Driver().View().WindowVisible);
    w.close();
  }

  void batchFromTheWindowMatchesTheCommandLine() {
    const fs::path corpus = testsupport::TestDataDir();
    // Real pictures are needed for byte-level comparison. Without the corpus the test is skipped,
    // not failed.
    if (corpus.empty()) QSKIP("real-file corpus not found (set QUILLMARK_TESTDATA)");
    const QStringList inputs = {
        QString::fromStdString((corpus / "orientation" / "Landscape_6.jpg").string()),
        QString::fromStdString((corpus / "orientation" / "Portrait_8.jpg").string()),
        QString::fromStdString(
            (corpus / "large" / "canon-powershot-sx150is_IMG_1040.jpg").string())};
    QTemporaryDir out;
    const fs::path window_out = fs::path(out.path().toStdString()) / "window";
    const fs::path cli_out = fs::path(out.path().toStdString()) / "cli";
    {
      auto window = NewWindow();
      QVERIFY(window);
      ui::TFormMain& w = *window;
      Click(w.ExifPage->CheckBoxChangeEXIF);
      Click(w.ExifPage->CheckBoxEXIFAuthor);
      TypeInto(w.ExifPage->EditEXIFAuthor, QString::fromUtf8("Łódź 東京 © ✓"));
      w.PageControlActions->setCurrentIndex(1);
      Click(w.WatermarkPage->CheckBoxWatermark);
      TypeInto(w.WatermarkPage->EditWaterMarkText, QString::fromUtf8("© Quillmark ✓"));
      // Sized and placed by each picture, in a colour of its own.
      Click(w.WatermarkPage->CheckBoxWatermarkSizeRelative);
      TypeInto(w.WatermarkPage->SpinEditWatermarkSizePercent, QStringLiteral("4.5"));
      Choose(w.WatermarkPage->ComboBoxWatermarkMarginUnit, 1);
      TypeInto(w.WatermarkPage->SpinEditWatermarkMarginPercent, QStringLiteral("2"));
      core::TWatermarkFont font = w.WatermarkPage->WatermarkFont();
      // In the 0x00BBGGRR layout this is R 0xF0, G 0x70, B 0x30.
      font.Color = 0x3070F0;
      w.WatermarkPage->SetWatermarkFont(font);
      w.PageControlActions->setCurrentIndex(2);
      Click(w.ResizePage->CheckBoxResizeImages);
      TypeInto(w.ResizePage->SpinEditResizeWidth, 640);
      TypeInto(w.ResizePage->SpinEditResizeHeight, 480);
      w.PageControlActions->setCurrentIndex(4);
      Click(w.OrientationPage->CheckBoxChangeOrientation);
      w.PageControlActions->setCurrentIndex(3);
      Click(w.RenamePage->CheckBoxRenameFileNames);
      TypeInto(w.EditOutputFolder, QString::fromStdString(window_out.string()));
      Drop(&w, inputs);
      Click(w.ButtonProcess);
      // Waits up to 120 seconds for the batch, then expects all three files processed and the
      // progress view shown.
      QVERIFY(QTest::qWaitFor([&] { return w.Driver().Finished(); }, 120000));
      QCOMPARE(w.Driver().Counts().Ok, 3);
      QVERIFY(w.Driver().View().WindowVisible);
      // Closing writes the window's settings to the file, which the command line reads below.
      w.close();
    }
    // The command line uses the same settings file and its own output folder, so the two sets of
    // results can be compared file by file.
    std::string args = "process --settings " + testsupport::ShellQuote(settings_file_) + " -o " +
                       testsupport::ShellQuote(cli_out.string());
    for (const QString& input : inputs)
      args += " " + testsupport::ShellQuote(input.toStdString());
    const testsupport::CommandResult cli = testsupport::RunCli(args);
    QVERIFY2(cli.status == 0, cli.err.c_str());
    int compared = 0;
    // Every file the window wrote must have a byte-identical twin of the same name from the
    // command line.
    for (const auto& entry : fs::directory_iterator(window_out)) {
      const fs::path twin = cli_out / entry.path().filename();
      QVERIFY2(fs::exists(twin), twin.c_str());
      QVERIFY2(testsupport::ReadFileBytes(entry.path()) == testsupport::ReadFileBytes(twin),
               entry.path().c_str());
      ++compared;
    }
    // Three inputs give three outputs. The name Landscape_6_0001.jpg shows the renaming with its
    // four-digit index from 1.
    QCOMPARE(compared, 3);
    QVERIFY(fs::exists(window_out / "Landscape_6_0001.jpg"));
  }
};

// Creates the QApplication and runs the slots in the order they are declared, with init() before
// each.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
