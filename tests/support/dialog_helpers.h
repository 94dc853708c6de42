// Helpers of the Qt window tests (header only: only Qt test programs include it).
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace testsupport {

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
