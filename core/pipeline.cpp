#include "core/pipeline.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "common/helpers.h"
#include "core/output_picture.h"
#include "core/resize.h"
#include "core/watermark.h"
#include "exif/exif_data.h"
#include "exif/exif_edit.h"
#include "gfx/bitmap32.h"
#include "gfx/kernels.h"
#include "gfx/resample.h"
#include "imageio/freeimage_loader.h"

// The sanitizers bring their own allocator, which these settings would not reach.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLMARK_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QUILLMARK_SANITIZED_ALLOCATOR 1
#endif
#endif
#ifndef QUILLMARK_SANITIZED_ALLOCATOR
#define QUILLMARK_SANITIZED_ALLOCATOR 0
#endif

namespace core {

namespace {

using Clock = std::chrono::steady_clock;

// Adds the time `stage` takes to `slot` when timing is on.
template <class F>
decltype(auto) Timed(TStageTimes* times, double TStageTimes::*slot, F&& stage) {
  if (times == nullptr) return stage();
  struct Stopwatch {
    TStageTimes* times;
    double TStageTimes::*slot;
    Clock::time_point start = Clock::now();
    ~Stopwatch() { times->*slot += std::chrono::duration<double>(Clock::now() - start).count(); }
  } watch{times, slot};
  return stage();
}

// A job stopped at a cancel point; unwinds to RunPipelineJob.
struct JobCanceled {};

// The pictures a worker reuses from job to job: the decoded picture keeps its storage (a camera
// picture's worth), and the resized one is drawn into a second bitmap instead of fresh memory.
struct WorkerBuffers {
  gfx::Bitmap32 picture;
  gfx::Bitmap32 resized;
};
thread_local WorkerBuffers t_buffers;

// ---- output writes ----

std::atomic<int> g_writers{0};
std::atomic<bool> g_writes_closed{false};

// Holds an output write for a scope.
class OutputWrite {
 public:
  OutputWrite() : entered_(BeginOutputWrite()) {}
  ~OutputWrite() {
    if (entered_) EndOutputWrite();
  }
  OutputWrite(const OutputWrite&) = delete;
  OutputWrite& operator=(const OutputWrite&) = delete;
  bool entered() const { return entered_; }

 private:
  bool entered_;
};

bool CarriesExif(TOutputFormat format) {
  return format == ofJPEG || format == ofTIFF;
}

}  // namespace

void TStageTimes::Add(const TStageTimes& other) {
  LoadEXIF += other.LoadEXIF;
  ChangeEXIF += other.ChangeEXIF;
  Decode += other.Decode;
  Orientation += other.Orientation;
  Resize += other.Resize;
  Watermark += other.Watermark;
  Encode += other.Encode;
  WriteEXIF += other.WriteEXIF;
  Copy += other.Copy;
  Jobs += other.Jobs;
}

bool ChangeEXIFFields(exif::TExifData& exif, const TProcessSettings& settings) {
  exif::TTextFieldChanges changes;
  if (settings.EXIFChangeComment) changes.Comments = settings.EXIFComment;
  if (settings.EXIFChangeCopyright) changes.Copyright = settings.EXIFCopyright;
  if (settings.EXIFChangeAuthor) changes.Author = settings.EXIFAuthor;
  if (settings.EXIFChangeKeywords) changes.Keywords = settings.EXIFKeywords;
  if (settings.EXIFChangeTitle) changes.Title = settings.EXIFTitle;
  if (settings.EXIFChangeSubject) changes.Subject = settings.EXIFSubject;
  if (settings.EXIFChangeDescription) changes.ImageDescription = settings.EXIFDescription;
  try {
    return exif::ApplyTextFieldChanges(exif, changes);
  } catch (...) {
    return false;
  }
}

std::optional<TProcessResult> RunPipelineJob(const TProcessSettings& settings,
                                             const TProcessItem& job, TJobContext& context) {
  TStageTimes* const times = context.Times;
  if (times) ++times->Jobs;
  TProcessResult result;
  result.ID = job.ID;
  // Measured before anything is written: a job allowed to replace its own input would
  // otherwise compare the new file with itself.
  result.OldFileSize = common::GetFileSize(job.InputFileName);
  bool exif_error = false;

  auto cancel_point = [&] {
    if (context.Terminated()) throw JobCanceled{};
  };
  auto finish = [&](bool picture_ok) {
    result.Success = exif_error ? psEXIFError : picture_ok ? psOk : psError;
    result.NewFileSize = common::GetFileSize(job.OutputFileName);
    return result;
  };

  try {
    exif::TExifData exif;

    context.Post(mtLoadingEXIF);
    Timed(times, &TStageTimes::LoadEXIF, [&] {
      try {
        exif.LoadFromGraphic(job.InputFileName);
      } catch (...) {
        // Whatever was loaded stays; a file without Exif data keeps an empty object.
      }
    });
    cancel_point();

    if (settings.ChangeEXIF) {
      context.Post(mtChangingEXIF);
      Timed(times, &TStageTimes::ChangeEXIF, [&] {
        if (!ChangeEXIFFields(exif, settings)) exif_error = true;
      });
    }
    cancel_point();

    const int input_type = imageio::GetImageFileType(job.InputFileName);
    const int output_type = FreeImageTypeOf(settings.OutputFormat);
    const bool reencode = settings.Watermark || settings.Resize || settings.ChangeOrientation ||
                          input_type != output_type;

    auto write_exif = [&] {
      Timed(times, &TStageTimes::WriteEXIF, [&] {
        try {
          exif.SaveToGraphic(job.OutputFileName);
        } catch (...) {
          exif_error = true;
        }
      });
    };

    bool picture_ok = false;
    if (reencode) {
      WorkerBuffers& buffers = t_buffers;
      gfx::Bitmap32& picture = buffers.picture;
      context.Post(mtLoadingPicture);
      Timed(times, &TStageTimes::Decode, [&] {
        // A picture that cannot be decoded stays empty; the encoder then refuses it.
        if (!imageio::LoadImageToBitmap32(job.InputFileName, picture)) picture.Reset();
      });
      cancel_point();

      gfx::Bitmap32* current = &picture;
      if (settings.ChangeOrientation) {
        context.Post(mtChangingOrientation);
        Timed(times, &TStageTimes::Orientation,
              [&] { ApplyOrientation(*current, exif, settings); });
        cancel_point();
      }
      if (settings.Resize) {
        context.Post(mtResizeing);
        Timed(times, &TStageTimes::Resize,
              [&] { current = &ResizeInto(*current, buffers.resized, settings); });
        cancel_point();
      }
      if (settings.Watermark) {
        context.Post(mtWatermarking);
        Timed(times, &TStageTimes::Watermark,
              [&] { WatermarkBitmap(*current, settings, wgBatch); });
        cancel_point();
      }

      context.Post(mtSaving);
      OutputWrite write;
      if (!write.entered()) throw JobCanceled{};
      Timed(times, &TStageTimes::Encode, [&] {
        picture_ok = SaveOutputPicture(*current, job.InputFileName, job.OutputFileName, output_type,
                                       settings.OutputFlags);
      });
      // Only into the file this job wrote: an older output that the encoder failed to replace
      // must not take over this picture's metadata.
      if (picture_ok && CarriesExif(settings.OutputFormat) && !exif_error) write_exif();
    } else {
      OutputWrite write;
      if (!write.entered()) throw JobCanceled{};
      Timed(times, &TStageTimes::Copy,
            [&] { picture_ok = imageio::CopyImageFile(job.InputFileName, job.OutputFileName); });
      if (picture_ok && CarriesExif(settings.OutputFormat) && !exif_error && settings.ChangeEXIF)
        write_exif();
    }
    return finish(picture_ok);
  } catch (const JobCanceled&) {
    context.Post(mtCanceled);
    return std::nullopt;
  } catch (...) {
    try {
      return finish(false);
    } catch (...) {
      result.Success = exif_error ? psEXIFError : psError;
      return result;
    }
  }
}

void MultiThread21ThreadWorkerCallback(TMultiThreadThread& Thread,
                                       const std::shared_ptr<const TObject>& Parameters,
                                       std::unique_ptr<TObject>& Job,
                                       std::unique_ptr<TObject>& Results) {
  const auto* settings = dynamic_cast<const TProcessSettings*>(Parameters.get());
  const auto* job = dynamic_cast<const TProcessItem*>(Job.get());
  if (settings == nullptr || job == nullptr) return;
  TJobContext context;
  context.Post = [&Thread, id = job->ID](TMessageType type) {
    auto message = std::make_unique<TProcessMessage>();
    message->ID = id;
    message->MessageType = type;
    Thread.SendMessage(std::move(message));
  };
  context.Terminated = [&Thread] { return Thread.Terminated(); };
  std::optional<TProcessResult> result = RunPipelineJob(*settings, *job, context);
  if (result) Results = std::make_unique<TProcessResult>(std::move(*result));
}

void KeepFreedPictureMemory(size_t reserve) {
#if !QUILLMARK_SANITIZED_ALLOCATOR
  constexpr size_t kHugePage = size_t{2} << 20;
  if (reserve < 2 * kHugePage) return;
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<size_t>(reserve * 2, INT_MAX)));
  ::mallopt(M_TOP_PAD, 64 << 20);
  if (void* block = std::malloc(reserve)) {
    const uintptr_t begin =
        (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
    ::madvise(reinterpret_cast<void*>(begin), reserve - kHugePage, MADV_HUGEPAGE);
    std::free(block);
  }
#else
  (void)reserve;
#endif
}

bool BeginOutputWrite() {
  // Sequentially consistent on both sides: either the closer sees this writer, or this writer
  // sees the gate closed.
  g_writers.fetch_add(1);
  if (g_writes_closed.load()) {
    g_writers.fetch_sub(1);
    return false;
  }
  return true;
}

void EndOutputWrite() {
  g_writers.fetch_sub(1);
}

bool CloseOutputWrites(std::chrono::milliseconds timeout) {
  g_writes_closed.store(true);
  const auto deadline = Clock::now() + timeout;
  while (g_writers.load() > 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void ReopenOutputWrites() {
  g_writes_closed.store(false);
}

}  // namespace core
