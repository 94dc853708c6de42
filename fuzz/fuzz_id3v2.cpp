// Loads hostile bytes as an ID3v2 tag, inflates what claims to be compressed, writes the tag and
// loads the written tag again: the writer's output must read back frame for frame.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "thumbs/id3v2.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  thumbs::TMemoryStream stream(data, size);
  thumbs::TID3v2Tag tag;
  tag.AutoRemoveUnsynchronisation = size % 2 == 0;
  if (tag.LoadFromStream(stream) != thumbs::id3Success) return 0;
  for (auto& frame : tag.Frames) {
    if (frame->Unsynchronised) frame->RemoveUnsynchronisation();
    if (frame->Compressed) frame->DeCompress();
  }

  std::vector<uint8_t> written;
  if (tag.SaveTagToBytes(written, 7) != thumbs::id3Success) return 0;
  std::vector<const thumbs::TID3v2Frame*> expected;
  for (int i = 0; i < tag.FrameCount(); ++i)
    if (tag.FrameIsWritten(i)) expected.push_back(tag.Frames[static_cast<size_t>(i)].get());

  thumbs::TMemoryStream again(written);
  thumbs::TID3v2Tag back;
  Check(back.LoadFromStream(again) == thumbs::id3Success, "written tag loads");
  Check(!back.Error, "written tag has no broken frame");
  Check(back.Size == written.size(), "size field matches");
  Check(back.Frames.size() == expected.size(), "every written frame reads back");
  for (size_t i = 0; i < expected.size(); ++i) {
    Check(back.Frames[i]->ID == expected[i]->ID, "identifier");
    Check(back.Frames[i]->Stream == expected[i]->Stream, "data");
    Check(back.Frames[i]->Compressed == expected[i]->Compressed, "compression flag");
  }
  return 0;
}
