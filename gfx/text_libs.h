// fontconfig, FreeType and HarfBuzz opened with dlopen on the first text measured or drawn, so
// that runs which never draw text do not map them (and glib, graphite2, brotli, ...) at start.
#pragma once

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>

namespace gfx {

#define QM_FONTCONFIG_FUNCTIONS(X) \
  X(FcInit)                        \
  X(FcConfigAppFontAddDir)         \
  X(FcPatternCreate)               \
  X(FcPatternDestroy)              \
  X(FcPatternAddString)            \
  X(FcPatternAddInteger)           \
  X(FcPatternAddBool)              \
  X(FcPatternAddCharSet)           \
  X(FcPatternGetBool)              \
  X(FcPatternGetString)            \
  X(FcPatternGetInteger)           \
  X(FcPatternGetCharSet)           \
  X(FcCharSetCreate)               \
  X(FcCharSetAddChar)              \
  X(FcCharSetHasChar)              \
  X(FcCharSetDestroy)              \
  X(FcConfigSubstitute)            \
  X(FcDefaultSubstitute)           \
  X(FcFontSort)                    \
  X(FcFontSetDestroy)

#define QM_FREETYPE_FUNCTIONS(X) \
  X(FT_Init_FreeType)            \
  X(FT_Done_FreeType)            \
  X(FT_New_Face)                 \
  X(FT_Done_Face)                \
  X(FT_Set_Pixel_Sizes)          \
  X(FT_Get_Sfnt_Table)           \
  X(FT_Get_Char_Index)           \
  X(FT_Load_Glyph)               \
  X(FT_Render_Glyph)             \
  X(FT_Outline_Transform)        \
  X(FT_Outline_EmboldenXY)       \
  X(FT_Outline_Translate)

// hb_ft_* live in libharfbuzz itself.
#define QM_HARFBUZZ_FUNCTIONS(X)        \
  X(hb_ft_font_create_referenced)       \
  X(hb_ft_font_changed)                 \
  X(hb_ft_font_set_load_flags)          \
  X(hb_font_destroy)                    \
  X(hb_unicode_funcs_get_default)       \
  X(hb_unicode_script)                  \
  X(hb_script_get_horizontal_direction) \
  X(hb_buffer_create)                   \
  X(hb_buffer_destroy)                  \
  X(hb_buffer_clear_contents)           \
  X(hb_buffer_add_utf32)                \
  X(hb_buffer_guess_segment_properties) \
  X(hb_buffer_get_glyph_infos)          \
  X(hb_buffer_get_glyph_positions)      \
  X(hb_shape)

// The entry points used by gfx/text.cpp, named as in the libraries' headers.
struct TextLibs {
#define QM_TEXT_LIBS_FIELD(name) decltype(&::name) name = nullptr;
  QM_FONTCONFIG_FUNCTIONS(QM_TEXT_LIBS_FIELD)
  QM_FREETYPE_FUNCTIONS(QM_TEXT_LIBS_FIELD)
  QM_HARFBUZZ_FUNCTIONS(QM_TEXT_LIBS_FIELD)
#undef QM_TEXT_LIBS_FIELD
};

// The three libraries' entry points, loaded by the first call (thread-safe) and kept for the
// life of the process; nullptr when a library or one of its functions is missing, in which case
// later calls give nullptr too. $QUILLMARK_HARFBUZZ names another HarfBuzz to load (for tests).
const TextLibs* LoadTextLibs();

}  // namespace gfx
