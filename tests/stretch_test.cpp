// mqxStretch: worked examples, rounding of the double scale factors, failures.
#include "reference/stretch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mqxReduce.h"
#include "support/extreme_sizes.h"
#include "support/guarded.h"

namespace {

std::vector<uint32_t> Iota(int n, uint32_t first = 0) {
  std::vector<uint32_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = first + static_cast<uint32_t>(i);
  return v;
}

struct StretchCase {
  const char* name;
  std::vector<uint32_t> src;
  int32_t srcWidth, srcHeight, dstWidth, dstHeight;
  std::vector<uint32_t> expected;
};

TEST(Stretch, WorkedExamples) {
  std::vector<uint32_t> twoTo98(98, 0x11111111u);
  for (int x = 50; x < 98; ++x) twoTo98[x] = 0x22222222u;
  const std::vector<StretchCase> cases = {
      {"same size is a copy", Iota(6, 0xFF000000u), 3, 2, 3, 2, Iota(6, 0xFF000000u)},
      {"4x4 halved", Iota(16), 4, 4, 2, 2, {0, 2, 8, 10}},
      {"3x2 to 2x3", Iota(6), 3, 2, 2, 3, {0, 1, 0, 1, 3, 4}},
      {"column to five rows", {10, 20}, 1, 2, 1, 5, {10, 10, 10, 20, 20}},
      // 49 * (2.0 / 98) is just below 1; the exact fraction 49 * 2 / 98 is 1.
      {"2 to 98 columns", {0x11111111u, 0x22222222u}, 2, 1, 98, 1, twoTo98},
      {"1x1 fills all", {0x00ABCDEFu}, 1, 1, 3, 2, std::vector<uint32_t>(6, 0x00ABCDEFu)},
      {"transparent copied whole",
       {0x00000000u, 0x00FFFFFFu, 0x01000000u},
       3,
       1,
       6,
       1,
       {0, 0, 0x00FFFFFFu, 0x00FFFFFFu, 0x01000000u, 0x01000000u}},
  };
  for (const StretchCase& c : cases) {
    SCOPED_TRACE(c.name);
    mqxtest::Guarded<uint32_t> dst(c.expected.size());
    EXPECT_EQ(
        mqxStretch(c.src.data(), c.srcWidth, c.srcHeight, dst.data(), c.dstWidth, c.dstHeight), 1);
    EXPECT_EQ(dst.values(), c.expected);
    EXPECT_TRUE(dst.GuardsIntact());
  }
}

TEST(Stretch, BadSizesWriteNothing) {
  struct Sizes {
    int32_t sw, sh, dw, dh;
  };
  const Sizes cases[] = {
      {0, 2, 2, 2},
      {2, 0, 2, 2},
      {2, 2, 0, 2},
      {2, 2, 2, 0},
      {-1, 2, 2, 2},
      {2, 2, 2, INT32_MIN},
      // A pixel count beyond int32_t cannot be indexed: refused before any read or write.
      {65536, 32768, 2, 2},
      {2, 2, 65536, 32768},
      {INT32_MAX, 2, 2, 2},
      {2, 2, 2, INT32_MAX}};
  const std::vector<uint32_t> src = Iota(4);
  for (const Sizes& s : cases) {
    SCOPED_TRACE(::testing::Message() << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh);
    mqxtest::Guarded<uint32_t> dst(4);
    const std::vector<uint8_t> before = dst.raw();
    EXPECT_EQ(mqxStretch(src.data(), s.sw, s.sh, dst.data(), s.dw, s.dh), 0);
    EXPECT_EQ(dst.raw(), before);
  }
}

// Enlarging, shrinking and mixed ratios, including sizes where the rounded
// factor and the exact fraction disagree, against the row-by-row model.
TEST(Stretch, MatchesModelOnRandomSizes) {
  std::mt19937 rng(20240607);
  std::uniform_int_distribution<int32_t> size(1, 120);
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t sw = size(rng), sh = size(rng), dw = size(rng), dh = size(rng);
    SCOPED_TRACE(::testing::Message() << sw << "x" << sh << " -> " << dw << "x" << dh);
    std::vector<uint32_t> src(static_cast<size_t>(sw) * sh);
    for (uint32_t& p : src) p = rng();
    mqxtest::Guarded<uint32_t> dst(static_cast<size_t>(dw) * dh);
    std::vector<uint32_t> expected(dst.size(), 0x5A5A5A5Au);
    ASSERT_EQ(mqxref::Stretch(src.data(), sw, sh, expected.data(), dw, dh), 1);
    ASSERT_EQ(mqxStretch(src.data(), sw, sh, dst.data(), dw, dh), 1);
    ASSERT_EQ(dst.values(), expected);
    ASSERT_TRUE(dst.GuardsIntact());
  }
}

// Every size pair of the shared table whose pixel count does not fit int32_t,
// as the source or as the destination (the other side 1 x 1), is refused
// without a byte of either buffer read or written.
TEST(StretchExtremeSizes, RefusedWithoutTouchingAnything) {
  mqxtest::Guarded<uint32_t> src(Iota(4)), dst(4);
  const std::vector<uint8_t> srcBefore = src.raw(), dstBefore = dst.raw();
  int refused = 0;
  for (const mqxtest::SizePair& s : mqxtest::ExtremeSizes()) {
    if (mqxtest::PixelsFit(s.width, s.height)) continue;
    SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
    EXPECT_EQ(mqxStretch(src.data(), s.width, s.height, dst.data(), 1, 1), 0);
    EXPECT_EQ(mqxStretch(src.data(), 1, 1, dst.data(), s.width, s.height), 0);
    ++refused;
  }
  EXPECT_GT(refused, 100);
  EXPECT_EQ(src.raw(), srcBefore);
  EXPECT_EQ(dst.raw(), dstBefore);
}

}  // namespace
