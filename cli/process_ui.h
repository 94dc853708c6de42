// The terminal side of `quillmark-cli process`: the progress display, the overwrite question and
// the handling of Ctrl-C.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "core/batch_driver.h"
#include "core/naming.h"

namespace cli {

// Shows a batch as it runs. With `live` (the output is a terminal) one line at the bottom keeps a
// progress bar, the counts, the remaining time and the storage change up to date, and every
// finished file gets a line above it; otherwise only the plain lines per finished file are
// written. `quiet` keeps everything but failed files (which go to stderr) to itself. Every failed
// file's reason, and every warning, goes to stderr as "quillmark-cli: FILE: reason" (also when
// quiet).
class TProgressDisplay : public core::TBatchObserver {
 public:
  TProgressDisplay(FILE* out, bool live, bool quiet);

  // Also writes one JSON object per finished file to `json` (a line each, flushed at once):
  // input, output, status (ok, error, exif-error, kept, canceled), reason, warning, old_size and
  // new_size (bytes, or null).
  void SetJsonStream(FILE* json) { json_ = json; }
  // At the end of a batch: a JSON line for every file that never finished (status canceled).
  void FinishJson(const core::TBatchView& view);
  static std::string JsonLine(const core::TBatchRow& row);

  void RowsReset(const core::TBatchView& view) override;
  void RowChanged(const core::TBatchView& view, int32_t row) override;
  void ViewChanged(const core::TBatchView& view) override;
  void ShowError(const std::string& text) override;

  // Redraws the live line if it is due (the driver's tick calls this).
  void Refresh(const core::TBatchView& view);
  // Removes the live line, e.g. before a question or at the end.
  void ClearLiveLine();

  // The line of one finished row: status, input, output, size and change.
  static std::string RowLine(const core::TBatchRow& row);
  // The live line, cut to `width` columns.
  static std::string LiveLine(const core::TBatchView& view, int width);

 private:
  void DrawLiveLine(const core::TBatchView& view);
  // "quillmark-cli: FILE: reason" or "quillmark-cli: FILE: warning: text" on stderr.
  static void PrintReason(const core::TBatchRow& row);

  FILE* out_;
  FILE* json_ = nullptr;
  std::set<int32_t> json_printed_;
  bool live_;
  bool quiet_;
  bool line_shown_ = false;
  std::set<int32_t> printed_;
  std::chrono::steady_clock::time_point last_draw_{};
};

// Counts SIGINT, SIGTERM and SIGHUP on a thread of its own (the signals are blocked in every
// other thread from the constructor on, so construct it before any other thread exists). The
// first one asks the batch to cancel (Requested()); a second one ends the process at once with
// status 130, after waiting for output writes in progress (core::CloseOutputWrites), so that no
// temporary file and no half-written output stays behind.
class TInterruptWatcher {
 public:
  TInterruptWatcher();
  ~TInterruptWatcher();
  TInterruptWatcher(const TInterruptWatcher&) = delete;
  TInterruptWatcher& operator=(const TInterruptWatcher&) = delete;

  bool Requested() const { return count_.load() > 0; }

 private:
  void Run();

  std::atomic<int> count_{0};
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// The overwrite question on the terminal (stdin and stderr), with the window's five answers.
// Ends as "Cancel" when an interrupt arrives while it waits, as "Keep" at the end of input.
core::TOverwriteAnswer AskOverwriteOnTerminal(const core::TOverwriteQuestion& question,
                                              const TInterruptWatcher& interrupts,
                                              TProgressDisplay& display);

// Columns of the terminal on `stream`, or 80.
int TerminalWidth(FILE* stream);

}  // namespace cli
