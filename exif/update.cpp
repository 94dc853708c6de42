/*
 * Rewrites a graphic through a save method that a picker chooses, always writing the result
 * somewhere else first so the original is replaced only by finished output. UpdateGraphicFile
 * writes into an AtomicFile and commits it over the file. UpdateGraphicStream writes into memory
 * or an unlinked temporary file, then copies the result back and truncates. UpdateGraphic saves an
 * object into a memory stream, runs UpdateGraphicStream on it and loads it back.
 */
#include "exif/update.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/files.h"

namespace exif {

namespace {

// Streams of this size and more are updated through a temporary file instead of memory.
constexpr int64_t kMemoryLimit = 16777215;

// Both rewinds matter: the picker must see the graphic from byte 0, and the method expects the
// same after the picker has read. A missing picker counts as no method.
TSaveGraphicMethod PickMethod(TStream& stream, const TSaveMethodPicker& picker) {
  stream.SetPosition(0);
  TSaveGraphicMethod method = picker ? picker(stream) : TSaveGraphicMethod();
  if (!method) throw EUnsupportedGraphicFormat();
  stream.SetPosition(0);
  return method;
}

// A file that has no name: it disappears when closed.
std::unique_ptr<TFileStream> AnonymousTempFile() {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "quillmark-XXXXXX").string();
  if (ec) pattern = "/tmp/quillmark-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw EFOpenError(pattern, std::strerror(errno));
  ::unlink(name.data());
  return std::make_unique<TFileStream>(fd, true);
}

}  // namespace

void UpdateGraphicFile(const std::string& file_name, const TSaveMethodPicker& picker) {
  TFileStream source(file_name, TFileMode::fmOpenRead);
  if (::access(file_name.c_str(), W_OK) != 0) throw EFOpenError(file_name, std::strerror(errno));
  TSaveGraphicMethod method = PickMethod(source, picker);

  common::AtomicFile temp(file_name);
  if (!temp.ok()) throw EFOpenError(file_name, temp.error());
  {
    // target is destroyed before Commit, so nothing writes through it once the temporary file is
    // swapped in.
    TFileStream target(temp.fd(), false);
    method(source, target);
  }
  if (!temp.Commit())
    throw EStreamError("Cannot replace file \"" + file_name + "\". " + temp.error());
}

void UpdateGraphicStream(TStream& stream, const TSaveMethodPicker& picker) {
  TSaveGraphicMethod method = PickMethod(stream, picker);
  std::unique_ptr<TStream> target;
  if (stream.Size() >= kMemoryLimit)
    target = AnonymousTempFile();
  else
    target = std::make_unique<TMemoryStream>();
  method(stream, *target);
  const int64_t size = target->Size();
  target->SetPosition(0);
  stream.SetPosition(0);
  stream.CopyFrom(*target, size);
  stream.SetSize(size);
}

void UpdateGraphic(IStreamPersist& graphic, const TSaveMethodPicker& picker) {
  TMemoryStream stream;
  graphic.SaveToStream(stream);
  UpdateGraphicStream(stream, picker);
  stream.SetPosition(0);
  graphic.LoadFromStream(stream);
}

}  // namespace exif
