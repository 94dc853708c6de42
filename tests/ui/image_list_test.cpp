// The image list of the main window over real widgets and events: 500 dropped files with their
// thumbnails (upright, broken ones marked, a second run served by the folder's cache), clearing
// while thumbnails are made, the list commands against the model, the preview and its slideshow
// against the command line, the EXIF information window against the command line, and the
// loading progress window's "Cancel".
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/settings_file.h"
#include "gfx/bitmap32.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/dialog_helpers.h"
#include "tests/support/testdata.h"
#include "thumbs/thumbnail_creation.h"
#include "ui/exif_window.h"
#include "ui/list_thumbnails.h"
#include "ui/main_window.h"
#include "ui/pages/orientation_page.h"
#include "ui/pages/resize_page.h"
#include "ui/pages/watermark_page.h"
#include "ui/preview_window.h"
#include "ui/progress_window.h"

namespace {

using testsupport::HandleWhatIsQueued;

namespace fs = std::filesystem;

void Click(QAbstractButton* button) {
  QVERIFY2(button->isEnabled(), qPrintable(button->text()));
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// Drops local files on the window as the shell would (text/uri-list).
void Drop(QWidget* target, const QStringList& files) {
  QMimeData mime;
  QList<QUrl> urls;
  for (const QString& file : files)
    urls.append(QUrl::fromLocalFile(file));
  mime.setUrls(urls);
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QVERIFY(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  QVERIFY(drop.isAccepted());
}

void WaitUntilAdded(ui::TFormMain& w) {
  QTRY_COMPARE_WITH_TIMEOUT(w.FilesWaitingToBeAdded(), 0, 60000);
}

// Every thumbnail requested has come back and been put in place.
void WaitForThumbnails(ui::TFormMain& w, int timeout_ms = 120000) {
  QTRY_VERIFY_WITH_TIMEOUT(w.ImageListThumbnails().PendingCount() == 0, timeout_ms);
}

// The model and the widget show the same rows in the same order, each with its own picture.
void ExpectMirror(ui::TFormMain& w) {
  const core::TImageListModel& model = w.ListModel();
  QCOMPARE(w.Lister->count(), model.Count());
  for (int i = 0; i < model.Count(); ++i) {
    const core::TFileData& row = model.Row(i);
    const QListWidgetItem* item = w.Lister->item(i);
    QCOMPARE(item->data(Qt::UserRole).toString(), QString::fromStdString(row.FileName));
    QCOMPARE(item->text(), QString::fromStdString(core::FileNameCaption(row.FileName)));
    const QIcon expected = w.ThumbnailView() ? w.ImageListThumbnails().Icon(row.ThumbnailIndex)
                                             : w.SmallIcon(row.IconIndex);
    QCOMPARE(item->icon().cacheKey(), expected.cacheKey());
  }
}

QImage SlotImage(ui::TFormMain& w, int slot) {
  return w.ImageListThumbnails()
      .Icon(slot)
      .pixmap(QSize(160, 120))
      .toImage()
      .convertToFormat(QImage::Format_ARGB32);
}

// Mean colour difference where both are opaque, and the share of pixels whose opacity differs.
double MeanDifference(const QImage& a, const QImage& b, double* alpha_mismatch) {
  double sum = 0;
  int opaque = 0, mismatch = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb pa = a.pixel(x, y), pb = b.pixel(x, y);
      if ((qAlpha(pa) > 127) != (qAlpha(pb) > 127)) ++mismatch;
      if (qAlpha(pa) < 255 || qAlpha(pb) < 255) continue;
      sum += std::abs(qRed(pa) - qRed(pb)) + std::abs(qGreen(pa) - qGreen(pb)) +
             std::abs(qBlue(pa) - qBlue(pb));
      ++opaque;
    }
  *alpha_mismatch = static_cast<double>(mismatch) / (a.width() * a.height());
  return opaque == 0 ? 255.0 : sum / (3.0 * opaque);
}

QString Str(const fs::path& path) {
  return QString::fromStdString(path.string());
}

// Reads a message box that is about to be shown modally, then closes it.
class MessageBoxCatcher : public QObject {
 public:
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
  QStringList texts;

 private:
  QTimer timer_;
};

}  // namespace

class ImageListTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir data_home_;

  std::unique_ptr<ui::TFormMain> NewWindow() {
    auto window =
        std::make_unique<ui::TFormMain>(common::SettingsFileName(common::kGuiExecutableName));
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    return window;
  }

  static bool HaveCorpus() { return !testsupport::TestDataDir().empty(); }

 private slots:
  void initTestCase() {
    QVERIFY(data_home_.isValid());
    qputenv("XDG_DATA_HOME", data_home_.path().toUtf8());
  }

  void init() { fs::remove(common::SettingsFileName(common::kGuiExecutableName)); }

  void fiveHundredDroppedFilesGetTheirThumbnails() {
    if (!HaveCorpus()) QSKIP("real-file corpus not found (set QUILLMARK_TESTDATA)");
    testsupport::ScratchDir dir;
    // The corpus's pictures under many distinct names (hard links: same bytes, no copying).
    std::vector<fs::path> sources;
    for (const char* folder : {"orientation", "large", "other-formats", "psd", "tiff"})
      for (const fs::path& file : testsupport::CorpusFiles(
               folder, {".jpg", ".png", ".bmp", ".gif", ".tif", ".tiff", ".psd", ".tga"}))
        sources.push_back(file);
    QVERIFY(sources.size() > 20);
    QStringList dropped;
    std::map<QString, fs::path> source_of;
    for (int i = 0; dropped.size() < 498; ++i) {
      const fs::path& source = sources[static_cast<size_t>(i) % sources.size()];
      const fs::path name = dir / (std::to_string(i) + "_" + source.filename().string());
      std::error_code ec;
      fs::create_hard_link(source, name, ec);
      if (ec) fs::copy_file(source, name);
      dropped.append(Str(name));
      source_of[Str(name)] = source;
    }
    // One damaged picture (a JPEG cut after its first bytes) and one file that is no picture.
    const std::vector<unsigned char> jpeg =
        testsupport::ReadFileBytes(testsupport::TestFile("orientation/Landscape_1.jpg"));
    testsupport::WriteFileBytes(dir / "damaged.jpg",
                                std::vector<unsigned char>(jpeg.begin(), jpeg.begin() + 300));
    testsupport::WriteFileBytes(dir / "notes.jpg", {'h', 'e', 'l', 'l', 'o', '\n'});
    dropped.append(Str(dir / "damaged.jpg"));
    dropped.append(Str(dir / "notes.jpg"));
    QCOMPARE(dropped.size(), 500);

    std::map<QString, int> rendered_sources;
    int broken = 0;
    {
      auto window = NewWindow();
      QVERIFY(window);
      ui::TFormMain& w = *window;
      QVERIFY(w.ThumbnailView());
      Drop(&w, dropped);
      WaitUntilAdded(w);
      QCOMPARE(w.Lister->count(), 500);
      QCOMPARE(w.FileNames(), dropped);
      WaitForThumbnails(w);
      ExpectMirror(w);
      // Every slot holds its final picture; the two bad files show the broken picture.
      for (int i = 0; i < 500; ++i)
        QVERIFY(!w.ImageListThumbnails().Pending(w.ListModel().Row(i).ThumbnailIndex));
      QVERIFY(w.BrokenThumbnail(w.ListModel().Row(498).ThumbnailIndex));
      QVERIFY(w.BrokenThumbnail(w.ListModel().Row(499).ThumbnailIndex));
      QVERIFY(!w.BrokenThumbnail(w.ListModel().Row(0).ThumbnailIndex));
      // Upright: every orientation picture looks like the one stored upright.
      std::map<std::string, QImage> upright;
      for (int i = 0; i < 498; ++i) {
        const fs::path& source = source_of[dropped[i]];
        if (source.parent_path().filename() != "orientation") continue;
        const std::string kind =
            source.filename().string().substr(0, source.filename().string().find('_'));
        const QImage shown = SlotImage(w, w.ListModel().Row(i).ThumbnailIndex);
        if (source.filename().string() == kind + "_1.jpg") upright[kind] = shown;
      }
      QCOMPARE(upright.size(), size_t{2});
      int compared = 0;
      for (int i = 0; i < 498; ++i) {
        const fs::path& source = source_of[dropped[i]];
        if (source.parent_path().filename() != "orientation") continue;
        const std::string file = source.filename().string();
        const QImage shown = SlotImage(w, w.ListModel().Row(i).ThumbnailIndex);
        double alpha_mismatch = 0;
        const double diff =
            MeanDifference(shown, upright[file.substr(0, file.find('_'))], &alpha_mismatch);
        QVERIFY2(diff < 6.0 && alpha_mismatch < 0.02,
                 qPrintable(
                     QStringLiteral("%1: %2 / %3").arg(dropped[i]).arg(diff).arg(alpha_mismatch)));
        ++compared;
      }
      QVERIFY(compared >= 18 * 10);
      for (int source = thumbs::tsNone; source <= thumbs::tsPlaceholder; ++source)
        rendered_sources[QString::number(source)] = w.ThumbnailSourceCount(source);
      QCOMPARE(rendered_sources[QString::number(thumbs::tsDatabase)], 0);
      broken = w.BrokenThumbnails();
      w.close();
    }

    // The command line writes the folder's cache; a new window takes the thumbnails from it.
    const testsupport::CommandResult made =
        testsupport::RunCli("thumbs --write-db " + testsupport::ShellQuote(dir.path().string()));
    QCOMPARE(made.status, 0);
    QVERIFY(fs::exists(dir / thumbs::kThumbDatabaseFileName));
    auto window = NewWindow();
    QVERIFY(window);
    ui::TFormMain& w = *window;
    Drop(&w, dropped);
    WaitUntilAdded(w);
    QCOMPARE(w.Lister->count(), 500);
    WaitForThumbnails(w);
    // Everything that was rendered before comes from the cache now, except the undecodable.
    QCOMPARE(w.ThumbnailSourceCount(thumbs::tsDatabase),
             rendered_sources[QString::number(thumbs::tsPlaceholder)] - broken);
    QCOMPARE(w.ThumbnailSourceCount(thumbs::tsPlaceholder), broken);
    QCOMPARE(w.BrokenThumbnails(), broken);
    w.close();
  }

  void clearWhileThumbnailsAreMadeDropsEveryLateOne() {
    testsupport::ScratchDir dir;
    // Pictures big enough that rendering takes a while: plain PNGs made here.
    gfx::Bitmap32 picture(1600, 1200);
    picture.Clear(gfx::MakeColor32(30, 120, 200));
    QVERIFY(imageio::LoadFreeImage());
    QVERIFY(imageio::EncodeImageFile(picture, (dir / "big.png").string(), imageio::fifPNG, 0));
    QStringList first;
    for (int i = 0; i < 60; ++i) {
      const fs::path name = dir / ("big" + std::to_string(i) + ".png");
      fs::create_hard_link(dir / "big.png", name);
      first.append(Str(name));
    }
    gfx::Bitmap32 red(64, 48);
    red.Clear(gfx::MakeColor32(255, 0, 0));
    QVERIFY(imageio::EncodeImageFile(red, (dir / "red.png").string(), imageio::fifPNG, 0));

    auto window = NewWindow();
    QVERIFY(window);
    ui::TFormMain& w = *window;
    Drop(&w, first);
    WaitUntilAdded(w);
    QTRY_VERIFY(w.ThumbnailCreator().Threads().RequestsInProgress() > 0);
    Click(w.ToolButtonListClear);
    QCOMPARE(w.Lister->count(), 0);
    QCOMPARE(w.ImageListThumbnails().Count(), 0);
    Drop(&w, {Str(dir / "red.png"), first[0]});
    WaitUntilAdded(w);
    QCOMPARE(w.ListModel().Row(0).ThumbnailIndex, 0);
    WaitForThumbnails(w);
    // Wait until the old listing's pictures in hand have all come back too.
    QTRY_COMPARE(w.ThumbnailCreator().Threads().RequestsInProgress(), 0);
    QVERIFY(HandleWhatIsQueued(&w));  // their packets, posted before the marker
    QCOMPARE(w.ThumbnailsAssigned(), 2);
    // The red picture's slot shows red, not a late blue one.
    const QImage shown = SlotImage(w, 0);
    QCOMPARE(QColor(shown.pixel(80, 60)), QColor(255, 0, 0));
    ExpectMirror(w);
    w.close();
  }

  void listCommandsKeepModelAndWidgetTogether() {
    auto window = NewWindow();
    QVERIFY(window);
    ui::TFormMain& w = *window;
    QStringList files;
    for (int i = 1; i <= 7; ++i)
      files.append(QStringLiteral("/nowhere/%1.jpg").arg(i));
    Drop(&w, files);
    WaitUntilAdded(w);
    ExpectMirror(w);
    auto order = [&] {
      QString text;
      for (const core::TFileData& row : w.ListModel().Rows())
        text += QString::fromStdString(core::FileNameCaption(row.FileName)).left(1);
      return text;
    };
    auto select = [&](std::initializer_list<int> rows) {
      w.Lister->clearSelection();
      for (int row : rows)
        w.Lister->item(row)->setSelected(true);
    };
    // A non-contiguous selection moves row by row, keeping its selection.
    select({1, 3, 4});
    Click(w.ToolButtonListMoveUp);
    QCOMPARE(order(), QStringLiteral("2145367"));
    ExpectMirror(w);
    QVERIFY(w.Lister->item(0)->isSelected() && w.Lister->item(2)->isSelected() &&
            w.Lister->item(3)->isSelected() && !w.Lister->item(1)->isSelected());
    Click(w.ToolButtonListMoveDown);
    Click(w.ToolButtonListMoveDown);
    QCOMPARE(order(), QStringLiteral("1326457"));
    ExpectMirror(w);
    // Delete keeps the other rows' slots.
    const int32_t slot_of_7 = w.ListModel().Row(6).ThumbnailIndex;
    select({0, 5});
    w.Lister->setFocus();
    QTest::keyClick(w.Lister, Qt::Key_Delete);
    QCOMPARE(order(), QStringLiteral("32647"));
    QCOMPARE(w.ListModel().Row(4).ThumbnailIndex, slot_of_7);
    ExpectMirror(w);
    // Dropping listed names again adds only the new one.
    Drop(&w, {files[2], files[0], files[2]});
    WaitUntilAdded(w);
    QCOMPARE(order(), QStringLiteral("326471"));
    ExpectMirror(w);
    // Both view modes show each row's own picture.
    Click(w.ToolButtonReport);
    QVERIFY(!w.ThumbnailView());
    ExpectMirror(w);
    Click(w.ToolButtonThumbnails);
    QVERIFY(w.ThumbnailView());
    ExpectMirror(w);
    Click(w.ToolButtonListClear);
    ExpectMirror(w);
    Drop(&w, {files[0]});
    WaitUntilAdded(w);
    QCOMPARE(w.ListModel().Row(0).ThumbnailIndex, 0);
    w.close();
  }

  void previewMatchesTheCommandLine() {
    if (!HaveCorpus()) QSKIP("real-file corpus not found (set QUILLMARK_TESTDATA)");
    const fs::path photo = testsupport::TestFile("large/canon-powershot-sx150is_IMG_1040.jpg");
    auto window = NewWindow();
    QVERIFY(window);
    ui::TFormMain& w = *window;
    Drop(&w, {Str(photo)});
    WaitUntilAdded(w);
    w.ResizePage->CheckBoxResizeImages->setChecked(true);
    w.ResizePage->SpinEditResizeWidth->setValue(900);
    w.ResizePage->SpinEditResizeHeight->setValue(700);
    w.WatermarkPage->CheckBoxWatermark->setChecked(false);  // the preview draws it all the same
    w.WatermarkPage->RadioButtonWaterMarkText->setChecked(true);
    w.WatermarkPage->EditWaterMarkText->setText(QStringLiteral("Quillmark preview"));
    w.WatermarkPage->ComboBoxWatermarkPosition->setCurrentIndex(6);  // Center Bottom
    w.WatermarkPage->SpinEditWatermarkXOffset->setValue(5);
    w.WatermarkPage->SpinEditWatermarkYOffset->setValue(-7);
    w.WatermarkPage->SpinEditOpacity->setValue(200);
    w.OrientationPage->CheckBoxChangeOrientation->setChecked(true);
    w.OrientationPage->RadioButtonChangeOrientationOnEXIF->setChecked(true);
    w.Lister->item(0)->setSelected(true);
    QVERIFY(!w.WatermarkPage->ButtonWatermarkPreview->isEnabled());  // "Watermark images" is off
    w.ButtonWatermarkPreviewClick();
    QVERIFY(w.FormPreview());
    QVERIFY(w.PreviewingWatermarking);
    const gfx::Bitmap32& shown = w.FormPreview()->Picture();
    // Orientation 6 turned upright: portrait, shrunk into 900 × 700.
    QCOMPARE(shown.Height(), 700);
    QVERIFY(shown.Width() < shown.Height());

    testsupport::ScratchDir out;
    const core::TWatermarkFont font = w.WatermarkPage->WatermarkFont();
    const std::string common_options =
        "preview --orient=exif --resize=900x700 --watermark-text='Quillmark preview' "
        "--font=" +
        testsupport::ShellQuote(font.Name) + " --position=6 --offset=5,-7 --opacity=200 " +
        (w.WatermarkPage->CheckBoxWatermarkShadow->isChecked() ? "--shadow " : "--no-shadow ") +
        "-o " + testsupport::ShellQuote((out / "cli.png").string()) + " " +
        testsupport::ShellQuote(photo.string());
    // Pixels in which the preview window and the command line's rendering differ.
    auto differing_from_cli = [&](const gfx::Bitmap32& window, const std::string& options) {
      const testsupport::CommandResult cli = testsupport::RunCli(common_options + " " + options);
      if (cli.status != 0) return -1;
      gfx::Bitmap32 expected;
      if (!imageio::DecodeImageFile((out / "cli.png").string(), expected).ok) return -1;
      if (window.Width() != expected.Width() || window.Height() != expected.Height()) return -1;
      int differing = 0;
      for (int y = 0; y < window.Height(); ++y)
        for (int x = 0; x < window.Width(); ++x)
          differing += window.Pixel(x, y) != expected.Pixel(x, y);
      return differing;
    };
    QCOMPARE(differing_from_cli(shown, "--font-size=" + std::to_string(font.Size)), 0);

    // Sized and kept from the edges by the picture, in a colour of its own: the same again.
    w.WatermarkPage->CheckBoxWatermarkSizeRelative->setChecked(true);
    w.WatermarkPage->SpinEditWatermarkSizePercent->setValue(4.5);
    w.WatermarkPage->ComboBoxWatermarkMarginUnit->setCurrentIndex(1);
    w.WatermarkPage->SpinEditWatermarkMarginPercent->setValue(2.5);
    core::TWatermarkFont coloured = font;
    coloured.Color = 0x2040E0;
    w.WatermarkPage->SetWatermarkFont(coloured);
    w.ButtonWatermarkPreviewClick();
    const gfx::Bitmap32& relative = w.FormPreview()->Picture();
    QCOMPARE(differing_from_cli(relative, "--font-size=4.5% --margin=2.5% --font-color=#E04020"),
             0);
    // ... and not what the point size gave.
    QVERIFY(differing_from_cli(relative, "--font-size=" + std::to_string(font.Size)) > 100);
    // On the screen it is shrunk to fit (the offscreen screen is smaller than the picture).
    QTRY_VERIFY(!w.FormPreview()->Shown().isNull());
    w.FormPreview()->close();
    QTRY_VERIFY(!w.FormPreview());
    w.close();
  }

  void slideshowWrapsAndEscapeCloses() {
    testsupport::ScratchDir dir;
    QVERIFY(imageio::LoadFreeImage());
    QStringList files;
    for (int i = 0; i < 3; ++i) {
      gfx::Bitmap32 b(40 + i, 30);
      b.Clear(gfx::MakeColor32(50 * i, 0, 0));
      // Not "s" + std::to_string(i): GCC 12 at -O3 warns falsely inside that operator+
      // (-Wstringop-overflow).
      const std::string name = (dir / QStringLiteral("s%1.png").arg(i).toStdString()).string();
      QVERIFY(imageio::EncodeImageFile(b, name, imageio::fifPNG, 0));
      files.append(QString::fromStdString(name));
    }
    auto window = NewWindow();
    QVERIFY(window);
    ui::TFormMain& w = *window;
    Drop(&w, {files[0]});
    WaitUntilAdded(w);
    // One row: a double click shows it, stepping does nothing.
    const QRect first = w.Lister->visualItemRect(w.Lister->item(0));
    QTest::mouseClick(w.Lister->viewport(), Qt::LeftButton, {}, first.center());
    QTest::mouseDClick(w.Lister->viewport(), Qt::LeftButton, {}, first.center());
    QTRY_VERIFY(w.FormPreview() && w.FormPreview()->isVisible());
    ui::TFormPreview* preview = w.FormPreview();
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    QCOMPARE(preview->Picture().Width(), 40);
    QTest::mouseClick(preview, Qt::LeftButton, {}, preview->rect().center());
    QCOMPARE(w.SlideshowCurrentFileName, files[0]);
    QTest::keyClick(preview, Qt::Key_Escape);
    QTRY_VERIFY(!w.FormPreview());

    Drop(&w, {files[1], files[2]});
    WaitUntilAdded(w);
    w.Lister->clearSelection();
    w.Lister->item(2)->setSelected(true);
    w.MenuViewPicture->trigger();
    preview = w.FormPreview();
    QVERIFY(preview);
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    auto shown_width = [&] { return w.FormPreview()->Picture().Width(); };
    QCOMPARE(shown_width(), 42);
    QTest::mouseClick(preview, Qt::LeftButton, {}, preview->rect().center());  // wraps to the first
    QCOMPARE(shown_width(), 40);
    QTest::mouseClick(preview, Qt::RightButton, {}, preview->rect().center());  // and back
    QCOMPARE(shown_width(), 42);
    QTest::mouseClick(preview, Qt::RightButton, {}, preview->rect().center());
    QCOMPARE(shown_width(), 41);
    // One wheel notch moves one picture: down to the next, up to the previous.
    auto wheel = [&](int delta) {
      QWheelEvent event(QPointF(preview->rect().center()),
                        preview->mapToGlobal(preview->rect().center()), QPoint(), QPoint(0, delta),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(preview, &event);
    };
    wheel(-120);
    QCOMPARE(shown_width(), 42);
    wheel(-120);
    QCOMPARE(shown_width(), 40);
    wheel(120);
    QCOMPARE(shown_width(), 42);
    // Half notches add up to one.
    wheel(60);
    QCOMPARE(shown_width(), 42);
    wheel(60);
    QCOMPARE(shown_width(), 41);
    // The slideshow reuses the one window.
    QCOMPARE(w.FormPreview(), preview);
    int previews = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
      previews += qobject_cast<ui::TFormPreview*>(top) != nullptr ? 1 : 0;
    QCOMPARE(previews, 1);
    QTest::keyClick(preview, Qt::Key_Escape);
    QTRY_VERIFY(!w.FormPreview());
    w.close();
  }

  void undecodableFileGivesAnEmptyPreview() {
    testsupport::ScratchDir dir;
    testsupport::WriteFileBytes(dir / "notes.jpg", {'n', 'o'});
    auto window = NewWindow();
    QVERIFY(window);
    ui::TFormMain& w = *window;
    Drop(&w, {Str(dir / "notes.jpg")});
    WaitUntilAdded(w);
    w.Lister->item(0)->setSelected(true);
    w.ListerDblClick();
    QVERIFY(w.FormPreview());
    QVERIFY(w.FormPreview()->Picture().Empty());
    QVERIFY(w.Lister->count() == 1);
    w.FormPreview()->close();
    QTRY_VERIFY(!w.FormPreview());
    w.close();
  }

  void exifWindowRowsEqualTheCommandLine() {
    if (!HaveCorpus()) QSKIP("real-file corpus not found (set QUILLMARK_TESTDATA)");
    ui::TFormEXIFInformation form;
    // Every JPEG of the corpus.
    const std::vector<fs::path> jpegs = testsupport::CorpusFiles("", {".jpg", ".jpeg"});
    QVERIFY(jpegs.size() > 20);
    for (const fs::path& file : jpegs) {
      form.UpdateEXIFInformatonVantor(Str(file));
      const testsupport::CommandResult cli =
          testsupport::RunCli("info " + testsupport::ShellQuote(file.string()));
      if (cli.status != 0) {
        QVERIFY2(!form.LastError().isEmpty(), file.c_str());
        continue;
      }
      QStringList expected = QString::fromStdString(cli.out).split(QLatin1Char('\n'));
      if (!expected.isEmpty() && expected.last().isEmpty()) expected.removeLast();
      QCOMPARE(form.ListViewEXIFTags->topLevelItemCount(), expected.size());
      for (int i = 0; i < expected.size(); ++i) {
        const QTreeWidgetItem* item = form.ListViewEXIFTags->topLevelItem(i);
        const QString line = item->text(1).isEmpty() && !item->text(0).startsWith(QLatin1Char(' '))
                                 ? item->text(0)
                                 : item->text(0) + QLatin1Char('\t') + item->text(1);
        // Dates follow the user's locale in the window and a fixed form on the command line.
        if (item->text(0).contains(QLatin1String("Date/time")) ||
            item->text(0).contains(QLatin1String("GPS date/time"))) {
          QVERIFY(expected[i].startsWith(item->text(0) + QLatin1Char('\t')));
          QVERIFY(item->text(1).contains(QLatin1String(" at ")));
          continue;
        }
        QVERIFY2(line == expected[i], qPrintable(Str(file) + QStringLiteral(": ") + line +
                                                 QStringLiteral(" != ") + expected[i]));
      }
    }
  }

  void exifWindowCopiesValuesAndReportsUnreadableFiles() {
    if (!HaveCorpus()) QSKIP("real-file corpus not found (set QUILLMARK_TESTDATA)");
    const fs::path photo = testsupport::TestFile("large/canon-eos-5d-mark-iii_K6A7942.jpg");
    auto window = NewWindow();
    QVERIFY(window);
    ui::TFormMain& w = *window;
    Drop(&w, {Str(photo)});
    WaitUntilAdded(w);
    w.Lister->item(0)->setSelected(true);
    // "View EXIF Information..." opens the window modally for the selected row.
    QString camera_model;
    QTimer::singleShot(0, [&] {
      ui::TFormEXIFInformation* form = w.FormEXIFInformation();
      QTreeWidget* rows = form->ListViewEXIFTags;
      QGuiApplication::clipboard()->setText(QStringLiteral("unchanged"));
      rows->setCurrentItem(rows->topLevelItem(0));  // "General", a section row
      form->Copy1->trigger();
      QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("unchanged"));
      for (int i = 0; i < rows->topLevelItemCount(); ++i)
        if (rows->topLevelItem(i)->text(0) == QLatin1String("   Camera model")) {
          rows->setCurrentItem(rows->topLevelItem(i));
          camera_model = rows->topLevelItem(i)->text(1);
        }
      form->Copy1->trigger();
      Click(form->ButtonClose);
    });
    w.MenuViewExif->trigger();
    QVERIFY(!camera_model.isEmpty());
    QCOMPARE(QGuiApplication::clipboard()->text(), camera_model);

    // A file that cannot be read: the list stays empty and the reason is shown.
    ui::TFormEXIFInformation* form = w.FormEXIFInformation();
    MessageBoxCatcher catcher;
    form->UpdateEXIFInformatonVantor(QStringLiteral("/nowhere/gone.jpg"));
    QCOMPARE(form->ListViewEXIFTags->topLevelItemCount(), 0);
    QTRY_COMPARE(catcher.texts.size(), 1);
    QVERIFY(catcher.texts[0].contains(QLatin1String("/nowhere/gone.jpg")));
    w.close();
  }

  void progressWindowCancelStopsTheAdding() {
    auto window = NewWindow();
    QVERIFY(window);
    ui::TFormMain& w = *window;
    QStringList files;
    for (int i = 0; i < 3000; ++i)
      files.append(QStringLiteral("/nowhere/many/%1.png").arg(i));
    Drop(&w, files);
    ui::TFormProgress* progress = w.FormProgress();
    QVERIFY(progress->isVisible());
    QCOMPARE(progress->ProgressBar->maximum(), 2999);
    QTRY_VERIFY(w.Lister->count() > 0);
    Click(progress->ButtonCancel);
    WaitUntilAdded(w);
    QVERIFY(!progress->isVisible());
    const int added = w.Lister->count();
    QVERIFY(added < 3000);
    QCOMPARE(w.ListModel().Count(), added);
    QVERIFY(HandleWhatIsQueued(&w));  // an adding step still queued would have run by now
    QCOMPARE(w.Lister->count(), added);
    // A single file afterwards is added without the window and despite the earlier cancel.
    Drop(&w, {QStringLiteral("/nowhere/one.png")});
    QVERIFY(!progress->isVisible());
    WaitUntilAdded(w);
    QCOMPARE(w.Lister->count(), added + 1);
    QVERIFY(w.ButtonProcess->isEnabled());
    w.close();
  }
};

QTEST_MAIN(ImageListTest)
#include "image_list_test.moc"
