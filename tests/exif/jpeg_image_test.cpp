#include <string>

#include <gtest/gtest.h>

#include "exif/jpeg_image.h"

using namespace exif;

namespace {

// SOI, a frame header for width × height, a scan, EOI.
std::string TinyJpeg(int width, int height) {
  std::string s("\xFF\xD8\xFF\xC0\x00\x0B\x08", 7);
  s += static_cast<char>(height >> 8);
  s += static_cast<char>(height & 0xFF);
  s += static_cast<char>(width >> 8);
  s += static_cast<char>(width & 0xFF);
  s += std::string("\x01\x01\x11\x00\xFF\xDA\x00\x02\x55\xFF\xD9", 11);
  return s;
}

TEST(JpegImage, SizeComesFromTheFrameHeader) {
  TJPEGImage image;
  image.SetBytes(TinyJpeg(160, 120));
  EXPECT_EQ(image.GetWidth(), 160);
  EXPECT_EQ(image.GetHeight(), 120);
  // A frame header too short to hold the size is passed over.
  std::string with_stub("\xFF\xD8\xFF\xC1\x00\x06\x08\x00\x01\x00", 10);
  with_stub += TinyJpeg(4000, 3000).substr(2);
  image.SetBytes(with_stub);
  EXPECT_EQ(image.GetWidth(), 4000);
  EXPECT_EQ(image.GetHeight(), 3000);
  image.SetBytes("garbage");
  EXPECT_EQ(image.GetWidth(), 0);
}

TEST(JpegImage, LoadTakesBytesUpToEoiAndReportsChanges) {
  TJPEGImage image;
  int changes = 0;
  image.OnChange = [&] { ++changes; };
  const std::string jpeg = TinyJpeg(8, 8);
  TMemoryStream stream("xx" + jpeg + "after");
  stream.SetPosition(2);
  image.LoadFromStream(stream);
  EXPECT_EQ(image.Bytes(), jpeg);
  EXPECT_EQ(stream.Position(), static_cast<int64_t>(2 + jpeg.size()));
  EXPECT_EQ(changes, 1);

  // Nothing to load into an empty image: no change.
  TJPEGImage empty;
  empty.OnChange = [&] { ++changes; };
  TMemoryStream nothing;
  empty.LoadFromStream(nothing);
  EXPECT_EQ(changes, 1);
  // Nothing to load into a full image: it becomes empty.
  image.LoadFromStream(nothing);
  EXPECT_TRUE(image.Empty());
  EXPECT_EQ(changes, 2);
}

TEST(JpegImage, SaveAndAssign) {
  TJPEGImage image;
  TMemoryStream out;
  image.SaveToStream(out);
  EXPECT_EQ(out.Bytes(), std::string("\xFF\xD8\xFF\xD9", 4));
  TJPEGImage other;
  other.SetBytes(TinyJpeg(2, 3));
  int changes = 0;
  image.OnChange = [&] { ++changes; };
  image.Assign(&other);
  EXPECT_EQ(image.Bytes(), other.Bytes());
  EXPECT_EQ(image.GetHeight(), 3);
  image.Assign(nullptr);
  EXPECT_TRUE(image.GetEmpty());
  EXPECT_EQ(changes, 2);
}

}  // namespace
