// The splash screen and About box of the main window, and the version check against a local
// HTTP server: newer, equal, older, garbage, a huge body, a redirect loop and a server that
// never answers, with the window thread kept running throughout.
#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

#include "common/helpers.h"
#include "tests/support/dialog_helpers.h"
#include "ui/about_box.h"
#include "ui/main_window.h"
#include "ui/settings_window.h"
#include "ui/splash_timer.h"
#include "ui/version_check.h"

namespace {

using testsupport::WhenDialogOpens;

// A tiny HTTP server: the path of the request picks the answer.
class VersionServer : public QObject {
 public:
  // Listens on a loopback port picked by the system, which Url reads back. Each accepted socket is
  // parented to this object, so it is deleted along with the server, and every readyRead on it
  // goes to Answer.
  VersionServer() {
    QVERIFY(server_.listen(QHostAddress::LocalHost));
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Answer(socket); });
      }
    });
  }
  QString Url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(server_.serverPort()).arg(path);
  }

 private:
  // Treats one read as the whole request and takes its second space-separated token as the path. A
  // request with no space yields an empty path, which falls through to the last branch and answers
  // an empty body.
  void Answer(QTcpSocket* socket) {
    const QByteArray request = socket->readAll();
    const QByteArray path = request.split(' ').value(1);
    // Announces the exact body length and asks for the connection to close. disconnectFromHost
    // lets the buffered reply be written before the socket closes.
    auto reply = [socket](const QByteArray& status, const QByteArray& headers,
                          const QByteArray& body) {
      socket->write("HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " +
                    QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      socket->disconnectFromHost();
    };
    // The socket stays open with nothing written, so only the client's own timeout can end the
    // check.
    if (path == "/hang") return;  // never answers
    // The redirect points to itself, so a client that follows redirects without a limit would
    // never finish.
    if (path == "/loop") return reply("302 Found", "Location: /loop\r\n", {});
    if (path == "/huge") {
      // No length announced: the reader has to stop by itself.
      socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      // A valid newer number followed by blanks: only the size cap keeps it from counting.
      socket->write("9.9.9.9");
      // 160 chunks of 64 KiB come to 10,485,760 bytes after the seven-byte number. The loop ends
      // early once the client drops the connection.
      const QByteArray chunk(64 * 1024, ' ');
      for (int i = 0; i < 160 && socket->state() == QAbstractSocket::ConnectedState; ++i)
        socket->write(chunk);
      socket->disconnectFromHost();
      return;
    }
    // The body would parse as a newer version, so the check must ignore the body of an error
    // status.
    if (path == "/missing") return reply("404 Not Found", {}, "1.9.9.9");
    // "/v/<body>": the body is the rest of the path.
    reply("200 OK", "Content-Type: text/plain\r\n", QByteArray::fromPercentEncoding(path.mid(3)));
  }
  QTcpServer server_;
};

// Filled in by RunCheck. published stays empty when no number was read, and question stays empty
// unless a message box appeared.
struct CheckResult {
  bool finished = false;
  std::optional<common::TVersionNumber> published;
  bool newer = false;
  QString question;
  int64_t longest_gap_ms = 0;
  std::chrono::milliseconds took{0};
};

// Runs one check; answers a question with No. Measures the longest pause of a 10 ms timer.
void RunCheck(CheckResult& result, const QString& url, const QString& running,
              int timeout_ms = 10000) {
  // Lives on the stack for the whole check. Each connection uses it as context, so the lambdas
  // that capture locals by reference cannot run after it is gone.
  ui::TVersionUpdate update;
  update.URLVersionFile = url;
  update.URLDownload = QStringLiteral("https://quillmark.tarnwick.com/download");
  update.RunningVersion = running;
  update.TimeoutMs = timeout_ms;
  QObject::connect(&update, &ui::TVersionUpdate::Finished, &update,
                   [&](std::optional<common::TVersionNumber> published, bool newer) {
                     result.finished = true;
                     result.published = published;
                     result.newer = newer;
                   });
  // Arms the dialog hook when Asking is emitted, before the box opens. The box text is kept, and
  // No is clicked so the modal box closes by itself.
  QObject::connect(&update, &ui::TVersionUpdate::Asking, &update, [&] {
    WhenDialogOpens([&](QWidget* widget) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      // A failing QVERIFY here returns only from this lambda, not from the test.
      QVERIFY(box);
      result.question = box->text();
      box->button(QMessageBox::No)->click();
    });
  });
  // A 10 ms timer that records the longest interval between its ticks. For example, ticks at 0, 10
  // and 1510 ms give longest_gap_ms 1500, which shows the event loop was blocked.
  QTimer probe;
  probe.setInterval(10);
  auto last = std::chrono::steady_clock::now();
  QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
    const auto now = std::chrono::steady_clock::now();
    result.longest_gap_ms = std::max<int64_t>(
        result.longest_gap_ms,
        std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
    last = now;
  });
  probe.start();
  const auto start = std::chrono::steady_clock::now();
  update.Check();
  // Check() returns at once; the answer comes through the event loop.
  QTRY_VERIFY_WITH_TIMEOUT(result.finished && !update.Running(), 20000);
  QTest::qWait(50);  // the question, if any, is answered meanwhile
  // The measured time includes the 50 ms wait above.
  result.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
}

// The splash timer of the main windows made while it lives, moved by hand.
class ManualSplashTimer {
 public:
  // Installs a global factory. Every window built while this object lives gets a manual Timer, and
  // timer_ points to the most recently made one.
  ManualSplashTimer() {
    ui::SplashTimerFactory() = [this] {
      auto timer = std::make_unique<Timer>();
      timer_ = timer.get();
      return timer;
    };
  }
  // Clears the factory, because its lambda captures this and must not run after destruction.
  ~ManualSplashTimer() { ui::SplashTimerFactory() = nullptr; }
  // Copying is deleted because the installed lambda captures this.
  ManualSplashTimer(const ManualSplashTimer&) = delete;
  ManualSplashTimer& operator=(const ManualSplashTimer&) = delete;

  bool Made() const { return timer_ != nullptr; }
  // Dereferences timer_, so Made() must be true first.
  bool Running() const { return timer_->running; }
  // Moves the time on; the timer fires when its moment has come.
  void Advance(int ms) {
    timer_->now += ms;
    if (timer_->running && timer_->now >= timer_->due) {
      timer_->running = false;
      if (timer_->Elapsed) timer_->Elapsed();
    }
  }

 private:
  // due is an absolute moment on the fake clock, and start makes it relative to the current now.
  struct Timer : ui::TSplashTimer {
    void start(int ms) override {
      due = now + ms;
      running = true;
    }
    void stop() override { running = false; }
    int now = 0;
    int due = 0;
    bool running = false;
  };
  Timer* timer_ = nullptr;  // owned by the window
};

}  // namespace

class AboutVersionTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void OnlyANewerVersionAsks_data();
  void OnlyANewerVersionAsks();
  void UnsafeAddressesAreNotFetched();
  void SplashClosesItselfAfterThreeSeconds();
  void AboutShowsTheVersionAndTheLinks();
  void AboutSoonAfterStartStaysOpen();
  void TheSettingTurnsTheCheckOff();

 private:
  // HOME and the XDG variables point inside this directory, so settings files written by the
  // windows stay out of the real home.
  QTemporaryDir home_;
  std::unique_ptr<VersionServer> server_;
};

// The environment is set before any window is built. The final QCOMPARE confirms the default
// timeout that most data rows repeat.
void AboutVersionTest::initTestCase() {
  qputenv("HOME", home_.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home_.path() + QStringLiteral("/.config")).toLocal8Bit());
  qputenv("XDG_DATA_HOME", (home_.path() + QStringLiteral("/.local/share")).toLocal8Bit());
  qputenv("QUILLMARK_LARKSPUR_LIBRARY", "/nonexistent/liblarkspur.so");
  // An empty version URL here; TheSettingTurnsTheCheckOff sets it to the local server and clears
  // it again.
  qputenv("QUILLMARK_VERSION_URL", "");
  server_ = std::make_unique<VersionServer>();
  QCOMPARE(ui::TVersionUpdate().TimeoutMs, 10000);
}

void AboutVersionTest::OnlyANewerVersionAsks_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("running");
  QTest::addColumn<bool>("asks");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<int>("timeout");
  QTest::newRow("newer") << "v/1.2.3.5%0D%0A"
                         << "1.2.3.4" << true << "1.2.3.5" << 10000;
  QTest::newRow("newer, short") << "v/2"
                                << "1.5.0.0" << true << "2.0.0.0" << 10000;
  QTest::newRow("equal") << "v/1.2.3.4"
                         << "1.2.3.4" << false << "" << 10000;
  QTest::newRow("older") << "v/1.2.3.3"
                         << "1.2.3.4" << false << "" << 10000;
  QTest::newRow("older major, bigger minor") << "v/1.5.0.0"
                                             << "2.0.0.0" << false << "" << 10000;
  // The body contains 9.9 inside markup, and it must not count as a version.
  QTest::newRow("garbage") << "v/%3Chtml%3E9.9%3C/html%3E"
                           << "1.2.3.4" << false << "" << 10000;
  QTest::newRow("HTTP error") << "missing"
                              << "1.2.3.4" << false << "" << 10000;
  QTest::newRow("10 MB body") << "huge"
                              << "1.2.3.4" << false << "" << 10000;
  QTest::newRow("redirect loop") << "loop"
                                 << "1.2.3.4" << false << "" << 10000;
  QTest::newRow("never answers") << "hang"
                                 << "1.2.3.4" << false << "" << 1500;
}

void AboutVersionTest::OnlyANewerVersionAsks() {
  QFETCH(QString, path);
  QFETCH(QString, running);
  QFETCH(bool, asks);
  QFETCH(QString, shown);
  QFETCH(int, timeout);
  CheckResult result;
  RunCheck(result, server_->Url(path), running, timeout);
  // Failures inside RunCheck only leave RunCheck, so this stops the row before it compares stale
  // fields.
  if (QTest::currentTestFailed()) return;
  QCOMPARE(result.newer, asks);
  QCOMPARE(!result.question.isEmpty(), asks);
  if (asks) {
    // The trailing line break keeps a longer number that merely starts with shown from matching.
    QVERIFY2(
        result.question.contains(QStringLiteral("Newer version: ") + shown + QLatin1Char('\n')),
        qPrintable(result.question));
    QVERIFY(result.question.contains(QStringLiteral("Current version: ") + running));
  }
  // The window thread kept turning (a blocked one would show a gap of the whole wait).
  QVERIFY2(result.longest_gap_ms < 1000, qPrintable(QString::number(result.longest_gap_ms)));
  // Allows 100 ms of timer slack. With a 1500 ms timeout the check must have taken at least 1400
  // ms.
  if (path == QLatin1String("hang")) QVERIFY(result.took.count() >= timeout - 100);
}

// The list covers an outside host, a file URL, FTP and a string that is not a URL. Each must
// finish within a second and publish no version.
void AboutVersionTest::UnsafeAddressesAreNotFetched() {
  for (const char* url : {"http://example.org/Version.txt", "file:///etc/hostname",
                          "ftp://127.0.0.1/Version.txt", "not a url"}) {
    CheckResult result;
    RunCheck(result, QString::fromLatin1(url), QStringLiteral("1.0.0.0"));
    QVERIFY2(!result.published, url);
    QVERIFY(result.took.count() < 1000);
  }
}

void AboutVersionTest::SplashClosesItselfAfterThreeSeconds() {
  ManualSplashTimer clock;
  ui::TFormMain window((home_.path() + QStringLiteral("/quillmark.ini")).toStdString());
  // Made() shows that the window asked the factory for its splash timer.
  QVERIFY(clock.Made());
  ui::TFormAboutBox* splash = window.FormAbout->Window();
  QVERIFY(splash && splash->isVisible());
  QVERIFY(!splash->ButtonOk2->isVisible());
  QCOMPARE(splash->height(), 156);
  // 2000 plus 999 reaches 2999 ms on the fake clock, still short of three seconds, so the splash
  // must stay visible.
  clock.Advance(2000);
  QCoreApplication::processEvents();
  QVERIFY(splash->isVisible());
  clock.Advance(999);
  QCoreApplication::processEvents();
  QVERIFY(splash->isVisible());
  clock.Advance(1);
  // The final millisecond reaches 3000. QTRY lets the event loop run while the splash closes.
  QTRY_VERIFY_WITH_TIMEOUT(!splash->isVisible(), 5000);
}

void AboutVersionTest::AboutShowsTheVersionAndTheLinks() {
  ui::TFormMain window((home_.path() + QStringLiteral("/quillmark.ini")).toStdString());
  // Closes the splash first, so the box checked below is the one ShowModal opens.
  window.FormAbout->Close();
  QStringList opened;
  // Records each URL and refuses it, so no browser is started. After the two clicks only the link
  // line's URL should have been recorded.
  window.FormAbout->OnOpenURL = [&](ui::TFormAbout*, const QString& url, bool& allow) {
    opened.append(url);
    allow = false;
  };
  int result = -1;
  WhenDialogOpens([&](QWidget* widget) {
    auto* box = qobject_cast<ui::TFormAboutBox*>(widget);
    QVERIFY(box);
    QCOMPARE(box->LabelProgramName->text(), QStringLiteral("Quillmark"));
    QCOMPARE(box->LabelProgramNameShadow->text(), QStringLiteral("Quillmark"));
    QVERIFY(box->LabelVersion->text().contains(QString::fromStdString(common::FileVersion())));
    QVERIFY(box->ButtonOk2->isVisible());
    QVERIFY(!box->ButtonDecline->isVisible());
    // The dialog library's line is a link: yellow under the pointer, silver again after.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(box->LabelAdditional3, &enter);
    QCOMPARE(box->LabelColor(box->LabelAdditional3), ui::TColor{0x00FFFF});
    // The fader brightens this line from its 16th tick on, but not while it is under the pointer.
    QSignalSpy ticks(box->TimerFader, &QTimer::timeout);
    // Waits for 17 ticks so that the fader has passed its 16th tick while the pointer is still
    // over the line.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 17, 20000);
    QCOMPARE(box->LabelColor(box->LabelAdditional3), ui::TColor{0x00FFFF});
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(box->LabelAdditional3, &leave);
    QCOMPARE(box->LabelColor(box->LabelAdditional3), ui::TColor{12632256});
    QTest::mouseClick(box->LabelAdditional3, Qt::LeftButton);
    // The EXIF library's line is not.
    QApplication::sendEvent(box->LabelAdditional2, &enter);
    QCOMPARE(box->LabelColor(box->LabelAdditional2), ui::TColor{12632256});
    // A click on the line that is not a link must add nothing to opened.
    QTest::mouseClick(box->LabelAdditional2, Qt::LeftButton);
    QTest::mouseClick(box->ButtonOk2, Qt::LeftButton);
  });
  // The hook was armed above, so it runs inside this modal call. The OK click makes it return 1.
  result = window.FormAbout->ShowModal(false);
  QCOMPARE(result, 1);
  QCOMPARE(opened, QStringList{QStringLiteral("https://quillmark.tarnwick.com/larkspur")});
  QVERIFY(!window.FormAbout->Window()->isVisible());
}

void AboutVersionTest::AboutSoonAfterStartStaysOpen() {
  ManualSplashTimer clock;
  ui::TFormMain window((home_.path() + QStringLiteral("/quillmark.ini")).toStdString());
  QVERIFY(window.FormAbout->Window()->isVisible());  // the splash, its timer running
  QVERIFY(clock.Made() && clock.Running());
  bool stayed_open = false;
  WhenDialogOpens([&](QWidget* widget) {
    auto* box = qobject_cast<ui::TFormAboutBox*>(widget);
    QVERIFY(box);
    QVERIFY(box->ButtonOk2->isVisible());
    // 3300 ms is past the 3000 ms at which the splash closes, and the explicitly opened box must
    // stay open anyway.
    clock.Advance(3300);  // past the moment the splash would have closed
    QCoreApplication::processEvents();
    stayed_open = box->isVisible();
    QTest::mouseClick(box->ButtonOk2, Qt::LeftButton);
  });
  // Triggering the action opens the box modally, and the hook runs inside that call.
  window.MenuAbout->trigger();
  QVERIFY(stayed_open);
}

void AboutVersionTest::TheSettingTurnsTheCheckOff() {
  const std::string file = (home_.path() + QStringLiteral("/updates.ini")).toStdString();
  // 0.0.1 is older than any running version, so the check at start completes without a question.
  qputenv("QUILLMARK_VERSION_URL", server_->Url(QStringLiteral("v/0.0.1")).toLatin1());
  {
    ui::TFormMain window(file);
    // On by default: the window asked at start.
    QVERIFY(window.VersionUpdate);
    QVERIFY(window.FormSettings()->CheckBoxCheckForUpdates->isChecked());
    window.FormSettings()->CheckBoxCheckForUpdates->setChecked(false);
    QTest::mouseClick(window.FormSettings()->ButtonOK, Qt::LeftButton);
  }
  QVERIFY(!ui::ReadCheckForUpdates(file));
  {
    ui::TFormMain window(file);
    QVERIFY(!window.VersionUpdate);
    QVERIFY(!window.FormSettings()->CheckBoxCheckForUpdates->isChecked());
  }
  // Clears the variable again, so windows built by later tests start no check.
  qputenv("QUILLMARK_VERSION_URL", "");
}

QTEST_MAIN(AboutVersionTest)
#include "about_version_test.moc"
