/*
 * Lays out and draws one line of UTF-8 text with fontconfig, FreeType and HarfBuzz, reached
 * through the table LoadTextLibs() returns. A process-wide FontMatcher, guarded by one mutex,
 * picks face files for a family or for a single missing character and caches every answer, while
 * each thread keeps its own open FreeType faces in ThreadFonts. A TextRun takes its line metrics
 * from the primary face, decodes the text, gives every character a face (primary, neighbour or
 * fallback), shapes each same-face stretch with HarfBuzz and joins the pieces at 26.6 fixed-point
 * positions. Draw then rasterises the outlines into an 8-bit coverage mask around the run, adds
 * underline and strikeout bars, and blends the mask in one colour. Every library call goes through
 * Lib(), so LoadTextLibs() must have succeeded first.
 */
#include "gfx/text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "gfx/blend.h"
#include "gfx/text_libs.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__;
// either one enables the suppression hook below.
#define QM_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QM_ADDRESS_SANITIZER)
// FcInit keeps a few hundred bytes for the life of the process, and FcFini is not safe while
// other code (Qt) may still use fontconfig at exit; keep LeakSanitizer quiet about them. GLib's
// per-thread data looks lost where thread-local storage is left out of the roots (the picture
// tests).
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer reads this newline-separated list at start-up; each entry drops leaks whose
  // stack passes through the named library or function.
  return "leak:libfontconfig.so\nleak:g_malloc0\n";
}
#endif

namespace gfx {

namespace {

// Everything below runs only after LoadTextLibs() has found the libraries.
const TextLibs& Lib() {
  return *LoadTextLibs();
}

// ------------------------------------------------------------------ font matching (shared) ----

struct FaceChoice {
  // Path from FC_FILE; stays empty unless found.
  std::string file;
  // Face number inside a collection file, passed on to FT_New_Face.
  int index = 0;
  // The chosen face's own weight and slant; AddFace compares them with the request to decide on
  // synthetic bold or slant.
  int weight = FC_WEIGHT_REGULAR;
  int slant = FC_SLANT_ROMAN;
  bool found = false;
  std::vector<std::string> families;  // the face's family names, in all its languages
};

// One per process: lazy fontconfig start-up and both caches share mutex_, and every answer,
// including not-found ones, is kept for the life of the process.
class FontMatcher {
 public:
  static FontMatcher& Instance() {
    static FontMatcher matcher;
    return matcher;
  }

  FaceChoice Primary(const std::string& family, bool bold, bool italic) {
    std::lock_guard<std::mutex> lock(mutex_);
    Init();
    // Two style characters then the family as given, e.g. bold upright "Arial" becomes "b-Arial";
    // names that differ only in case are cached separately.
    const std::string key = std::string(bold ? "b" : "-") + (italic ? "i" : "-") + family;
    if (auto it = primary_.find(key); it != primary_.end()) return it->second;
    FaceChoice choice = Match(family, bold, italic, 0);
    primary_.emplace(key, choice);
    return choice;
  }

  // Some installed scalable face that has `cp`, or found == false.
  FaceChoice Fallback(char32_t cp, bool bold, bool italic) {
    std::lock_guard<std::mutex> lock(mutex_);
    Init();
    // Code point above two style bits, e.g. U+0627 bold upright gives 0x627 << 2 | 2 = 0x189E, so
    // no two requests share a key.
    const uint64_t key = (static_cast<uint64_t>(cp) << 2) | (bold ? 2u : 0u) | (italic ? 1u : 0u);
    if (auto it = fallback_.find(key); it != fallback_.end()) return it->second;
    // No family, so only the style and the required character steer the sort.
    FaceChoice choice = Match("", bold, italic, cp);
    fallback_.emplace(key, choice);
    return choice;
  }

 private:
  void Init() {
    // ready_ is set before FcInit, so start-up is attempted once only; callers already hold
    // mutex_.
    if (ready_) return;
    ready_ = true;
    Lib().FcInit();
    std::error_code ec;
    // The error_code overload reports a missing or unreadable folder as false instead of throwing.
    if (std::filesystem::is_directory(kWineFontFolder, ec)) {
      Lib().FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>(kWineFontFolder));
    }
  }

  // Sorts installed fonts by closeness to the request and takes the first that is scalable, has a
  // file and, when cp is not 0, covers cp.
  static FaceChoice Match(const std::string& family, bool bold, bool italic, char32_t cp) {
    FaceChoice choice;
    FcPattern* pattern = Lib().FcPatternCreate();
    if (!pattern) return choice;
    if (!family.empty())
      Lib().FcPatternAddString(pattern, FC_FAMILY,
                               reinterpret_cast<const FcChar8*>(family.c_str()));
    Lib().FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    Lib().FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    Lib().FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (cp != 0) {
      FcCharSet* charset = Lib().FcCharSetCreate();
      Lib().FcCharSetAddChar(charset, cp);
      Lib().FcPatternAddCharSet(pattern, FC_CHARSET, charset);
      Lib().FcCharSetDestroy(charset);
    }
    // Configured aliases and default values are applied before sorting, so a configured substitute
    // can come first.
    Lib().FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    Lib().FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // FcFalse keeps the full list instead of trimming fonts that add no coverage, so later
    // candidates remain for the filters below.
    FcFontSet* set = Lib().FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    if (set) {
      for (int i = 0; i < set->nfont && !choice.found; ++i) {
        FcPattern* font = set->fonts[i];
        FcBool scalable = FcFalse;
        Lib().FcPatternGetBool(font, FC_SCALABLE, 0, &scalable);
        FcChar8* file = nullptr;
        // The pattern asked for scalable faces, but the sorted list still holds the rest, so each
        // candidate is checked again.
        if (!scalable || Lib().FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
            !file)
          continue;
        if (cp != 0) {
          FcCharSet* charset = nullptr;
          if (Lib().FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch ||
              !Lib().FcCharSetHasChar(charset, cp))
            continue;
        }
        choice.file = reinterpret_cast<const char*>(file);
        Lib().FcPatternGetInteger(font, FC_INDEX, 0, &choice.index);
        Lib().FcPatternGetInteger(font, FC_WEIGHT, 0, &choice.weight);
        Lib().FcPatternGetInteger(font, FC_SLANT, 0, &choice.slant);
        FcChar8* name = nullptr;
        // Takes FC_FAMILY values 0, 1, ... until one is missing, collecting every localized name.
        for (int n = 0; Lib().FcPatternGetString(font, FC_FAMILY, n, &name) == FcResultMatch; ++n)
          if (name) choice.families.emplace_back(reinterpret_cast<const char*>(name));
        choice.found = true;
      }
      Lib().FcFontSetDestroy(set);
    }
    Lib().FcPatternDestroy(pattern);
    return choice;
  }

  std::mutex mutex_;
  bool ready_ = false;
  std::map<std::string, FaceChoice> primary_;
  std::unordered_map<uint64_t, FaceChoice> fallback_;
};

// -------------------------------------------------------- FreeType and HarfBuzz (per thread) ----

struct OpenFace {
  FT_Face face = nullptr;
  hb_font_t* hb = nullptr;
};

// Each thread has its own FreeType library and open faces, so lookups here take no lock; copying
// is deleted because the destructor frees the handles.
class ThreadFonts {
 public:
  ThreadFonts() = default;
  ThreadFonts(const ThreadFonts&) = delete;
  ThreadFonts& operator=(const ThreadFonts&) = delete;
  ~ThreadFonts() {
    // HarfBuzz fonts go first since they refer to their FreeType faces, and the library last since
    // it owns every face.
    for (auto& [key, open] : faces_) {
      if (open.hb) Lib().hb_font_destroy(open.hb);
      if (open.face) Lib().FT_Done_Face(open.face);
    }
    if (library_) Lib().FT_Done_FreeType(library_);
  }

  // The face at (file, index) sized to `pixels` per em, or nullptr when it cannot be opened.
  const OpenFace* Get(const std::string& file, int index, int pixels) {
    auto key = std::make_pair(file, index);
    auto it = faces_.find(key);
    // Failed opens are stored too (null face), so a bad file is tried once per thread.
    if (it == faces_.end()) it = faces_.emplace(key, Open(file, index)).first;
    OpenFace& open = it->second;
    if (!open.face) return nullptr;
    // One open face serves every size: it is resized only when the size changes, and HarfBuzz is
    // told to reread metrics after each change.
    if (open.face->size->metrics.y_ppem != pixels) {
      if (Lib().FT_Set_Pixel_Sizes(open.face, 0, static_cast<FT_UInt>(pixels)) != 0) return nullptr;
      Lib().hb_ft_font_changed(open.hb);
    }
    // Points into a std::map node, which stays put as the map grows; nothing is erased, so it
    // lives as long as the thread.
    return &open;
  }

 private:
  OpenFace Open(const std::string& file, int index) {
    OpenFace open;
    // The library is created on the first open; a failed start leaves it null so a later open
    // tries again.
    if (!library_ && Lib().FT_Init_FreeType(&library_) != 0) {
      library_ = nullptr;
      return open;
    }
    if (Lib().FT_New_Face(library_, file.c_str(), index, &open.face) != 0) {
      open.face = nullptr;
      return open;
    }
    // Bitmap-only faces are refused, since drawing works from outlines.
    if (!FT_IS_SCALABLE(open.face)) {
      Lib().FT_Done_Face(open.face);
      open.face = nullptr;
      return open;
    }
    open.hb = Lib().hb_ft_font_create_referenced(open.face);
    // Unhinted outline loads, as Draw uses, so shaped advances match the drawn glyphs.
    Lib().hb_ft_font_set_load_flags(open.hb, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    return open;
  }

  FT_Library library_ = nullptr;
  std::map<std::pair<std::string, int>, OpenFace> faces_;
};

ThreadFonts& Fonts() {
  // One per thread, destroyed when that thread ends.
  thread_local ThreadFonts fonts;
  return fonts;
}

// ---------------------------------------------------------------------------- helpers ----

std::u32string DecodeUtf8(std::string_view s) {
  // Each bad sequence becomes one U+FFFD; code points never outnumber bytes, hence the reserve.
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (b0 < 0x80) {
      cp = b0;
    } else if (b0 >= 0xC2 && b0 <= 0xF4) {
      const size_t need = b0 < 0xE0 ? 2 : (b0 < 0xF0 ? 3 : 4);
      // Example: E2 82 AC needs 3 bytes; value starts at 0x2, then 0x2 << 6 | 0x02 = 0x82, then
      // 0x82 << 6 | 0x2C = 0x20AC.
      char32_t value = b0 & (need == 2 ? 0x1F : (need == 3 ? 0x0F : 0x07));
      size_t k = 1;
      for (; k < need && i + k < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) break;
        value = (value << 6) | (b & 0x3F);
      }
      // A complete sequence is consumed whole even when rejected as overlong, a surrogate or above
      // U+10FFFF.
      if (k == need) {
        const char32_t min = need == 2 ? 0x80 : (need == 3 ? 0x800 : 0x10000);
        if (value >= min && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) cp = value;
        len = need;
      } else {
        // A cut-short sequence consumes only the bytes read, so E2 41 gives U+FFFD then A.
        len = k;
      }
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

int RoundToInt(double v) {
  // Halves round away from zero.
  return static_cast<int>(std::lround(v));
}

int64_t FloorDiv64(int64_t v) {
  // Floor division of 26.6 fixed point: -1 gives -1, -64 gives -1, -65 gives -2, 127 gives 1.
  return v >= 0 ? v / 64 : -((-v + 63) / 64);
}

// Synthetic bold widens each glyph by about 1/24 em, as FreeType's own emboldening does.
FT_Pos EmboldenStrength(int pixels) {
  // In 26.6 units: 48 px gives 128 (2 px); small sizes keep at least 16, a quarter pixel.
  return std::max<FT_Pos>(pixels * 64 / 24, 16);
}

// Entries are 16.16 fixed point, 0x10000 being 1, so only x is sheared by y.
const FT_Matrix kOblique = {0x10000, 0x0366A, 0, 0x10000};  // x += tan(12°) · y

// A line's heights, and the rows of its underline and strikeout from the top of its box.
struct LineMetrics {
  int ascent = 0;
  int descent = 0;
  int underline_top = 0;
  int underline_thickness = 0;
  int strikeout_top = 0;
  int strikeout_thickness = 0;
};

// Line metrics from the chosen face: the Windows ascent and descent when the font has them.
LineMetrics MeasureLine(FT_Face face, int pixels) {
  LineMetrics line;
  const TT_OS2* os2 = static_cast<const TT_OS2*>(Lib().FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // Scale in pixels per font unit; 2048 is used when units_per_EM is 0.
  const double em = face->units_per_EM > 0 ? face->units_per_EM : 2048;
  const double scale = pixels / em;
  // FreeType marks an absent OS/2 table with version 0xFFFF. Example: 16 px, 2048 units,
  // usWinAscent 1854 and usWinDescent 434 give ascent 14 and descent 3.
  if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    line.ascent = RoundToInt(os2->usWinAscent * scale);
    line.descent = RoundToInt(os2->usWinDescent * scale);
  } else {
    // Otherwise the sized 26.6 ascender and descender, rounded to pixels by +32 then >> 6.
    line.ascent = static_cast<int>((face->size->metrics.ascender + 32) >> 6);
    line.descent = static_cast<int>((-face->size->metrics.descender + 32) >> 6);
  }
  const int thickness = std::max(1, RoundToInt(face->underline_thickness * scale));
  line.underline_thickness = thickness;
  // underline_position is negative below the baseline, so the centre lands below ascent: at the
  // sizes above, thickness 150 and position -217 give thickness 1, centre 15.7 and top 15.
  const double underline_center = line.ascent - face->underline_position * scale;
  line.underline_top = RoundToInt(underline_center - thickness / 2.0);
  if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
    line.strikeout_thickness = std::max(1, RoundToInt(os2->yStrikeoutSize * scale));
    line.strikeout_top = RoundToInt(line.ascent - os2->yStrikeoutPosition * scale);
  } else {
    line.strikeout_thickness = thickness;
    // Without OS/2 strikeout data the bar is centred 30% of the ascent above the baseline: ascent
    // 14 and thickness 1 give top 9.
    line.strikeout_top = RoundToInt(line.ascent - line.ascent * 0.3 - thickness / 2.0);
  }
  return line;
}

// A line whose first strong character is right-to-left runs its pieces right to left.
bool StartsRightToLeft(const std::u32string& text) {
  // Only characters of a script with a horizontal direction decide; spaces, digits and punctuation
  // give an invalid direction and are skipped, and empty or all-neutral text counts as left to
  // right.
  hb_unicode_funcs_t* unicode = Lib().hb_unicode_funcs_get_default();
  for (const char32_t cp : text) {
    const hb_direction_t dir =
        Lib().hb_script_get_horizontal_direction(Lib().hb_unicode_script(unicode, cp));
    if (dir == HB_DIRECTION_RTL || dir == HB_DIRECTION_LTR) return dir == HB_DIRECTION_RTL;
  }
  return false;
}

}  // namespace

int FontPixelSize(int points) {
  const long long magnitude = points < 0 ? -static_cast<long long>(points) : points;
  // Points at 96 pixels per inch, rounding half up through the +36; negative sizes use their
  // magnitude, and 64-bit maths keeps the product from overflowing. Example: 11 pt gives (1056 +
  // 36) / 72 = 15.
  const long long pixels = (magnitude * 96 + 36) / 72;
  return static_cast<int>(std::min<long long>(pixels, kMaxFontPixels));
}

// Family names compare as fontconfig compares them: without blanks, in any case.
static std::string FamilyKey(std::string_view family) {
  // Drops only spaces and lowercases ASCII letters: "Liberation Sans" becomes "liberationsans".
  std::string key;
  for (const char c : family)
    if (c != ' ') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

FontFamilyMatch MatchFontFamily(const std::string& family) {
  FontFamilyMatch match;
  // libraries stays false when the text libraries cannot be loaded, and installed stays false when
  // nothing matches.
  if (!LoadTextLibs()) return match;
  match.libraries = true;
  FontMatcher& matcher = FontMatcher::Instance();
  const FaceChoice chosen = matcher.Primary(family, false, false);
  if (!chosen.found) return match;
  // The face's first family name, or its file path when it has none.
  match.family = chosen.families.empty() ? chosen.file : chosen.families.front();
  const std::string key = FamilyKey(family);
  for (const std::string& name : chosen.families)
    if (FamilyKey(name) == key) match.installed = true;
  for (const char* generic : {"sans-serif", "sans", "serif", "monospace", "mono"})
    if (key == generic) match.installed = true;
  // A face the configuration binds to the name (Arial -> Liberation Sans) differs from the one
  // every unknown name gets.
  if (!match.installed) match.installed = matcher.Primary("", false, false).file != chosen.file;
  return match;
}

const std::string& TextRun::FontFile() const {
  // A static empty string keeps the returned reference valid when no face was found.
  static const std::string none;
  return faces_.empty() ? none : faces_.front().file;
}

TextRun::TextRun(const TextFont& font, std::string_view utf8) {
  // An explicit pixel size wins, capped; otherwise the point size is converted.
  pixels_ = font.pixels > 0 ? std::min(font.pixels, kMaxFontPixels) : FontPixelSize(font.size);
  // Without the text libraries the run stays empty, as when no font is installed.
  if (pixels_ <= 0 || !LoadTextLibs()) return;
  const FaceChoice primary = FontMatcher::Instance().Primary(font.family, font.bold, font.italic);
  if (!primary.found) return;
  // Added first, so the primary is always face 0, the index ChooseFaces relies on.
  AddFace(font, primary.file, primary.index, primary.weight, primary.slant);
  const OpenFace* main = Fonts().Get(primary.file, primary.index, pixels_);
  if (!main) {
    // When the primary cannot be opened the run keeps no faces, so FontFile() returns empty.
    faces_.clear();
    return;
  }

  // Height and bars come from the primary only; fallback faces never change them.
  const LineMetrics metrics = MeasureLine(main->face, pixels_);
  ascent_ = metrics.ascent;
  height_ = metrics.ascent + metrics.descent;
  underline_ = font.underline;
  strikeout_ = font.strikeout;
  underline_top_ = metrics.underline_top;
  underline_thickness_ = metrics.underline_thickness;
  strikeout_top_ = metrics.strikeout_top;
  strikeout_thickness_ = metrics.strikeout_thickness;

  const std::u32string text = DecodeUtf8(utf8);
  // Empty text keeps the line metrics but adds no glyphs.
  if (text.empty()) return;
  Shape(text, ChooseFaces(text, font));
}

int TextRun::AddFace(const TextFont& font, const std::string& file, int index, int weight,
                     int slant) {
  // Faces are deduplicated by file and index; the return is the face's position in faces_.
  auto it = std::find_if(faces_.begin(), faces_.end(),
                         [&](const Face& f) { return f.file == file && f.index == index; });
  if (it == faces_.end()) {
    Face face;
    face.file = file;
    face.index = index;
    // Synthetic bold only when the face is lighter than demibold, synthetic slant only when it is
    // upright; a face already bold or italic is used as it is.
    face.embolden = font.bold && weight < FC_WEIGHT_DEMIBOLD;
    face.oblique = font.italic && slant == FC_SLANT_ROMAN;
    faces_.push_back(std::move(face));
    it = faces_.end() - 1;
  }
  return static_cast<int>(it - faces_.begin());
}

bool TextRun::HasGlyph(int face, char32_t cp) const {
  const Face& f = faces_[static_cast<size_t>(face)];
  const OpenFace* open = Fonts().Get(f.file, f.index, pixels_);
  // Glyph index 0 is the missing-glyph placeholder, so it means the face lacks cp.
  return open && Lib().FT_Get_Char_Index(open->face, cp) != 0;
}

// The chosen face for every character when it has the glyph, else another font that has it.
std::vector<int> TextRun::ChooseFaces(const std::u32string& text, const TextFont& font) {
  hb_unicode_funcs_t* unicode = Lib().hb_unicode_funcs_get_default();
  std::vector<int> face_of(text.size(), 0);
  int previous = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t cp = text[i];
    const hb_script_t script = Lib().hb_unicode_script(unicode, cp);
    const bool neutral = script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED;
    int chosen = 0;
    // Preference: a neutral character stays with the previous face, then the primary, then the
    // previous fallback, then a new fallback; characters below U+0020 never ask for one, and a
    // character no face has keeps face 0. Example: "ab אב" with a Latin-only primary gives faces 0
    // 0 0 1 1, the second Hebrew letter reusing face 1.
    if (previous >= 0 && neutral && HasGlyph(previous, cp)) {
      chosen = previous;  // spaces, digits and marks stay with their neighbours
    } else if (HasGlyph(0, cp)) {
      chosen = 0;
    } else if (previous > 0 && HasGlyph(previous, cp)) {
      chosen = previous;
    } else if (cp >= 0x20) {
      const FaceChoice other = FontMatcher::Instance().Fallback(cp, font.bold, font.italic);
      if (other.found) {
        const int index = AddFace(font, other.file, other.index, other.weight, other.slant);
        // If the added face still lacks cp, the character stays on face 0.
        if (HasGlyph(index, cp)) chosen = index;
      }
    }
    face_of[i] = chosen;
    previous = chosen;
  }
  return face_of;
}

// Shapes each run of characters that share a face, then lays the pieces out on one line.
void TextRun::Shape(const std::u32string& text, const std::vector<int>& face_of) {
  struct Piece {
    int face;
    std::vector<Glyph> glyphs;  // x relative to the piece's start
    int64_t advance = 0;
  };
  std::vector<Piece> pieces;
  hb_buffer_t* buffer = Lib().hb_buffer_create();
  // Pieces are maximal stretches of one face index, e.g. faces 0 0 0 1 1 give two pieces.
  for (size_t begin = 0; begin < text.size();) {
    size_t end = begin + 1;
    while (end < text.size() && face_of[end] == face_of[begin])
      ++end;
    Piece piece;
    piece.face = face_of[begin];
    const Face& f = faces_[piece.face];
    const OpenFace* open = Fonts().Get(f.file, f.index, pixels_);
    if (open) {
      Lib().hb_buffer_clear_contents(buffer);
      // The whole text goes in with the piece as the item range, so HarfBuzz sees neighbouring
      // characters as context while shaping only the piece.
      Lib().hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(text.data()),
                                static_cast<int>(text.size()), static_cast<unsigned>(begin),
                                static_cast<int>(end - begin));
      // Direction, script and language come from the piece's own characters.
      Lib().hb_buffer_guess_segment_properties(buffer);
      Lib().hb_shape(open->hb, buffer, nullptr, 0);
      unsigned count = 0;
      const hb_glyph_info_t* info = Lib().hb_buffer_get_glyph_infos(buffer, &count);
      const hb_glyph_position_t* pos = Lib().hb_buffer_get_glyph_positions(buffer, &count);
      const FT_Pos extra = f.embolden ? EmboldenStrength(pixels_) : 0;
      for (unsigned g = 0; g < count; ++g) {
        // Glyph 0 after shaping is a missing glyph; missing_ counts them across all pieces.
        if (info[g].codepoint == 0) ++missing_;
        piece.glyphs.push_back(
            Glyph{piece.face, info[g].codepoint, piece.advance + pos[g].x_offset, pos[g].y_offset});
        // Synthetic bold widens only glyphs that advance, so zero-width marks do not push the pen.
        piece.advance += pos[g].x_advance + (pos[g].x_advance != 0 ? extra : 0);
      }
    }
    pieces.push_back(std::move(piece));
    begin = end;
  }
  Lib().hb_buffer_destroy(buffer);
  // HarfBuzz already orders glyphs visually inside each piece, so only the order of the pieces is
  // flipped for a right-to-left line.
  if (StartsRightToLeft(text)) std::reverse(pieces.begin(), pieces.end());

  int64_t pen = 0;
  for (const Piece& piece : pieces) {
    for (Glyph g : piece.glyphs) {
      g.x += pen;
      glyphs_.push_back(g);
    }
    pen += piece.advance;
  }
  // The 26.6 pen rounded to whole pixels and never negative.
  width_ = static_cast<int>(std::max<int64_t>(0, (pen + 32) >> 6));
}

void TextRun::Draw(Bitmap32& dst, int x, int y, Color32 color) const {
  // Nothing is drawn for a transparent colour or an empty target; a run without glyphs still draws
  // its bars when it has width.
  if (dst.Empty() || pixels_ <= 0 || AlphaOf(color) == 0) return;
  if (glyphs_.empty() && !((underline_ || strikeout_) && width_ > 0)) return;

  // Ink may stray outside the box (accents, italics, overhangs): allow an em on every side.
  const long long margin = pixels_;
  const long long left = std::max<long long>(0, static_cast<long long>(x) - margin);
  const long long right =
      std::min<long long>(dst.Width(), static_cast<long long>(x) + width_ + margin);
  const long long top = std::max<long long>(0, static_cast<long long>(y) - margin);
  const long long bottom =
      std::min<long long>(dst.Height(), static_cast<long long>(y) + height_ + margin);
  // The mask is only the part of the margin-widened box inside dst; a run wholly off it returns
  // here.
  if (left >= right || top >= bottom) return;
  const int mw = static_cast<int>(right - left);
  const int mh = static_cast<int>(bottom - top);
  std::vector<uint8_t> mask(static_cast<size_t>(mw) * mh, 0);

  // Clips a w × h coverage source to the mask and adds it, capped at 255 so overlapping glyphs and
  // bars do not wrap.
  auto add_coverage = [&](long long gx, long long gy, int w, int h, auto&& coverage_at) {
    const long long x0 = std::max(gx, left), x1 = std::min(gx + w, right);
    const long long y0 = std::max(gy, top), y1 = std::min(gy + h, bottom);
    for (long long py = y0; py < y1; ++py) {
      uint8_t* m = mask.data() + static_cast<size_t>(py - top) * mw;
      for (long long px = x0; px < x1; ++px) {
        const int c = coverage_at(static_cast<int>(px - gx), static_cast<int>(py - gy));
        if (c) m[px - left] = static_cast<uint8_t>(std::min(255, m[px - left] + c));
      }
    }
  };

  ThreadFonts& fonts = Fonts();
  const long long baseline = static_cast<long long>(y) + ascent_;
  for (const Glyph& g : glyphs_) {
    // Run origin plus glyph offset in 26.6; e.g. x = 10 and g.x = 100 give 740, whole pixel 11 and
    // fraction 36.
    const int64_t abs_x = static_cast<int64_t>(x) * 64 + g.x;
    const int64_t int_x = FloorDiv64(abs_x);
    // Skips glyphs starting too far left or right of the mask to reach it, allowing for up to an
    // em of ink either side.
    if (int_x + 2 * margin < left || int_x - margin > right) continue;
    const Face& f = faces_[g.face];
    const OpenFace* open = fonts.Get(f.file, f.index, pixels_);
    if (!open) continue;
    FT_Face face = open->face;
    if (Lib().FT_Load_Glyph(face, g.id, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
    FT_GlyphSlot slot = face->glyph;
    // Only outline glyphs are drawn, since only outlines can be slanted, emboldened and shifted.
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) continue;
    // Slant, then embolden, then the sub-pixel shift, so the fraction moves the finished shape.
    if (f.oblique) Lib().FT_Outline_Transform(&slot->outline, &kOblique);
    if (f.embolden) {
      const FT_Pos strength = EmboldenStrength(pixels_);
      Lib().FT_Outline_EmboldenXY(&slot->outline, strength, strength);
    }
    // Only the fraction (0..63) moves the outline, keeping sub-pixel placement; the whole pixels
    // come back through bitmap_left.
    Lib().FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>(abs_x - int_x * 64),
                               static_cast<FT_Pos>(g.y));
    if (Lib().FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
    const FT_Bitmap& bitmap = slot->bitmap;
    // Only 8-bit gray bitmaps stored top-down (positive pitch) are read.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.pitch <= 0 || !bitmap.buffer) continue;
    const unsigned char* buffer = bitmap.buffer;
    const int pitch = bitmap.pitch;
    // bitmap_top is measured up from the baseline, so the bitmap's top row sits at baseline -
    // bitmap_top.
    add_coverage(int_x + slot->bitmap_left, baseline - slot->bitmap_top,
                 static_cast<int>(bitmap.width), static_cast<int>(bitmap.rows),
                 [buffer, pitch](int cx, int cy) {
                   return static_cast<int>(buffer[static_cast<size_t>(cy) * pitch + cx]);
                 });
  }
  auto full = [](int, int) { return 255; };
  // Bars span the run's advance width at full coverage, placed relative to the top of its box.
  if (underline_ && width_ > 0)
    add_coverage(x, static_cast<long long>(y) + underline_top_, width_, underline_thickness_, full);
  if (strikeout_ && width_ > 0)
    add_coverage(x, static_cast<long long>(y) + strikeout_top_, width_, strikeout_thickness_, full);

  // The mask's row stride is its width.
  BlendMask(dst, static_cast<int>(left), static_cast<int>(top), mask.data(), mw, mh, mw, color);
}

TextSize MeasureText(const TextFont& font, std::string_view utf8) {
  // Each call matches, shapes and discards a fresh run.
  return TextRun(font, utf8).Size();
}

void DrawText(Bitmap32& dst, int x, int y, std::string_view utf8, const TextFont& font,
              Color32 color) {
  TextRun(font, utf8).Draw(dst, x, y, color);
}

}  // namespace gfx
