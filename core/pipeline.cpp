#include "core/pipeline.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "common/helpers.h"
#include "core/orientation_plan.h"
#include "core/output_picture.h"
#include "core/resize.h"
#include "core/watermark.h"
#include "exif/exif_data.h"
#include "exif/exif_edit.h"
#include "gfx/bitmap32.h"
#include "gfx/kernels.h"
#include "gfx/resample.h"
#include "gfx/transform.h"
#include "imageio/encode_cancel.h"
#include "imageio/freeimage_loader.h"
#include "imageio/jpeg_end.h"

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
// A stage failed and the job ends here, with the reason already noted.
struct JobFailed {};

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

// Why the input cannot be read, or nothing when it can: the image layer only says that a file
// it could not open has an unknown type.
std::string InputOpenError(const std::string& file_name) {
  // O_NONBLOCK: a FIFO of that name must not hold the worker.
  const int fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::generic_category().message(errno);
  std::string error;
  struct stat st;
  if (::fstat(fd, &st) != 0)
    error = std::generic_category().message(errno);
  else if (S_ISDIR(st.st_mode))
    error = "is a folder";
  else if (!S_ISREG(st.st_mode))
    error = "not a regular file";
  ::close(fd);
  return error;
}

}  // namespace

std::string ReadFailure(const std::string& file_name, const std::string& decoder_error) {
  const std::string open_error = InputOpenError(file_name);
  if (!open_error.empty()) return "cannot open file: " + open_error;
  if (decoder_error.empty()) return "cannot decode picture: unknown error";
  // The loader's own "cannot ... the picture: " adds nothing to ours.
  for (const std::string_view own : {"cannot read the picture: ", "cannot decode the picture: "}) {
    if (decoder_error.starts_with(own))
      return "cannot decode picture: " + decoder_error.substr(own.size());
  }
  return "cannot decode picture: " + decoder_error;
}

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

bool ChangeEXIFFields(exif::TExifData& exif, const TProcessSettings& settings, std::string* error) {
  exif::TTextFieldChanges changes;
  if (settings.EXIFChangeComment) changes.Comments = settings.EXIFComment;
  if (settings.EXIFChangeCopyright) changes.Copyright = settings.EXIFCopyright;
  if (settings.EXIFChangeAuthor) changes.Author = settings.EXIFAuthor;
  if (settings.EXIFChangeKeywords) changes.Keywords = settings.EXIFKeywords;
  if (settings.EXIFChangeTitle) changes.Title = settings.EXIFTitle;
  if (settings.EXIFChangeSubject) changes.Subject = settings.EXIFSubject;
  if (settings.EXIFChangeDescription) changes.ImageDescription = settings.EXIFDescription;
  try {
    return exif::ApplyTextFieldChanges(exif, changes, error);
  } catch (...) {
    if (error) *error = CurrentExceptionText();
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
  std::string exif_reason;     // why exif_error was set
  std::string picture_reason;  // the first reason the picture was not written
  // What an unexpected error is reported as: the stage that was running.
  const char* stage = "cannot load Exif";

  auto cancel_point = [&] {
    if (context.Terminated()) throw JobCanceled{};
  };
  auto note_picture_failure = [&](std::string reason) {
    if (picture_reason.empty()) picture_reason = std::move(reason);
  };
  auto finish = [&](bool picture_ok) {
    result.Success = exif_error ? psEXIFError : picture_ok ? psOk : psError;
    if (!picture_ok && picture_reason.empty()) picture_reason = "cannot write output";
    if (exif_error)
      result.Message = picture_ok ? exif_reason : exif_reason + "; " + picture_reason;
    else if (!picture_ok)
      result.Message = picture_reason;
    stage = "cannot measure the output";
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
      stage = "cannot change Exif";
      context.Post(mtChangingEXIF);
      Timed(times, &TStageTimes::ChangeEXIF, [&] {
        std::string error;
        if (!ChangeEXIFFields(exif, settings, &error)) {
          exif_error = true;
          exif_reason = "cannot change Exif: " + (error.empty() ? "unknown error" : error);
        }
      });
      // The Exif fields changed, but a packet that could not be read was left as it was.
      if (!exif.XMPWarning().empty()) result.Warning = exif.XMPWarning();
    }
    cancel_point();

    stage = "cannot open file";
    const int input_type = imageio::GetImageFileType(job.InputFileName);
    const int output_type = FreeImageTypeOf(settings.OutputFormat);
    const bool reencode = settings.Watermark || settings.Resize || settings.ChangeOrientation ||
                          input_type != output_type;

    auto write_exif = [&] {
      stage = "cannot write Exif";
      Timed(times, &TStageTimes::WriteEXIF, [&] {
        try {
          exif.SaveToGraphic(job.OutputFileName);
        } catch (...) {
          exif_error = true;
          exif_reason = "cannot write Exif: " + CurrentExceptionText();
        }
      });
    };

    bool picture_ok = false;
    if (reencode) {
      WorkerBuffers& buffers = t_buffers;
      gfx::Bitmap32& picture = buffers.picture;
      // Known before decoding, so that a reduced-scale decode and the shrink aim at the box of
      // the picture as displayed.
      const TOrientationPlan plan =
          PlanOrientation(exif.Empty() ? 0 : exif.Orientation(), settings,
                          CarriesExif(settings.OutputFormat) && !exif_error);
      // The picture's size before any reduced-scale decode; the shrink aims at what it gives.
      TPictureSize full;
      stage = "cannot decode picture";
      context.Post(mtLoadingPicture);
      Timed(times, &TStageTimes::Decode, [&] {
        const bool fast =
            settings.FastJPEGDecoding && settings.Resize && input_type == imageio::fifJPEG;
        const imageio::DirectJpegScale scale = [&](int width, int height) {
          return FastJpegDenominator(width, height,
                                     PlannedShrinkSize(width, height, plan, settings));
        };
        const bool decoded = fast ? imageio::LoadImageToBitmap32Scaled(
                                        job.InputFileName, picture, scale, full.Width, full.Height)
                                  : imageio::LoadImageToBitmap32(job.InputFileName, picture);
        if (decoded && !fast) full = {picture.Width(), picture.Height()};
        // A picture that cannot be decoded stays empty; the encoder then refuses it.
        if (!decoded) {
          note_picture_failure(ReadFailure(job.InputFileName, imageio::LastImageIOError()));
          picture.Reset();
        } else if (!imageio::LastDecodeDamage().empty()) {
          // A file cut short decodes with its missing part in grey; no output is better.
          note_picture_failure("damaged picture: " + imageio::LastDecodeDamage());
          picture.Reset();
        }
      });
      cancel_point();

      gfx::Bitmap32* current = &picture;
      if (settings.ChangeOrientation || plan.Turn >= 0) {
        stage = "cannot change picture orientation";
        context.Post(mtChangingOrientation);
        if (plan.ClearTag) ClearExifOrientation(exif);
        cancel_point();
      }
      // Shrunk before it is turned: the same picture within rounding, without turning a camera
      // picture's worth of pixels.
      if (settings.Resize) {
        stage = "cannot resize picture";
        context.Post(mtResizeing);
        const TPictureSize shrunk =
            picture.Empty() ? full : PlannedShrinkSize(full.Width, full.Height, plan, settings);
        Timed(times, &TStageTimes::Resize, [&] {
          current = &ResizeToSize(*current, buffers.resized, shrunk, settings.ResizeResamplerIndex);
        });
        cancel_point();
      }
      if (plan.Turn >= 0) {
        stage = "cannot change picture orientation";
        Timed(times, &TStageTimes::Orientation, [&] { gfx::ApplyTransform(*current, plan.Turn); });
        cancel_point();
      }
      if (settings.Watermark) {
        stage = "cannot watermark picture";
        context.Post(mtWatermarking);
        bool drawn = false;
        Timed(times, &TStageTimes::Watermark,
              [&] { drawn = WatermarkAsDisplayed(*current, plan.Display, settings, wgBatch); });
        // The job goes on without the picture watermark, but says so.
        if (!drawn && !settings.ApplyWaterMarkText && settings.ApplyWatermarkImage &&
            !current->Empty()) {
          const std::string warning =
              "watermark not drawn: " +
              ReadFailure(settings.WatermarkPictureFileName, imageio::LastImageIOError());
          result.Warning = result.Warning.empty() ? warning : result.Warning + "; " + warning;
        }
        cancel_point();
      }

      stage = "cannot write output";
      context.Post(mtSaving);
      OutputWrite write;
      if (!write.entered()) throw JobCanceled{};
      std::string save_error;
      {
        const imageio::EncodeCancelScope stop([&context] { return context.Terminated(); });
        Timed(times, &TStageTimes::Encode, [&] {
          picture_ok = SaveOutputPicture(*current, job.InputFileName, job.OutputFileName,
                                         output_type, settings.OutputFlags, &save_error);
        });
      }
      // Stopped in the middle: nothing was written, and the row is cancelled, not failed.
      if (!picture_ok && imageio::EncodeCancelled()) throw JobCanceled{};
      if (!picture_ok) {
        note_picture_failure("cannot write output: " +
                             (save_error.empty() ? imageio::LastImageIOError() : save_error));
      }
      // Only into the file this job wrote: an older output that the encoder failed to replace
      // must not take over this picture's metadata.
      if (picture_ok && CarriesExif(settings.OutputFormat) && !exif_error) write_exif();
    } else {
      stage = "cannot copy file";
      OutputWrite write;
      if (!write.entered()) throw JobCanceled{};
      // A copy is not decoded, so a JPEG cut short would pass for a good output.
      if (input_type == imageio::fifJPEG &&
          imageio::CheckJpegFileEnd(job.InputFileName) == imageio::TJpegEnd::Truncated &&
          InputOpenError(job.InputFileName).empty()) {
        note_picture_failure(std::string("damaged picture: ") + imageio::kPrematureEndOfJpegData);
        return finish(false);
      }
      Timed(times, &TStageTimes::Copy,
            [&] { picture_ok = imageio::CopyImageFile(job.InputFileName, job.OutputFileName); });
      if (!picture_ok) {
        const std::string copy_error = imageio::LastImageIOError();
        const std::string open_error = InputOpenError(job.InputFileName);
        note_picture_failure(open_error.empty() ? "cannot write output: " + copy_error
                                                : "cannot open file: " + open_error);
      }
      if (picture_ok && CarriesExif(settings.OutputFormat) && !exif_error && settings.ChangeEXIF)
        write_exif();
    }
    return finish(picture_ok);
  } catch (const JobCanceled&) {
    context.Post(mtCanceled);
    return std::nullopt;
  } catch (const JobFailed&) {
  } catch (...) {
    note_picture_failure(std::string(stage) + ": " + CurrentExceptionText());
  }
  try {
    return finish(false);
  } catch (...) {
    result.Success = exif_error ? psEXIFError : psError;
    if (result.Message.empty()) result.Message = picture_reason;
    return result;
  }
}

void MultiThread21ThreadWorkerCallback(TMultiThreadThread& Thread,
                                       const std::shared_ptr<const TObject>& Parameters,
                                       std::unique_ptr<TObject>& Job,
                                       std::unique_ptr<TObject>& Results) {
  const auto* settings = dynamic_cast<const TProcessSettings*>(Parameters.get());
  const auto* job = dynamic_cast<const TProcessItem*>(Job.get());
  // The pool reports this as the job's failure rather than dropping it.
  if (settings == nullptr) throw std::invalid_argument("the batch has no settings");
  if (job == nullptr) throw std::invalid_argument("not a batch job");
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

size_t PictureMemoryReserve(int32_t workers) {
  return static_cast<size_t>(std::clamp(workers, 1, 8)) * (size_t{384} << 20);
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
