/*
 * Builds the special inputs in a given folder and runs steps under a deadline. The constructor
 * makes a FIFO, a bound Unix socket and a folder there, and records for each of them, and for
 * /dev/zero, the errno and reason expected from opening it. The socket descriptor stays open until
 * destruction. ReleaseFifo opens the FIFO for writing to wake a reader blocked in open.
 * FinishesWithin runs a step asynchronously and, once its deadline has passed, keeps calling a
 * release callback until the step returns.
 */
#include "tests/support/special_inputs.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace testsupport {

SpecialInputs::SpecialInputs(const fs::path& folder) {
  const fs::path fifo = folder / "fifo.jpg";
  if (::mkfifo(fifo.c_str(), 0644) != 0)
    throw std::runtime_error("mkfifo " + fifo.string() + ": " + std::strerror(errno));
  // This must stay the first entry, because fifo() returns inputs_.front().path.
  inputs_.push_back({"FIFO", fifo, EINVAL, "not a regular file"});

  const fs::path socket = folder / "socket.jpg";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating zero, so a path of exactly its size is refused too;
  // the strcpy below relies on this check.
  if (socket.string().size() >= sizeof address.sun_path)
    throw std::runtime_error("socket path too long: " + socket.string());
  std::strcpy(address.sun_path, socket.c_str());
  socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0 ||
      ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("socket " + socket.string() + ": " + std::strerror(errno));
  // The kernel refuses to open a socket as a file.
  inputs_.push_back({"socket", socket, ENXIO, std::strerror(ENXIO)});

  const fs::path directory = folder / "folder.jpg";
  fs::create_directory(directory);
  inputs_.push_back({"folder", directory, EISDIR, "is a folder"});

  // Nothing is created for the device; the entry points at the system's own /dev/zero.
  inputs_.push_back({"device", "/dev/zero", EINVAL, "not a regular file"});
}

SpecialInputs::~SpecialInputs() {
  if (socket_ >= 0) ::close(socket_);
}

void SpecialInputs::ReleaseFifo() const {
  // Without a reader waiting the open fails (ENXIO) and there is nothing to release.
  const int fd = ::open(fifo().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

bool FinishesWithin(std::chrono::seconds deadline, const std::function<void()>& step,
                    const std::function<void()>& release) {
  std::future<void> done = std::async(std::launch::async, step);
  if (done.wait_for(deadline) == std::future_status::ready) {
    done.get();
    return true;
  }
  // The second deadline starts only after the first has run out, so a stuck step gets up to twice
  // `deadline` in all.
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > give_up) {
      std::fprintf(stderr, "a step is still stuck after its input was released; giving up\n");
      // _Exit ends the process without destroying the std::async future, whose destructor would
      // otherwise wait forever for the stuck thread.
      std::_Exit(1);
    }
    if (release) release();
  }
  // get() rethrows any exception the step threw, even after a release.
  done.get();
  return false;
}

}  // namespace testsupport
