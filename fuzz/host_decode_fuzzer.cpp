// Fuzzes the host's decode-and-reduce path: two option bytes, then an image
// file (PNG, JPEG, BMP or GIF) read by the host's reader with a small pixel
// limit; whatever decodes is turned upright as its EXIF orientation says and
// reduced by the host's palette choice and remap. A PNG is also decoded by
// libpng alone, which must give the same status, reason, pixels and
// metadata; option bit 32 first sets every chunk's CRC right, so that
// mutations reach past the CRC checks into the image data and chunks.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imageio/image_io.h"
#include "imageio/orientation.h"
#include "imageio/png_fast.h"
#include "mqxReduce.h"
#include "reduce/progress.h"
#include "reduce/reduce_image.h"
#include "support/fuzz_buffers.h"
#include "support/fuzz_level.h"

namespace {

// Small enough that the palette search and every remap stay quick.
constexpr int64_t kMaxFuzzPixels = 64 * 64;

bool Opaque(uint32_t pixel) { return (pixel >> 24) != 0; }

int32_t SquaredDistance(uint32_t a, uint32_t b) {
  int32_t sum = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int32_t d =
        static_cast<int32_t>((a >> shift) & 0xFF) - static_cast<int32_t>((b >> shift) & 0xFF);
    sum += d * d;
  }
  return sum;
}

// Decodes the file twice, its pixel memory first filled with 0x00 and then
// with 0xFF: the results agree only where the decoder wrote every pixel.
bool Decode(const uint8_t* file, std::size_t size, mqxio::Image* image) {
  mqxio::testing::FillNewPixels(0x00);
  mqxio::Image first;
  const mqxio::IoStatus status = mqxio::ReadImageMemory(file, size, &first, kMaxFuzzPixels);
  mqxio::testing::FillNewPixels(-1);
  if (!status.ok()) {
    FUZZ_CHECK(status.error != mqxio::IoError::kOpen && status.error != mqxio::IoError::kWrite,
               "unexpected error class: %s", status.reason.c_str());
    FUZZ_CHECK(!status.reason.empty(), "a failure without a reason");
    FUZZ_CHECK(first.width == 0 && first.height == 0 && first.pixels.empty(),
               "a failed read left %dx%d pixels", first.width, first.height);
    return false;
  }
  FUZZ_CHECK(first.width >= 1 && first.height >= 1 &&
                 int64_t{first.width} * first.height <= kMaxFuzzPixels,
             "decoded %dx%d past the limit", first.width, first.height);
  FUZZ_CHECK(first.pixels.size() == size_t(first.width) * size_t(first.height),
             "%zu pixels for %dx%d", first.pixels.size(), first.width, first.height);

  mqxio::testing::FillNewPixels(0xFF);
  const mqxio::IoStatus again = mqxio::ReadImageMemory(file, size, image, kMaxFuzzPixels);
  mqxio::testing::FillNewPixels(-1);
  FUZZ_CHECK(again.ok(), "the second read failed: %s", again.reason.c_str());
  FUZZ_CHECK(image->width == first.width && image->height == first.height, "sizes differ");
  for (size_t i = 0; i < first.pixels.size(); ++i) {
    FUZZ_CHECK(image->pixels[i] == first.pixels[i],
               "pixel %zu is %08x or %08x: not written by the decoder", i, first.pixels[i],
               image->pixels[i]);
  }
  return true;
}

bool IsPng(const uint8_t* file, std::size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return size >= 8 && std::memcmp(file, kSignature, 8) == 0;
}

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Rewrites the CRC of every whole chunk of the PNG in file.
void SetChunkCrcs(std::vector<uint8_t>* file) {
  uint8_t* p = file->data();
  for (std::size_t at = 8; file->size() - at >= 12;) {
    const uint32_t length = Be32(p + at);
    if (length > file->size() - at - 12) break;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, p + at + 4, length + 4));
    for (int i = 0; i < 4; ++i) p[at + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    at += std::size_t{length} + 12;
  }
}

void ExpectSameMetadata(const mqxio::ImageMetadata& a, const mqxio::ImageMetadata& b) {
  FUZZ_CHECK(a.icc == b.icc && a.iccName == b.iccName && a.srgbIntent == b.srgbIntent &&
                 a.gamma == b.gamma && a.hasChromaticities == b.hasChromaticities &&
                 std::equal(a.chromaticities, a.chromaticities + 8, b.chromaticities) &&
                 a.hasPhysical == b.hasPhysical && a.pixelsPerUnitX == b.pixelsPerUnitX &&
                 a.pixelsPerUnitY == b.pixelsPerUnitY && a.physicalUnit == b.physicalUnit,
             "the decoders disagree on the color or density chunks");
  FUZZ_CHECK(a.texts.size() == b.texts.size(), "%zu texts against libpng's %zu", a.texts.size(),
             b.texts.size());
  for (std::size_t i = 0; i < a.texts.size(); ++i) {
    FUZZ_CHECK(a.texts[i].keyword == b.texts[i].keyword && a.texts[i].text == b.texts[i].text &&
                   a.texts[i].language == b.texts[i].language &&
                   a.texts[i].translated == b.texts[i].translated &&
                   a.texts[i].compression == b.texts[i].compression,
               "text %zu differs from libpng's", i);
  }
}

// The host's reading of a PNG (image, from the file as given) against
// libpng alone on the same bytes.
void ExpectSameAsLibpng(const uint8_t* file, std::size_t size, bool decoded,
                        const mqxio::Image& image) {
  mqxio::Image host, alone;
  const mqxio::IoStatus hostStatus = mqxio::ReadImageMemory(file, size, &host, kMaxFuzzPixels);
  std::FILE* in = fmemopen(const_cast<uint8_t*>(file), size, "rb");
  FUZZ_CHECK(in != nullptr, "fmemopen failed");
  const mqxio::IoStatus status = mqxio::ReadPngWithLibpng(
      in, static_cast<int64_t>(size), kMaxFuzzPixels, mqxio::RowProgress(), &alone);
  std::fclose(in);
  FUZZ_CHECK(hostStatus.ok() == decoded, "the host's two readings disagree");
  FUZZ_CHECK(hostStatus.error == status.error && hostStatus.reason == status.reason,
             "the host says \"%s\", libpng alone \"%s\"", hostStatus.reason.c_str(),
             status.reason.c_str());
  if (!decoded) return;
  FUZZ_CHECK(alone.width == image.width && alone.height == image.height &&
                 std::equal(image.pixels.begin(), image.pixels.end(), alone.pixels.begin()),
             "the pixels differ from libpng's");
  ExpectSameMetadata(image.metadata, alone.metadata);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  mqxfuzz::ForceLevelFor(size);
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const int32_t colors = 1 + data[1];
  std::vector<uint8_t> file(data + 2, data + size);
  const bool png = IsPng(file.data(), file.size());
  if (png && (flags & 32)) SetChunkCrcs(&file);
  mqxio::Image image;
  const bool decoded = Decode(file.data(), file.size(), &image);
  if (png) ExpectSameAsLibpng(file.data(), file.size(), decoded, image);
  if (!decoded) return 0;

  // Turning the picture upright moves every pixel and loses none.
  const int orientation = image.metadata.orientation;
  FUZZ_CHECK(orientation >= 1 && orientation <= 8, "orientation %d", orientation);
  std::vector<uint32_t> stored(image.pixels.begin(), image.pixels.end());
  const int32_t storedWidth = image.width, storedHeight = image.height;
  FUZZ_CHECK(mqxio::ApplyOrientation(&image).ok(), "orientation %d failed", orientation);
  const bool turned = orientation >= 5;
  FUZZ_CHECK(image.width == (turned ? storedHeight : storedWidth) &&
                 image.height == (turned ? storedWidth : storedHeight),
             "orientation %d made %dx%d of %dx%d", orientation, image.width, image.height,
             storedWidth, storedHeight);
  std::vector<uint32_t> upright(image.pixels.begin(), image.pixels.end());
  std::sort(stored.begin(), stored.end());
  std::sort(upright.begin(), upright.end());
  FUZZ_CHECK(stored == upright, "orientation %d changed the pixels", orientation);

  mqxtool::ReduceRequest request;
  request.colors = colors;
  request.dither = static_cast<mqxtool::Dither>((flags & 3) % 3);
  request.keepTransparency = (flags & 4) == 0;
  request.measure = (flags & 8) != 0;
  // The binary rule of NormalizeAlpha, which the checks below model.
  request.alphaThreshold = 128;
  if (flags & 16) {
    // A given palette of the first pixels, as a --palette file could hold.
    const size_t n = std::min<size_t>(static_cast<size_t>(colors), image.pixels.size());
    request.given.assign(image.pixels.begin(), image.pixels.begin() + n);
  }
  const int32_t w = image.width, h = image.height;
  // The pixels as the reduction sees them, alpha normalized.
  std::vector<uint32_t> seen(image.pixels.begin(), image.pixels.end());
  mqxtool::NormalizeAlpha(seen.data(), seen.size(), request.keepTransparency);

  mqxtool::Progress progress;  // draws nothing
  mqxtool::ReduceResult result;
  const mqxtool::ReduceStatus status = mqxtool::ReduceImage(&image, request, &progress, &result);
  if (!status.ok()) {
    // Only a request the image cannot meet may fail; memory is plentiful.
    FUZZ_CHECK(
        status.kind == mqxtool::ReduceStatus::kUsage || status.kind == mqxtool::ReduceStatus::kData,
        "reduction failed: %s", status.message.c_str());
    return 0;
  }
  FUZZ_CHECK(result.width == w && result.height == h, "result is %dx%d", result.width,
             result.height);
  FUZZ_CHECK(result.stride == MQX_DIB_STRIDE(w, 8) &&
                 result.indexes.size() == size_t(result.stride) * size_t(h),
             "index rows of stride %lld, %zu bytes", static_cast<long long>(result.stride),
             result.indexes.size());
  const std::vector<uint32_t>& palette = result.palette;
  FUZZ_CHECK(!palette.empty() && palette.size() <= 256, "palette of %zu", palette.size());
  if (request.given.empty()) {
    FUZZ_CHECK(palette.size() <= static_cast<size_t>(colors), "%zu colors for --colors %d",
               palette.size(), colors);
  } else {
    FUZZ_CHECK(palette.size() == request.given.size() || palette.size() == request.given.size() + 1,
               "%zu entries from a palette of %zu", palette.size(), request.given.size());
  }

  // An exact palette gives back every color, dithered by error diffusion or
  // not; transparent pixels take part in the diffusion, so only an opaque
  // image is held to it.
  const bool exact = result.exact && request.dither != mqxtool::Dither::kOrdered &&
                     std::all_of(seen.begin(), seen.end(), Opaque);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = result.indexes.data() + size_t(h - 1 - y) * size_t(result.stride);
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t pixel = seen[size_t(y) * size_t(w) + size_t(x)];
      const uint8_t index = row[x];
      FUZZ_CHECK(index < palette.size(), "index %d at %d,%d of a palette of %zu", index, x, y,
                 palette.size());
      const uint32_t entry = palette[index];
      FUZZ_CHECK(
          Opaque(pixel) == ((entry >> 24) == 0xFF) && ((entry >> 24) == 0xFF || (entry >> 24) == 0),
          "pixel %08x at %d,%d became entry %08x", pixel, x, y, entry);
      if (!Opaque(pixel)) continue;
      if (exact) {
        FUZZ_CHECK(((pixel ^ entry) & 0xFFFFFF) == 0, "exact palette, yet %08x became %08x", pixel,
                   entry);
      }
      if (request.dither == mqxtool::Dither::kNone) {
        // Undithered, each pixel takes a nearest opaque entry.
        int32_t best = INT32_MAX;
        for (uint32_t other : palette) {
          if ((other >> 24) == 0xFF) best = std::min(best, SquaredDistance(pixel, other));
        }
        FUZZ_CHECK(SquaredDistance(pixel, entry) == best, "%08x became %08x, not a nearest entry",
                   pixel, entry);
      }
    }
  }
  if (request.measure && exact) {
    FUZZ_CHECK(result.psnrInfinite, "exact palette with a PSNR of %f", result.psnr);
  }
  return 0;
}
