// The thumbnail threads: the window thread queues one request per picture, a small pool of
// threads renders each into a thumbnail-sized picture, and every finished picture goes back to
// the window thread through a callback the owner supplies (the window posts it to itself; the
// command line puts it into a queue it drains). Only the owner's thread touches the image list.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/locked_queue.h"
#include "gfx/bitmap32.h"

namespace thumbs {

// The window message that carries a finished TThumbPacket (its first parameter).
inline constexpr uint32_t kThumbnailMessage = 3075;

// One request: render FileName into a ThumbnailsWidth × ThumbnailsHeight picture for the slot
// ThumbnailIndex of the listing ListingID.
struct TThumbFileInfoData {
  std::string FileName;
  bool IsFolder = false;  // unused
  int32_t ThumbnailIndex = -1;
  uint32_t ListingID = 0;
  int32_t FolderColorIndex = 0;  // unused
  // The window that receives the result (a pointer-sized value; the callback interprets it).
  uintptr_t Handle = 0;
  uint32_t BackgroundColor = 0;  // the list's colour; rendering ignores it
  bool UpdateForced = false;     // unused
  int32_t SysIconIndex = 0;      // unused
  int32_t ThumbnailsWidth = 0;
  int32_t ThumbnailsHeight = 0;
};

// One result, owned by whoever holds it; AssignThumbnail frees it.
struct TThumbPacket {
  std::string FileName;
  int32_t ThumbnailIndex = -1;
  gfx::Bitmap32 Thumbnail;
  uint32_t ListingID = 0;
  bool AcquiredThumbnail = false;
  // The picture's own size (a JPEG's frame size even when it was decoded at a reduced scale);
  // -1 when it could not be decoded and Thumbnail shows the loader's error text.
  int32_t OriginalWidth = -1;
  int32_t OriginalHeight = -1;
  // Why the picture could not be decoded ("not a regular file", "unknown picture type"...);
  // empty when it was.
  std::string Error;
};

// The request queue shared by the window thread and the thumbnail threads.
using TThreadMessageQueue = common::TLockedObjectQueue<TThumbFileInfoData>;
// Where an owner without a message loop collects delivered packets.
using TThumbPacketQueue = common::TLockedObjectQueue<TThumbPacket>;

// Called on a thumbnail thread with each finished packet and the request's Handle. It takes the
// packet over and must only hand it to the owner's thread (post it, queue it); it must not touch
// the image list.
using TPostThumbnail = std::function<void(uintptr_t Handle, std::unique_ptr<TThumbPacket> Packet)>;

// Renders a request into its packet's Thumbnail and fills OriginalWidth/OriginalHeight.
using TThumbnailRenderer =
    std::function<void(const TThumbFileInfoData& Request, TThumbPacket& Packet)>;

// The standard renderer: the picture decoded with the larger box side as size hint (a JPEG at a
// reduced scale), turned upright by its EXIF orientation, shrunk with Lanczos into the box and
// centred on transparent margins; the loader's error text when it cannot be decoded.
void RenderThumbnail(const TThumbFileInfoData& Request, TThumbPacket& Packet);

// Wakes idle thumbnail threads when a request is queued or when they are told to stop.
struct TThumbnailSignal {
  std::mutex Mutex;
  std::condition_variable Changed;
  // Wakes one idle thread (after a request was added to the queue).
  void NotifyOne();
};

// What every thumbnail thread shares with its pool.
struct TThumbnailThreadSettings {
  TThreadMessageQueue* ThreadMessageQueue = nullptr;  // not owned; outlives the thread
  // Not owned; outlives the thread. Without one an idle thread looks at the queue every 15 ms.
  TThumbnailSignal* Signal = nullptr;
  TPostThumbnail Post;
  TThumbnailRenderer Render = RenderThumbnail;
  // Requests taken from the queue and not yet posted or dropped (may be null).
  std::atomic<int>* InProgress = nullptr;
};

class TThumbnailThread {
 public:
  // Starts the thread at once.
  explicit TThumbnailThread(TThumbnailThreadSettings Settings);
  // Sets the terminate flag and waits for the thread to end.
  ~TThumbnailThread();
  TThumbnailThread(const TThumbnailThread&) = delete;
  TThumbnailThread& operator=(const TThumbnailThread&) = delete;

  // The thread finishes the request in hand and ends; that request's result is dropped. Wakes
  // the thread if it is idle.
  void Terminate();
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  void WaitFor();
  // The thread's id (for tests that count which threads rendered).
  std::thread::id Id() const { return id_; }

 private:
  void Execute();
  // Takes one request and renders it; false when the queue was empty.
  bool RunOnePass();
  // Waits (at most 15 ms) for a request or the stop.
  void WaitForWork();

  TThumbnailThreadSettings FSettings;
  std::atomic<bool> terminated_{false};
  std::thread::id id_;
  std::thread thread_;  // last, so everything above exists when it starts
};

// The window's group of thumbnail threads: none until the first request, then one per logical
// processor, stopped once and never restarted.
class TThumbnailThreads {
 public:
  // `thread_count` 0 means one per logical processor.
  TThumbnailThreads(TThreadMessageQueue& ThreadMessageQueue, TPostThumbnail Post,
                    int thread_count = 0, TThumbnailRenderer Render = RenderThumbnail);
  // Stops the threads (TerminateThumbnailThreads).
  ~TThumbnailThreads();
  TThumbnailThreads(const TThumbnailThreads&) = delete;
  TThumbnailThreads& operator=(const TThumbnailThreads&) = delete;

  // Starts the threads unless they were started or stopped before.
  void CheckToStartThumbnailerThreads();
  // Wakes an idle thread; call after adding a request to the queue (otherwise it is picked up
  // within 15 ms).
  void RequestAdded();
  // Sets every thread's terminate flag, then waits for all of them. Results rendered meanwhile
  // are dropped; queued requests stay queued. No thread starts afterwards.
  void TerminateThumbnailThreads();

  bool Started() const { return !threads_.empty(); }
  int ThreadCount() const { return static_cast<int>(threads_.size()); }
  std::vector<std::thread::id> ThreadIds() const;
  // Requests a thread has taken and not yet delivered or dropped. With an empty queue, 0 here
  // means every result that will ever come has been handed to the callback.
  int RequestsInProgress() const { return in_progress_.load(std::memory_order_acquire); }

 private:
  TThreadMessageQueue& queue_;
  TPostThumbnail post_;
  TThumbnailRenderer render_;
  int wanted_count_;
  bool terminated_ = false;
  std::atomic<int> in_progress_{0};
  TThumbnailSignal signal_;
  std::vector<std::unique_ptr<TThumbnailThread>> threads_;
};

}  // namespace thumbs
