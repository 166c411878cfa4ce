// Fuzzes mqxReduceColor against its plain model: thresholds at and beside
// exact distances, zero and large weights, too many clusters, bad arguments.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "mqxReduce.h"
#include "reference/reduce.h"
#include "support/fuzz_buffers.h"
#include "support/fuzz_input.h"
#include "support/fuzz_level.h"
#include "support/fuzz_pixels.h"

using mqxfuzz::Buffer;
using mqxfuzz::FuzzInput;

namespace {

// Thresholds where a square-root comparison and a squared-distance bound are
// most likely to part: exact distances, their neighbouring doubles, signs,
// infinities and NaN.
double Threshold(FuzzInput& in) {
  const uint8_t kind = in.Byte();
  // Every kind draws this, even those that ignore it. The root is taken of a whole number from 0
  // to 195075, the range of squared distances between two RGB colors.
  const double exact = std::sqrt(static_cast<double>(in.Range(0, 3 * 255 * 255)));
  switch (kind % 10) {
    case 0:
      return exact;
    case 1:
      // One double below: with an exact distance of 5, a squared distance of 25 now lies past the
      // threshold. Zero stays zero.
      return std::nextafter(exact, 0.0);
    case 2:
      return std::nextafter(exact, 1e9);
    case 3:
      return static_cast<double>(in.Range(-2, 450));
    case 4:
      // Hundredths from -20.00 to 450.00, so both negative thresholds and ones above the largest
      // RGB distance, about 441.67, occur.
      return in.Range(-2000, 45000) / 100.0;
    case 5:
      return -exact;
    case 6: {
      static const double kSpecial[] = {0.0,
                                        -0.0,
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::denorm_min(),
                                        -std::numeric_limits<double>::denorm_min(),
                                        441.6729559300637,  // 255 * sqrt(3)
                                        std::nextafter(441.6729559300637, 0.0),
                                        1e300};
      return kSpecial[in.Byte() % 10];
    }
    default:
      // Kinds 7, 8 and 9 all land here.
      return in.Double();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  mqxfuzz::ForceLevelFor(size);
  FuzzInput in(data, size);
  const uint8_t op = in.Byte();
  // A zero low nibble asks for a bad entry count, a zero high nibble for a bad color limit; 0x00
  // gives both at once, 0x10 only the bad count.
  const bool validCount = (op & 0x0F) != 0;
  const bool validMax = (op & 0xF0) != 0;

  const int32_t entries = validCount ? in.Range(1, 300) : -in.Range(0, 3);
  int32_t maxColors;
  if (!validMax) {
    static const int32_t kBad[] = {0, 257, -1, INT32_MIN, INT32_MAX, 1000};
    maxColors = kBad[in.Byte() % 6];
  } else {
    maxColors = in.Bit() ? in.Range(1, 8) : in.Range(1, 256);
  }
  const double threshold = Threshold(in);

  // One spare element beyond the entry count on each array: never read or written.
  const std::size_t n = entries > 0 ? static_cast<std::size_t>(entries) : 1;
  // With a bad count n is 1, so the arrays still have a first element for the code below to set
  // and compare.
  Buffer<uint32_t> colors(n + 1), wantColors(n + 1);
  Buffer<int32_t> weights(n + 1), wantWeights(n + 1);
  mqxfuzz::FillPixels(in, colors.data(), n + 1);
  // Weights: mostly small with many zeros, or large ones whose sum still fits.
  const uint8_t weightKind = in.Byte();
  // Keeps the sum of all n + 1 weights within int32_t: for 300 entries the cap is 7134497, and 301
  // such weights make 2147483597.
  const int32_t cap = static_cast<int32_t>(INT32_MAX / static_cast<int64_t>(n + 1));
  for (std::size_t i = 0; i <= n; ++i) {
    const uint8_t b = in.Byte();
    if (weightKind & 1) {
      weights[i] =
          (b & 3) == 0 ? 0 : static_cast<int32_t>(in.U32() % (static_cast<uint32_t>(cap) + 1));
    } else {
      weights[i] = b % 4;
    }
  }
  // Forces a list that opens with an unused color; with a single entry the whole list is then
  // zero.
  if (weightKind & 2) weights[0] = 0;
  wantColors.Assign(colors);
  wantWeights.Assign(weights);
  // A third copy of the input, since the library and the model each work in place on their own
  // arrays and the later checks need the untouched values.
  const auto colorsBefore = colors.Snapshot();
  const auto weightsBefore = weights.Snapshot();

  const int32_t got = mqxReduceColor(colors.data(), weights.data(), maxColors, threshold, entries);
  FUZZ_CHECK_GUARDS(colors, "mqxReduceColor");
  FUZZ_CHECK_GUARDS(weights, "mqxReduceColor");
  // The model has not run yet, so its arrays still hold the input and show what the spare element
  // was.
  FUZZ_CHECK(colors[n] == wantColors[n] && weights[n] == wantWeights[n],
             "mqxReduceColor wrote past its entry count");
  if (!validCount || !validMax) {
    FUZZ_CHECK(got == 0, "mqxReduceColor(max %d, entries %d) returned %d", maxColors, entries, got);
    FUZZ_CHECK(colors.Equals(colorsBefore) && weights.Equals(weightsBefore),
               "mqxReduceColor wrote on bad arguments");
    return 0;
  }

  const int32_t want =
      mqxref::ReduceColor(wantColors.data(), wantWeights.data(), maxColors, threshold, entries);
  FUZZ_CHECK(got == want, "mqxReduceColor returned %d, model %d (threshold %.17g, max %d)", got,
             want, threshold, maxColors);
  FUZZ_CHECK(colors.Equals(wantColors), "palette differs from the model at %zu",
             colors.FirstDifference(wantColors));
  FUZZ_CHECK(weights.Equals(wantWeights), "weights differ from the model at %zu",
             weights.FirstDifference(wantWeights));

  // The result has three meanings: 0 for an all-zero list, 1 to maxColors for a palette size, and
  // maxColors + 1 for too many clusters. A limit of 256 can thus return 257.
  FUZZ_CHECK(got >= 0 && got <= maxColors + 1, "result %d out of 0..%d", got, maxColors + 1);
  if (got == 0) {
    FUZZ_CHECK(colors.Equals(colorsBefore) && weights.Equals(weightsBefore),
               "an all-zero list was written");
  } else if (got == maxColors + 1) {
    FUZZ_CHECK(colors.Equals(colorsBefore), "colors written although too many clusters");
    // Here the first weight holds a position in the list instead of a weight.
    FUZZ_CHECK(weights[0] >= 1 && weights[0] < entries, "stopping seed %d out of range",
               weights[0]);
  } else {
    int32_t seeds = 0;
    // Counts over all entries, because the surviving weights need not be the first ones, while the
    // palette colors checked below fill the first got places.
    for (int32_t i = 0; i < entries; ++i) seeds += weights[i] != 0;
    FUZZ_CHECK(seeds == got, "%d weights left non-zero for %d palette entries", seeds, got);
    for (int32_t i = 0; i < got; ++i) {
      FUZZ_CHECK((colors[i] >> 24) == 0, "palette entry %d has top byte set", i);
    }
  }
  return 0;
}
