// Helpers of the Qt window tests (header only: only Qt test programs include it).
#pragma once

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace testsupport {

// Returns once everything already queued for `receiver` (posted events, zero timers) has been
// handled: a marker queued now is handled after all of it.
inline bool HandleWhatIsQueued(QObject* receiver) {
  auto posted = std::make_shared<bool>(false);
  auto timed = std::make_shared<bool>(false);
  QMetaObject::invokeMethod(
      receiver, [posted] { *posted = true; }, Qt::QueuedConnection);
  QTimer::singleShot(0, receiver, [timed] { *timed = true; });
  return QTest::qWaitFor([&] { return *posted && *timed; }, 20000);
}

// Runs `act` on the modal dialog as soon as it is up (one other than `above`); closes it after
// 5 s if `act` did not.
inline void WhenDialogOpens(std::function<void(QWidget*)> act, QWidget* above = nullptr) {
  // A timer owned by the application polls until the dialog is up, then goes.
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act, above] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || dialog == above) return;
    timer->stop();
    timer->deleteLater();
    // A failed check inside `act` returns early; the dialog must still end.
    QPointer<QWidget> guard(dialog);
    QTimer::singleShot(5000, dialog, [guard] {
      if (guard) guard->close();
    });
    act(dialog);
  });
  timer->start();
}

}  // namespace testsupport
