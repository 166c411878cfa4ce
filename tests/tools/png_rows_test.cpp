// The row filters undone by the SIMD forms, one row and two rows at a time,
// against the plain form: every filter pair, pixel size and a range of row
// lengths, on rows filtered by the encoder side of each filter. The buffers
// end where the contract's room does, so that the sanitized build catches
// any access past it.
#include "imageio/png_rows.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "png_maker.h"

namespace {

constexpr size_t kRoom = 16;
constexpr uint8_t kFill = 0xC3;

// Rows as they lie in the inflated image data: two filtered rows back to
// back, then one byte of the next row.
struct Case {
  int bpp;
  size_t rowBytes;
  int upperFilter, lowerFilter;
};

void ExpectSameAsPlain(const Case& c, std::mt19937* rng) {
  SCOPED_TRACE(::testing::Message() << "bpp " << c.bpp << ", " << c.rowBytes << " bytes, filters "
                                    << c.upperFilter << " " << c.lowerFilter);
  const std::vector<mqxtest::Bytes> rows = mqxtest::SampleRows(c.rowBytes, 3, rng);
  // Row 0 is the prior of the two rows under test.
  const mqxtest::Bytes filtered =
      mqxtest::FilterRows(rows, {0, c.upperFilter, c.lowerFilter}, c.bpp);
  const size_t stride = c.rowBytes + 1;
  // The two rows end the buffer, as the last rows of an image do.
  const mqxtest::Bytes pair(filtered.begin() + long(stride), filtered.end());
  std::vector<uint8_t> prior(c.rowBytes + kRoom, kFill);
  std::copy(rows[0].begin(), rows[0].end(), prior.begin());

  std::vector<uint8_t> plainUpper(c.rowBytes + kRoom, kFill), plainLower = plainUpper;
  ASSERT_TRUE(mqxio::UnfilterRowScalar(pair[0], pair.data() + 1, prior.data(), plainUpper.data(),
                                       c.rowBytes, c.bpp));
  ASSERT_TRUE(mqxio::UnfilterRowScalar(pair[stride], pair.data() + stride + 1, plainUpper.data(),
                                       plainLower.data(), c.rowBytes, c.bpp));
  ASSERT_TRUE(std::equal(rows[1].begin(), rows[1].end(), plainUpper.begin()));
  ASSERT_TRUE(std::equal(rows[2].begin(), rows[2].end(), plainLower.begin()));

  std::vector<uint8_t> upper(c.rowBytes + kRoom, kFill), lower = upper;
  ASSERT_TRUE(
      mqxio::UnfilterRow(pair[0], pair.data() + 1, prior.data(), upper.data(), c.rowBytes, c.bpp));
  EXPECT_TRUE(std::equal(rows[1].begin(), rows[1].end(), upper.begin()));

  std::fill(upper.begin(), upper.end(), kFill);
  ASSERT_TRUE(mqxio::UnfilterTwoRows(pair.data(), prior.data(), upper.data(), lower.data(),
                                     c.rowBytes, c.bpp));
  EXPECT_TRUE(std::equal(rows[1].begin(), rows[1].end(), upper.begin()));
  EXPECT_TRUE(std::equal(rows[2].begin(), rows[2].end(), lower.begin()));
}

TEST(PngRows, SimdFormsMatchThePlainForm) {
  std::mt19937 rng(12);
  for (int bpp : {1, 2, 3, 4}) {
    for (size_t pixels : {1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 33, 100}) {
      for (int upper = 0; upper <= 4; ++upper) {
        for (int lower = 0; lower <= 4; ++lower) {
          ExpectSameAsPlain(Case{bpp, pixels * size_t(bpp), upper, lower}, &rng);
        }
      }
    }
  }
  // Rows of packed samples are not whole pixels of one byte or more.
  for (size_t rowBytes : {1, 2, 5, 9}) ExpectSameAsPlain(Case{1, rowBytes, 4, 3}, &rng);
}

TEST(PngRows, AFilterTypeAboveFourIsRefused) {
  std::vector<uint8_t> src(8 + kRoom), prior(8 + kRoom), dst(8 + kRoom);
  for (int bpp : {1, 3, 4}) {
    for (uint8_t filter : {5, 6, 255}) {
      EXPECT_FALSE(mqxio::UnfilterRowScalar(filter, src.data(), prior.data(), dst.data(), 8, 4));
      EXPECT_FALSE(mqxio::UnfilterRow(filter, src.data(), prior.data(), dst.data(), 12, bpp));
      std::vector<uint8_t> pair(2 * 13, 4);
      pair[13] = filter;  // the lower row's filter
      std::vector<uint8_t> lower(12 + kRoom);
      EXPECT_FALSE(
          mqxio::UnfilterTwoRows(pair.data(), prior.data(), dst.data(), lower.data(), 12, bpp));
    }
  }
}

}  // namespace
