// Fuzzes the resumable remappers mqxDitherImage and mqxBayer4Image: every pass
// advances to width * height in row-end steps, a call from any start leaves
// earlier pixels alone, the ordered dither gives the same image however the
// pass is split, every written pixel is a palette entry under its own alpha,
// bad arguments change nothing, and results equal the plain models.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/scratch.h"
#include "frame/sizes.h"
#include "mqxReduce.h"
#include "reference/bayer.h"
#include "reference/dither.h"
#include "support/fuzz_buffers.h"
#include "support/fuzz_input.h"
#include "support/fuzz_level.h"
#include "support/fuzz_pixels.h"

using mqxfuzz::Buffer;
using mqxfuzz::FuzzInput;

namespace {

using RemapFn = int32_t (*)(uint32_t*, int32_t, int32_t, const uint32_t*, int32_t, int32_t);

struct Remapper {
  const char* name;
  RemapFn library;
  RemapFn model;
  bool splitInvariant;  // a pixel's result depends on nothing but itself
};

const Remapper kRemappers[] = {
    {"mqxDitherImage", mqxDitherImage, mqxref::DitherImage, false},
    {"mqxBayer4Image", mqxBayer4Image, mqxref::Bayer4Image, true},
};

constexpr int32_t kBudget = mqx::PIXEL_BUDGET;

// The end of the row holding position start + PIXEL_BUDGET - 1, or the image end.
int32_t ExpectedStop(int32_t width, int32_t count, int32_t start) {
  const int64_t last = int64_t{start} + kBudget - 1;
  const int64_t rowEnd = (last / width + 1) * width;
  return rowEnd >= count ? count : static_cast<int32_t>(rowEnd);
}

// Runs a pass from start the way a host does, checking each step.
int32_t RunPass(const Remapper& r, Buffer<uint32_t>& pixels, int32_t width, int32_t height,
                const Buffer<uint32_t>& palette, int32_t length, int32_t start, bool model) {
  const int32_t count = width * height;
  int32_t position = start;
  for (int calls = 0; position != count; ++calls) {
    FUZZ_CHECK(calls <= count / kBudget + 1, "%s: pass did not end", r.name);
    const int32_t next = (model ? r.model : r.library)(pixels.data(), width, height, palette.data(),
                                                       length, position);
    if (!model) {
      FUZZ_CHECK(next == ExpectedStop(width, count, position),
                 "%s(%d x %d, start %d) returned %d, expected %d", r.name, width, height, position,
                 next, ExpectedStop(width, count, position));
    }
    FUZZ_CHECK(next > position, "%s: the pass did not advance from %d (returned %d)", r.name,
               position, next);
    position = next;
  }
  return position;
}

void CheckPaletteColors(const Remapper& r, const std::vector<uint8_t>& inputBytes,
                        const Buffer<uint32_t>& out, int32_t start, const Buffer<uint32_t>& palette,
                        int32_t length) {
  const uint32_t* in = reinterpret_cast<const uint32_t*>(inputBytes.data());
  for (std::size_t p = 0; p < out.size(); ++p) {
    const uint32_t alpha = in[p] & 0xFF000000u;
    if (static_cast<int32_t>(p) < start || alpha == 0) {
      FUZZ_CHECK(out[p] == in[p], "%s changed pixel %zu (before start %d or transparent)", r.name,
                 p, start);
      continue;
    }
    bool found = false;
    for (int32_t i = 0; i < length && !found; ++i) found = out[p] == (alpha | palette[i]);
    FUZZ_CHECK(found, "%s wrote %08x at %zu: not a palette entry under alpha %08x", r.name, out[p],
               p, alpha);
  }
}

// A call whose scratch memory is refused after `successes` allocations returns
// 0 and leaves the pixels and the heap as they were.
void CheckRefusedMemory(const Remapper& r, Buffer<uint32_t>& pixels, int32_t width, int32_t height,
                        const Buffer<uint32_t>& palette, int32_t length, int32_t start,
                        long successes) {
  const auto before = pixels.Snapshot();
  mqx::testing::FailAllocationsAfter(successes);
  const int32_t got = r.library(pixels.data(), width, height, palette.data(), length, start);
  const long attempts = mqx::testing::ScratchAttempts();
  mqx::testing::FailAllocationsAfter(-1);
  FUZZ_CHECK(mqx::testing::LiveScratchBlocks() == 0, "%s leaked after a refusal", r.name);
  if (attempts <= successes) {
    // Fewer allocations than were allowed: the call ran normally.
    FUZZ_CHECK(got == ExpectedStop(width, width * height, start), "%s returned %d", r.name, got);
    pixels.Assign(before.data());
    return;
  }
  FUZZ_CHECK(got == 0, "%s returned %d with memory refused after %ld", r.name, got, successes);
  FUZZ_CHECK(pixels.Equals(before), "%s wrote pixels with memory refused", r.name);
}

void FuzzInvalid(FuzzInput& in, const Remapper& r) {
  int32_t width = in.Range(1, 6), height = in.Range(1, 6);
  int32_t length = in.Range(1, 4), start = 0;
  switch (in.Byte() % 5) {
    case 0:
      width = in.Hostile();
      if (width > 0) height = -in.Range(0, 2);
      break;
    case 1:  // a pixel count past 32 bits, which would wrap
      if (in.Bit()) {
        in.OverflowingPixelSize(width, height);
        break;
      }
      width = in.Range(46341, INT32_MAX);
      height = in.Range(static_cast<int32_t>(int64_t{INT32_MAX} / width + 1), INT32_MAX);
      break;
    case 2:
      start = width * height + in.Range(0, 3);
      break;
    case 3:
      start = -in.Range(1, 3);
      if (in.Bit()) start = INT32_MIN;
      break;
    default: {
      static const int32_t kBad[] = {0, 257, -1, INT32_MIN, INT32_MAX, 65536};
      length = kBad[in.Byte() % 6];
      break;
    }
  }
  const bool sized = width > 0 && height > 0 && int64_t{width} * height <= 64;
  Buffer<uint32_t> pixels(sized ? static_cast<std::size_t>(width) * height : 4);
  mqxfuzz::FillPixels(in, pixels.data(), pixels.size());
  Buffer<uint32_t> palette(length > 0 && length <= 256 ? length : 4);
  mqxfuzz::FillPalette(in, palette.data(), static_cast<int32_t>(palette.size()));
  const auto before = pixels.Snapshot();
  const auto paletteBefore = palette.Snapshot();
  const int32_t got = r.library(pixels.data(), width, height, palette.data(), length, start);
  FUZZ_CHECK(got == 0, "%s(%d x %d, length %d, start %d) returned %d", r.name, width, height,
             length, start, got);
  FUZZ_CHECK(pixels.Equals(before) && pixels.GuardsIntact(), "%s wrote on bad arguments", r.name);
  FUZZ_CHECK(palette.Equals(paletteBefore) && palette.GuardsIntact(), "%s wrote its palette",
             r.name);
}

void FuzzValid(FuzzInput& in, const Remapper& r, bool large, bool model) {
  int32_t width, height;
  if (large) {
    // Just past the budget, so that a pass takes two or three calls; the
    // widths divide the budget, do not, or exceed it in a single row.
    static const int32_t kWidths[] = {1024, 1000, 4093, 2048, kBudget + 3};
    width = kWidths[in.Byte() % 5];
    const int32_t rows = (kBudget + width - 1) / width;
    height = width > kBudget ? in.Range(1, 2) : rows + in.Range(0, rows / 2);
  } else {
    width = in.Range(1, 12);
    height = in.Range(1, 12);
  }
  const int32_t count = width * height;
  const int32_t length = in.Bit() ? in.Range(1, 8) : in.Range(1, 256);
  Buffer<uint32_t> palette(length);
  mqxfuzz::FillPalette(in, palette.data(), length);
  Buffer<uint32_t> pixels(count);
  if (large) {
    // A small fuzzed tile repeated: few distinct colors keep the pass quick.
    uint32_t tile[61];
    mqxfuzz::FillPixels(in, tile, 61);
    for (int32_t p = 0; p < count; ++p) pixels[p] = tile[p % 61];
  } else {
    mqxfuzz::FillPixels(in, pixels.data(), count);
  }
  const int32_t start = large || in.Bit() ? 0 : in.Range(0, count - 1);
  const auto input = pixels.Snapshot();
  const auto paletteBefore = palette.Snapshot();

  Buffer<uint32_t> whole(count);
  whole.Assign(input.data());
  const uint8_t refusal = in.Byte();
  if (refusal < 0x40 && !large) {
    CheckRefusedMemory(r, whole, width, height, palette, length, start, refusal % 3);
  }
  RunPass(r, whole, width, height, palette, length, start, false);
  FUZZ_CHECK_GUARDS(whole, r.name);
  FUZZ_CHECK(palette.Equals(paletteBefore) && palette.GuardsIntact(), "%s wrote its palette",
             r.name);
  if (!large) CheckPaletteColors(r, input, whole, start, palette, length);

  if (model) {
    Buffer<uint32_t> expected(count);
    expected.Assign(input.data());
    RunPass(r, expected, width, height, palette, length, start, true);
    FUZZ_CHECK(whole.Equals(expected),
               "%s (%d x %d, length %d, start %d) differs from the model "
               "at pixel %zu",
               r.name, width, height, length, start, whole.FirstDifference(expected));
  }

  if (r.splitInvariant && !large) {
    // A pass that starts anywhere later writes what the first pass wrote there.
    const int32_t split = in.Range(start, count - 1);
    Buffer<uint32_t> part(count);
    part.Assign(input.data());
    RunPass(r, part, width, height, palette, length, split, false);
    for (int32_t p = 0; p < count; ++p) {
      const uint32_t want =
          p < split ? reinterpret_cast<const uint32_t*>(input.data())[p] : whole[p];
      FUZZ_CHECK(part[p] == want, "%s from %d differs at %d from the pass from %d", r.name, split,
                 p, start);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  mqxfuzz::ForceLevelFor(size);
  FuzzInput in(data, size);
  const uint8_t op = in.Byte();
  const Remapper& r = kRemappers[op & 1];
  if ((op & 0x0E) == 0) {
    FuzzInvalid(in, r);
  } else {
    // The models fill 32 to 48 MiB element by element per call, twenty times
    // the cost of a library call: they check one input in sixteen. An image
    // past the pixel budget costs a third of a second, so only op 0xFF and
    // 0xFE take one, and only in the replay build: the committed seeds run the
    // multi-call pass there, while fuzzing stays on tiny images.
#if defined(MQX_FUZZ_REPLAY)
    const bool large = (op | 1) == 0xFF;
#else
    const bool large = false;
#endif
    FuzzValid(in, r, large, (op & 0xF0) == 0x50);
  }
  return 0;
}
