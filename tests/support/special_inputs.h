// Inputs that are no regular file, each named like a picture, for the readers that must refuse
// them at once: a FIFO nobody writes to (opening it for reading waits for a writer, forever), a
// socket, a folder, and /dev/zero, which never ends. And a guard that turns a reader stuck on one
// of them into a failed test instead of a hung test run.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct SpecialInput {
  std::string kind;  // "FIFO", "socket", "folder", "device"
  std::filesystem::path path;
  // What common::OpenInputFile says about it.
  int error = 0;
  std::string reason;
};

class SpecialInputs {
 public:
  // Makes fifo.jpg, socket.jpg and folder.jpg in `folder`.
  explicit SpecialInputs(const std::filesystem::path& folder);
  ~SpecialInputs();
  SpecialInputs(const SpecialInputs&) = delete;
  SpecialInputs& operator=(const SpecialInputs&) = delete;

  const std::vector<SpecialInput>& all() const { return inputs_; }
  const std::filesystem::path& fifo() const { return inputs_.front().path; }

  // Opens the FIFO for writing and closes it again: a reader stuck in opening it goes on and
  // reads the end of the data.
  void ReleaseFifo() const;

 private:
  std::vector<SpecialInput> inputs_;
  int socket_ = -1;
};

// Runs `step` on a thread of its own; true when it returns within `deadline`. Otherwise
// `release` (when given) is called every few milliseconds, to unstick it, until the step
// returns, and the result is false; a step that does not return within another `deadline` ends
// the test program with a message. An exception of the step reaches the caller.
bool FinishesWithin(std::chrono::seconds deadline, const std::function<void()>& step,
                    const std::function<void()>& release = {});

// The deadline for a step that should return at once: generous for a loaded machine.
inline constexpr std::chrono::seconds kHangDeadline{10};

}  // namespace testsupport
