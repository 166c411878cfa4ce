// The sinks' nearest entries, through VRAMCopyPalMode on one bitmap row of
// the sink pixels gathered.
#include "remap/indexes/sinks.h"

#include <cstddef>

#include "frame/scratch_array.h"
#include "mqxReduce.h"

namespace mqx {

namespace {

// Calls visit(k) for the lattice positions k in [from, to), row by row.
template <typename Visit>
void ForEachSinkPosition(int32_t width, int32_t from, int32_t to, Visit&& visit) {
  // The product is 64-bit because y may step one row past the last, where y * width can exceed
  // int32_t.
  for (int32_t y = from / width; int64_t{y} * width < to; ++y) {
    const int64_t rowStart = int64_t{y} * width;
    // Only the first and last rows are trimmed: with width 10 and range [13, 27), row 1 covers x 3
    // to 9 and row 2 covers x 0 to 6, giving sinks 13, 18, 21 and 26.
    const int32_t first = rowStart < from ? static_cast<int32_t>(from - rowStart) : 0;
    const int32_t last = to - rowStart < width ? static_cast<int32_t>(to - rowStart) : width;
    int32_t x = first;
    while (x < last && !IsSink(x, y)) ++x;
    // Comparing before adding keeps x + SINK_PERIOD from overflowing in very wide rows.
    for (; x < last; x = x <= last - SINK_PERIOD ? x + SINK_PERIOD : last) {
      visit(static_cast<int32_t>(rowStart + x));
    }
  }
}

}  // namespace

bool SinkPixels(uint32_t* pixels, int32_t width, int32_t from, int32_t to, bool anyAlpha,
                const uint32_t* colors, const uint8_t* full, int32_t length, uint8_t* indexes) {
  auto taken = [&](int32_t k) {
    const uint32_t alpha = pixels[k] >> 24;
    return anyAlpha ? alpha != 0 : alpha == 255;
  };
  int32_t n = 0;
  // Counting first sizes the scratch exactly; the second walk meets the same pixels because no
  // alpha changes until the final loop.
  ForEachSinkPosition(width, from, to, [&](int32_t k) { n += taken(k); });
  if (n == 0) return true;
  const std::size_t count = static_cast<std::size_t>(n);
  ScratchArray<int32_t> at;
  ScratchArray<uint8_t> row24, row8;  // one bitmap row, padded to 32 bits
  if (!at.Obtain(count) || !row24.Obtain(3 * count + 4) || !row8.Obtain(count + 4)) return false;
  n = 0;
  ForEachSinkPosition(width, from, to, [&](int32_t k) {
    if (!taken(k)) return;
    const std::size_t i = static_cast<std::size_t>(n++);
    at[i] = k;
    row24[3 * i] = static_cast<uint8_t>(pixels[k]);
    row24[3 * i + 1] = static_cast<uint8_t>(pixels[k] >> 8);
    row24[3 * i + 2] = static_cast<uint8_t>(pixels[k] >> 16);
  });
  // Up to here only scratch has been written, so a failure leaves pixels and indexes as they were.
  if (!VRAMCopyPalMode(row24.data(), row8.data(), n, 1, colors, length)) return false;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t k = at[static_cast<std::size_t>(i)];
    indexes[k] = full[row8[static_cast<std::size_t>(i)]];
    // Alpha 0 fails both tests in taken, so a later call covering this position skips it and keeps
    // its index.
    pixels[k] &= 0xFFFFFFu;
  }
  return true;
}

}  // namespace mqx
