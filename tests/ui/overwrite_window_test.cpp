// The overwrite question with real clicks and keys: every answer of the table, the file details
// it shows, and the question as a real batch asks it, checked on disk.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "common/files.h"
#include "core/batch_driver.h"
#include "tests/support/testdata.h"
#include "ui/overwrite_window.h"
#include "ui/process_window.h"
#include "ui/task_button.h"

namespace fs = std::filesystem;

namespace {

using Action = std::function<void(ui::TFormOverwriteRequester&)>;

// The user's actions, by name.
Action UserAction(const QString& name) {
  if (name == "overwrite")
    return [](ui::TFormOverwriteRequester& w) {
      // Clicks near the Overwrite button's lower right corner rather than its centre, so this row
      // shows the whole button answers and not only its header or link.
      ui::TTaskButton* b = w.TaskButtonOverwrite;
      QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(b->width() - 8, b->height() - 5));
    };
  // Clicks the centre of the button's header, which must give the same answer as a click elsewhere
  // on the button.
  if (name == "overwrite-header")
    return [](ui::TFormOverwriteRequester& w) {
      QTest::mouseClick(w.TaskButtonOverwrite, Qt::LeftButton, Qt::NoModifier,
                        w.TaskButtonOverwrite->HeaderRect().center());
    };
  // Link 0 of the Overwrite button is its only link, "Overwrite All", as
  // ShowsWhatTheUserNeedsToDecide checks.
  if (name == "overwrite-all")
    return [](ui::TFormOverwriteRequester& w) {
      QTest::mouseClick(w.TaskButtonOverwrite, Qt::LeftButton, Qt::NoModifier,
                        w.TaskButtonOverwrite->LinkRect(0).center());
    };
  if (name == "keep")
    return [](ui::TFormOverwriteRequester& w) {
      // A fixed point near the top left of Keep; the button is at least 161 by 65, so the point
      // falls inside it.
      QTest::mouseClick(w.TaskButtonKeep, Qt::LeftButton, Qt::NoModifier, QPoint(20, 22));
    };
  if (name == "keep-all")
    return [](ui::TFormOverwriteRequester& w) {
      QTest::mouseClick(w.TaskButtonKeep, Qt::LeftButton, Qt::NoModifier,
                        w.TaskButtonKeep->LinkRect(0).center());
    };
  // Cancel is a plain push button, so a click at its default centre point is enough.
  if (name == "cancel")
    return
        [](ui::TFormOverwriteRequester& w) { QTest::mouseClick(w.ButtonCancel, Qt::LeftButton); };
  // Closing programmatically stands in for the title bar close; the table expects it to mean Keep.
  if (name == "close") return [](ui::TFormOverwriteRequester& w) { w.close(); };
  if (name == "escape")
    return [](ui::TFormOverwriteRequester& w) { QTest::keyClick(&w, Qt::Key_Escape); };
  // Return goes to whichever widget has focus, falling back to the window itself; the window gives
  // Keep the focus, so Enter should keep.
  if (name == "enter")
    return [](ui::TFormOverwriteRequester& w) {
      QTest::keyClick(
          QApplication::focusWidget() ? QApplication::focusWidget() : static_cast<QWidget*>(&w),
          Qt::Key_Return);
    };
  // Focus is moved onto Cancel first, and the table still expects Keep, so Return must not be
  // treated as pressing the focused Cancel button.
  if (name == "enter-on-cancel")
    return [](ui::TFormOverwriteRequester& w) {
      w.ButtonCancel->setFocus();
      QTest::keyClick(w.ButtonCancel, Qt::Key_Return);
    };
  // A right click must leave the window open; closing it afterwards ends exec, and the expected
  // answer is then the close's Keep.
  if (name == "right-click-overwrite")
    return [](ui::TFormOverwriteRequester& w) {
      QTest::mouseClick(w.TaskButtonOverwrite, Qt::RightButton, Qt::NoModifier, QPoint(20, 22));
      // The secondary button answers nothing; the window is still open.
      if (w.isVisible()) w.close();
    };
  // An unknown name yields an empty std::function, and calling it throws std::bad_function_call.
  return {};
}

// Performs the next action each time the window is up, while it runs modally.
class Answerer : public QObject {
 public:
  // exec runs a nested event loop, so this 5 ms timer keeps firing while the window is modal, and
  // while nested batch questions are being asked.
  Answerer(ui::TFormOverwriteRequester& window, QStringList actions)
      : window_(window), actions_(std::move(actions)) {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] {
      // Ticks are skipped until the window is shown with a native window, so each action lands on
      // a question that is actually on screen.
      if (!window_.isVisible() || window_.windowHandle() == nullptr) return;
      // Once the script runs out, each further question is closed (answered Keep) and counted, so
      // tests can detect questions they did not expect.
      if (next_ >= actions_.size()) {
        window_.close();  // more questions than the script: keep, and let the test see it
        ++extra_;
        return;
      }
      // The override cursor is recorded before the action, so it reflects what the user saw while
      // the question was up.
      cursors_ << (QApplication::overrideCursor() ? int(QApplication::overrideCursor()->shape())
                                                  : -1);
      // The index advances before the action runs, so Used counts actions started even if an
      // action reopens the loop.
      const QString name = actions_[next_++];
      UserAction(name)(window_);
    });
    timer_.start();
  }
  // Number of scripted actions performed so far.
  int Used() const { return static_cast<int>(next_); }
  int Extra() const { return extra_; }
  // The override cursor at each question (-1: none).
  const QList<int>& CursorsSeen() const { return cursors_; }

 private:
  ui::TFormOverwriteRequester& window_;
  QStringList actions_;
  // Index of the next action in actions_; it equals Used().
  qsizetype next_ = 0;
  // Questions that arrived after the script was exhausted.
  int extra_ = 0;
  QList<int> cursors_;
  QTimer timer_;
};

// Parent folders are created first; a failing QVERIFY here returns only from this helper but still
// marks the test failed.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  QVERIFY(common::WriteFileAtomically(path.string(), text.data(), text.size()));
}

std::string ReadText(const fs::path& path) {
  const std::vector<unsigned char> bytes = testsupport::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// A pipeline stand-in that writes "new <input name>" into the output, complete or not at all.
void WritingWorker(core::TMultiThreadThread&, const std::shared_ptr<const core::TProcessSettings>&,
                   std::unique_ptr<core::TProcessItem>& job,
                   std::unique_ptr<core::TProcessResult>& results) {
  // The worker never reads the input, so the inputs need not exist; for ".../in/a.png" it writes
  // "new a.png".
  const auto& item = *job;
  const std::string text = "new " + fs::path(item.InputFileName).filename().string();
  auto result = std::make_unique<core::TProcessResult>();
  result->ID = item.ID;
  // 3 matches the length of the "old" content the tests put into existing outputs.
  result->OldFileSize = 3;
  const bool ok = common::WriteFileAtomically(item.OutputFileName, text.data(), text.size());
  result->Success = ok ? core::psOk : core::psError;
  // A failed write is reported with size -1 alongside psError.
  result->NewFileSize = ok ? static_cast<int64_t>(text.size()) : -1;
  results = std::move(result);
}

}  // namespace

class OverwriteWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void AnswerTable_data();
  void AnswerTable();
  void ShowsWhatTheUserNeedsToDecide();
  void AskerDrivesARealBatch_data();
  void AskerDrivesARealBatch();
};

// Each row gives an action, the four flags the window must end with, and the answer as an int of
// the core answer enum.
void OverwriteWindowTest::AnswerTable_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<bool>("overwrite");
  QTest::addColumn<bool>("overwrite_all");
  QTest::addColumn<bool>("keep_all");
  QTest::addColumn<bool>("cancel");
  QTest::addColumn<int>("answer");
  QTest::newRow("Overwrite") << "overwrite" << true << false << false << false
                             << int(core::oaOverwrite);
  QTest::newRow("Overwrite, on its header")
      << "overwrite-header" << true << false << false << false << int(core::oaOverwrite);
  QTest::newRow("Overwrite All") << "overwrite-all" << true << true << false << false
                                 << int(core::oaOverwriteAll);
  QTest::newRow("Keep") << "keep" << false << false << false << false << int(core::oaKeep);
  QTest::newRow("Keep All") << "keep-all" << false << false << true << false
                            << int(core::oaKeepAll);
  QTest::newRow("Cancel") << "cancel" << false << false << false << true << int(core::oaCancel);
  QTest::newRow("title bar close = Keep")
      << "close" << false << false << false << false << int(core::oaKeep);
  QTest::newRow("Escape = Keep") << "escape" << false << false << false << false
                                 << int(core::oaKeep);
  QTest::newRow("Enter = Keep") << "enter" << false << false << false << false << int(core::oaKeep);
  QTest::newRow("Enter on Cancel's focus still keeps")
      << "enter-on-cancel" << false << false << false << false << int(core::oaKeep);
  QTest::newRow("right click answers nothing")
      << "right-click-overwrite" << false << false << false << false << int(core::oaKeep);
}

void OverwriteWindowTest::AnswerTable() {
  QFETCH(QString, action);
  QFETCH(bool, overwrite);
  QFETCH(bool, overwrite_all);
  QFETCH(bool, keep_all);
  QFETCH(bool, cancel);
  QFETCH(int, answer);

  ui::TFormOverwriteRequester window;
  core::TOverwriteQuestion question;
  question.FileName = "IMG_5.jpg";
  question.OutputFileName = "/nonexistent/IMG_5.jpg";
  question.InputFileName = "/pictures/IMG_5.JPG";
  window.SetQuestion(question);
  // Left over from an earlier question: showing the window clears them.
  window.Overwrite = window.OverwriteAll = window.KeepAll = window.Cancel = true;

  // The Answerer must exist before exec, because exec blocks until an action closes the window.
  Answerer answerer(window, {action});
  window.exec();
  // Exactly one action performed and no extra question means the single action alone ended the
  // dialog.
  QCOMPARE(answerer.Used(), 1);
  QCOMPARE(answerer.Extra(), 0);
  QVERIFY(!window.isVisible());
  QCOMPARE(window.Overwrite, overwrite);
  QCOMPARE(window.OverwriteAll, overwrite_all);
  QCOMPARE(window.KeepAll, keep_all);
  QCOMPARE(window.Cancel, cancel);
  QCOMPARE(int(window.Answer()), answer);
}

void OverwriteWindowTest::ShowsWhatTheUserNeedsToDecide() {
  testsupport::ScratchDir dir;
  const fs::path existing = dir / "IMG_0415.jpg";
  // 2048 bytes is 2048 / 1024 = 2 KB, shown with two decimals as "2.00 KB" in the expected text.
  WriteText(existing, std::string(2048, 'x'));
  const QDateTime stamp(QDate(2026, 3, 14), QTime(9, 26, 53));
  {
    QFile file(QString::fromStdString(existing.string()));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
  }

  ui::TFormOverwriteRequester window;
  QCOMPARE(window.windowTitle(), QStringLiteral("Information"));
  core::TOverwriteQuestion question;
  question.FileName = "IMG_0415.jpg";
  question.OutputFileName = existing.string();
  question.InputFileName = "/home/anna/Pictures/IMG_0415.JPG";
  window.SetQuestion(question);
  // show instead of exec: this test only inspects the labels, so no Answerer is needed.
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QCOMPARE(window.LabelFileName->text(), QStringLiteral("IMG_0415.jpg"));
  // Sizes use the user's decimal separator.
  QCOMPARE(window.LabelExistingSize->text(),
           QStringLiteral("2") + QLocale::system().decimalPoint() + QStringLiteral("00 KB"));
  QCOMPARE(window.LabelExistingModified->text(), QStringLiteral("2026-03-14 09:26:53"));
  QCOMPARE(window.LabelNewSource->text(), QStringLiteral("/home/anna/Pictures/IMG_0415.JPG"));
  QVERIFY(!window.LabelWarning->isVisible());
  QCOMPARE(window.TaskButtonOverwrite->Caption(), QStringLiteral("Overwrite"));
  QCOMPARE(window.TaskButtonOverwrite->Links(), QStringList{QStringLiteral("Overwrite All")});
  QCOMPARE(window.TaskButtonKeep->Caption(), QStringLiteral("Keep"));
  QCOMPARE(window.TaskButtonKeep->Links(), QStringList{QStringLiteral("Keep All")});
  QCOMPARE(window.ButtonCancel->text(), QStringLiteral("Cancel"));
  // QTRY waits because focus may only arrive after the window is activated by queued events.
  QTRY_VERIFY(window.TaskButtonKeep->hasFocus());  // the safe answer is the default
  QVERIFY(window.TaskButtonKeep->width() >= 161 && window.TaskButtonKeep->height() >= 65);
  QCOMPARE(window.LabelFileName->width(), 300);
  for (ui::TTaskButton* b : {window.TaskButtonOverwrite, window.TaskButtonKeep})
    QVERIFY2(b->width() >= b->sizeHint().width(), "the captions fit unshortened");

  // The row's own input, with a name too long for the label: shortened in the middle, whole in
  // the tool tip, and a warning.
  const std::string long_name(120, 'n');
  // Reusing the same window checks that a second SetQuestion replaces every detail from the first.
  question.FileName = long_name + ".jpg";
  // The output does not exist, so the size label must say it has not been written yet instead of
  // showing a size.
  question.OutputFileName = (dir / "missing.jpg").string();
  question.InputFileName = question.OutputFileName;
  // The input and output are the same path here, and ReplacesInput is what makes the warning about
  // the original appear.
  question.ReplacesInput = true;
  window.SetQuestion(question);
  QVERIFY(window.LabelFileName->text().contains(QChar(0x2026)));
  QVERIFY(window.LabelFileName->text().endsWith(QStringLiteral(".jpg")));
  QCOMPARE(window.LabelFileName->toolTip(), QString::fromStdString(question.FileName));
  QCOMPARE(window.LabelExistingSize->text(), QStringLiteral("Not written yet"));
  // QTRY again, since the warning's visibility may change only once events are processed.
  QTRY_VERIFY(window.LabelWarning->isVisible());
  QVERIFY(window.LabelWarning->text().contains(QStringLiteral("original")));
}

// In the expected string X means the file must not exist. For example, in "Keep All at the
// second": a is overwritten, b is kept, c and d are kept without asking, and e has no existing
// output, so it is written without a question, giving NOOON after 2 questions.
void OverwriteWindowTest::AskerDrivesARealBatch_data() {
  // Outputs a..d exist with "old" in them; e does not. Each answer goes to the next question.
  QTest::addColumn<QStringList>("actions");
  QTest::addColumn<QString>("expected");  // per file a..e: N new, O old (untouched)
  QTest::addColumn<int>("questions");
  QTest::newRow("one by one") << QStringList{"overwrite", "keep", "overwrite", "keep"} << "NONON"
                              << 4;
  QTest::newRow("Overwrite All at the first") << QStringList{"overwrite-all"} << "NNNNN" << 1;
  QTest::newRow("Overwrite All at the second")
      << QStringList{"keep", "overwrite-all"} << "ONNNN" << 2;
  QTest::newRow("Keep All at the second") << QStringList{"overwrite", "keep-all"} << "NOOON" << 2;
  QTest::newRow("title bar close keeps")
      << QStringList{"close", "close", "close", "close"} << "OOOON" << 4;
  QTest::newRow("Enter keeps") << QStringList{"enter", "enter", "enter", "enter"} << "OOOON" << 4;
  // Keeping a and then cancelling at b leaves a..d old and leaves e unwritten, although e needed
  // no question, so Cancel must stop every later row from being queued.
  QTest::newRow("Cancel stops queuing") << QStringList{"keep", "cancel"} << "OOOOX" << 2;
}

void OverwriteWindowTest::AskerDrivesARealBatch() {
  QFETCH(QStringList, actions);
  QFETCH(QString, expected);
  QFETCH(int, questions);
  testsupport::ScratchDir dir;
  const fs::path out = dir / "out";
  std::vector<std::string> inputs;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    inputs.push_back((dir / "in" / (std::string(name) + ".png")).string());
    // Outputs are named after the input stem with .jpg, which is why the first question is about
    // "a.jpg".
    if (std::string(name) != "e") WriteText(out / (std::string(name) + ".jpg"), "old");
  }

  ui::TFormOverwriteRequester window;
  core::TBatchDriver driver(WritingWorker);
  // The progress window sets a busy cursor while queuing; CursorsSeen below expects an arrow at
  // every question, so the asker must show a normal cursor.
  ui::TFormProcess progress(driver);  // as in the program: with its busy cursor while queuing
  driver.Observer = &progress;
  std::vector<std::string> asked;
  // Wraps the real asker to record each question's file name before passing the question on.
  driver.AskOverwrite =
      [&asked, ask = ui::MakeOverwriteAsker(window)](const core::TOverwriteQuestion& question) {
        asked.push_back(question.FileName);
        return ask(question);
      };
  Answerer answerer(window, actions);
  core::TBatchListOptions options;
  options.OutputFolder = out.string();
  // Questions are asked inside Process, so the question count and cursor checks can run as soon as
  // it returns.
  QVERIFY(driver.Process(inputs, options, std::make_shared<core::TProcessSettings>()));
  QCOMPARE(answerer.Extra(), 0);
  QCOMPARE(int(asked.size()), questions);
  QCOMPARE(answerer.CursorsSeen(), QList<int>(questions, int(Qt::ArrowCursor)));
  QCOMPARE(asked.front(), std::string("a.jpg"));

  const bool cancelled = expected.contains('X');
  QCOMPARE(driver.Cancelled(), cancelled);
  if (!cancelled) {
    // Polls the driver for at most 20 seconds, processing events so results reach the progress
    // window.
    const auto deadline = QDeadlineTimer(20000);
    while (!driver.Finished() && !deadline.hasExpired()) {
      driver.Tick();
      driver.WaitForTick();
      QCoreApplication::processEvents();
    }
    QVERIFY(driver.Finished());
  } else {
    // After Cancel, a single tick is run before checking that the override cursor has been
    // restored.
    driver.Tick();
  }
  QVERIFY(!QApplication::overrideCursor());  // every cursor set was restored
  for (int i = 0; i < 5; ++i) {
    const fs::path file = out / (std::string(1, char('a' + i)) + ".jpg");
    const QChar want = expected[i];
    if (want == 'N') {
      QCOMPARE(ReadText(file), "new " + fs::path(inputs[size_t(i)]).filename().string());
      // Rows that were overwritten report "OK", while kept rows report "Canceled.", which is
      // checked only when the batch was not cancelled.
      QCOMPARE(driver.View().Rows[size_t(i)].Status, std::string("OK"));
    } else if (want == 'O') {
      QCOMPARE(ReadText(file), std::string("old"));
      if (!cancelled) QCOMPARE(driver.View().Rows[size_t(i)].Status, std::string("Canceled."));
    } else {
      QVERIFY2(!fs::exists(file), "nothing is queued after Cancel");
    }
  }
}

QTEST_MAIN(OverwriteWindowTest)
#include "overwrite_window_test.moc"
