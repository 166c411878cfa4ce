// The fast PNG decoder: chunk walk, libpng's reading of the other chunks,
// one inflate into the tail of the pixel buffer, then the rows front to back.
#include "png_fast.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "large_memory.h"
#include "png_chunks.h"

namespace mqxio {
namespace {

// Wider rows are left to libpng, which streams them: the two rows this
// decoder keeps aside stay small.
constexpr size_t kMaxRowBytes = size_t{64} << 20;
// As in the libpng path: no zlib stream expands more than 1032-fold, so
// image data too short for the rows cannot be whole.
constexpr size_t kMaxInflateRatio = 1032;
// Room the row filters may read and write past a row.
constexpr size_t kRowSlack = 16;

// Samples per pixel of the kinds this decoder takes, 0 for the others
// (16-bit samples, invalid combinations).
int ChannelsOf(int colorType, int depth) {
  const bool low = depth == 1 || depth == 2 || depth == 4 || depth == 8;
  switch (colorType) {
    case 0:
    case 3:
      return low ? 1 : 0;
    case 2:
      return depth == 8 ? 3 : 0;
    case 4:
      return depth == 8 ? 2 : 0;
    case 6:
      return depth == 8 ? 4 : 0;
    default:
      return 0;
  }
}

// zlib decodes with the window its stream header declares, and how it
// treats a distance past a window below 32 KiB depends on how its output is
// cut into calls; libdeflate always allows 32 KiB. Only a stream whose
// window holds the whole image, where no distance can reach past it, is
// decoded here.
bool WindowHoldsImage(const uint8_t* zlib, size_t size, size_t rawBytes) {
  if (size < 2) return false;
  const int windowBits = (zlib[0] >> 4) + 8;
  return windowBits >= 15 || rawBytes <= (size_t{1} << windowBits);
}

bool Inflate(const uint8_t* zlib, size_t size, uint8_t* out, size_t rawBytes) {
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  if (inflater == nullptr) return false;
  size_t in = 0, produced = 0;
  const libdeflate_result result =
      libdeflate_zlib_decompress_ex(inflater, zlib, size, out, rawBytes, &in, &produced);
  libdeflate_free_decompressor(inflater);
  // Data past the stream's end, or a stream longer or shorter than the
  // rows, is for libpng to judge.
  return result == LIBDEFLATE_SUCCESS && in == size && produced == rawBytes;
}

struct RowScratch {
  uint8_t* block = nullptr;
  size_t bytes = 0;
  ~RowScratch() { ReleaseLarge(block, bytes); }
};

}  // namespace

bool DecodePngFast(uint8_t* file, size_t size, int64_t maxPixels, RowProgress progress,
                   Image* image) {
  *image = Image();
  PngChunks chunks;
  if (!WalkPngChunks(file, size, &chunks) || chunks.interlace != 0) return false;
  const int channels = ChannelsOf(chunks.colorType, chunks.depth);
  if (channels == 0) return false;
  if (!CheckDimensions(chunks.width, chunks.height, maxPixels).ok()) return false;
  const int32_t width = static_cast<int32_t>(chunks.width);
  const int32_t height = static_cast<int32_t>(chunks.height);
  // width < 2^31, 4 bytes a pixel at most: no overflow.
  const size_t rowBytes = (size_t(width) * size_t(chunks.depth) * size_t(channels) + 7) / 8;
  if (rowBytes > kMaxRowBytes) return false;
  const size_t stride = rowBytes + 1;  // the filter byte first
  const size_t rawBytes = stride * size_t(height);
  if (rawBytes / kMaxInflateRatio > chunks.idatBytes) return false;

  PngChunkReading reading;
  ImageMetadata metadata;
  if (!ReadPngChunks(chunks.stream.data(), chunks.stream.size(), &reading, &metadata) ||
      reading.depth != chunks.depth || reading.colorType != chunks.colorType ||
      reading.interlace != 0) {
    return false;
  }

  // The filtered rows are inflated into the end of the pixel buffer, and
  // pixel row y is written only once filtered row y has been read: it ends
  // where filtered row y + 1 begins at the latest, as rows of 4 bytes a
  // pixel grow from the front at least as fast as filtered rows.
  const size_t pixelBytes = size_t(width) * size_t(height) * 4;
  const size_t spare = rawBytes > pixelBytes ? rawBytes - pixelBytes : 0;
  if (!AllocatePixels(width, height, image, maxPixels, spare).ok()) return false;
  uint8_t* raw = reinterpret_cast<uint8_t*>(image->pixels.data()) + (pixelBytes + spare - rawBytes);
  const uint8_t* zlib = JoinIdatData(file, chunks);
  RowScratch scratch;
  const size_t slot = rowBytes + kRowSlack;
  scratch.bytes = 3 * slot;
  scratch.block = static_cast<uint8_t*>(AllocateLarge(scratch.bytes));
  if (scratch.block == nullptr || !WindowHoldsImage(zlib, chunks.idatBytes, rawBytes) ||
      !Inflate(zlib, chunks.idatBytes, raw, rawBytes)) {
    *image = Image();
    return false;
  }

  // Rows are undone two at a time into the two slots other than prior's.
  uint8_t* prior = scratch.block;
  uint8_t* upper = scratch.block + slot;
  uint8_t* lower = scratch.block + 2 * slot;
  std::memset(prior, 0, slot);  // above the first row
  const int bpp = (chunks.depth * channels + 7) / 8;
  const int64_t total = int64_t{width} * height;
  uint32_t* pixels = image->pixels.data();
  for (int32_t y = 0; y < height; y += 2) {
    const uint8_t* filtered = raw + size_t(y) * stride;
    const bool pair = y + 1 < height;
    const bool undone = pair ? UnfilterTwoRows(filtered, prior, upper, lower, rowBytes, bpp)
                             : UnfilterRow(filtered[0], filtered + 1, prior, upper, rowBytes, bpp);
    if (!undone) {
      *image = Image();
      return false;
    }
    ExpandRow(reading.format, upper, width, pixels + size_t(y) * size_t(width));
    if (pair) {
      ExpandRow(reading.format, lower, width, pixels + size_t(y + 1) * size_t(width));
      std::swap(prior, lower);
    } else {
      std::swap(prior, upper);
    }
    const int32_t done = pair ? y + 2 : y + 1;
    if ((done & 63) == 0 || done == height) progress(int64_t{done} * width, total);
  }
  image->metadata = std::move(metadata);
  return true;
}

}  // namespace mqxio
