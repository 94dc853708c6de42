/*
 * Turns the encoder options of the convert and process commands into a TEncoderChoices record,
 * then copies that record into either a TOutputOptions or a TBatchProfile. ParseEncoderOption is
 * called once for each option id that getopt_long returns. TEncoderChoices records only what was
 * given, using optionals and flags. Each ApplyEncoder overload overwrites only those fields, so
 * the target keeps its own defaults for anything left unset.
 */
#include "cli/encoder_options.h"

#include "cli/cli_common.h"
#include "cli/options.h"

namespace cli {

// The [[...]] parts are convert's defaults; PrintHelpRows either keeps them or strips them,
// depending on its with_defaults argument.
std::vector<THelpRow> EncoderHelpRows() {
  return {
      {"--quality=N", "JPEG quality, " + std::to_string(core::kJPEGQualityRange.Low) + " to " +
                          std::to_string(core::kJPEGQualityRange.High) + "[[ (default 99)]]"},
      {"--png-best, --no-png-best", "best PNG compression (on by default)"},
      {"--png-interlaced", "interlaced PNG"},
      {"--bmp-rle",
       "run-length encoded BMP (FreeImage applies it to 8-bit pictures only, so 32-bit output "
       "stays plain)"},
      {"--tiff-compression=C", "lzw[[ (default)]], packbits, deflate, adobe-deflate, jpeg or none"},
  };
}

bool ParseEncoderOption(int id, const std::string& arg, TEncoderChoices& c, std::string& error) {
  switch (id) {
    case kOptQuality: {
      long long value = 0;
      if (!ParseIntInRange(arg, core::kJPEGQualityRange.Low, core::kJPEGQualityRange.High, value,
                           error)) {
        // The range error from ParseIntInRange gets the option name in front of it, giving
        // "--quality: reason" as the header promises.
        error = "--quality: " + error;
        return false;
      }
      c.Quality = static_cast<int32_t>(value);
      return true;
    }
    case kOptPngBest:
    case kOptNoPngBest:
      // Both ids share one case and each use overwrites the value, so on "--no-png-best
      // --png-best" the last option wins.
      c.PNGBest = id == kOptPngBest;
      return true;
    case kOptPngInterlaced:
      c.PNGInterlaced = true;
      return true;
    case kOptBmpRle:
      c.BMPRLE = true;
      return true;
    case kOptTiffCompression: {
      int32_t index = 0;
      if (!ParseTiffCompression(arg, index, error)) {
        error = "--tiff-compression: " + error;
        return false;
      }
      c.TIFFCompression = index;
      return true;
    }
  }
  // Ids from outside kEncoderOptions end up here, so callers should pass only ids that belong to
  // that group.
  error = "not an encoder option";
  return false;
}

void ApplyEncoder(const TEncoderChoices& c, core::TOutputOptions& options) {
  if (c.Quality) options.JPEGQuality = *c.Quality;
  if (c.PNGBest) options.PNGBestCompression = *c.PNGBest;
  // PNGInterlaced and BMPRLE are plain bools, so the options can switch these settings on but
  // never off.
  if (c.PNGInterlaced) options.PNGInterlaced = true;
  if (c.BMPRLE) options.BMPRLE = true;
  if (c.TIFFCompression) options.TIFFCompressionIndex = *c.TIFFCompression;
}

void ApplyEncoder(const TEncoderChoices& c, core::TBatchProfile& p) {
  if (c.Quality) p.TrackBarJPEGCompression = *c.Quality;
  if (c.PNGBest) p.CheckBoxPNGBestCompression = *c.PNGBest;
  if (c.PNGInterlaced) p.CheckBoxPNGInterlaced = true;
  if (c.BMPRLE) p.CheckBoxBMPRLE = true;
  if (c.TIFFCompression) p.ComboBoxTIFFCompressionMode = *c.TIFFCompression;
}

}  // namespace cli
