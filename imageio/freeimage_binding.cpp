// Loading FreeImage at run time and looking up its entry points.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "imageio/freeimage_api.h"
#include "imageio/freeimage_loader.h"

namespace imageio {

namespace {

constexpr const char* kDefaultLibrary = "libfreeimage.so.3";

std::mutex g_mutex;
int g_references = 0;      // successful LoadFreeImage calls not yet matched by an unload
void* g_handle = nullptr;  // a complete library, kept mapped once found
fi::Api g_table{};         // filled once, together with g_handle
std::atomic<const fi::Api*> g_api{nullptr};  // &g_table while loaded
thread_local std::string t_message;
thread_local std::string t_damage;

// Decoders that run out of data fill the rest of the picture with grey and only warn; these are
// their warnings, and what this program calls them.
void NoteDamage(std::string_view message) {
  struct Known {
    std::string_view warning;
    std::string_view damage;
  };
  static constexpr Known kKnown[] = {
      {"Premature end of JPEG file", "premature end of JPEG data"},
      {"Read error on strip", "premature end of TIFF data"},
      {"Read error on tile", "premature end of TIFF data"},
      {"Read error at scanline", "premature end of TIFF data"},
  };
  if (!t_damage.empty()) return;
  for (const Known& known : kKnown) {
    if (message.find(known.warning) != std::string_view::npos) {
      t_damage = known.damage;
      return;
    }
  }
}

void OnFreeImageMessage(int, const char* message) {
  if (message == nullptr) return;
  t_message = message;
  NoteDamage(t_message);
}

void OnTiffError(const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  t_message = (module != nullptr && *module != '\0') ? std::string(module) + ": " + text : text;
  NoteDamage(t_message);
}

// libtiff warnings are about tags it does not know, nothing the user can act on.
void OnTiffWarning(const char*, const char*, va_list) {}

template <typename Function>
bool Find(void* handle, const char* name, Function& function, std::string& missing) {
  function = reinterpret_cast<Function>(::dlsym(handle, name));
  if (function == nullptr && missing.empty()) missing = name;
  return function != nullptr;
}

template <typename Function>
void FindOptional(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(handle, name));
}

bool LookUp(void* handle, fi::Api& api, std::string& missing) {
  bool ok = true;
  ok &= Find(handle, "FreeImage_GetFileType", api.GetFileType, missing);
  ok &= Find(handle, "FreeImage_GetFIFFromFilename", api.GetFIFFromFilename, missing);
  ok &= Find(handle, "FreeImage_Load", api.Load, missing);
  ok &= Find(handle, "FreeImage_GetInfoHeader", api.GetInfoHeader, missing);
  ok &= Find(handle, "FreeImage_GetInfo", api.GetInfo, missing);
  ok &= Find(handle, "FreeImage_GetBPP", api.GetBPP, missing);
  ok &= Find(handle, "FreeImage_GetBits", api.GetBits, missing);
  ok &= Find(handle, "FreeImage_Unload", api.Unload, missing);
  ok &= Find(handle, "FreeImage_Initialise", api.Initialise, missing);
  ok &= Find(handle, "FreeImage_DeInitialise", api.DeInitialise, missing);
  ok &= Find(handle, "FreeImage_Save", api.Save, missing);
  ok &= Find(handle, "FreeImage_Allocate", api.Allocate, missing);
  ok &= Find(handle, "FreeImage_GetColorsUsed", api.GetColorsUsed, missing);
  ok &= Find(handle, "FreeImage_GetHeight", api.GetHeight, missing);
  ok &= Find(handle, "FreeImage_GetWidth", api.GetWidth, missing);
  ok &= Find(handle, "FreeImage_Rescale", api.Rescale, missing);
  ok &= Find(handle, "FreeImage_OpenMemory", api.OpenMemory, missing);
  ok &= Find(handle, "FreeImage_CloseMemory", api.CloseMemory, missing);
  ok &= Find(handle, "FreeImage_LoadFromMemory", api.LoadFromMemory, missing);
  ok &= Find(handle, "FreeImage_GetFileTypeFromMemory", api.GetFileTypeFromMemory, missing);
  ok &= Find(handle, "FreeImage_SaveToMemory", api.SaveToMemory, missing);
  ok &= Find(handle, "FreeImage_AcquireMemory", api.AcquireMemory, missing);
  ok &= Find(handle, "FreeImage_GetMetadata", api.GetMetadata, missing);
  ok &= Find(handle, "FreeImage_GetTagValue", api.GetTagValue, missing);
  ok &= Find(handle, "FreeImage_ColorQuantize", api.ColorQuantize, missing);
  ok &= Find(handle, "FreeImage_ConvertTo24Bits", api.ConvertTo24Bits, missing);

  ok &= Find(handle, "FreeImage_LoadFromHandle", api.LoadFromHandle, missing);
  ok &= Find(handle, "FreeImage_GetFileTypeFromHandle", api.GetFileTypeFromHandle, missing);
  ok &= Find(handle, "FreeImage_SaveToHandle", api.SaveToHandle, missing);
  ok &= Find(handle, "FreeImage_FIFSupportsNoPixels", api.FIFSupportsNoPixels, missing);
  ok &= Find(handle, "FreeImage_GetPitch", api.GetPitch, missing);
  ok &= Find(handle, "FreeImage_GetImageType", api.GetImageType, missing);
  ok &= Find(handle, "FreeImage_ConvertTo32Bits", api.ConvertTo32Bits, missing);
  ok &= Find(handle, "FreeImage_ConvertTo8Bits", api.ConvertTo8Bits, missing);

  FindOptional(handle, "FreeImage_SetOutputMessage", api.SetOutputMessage);
  FindOptional(handle, "FreeImage_ConvertToStandardType", api.ConvertToStandardType);
  FindOptional(handle, "FreeImage_ConvertFromRawBitsEx", api.ConvertFromRawBitsEx);
  // libtiff comes in as a dependency of FreeImage; a build that links it in privately simply
  // keeps its own (noisy) handlers.
  FindOptional(handle, "TIFFSetErrorHandler", api.TIFFSetErrorHandler);
  FindOptional(handle, "TIFFSetWarningHandler", api.TIFFSetWarningHandler);
  FindOptional(handle, "FreeImage_CreateICCProfile", api.CreateICCProfile);
  return ok;
}

}  // namespace

bool LoadFreeImage(std::string* error) {
  const auto fail = [error](std::string why) {
    if (error != nullptr) *error = std::move(why);
    return false;
  };
  std::lock_guard lock(g_mutex);
  if (g_handle == nullptr) {
    const char* configured = std::getenv("QUILLMARK_FREEIMAGE");
    const std::string name =
        (configured != nullptr && *configured != '\0') ? configured : kDefaultLibrary;
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      return fail(why != nullptr ? why : "cannot load " + name);
    }
    fi::Api api{};
    std::string missing;
    if (!LookUp(handle, api, missing)) {
      // Nothing of this library has been called yet, so it can go again.
      ::dlclose(handle);
      return fail(name + " lacks the entry point " + missing);
    }
    g_table = api;
    g_handle = handle;
    // Messages go to the failing call's thread instead of the terminal.
    if (g_table.SetOutputMessage != nullptr) g_table.SetOutputMessage(OnFreeImageMessage);
    if (g_table.TIFFSetErrorHandler != nullptr) g_table.TIFFSetErrorHandler(OnTiffError);
    if (g_table.TIFFSetWarningHandler != nullptr) g_table.TIFFSetWarningHandler(OnTiffWarning);
  }
  ++g_references;
  g_api.store(&g_table, std::memory_order_release);
  return true;
}

bool UnloadFreeImage() {
  std::lock_guard lock(g_mutex);
  if (g_references == 0) return false;
  if (--g_references == 0) {
    // The library stays mapped: a straggling call must not jump into unmapped code, and
    // FreeImage's dependencies (libgomp, OpenEXR) do not survive being unloaded reliably.
    g_api.store(nullptr, std::memory_order_release);
  }
  return true;
}

bool FreeImageLoaded() {
  return g_api.load(std::memory_order_acquire) != nullptr;
}

namespace fi {

const Api* GetApi() {
  return g_api.load(std::memory_order_acquire);
}

void ClearMessage() {
  t_message.clear();
  t_damage.clear();
}

const std::string& Damage() {
  return t_damage;
}

const std::string& Message() {
  return t_message;
}

}  // namespace fi

}  // namespace imageio
