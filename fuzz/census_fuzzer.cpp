// Fuzzes the color census exports (mqxCountRGB, mqxSamplingRGB, mqxGetPalette,
// mqxSearchARGB) against their plain models, on exact-size guarded buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/scratch.h"
#include "mqxReduce.h"
#include "reference/census.h"
#include "support/fuzz_buffers.h"
#include "support/fuzz_input.h"
#include "support/fuzz_level.h"
#include "support/fuzz_pixels.h"

using mqxfuzz::Buffer;
using mqxfuzz::FuzzInput;

namespace {

// The models of mqxCountRGB and mqxSamplingRGB clear 16 and 64 MiB tables per
// call, which would cap the fuzzer at a few dozen inputs a second; they check
// one input in eight, and a quadratic first-occurrence scan checks every input.
bool UseTableModel(FuzzInput& in) { return (in.Byte() & 7) == 7; }

// Lists colors in order of first appearance, with counts at matching positions. Pixels 0xFF000001,
// 2 and 1 give colors {1, 2}, counts {2, 1, 0} and a result of 2, since the top byte is masked
// off.
int32_t ListDistinct(const uint32_t* pixels, int32_t count, std::vector<uint32_t>& colors,
                     std::vector<int32_t>& counts) {
  colors.clear();
  // Sized for the worst case of all pixels being distinct. The unused tail stays zero, and
  // FuzzSampling expects that tail from the export too.
  counts.assign(count, 0);
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t key = pixels[i] & 0xFFFFFFu;
    std::size_t j = 0;
    while (j < colors.size() && colors[j] != key) ++j;
    // On a miss j equals the old size, which is the new color's position after the push, so the
    // increment below is right in both cases.
    if (j == colors.size()) colors.push_back(key);
    counts[j] += 1;
  }
  return static_cast<int32_t>(colors.size());
}

// A count the exports must refuse: zero or negative.
int32_t BadCount(FuzzInput& in) {
  // Negating a positive value cannot overflow; INT32_MIN is already negative and passes through
  // unchanged.
  const int32_t v = in.Hostile();
  return v > 0 ? -v : v;
}

// Holds the result to the ListDistinct scan on every valid input and to the table model on some.
// Invalid counts come with a four-entry buffer and must return 0.
void FuzzCount(FuzzInput& in, bool valid) {
  const int32_t count = valid ? in.Range(1, 256) : BadCount(in);
  Buffer<uint32_t> pixels(valid ? count : 4);
  mqxfuzz::FillPixels(in, pixels.data(), pixels.size());
  const auto before = pixels.Snapshot();
  if (valid && in.Byte() < 0x20) {  // refused memory: 0, nothing leaked
    // The limit covers this one call; the ordinary call below repeats the work on the same pixels
    // and must then give the right count.
    mqx::testing::FailAllocationsAfter(0);
    const int32_t refused = mqxCountRGB(pixels.data(), count);
    mqx::testing::FailAllocationsAfter(-1);
    FUZZ_CHECK(refused == 0 && mqx::testing::LiveScratchBlocks() == 0,
               "mqxCountRGB returned %d with memory refused", refused);
  }
  const int32_t got = mqxCountRGB(pixels.data(), count);
  FUZZ_CHECK(pixels.Equals(before) && pixels.GuardsIntact(), "mqxCountRGB changed its input");
  if (!valid) {
    FUZZ_CHECK(got == 0, "mqxCountRGB(count %d) returned %d", count, got);
    return;
  }
  std::vector<uint32_t> colors;
  std::vector<int32_t> counts;
  const int32_t want = ListDistinct(pixels.data(), count, colors, counts);
  FUZZ_CHECK(got == want, "mqxCountRGB returned %d, expected %d (count %d)", got, want, count);
  if (UseTableModel(in)) {
    const int32_t model = mqxref::CountRGB(pixels.data(), count);
    FUZZ_CHECK(got == model, "mqxCountRGB returned %d, model %d", got, model);
  }
  FUZZ_CHECK(got >= 1 && got <= count, "mqxCountRGB result %d out of 1..%d", got, count);
}

// ListDistinct has to run before the export, because its result sizes the colors buffer: one entry
// written beyond the distinct colors lands in the guard.
void FuzzSampling(FuzzInput& in, bool valid) {
  const int32_t count = valid ? in.Range(1, 256) : BadCount(in);
  Buffer<uint32_t> pixels(valid ? count : 4);
  mqxfuzz::FillPixels(in, pixels.data(), pixels.size());
  const uint8_t fill = in.Byte();
  // The colors array holds exactly as many entries as there are distinct
  // colors, the counts array exactly count entries.
  std::vector<uint32_t> listed;
  std::vector<int32_t> tally;
  const int32_t distinct = valid ? ListDistinct(pixels.data(), count, listed, tally) : 4;
  // Outputs and expected outputs share a fill byte, so entries left alone by both the export and
  // the model still compare equal.
  Buffer<uint32_t> colors(distinct, fill), wantColors(distinct, fill);
  Buffer<int32_t> counts(valid ? count : 4, fill), wantCounts(valid ? count : 4, fill);
  const auto before = pixels.Snapshot();
  const auto colorsBefore = colors.Snapshot();
  const auto countsBefore = counts.Snapshot();

  if (valid && in.Byte() < 0x20) {  // refused memory: 0, outputs untouched, nothing leaked
    mqx::testing::FailAllocationsAfter(0);
    const int32_t refused = mqxSamplingRGB(pixels.data(), colors.data(), counts.data(), count);
    mqx::testing::FailAllocationsAfter(-1);
    FUZZ_CHECK(refused == 0 && mqx::testing::LiveScratchBlocks() == 0,
               "mqxSamplingRGB returned %d with memory refused", refused);
    // Has to be checked before the normal call, which overwrites both arrays.
    FUZZ_CHECK(colors.Equals(colorsBefore) && counts.Equals(countsBefore),
               "mqxSamplingRGB wrote its outputs with memory refused");
  }
  const int32_t got = mqxSamplingRGB(pixels.data(), colors.data(), counts.data(), count);
  FUZZ_CHECK(pixels.Equals(before) && pixels.GuardsIntact(), "mqxSamplingRGB changed its input");
  FUZZ_CHECK_GUARDS(colors, "mqxSamplingRGB");
  FUZZ_CHECK_GUARDS(counts, "mqxSamplingRGB");
  if (!valid) {
    FUZZ_CHECK(got == 0, "mqxSamplingRGB(count %d) returned %d", count, got);
    FUZZ_CHECK(colors.Equals(colorsBefore) && counts.Equals(countsBefore),
               "mqxSamplingRGB wrote its outputs on failure");
    return;
  }
  FUZZ_CHECK(got == distinct, "mqxSamplingRGB returned %d, expected %d", got, distinct);
  if (UseTableModel(in)) {
    const int32_t model =
        mqxref::SamplingRGB(pixels.data(), wantColors.data(), wantCounts.data(), count);
    FUZZ_CHECK(model == distinct, "the model lists %d colors, the scan %d", model, distinct);
  } else {
    // When the table model is skipped, the scan's lists become the expected output. Their lengths
    // match the buffers: one color per distinct key, and count tallies including the zero tail.
    wantColors.Assign(listed.data());
    wantCounts.Assign(tally.data());
  }
  // Position matters, not just content: the colors must come in order of first appearance.
  FUZZ_CHECK(colors.Equals(wantColors), "colors differ from the model at %zu",
             colors.FirstDifference(wantColors));
  FUZZ_CHECK(counts.Equals(wantCounts), "counts differ from the model at %zu",
             counts.FirstDifference(wantCounts));
  // Sums just the listed colors; each pixel belongs to one of them, so the sum must equal the
  // pixel count.
  int64_t total = 0;
  for (int32_t i = 0; i < got; ++i) total += counts[i];
  FUZZ_CHECK(total == count, "counts add up to %lld, not %d", static_cast<long long>(total), count);
}

void FuzzGetPalette(FuzzInput& in, bool valid) {
  // Up to 512 pixels so that the 256-color stop is reached.
  const int32_t count = valid ? in.Range(1, 512) : BadCount(in);
  Buffer<uint32_t> pixels(valid ? count : 4);
  mqxfuzz::FillPixels(in, pixels.data(), pixels.size());
  const uint8_t fill = in.Byte();
  // The palette has 256 entries whatever the count, and the fill lets the comparison cover entries
  // beyond the returned number.
  Buffer<uint32_t> palette(256, fill), wantPalette(256, fill);
  const auto before = pixels.Snapshot();
  const auto paletteBefore = palette.Snapshot();

  const int32_t got = mqxGetPalette(pixels.data(), count, palette.data());
  FUZZ_CHECK(pixels.Equals(before) && pixels.GuardsIntact(), "mqxGetPalette changed its input");
  FUZZ_CHECK_GUARDS(palette, "mqxGetPalette");
  if (!valid) {
    FUZZ_CHECK(got == 0, "mqxGetPalette(count %d) returned %d", count, got);
    FUZZ_CHECK(palette.Equals(paletteBefore), "mqxGetPalette wrote its palette on failure");
    return;
  }
  // The model runs for every valid input here and is the sole source of the expected palette.
  const int32_t want = mqxref::GetPalette(pixels.data(), count, wantPalette.data());
  FUZZ_CHECK(got == want, "mqxGetPalette returned %d, model %d", got, want);
  FUZZ_CHECK(got >= 0 && got <= 256, "mqxGetPalette result %d", got);
  FUZZ_CHECK(palette.Equals(wantPalette), "palette differs from the model at %zu",
             palette.FirstDifference(wantPalette));
}

// Lets bounds be shifted past the ends of the 32-bit range: pixel 0x80000000 reads as INT32_MIN,
// and INT32_MIN - 7 is clamped back to INT32_MIN.
int32_t Clamp32(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// Picks its own validity from the shape instead of taking the flag the other functions get. The
// result is compared with the model and then with a separate scan of the pixels.
void FuzzSearch(FuzzInput& in, uint8_t shape) {
  int32_t width, height;
  bool valid = true;
  switch (shape % 8) {
    case 0:  // wider than a packed column can name
      // Columns above 65535 do not fit the low 16 bits of the result, so these widths straddle the
      // limit.
      width = in.Range(65530, 65540);
      height = in.Range(1, 2);
      break;
    case 1:  // taller than a packed row can name
      width = in.Range(1, 2);
      // Row 32768 shifted left by 16 would reach the sign bit, so these heights lie on both sides
      // of the last usable row, 32767.
      height = in.Range(32760, 32775);
      break;
    case 2:  // sizes to refuse before reading: a side below 1, or a product past 32 bits
      valid = false;
      if (in.Byte() < 0x40) {  // the shared table of extreme sizes
        in.OverflowingPixelSize(width, height);
      } else if (in.Bit()) {
        width = in.Bit() ? in.Hostile() : in.Range(1, 8);
        height = in.Bit() ? BadCount(in) : in.Range(1, 8);
        // If both draws came out positive the size would be acceptable, so the width is replaced
        // with one that is not.
        if (width > 0 && height > 0) width = BadCount(in);
      } else {
        // 46341 is the smallest side whose square passes INT32_MAX. The height starts at the first
        // value that overflows: for width 46341 the quotient is 46340, so 46341.
        width = in.Range(46341, INT32_MAX);
        height = in.Range(static_cast<int32_t>(int64_t{INT32_MAX} / width + 1), INT32_MAX);
      }
      break;
    default:
      width = in.Range(1, 16);
      height = in.Range(1, 16);
      break;
  }
  const std::size_t count = valid ? static_cast<std::size_t>(width) * height : 4;
  Buffer<uint32_t> pixels(count);
  // Large images are mostly one value, with a few fuzzed pixels placed anywhere.
  if (count > 256) {
    // If the background lies within the bounds, the search ends at pixel 0 unless that pixel was
    // replaced; otherwise only the zero to three placed pixels can match.
    const uint32_t background = in.U32();
    for (std::size_t i = 0; i < count; ++i) pixels[i] = background;
    for (int n = in.Byte() % 4; n > 0; --n) pixels[in.U32() % count] = in.U32();
  } else {
    mqxfuzz::FillPixels(in, pixels.data(), count);
  }
  // Bounds near the pixel values hit matches far more often than random ones.
  int32_t low = in.I32(), high = in.I32();
  // Bits 0 and 1 choose which bounds to adjust, bits 2-4 the width of the range and bits 5-7 the
  // distance below a pixel. With 0x33 and a pixel of 100, low becomes 99 and high 101.
  const uint8_t bounds = in.Byte();
  if (bounds & 1)
    low = Clamp32(int64_t{static_cast<int32_t>(pixels[in.U32() % count])} - (bounds >> 5));
  // Must follow the change to low. The offset runs from -2 to 5, so high can also fall below low.
  if (bounds & 2) high = Clamp32(int64_t{low} + ((bounds >> 2) & 7) - 2);

  const auto before = pixels.Snapshot();
  const int32_t got = mqxSearchARGB(pixels.data(), width, height, low, high);
  FUZZ_CHECK(pixels.Equals(before) && pixels.GuardsIntact(), "mqxSearchARGB changed its input");
  if (!valid) {
    // Refusal is -1 here, the same as no match, because 0 is the packed position of the first
    // pixel.
    FUZZ_CHECK(got == -1, "mqxSearchARGB(%d x %d) returned %d", width, height, got);
    return;
  }
  const int32_t want = mqxref::SearchARGB(pixels.data(), width, height, low, high);
  FUZZ_CHECK(got == want, "mqxSearchARGB returned %d, model %d (%d x %d, %d..%d)", got, want, width,
             height, low, high);
  // Independently: -1 or the packed position of the first pixel in range.
  const int32_t upper = high >= low ? high : low;
  // The value count means not found, and it also keeps the loop running until a match is stored.
  std::size_t first = count;
  for (std::size_t i = 0; i < count && first == count; ++i) {
    const int32_t v = static_cast<int32_t>(pixels[i]);
    // The comparison is signed, so pixel 0xFF000000 counts as -16777216. With high below low,
    // upper equals low and only that exact value matches.
    if (low <= v && v <= upper) first = i;
  }
  if (first == count) {
    FUZZ_CHECK(got == -1, "mqxSearchARGB found %d where nothing matches", got);
  } else {
    // Index 37 at width 16 is row 2, column 5, packed as 2 * 65536 + 5 = 131077. If the first
    // match cannot be packed the answer is -1, even when a later match could be.
    const std::size_t row = first / width, column = first % width;
    const bool packable = row <= 32767 && column <= 65535;
    const int32_t packed = packable ? static_cast<int32_t>((row << 16) | column) : -1;
    FUZZ_CHECK(got == packed, "mqxSearchARGB returned %d, first match at row %zu column %zu", got,
               row, column);
  }
}

}  // namespace

// Bits 0-1 of the first byte choose the export, and bits 3-5 all zero ask for an invalid count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  mqxfuzz::ForceLevelFor(size);
  FuzzInput in(data, size);
  const uint8_t op = in.Byte();
  const bool valid = (op & 0x38) != 0;  // one input in eight takes an invalid count
  switch (op % 4) {
    case 0:
      FuzzCount(in, valid);
      break;
    case 1:
      FuzzSampling(in, valid);
      break;
    case 2:
      FuzzGetPalette(in, valid);
      break;
    default:
      // The shape reuses bits 2 and up, which overlap the validity bits: 0x0B gives shape 2, a
      // refused size, although valid is true.
      FuzzSearch(in, static_cast<uint8_t>(op >> 2));
      break;
  }
  return 0;
}
