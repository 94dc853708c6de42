// The per-file pipeline: what one worker does for one job. It reads the input's Exif data,
// changes the chosen text fields, then either copies the file (nothing about the picture changes)
// or decodes, re-orients, shrinks, watermarks and encodes it, writes the Exif data into JPEG and
// TIFF outputs, and reports the old and new file sizes. It speaks only through stage messages and
// its result; between stages it gives up when its worker is told to stop (posting mtCanceled,
// writing nothing and giving no result).
//
// Outputs are written complete or not at all: the encoder, the copy and the Exif rewrite each
// replace the output atomically, and the stretch from the first of them to the last is an output
// write (see BeginOutputWrite), which a process that must end at once waits for.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/batch_pool.h"
#include "core/process_types.h"
#include "imageio/freeimage_loader.h"

namespace exif {
class TExifData;
}

namespace core {

// Wall time spent per stage, summed over jobs (for the benchmark; the batch passes none).
struct TStageTimes {
  double LoadEXIF = 0;
  double ChangeEXIF = 0;
  double Decode = 0;
  double Orientation = 0;
  double Resize = 0;
  double Watermark = 0;
  double Encode = 0;
  double WriteEXIF = 0;
  double Copy = 0;
  int Jobs = 0;
  void Add(const TStageTimes& other);
};

// What a job may call outside itself. Post and Terminated must both be set.
struct TJobContext {
  std::function<void(TMessageType)> Post;
  std::function<bool()> Terminated;
  TStageTimes* Times = nullptr;
};

// One job, start to end. The result, or nothing when the job was cancelled. Never throws: an
// error inside a stage ends the job with psError (psEXIFError when the Exif step had already
// failed). A failed job's Message names the stage and the reason ("cannot open file: No such
// file or directory", "cannot decode picture: ...", "cannot write output: ...", "cannot write
// Exif: ..."); a picture watermark that could not be drawn leaves a Warning and the job goes on.
std::optional<TProcessResult> RunPipelineJob(const TProcessSettings& settings,
                                             const TProcessItem& job, TJobContext& context);

// The pool's worker callback for a batch: Parameters is the batch's TProcessSettings, Job a
// TProcessItem; Results receives the TProcessResult (nothing when cancelled). Throws only when
// either is missing, or when memory runs out for the result; the pool then reports the job as a
// TWorkerFailure.
void MultiThread21ThreadWorkerCallback(TBatchThread& Thread,
                                       const std::shared_ptr<const TProcessSettings>& Parameters,
                                       std::unique_ptr<TProcessItem>& Job,
                                       std::unique_ptr<TProcessResult>& Results);

// Applies the enabled Exif text changes of `settings` in memory, after a rewrite of all known
// values; an empty text removes its field. False when anything failed (what was set by then
// stays set), with the reason in `error` when given.
bool ChangeEXIFFields(exif::TExifData& exif, const TProcessSettings& settings,
                      std::string* error = nullptr);

// Why a picture could not be read, for messages: "cannot open file: REASON" when the file
// itself is the problem, else "cannot decode picture: " and the loader's reason.
std::string ReadFailure(const imageio::TDecodeResult& decoded);

// Makes the allocator keep the big blocks that workers free for the next picture instead of
// handing them back to the system, on huge pages: on fresh memory every page faults once, which
// for a camera picture costs more than decoding it (about 0.3 s for 88 MiB here). Every thread
// then shares one arena that grows by brk, without mmap; the heap is first grown by `reserve`
// bytes of address space (nothing is touched, so nothing becomes resident), marked for huge pages
// and handed back to malloc, which keeps it. Call once, before the workers start; a no-op under
// the address and thread sanitizers.
void KeepFreedPictureMemory(size_t reserve);
// The reserve for `workers` workers (clamped to 1..8): room for a few camera pictures each.
size_t PictureMemoryReserve(int32_t workers);

// Output writes. A job brackets everything that writes its output file (encoder or copy, then
// the Exif rewrite) with BeginOutputWrite / EndOutputWrite; temporary files exist only inside
// such a bracket. BeginOutputWrite returns false once writes are closed, and the job then ends
// as cancelled. CloseOutputWrites stops new writes and waits (up to `timeout`) until none is in
// progress, so a process that must end at once can leave without a temporary file or an output
// missing its Exif data; true when none was left. Thread-safe; async-signal-unsafe.
bool BeginOutputWrite();
void EndOutputWrite();
bool CloseOutputWrites(std::chrono::milliseconds timeout);
void ReopenOutputWrites();

}  // namespace core
