// Fuzzes the bitmap-row routines (VRAMCopyPalMode, VRAMCountColor,
// VRAMGetPalette, VRAMCountPalette) on exact-size guarded row buffers:
// padding is never written, refused sizes change nothing, results match the
// plain models.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/scratch.h"
#include "mqxReduce.h"
#include "reference/bitmap.h"
#include "reference/palette.h"
#include "support/fuzz_buffers.h"
#include "support/fuzz_input.h"
#include "support/fuzz_level.h"
#include "support/fuzz_pixels.h"

using mqxfuzz::Buffer;
using mqxfuzz::FuzzInput;

namespace {

// Rounds a row up to whole 32-bit words, in bytes: 13 pixels at 24 bits are 312 bits, 343 / 32
// gives 10 words, so 40 bytes with one byte of padding. The 64-bit product keeps the sum from
// overflowing for any positive width.
std::size_t Stride(int32_t width, int32_t bits) {
  return static_cast<std::size_t>((int64_t{width} * bits + 31) / 32 * 4);
}

// Packs the first byte of a pixel lowest, so bytes 11 22 33 give 0x332211. Coordinates must not be
// negative, since they are turned into unsigned offsets.
uint32_t KeyAt(const uint8_t* rows, std::size_t stride, int32_t x, int32_t y) {
  const uint8_t* p = rows + y * stride + 3 * static_cast<std::size_t>(x);
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}

// Sizes the routines must refuse before touching anything: a side below 1, or
// rows whose stride or total size does not fit 32 bits.
// (A width of 89,478,485 already overflows width * 24 + 31 in 32 bits, but its
// stride fits and such a bitmap is valid.)
void BadSize(FuzzInput& in, int32_t bits, int32_t& width, int32_t& height) {
  switch (in.Byte() % 4) {
    case 3: {  // the shared table of extreme sizes
      in.RefusedExtremeSize(
          [bits](mqxtest::SizePair p) { return !mqxtest::DibFits(p.width, p.height, bits); }, width,
          height);
      break;
    }
    case 0:
      // Exactly one side is at fault here: a positive width gets a height of 0 to -3, and a width
      // below 1 gets an ordinary height.
      width = in.Hostile();
      height = width > 0 ? -in.Range(0, 3) : in.Range(1, 4);
      break;
    case 1:  // the stride itself past INT32_MAX
      // At 8 bits, 2147483645 rounds up to a stride of 2147483648, one past INT32_MAX, while
      // 2147483644 still fits. At 24 bits, 715827883 pixels take 2147483649 bytes even before
      // padding.
      width = in.Range(bits == 24 ? 715827883 : 2147483645, INT32_MAX);
      height = in.Range(1, 3);
      break;
    default:  // stride * height past INT32_MAX
      width = in.Range(30000, 40000);
      // The quotient plus one is the smallest height that overflows: width 30000 at 24 bits has
      // stride 90000, 2147483647 / 90000 is 23860, and 23861 rows take 2147490000 bytes.
      height = in.Range(static_cast<int32_t>(INT32_MAX / Stride(width, bits) + 1), INT32_MAX);
      break;
  }
}

// Fills 24-bit rows: raw bytes, or pixels from a few colors. Padding gets the
// raw bytes too, which must never matter.
void FillRows(FuzzInput& in, Buffer<uint8_t>& rows, int32_t width, int32_t height) {
  // Must come before the pixel pass, which replaces just the three color bytes of each pixel and
  // so leaves these raw bytes in the padding.
  in.Fill(rows.data(), rows.size());
  if (in.Bit()) {
    const std::size_t stride = Stride(width, 24);
    // One entry per pixel without padding, hence indexed by width below while the rows are indexed
    // by stride.
    std::vector<uint32_t> picks(static_cast<std::size_t>(width) * height);
    mqxfuzz::FillPixels(in, picks.data(), picks.size());
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t c = picks[static_cast<std::size_t>(y) * width + x];
        uint8_t* p = rows.data() + y * stride + 3 * static_cast<std::size_t>(x);
        // Same byte order as KeyAt reads back; the top byte of the picked value is dropped.
        p[0] = c & 0xFF;
        p[1] = (c >> 8) & 0xFF;
        p[2] = (c >> 16) & 0xFF;
      }
    }
  }
}

// Checks the written indexes one by one against the reference search, and as a whole buffer
// against the model when that flag is set. An invalid run spoils either the size or the palette
// length, not both, and expects 0 with the destination unchanged.
void FuzzCopyPalMode(FuzzInput& in, bool valid, bool model) {
  int32_t width = in.Range(1, 13), height = in.Range(1, 9);
  int32_t length = in.Bit() ? in.Range(1, 8) : in.Range(1, 256);
  if (!valid) {
    if (in.Bit()) {
      BadSize(in, 24, width, height);
    } else {
      static const int32_t kBad[] = {0, -1, 257, INT32_MIN, INT32_MAX};
      length = kBad[in.Byte() % 5];
    }
  }
  // A bad length leaves the size within 13 x 9, so the rows are still real and the length alone
  // can cause the refusal. A bad size gets four-byte buffers, because its true size would be
  // negative, zero or too large to allocate.
  const bool sized = valid || (width > 0 && height > 0 && width <= 13 && height <= 9);
  Buffer<uint8_t> src(sized ? Stride(width, 24) * height : 4);
  if (sized) FillRows(in, src, width, height);
  Buffer<uint32_t> palette(length >= 1 && length <= 256 ? length : 4);
  mqxfuzz::FillPalette(in, palette.data(), static_cast<int32_t>(palette.size()));
  const uint8_t fill = in.Byte();
  // Source and model destinations start from the same byte, so bytes that neither routine writes
  // compare equal later.
  Buffer<uint8_t> dst(sized ? Stride(width, 8) * height : 4, fill);
  Buffer<uint8_t> want(dst.size(), fill);
  const auto srcBefore = src.Snapshot();
  const auto dstBefore = dst.Snapshot();

  if (valid && in.Byte() < 0x20) {  // refused memory: 0, rows untouched
    // The limit has to be lifted again before the normal call below, which must succeed on the
    // same buffers.
    mqx::testing::FailAllocationsAfter(0);
    const int32_t refused =
        VRAMCopyPalMode(src.data(), dst.data(), width, height, palette.data(), length);
    mqx::testing::FailAllocationsAfter(-1);
    FUZZ_CHECK(refused == 0 && mqx::testing::LiveScratchBlocks() == 0,
               "VRAMCopyPalMode returned %d with memory refused", refused);
    FUZZ_CHECK(dst.Equals(dstBefore), "VRAMCopyPalMode wrote with memory refused");
  }
  const int32_t got =
      VRAMCopyPalMode(src.data(), dst.data(), width, height, palette.data(), length);
  // Stands ahead of the bad-argument branch so that refused calls are held to it as well.
  FUZZ_CHECK(src.Equals(srcBefore) && src.GuardsIntact(), "VRAMCopyPalMode changed its source");
  FUZZ_CHECK_GUARDS(dst, "VRAMCopyPalMode");
  if (!valid) {
    FUZZ_CHECK(got == 0, "VRAMCopyPalMode(%d x %d, length %d) returned %d", width, height, length,
               got);
    FUZZ_CHECK(dst.Equals(dstBefore), "VRAMCopyPalMode wrote on bad arguments");
    return;
  }
  FUZZ_CHECK(got == 1, "VRAMCopyPalMode(%d x %d, length %d) returned %d", width, height, length,
             got);
  // Every index is the reference search's answer; padding keeps its bytes.
  mqxref::LoadPalettePlanes(palette.data(), length);
  // The two strides differ: at width 13 a source row takes 40 bytes and a destination row 16, so
  // destination bytes 13 to 15 are padding.
  const std::size_t srcStride = Stride(width, 24), dstStride = Stride(width, 8);
  for (int32_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < dstStride; ++x) {
      const std::size_t at = y * dstStride + x;
      if (x >= static_cast<std::size_t>(width)) {
        FUZZ_CHECK(dst[at] == fill, "VRAMCopyPalMode wrote padding byte %zu of row %d", x, y);
        continue;
      }
      const uint32_t key = KeyAt(src.data(), srcStride, static_cast<int32_t>(x), y);
      // Takes no palette argument: it relies on the planes loaded before the loop. Bits 16 to 23
      // of the key, the pixel's third byte, go first.
      const int32_t index =
          mqxref::FindNearestColor((key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF, length);
      FUZZ_CHECK(dst[at] == index, "VRAMCopyPalMode gave %d for %06x at (%zu, %d), search %d",
                 dst[at], key, x, y, index);
    }
  }
  if (model) {
    const int32_t m =
        mqxref::CopyPalMode(src.data(), want.data(), width, height, palette.data(), length);
    FUZZ_CHECK(m == 1 && dst.Equals(want), "VRAMCopyPalMode differs from the model");
  }
}

// Compares the result with a linear scan of every pixel's key. The scan is quadratic, which stays
// cheap at no more than 24 x 12 = 288 pixels, and it skips padding, so a routine that counted
// padding as color would disagree.
void FuzzCountColor(FuzzInput& in, bool valid, bool model) {
  int32_t width = in.Range(1, 24), height = in.Range(1, 12);
  if (!valid) BadSize(in, 24, width, height);
  Buffer<uint8_t> src(valid ? Stride(width, 24) * height : 4);
  if (valid) FillRows(in, src, width, height);
  const auto before = src.Snapshot();
  if (valid && in.Byte() < 0x20) {  // refused memory: 0, nothing leaked
    mqx::testing::FailAllocationsAfter(0);
    const int32_t refused = VRAMCountColor(src.data(), width, height);
    mqx::testing::FailAllocationsAfter(-1);
    FUZZ_CHECK(refused == 0 && mqx::testing::LiveScratchBlocks() == 0,
               "VRAMCountColor returned %d with memory refused", refused);
  }
  const int32_t got = VRAMCountColor(src.data(), width, height);
  FUZZ_CHECK(src.Equals(before) && src.GuardsIntact(), "VRAMCountColor changed its source");
  if (!valid) {
    FUZZ_CHECK(got == 0, "VRAMCountColor(%d x %d) returned %d", width, height, got);
    return;
  }
  std::vector<uint32_t> seen;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t key = KeyAt(src.data(), Stride(width, 24), x, y);
      bool found = false;
      // Once set, found stays set, so a key is added to the list at most once.
      for (uint32_t s : seen) found = found || s == key;
      if (!found) seen.push_back(key);
    }
  }
  FUZZ_CHECK(got == static_cast<int32_t>(seen.size()), "VRAMCountColor returned %d, expected %zu",
             got, seen.size());
  if (model) {
    const int32_t m = mqxref::CountColor(src.data(), width, height);
    FUZZ_CHECK(got == m, "VRAMCountColor returned %d, model %d", got, m);
  }
}

void FuzzGetPalette(FuzzInput& in, bool valid) {
  // Up to 20 x 15 = 300 pixels, so the 256-color stop is reached.
  int32_t width = in.Range(1, 20), height = in.Range(1, 15);
  if (!valid) BadSize(in, 24, width, height);
  Buffer<uint8_t> src(valid ? Stride(width, 24) * height : 4);
  if (valid) FillRows(in, src, width, height);
  const uint8_t fill = in.Byte();
  // Both palettes start out identical, so the full comparison also covers entries past the
  // returned count.
  Buffer<uint32_t> palette(256, fill), want(256, fill);
  const auto before = src.Snapshot();
  const auto paletteBefore = palette.Snapshot();
  const int32_t got = VRAMGetPalette(src.data(), width, height, palette.data());
  FUZZ_CHECK(src.Equals(before) && src.GuardsIntact(), "VRAMGetPalette changed its source");
  FUZZ_CHECK_GUARDS(palette, "VRAMGetPalette");
  if (!valid) {
    FUZZ_CHECK(got == 0 && palette.Equals(paletteBefore), "VRAMGetPalette(%d x %d) returned %d",
               width, height, got);
    return;
  }
  const int32_t m = mqxref::GetPalette(src.data(), width, height, want.data());
  // The lower bound is 1 because a valid bitmap has at least one pixel.
  FUZZ_CHECK(got == m && got >= 1 && got <= 256, "VRAMGetPalette returned %d, model %d", got, m);
  FUZZ_CHECK(palette.Equals(want), "VRAMGetPalette differs from the model at %zu",
             palette.FirstDifference(want));
}

// Rows hold one index byte per pixel and every byte value is a usable index, so raw fuzz bytes
// serve as they are. There are 256 counters, one for each value.
void FuzzCountPalette(FuzzInput& in, bool valid) {
  int32_t width = in.Range(1, 40), height = in.Range(1, 12);
  if (!valid) BadSize(in, 8, width, height);
  Buffer<uint8_t> src(valid ? Stride(width, 8) * height : 4);
  in.Fill(src.data(), src.size());
  const uint8_t fill = in.Byte();
  // Starting from the fuzzed fill instead of zero shows whether counters are set or merely added
  // to: leftovers would spoil the total checked at the end.
  Buffer<int32_t> counts(256, fill), want(256, fill);
  const auto before = src.Snapshot();
  const auto countsBefore = counts.Snapshot();
  const int32_t got = VRAMCountPalette(src.data(), width, height, counts.data());
  FUZZ_CHECK(src.Equals(before) && src.GuardsIntact(), "VRAMCountPalette changed its source");
  FUZZ_CHECK_GUARDS(counts, "VRAMCountPalette");
  if (!valid) {
    FUZZ_CHECK(got == 0 && counts.Equals(countsBefore), "VRAMCountPalette(%d x %d) returned %d",
               width, height, got);
    return;
  }
  const int32_t m = mqxref::CountPalette(src.data(), width, height, want.data());
  FUZZ_CHECK(got == m && got >= 1 && got <= 256, "VRAMCountPalette returned %d, model %d", got, m);
  FUZZ_CHECK(counts.Equals(want), "VRAMCountPalette differs from the model at index %zu",
             counts.FirstDifference(want));
  // Catches counted padding without help from the model: a 3 x 2 image has a stride of 4 but must
  // total 6, not 8.
  int64_t total = 0;
  for (int i = 0; i < 256; ++i) total += counts[i];
  FUZZ_CHECK(total == int64_t{width} * height, "counts add up to %lld",
             static_cast<long long>(total));
}

}  // namespace

// The first byte steers the run: bits 0-1 choose the routine, bits 2-4 all zero ask for bad
// arguments, and bits 5-7 equal to 5 turn the model on. For example, 0xA4 runs FuzzCopyPalMode
// with valid arguments and the model.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  mqxfuzz::ForceLevelFor(size);
  FuzzInput in(data, size);
  const uint8_t op = in.Byte();
  const bool valid = (op & 0x1C) != 0;  // one input in eight takes bad arguments
  // The models of VRAMCopyPalMode and VRAMCountColor clear 32 and 16 MiB per
  // call; they check one input in eight, the reference search every input.
  const bool model = (op & 0xE0) == 0xA0;
  switch (op & 3) {
    case 0:
      FuzzCopyPalMode(in, valid, model);
      break;
    case 1:
      FuzzCountColor(in, valid, model);
      break;
    case 2:
      FuzzGetPalette(in, valid);
      break;
    default:
      FuzzCountPalette(in, valid);
      break;
  }
  return 0;
}
