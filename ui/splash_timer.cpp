/*
 * Provides the default Qt splash timer and a process-wide factory slot that can replace it.
 * MakeSplashTimer uses the factory when one is set; otherwise it uses a single-shot QTimer that
 * forwards its timeout to Elapsed.
 */
#include "ui/splash_timer.h"

#include <QTimer>

namespace ui {

namespace {

class TQtSplashTimer : public TSplashTimer {
 public:
  TQtSplashTimer() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (Elapsed) Elapsed();
    });
  }
  void start(int ms) override { timer_.start(ms); }
  void stop() override { timer_.stop(); }

 private:
  QTimer timer_;
};

}  // namespace

TSplashTimerFactory& SplashTimerFactory() {
  static TSplashTimerFactory factory;
  return factory;
}

std::unique_ptr<TSplashTimer> MakeSplashTimer() {
  if (const TSplashTimerFactory& factory = SplashTimerFactory()) return factory();
  return std::make_unique<TQtSplashTimer>();
}

}  // namespace ui
