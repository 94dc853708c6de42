/*
 * Renders thumbnails on a pool of worker threads. TThumbnailThreads creates its TThumbnailThread
 * objects on the first CheckToStartThumbnailerThreads call. They all share one request queue, one
 * TThumbnailSignal, one in-progress counter and the owner's render and post callbacks. Each thread
 * loops: RunOnePass pops a request, fills a TThumbPacket through the renderer and hands it to the
 * post callback. When the queue is empty, the thread waits in WaitForWork until RequestAdded,
 * Terminate or the poll interval wakes it.
 */
#include "thumbs/thumbnailer.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/helpers.h"
#include "exif/exif_data.h"
#include "exif/jpeg_segments.h"
#include "exif/stream.h"
#include "gfx/fitted_box.h"
#include "gfx/transform.h"
#include "imageio/freeimage_loader.h"

namespace thumbs {

namespace {

// The longest an idle thread waits before it looks at the queue again; requests and the stop
// wake it at once.
constexpr auto kPollInterval = std::chrono::milliseconds(15);

// The size in a JPEG's first frame header, which a reduced-scale decode does not give.
bool JPEGFrameSize(const std::string& file_name, int32_t& width, int32_t& height) {
  // Reads the first start-of-frame segment. In its bytes the height sits big-endian at positions
  // 1–2 and the width at 3–4, after the sample precision in byte 0; for example, bytes 0x01 and
  // 0x2C give 300. A zero size, a segment under five bytes, no such segment, or any exception
  // gives false.
  try {
    exif::TFileStream stream(file_name, exif::TFileMode::fmOpenRead);
    exif::TJPEGHeaderParser parser(stream, exif::TJPEGMarkers::SOFs());
    if (!parser.MoveNext()) return false;
    const std::string_view data = parser.Current()->Bytes();
    if (data.size() < 5) return false;
    const auto byte = [&](size_t i) { return static_cast<int32_t>(static_cast<uint8_t>(data[i])); };
    height = (byte(1) << 8) | byte(2);
    width = (byte(3) << 8) | byte(4);
    return width > 0 && height > 0;
  } catch (...) {
    return false;
  }
}

// Keeps the in-progress count raised from before a Pop until the popped request is finished, so
// an empty queue with a count of 0 means nothing is left in flight.
class InProgressMark {
 public:
  // A null counter makes the mark do nothing, matching the optional InProgress setting.
  explicit InProgressMark(std::atomic<int>* counter) : counter_(counter) {
    if (counter_ != nullptr) counter_->fetch_add(1, std::memory_order_acq_rel);
  }
  ~InProgressMark() {
    if (counter_ != nullptr) counter_->fetch_sub(1, std::memory_order_acq_rel);
  }
  InProgressMark(const InProgressMark&) = delete;
  InProgressMark& operator=(const InProgressMark&) = delete;

 private:
  std::atomic<int>* counter_;
};

}  // namespace

// With a non-positive box side nothing is decoded: `source` stays empty, FitPictureIntoBox gets it
// as is, both original sizes stay -1 and Error stays empty. A failed decode resets `source` so the
// box is fitted from an empty picture, and Error carries the loader's text.
void RenderThumbnail(const TThumbFileInfoData& Request, TThumbPacket& Packet) {
  const int box_width = Request.ThumbnailsWidth;
  const int box_height = Request.ThumbnailsHeight;
  gfx::Bitmap32 source;
  bool decoded = false;
  Packet.Error.clear();
  if (box_width > 0 && box_height > 0) {
    // The larger box side is the size hint, so a 160 × 120 box passes 160.
    const imageio::TDecodeResult result =
        imageio::DecodeImageFile(Request.FileName, source, std::max(box_width, box_height));
    decoded = result.ok;
    if (!decoded) {
      source.Reset();
      Packet.Error = result.error;
    }
  }
  // Shown upright, as the preview shows it.
  if (decoded)
    gfx::ApplyTransform(
        source, gfx::TransformForExifOrientation(exif::ReadMainOrientation(Request.FileName)));
  // Runs on every path, decoded or not, so Packet.Thumbnail is always fitted to the box.
  gfx::FitPictureIntoBox(source, Packet.Thumbnail, box_width, box_height);
  Packet.OriginalWidth = -1;
  Packet.OriginalHeight = -1;
  if (!decoded) return;
  // A JPEG takes its size from the frame header, since the decode may be reduced. Other types, or
  // a JPEG whose header cannot be read, take the decoded picture's size, measured after the
  // orientation turn.
  if (imageio::GetImageFileType(Request.FileName) != imageio::fifJPEG ||
      !JPEGFrameSize(Request.FileName, Packet.OriginalWidth, Packet.OriginalHeight)) {
    Packet.OriginalWidth = source.Width();
    Packet.OriginalHeight = source.Height();
  }
}

void TThumbnailSignal::NotifyOne() {
  // Taking the lock orders the wake-up after an idle thread's look at the empty queue.
  { std::lock_guard lock(Mutex); }
  Changed.notify_one();
}

// ---- TThumbnailThread ----

TThumbnailThread::TThumbnailThread(TThumbnailThreadSettings Settings)
    : FSettings(std::move(Settings)), thread_([this] { Execute(); }) {
  id_ = thread_.get_id();
}

TThumbnailThread::~TThumbnailThread() {
  Terminate();
  WaitFor();
}

// The flag is set while holding the signal's mutex. A thread in WaitForWork checks Terminated()
// under that mutex before it waits, so it either sees the flag or is already waiting and gets the
// notify_all. It is notify_all because the threads share one signal. Without a signal, the thread
// sees the flag within one poll interval.
void TThumbnailThread::Terminate() {
  if (FSettings.Signal == nullptr) {
    terminated_.store(true, std::memory_order_release);
    return;
  }
  {
    std::lock_guard lock(FSettings.Signal->Mutex);
    terminated_.store(true, std::memory_order_release);
  }
  FSettings.Signal->Changed.notify_all();
}

void TThumbnailThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

// When RunOnePass took a request, the loop goes straight back for the next one; only an empty
// queue leads to a wait.
void TThumbnailThread::Execute() {
  while (!Terminated()) {
    if (!RunOnePass()) WaitForWork();
  }
}

void TThumbnailThread::WaitForWork() {
  if (FSettings.Signal == nullptr) {
    std::this_thread::sleep_for(kPollInterval);
    return;
  }
  std::unique_lock lock(FSettings.Signal->Mutex);
  // Checked under the mutex, so a request or stop announced after this look still wakes the wait.
  // The timeout bounds a wake-up that never comes, for example a request pushed without
  // RequestAdded.
  if (Terminated() || FSettings.ThreadMessageQueue->Count() > 0) return;
  FSettings.Signal->Changed.wait_for(lock, kPollInterval);
}

bool TThumbnailThread::RunOnePass() {
  // Raised before Pop, so there is no moment when a request has left the queue but is not yet
  // counted.
  InProgressMark mark(FSettings.InProgress);
  std::unique_ptr<TThumbFileInfoData> request;
  try {
    request = FSettings.ThreadMessageQueue->Pop();
    if (!request) return false;
    auto packet = std::make_unique<TThumbPacket>();
    packet->FileName = request->FileName;
    packet->ListingID = request->ListingID;
    packet->ThumbnailIndex = request->ThumbnailIndex;
    // The picture gets the box size before rendering, so even with no renderer the packet carries
    // a box-sized picture.
    packet->Thumbnail.SetSize(request->ThumbnailsWidth, request->ThumbnailsHeight);
    if (FSettings.Render) FSettings.Render(*request, *packet);
    // A result finished after the stop was asked for is not delivered.
    if (!Terminated()) {
      packet->AcquiredThumbnail = true;
      if (FSettings.Post) FSettings.Post(request->Handle, std::move(packet));
    }
  } catch (...) {
    // One picture's failure costs only that picture; its slot keeps the placeholder.
  }
  // True even after an exception, so a failing request does not make the thread wait before taking
  // the next one.
  return true;
}

// ---- TThumbnailThreads ----

TThumbnailThreads::TThumbnailThreads(TThreadMessageQueue& ThreadMessageQueue, TPostThumbnail Post,
                                     int thread_count, TThumbnailRenderer Render)
    : queue_(ThreadMessageQueue),
      post_(std::move(Post)),
      render_(std::move(Render)),
      wanted_count_(thread_count > 0 ? thread_count : common::ProcessorCount()) {}

TThumbnailThreads::~TThumbnailThreads() {
  TerminateThumbnailThreads();
}

// Only the first call creates threads. Each thread holds pointers into this object's queue,
// counter and signal, so this object must outlive them; the destructor keeps that rule by joining
// them.
void TThumbnailThreads::CheckToStartThumbnailerThreads() {
  if (!threads_.empty() || terminated_) return;
  threads_.reserve(static_cast<size_t>(wanted_count_));
  for (int i = 0; i < wanted_count_; ++i) {
    TThumbnailThreadSettings settings;
    settings.ThreadMessageQueue = &queue_;
    settings.Post = post_;
    settings.Render = render_;
    settings.InProgress = &in_progress_;
    settings.Signal = &signal_;
    threads_.push_back(std::make_unique<TThumbnailThread>(std::move(settings)));
  }
}

void TThumbnailThreads::RequestAdded() {
  signal_.NotifyOne();
}

// All flags go up before any join, so the threads wind down together rather than one after
// another. A second call finds the threads already joined, and WaitFor skips a thread that is not
// joinable. terminated_ is a plain bool, read only on the owner's thread.
void TThumbnailThreads::TerminateThumbnailThreads() {
  terminated_ = true;
  for (auto& thread : threads_)
    thread->Terminate();
  for (auto& thread : threads_)
    thread->WaitFor();
}

std::vector<std::thread::id> TThumbnailThreads::ThreadIds() const {
  std::vector<std::thread::id> ids;
  for (const auto& thread : threads_)
    ids.push_back(thread->Id());
  return ids;
}

}  // namespace thumbs
