// VRAMCountPalette: histogram of the index bytes of 8-bit bitmap rows.
#include "bitmap/count_palette.h"

#include <cstring>

#include "bitmap/dib_rows.h"
#include "mqxReduce.h"

namespace mqx {

void CountIndexBytesScalar(const uint8_t* rows, int32_t width, int32_t height, std::size_t stride,
                           uint32_t histogram[256]) {
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* row = DibRow(rows, stride, r);
    for (int32_t x = 0; x < width; ++x) ++histogram[row[x]];
  }
}

void CountIndexBytes(const uint8_t* rows, int32_t width, int32_t height, std::size_t stride,
                     uint32_t histogram[256]) {
  // Four histograms, one per byte lane: runs of one index (the common case in
  // indexed images) would otherwise make every increment wait for the
  // previous store to the same counter.
  uint32_t lanes[4][256];
  std::memset(lanes, 0, sizeof lanes);
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* row = DibRow(rows, stride, r);
    int32_t x = 0;
    // Eight bytes per load, all within the row. Byte order does not matter:
    // every byte is counted once, whichever lane takes it.
    for (; x + 8 <= width; x += 8) {
      uint64_t word;
      std::memcpy(&word, row + x, sizeof word);
      const uint32_t low = static_cast<uint32_t>(word);
      const uint32_t high = static_cast<uint32_t>(word >> 32);
      ++lanes[0][low & 0xFF];
      ++lanes[1][(low >> 8) & 0xFF];
      ++lanes[2][(low >> 16) & 0xFF];
      ++lanes[3][low >> 24];
      ++lanes[0][high & 0xFF];
      ++lanes[1][(high >> 8) & 0xFF];
      ++lanes[2][(high >> 16) & 0xFF];
      ++lanes[3][high >> 24];
    }
    for (; x < width; ++x) ++lanes[x & 3][row[x]];
  }
  for (int32_t i = 0; i < 256; ++i) {
    histogram[i] += lanes[0][i] + lanes[1][i] + lanes[2][i] + lanes[3][i];
  }
}

}  // namespace mqx

extern "C" MQX_API int32_t MQX_CALL VRAMCountPalette(const uint8_t* src, int32_t width,
                                                     int32_t height, int32_t* counts) {
  const std::size_t stride = mqx::CheckedDibStride(width, height, 8);
  if (stride == 0) return 0;

  // width x height fits int32_t (the stride check bounds it), so no count overflows.
  uint32_t histogram[256] = {};
  mqx::CountIndexBytes(src, width, height, stride, histogram);
  int32_t distinct = 0;
  for (int32_t i = 0; i < 256; ++i) {
    counts[i] = static_cast<int32_t>(histogram[i]);
    distinct += histogram[i] != 0;
  }
  return distinct;
}
