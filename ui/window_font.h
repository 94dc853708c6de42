// The face every window of the program is drawn in.
#pragma once

#include <QFont>

namespace ui {

// Bold at `pixel_size` pixels as designed, but in Liberation Sans: the Tahoma stand-in of
// fonts-wine has no true bold face at these sizes and renders wide and faint.
QFont WindowFont(int pixel_size = 11);

}  // namespace ui
