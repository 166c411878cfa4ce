// Header fields and row packing of the indexed BMP writer.
#include "bitmap/bmp_pack.h"

#include <cstddef>
#include <cstring>

#include "bitmap/dib_rows.h"
#include "frame/sizes.h"

namespace mqx {
namespace {

void Put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Shifting the accumulator left and keeping 8 bits after every pixel equals
// shifting each pixel once by its distance from the end of the byte and
// masking then: index i of a byte of n pixels lands at (v << bits*(n-1-i)) & 0xFF.
inline uint8_t Shifted(uint8_t value, int shift) {
  return static_cast<uint8_t>((uint32_t{value} << shift) & 0xFFu);
}

void PackRow1(const uint8_t* in, int32_t width, uint8_t* out) {
  const int32_t whole = width / 8;
  for (int32_t k = 0; k < whole; ++k, in += 8) {
    out[k] = static_cast<uint8_t>(Shifted(in[0], 7) | Shifted(in[1], 6) | Shifted(in[2], 5) |
                                  Shifted(in[3], 4) | Shifted(in[4], 3) | Shifted(in[5], 2) |
                                  Shifted(in[6], 1) | in[7]);
  }
  const int32_t rest = width % 8;
  if (rest != 0) {
    uint8_t acc = 0;
    for (int32_t p = 0; p < rest; ++p) acc = static_cast<uint8_t>(acc | Shifted(in[p], 7 - p));
    out[whole] = acc;
  }
}

void PackRow4(const uint8_t* in, int32_t width, uint8_t* out) {
  const int32_t whole = width / 2;
  for (int32_t k = 0; k < whole; ++k, in += 2) {
    out[k] = static_cast<uint8_t>(Shifted(in[0], 4) | in[1]);
  }
  if (width % 2 != 0) out[whole] = Shifted(in[0], 4);
}

}  // namespace

bool PlanBmp(int32_t width, int32_t height, int32_t bitsPerPixel, BmpLayout* layout) {
  if (width < 1 || height < 1) return false;
  if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8) return false;
  const int32_t pixelsPerByte = 8 / bitsPerPixel;
  // The caller's index rows are the largest of the three images: when their
  // size fits int32_t, so do the packed image's stride and size.
  const int32_t inputSize = DibImageSize(width, height, 8);
  if (inputSize < 0) return false;
  const int32_t tableEntries = 1 << bitsPerPixel;
  const int32_t tableBytes = tableEntries * 4;
  const int32_t imageSize = DibImageSize(width, height, bitsPerPixel);
  const int64_t fileSize = int64_t{BMP_HEADER_BYTES} + tableBytes + imageSize;
  if (fileSize > INT32_MAX) return false;

  layout->width = width;
  layout->height = height;
  layout->bitsPerPixel = bitsPerPixel;
  layout->pixelsPerByte = pixelsPerByte;
  layout->tableEntries = tableEntries;
  layout->tableBytes = tableBytes;
  layout->dataOffset = BMP_HEADER_BYTES + tableBytes;
  layout->packedRowLength = width / pixelsPerByte + (width % pixelsPerByte != 0 ? 1 : 0);
  layout->rowStride = static_cast<int32_t>(DibStride(width, bitsPerPixel));
  layout->imageSize = imageSize;
  layout->fileSize = static_cast<int32_t>(fileSize);
  layout->inputStride = static_cast<int32_t>(DibStride(width, 8));
  return true;
}

void WriteBmpHeaders(const BmpLayout& layout, uint8_t headers[BMP_HEADER_BYTES]) {
  std::memset(headers, 0, BMP_HEADER_BYTES);
  // File header.
  headers[0] = 'B';
  headers[1] = 'M';
  Put32(headers + 2, static_cast<uint32_t>(layout.fileSize));
  // Bytes 6 to 9: two reserved 16-bit fields, 0.
  Put32(headers + 10, static_cast<uint32_t>(layout.dataOffset));
  // Information header; a positive height means bottom-up rows.
  Put32(headers + 14, 40);
  Put32(headers + 18, static_cast<uint32_t>(layout.width));
  Put32(headers + 22, static_cast<uint32_t>(layout.height));
  Put16(headers + 26, 1);
  Put16(headers + 28, static_cast<uint32_t>(layout.bitsPerPixel));
  // Bytes 30 to 33: compression 0 (none).
  Put32(headers + 34, static_cast<uint32_t>(layout.imageSize));
  // Bytes 38 to 45: both resolutions 0.
  Put32(headers + 46, static_cast<uint32_t>(layout.tableEntries));
  // Bytes 50 to 53: important colors 0.
}

void PackBmpRows(const uint8_t* src, const BmpLayout& layout, uint8_t* packed) {
  const std::size_t inStride = static_cast<std::size_t>(layout.inputStride);
  const std::size_t outStride = static_cast<std::size_t>(layout.rowStride);
  const std::size_t padding = outStride - static_cast<std::size_t>(layout.packedRowLength);
  for (int32_t r = 0; r < layout.height; ++r) {
    const uint8_t* in = DibRow(src, inStride, r);
    uint8_t* out = DibRow(packed, outStride, r);
    if (layout.bitsPerPixel == 1) {
      PackRow1(in, layout.width, out);
    } else if (layout.bitsPerPixel == 4) {
      PackRow4(in, layout.width, out);
    } else {
      std::memcpy(out, in, static_cast<std::size_t>(layout.width));
    }
    std::memset(out + layout.packedRowLength, 0, padding);
  }
}

void PackBmpRowsScalar(const uint8_t* src, const BmpLayout& layout, uint8_t* packed) {
  const int32_t bits = layout.bitsPerPixel;
  std::memset(packed, 0, static_cast<std::size_t>(layout.imageSize));
  for (int32_t r = 0; r < layout.height; ++r) {
    const uint8_t* in = DibRow(src, static_cast<std::size_t>(layout.inputStride), r);
    uint8_t* out = DibRow(packed, static_cast<std::size_t>(layout.rowStride), r);
    for (int32_t k = 0; k < layout.packedRowLength; ++k) {
      uint32_t acc = 0;
      for (int32_t p = 0; p < layout.pixelsPerByte; ++p) {
        acc = (acc << bits) & 0xFFu;
        const int64_t x = int64_t{k} * layout.pixelsPerByte + p;
        if (x < layout.width) acc |= in[x];
      }
      out[k] = static_cast<uint8_t>(acc);
    }
  }
}

}  // namespace mqx
