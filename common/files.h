// Writing files so that an existing file is replaced only by a complete new one.
#pragma once

#include <cstddef>
#include <string>

namespace common {

// A temporary file in the target's folder that becomes the target on Commit(). A target that is a
// symbolic link is resolved first, so the link stays and the file it names is replaced.
// Until then the target is untouched; if Commit() is never called (an error, a cancel), the
// temporary file is removed when the object goes away.
class AtomicFile {
 public:
  explicit AtomicFile(std::string target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // False when the temporary file could not be created; error() tells why.
  bool ok() const { return fd_ >= 0 || committed_; }
  const std::string& error() const { return error_; }

  const std::string& target() const { return target_; }
  const std::string& temp_path() const { return temp_path_; }

  // An open descriptor on the temporary file (for writers that take one); -1 when not ok().
  int fd() const { return fd_; }

  // Appends bytes; false on a write error.
  bool Write(const void* data, size_t size);

  // Closes the temporary file and renames it over the target. An existing target that we may not
  // write, or that has no write permission for anyone (read-only, even to root), is refused and
  // stays as it is, as is a target that is a folder. The new
  // file gets the old target's permissions, or the usual ones for a new file.
  bool Commit();

  // Removes the temporary file now.
  void Discard();

 private:
  std::string target_;
  std::string temp_path_;
  std::string error_;
  int fd_ = -1;
  bool committed_ = false;
};

// Removes the temporary file of every AtomicFile alive (of any thread) and returns how many went:
// for a process about to end without waiting for its writers. Those files then fail to commit.
int RemoveTemporaryFiles();

// Writes a whole file atomically.
bool WriteFileAtomically(const std::string& target, const void* data, size_t size,
                         std::string* error = nullptr);

// Copies `source` (opened by OpenInputFile, so only a regular file) to `target` through an
// AtomicFile; replaces an existing target.
bool CopyFileAtomically(const std::string& source, const std::string& target,
                        std::string* error = nullptr);

// Reads a whole file; false on any error.
bool ReadWholeFile(const std::string& path, std::string& contents, std::string* error = nullptr);
// The same from an open descriptor (standard input, a pipe), read to its end; not closed.
bool ReadToEnd(int fd, std::string& contents, std::string* error = nullptr);

}  // namespace common
