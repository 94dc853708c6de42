// quillmark: the window program. It starts as ui::TWindowProgram says, adds the files named on
// its command line and runs the main window until it closes.
#include <QApplication>

#include "ui/main_window.h"
#include "ui/window_program.h"

int main(int argc, char* argv[]) {
  ui::TWindowProgram program(argc, argv);
  ui::TFormMain window(program.SettingsFile());
  window.AddFiles(ui::TWindowProgram::CommandLineFiles());
  window.showMaximized();
  return QApplication::exec();
}
