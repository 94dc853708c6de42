// quillmark: the window program. It starts as ui::TWindowProgram says, adds the files named on
// its command line and runs the main window until it closes.
#include <QApplication>
#include <QFileInfo>
#include <QStringList>

#include "ui/main_window.h"
#include "ui/window_program.h"

int main(int argc, char* argv[]) {
  ui::TWindowProgram program(argc, argv);
  ui::TFormMain window(program.SettingsFile());
  // Files named on the command line (a file manager's "Open with"); Qt has taken its own
  // options out of the arguments by now.
  QStringList files;
  const QStringList arguments = QCoreApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--screenshot"))
      ++i;
    else if (!arguments[i].startsWith(QLatin1Char('-')))
      files.append(QFileInfo(arguments[i]).absoluteFilePath());
  }
  window.AddFiles(files);
  window.showMaximized();
  return QApplication::exec();
}
