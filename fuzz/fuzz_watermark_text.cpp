// The watermark text and font come from settings files and the command line: arbitrary bytes as
// UTF-8, any style, size (in points or % of the picture), position and margin, drawn onto a small
// picture where most of it is clipped.
#include <cstdint>
#include <string>

#include "core/process_types.h"
#include "core/watermark.h"
#include "gfx/bitmap32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static const char* const kFamilies[] = {"Tahoma", "DejaVu Sans", "Liberation Serif", "",
                                          "No Such Face"};
  core::TProcessSettings settings;
  settings.ApplyWaterMarkText = true;
  settings.WatermarkFont.Name = kFamilies[data[0] % 5];
  settings.WatermarkFont.Style = data[0] >> 4;
  settings.WatermarkFont.Size = data[1] % 48 + 1;
  settings.WatermarkSizeRelative = (data[1] & 0x40) != 0;
  settings.WatermarkSizePercent = data[1] % 48 * 2.5;
  settings.WatermarkMarginRelative = (data[1] & 0x80) != 0;
  settings.WatermarkMargin = data[2] & 0x70;
  settings.WatermarkMarginPercent = (data[2] & 0x70) / 2.0;
  settings.WatermarkPosition = data[2] % 9 - 1;
  settings.WatermarkShadow = (data[2] & 0x80) != 0;
  settings.WatermarkXOffset = static_cast<int8_t>(data[3]);
  settings.WatermarkYOffset = static_cast<int8_t>(data[3] * 7);
  settings.WatermarkAlpha = data[3] | 1;
  settings.WaterMarkText.assign(reinterpret_cast<const char*>(data + 4), size - 4);

  gfx::Bitmap32 picture(61, 23);
  picture.Clear(0x80808080u);
  core::WatermarkBitmap(picture, settings);
  return 0;
}
