// Opening an input (a picture, its metadata, a thumbnail database) for reading. Every reader of an
// input opens it here, so that a name the user listed can never hold a thread: a FIFO would block
// the open until a writer comes, a device or socket never ends, and a folder has no bytes.
#pragma once

#include <cstdint>
#include <string>

namespace common {

// A file descriptor with one owner, closed when the owner goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// An input opened for reading, or why it could not be.
struct InputFile {
  UniqueFd fd;       // a blocking descriptor on a regular file; invalid after a failure
  int64_t size = 0;  // the file's size when it was opened
  // errno of the failure: EISDIR for a folder, EINVAL for anything else that is not a regular
  // file (a FIFO, a device, a socket); 0 when the file is open.
  int error = 0;
  // The same for messages: "is a folder", "not a regular file", or the system's text.
  std::string reason;

  bool ok() const { return fd.valid(); }
};

// Opens `path` for reading without waiting for anything: a FIFO without a writer does not hold
// the call, and only a regular file (symbolic links followed) is kept.
InputFile OpenInputFile(const std::string& path);

}  // namespace common
