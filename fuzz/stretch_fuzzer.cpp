// Fuzzes mqxStretch against its plain model: every destination pixel is a
// source pixel, the destination is filled exactly, the source is only read,
// and refused sizes leave the destination untouched.
#include <cstddef>
#include <cstdint>

#include "mqxReduce.h"
#include "reference/stretch.h"
#include "support/fuzz_buffers.h"
#include "support/fuzz_input.h"
#include "support/fuzz_level.h"
#include "support/fuzz_pixels.h"

using mqxfuzz::Buffer;
using mqxfuzz::FuzzInput;

namespace {

// Sizes whose pixel count does not fit 32 bits, or a side below 1.
void BadSize(FuzzInput& in, int32_t& width, int32_t& height) {
  if (in.Byte() < 0x40) {  // the shared table of extreme sizes
    in.OverflowingPixelSize(width, height);
  } else if (in.Bit()) {
    width = in.Range(46341, INT32_MAX);
    height = in.Range(static_cast<int32_t>(int64_t{INT32_MAX} / width + 1), INT32_MAX);
  } else {
    width = in.Hostile();
    height = width > 0 ? -in.Range(0, 3) : in.Range(1, 4);
  }
  if (in.Bit()) {
    const int32_t t = width;
    width = height;
    height = t;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  mqxfuzz::ForceLevelFor(size);
  FuzzInput in(data, size);
  const uint8_t op = in.Byte();
  int32_t sw, sh, dw, dh;
  // Long thin shapes reach large scale factors, where the rounded quotient
  // and exact arithmetic disagree.
  const bool thin = op & 0x10;
  sw = thin ? in.Range(1, 3) : in.Range(1, 24);
  sh = in.Range(1, 24);
  dw = thin ? in.Range(1, 400) : in.Range(1, 24);
  dh = in.Range(1, 24);
  const bool badSource = (op & 7) == 1, badDest = (op & 7) == 2;
  if (badSource) BadSize(in, sw, sh);
  if (badDest) BadSize(in, dw, dh);

  const bool valid = !badSource && !badDest;
  Buffer<uint32_t> src(badSource ? 4 : static_cast<std::size_t>(sw) * sh);
  mqxfuzz::FillPixels(in, src.data(), src.size());
  const std::size_t dstCount = badDest ? 4 : static_cast<std::size_t>(dw) * dh;
  const uint8_t fill = in.Byte();
  Buffer<uint32_t> dst(dstCount, fill), want(dstCount, fill);
  const auto srcBefore = src.Snapshot();
  const auto dstBefore = dst.Snapshot();

  const int32_t got = mqxStretch(src.data(), sw, sh, dst.data(), dw, dh);
  FUZZ_CHECK(src.Equals(srcBefore) && src.GuardsIntact(), "mqxStretch changed its source");
  FUZZ_CHECK_GUARDS(dst, "mqxStretch");
  if (!valid) {
    FUZZ_CHECK(got == 0, "mqxStretch(%d x %d -> %d x %d) returned %d", sw, sh, dw, dh, got);
    FUZZ_CHECK(dst.Equals(dstBefore), "mqxStretch wrote on refused sizes");
    return 0;
  }
  FUZZ_CHECK(got == 1, "mqxStretch(%d x %d -> %d x %d) returned %d", sw, sh, dw, dh, got);
  const int32_t model = mqxref::Stretch(src.data(), sw, sh, want.data(), dw, dh);
  FUZZ_CHECK(model == 1, "the model refused %d x %d -> %d x %d", sw, sh, dw, dh);
  FUZZ_CHECK(dst.Equals(want), "mqxStretch (%d x %d -> %d x %d) differs from the model at %zu", sw,
             sh, dw, dh, dst.FirstDifference(want));
  // Equal sizes give an exact copy.
  if (sw == dw && sh == dh) FUZZ_CHECK(dst.Equals(srcBefore), "same size is not a copy");
  return 0;
}
