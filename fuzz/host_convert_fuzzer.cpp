// Fuzzes the host's whole conversion with its options varied, as a run of
// mqxreduce would do it: five option bytes (flags, colors, the --resize
// width and height, the length of a --palette text that follows), that
// .gpl text, then the image file. The file is read under the pixel limit
// of --max-pixels (small, or about a million pixels where a blow-up of
// memory shows against the fuzzer's RSS limit), perhaps --allow-truncated;
// resized by mqxStretch; reduced in either palette mode, by any dither,
// perhaps onto the parsed palette; and written as an indexed PNG with its
// metadata or stripped, which must read back as the palette's colors.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imageio/image_io.h"
#include "mqxReduce.h"
#include "reduce/palette_file.h"
#include "reduce/progress.h"
#include "reduce/reduce_image.h"
#include "support/fuzz_buffers.h"
#include "support/fuzz_level.h"

namespace {

constexpr int64_t kSmallPixels = 64 * 64;
constexpr int64_t kLargePixels = 1 << 20;

// The flag bits of the first byte.
constexpr uint8_t kDitherBits = 3;  // fs, ordered, none
constexpr uint8_t kLibraryMode = 4;
constexpr uint8_t kResize = 8;
constexpr uint8_t kStrip = 16;
constexpr uint8_t kAllowTruncated = 32;
constexpr uint8_t kLargeLimit = 64;
constexpr uint8_t kBmpLike = 128;  // no transparency, as for a BMP output

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  mqxfuzz::ForceLevelFor(size);
  if (size < 5) return 0;
  const uint8_t flags = data[0];
  const int32_t colors = 1 + data[1];
  const int32_t resizeWidth = data[2] % 80, resizeHeight = data[3] % 80;
  const std::size_t gplLength = std::min<std::size_t>(data[4], size - 5);
  const std::string gpl(reinterpret_cast<const char*>(data + 5), gplLength);
  const uint8_t* file = data + 5 + gplLength;
  const std::size_t fileSize = size - 5 - gplLength;

  mqxtool::ReduceRequest request;
  request.colors = colors;
  request.dither = static_cast<mqxtool::Dither>((flags & kDitherBits) % 3);
  request.paletteMode =
      (flags & kLibraryMode) ? mqxtool::PaletteMode::kLibrary : mqxtool::PaletteMode::kRefine;
  request.keepTransparency = (flags & kBmpLike) == 0;
  if (gplLength > 0) {
    std::vector<uint32_t> palette;
    const mqxio::IoStatus parsed = mqxtool::ParseGpl(gpl, &palette);
    if (parsed.ok()) {
      FUZZ_CHECK(!palette.empty() && palette.size() <= 256, "a palette of %zu", palette.size());
      request.given = palette;
    } else {
      FUZZ_CHECK((parsed.error == mqxio::IoError::kCorrupt ||
                  parsed.error == mqxio::IoError::kUnsupported) &&
                     !parsed.reason.empty(),
                 "a bad palette file without a reason");
    }
  }

  const int64_t limit = (flags & kLargeLimit) ? kLargePixels : kSmallPixels;
  mqxio::Image image;
  const mqxio::IoStatus read = mqxio::ReadImageMemory(
      file, fileSize, &image, limit, mqxio::RowProgress(), (flags & kAllowTruncated) != 0);
  if (!read.ok()) {
    FUZZ_CHECK(!read.reason.empty() && image.pixels.empty(), "a failed read without a reason");
    return 0;
  }
  FUZZ_CHECK(int64_t{image.width} * image.height <= limit, "%dx%d past the limit", image.width,
             image.height);

  if (flags & kResize) {
    const int32_t w = std::max(1, resizeWidth), h = std::max(1, resizeHeight);
    mqxio::Image resized;
    FUZZ_CHECK(mqxio::AllocatePixels(w, h, &resized).ok(), "no memory for %dx%d", w, h);
    FUZZ_CHECK(mqxStretch(image.pixels.data(), image.width, image.height, resized.pixels.data(), w,
                          h) != 0,
               "mqxStretch refused %dx%d to %dx%d", image.width, image.height, w, h);
    resized.metadata = std::move(image.metadata);
    image = std::move(resized);
  }
  const mqxio::ImageMetadata metadata = image.metadata;

  mqxtool::Progress progress;  // draws nothing
  mqxtool::ReduceResult result;
  const mqxtool::ReduceStatus status = mqxtool::ReduceImage(&image, request, &progress, &result);
  if (!status.ok()) {
    FUZZ_CHECK(
        status.kind == mqxtool::ReduceStatus::kUsage || status.kind == mqxtool::ReduceStatus::kData,
        "reduction failed: %s", status.message.c_str());
    return 0;
  }
  const std::vector<uint32_t>& palette = result.palette;
  FUZZ_CHECK(!palette.empty() && palette.size() <= 256, "palette of %zu", palette.size());

  // The PNG as the host writes it, rows top first, then read back.
  std::vector<const uint8_t*> rows(static_cast<std::size_t>(result.height));
  for (int32_t y = 0; y < result.height; ++y) {
    rows[static_cast<std::size_t>(y)] =
        result.indexes.data() + std::size_t(result.height - 1 - y) * std::size_t(result.stride);
  }
  char* written = nullptr;
  std::size_t writtenSize = 0;
  std::FILE* out = open_memstream(&written, &writtenSize);
  FUZZ_CHECK(out != nullptr, "open_memstream failed");
  const mqxio::IoStatus wrote =
      mqxio::WritePngIndexed(out, result.width, result.height, rows.data(), palette,
                             (flags & kStrip) ? nullptr : &metadata);
  std::fclose(out);
  FUZZ_CHECK(wrote.ok(), "the PNG was not written: %s", wrote.reason.c_str());
  mqxio::Image back;
  const mqxio::IoStatus reread = mqxio::ReadImageMemory(written, writtenSize, &back);
  FUZZ_CHECK(reread.ok(), "the written PNG does not read back: %s", reread.reason.c_str());
  FUZZ_CHECK(back.width == result.width && back.height == result.height, "read back %dx%d",
             back.width, back.height);
  for (int32_t y = 0; y < result.height; ++y) {
    for (int32_t x = 0; x < result.width; ++x) {
      const uint32_t entry = palette[rows[static_cast<std::size_t>(y)][x]];
      const uint32_t pixel = back.pixels[std::size_t(y) * std::size_t(result.width) + x];
      // A transparent entry keeps the color the writer gave it.
      FUZZ_CHECK(pixel == entry, "pixel %d,%d read back as %08x, entry %08x", x, y, pixel, entry);
    }
  }
  std::free(written);
  return 0;
}
