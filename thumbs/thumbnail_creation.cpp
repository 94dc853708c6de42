/*
 * Builds the thumbnails for list rows. CreateThumbnail asks PickThumbnail, with EXIF first, for a
 * picture of the image list's exact slot size. When it picks the EXIF preview or the cache, that
 * picture is added at once. Otherwise the placeholder takes the slot and a request carrying the
 * current listing ID is queued for the thumbnail threads. AssignThumbnail later fills that slot
 * only while the packet's listing ID still matches, and ClearThumbnails increments the ID so late
 * results are dropped. The loaders turn every exception into a false return.
 */
#include "thumbs/thumbnail_creation.h"

#include <cstring>
#include <utility>

#include "common/helpers.h"
#include "exif/exif_data.h"
#include "gfx/placeholder.h"
#include "gfx/transform.h"
#include "imageio/freeimage_loader.h"
#include "thumbs/thumbnail_policy.h"

namespace thumbs {

namespace {

// The base size at kBaseDPI. At 144 DPI, ThumbnailSizeForDPI gives MulDiv(160, 144, 96) = 240 by
// MulDiv(120, 144, 96) = 180.
constexpr int kBaseThumbnailWidth = 160;
constexpr int kBaseThumbnailHeight = 120;
constexpr int kBaseDPI = 96;

// The eight-byte PNG file signature, checked before any decoding.
constexpr uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Upper-cases the extension so any case matches: "photo.JpEg" gives ".JPEG".
bool HasJPEGExtension(const std::string& file_name) {
  const std::string ext = common::AsciiUpper(common::ExtractFileExt(file_name));
  return ext == ".JPG" || ext == ".JPEG" || ext == ".JFIF" || ext == ".JPE";
}

}  // namespace

TThumbnailSize ThumbnailSizeForDPI(int dpi) {
  return {common::MulDiv(kBaseThumbnailWidth, dpi, kBaseDPI),
          common::MulDiv(kBaseThumbnailHeight, dpi, kBaseDPI)};
}

// ---- TBitmapThumbnailImageList ----

int TBitmapThumbnailImageList::Add(const gfx::Bitmap32& picture) {
  // Refusing other sizes and empty pictures keeps every slot at the list's exact size.
  if (picture.Width() != width_ || picture.Height() != height_ || picture.Empty()) return -1;
  pictures_.push_back(picture);
  return static_cast<int>(pictures_.size()) - 1;
}

bool TBitmapThumbnailImageList::Replace(int index, const gfx::Bitmap32& picture) {
  // Checked against the present count, so an index from before Clear fails here.
  if (index < 0 || index >= Count()) return false;
  if (picture.Width() != width_ || picture.Height() != height_) return false;
  pictures_[static_cast<size_t>(index)] = picture;
  return true;
}

// ---- loaders ----

bool LoadEXIFThumbnail(const std::string& file_name, gfx::Bitmap32& bitmap) {
  // Non-JPEG names return before the EXIF reader is created.
  if (!HasJPEGExtension(file_name)) return false;
  try {
    exif::TExifData exif;
    if (!exif.LoadFromGraphic(file_name) || !exif.HasThumbnail()) return false;
    const std::string& jpeg = exif.Thumbnail().Bytes();
    gfx::Bitmap32 preview;
    if (!imageio::DecodeImageMemory(jpeg.data(), jpeg.size(), preview)) return false;
    // Cameras store the preview as the sensor saw it and record the turn only in the main
    // directory; the preview's own orientation wins when it has one.
    exif::TTiffOrientation orientation = exif.ThumbnailOrientation();
    // A preview without its own orientation falls back to the main directory's.
    if (orientation == exif::toUndefined) orientation = exif.Orientation();
    gfx::ApplyTransform(preview, gfx::TransformForExifOrientation(orientation));
    // `bitmap` is swapped only after every step has succeeded, so it stays as it was on each
    // failing path.
    if (preview.Empty()) return false;
    bitmap.Swap(preview);
    return true;
  } catch (...) {
    return false;
  }
}

bool LoadPNGStreamToBitmap(std::span<const uint8_t> stream, gfx::Bitmap32& bitmap) {
  if (stream.size() < sizeof(kPNGSignature) ||
      std::memcmp(stream.data(), kPNGSignature, sizeof(kPNGSignature)) != 0)
    return false;
  try {
    gfx::Bitmap32 picture;
    if (!imageio::DecodeImageMemory(stream.data(), stream.size(), picture)) return false;
    bitmap.Swap(picture);
    return true;
  } catch (...) {
    return false;
  }
}

bool LoadThumbnailFromDatabase(const std::string& file_name, gfx::Bitmap32& bitmap,
                               TThumbDatabase* database, int width, int height) {
  if (database == nullptr) return false;
  try {
    int64_t image_width = 0, image_height = 0, thumb_width = 0, thumb_height = 0;
    // The thumbnail size recorded in the cache must equal the slot's. Checking it first avoids
    // copying the data of an entry that could not be used.
    if (!database->GetThumbInfo(file_name, image_width, image_height, thumb_width, thumb_height,
                                kThumbFrameID) ||
        thumb_width != width || thumb_height != height)
      return false;
    std::vector<uint8_t> stream;
    if (!database->GetThumb(file_name, stream, image_width, image_height, thumb_width, thumb_height,
                            kThumbFrameID))
      return false;
    // Stored data that is not a PNG fails here.
    return LoadPNGStreamToBitmap(stream, bitmap);
  } catch (...) {
    return false;
  }
}

bool EncodeThumbnailPNG(const gfx::Bitmap32& bitmap, std::vector<uint8_t>& png,
                        std::string* error) {
  std::vector<uint8_t> encoded;
  // On failure the encoder's own reason is passed on, or a fixed text when it gives none.
  const imageio::TSaveResult saved = imageio::EncodePngMemory(bitmap, 0, encoded);
  if (!saved.ok || encoded.empty()) {
    if (error != nullptr)
      *error = saved.error.empty() ? "cannot encode the thumbnail" : saved.error;
    return false;
  }
  // `png` is replaced only on success.
  png.swap(encoded);
  return true;
}

// ---- TThumbnailCreator ----

TThumbnailCreator::TThumbnailCreator(TThumbnailImageList& ImageListThumbnails, uintptr_t Handle,
                                     TPostThumbnail Post, int thread_count,
                                     TThumbnailRenderer Render)
    : FImageListThumbnails(ImageListThumbnails),
      FHandle(Handle),
      FThumbnailGeneratingImage(gfx::MakeThumbnailGeneratingImage(ImageListThumbnails.Width(),
                                                                  ImageListThumbnails.Height())),
      ThumbnailThreads(ThreadMessageQueue, std::move(Post), thread_count, std::move(Render)) {}

TThumbnailCreator::~TThumbnailCreator() {
  // Stopping the threads here, before the members are destroyed, keeps them from reading a queue
  // that is already gone.
  ThumbnailThreads.TerminateThumbnailThreads();
}

int TThumbnailCreator::CreateThumbnail(const std::string& FileName, TThumbnailSource* source) {
  int result = -1;
  if (source != nullptr) *source = tsNone;
  try {
    const int width = FImageListThumbnails.Width();
    const int height = FImageListThumbnails.Height();
    gfx::Bitmap32 bitmap;

    const TThumbnailStep step =
        PickThumbnail(FileName, FThumbDatabase, width, height, TThumbnailOrder::kExifFirst, bitmap);
    if (step == TThumbnailStep::kUseExif || step == TThumbnailStep::kUseCache) {
      // Add can still return -1, and `source` then stays tsNone.
      result = FImageListThumbnails.Add(bitmap);
      if (source != nullptr && result >= 0)
        *source = step == TThumbnailStep::kUseExif ? tsEXIF : tsDatabase;
      return result;
    }

    // The placeholder's index becomes the request's ThumbnailIndex, so the thread's result
    // replaces exactly this slot.
    result = FImageListThumbnails.Add(FThumbnailGeneratingImage);
    if (result < 0) return result;
    if (source != nullptr) *source = tsPlaceholder;

    // The threads are started, if needed, before the request is queued, and RequestAdded is called
    // after it.
    ThumbnailThreads.CheckToStartThumbnailerThreads();
    auto request = std::make_unique<TThumbFileInfoData>();
    request->FileName = FileName;
    request->ThumbnailIndex = result;
    request->ListingID = FCurrentListingID;
    request->Handle = FHandle;
    request->BackgroundColor = FBackgroundColor;
    request->ThumbnailsWidth = width;
    request->ThumbnailsHeight = height;
    ThreadMessageQueue.Add(std::move(request));
    ThumbnailThreads.RequestAdded();
  } catch (...) {
    // The result obtained so far stands.
  }
  return result;
}

void TThumbnailCreator::AssignThumbnail(std::unique_ptr<TThumbPacket> ThumbPacket) {
  // A packet from an earlier listing, or one without a thumbnail, is dropped. The unique_ptr frees
  // it on return.
  if (!ThumbPacket || ThumbPacket->ListingID != FCurrentListingID) return;
  if (!ThumbPacket->AcquiredThumbnail) return;
  try {
    // A slot that no longer exists just loses the result.
    FImageListThumbnails.Replace(ThumbPacket->ThumbnailIndex, ThumbPacket->Thumbnail);
  } catch (...) {
  }
}

void TThumbnailCreator::ClearThumbnails() {
  // The queue is emptied before the ID is incremented, so no old request is rendered afterwards;
  // the uint32_t ID wraps to 0 after its maximum.
  ThreadMessageQueue.Clear();
  ++FCurrentListingID;
  FImageListThumbnails.Clear();
}

}  // namespace thumbs
