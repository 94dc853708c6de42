// Stopping encodes in the middle: the PNG encoder looks between blocks of rows, FreeImage's
// encoders at each 64 KB of output they write. A stopped save leaves no file behind (the
// temporary file goes, an existing target stays), fails with the reason "cancelled", and
// TSaveResult::cancelled (imageio/freeimage_loader.h) tells it from a real failure.
#pragma once

#include <functional>

namespace imageio {

// Stops every encode of the process, now and from now on: for a process about to end.
void StopAllEncodes();

// While alive, encodes on this thread also stop once `stop` returns true (a cancelled job).
// `stop` is called from inside the encoder and must not throw.
class EncodeCancelScope {
 public:
  explicit EncodeCancelScope(std::function<bool()> stop);
  ~EncodeCancelScope();
  EncodeCancelScope(const EncodeCancelScope&) = delete;
  EncodeCancelScope& operator=(const EncodeCancelScope&) = delete;

 private:
  std::function<bool()> previous_;
};

// For the encoders: this thread's encode should stop.
bool EncodeStopRequested();

}  // namespace imageio
