// Hostile bytes as a TIFF structure: the tolerant reader (chain, entries, tag data,
// sub-directories, thumbnail, the maker-note form) and the rewriter (with a callback that drops and
// adds tags).
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "exif/jpeg_image.h"
#include "exif/tiff.h"
#include "exif/tiff_rewriter.h"

namespace {

using namespace exif;

void ReadDirectory(const TFoundTiffDirectory& dir, int depth) {
  for (int i = 0; i < dir.TagCount(); ++i) {
    const ITiffTag& tag = dir.TagAt(i);
    (void)tag.DataBytes();
  }
  dir.IsThumbnailDirectory();
  TJPEGImage thumbnail;
  if (dir.LoadThumbnailInto(thumbnail)) thumbnail.GetWidth();
  if (depth >= 3) return;
  for (const TTiffTagInfo& entry : dir.TagInfo()) {
    std::shared_ptr<TFoundTiffDirectory> sub;
    if (dir.OpenSubDirectory(entry, sub)) ReadDirectory(*sub, depth + 1);
  }
}

struct DropAndAdd : ITiffRewriteCallback {
  void AddTagsToWrite(TTiffDirectoryRewriter& rewriter) override {
    if (rewriter.Parent() == nullptr && rewriter.Source().Index() == 0 && !rewriter.HasTag(315))
      rewriter.AddTag(315, tdAscii, std::string("fuzz\0", 5));
  }
  void KeepSourceTag(const ITiffDirectory&, uint16_t id, uint16_t, bool& keep) override {
    if (id == 305) keep = false;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TUserMemoryStream in(data, static_cast<int64_t>(size));
  try {
    auto parser = TTiffParser::Create(in);
    for (const auto& dir : parser->Directories())
      ReadDirectory(*dir, 0);
  } catch (const std::runtime_error&) {
  }
  try {
    // The same bytes as a maker note: no header, offsets shifted.
    auto parser = TTiffParser::Create(in, 0, TEndianness::BigEndian);
    std::shared_ptr<TFoundTiffDirectory> dir;
    if (TFoundTiffDirectory::TryCreate(parser, nullptr, 0, 8, dir, -8)) ReadDirectory(*dir, 2);
  } catch (const std::runtime_error&) {
  }
  DropAndAdd drop_and_add;
  for (ITiffRewriteCallback* callback :
       std::array<ITiffRewriteCallback*, 2>{nullptr, &drop_and_add}) {
    TMemoryStream out;
    bool rewritten = false;
    try {
      in.SetPosition(0);
      RewriteTiffStream(in, out, callback);
      rewritten = true;
    } catch (const std::runtime_error&) {
    }
    if (!rewritten) continue;
    // What the rewriter writes must read back as TIFF.
    out.SetPosition(0);
    try {
      auto parser = TTiffParser::Create(out);
      for (const auto& dir : parser->Directories())
        ReadDirectory(*dir, 0);
    } catch (const EInvalidTiffData&) {
      __builtin_trap();
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
