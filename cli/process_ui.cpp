/*
 * Connects a running batch to the terminal in three parts. The progress display is the batch's
 * observer. It prints one line per finished row the first time that row finishes, optionally
 * writes a JSON line for it, and keeps a throttled live progress line at the bottom. The interrupt
 * watcher blocks the interrupt signals and collects them on its own thread with sigtimedwait. The
 * first signal only raises Requested(); the second flushes pending writes and exits at once. The
 * overwrite question polls stdin and checks Requested(), so a Ctrl-C can end the prompt.
 */
#include "cli/process_ui.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "cli/cli_common.h"
#include "common/files.h"
#include "core/pipeline.h"
#include "imageio/encode_cancel.h"

namespace cli {

namespace {

// The live line is redrawn at most once per this interval, except when progress reaches its
// maximum.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 20;

// These states are final. Only rows in them are printed, counted in the JSON output or treated as
// done.
bool IsFinished(core::TRowState state) {
  return state == core::rsOk || state == core::rsError || state == core::rsEXIFError ||
         state == core::rsKept || state == core::rsCanceled;
}

bool IsFailure(core::TRowState state) {
  return state == core::rsError || state == core::rsEXIFError;
}

// The driver's error texts break lines with "\r\n"; one line reads better on a terminal.
std::string OneLine(const std::string& text) {
  // Each run of CR and LF becomes a single space, with no space added at the start, and trailing
  // spaces are removed. For example, "Cannot open\r\nfile" becomes "Cannot open file".
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    out += text[i];
  }
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

// Writes with ::write in a loop until the whole string is out, because one write may take only
// part of it. It gives up on the first write that fails or writes nothing.
void WriteAll(int fd, const char* text) {
  size_t size = std::strlen(text);
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n <= 0) return;
    text += n;
    size -= static_cast<size_t>(n);
  }
}

// Sent by the watcher's owner to end it; SIGURG is ignored unless asked for and never sent to us
// otherwise (no sockets).
constexpr int kWakeSignal = SIGURG;

// The signals counted as interrupts; Run also adds kWakeSignal to its wait set.
sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

int TerminalWidth(FILE* stream) {
  winsize size{};
  // The ioctl fails when the stream is not a terminal, for example a pipe or a file. In that case,
  // or when the terminal reports zero columns, 80 is used.
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// ---- progress display ----

TProgressDisplay::TProgressDisplay(FILE* out, bool live, bool quiet)
    : out_(out), live_(live && !quiet), quiet_(quiet) {}

// Clears the printed set so rows of the new view can print again. json_printed_ is kept, so a row
// never gets a second JSON line.
void TProgressDisplay::RowsReset(const core::TBatchView& view) {
  printed_.clear();
  DrawLiveLine(view);
}

void TProgressDisplay::RowChanged(const core::TBatchView& view, int32_t row) {
  const core::TBatchRow& r = view.Rows[static_cast<size_t>(row)];
  // insert().second is false for a row already printed, so repeated notifications for a finished
  // row print nothing.
  if (!IsFinished(r.State) || !printed_.insert(row).second) return;
  if (json_ != nullptr && json_printed_.insert(row).second) {
    std::fputs(JsonLine(r).c_str(), json_);
    std::fflush(json_);
  }
  if (quiet_) {
    if (IsFailure(r.State)) {
      // stdout is flushed first so the failure line on stderr keeps its place after the output
      // already written.
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", RowLine(r).c_str());
    }
    PrintReason(r);
    return;
  }
  // The live line is erased, the row line printed, and the live line drawn again below it, so the
  // row lines stay above the bar.
  ClearLiveLine();
  std::fprintf(out_, "%s\n", RowLine(r).c_str());
  PrintReason(r);
  DrawLiveLine(view);
}

void TProgressDisplay::FinishJson(const core::TBatchView& view) {
  if (json_ == nullptr) return;
  for (size_t i = 0; i < view.Rows.size(); ++i) {
    // Only rows without a JSON line yet are written, as copies marked canceled, so the view itself
    // is left unchanged.
    if (!json_printed_.insert(static_cast<int32_t>(i)).second) continue;
    core::TBatchRow row = view.Rows[i];
    row.State = core::rsCanceled;
    if (row.Message.empty()) row.Message = "not processed";
    std::fputs(JsonLine(row).c_str(), json_);
  }
  std::fflush(json_);
}

std::string TProgressDisplay::JsonLine(const core::TBatchRow& row) {
  const char* status = "canceled";
  switch (row.State) {
    case core::rsOk:
      status = "ok";
      break;
    case core::rsError:
      status = "error";
      break;
    case core::rsEXIFError:
      status = "exif-error";
      break;
    case core::rsKept:
      status = "kept";
      break;
    default:
      break;
  }
  // A canceled row counts as failed here, so its message goes to "reason". For ok and kept rows
  // the message goes to "warning", and the other field is an empty string.
  const bool failed = IsFailure(row.State) || row.State == core::rsCanceled;
  const auto size = [](int64_t bytes) {
    // A negative byte count is written as JSON null.
    return bytes < 0 ? std::string("null") : std::to_string(bytes);
  };
  std::string line = "{\"input\": ";
  AppendJsonString(line, row.FileName);
  line += ", \"output\": ";
  AppendJsonString(line, row.OutputFileName);
  line += ", \"status\": \"" + std::string(status) + "\", \"reason\": ";
  AppendJsonString(line, failed ? row.Message : std::string());
  line += ", \"warning\": ";
  AppendJsonString(line, failed ? std::string() : row.Message);
  line += ", \"old_size\": " + size(row.OldFileSize) + ", \"new_size\": " + size(row.NewFileSize) +
          "}\n";
  return line;
}

void TProgressDisplay::PrintReason(const core::TBatchRow& row) {
  // A failure always prints, with "unknown error" when there is no message. An ok row prints only
  // when it has a message. Kept and canceled rows print nothing.
  if (IsFailure(row.State))
    PrintError(row.FileName + ": " + (row.Message.empty() ? "unknown error" : row.Message));
  else if (row.State == core::rsOk && !row.Message.empty())
    PrintError(row.FileName + ": warning: " + row.Message);
}

void TProgressDisplay::ViewChanged(const core::TBatchView& view) {
  Refresh(view);
}

void TProgressDisplay::ShowError(const std::string& text) {
  ClearLiveLine();
  PrintError(OneLine(text));
}

void TProgressDisplay::Refresh(const core::TBatchView& view) {
  if (!live_) return;
  // Updates arriving within 100 ms of the last draw are dropped, except when ProgressValue has
  // reached ProgressMax, so the final count is always shown.
  if (std::chrono::steady_clock::now() - last_draw_ < kRedrawInterval &&
      view.ProgressValue < view.ProgressMax)
    return;
  DrawLiveLine(view);
}

void TProgressDisplay::DrawLiveLine(const core::TBatchView& view) {
  if (!live_) return;
  const std::string line = LiveLine(view, TerminalWidth(out_));
  // "\r" returns to the start of the line and "\033[K" erases to its end, so each draw replaces
  // the previous live line.
  std::fprintf(out_, "\r\033[K%s", line.c_str());
  std::fflush(out_);
  line_shown_ = true;
  last_draw_ = std::chrono::steady_clock::now();
}

void TProgressDisplay::ClearLiveLine() {
  // Does nothing when no live line is on screen, so callers can call it at any time.
  if (!line_shown_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  line_shown_ = false;
}

std::string TProgressDisplay::RowLine(const core::TBatchRow& row) {
  std::string status = row.Status;
  // The status is padded to 12 characters so the file names line up; a longer status is kept
  // whole.
  status.resize(std::max<size_t>(status.size(), 12), ' ');
  std::string line = status + row.FileName + " -> " + row.OutputFileName;
  switch (row.State) {
    case core::rsKept:
      line += "  (kept the existing file)";
      break;
    case core::rsCanceled:
      line += "  (stopped, nothing written)";
      break;
    default:
      line += "  " + row.Size + "  " + row.Change;
      break;
  }
  return line;
}

std::string TProgressDisplay::LiveLine(const core::TBatchView& view, int width) {
  int ok = 0, failed = 0, kept = 0;
  for (const core::TBatchRow& row : view.Rows) {
    if (row.State == core::rsOk) ++ok;
    if (IsFailure(row.State)) ++failed;
    if (row.State == core::rsKept) ++kept;
  }
  // The product is taken in long long before dividing. For example, 3 of 8 gives 3*20/8 = 7 '#'
  // and 13 '-'. A maximum of 0 gives an empty bar.
  const int filled = view.ProgressMax > 0
                         ? static_cast<int>(static_cast<long long>(view.ProgressValue) * kBarWidth /
                                            view.ProgressMax)
                         : 0;
  std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                     std::string(static_cast<size_t>(kBarWidth - filled), '-') + "] " +
                     std::to_string(view.ProgressValue) + "/" + std::to_string(view.ProgressMax) +
                     "  ok " + std::to_string(ok) + "  failed " + std::to_string(failed) +
                     "  kept " + std::to_string(kept) + "  remaining " + view.RemainingTime +
                     "  storage " + view.StorageSpaceChange;
  // The line is cut to one column less than the terminal width, but never below 10. With 80
  // columns it keeps 79 characters.
  const size_t limit = static_cast<size_t>(std::max(width - 1, 10));
  if (line.size() > limit) line.resize(limit);
  return line;
}

// ---- interrupts ----

TInterruptWatcher::TInterruptWatcher() {
  // The mask is set in the constructing thread before the watcher starts. The new thread inherits
  // it, so the signals stay pending for sigtimedwait instead of being delivered by default action.
  const sigset_t set = InterruptSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A closed pipe on stdout must not kill the process in the middle of a write.
  ::signal(SIGPIPE, SIG_IGN);
  thread_ = std::thread([this] { Run(); });
}

TInterruptWatcher::~TInterruptWatcher() {
  quit_.store(true);
  // Wakes the watcher now rather than at its next time-out. Ignored by default, so a wake-up
  // that comes before the watcher blocks the signal is harmless: the time-out still ends it.
  ::pthread_kill(thread_.native_handle(), kWakeSignal);
  thread_.join();
}

// The wake signal is blocked only in this thread so that sigtimedwait can take it. The 100 ms
// time-out makes the loop check quit_ even if no signal arrives.
void TInterruptWatcher::Run() {
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, kWakeSignal);
  ::pthread_sigmask(SIG_BLOCK, &wake, nullptr);
  sigset_t set = InterruptSignals();
  sigaddset(&set, kWakeSignal);
  while (!quit_.load()) {
    timespec timeout{0, 100'000'000};
    const int signal = ::sigtimedwait(&set, nullptr, &timeout);
    // A negative result is the time-out or an interruption; the wake signal only brings quit_ to
    // the next check.
    if (signal < 0 || signal == kWakeSignal) continue;
    // The first interrupt makes the count 1 and only sets Requested(); the batch is expected to
    // cancel itself. A count of 2 or more reaches the stop below.
    if (count_.fetch_add(1) + 1 < 2) continue;
    // The second one: leave now, but not in the middle of writing an output.
    WriteAll(STDERR_FILENO, "\nquillmark-cli: stopping at once\n");
    // Encodes in progress give up at their next row block and remove their temporary files.
    imageio::StopAllEncodes();
    // A write that still has not ended (a copy to a slow disk) loses its temporary file.
    if (!core::CloseOutputWrites(std::chrono::seconds(30))) common::RemoveTemporaryFiles();
    ::_exit(kExitCancelled);
  }
}

// ---- the overwrite question ----

core::TOverwriteAnswer AskOverwriteOnTerminal(const core::TOverwriteQuestion& question,
                                              const TInterruptWatcher& interrupts,
                                              TProgressDisplay& display) {
  // The live line is erased and stdout flushed so the question appears on its own line after all
  // earlier output.
  display.ClearLiveLine();
  std::fflush(stdout);
  const char* what = question.ReplacesInput         ? "is the input file itself"
                     : question.CollidesWithID >= 0 ? "is also the output of an earlier file"
                                                    : "already exists";
  std::fprintf(stderr, "%s %s.\n", question.OutputFileName.c_str(), what);
  for (;;) {
    std::fputs("Overwrite? [o]verwrite, overwrite [a]ll, [k]eep, keep a[l]l, [c]ancel: ", stderr);
    std::fflush(stderr);
    std::string line;
    bool end_of_input = false;
    for (;;) {
      if (interrupts.Requested()) {
        std::fputs("\n", stderr);
        return core::oaCancel;
      }
      pollfd fd{STDIN_FILENO, POLLIN, 0};
      // Waiting in 100 ms polls lets an interrupt end the question even when no key is pressed.
      const int ready = ::poll(&fd, 1, 100);
      if (ready <= 0) continue;
      char c = 0;
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      // A read of zero bytes or an error other than EINTR is treated as the end of input.
      if (n <= 0) {
        end_of_input = true;
        break;
      }
      if (c == '\n' || c == '\r') break;
      line += c;
    }
    // End of input with nothing typed answers Keep at once instead of asking again.
    if (end_of_input && line.empty()) {
      std::fputs("\n", stderr);
      return core::oaKeep;
    }
    std::string answer;
    for (unsigned char c : line)
      if (!std::isspace(c)) answer += static_cast<char>(std::tolower(c));
    if (answer == "o" || answer == "overwrite") return core::oaOverwrite;
    if (answer == "a" || answer == "all" || answer == "overwriteall") return core::oaOverwriteAll;
    if (answer == "k" || answer == "keep") return core::oaKeep;
    if (answer == "l" || answer == "keepall") return core::oaKeepAll;
    if (answer == "c" || answer == "cancel") return core::oaCancel;
    // An unrecognised answer asks again, unless input has ended, in which case it counts as Keep.
    if (end_of_input) return core::oaKeep;
  }
}

}  // namespace cli
