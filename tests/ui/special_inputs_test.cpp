// The window given a FIFO without a writer, a socket, a folder and a device in place of pictures:
// the program started with their names on its command line paints its window and closes; in the
// list each gets its row and the broken picture at once, and its preview is the empty picture.
#include <QApplication>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/settings_file.h"
#include "gfx/bitmap32.h"
#include "imageio/freeimage_loader.h"
#include "tests/support/special_inputs.h"
#include "tests/support/testdata.h"
#include "ui/list_thumbnails.h"
#include "ui/main_window.h"
#include "ui/preview_window.h"

namespace {

namespace fs = std::filesystem;

// Once `deadline` has passed, and for as long as it lives, releases the FIFO again and again
// from a thread of its own: whatever is stuck in opening it goes on (the window thread, or a
// thumbnail thread the window waits for as it closes), and fired() says so.
class FifoWatchdog {
 public:
  FifoWatchdog(const testsupport::SpecialInputs& special, std::chrono::seconds deadline)
      : thread_([this, &special, deadline] {
          std::unique_lock lock(mutex_);
          if (stopped_.wait_for(lock, deadline, [this] { return stop_; })) return;
          fired_ = true;
          while (!stopped_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_; }))
            special.ReleaseFifo();
        }) {}
  ~FifoWatchdog() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
  }
  bool fired() const { return fired_; }

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

class SpecialInputsTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir home_;
  testsupport::ScratchDir dir_;
  std::unique_ptr<testsupport::SpecialInputs> special_;
  QStringList names_;  // the special inputs, then a good picture

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    qputenv("XDG_DATA_HOME", (home_.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
    special_ = std::make_unique<testsupport::SpecialInputs>(dir_.path());
    for (const testsupport::SpecialInput& input : special_->all())
      names_.append(QString::fromStdString(input.path.string()));
    QVERIFY(imageio::LoadFreeImage());
    gfx::Bitmap32 picture(64, 48);
    picture.Clear(gfx::MakeColor32(200, 100, 50));
    const std::string good = (dir_ / "good.jpg").string();
    QVERIFY(imageio::EncodeImageFile(picture, good, imageio::fifJPEG, 90));
    names_.append(QString::fromStdString(good));
    imageio::UnloadFreeImage();
  }

  void init() { fs::remove(common::SettingsFileName(common::kGuiExecutableName)); }

  // "quillmark NAMES..." as a file manager starts it: the window is painted. The build's tool
  // starts as the program does, adds the named files the same way, and closes the window after
  // its first paint.
  void theProgramStartsWithTheirNames() {
    QProcess program;
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.start(QStringLiteral(QUILLMARK_TOOL_PATH),
                  QStringList{QStringLiteral("--quit-after-first-paint")} + names_);
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    // Far beyond a start-up: a program stuck in opening the FIFO never paints.
    const bool finished =
        program.waitForFinished(static_cast<int>(3 * testsupport::kHangDeadline.count() * 1000));
    if (!finished) {
      program.kill();
      program.waitForFinished();
    }
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    QVERIFY2(finished, "the program did not paint its window and close");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(out.contains(QStringLiteral("first paint of \"Quillmark\"")), qPrintable(out));
  }

  void theListTakesThemAtOnce() {
    // Made first, gone last: the window's thumbnail threads must not hold its end either.
    const FifoWatchdog watchdog(*special_, testsupport::kHangDeadline);
    ui::TFormMain window(common::SettingsFileName(common::kGuiExecutableName));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.AddFiles(names_), static_cast<int>(names_.size()));
    QVERIFY2(!watchdog.fired(), "adding the files waited");
    QCOMPARE(window.FileNames(), names_);
    // The thumbnail threads answer each one with the broken picture.
    QTRY_VERIFY_WITH_TIMEOUT(window.ImageListThumbnails().PendingCount() == 0,
                             static_cast<int>(testsupport::kHangDeadline.count() * 1000));
    QVERIFY2(!watchdog.fired(), "a thumbnail waited");
    QCOMPARE(window.BrokenThumbnails(), static_cast<int>(special_->all().size()));
    const int good_slot = window.ListModel().Row(window.Lister->count() - 1).ThumbnailIndex;
    QVERIFY(!window.BrokenThumbnail(good_slot));

    for (int row = 0; row < static_cast<int>(special_->all().size()); ++row) {
      const QString name = names_[row];
      window.PreviewWatermarking(name, core::TPreviewArguments());
      QVERIFY2(!watchdog.fired(), qPrintable("the preview of " + name + " waited"));
      QVERIFY(window.FormPreview());
      QVERIFY(window.FormPreview()->Picture().Empty());
    }
    window.FormPreview()->close();
    window.close();
  }
};

}  // namespace

QTEST_MAIN(SpecialInputsTest)
#include "special_inputs_test.moc"
