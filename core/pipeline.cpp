#include "core/pipeline.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "common/helpers.h"
#include "common/input_file.h"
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

// A job stopped at a cancel point; unwinds to JobRun::Run.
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

// Why the input cannot be read, or nothing when it can.
std::string InputOpenError(const std::string& file_name) {
  return common::OpenInputFile(file_name).reason;
}

}  // namespace

std::string ReadFailure(const imageio::TDecodeResult& decoded) {
  if (!decoded.open_error.empty()) return "cannot open file: " + decoded.open_error;
  const std::string& decoder_error = decoded.error;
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

namespace {

// One job's run, a method per stage. Each stage names itself in `stage_` before it starts, so
// that an unexpected error is reported as the stage that was running.
class JobRun {
 public:
  JobRun(const TProcessSettings& settings, const TProcessItem& job, TJobContext& context)
      : settings_(settings), job_(job), context_(context), times_(context.Times) {
    if (times_) ++times_->Jobs;
    result_.ID = job.ID;
    // Measured before anything is written: a job allowed to replace its own input would
    // otherwise compare the new file with itself.
    result_.OldFileSize = common::GetFileSize(job.InputFileName);
  }

  std::optional<TProcessResult> Run() {
    try {
      LoadExif();
      ChangeExif();
      stage_ = "cannot open file";
      input_type_ = imageio::GetImageFileType(job_.InputFileName);
      output_type_ = FreeImageTypeOf(settings_.OutputFormat);
      const bool reencode = settings_.Watermark || settings_.Resize ||
                            settings_.ChangeOrientation || input_type_ != output_type_;
      return Finish(reencode ? Reencode() : Copy());
    } catch (const JobCanceled&) {
      context_.Post(mtCanceled);
      return std::nullopt;
    } catch (...) {
      NotePictureFailure(std::string(stage_) + ": " + CurrentExceptionText());
    }
    try {
      return Finish(false);
    } catch (...) {
      result_.Success = exif_error_ ? psEXIFError : psError;
      if (result_.Message.empty()) result_.Message = picture_reason_;
      return result_;
    }
  }

 private:
  void CancelPoint() {
    if (context_.Terminated()) throw JobCanceled{};
  }

  void NotePictureFailure(std::string reason) {
    if (picture_reason_.empty()) picture_reason_ = std::move(reason);
  }

  TProcessResult Finish(bool picture_ok) {
    result_.Success = exif_error_ ? psEXIFError : picture_ok ? psOk : psError;
    if (!picture_ok && picture_reason_.empty()) picture_reason_ = "cannot write output";
    if (exif_error_)
      result_.Message = picture_ok ? exif_reason_ : exif_reason_ + "; " + picture_reason_;
    else if (!picture_ok)
      result_.Message = picture_reason_;
    stage_ = "cannot measure the output";
    result_.NewFileSize = common::GetFileSize(job_.OutputFileName);
    return result_;
  }

  void LoadExif() {
    stage_ = "cannot load Exif";
    context_.Post(mtLoadingEXIF);
    Timed(times_, &TStageTimes::LoadEXIF, [&] {
      try {
        exif_.LoadFromGraphic(job_.InputFileName);
      } catch (...) {
        // Whatever was loaded stays; a file without Exif data keeps an empty object.
      }
    });
    CancelPoint();
  }

  void ChangeExif() {
    if (settings_.ChangeEXIF) {
      stage_ = "cannot change Exif";
      context_.Post(mtChangingEXIF);
      Timed(times_, &TStageTimes::ChangeEXIF, [&] {
        std::string error;
        if (!ChangeEXIFFields(exif_, settings_, &error)) {
          exif_error_ = true;
          exif_reason_ = "cannot change Exif: " + (error.empty() ? "unknown error" : error);
        }
      });
      // The Exif fields changed, but a packet that could not be read was left as it was.
      if (!exif_.XMPWarning().empty()) result_.Warning = exif_.XMPWarning();
    }
    CancelPoint();
  }

  void WriteExif() {
    stage_ = "cannot write Exif";
    Timed(times_, &TStageTimes::WriteEXIF, [&] {
      try {
        exif_.SaveToGraphic(job_.OutputFileName);
      } catch (...) {
        exif_error_ = true;
        exif_reason_ = "cannot write Exif: " + CurrentExceptionText();
      }
    });
  }

  // ---- the re-encoding path ----

  bool Reencode() {
    // Known before decoding, so that a reduced-scale decode and the shrink aim at the box of
    // the picture as displayed.
    plan_ = PlanOrientation(exif_.Empty() ? 0 : exif_.Orientation(), settings_,
                            CarriesExif(settings_.OutputFormat) && !exif_error_);
    Decode();
    current_ = &buffers_.picture;
    ClearOrientation();
    Shrink();
    Turn();
    Watermark();
    const bool picture_ok = Encode();
    // Only into the file this job wrote: an older output that the encoder failed to replace
    // must not take over this picture's metadata.
    if (picture_ok && CarriesExif(settings_.OutputFormat) && !exif_error_) WriteExif();
    return picture_ok;
  }

  void Decode() {
    gfx::Bitmap32& picture = buffers_.picture;
    stage_ = "cannot decode picture";
    context_.Post(mtLoadingPicture);
    Timed(times_, &TStageTimes::Decode, [&] {
      const bool fast =
          settings_.FastJPEGDecoding && settings_.Resize && input_type_ == imageio::fifJPEG;
      const imageio::DirectJpegScale scale = [&](int width, int height) {
        return FastJpegDenominator(width, height,
                                   PlannedShrinkSize(width, height, plan_, settings_));
      };
      const imageio::TDecodeResult decoded =
          fast ? imageio::DecodeImageFileScaled(job_.InputFileName, picture, scale)
               : imageio::DecodeImageFile(job_.InputFileName, picture);
      full_ = {decoded.full_width, decoded.full_height};
      // A picture that cannot be decoded stays empty; the encoder then refuses it.
      if (!decoded) {
        NotePictureFailure(ReadFailure(decoded));
        picture.Reset();
      } else if (!decoded.damage.empty()) {
        // A file cut short decodes with its missing part in grey; no output is better.
        NotePictureFailure("damaged picture: " + decoded.damage);
        picture.Reset();
      }
    });
    CancelPoint();
  }

  void ClearOrientation() {
    if (!settings_.ChangeOrientation && plan_.Turn < 0) return;
    stage_ = "cannot change picture orientation";
    context_.Post(mtChangingOrientation);
    if (plan_.ClearTag) ClearExifOrientation(exif_);
    CancelPoint();
  }

  // Shrunk before it is turned: the same picture within rounding, without turning a camera
  // picture's worth of pixels.
  void Shrink() {
    if (!settings_.Resize) return;
    stage_ = "cannot resize picture";
    context_.Post(mtResizeing);
    const TPictureSize shrunk =
        current_->Empty() ? full_ : PlannedShrinkSize(full_.Width, full_.Height, plan_, settings_);
    Timed(times_, &TStageTimes::Resize, [&] {
      current_ = &ResizeToSize(*current_, buffers_.resized, shrunk, settings_.ResizeResamplerIndex);
    });
    CancelPoint();
  }

  void Turn() {
    if (plan_.Turn < 0) return;
    stage_ = "cannot change picture orientation";
    Timed(times_, &TStageTimes::Orientation, [&] { gfx::ApplyTransform(*current_, plan_.Turn); });
    CancelPoint();
  }

  void Watermark() {
    if (!settings_.Watermark) return;
    stage_ = "cannot watermark picture";
    context_.Post(mtWatermarking);
    bool drawn = false;
    imageio::TDecodeResult picture_decode;
    Timed(times_, &TStageTimes::Watermark, [&] {
      drawn = WatermarkAsDisplayed(*current_, plan_.Display, settings_, wgBatch, &picture_decode);
    });
    // The job goes on without the picture watermark, but says so.
    if (!drawn && !settings_.ApplyWaterMarkText && settings_.ApplyWatermarkImage &&
        !current_->Empty()) {
      const std::string warning = "watermark not drawn: " + ReadFailure(picture_decode);
      result_.Warning = result_.Warning.empty() ? warning : result_.Warning + "; " + warning;
    }
    CancelPoint();
  }

  bool Encode() {
    stage_ = "cannot write output";
    context_.Post(mtSaving);
    OutputWrite write;
    if (!write.entered()) throw JobCanceled{};
    imageio::TSaveResult saved;
    {
      const imageio::EncodeCancelScope stop([this] { return context_.Terminated(); });
      Timed(times_, &TStageTimes::Encode, [&] {
        saved = SaveOutputPicture(*current_, job_.InputFileName, job_.OutputFileName, output_type_,
                                  settings_.OutputFlags);
      });
    }
    // Stopped in the middle: nothing was written, and the row is cancelled, not failed.
    if (!saved && saved.cancelled) throw JobCanceled{};
    if (!saved) NotePictureFailure("cannot write output: " + saved.error);
    return saved.ok;
  }

  // ---- the copying path ----

  bool Copy() {
    stage_ = "cannot copy file";
    OutputWrite write;
    if (!write.entered()) throw JobCanceled{};
    // A copy is not decoded, so a JPEG cut short would pass for a good output.
    if (input_type_ == imageio::fifJPEG &&
        imageio::CheckJpegFileEnd(job_.InputFileName) == imageio::TJpegEnd::Truncated &&
        InputOpenError(job_.InputFileName).empty()) {
      NotePictureFailure(std::string("damaged picture: ") + imageio::kPrematureEndOfJpegData);
      return false;
    }
    imageio::TSaveResult copied;
    Timed(times_, &TStageTimes::Copy, [&] {
      copied = imageio::CopyImageFileAtomically(job_.InputFileName, job_.OutputFileName);
    });
    const bool picture_ok = copied.ok;
    if (!picture_ok) {
      const std::string open_error = InputOpenError(job_.InputFileName);
      NotePictureFailure(open_error.empty() ? "cannot write output: " + copied.error
                                            : "cannot open file: " + open_error);
    }
    if (picture_ok && CarriesExif(settings_.OutputFormat) && !exif_error_ && settings_.ChangeEXIF)
      WriteExif();
    return picture_ok;
  }

  const TProcessSettings& settings_;
  const TProcessItem& job_;
  TJobContext& context_;
  TStageTimes* const times_;
  TProcessResult result_;
  exif::TExifData exif_;
  bool exif_error_ = false;
  std::string exif_reason_;     // why exif_error_ was set
  std::string picture_reason_;  // the first reason the picture was not written
  const char* stage_ = "cannot load Exif";
  int input_type_ = -1;
  int output_type_ = -1;
  TOrientationPlan plan_;
  // The picture's size before any reduced-scale decode; the shrink aims at what it gives.
  TPictureSize full_;
  WorkerBuffers& buffers_ = t_buffers;
  gfx::Bitmap32* current_ = nullptr;
};

}  // namespace

std::optional<TProcessResult> RunPipelineJob(const TProcessSettings& settings,
                                             const TProcessItem& job, TJobContext& context) {
  return JobRun(settings, job, context).Run();
}

void MultiThread21ThreadWorkerCallback(TBatchThread& Thread,
                                       const std::shared_ptr<const TProcessSettings>& Parameters,
                                       std::unique_ptr<TProcessItem>& Job,
                                       std::unique_ptr<TProcessResult>& Results) {
  const TProcessSettings* settings = Parameters.get();
  const TProcessItem* job = Job.get();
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
