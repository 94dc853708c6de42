// The encoder options of convert and process: JPEG quality, PNG, BMP and TIFF compression.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/option_table.h"
#include "core/batch_profile.h"
#include "core/process_types.h"

namespace cli {

enum TEncoderOptionId : int {
  kOptQuality = 0x280,
  kOptPngBest,
  kOptNoPngBest,
  kOptPngInterlaced,
  kOptBmpRle,
  kOptTiffCompression,
};

inline constexpr option kEncoderOptions[] = {
    {"quality", required_argument, nullptr, kOptQuality},
    {"png-best", no_argument, nullptr, kOptPngBest},
    {"no-png-best", no_argument, nullptr, kOptNoPngBest},
    {"png-interlaced", no_argument, nullptr, kOptPngInterlaced},
    {"bmp-rle", no_argument, nullptr, kOptBmpRle},
    {"tiff-compression", required_argument, nullptr, kOptTiffCompression},
};

// The help rows; [[...]] holds convert's defaults.
std::vector<THelpRow> EncoderHelpRows();

// What the encoder options changed.
struct TEncoderChoices {
  std::optional<int32_t> Quality;
  std::optional<bool> PNGBest;
  bool PNGInterlaced = false;
  bool BMPRLE = false;
  std::optional<int32_t> TIFFCompression;  // index into the compression list
};

// Reads one of kEncoderOptions into `choices`; false with "--option: reason" in `error`.
bool ParseEncoderOption(int id, const std::string& arg, TEncoderChoices& choices,
                        std::string& error);

void ApplyEncoder(const TEncoderChoices& choices, core::TOutputOptions& options);
void ApplyEncoder(const TEncoderChoices& choices, core::TBatchProfile& profile);

}  // namespace cli
