// The batch windows as the screenshots show them, with a driver fed by a scripted worker instead
// of the pipeline, so that every row state appears at once. Built into quillmark-screenshots and
// the batch window's test, not into the program.
#pragma once

#include <QString>

namespace ui {

// Renders dir/process-running.png (mid-batch: rows done, failed, kept, working and waiting),
// dir/process-done.png and dir/overwrite.png. False when a file could not be written.
bool RenderBatchWindowScreenshots(const QString& dir);

}  // namespace ui
