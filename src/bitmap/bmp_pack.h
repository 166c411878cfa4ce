// The in-memory half of the indexed BMP writer: sizes, headers and packed rows.
#ifndef MQX_BITMAP_BMP_PACK_H
#define MQX_BITMAP_BMP_PACK_H

#include <cstdint>

namespace mqx {

// File header (14 bytes) plus BITMAPINFOHEADER (40 bytes).
constexpr int32_t BMP_HEADER_BYTES = 54;

// Every size of one file, all of which fit int32_t.
struct BmpLayout {
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;     // 1, 4 or 8
  int32_t pixelsPerByte;    // 8, 2 or 1
  int32_t tableEntries;     // 2, 16 or 256: always the full table
  int32_t tableBytes;       // 4 per entry
  int32_t dataOffset;       // BMP_HEADER_BYTES + tableBytes
  int32_t packedRowLength;  // bytes of a row that carry pixels
  int32_t rowStride;        // DibStride(width, bitsPerPixel)
  int32_t imageSize;        // rowStride * height
  int32_t fileSize;         // dataOffset + imageSize
  int32_t inputStride;      // DibStride(width, 8): the caller's index rows
};

// Fills layout and returns true when width and height are at least 1, the depth
// is 1, 4 or 8 and the input rows, the image and the file all fit int32_t.
bool PlanBmp(int32_t width, int32_t height, int32_t bitsPerPixel, BmpLayout* layout);

// The 14-byte file header and 40-byte information header, little-endian.
void WriteBmpHeaders(const BmpLayout& layout, uint8_t headers[BMP_HEADER_BYTES]);

// Packs the caller's 8-bit index rows into layout.imageSize bytes at packed,
// first pixel in the high bits. Each whole index byte is ORed in, unmasked, as
// the file format's writers have always done; every bit after a row's last
// pixel and every padding byte is 0. Writes all imageSize bytes.
void PackBmpRows(const uint8_t* src, const BmpLayout& layout, uint8_t* packed);

// The same, byte by byte with a shifting accumulator: the reference that
// PackBmpRows is tested against.
void PackBmpRowsScalar(const uint8_t* src, const BmpLayout& layout, uint8_t* packed);

}  // namespace mqx

#endif
