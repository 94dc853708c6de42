/*
 * Builds the bold, pixel-sized window font, trying three families in the order listed.
 */
#include "ui/window_font.h"

namespace ui {

QFont WindowFont(int pixel_size) {
  QFont font;
  font.setFamilies(
      {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(pixel_size);
  font.setBold(true);
  return font;
}

}  // namespace ui
