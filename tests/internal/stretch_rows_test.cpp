// The strip sampler of mqxStretch in every form against the plain model,
// with and without streaming stores: strip edges, equal widths, every destination alignment.
#include "remap/stretch_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "forms/level_forms.h"
#include "reference/stretch.h"

namespace {

constexpr uint32_t kUntouched = 0xA5A5A5A5u;

struct Sizes {
  int32_t sw, sh, dw, dh;
};

// Runs every form into a buffer shifted by `shift` pixels from a 16-byte
// boundary and compares with the model; every pixel around the image must
// keep its fill.
void ExpectSameAsModel(const Sizes& s, bool streaming, int shift, std::mt19937& rng) {
  SCOPED_TRACE(::testing::Message() << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh
                                    << (streaming ? " streaming" : "") << " shift " << shift);
  std::vector<uint32_t> src(static_cast<size_t>(s.sw) * s.sh);
  for (uint32_t& p : src) p = rng();
  const size_t count = static_cast<size_t>(s.dw) * s.dh;
  std::vector<uint32_t> expected(count);
  ASSERT_EQ(mqxref::Stretch(src.data(), s.sw, s.sh, expected.data(), s.dw, s.dh), 1);

  std::vector<uint32_t> buffer(count + 16, kUntouched);
  uint32_t* base = buffer.data();
  while ((reinterpret_cast<uintptr_t>(base) & 15) != 0) ++base;  // vector storage is 4-aligned
  uint32_t* dst = base + 4 + shift;
  ASSERT_LE(dst + count + 4, buffer.data() + buffer.size());
  for (const auto& form : mqxtest::LevelForms(mqx::STRETCH_FORMS, mqx::SIMD_SCALAR)) {
    SCOPED_TRACE(form.name);
    std::fill(buffer.begin(), buffer.end(), kUntouched);
    form.form(src.data(), s.sw, s.sh, dst, s.dw, s.dh, streaming);
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), dst));
    for (uint32_t* p = buffer.data(); p < dst; ++p) ASSERT_EQ(*p, kUntouched);
    for (uint32_t* p = dst + count; p < buffer.data() + buffer.size(); ++p) {
      ASSERT_EQ(*p, kUntouched);
    }
  }
}

TEST(StretchRows, MatchesModelAtStripEdgesAndEqualWidths) {
  constexpr int32_t kStrip = mqx::STRETCH_STRIP_COLUMNS;
  const Sizes cases[] = {
      {3, 2, 2, 3},                    // fewer columns than one store
      {2, 1, 98, 1},                   // rounded factor just below 1 at column 49
      {7, 5, 7, 11},                   // equal widths, repeated rows
      {kStrip + 5, 3, kStrip + 5, 2},  // equal widths across two strips
      {100, 4, kStrip, 9},             // exactly one strip
      {100, 4, kStrip + 1, 9},         // a one-column second strip
      {5000, 3, 2 * kStrip + 3, 7},    // three strips, shrinking
      {9, 2, 3 * kStrip - 1, 5},       // three strips, enlarging
      {4, 9, 13, 2},                   // rows skipped
  };
  std::mt19937 rng(77);
  for (const Sizes& s : cases) {
    for (const bool streaming : {false, true}) {
      for (int shift = 0; shift < 4; ++shift) ExpectSameAsModel(s, streaming, shift, rng);
    }
  }
}

TEST(StretchRows, MatchesModelOnRandomSizes) {
  std::mt19937 rng(4242);
  std::uniform_int_distribution<int32_t> size(1, 70);
  for (int trial = 0; trial < 200; ++trial) {
    const Sizes s{size(rng), size(rng), size(rng), size(rng)};
    ExpectSameAsModel(s, trial % 2 == 1, trial % 4, rng);
  }
}

}  // namespace
