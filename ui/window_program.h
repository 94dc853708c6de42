// How the window program starts, up to its main window: the display scaling is read from the
// settings file before anything of Qt exists, so that every window is laid out for it; the heap
// that keeps the pictures' memory is chosen before Qt starts a thread; then the application is
// made and named, the screen's DPI taken and the arrow-key hook installed. quillmark and the
// build's screenshot tool start the same way, so the tool's windows are the program's.
#pragma once

#include <cstdint>
#include <string>

#include <QApplication>
#include <QStringList>

#include "ui/main_window.h"

namespace ui {

class TWindowProgram {
 public:
  // `argc` must outlive the program, as QApplication keeps a reference to it.
  TWindowProgram(int& argc, char** argv);
  TWindowProgram(const TWindowProgram&) = delete;
  TWindowProgram& operator=(const TWindowProgram&) = delete;

  // The settings file of the window program, for its main window.
  const std::string& SettingsFile() const { return settings_file_; }

  // The files named on the command line (a file manager's "Open with"), made absolute; options
  // (anything starting with '-', and the build tools' --screenshot DIR) are left out.
  static QStringList CommandLineFiles();

 private:
  // In this order: each one is made before the next.
  std::string settings_file_;
  int32_t stored_dpi_;
  QApplication app_;
  TArrowKeyHook arrow_keys_;
};

}  // namespace ui
