/*
 * Opens fontconfig, FreeType and HarfBuzz, looks up each listed entry point into a table, and
 * publishes it only when every library and function was found. Load runs under std::call_once, so
 * concurrent first callers wait and all get the same pointer; a failed load is final.
 */
#include "gfx/text_libs.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace gfx {

namespace {

constexpr const char* kFontconfig = "libfontconfig.so.1";
constexpr const char* kFreeType = "libfreetype.so.6";
constexpr const char* kHarfBuzz = "libharfbuzz.so.0";

// An open library handle, closed unless kept.
class Library {
 public:
  explicit Library(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() {
    if (handle_) ::dlclose(handle_);
  }

  bool Open() const { return handle_ != nullptr; }

  template <typename Fn>
  void Find(const char* name, Fn& fn, bool& ok) const {
    // A missing symbol clears ok but the lookups go on, so a single pass checks them all.
    fn = reinterpret_cast<Fn>(::dlsym(handle_, name));
    if (!fn) ok = false;
  }

  // Nothing in the table may outlive the library, so a loaded set stays for good.
  void Keep() { handle_ = nullptr; }

 private:
  void* handle_;
};

TextLibs g_libs;
const TextLibs* g_loaded = nullptr;
std::once_flag g_once;

void Load() {
  const char* configured = std::getenv("QUILLMARK_HARFBUZZ");
  // An empty variable counts as unset.
  const char* harfbuzz_name = configured && *configured ? configured : kHarfBuzz;
  Library fontconfig(kFontconfig);
  Library freetype(kFreeType);
  Library harfbuzz(harfbuzz_name);
  // Returning here lets the destructors close whichever libraries did open; g_loaded stays
  // nullptr.
  if (!fontconfig.Open() || !freetype.Open() || !harfbuzz.Open()) return;
  TextLibs libs;
  bool ok = true;
#define QM_FIND_FONTCONFIG(name) fontconfig.Find(#name, libs.name, ok);
#define QM_FIND_FREETYPE(name) freetype.Find(#name, libs.name, ok);
#define QM_FIND_HARFBUZZ(name) harfbuzz.Find(#name, libs.name, ok);
  QM_FONTCONFIG_FUNCTIONS(QM_FIND_FONTCONFIG)
  QM_FREETYPE_FUNCTIONS(QM_FIND_FREETYPE)
  QM_HARFBUZZ_FUNCTIONS(QM_FIND_HARFBUZZ)
#undef QM_FIND_FONTCONFIG
#undef QM_FIND_FREETYPE
#undef QM_FIND_HARFBUZZ
  if (!ok) return;
  fontconfig.Keep();
  freetype.Keep();
  harfbuzz.Keep();
  g_libs = libs;
  // Published last, after the whole table is copied.
  g_loaded = &g_libs;
}

}  // namespace

const TextLibs* LoadTextLibs() {
  std::call_once(g_once, Load);
  return g_loaded;
}

}  // namespace gfx
