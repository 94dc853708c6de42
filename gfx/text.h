// Anti-aliased text: fontconfig picks the font file, HarfBuzz shapes the line, FreeType draws it.
// Thread-safe: each thread keeps its own FreeType library and faces; font matching is shared
// and cached under a lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/bitmap32.h"

namespace gfx {

struct TextFont {
  std::string family = "Tahoma";
  int size = 8;  // points
  // The font size in pixels (the em); when above 0 it replaces `size`, at most kMaxFontPixels.
  int pixels = 0;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikeout = false;
};

// Pixels per em at 96 DPI: round(points × 96 / 72), at most kMaxFontPixels; 0 for size 0.
// A negative size counts by its magnitude.
int FontPixelSize(int points);
inline constexpr int kMaxFontPixels = 1000;

struct TextSize {
  int width = 0;
  int height = 0;
};

// One line of text shaped once. Its box starts at the drawing point: `Width()` is the sum of the
// advances and `Height()` the font's ascent plus descent, with the baseline `Ascent()` below
// the top. Drawing and measuring use the same shaped glyphs, so the box holds to the pixel.
// Characters the chosen font lacks are taken from another installed font that has them.
class TextRun {
 public:
  TextRun() = default;
  TextRun(const TextFont& font, std::string_view utf8);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Ascent() const { return ascent_; }
  TextSize Size() const { return TextSize{width_, height_}; }
  // Glyphs shown as the missing-glyph box because no installed font has the character.
  int MissingGlyphs() const { return missing_; }
  // The font file of the chosen face ("" when no font could be opened).
  const std::string& FontFile() const;

  // Draws the run with the top-left of its box at (x, y) in `color` (its alpha weighs every
  // pixel's coverage), clipped at the bitmap's edges.
  void Draw(Bitmap32& dst, int x, int y, Color32 color) const;

 private:
  struct Face {
    std::string file;
    int index = 0;
    bool embolden = false;
    bool oblique = false;
  };
  struct Glyph {
    int face = 0;
    uint32_t id = 0;
    int64_t x = 0;  // pen position plus offset, 1/64 pixel, from the box's left
    int64_t y = 0;  // offset upward from the baseline, 1/64 pixel
  };

  // Steps of the constructor after the chosen face and its line metrics: a face for every
  // character (other fonts standing in for what the chosen one lacks), then the glyphs shaped
  // and laid out in display order.
  std::vector<int> ChooseFaces(const std::u32string& text, const TextFont& font);
  void Shape(const std::u32string& text, const std::vector<int>& face_of);
  // The face of that font file in faces_, added first when it is not there yet.
  int AddFace(const TextFont& font, const std::string& file, int index, int weight, int slant);
  bool HasGlyph(int face, char32_t cp) const;

  std::vector<Face> faces_;
  std::vector<Glyph> glyphs_;
  int pixels_ = 0;
  int width_ = 0;
  int height_ = 0;
  int ascent_ = 0;
  int missing_ = 0;
  bool underline_ = false;
  bool strikeout_ = false;
  int underline_top_ = 0;
  int underline_thickness_ = 0;
  int strikeout_top_ = 0;
  int strikeout_thickness_ = 0;
};

// How fontconfig resolves a face name, the Tahoma-compatible folder included.
struct FontFamilyMatch {
  bool libraries = false;  // fontconfig, FreeType and HarfBuzz could be loaded
  // A face of that family, a generic name (sans-serif, serif, monospace), or a face the system's
  // configuration puts in its place (Arial -> Liberation Sans); false when the name would get
  // the face that any unknown name gets.
  bool installed = false;
  std::string family;  // the family of the face text would be drawn in ("" when none)
};
FontFamilyMatch MatchFontFamily(const std::string& family);

TextSize MeasureText(const TextFont& font, std::string_view utf8);
void DrawText(Bitmap32& dst, int x, int y, std::string_view utf8, const TextFont& font,
              Color32 color);

// Folder of Tahoma-compatible faces shipped by fonts-wine, added to fontconfig when present.
inline constexpr const char* kWineFontFolder = "/usr/share/wine/fonts";

}  // namespace gfx
