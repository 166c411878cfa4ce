// PNG image rows after inflation: undoing the row filters, and expanding the
// samples of a row into 0xAARRGGBB pixels as libpng's expand, gray-to-RGB,
// filler and BGR transforms together do for 8-bit and smaller samples.
#ifndef MQX_TOOLS_PNG_ROWS_H
#define MQX_TOOLS_PNG_ROWS_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace mqxio {

// The filter types a row may start with; any other byte is invalid.
enum PngFilter : uint8_t {
  kPngFilterNone = 0,
  kPngFilterSub = 1,
  kPngFilterUp = 2,
  kPngFilterAverage = 3,
  kPngFilterPaeth = 4,
};

// The Paeth predictor: of left, above and upper left, the one nearest to
// left + above - upper left, preferring left, then above.
inline uint8_t PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c);          // |p - a|
  const int pb = std::abs(a - c);          // |p - b|
  const int pc = std::abs(a + b - c - c);  // |p - c|
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Undoes filter on a row of rowBytes bytes: dst receives src plus each byte's
// predictor from the bytes already undone in dst (bpp bytes to the left: the
// bytes of one pixel, 1 for samples below 8 bits) and from prior, the undone
// row above (zeros above the first row). dst, src and prior do not overlap;
// dst and prior have 16 bytes of room past rowBytes that may be written or
// read. Returns false for a filter type above 4.
bool UnfilterRow(uint8_t filter, const uint8_t* src, const uint8_t* prior, uint8_t* dst,
                 size_t rowBytes, int bpp);
// Undoes the two filtered rows at filtered, each its filter byte followed by
// rowBytes bytes, into upper and lower (prior above them), as UnfilterRow
// on each in turn; upper and lower have the same room past rowBytes.
bool UnfilterTwoRows(const uint8_t* filtered, const uint8_t* prior, uint8_t* upper, uint8_t* lower,
                     size_t rowBytes, int bpp);
// The plain form, byte by byte as the format defines each filter: the
// reference of the SIMD forms, with the same contract.
bool UnfilterRowScalar(uint8_t filter, const uint8_t* src, const uint8_t* prior, uint8_t* dst,
                       size_t rowBytes, int bpp);

// How the samples of an 8-bit or smaller PNG become pixels.
struct PngPixelFormat {
  int colorType = 0;  // 0 gray, 2 RGB, 3 palette, 4 gray + alpha, 6 RGBA
  int depth = 8;      // bits per sample: 1, 2, 4 or 8 (8 only for 2, 4 and 6)
  // A tRNS color of a gray or RGB image: a pixel of exactly this color
  // (compared in the image's own sample width) becomes transparent.
  bool hasTransparentColor = false;
  uint16_t transparentGray = 0, transparentRed = 0, transparentGreen = 0, transparentBlue = 0;
  // The pixel of each palette index, alpha from tRNS; an index past the
  // palette is opaque black.
  uint32_t palette[256] = {0};
};

// Writes the width pixels of row (undone, without its filter byte) to out.
void ExpandRow(const PngPixelFormat& format, const uint8_t* row, int32_t width, uint32_t* out);

}  // namespace mqxio

#endif
