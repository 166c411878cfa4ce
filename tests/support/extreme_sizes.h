// The one table of extreme size pairs that every export family's tests and the
// fuzzers' size pickers share, with plain fit tests to judge each pair by.
#ifndef MQX_TESTS_SUPPORT_EXTREME_SIZES_H
#define MQX_TESTS_SUPPORT_EXTREME_SIZES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mqxtest {

struct SizePair {
  int32_t width;
  int32_t height;
};

// Values that break argument checks on their own.
constexpr int32_t kExtremeValues[] = {0, 1, -1, INT32_MIN, INT32_MAX};

// Pairs whose pixel count passes 2^31, 2^32 or, as 24-bit rows of stride x
// height bytes, 2^63; both orders, as the exports treat the sides differently.
constexpr SizePair kOverflowingPairs[] = {
    {46341, 46341},            // 2^31 + 4633
    {65536, 32768},            // 2^31 exactly: INT32_MIN in 32 bits
    {2, 1073741824},           // 2^31 again, from a narrow image
    {65536, 65536},            // 2^32: 0 in 32 bits
    {65537, 65537},            // 2^32 + 2^17 + 1: 131073 in 32 bits
    {4, 1073741824},           // 2^32
    {-65536, -32768},          // two negatives with a positive 2^31
    {-2, -1073741824},         // again, from a narrow image
    {1800000000, 1800000000},  // 24-bit rows: 5.4e9 x 1.8e9 bytes, past 2^63
    {2000000000, 2000000000},  // 24-bit rows: 6e9 x 2e9 bytes, past 2^63
    {INT32_MAX, 1431655766},   // 24-bit rows: 2^63 + 2^32 bytes
    {INT32_MAX, 1431655765},   // 24-bit rows: 2^63 - 2^31 bytes, just below
    {1431655766, INT32_MAX},   // 24-bit rows: 2^63 + 2^32 - 4 bytes
};

// Widths at which DIB row arithmetic passes INT32_MAX. width * bits + 31 first
// passes it at these widths for 1, 4, 8 and 24 bits (each with a stride of
// 2^28, so 8 such rows pass 2^31 bytes), listed with the width just before;
// the stride itself passes it at 24 bits from 715,827,882 and at 8 bits from
// 2,147,483,645.
constexpr int32_t kDibWidths[] = {2147483616, 2147483617, 536870904,  536870905,
                                  268435452,  268435453,  89478484,   89478485,
                                  715827881,  715827882,  2147483644, 2147483645};
// The heights each of them is tried with: beside the extreme values, the
// largest that fits 2^28-byte rows, the first that does not, and more.
constexpr int32_t kDibHeights[] = {0, 1, -1, INT32_MIN, INT32_MAX, 2, 7, 8, 24};

// Every pair of the table: the extreme values crossed with each other, the
// overflowing pairs in both orders, and the DIB widths crossed with their heights.
inline const std::vector<SizePair>& ExtremeSizes() {
  static const std::vector<SizePair> table = [] {
    std::vector<SizePair> pairs;
    for (int32_t w : kExtremeValues)
      for (int32_t h : kExtremeValues) pairs.push_back({w, h});
    for (const SizePair& p : kOverflowingPairs) {
      pairs.push_back(p);
      pairs.push_back({p.height, p.width});
    }
    for (int32_t w : kDibWidths)
      for (int32_t h : kDibHeights) pairs.push_back({w, h});
    return pairs;
  }();
  return table;
}

// The plain fit tests, in unsigned 64-bit products of values below 2^36.

// width x height pixels can be addressed by a signed 32-bit index.
inline bool PixelsFit(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return false;
  return uint64_t(width) * uint64_t(height) <= uint64_t(INT32_MAX);
}

// The row stride of a DIB, exact for every positive int32_t width.
inline uint64_t DibRowBytes(int32_t width, int32_t bits) {
  return (uint64_t(width) * uint64_t(bits) + 31) / 32 * 4;
}

// width x height rows of bits per pixel fit a signed 32-bit byte count.
inline bool DibFits(int32_t width, int32_t height, int32_t bits) {
  if (width < 1 || height < 1) return false;
  const uint64_t stride = DibRowBytes(width, bits);
  return stride <= uint64_t(INT32_MAX) && stride * uint64_t(height) <= uint64_t(INT32_MAX);
}

// An indexed BMP file of the 8-bit rows of width x height at bits per pixel
// (1, 4 or 8) fits a signed 32-bit file size.
inline bool BmpFits(int32_t width, int32_t height, int32_t bits) {
  if (!DibFits(width, height, 8)) return false;
  const uint64_t file =
      54 + 4 * (uint64_t{1} << bits) + DibRowBytes(width, bits) * uint64_t(height);
  return file <= uint64_t(INT32_MAX);
}

}  // namespace mqxtest

#endif
