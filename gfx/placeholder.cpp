#include "gfx/placeholder.h"

#include "gfx/text.h"

namespace gfx {

Bitmap32 MakeThumbnailGeneratingImage(int width, int height) {
  Bitmap32 bitmap(width, height);
  if (bitmap.Empty()) return bitmap;
  bitmap.Clear(0x00000000u);
  TextFont font;
  font.family = "Tahoma";
  font.size = 8;
  TextRun run(font, kGeneratingText);
  // Size 1 is the floor: a tiny picture gets the smallest text rather than an endless loop.
  while (font.size > 1 && run.Width() >= width - 4) {
    --font.size;
    run = TextRun(font, kGeneratingText);
  }
  run.Draw(bitmap, width / 2 - run.Width() / 2 - 1, height / 2 - run.Height() / 2 - 1, 0x44222222u);
  return bitmap;
}

}  // namespace gfx
