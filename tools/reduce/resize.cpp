// --resize: mqxStretch for nearest neighbour, stb_image_resize for box,
// triangle and cubic, pixman's separable convolution for lanczos.
#include "resize.h"

#include <pixman.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "mqxReduce.h"

// Resamples ARGB pixels into a caller's buffer of another size. ChooseResizeFilter settles an
// automatic choice by counting colors, and ResizePixels then hands the work to mqxStretch, to stb
// through the C wrapper declared here, or to Lanczos. The smooth paths differ in their handling of
// alpha: stb gets straight pixels and does the weighing itself, while Lanczos multiplies colors by
// alpha before pixman and divides it out afterwards.
extern "C" int mqx_stb_resize(const unsigned char* src, int w, int h, unsigned char* dst, int dw,
                              int dh, int filter);

namespace mqxtool {
namespace {

// stb_image_resize's filter numbers (stbir_filter).
constexpr int kStbBox = 1, kStbTriangle = 2, kStbCatmullRom = 4;

// Adding 127 before the division rounds to nearest: channel 200 at alpha 128 gives (25600 + 127) /
// 255 = 100.
uint32_t Premultiply(uint32_t p) {
  const uint32_t a = p >> 24;
  auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
  return a << 24 | scale((p >> 16) & 0xFF) << 16 | scale((p >> 8) & 0xFF) << 8 | scale(p & 0xFF);
}

// Alpha 0 returns early because it would divide by zero. The kernel's negative lobes can leave a
// channel above its alpha, hence the clamp: 130 at alpha 128 gives 33214 / 128 = 259, cut to 255
// so that it cannot spill into the next channel.
uint32_t Unpremultiply(uint32_t p) {
  const uint32_t a = p >> 24;
  if (a == 0) return 0;
  auto scale = [a](uint32_t c) {
    const uint32_t v = (c * 255 + a / 2) / a;
    return v > 255 ? 255 : v;
  };
  return a << 24 | scale((p >> 16) & 0xFF) << 16 | scale((p >> 8) & 0xFF) << 8 | scale(p & 0xFF);
}

// Lanczos-3: pixman wants premultiplied pixels; it reads the source with
// its edge pixels repeated, so that the border does not darken.
bool Lanczos(const uint32_t* src, int32_t width, int32_t height, uint32_t* dst, int32_t dstWidth,
             int32_t dstHeight) {
  std::vector<uint32_t> premultiplied(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (size_t i = 0; i < premultiplied.size(); ++i) premultiplied[i] = Premultiply(src[i]);
  // Both pixman images work directly on the memory given here, so premultiplied has to outlive
  // from, and the result lands in dst.
  pixman_image_t* from =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, premultiplied.data(), width * 4);
  pixman_image_t* to =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, dstWidth, dstHeight, dst, dstWidth * 4);
  bool ok = from != nullptr && to != nullptr;
  if (ok) {
    // The transform maps output coordinates back to the source, so the scale is source over
    // output: 800 pixels to 200 gives 4.
    const double sx = static_cast<double>(width) / dstWidth;
    const double sy = static_cast<double>(height) / dstHeight;
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
    pixman_image_set_transform(from, &transform);
    pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
    // Shrinking, the kernel is stretched over the source pixels of each
    // output pixel; enlarging, it interpolates between source pixels.
    const pixman_kernel_t lanczos = PIXMAN_KERNEL_LANCZOS3, impulse = PIXMAN_KERNEL_IMPULSE;
    int count = 0;
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &count, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy), sx > 1 ? impulse : lanczos,
        sy > 1 ? impulse : lanczos, sx > 1 ? lanczos : impulse, sy > 1 ? lanczos : impulse, 4, 4);
    ok = params != nullptr &&
         pixman_image_set_filter(from, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
    // pixman_image_set_filter keeps its own copy of the parameters, so they are freed whether it
    // succeeded or not.
    std::free(params);
    if (ok) {
      pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, dstWidth,
                               dstHeight);
    }
  }
  if (from != nullptr) pixman_image_unref(from);
  if (to != nullptr) pixman_image_unref(to);
  if (!ok) return false;
  const size_t count = static_cast<size_t>(dstWidth) * static_cast<size_t>(dstHeight);
  // The composite left premultiplied pixels in dst; they are converted back in place.
  for (size_t i = 0; i < count; ++i) dst[i] = Unpremultiply(dst[i]);
  return true;
}

}  // namespace

// A count below 1 falls through to cubic, like a count above 256.
ResizeFilter ChooseResizeFilter(const uint32_t* pixels, int32_t width, int32_t height) {
  const int32_t colors = mqxCountRGB(pixels, width * height);
  return colors >= 1 && colors <= 256 ? ResizeFilter::kNearest : ResizeFilter::kCubic;
}

bool ResizePixels(const uint32_t* src, int32_t width, int32_t height, uint32_t* dst,
                  int32_t dstWidth, int32_t dstHeight, ResizeFilter filter) {
  // An unresolved kAuto is treated as nearest; callers wanting the choice by colors call
  // ChooseResizeFilter first.
  if (filter == ResizeFilter::kNearest || filter == ResizeFilter::kAuto) {
    return mqxStretch(src, width, height, dst, dstWidth, dstHeight) == 1;
  }
  // Both resamplers take a row's length in bytes as an int.
  if (width > INT_MAX / 4 || dstWidth > INT_MAX / 4) return false;
  if (filter == ResizeFilter::kLanczos) {
    return Lanczos(src, width, height, dst, dstWidth, dstHeight);
  }
  const int stbFilter = filter == ResizeFilter::kBox        ? kStbBox
                        : filter == ResizeFilter::kTriangle ? kStbTriangle
                                                            : kStbCatmullRom;
  return mqx_stb_resize(reinterpret_cast<const unsigned char*>(src), width, height,
                        reinterpret_cast<unsigned char*>(dst), dstWidth, dstHeight, stbFilter) == 1;
}

}  // namespace mqxtool
