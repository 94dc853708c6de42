#include "common/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace common {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

namespace {

InputFile Failure(int error, std::string reason) {
  InputFile input;
  input.error = error;
  input.reason = std::move(reason);
  return input;
}

InputFile SystemFailure(int error) {
  return Failure(error, std::strerror(error));
}

}  // namespace

InputFile OpenInputFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO for reading otherwise waits for a writer, in the kernel, where no
  // cancel reaches the thread.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SystemFailure(errno);
  UniqueFd owned(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return SystemFailure(errno);
  if (S_ISDIR(st.st_mode)) return Failure(EISDIR, "is a folder");
  if (!S_ISREG(st.st_mode)) return Failure(EINVAL, "not a regular file");
  // Readers expect reads that wait; most file systems ignore the flag for regular files, but
  // not all do (FUSE, a file under a mandatory lock).
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return SystemFailure(errno);
  InputFile input;
  input.fd = std::move(owned);
  input.size = static_cast<int64_t>(st.st_size);
  return input;
}

}  // namespace common
