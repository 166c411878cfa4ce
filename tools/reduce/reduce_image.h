// The host's reduction of one ARGB image to an indexed image, in the order
// the library's exports are meant to meet: census, palette, remap, indexes.
#ifndef MQX_TOOLS_REDUCE_IMAGE_H
#define MQX_TOOLS_REDUCE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "imageio/image_io.h"
#include "imageio/large_memory.h"
#include "progress.h"
#include "quality.h"

namespace mqxtool {

enum class Dither { kFloydSteinberg, kOrdered, kNone };

// How a palette is computed for an image of more colors than it may hold:
// kRefine, the library's palette stage (mqxMakePalette: variance split and
// k-means); kLibrary, the library's threshold clustering alone, as any host
// of the fourteen exports has it.
enum class PaletteMode { kRefine, kLibrary };

struct ReduceRequest {
  int32_t colors = 256;  // entries of the output palette, 1 to 256
  Dither dither = Dither::kFloydSteinberg;
  PaletteMode paletteMode = PaletteMode::kRefine;
  std::vector<uint32_t> given;   // --palette entries 0xAARRGGBB; empty: compute one
  bool keepTransparency = true;  // false for formats without alpha (BMP)
  // kRefine without a given palette: -1 keeps partial alpha in the palette;
  // T >= 0 makes alpha below T transparent and the rest opaque.
  int32_t alphaThreshold = -1;
  bool measure = false;  // compute the PSNR
  // Palette entries of 8 - posterizeBits significant bits per channel
  // (posterize.h); 0 keeps them as computed.
  int32_t posterizeBits = 0;
  // kRefine without a given palette: the fewest colors up to `colors` that
  // reach quality.max, failing (kQuality) below quality.min (quality.h).
  bool qualityGiven = false;
  QualityRange quality;
  // kFloydSteinberg through the palette stage: the share of the opaque
  // pixels that take part in the diffusion (dither_strength.h).
  double ditherStrength = 1.0;
  // Threads for the nearest and ordered remaps, which split the rows into
  // bands (the same bytes at any count); error diffusion runs on one.
  int32_t threads = 1;
};

struct ReduceResult {
  // Output palette, 0xAARRGGBB: alpha 255 (opaque) or 0 (the transparent
  // entry), or any alpha for a palette that keeps partial alpha.
  std::vector<uint32_t> palette;
  // Index rows bottom-up (memory row 0 is the bottom of the picture), each
  // stride bytes long, stride = MQX_DIB_STRIDE(width, 8): what VRAMSaveFileBMPW
  // takes. Its resize leaves the bytes uninitialized.
  std::vector<uint8_t, mqxio::LargeAllocator<uint8_t>> indexes;
  int64_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;

  int32_t distinctColors = 0;     // mqxCountRGB of the input
  bool exact = false;             // the image's own colors fitted the palette
  int32_t squaredThreshold = -1;  // chosen integer squared distance, -1 if none
  double threshold = 0;           // its square root, as passed to mqxReduceColor
  bool refined = false;           // the palette is mqxMakePalette's refinement
  bool partialAlpha = false;      // the input had alpha strictly between 0 and 255
  double psnr = 0;                // of the result against the input (opaque pixels)
  bool psnrInfinite = false;
  double qualityMse = -1;  // under --quality: the palette's error at the colors chosen

  // Seconds spent in each phase: counting and listing the colors, choosing
  // the palette, remapping to indexes.
  double censusSeconds = 0;
  double paletteSeconds = 0;
  double remapSeconds = 0;
};

// Failures carry an exit-code class and a message without the file name.
struct ReduceStatus {
  // kQuality: --quality's MIN cannot be reached.
  enum Kind { kOk, kUsage, kData, kMemory, kInternal, kQuality } kind = kOk;
  std::string message;
  bool ok() const { return kind == kOk; }
};

// Alpha below 128 counts as transparent, the rest as opaque: an indexed file
// keeps one alpha per palette entry. Without keepTransparency every pixel is
// opaque. Returns the number of transparent pixels.
int64_t NormalizeAlpha(uint32_t* pixels, size_t count, bool keepTransparency);

// Chooses the opaque palette for pixels (alpha already normalized): the exact
// colors when at most budget; otherwise, by mode, the refined palette of
// budget colors or the smallest threshold whose mqxReduceColor palette has at
// most budget colors. Sets exact and the threshold or refinement fields of
// result.
ReduceStatus ChoosePalette(const uint32_t* pixels, size_t count, int32_t budget, PaletteMode mode,
                           std::vector<uint32_t>* palette, ReduceResult* result);

// Remaps image (in place, for the dithers) onto the opaque palette remap
// (0x00RRGGBB) and writes result->indexes: library index i becomes
// lut[i], a transparent pixel becomes transparentIndex. The nearest and
// ordered remaps run in bands of rows on up to `threads` threads.
ReduceStatus RemapToIndexes(mqxio::Image* image, Dither dither, const std::vector<uint32_t>& remap,
                            const std::vector<uint8_t>& lut, int transparentIndex,
                            Progress* progress, ReduceResult* result, int32_t threads = 1);

// The whole reduction; image is consumed (its pixels are remapped in place).
ReduceStatus ReduceImage(mqxio::Image* image, const ReduceRequest& request, Progress* progress,
                         ReduceResult* result);

}  // namespace mqxtool

#endif
