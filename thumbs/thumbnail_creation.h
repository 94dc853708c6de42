// Thumbnails for the rows of the image list. Each row gets its slot in the list's thumbnail image
// list at once: the file's EXIF preview or its thumbnail-cache entry when either fits the slot
// exactly, otherwise a "Generating..." placeholder that a thumbnail thread later replaces.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gfx/bitmap32.h"
#include "thumbs/thumb_database.h"
#include "thumbs/thumbnailer.h"

namespace thumbs {

// The thumbnail size at a display scaling: 160 × 120 at 96 DPI, scaled and rounded like MulDiv.
struct TThumbnailSize {
  int Width = 0;
  int Height = 0;
  bool operator==(const TThumbnailSize&) const = default;
};
TThumbnailSize ThumbnailSizeForDPI(int dpi);

// The list's large-image list (ImageListThumbnails), as the thumbnail code needs it. All calls
// come from the owner's thread. Every picture in it has exactly Width() × Height() pixels, and an
// index stays valid until Clear.
class TThumbnailImageList {
 public:
  virtual ~TThumbnailImageList() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Appends a picture of the list's size; its index, or -1 when it cannot be added.
  virtual int Add(const gfx::Bitmap32& picture) = 0;
  // Replaces the picture at `index`; false when there is no such slot or the size is wrong.
  virtual bool Replace(int index, const gfx::Bitmap32& picture) = 0;
  virtual void Clear() = 0;
  virtual int Count() const = 0;
};

// A thumbnail image list held in memory (the command line's and the tests').
class TBitmapThumbnailImageList : public TThumbnailImageList {
 public:
  TBitmapThumbnailImageList(int width, int height) : width_(width), height_(height) {}
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  int Add(const gfx::Bitmap32& picture) override;
  bool Replace(int index, const gfx::Bitmap32& picture) override;
  void Clear() override { pictures_.clear(); }
  int Count() const override { return static_cast<int>(pictures_.size()); }
  // The picture at `index` (which must exist).
  const gfx::Bitmap32& Picture(int index) const { return pictures_.at(static_cast<size_t>(index)); }

 private:
  int width_;
  int height_;
  std::vector<gfx::Bitmap32> pictures_;
};

// Decodes the EXIF preview of a JPEG file (by its extension: .jpg, .jpeg, .jfif, .jpe in any
// case), turned upright by the orientation of the preview's own directory, or of the main
// directory when the preview's has none. False, with `bitmap` untouched
// when possible, for other files, files without a decodable preview, or any failure.
bool LoadEXIFThumbnail(const std::string& file_name, gfx::Bitmap32& bitmap);

// Decodes PNG bytes into `bitmap` (which takes the PNG's size, alpha kept). False for anything
// that is not a decodable PNG; `bitmap` is then left as it was.
bool LoadPNGStreamToBitmap(std::span<const uint8_t> stream, gfx::Bitmap32& bitmap);

// The "THUM" entry of `database` for the file (matched by name and present size), decoded, when
// its recorded thumbnail size is exactly width × height. False without a database or entry.
bool LoadThumbnailFromDatabase(const std::string& file_name, gfx::Bitmap32& bitmap,
                               TThumbDatabase* database, int width, int height);

// Encodes a thumbnail as PNG bytes for a "THUM" entry, always as RGBA with 8 bits per channel
// (also a picture that is opaque everywhere). False when the picture cannot be encoded, with the
// reason in `error` when given.
bool EncodeThumbnailPNG(const gfx::Bitmap32& bitmap, std::vector<uint8_t>& png,
                        std::string* error = nullptr);

// Where CreateThumbnail found a row's picture.
enum TThumbnailSource : int32_t {
  tsNone,         // nothing could be added
  tsEXIF,         // the file's EXIF preview, final at once
  tsDatabase,     // the folder's thumbnail cache, final at once
  tsPlaceholder,  // "Generating..." until a thumbnail thread's result arrives
};

// The thumbnail side of the main window: the image list, the placeholder, the request queue, the
// thumbnail threads and the listing identifier. Everything except the Post callback runs on the
// owner's thread.
class TThumbnailCreator {
 public:
  // `Post` is called on a thumbnail thread with each finished packet and must hand it to the
  // owner's thread, which passes it to AssignThumbnail. `Handle` is put into every request and
  // handed back to Post. `thread_count` 0: one thread per logical processor.
  TThumbnailCreator(TThumbnailImageList& ImageListThumbnails, uintptr_t Handle, TPostThumbnail Post,
                    int thread_count = 0, TThumbnailRenderer Render = RenderThumbnail);
  // Stops the threads first (queued requests are freed with the queue).
  ~TThumbnailCreator();
  TThumbnailCreator(const TThumbnailCreator&) = delete;
  TThumbnailCreator& operator=(const TThumbnailCreator&) = delete;

  // The slot now showing the file's thumbnail or the placeholder, or -1 when no picture could be
  // added. With the placeholder, a request is queued and the threads are started if they are not
  // yet running. `source`, when given, tells which.
  int CreateThumbnail(const std::string& FileName, TThumbnailSource* source = nullptr);

  // Puts a delivered result into its slot, unless it belongs to an earlier listing; frees it.
  void AssignThumbnail(std::unique_ptr<TThumbPacket> ThumbPacket);

  // Clearing the list: drops the queued requests, starts a new listing (so results still being
  // rendered for the old one are dropped when they arrive) and empties the image list, so the
  // next row's slot is 0 again.
  void ClearThumbnails();

  // The thumbnail cache consulted by CreateThumbnail (not owned; null for none).
  void SetThumbDatabase(TThumbDatabase* database) { FThumbDatabase = database; }
  TThumbDatabase* ThumbDatabase() const { return FThumbDatabase; }

  // The background colour put into requests (the list view's colour).
  void SetBackgroundColor(uint32_t color) { FBackgroundColor = color; }

  // Stops the threads for good (the window's destruction); later requests stay queued.
  void TerminateThumbnailThreads() { ThumbnailThreads.TerminateThumbnailThreads(); }

  uint32_t CurrentListingID() const { return FCurrentListingID; }
  const gfx::Bitmap32& ThumbnailGeneratingImage() const { return FThumbnailGeneratingImage; }
  TThreadMessageQueue& RequestQueue() { return ThreadMessageQueue; }
  TThumbnailThreads& Threads() { return ThumbnailThreads; }
  TThumbnailImageList& ImageList() { return FImageListThumbnails; }

 private:
  TThumbnailImageList& FImageListThumbnails;
  uintptr_t FHandle;
  uint32_t FBackgroundColor = 0;
  TThumbDatabase* FThumbDatabase = nullptr;
  uint32_t FCurrentListingID = 0;
  gfx::Bitmap32 FThumbnailGeneratingImage;
  // The queue before the threads, so the threads are stopped before the queue goes.
  TThreadMessageQueue ThreadMessageQueue;
  TThumbnailThreads ThumbnailThreads;
};

}  // namespace thumbs
