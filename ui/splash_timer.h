// The splash screen's one-shot timer, behind a seam: the program uses a Qt timer, tests put in
// a clock they move by hand (before the main window is made) so that no test waits out the
// three seconds.
#pragma once

#include <functional>
#include <memory>

namespace ui {

class TSplashTimer {
 public:
  virtual ~TSplashTimer() = default;
  // Calls Elapsed once, `ms` milliseconds from now, on the window thread. A later start or a
  // stop cancels an earlier start.
  virtual void start(int ms) = 0;
  virtual void stop() = 0;

  std::function<void()> Elapsed;
};

using TSplashTimerFactory = std::function<std::unique_ptr<TSplashTimer>()>;

// What a new main window makes its splash timer with; empty means a Qt timer.
TSplashTimerFactory& SplashTimerFactory();
std::unique_ptr<TSplashTimer> MakeSplashTimer();

}  // namespace ui
