/*
 * Checks a batch's settings before it starts and turns each problem into one line of text.
 * CheckBatchStart runs the checks in this order: Exif text fields, rename template, watermark
 * font, watermark picture. It returns the first problem with its caption in front. Each check
 * returns nothing when its feature is off, and the picture check decodes the whole watermark file
 * through imageio.
 */
#include "core/settings_checks.h"

#include "common/text.h"
#include "core/pipeline.h"
#include "gfx/bitmap32.h"
#include "gfx/text.h"
#include "imageio/freeimage_loader.h"

namespace core {

namespace {

// What to write instead, for the characters people type in such fields.
std::string_view AsciiStandIn(std::string_view character) {
  // Three multi-byte characters get a suggested ASCII replacement; any other character gives an
  // empty view, which the caller reads as no suggestion.
  if (character == "\xC2\xA9") return "(c)";
  if (character == "\xC2\xAE") return "(R)";
  if (character == "\xE2\x84\xA2") return "(TM)";
  return {};
}

std::optional<TExifTextProblem> CheckAsciiField(TExifTextField field, std::string_view tag_name,
                                                const std::string& text) {
  const std::string bad = FirstNonAsciiCharacter(text);
  if (bad.empty()) return std::nullopt;
  const std::string_view stand_in = AsciiStandIn(bad);
  std::string message =
      "'" + bad + "' cannot be stored in the Exif " + std::string(tag_name) + " tag (ASCII only); ";
  // The message ends with the replacement when there is one, and otherwise only with the advice to
  // use ASCII.
  message += stand_in.empty() ? std::string("use only ASCII")
                              : "write " + std::string(stand_in) + " or use only ASCII";
  return TExifTextProblem{field, std::move(message)};
}

}  // namespace

std::string FirstNonAsciiCharacter(std::string_view utf8) {
  for (size_t pos = 0; pos < utf8.size();) {
    const size_t start = pos;
    if (static_cast<unsigned char>(utf8[pos]) < 0x80) {
      ++pos;
      continue;
    }
    // DecodeUtf8 moves `pos` past the character, so the bytes from `start` to `pos` are the whole
    // character as it was written.
    common::DecodeUtf8(utf8, pos);  // a byte that starts no valid sequence is taken alone
    return std::string(utf8.substr(start, pos - start));
  }
  return {};
}

std::optional<TExifTextProblem> CheckExifTextFields(const TProcessSettings& settings) {
  if (!settings.ChangeEXIF) return std::nullopt;
  if (settings.EXIFChangeCopyright) {
    if (auto problem = CheckAsciiField(etCopyright, "copyright", settings.EXIFCopyright))
      return problem;
  }
  if (settings.EXIFChangeDescription) {
    if (auto problem =
            CheckAsciiField(etDescription, "image description", settings.EXIFDescription))
      return problem;
  }
  return std::nullopt;
}

std::optional<std::string> CheckWatermarkFont(const TProcessSettings& settings) {
  if (!settings.Watermark || !settings.ApplyWaterMarkText) return std::nullopt;
  const std::string& name = settings.WatermarkFont.Name;
  const gfx::FontFamilyMatch match = gfx::MatchFontFamily(name);
  // Missing libraries are reported before an empty family, and only a match that is installed
  // passes.
  if (!match.libraries)
    return "cannot draw text: fontconfig, FreeType or HarfBuzz is not installed";
  if (match.family.empty()) return "no font is installed";
  if (match.installed) return std::nullopt;
  return "font '" + name + "' is not installed; the text would be drawn in " + match.family;
}

std::optional<std::string> CheckWatermarkPicture(const TProcessSettings& settings) {
  // With the text watermark on, the picture is not checked, even when ApplyWatermarkImage is set.
  if (!settings.Watermark || settings.ApplyWaterMarkText || !settings.ApplyWatermarkImage)
    return std::nullopt;
  gfx::Bitmap32 picture;
  const imageio::TDecodeResult decoded =
      imageio::DecodeImageFile(settings.WatermarkPictureFileName, picture);
  if (!decoded) return ReadFailure(decoded);
  // A decode that succeeded but reported damage is still refused, with that damage text.
  if (!decoded.damage.empty()) return "damaged picture: " + decoded.damage;
  return std::nullopt;
}

std::optional<std::string> CheckRenameTemplate(const TBatchListOptions& options) {
  if (!options.RenameFiles) return std::nullopt;
  const std::string& pattern = options.FileNameTemplate;
  if (pattern.empty()) return "the template is empty: every output would get the same name";
  // {o}, {n} and {e} never hold a '/', so only the template's own text can.
  if (pattern.find('/') != std::string::npos)
    return "'" + pattern +
           "' contains '/': outputs are written into the output folder itself, so a name "
           "cannot hold a folder";
  return std::nullopt;
}

std::optional<std::string> CheckBatchStart(const TProcessSettings& settings,
                                           const TBatchListOptions& options) {
  if (const auto problem = CheckExifTextFields(settings)) {
    const char* caption = problem->Field == etDescription ? "description" : "copyright";
    return std::string("EXIF ") + caption + ": " + problem->Message;
  }
  if (const auto problem = CheckRenameTemplate(options)) return "File name template: " + *problem;
  if (const auto problem = CheckWatermarkFont(settings)) return "Watermark font: " + *problem;
  if (const auto problem = CheckWatermarkPicture(settings))
    return "Watermark picture " + settings.WatermarkPictureFileName + ": " + *problem;
  return std::nullopt;
}

}  // namespace core
