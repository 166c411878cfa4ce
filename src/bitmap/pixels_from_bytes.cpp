// mqxPixelsFromBytes: a host's RGB, RGBA or gray byte rows as ARGB pixels,
// in the one pass that hosts otherwise make sample by sample in their own
// language.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/sizes.h"
#include "mqxReduce.h"

namespace mqx {
namespace {

int32_t BytesPerSample(int32_t format) {
  switch (format) {
    case MQX_BYTES_RGB:
      return 3;
    case MQX_BYTES_RGBX:
    case MQX_BYTES_RGBA:
    case MQX_BYTES_BGRA:
    case MQX_BYTES_I32:
      return 4;
    case MQX_BYTES_L:
      return 1;
    case MQX_BYTES_LA:
    case MQX_BYTES_L16:
      return 2;
    default:
      return 0;
  }
}

constexpr uint32_t OPAQUE = 0xFF000000u;

inline uint32_t Gray(uint32_t level) { return level << 16 | level << 8 | level; }

// A 16-bit sample brought to 8 bits by rounding v * 255 / 65535 to nearest,
// which is what libpng's scaling gives: the host's decoder and this agree.
inline uint32_t Scale16(uint32_t v) { return (v * 255 + 32767) / 65535; }

inline uint32_t Load16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

inline int32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return static_cast<int32_t>(v);
}

// The pixel of one sample, with the key of the tRNS-like comparison beside it.
struct Converted {
  uint32_t pixel;  // alpha from the sample (255 where it has none)
  uint32_t key;    // the value compared with the transparent key
};

template <int32_t Format>
inline Converted Convert(const uint8_t* p) {
  if constexpr (Format == MQX_BYTES_RGB || Format == MQX_BYTES_RGBX) {
    const uint32_t rgb = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    return {OPAQUE | rgb, rgb};
  } else if constexpr (Format == MQX_BYTES_RGBA) {
    const uint32_t rgb = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    return {uint32_t{p[3]} << 24 | rgb, rgb};
  } else if constexpr (Format == MQX_BYTES_BGRA) {
    const uint32_t rgb = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    return {uint32_t{p[3]} << 24 | rgb, rgb};
  } else if constexpr (Format == MQX_BYTES_L) {
    return {OPAQUE | Gray(p[0]), p[0]};
  } else if constexpr (Format == MQX_BYTES_LA) {
    return {uint32_t{p[1]} << 24 | Gray(p[0]), p[0]};
  } else if constexpr (Format == MQX_BYTES_L16) {
    const uint32_t v = Load16(p);
    return {OPAQUE | Gray(Scale16(v)), v};
  } else {
    const int32_t raw = Load32(p);
    const uint32_t v = raw < 0 ? 0u : raw > 65535 ? 65535u : static_cast<uint32_t>(raw);
    return {OPAQUE | Gray(Scale16(v)), v};
  }
}

// alpha below threshold becomes 0, the rest 255; threshold 0 keeps alpha.
inline uint32_t CutAlpha(uint32_t pixel, int32_t threshold) {
  if (threshold == 0) return pixel;
  const bool opaque = static_cast<int32_t>(pixel >> 24) >= threshold;
  return (pixel & 0x00FFFFFFu) | (opaque ? OPAQUE : 0u);
}

// The four-byte layouts as one 32-bit word per pixel: lane operations that
// the compiler turns into vector code, where the byte form above is not.
constexpr bool WORD_FORM_AVAILABLE =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    false;
#else
    true;
#endif

template <int32_t Format>
inline uint32_t ConvertWord(uint32_t w) {
  if constexpr (Format == MQX_BYTES_BGRA) {
    return w;
  } else {
    // Memory r, g, b, a/x is the little-endian word 0xAaBbGgRr: swap r and b.
    const uint32_t swapped = (w & 0xFF00FF00u) | (w & 0xFFu) << 16 | (w >> 16 & 0xFFu);
    return Format == MQX_BYTES_RGBX ? swapped | OPAQUE : swapped;
  }
}

template <int32_t Format>
void ConvertWordRow(const uint8_t* row, int32_t width, int32_t alphaThreshold, uint32_t* out) {
  if (alphaThreshold == 0) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t w;
      std::memcpy(&w, row + 4 * x, sizeof w);
      out[x] = ConvertWord<Format>(w);
    }
    return;
  }
  const uint32_t threshold = static_cast<uint32_t>(alphaThreshold);
  for (int32_t x = 0; x < width; ++x) {
    uint32_t w;
    std::memcpy(&w, row + 4 * x, sizeof w);
    const uint32_t p = ConvertWord<Format>(w);
    const uint32_t opaque = 0u - static_cast<uint32_t>((p >> 24) >= threshold);
    out[x] = (p & 0x00FFFFFFu) | (opaque & OPAQUE);
  }
}

template <int32_t Format>
int64_t ConvertRows(const uint8_t* src, int32_t width, int32_t height, std::size_t stride,
                    int64_t transparentKey, int32_t alphaThreshold, uint32_t* dst) {
  constexpr int32_t step = Format == MQX_BYTES_RGB                             ? 3
                           : Format == MQX_BYTES_L                             ? 1
                           : Format == MQX_BYTES_LA || Format == MQX_BYTES_L16 ? 2
                                                                               : 4;
  int64_t transparent = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = src + static_cast<std::size_t>(y) * stride;
    uint32_t* out = dst + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    constexpr bool words =
        Format == MQX_BYTES_RGBX || Format == MQX_BYTES_RGBA || Format == MQX_BYTES_BGRA;
    if constexpr (words && WORD_FORM_AVAILABLE) {
      if (transparentKey < 0) {
        ConvertWordRow<Format>(row, width, alphaThreshold, out);
        for (int32_t x = 0; x < width; ++x) transparent += out[x] <= 0x00FFFFFFu;
        continue;
      }
    }
    if (transparentKey < 0 && alphaThreshold == 0) {
      // The common case, without a test per pixel.
      for (int32_t x = 0; x < width; ++x) out[x] = Convert<Format>(row + x * step).pixel;
    } else {
      for (int32_t x = 0; x < width; ++x) {
        const Converted c = Convert<Format>(row + x * step);
        uint32_t pixel = c.key == transparentKey ? c.pixel & 0x00FFFFFFu : c.pixel;
        out[x] = CutAlpha(pixel, alphaThreshold);
      }
    }
    for (int32_t x = 0; x < width; ++x) transparent += out[x] <= 0x00FFFFFFu;
  }
  return transparent;
}

using ConvertRowsForm = int64_t (*)(const uint8_t* src, int32_t width, int32_t height,
                                    std::size_t stride, int64_t transparentKey,
                                    int32_t alphaThreshold, uint32_t* dst);

static_assert(MQX_BYTES_RGB == 1 && MQX_BYTES_RGBX == 2 && MQX_BYTES_RGBA == 3 &&
                  MQX_BYTES_L == 4 && MQX_BYTES_LA == 5 && MQX_BYTES_L16 == 6 &&
                  MQX_BYTES_I32 == 7 && MQX_BYTES_BGRA == 8,
              "CONVERT_ROWS is indexed by the format's number");
constexpr ConvertRowsForm CONVERT_ROWS[] = {
    nullptr,
    ConvertRows<MQX_BYTES_RGB>,
    ConvertRows<MQX_BYTES_RGBX>,
    ConvertRows<MQX_BYTES_RGBA>,
    ConvertRows<MQX_BYTES_L>,
    ConvertRows<MQX_BYTES_LA>,
    ConvertRows<MQX_BYTES_L16>,
    ConvertRows<MQX_BYTES_I32>,
    ConvertRows<MQX_BYTES_BGRA>,
};

// format is one that BytesPerSample knows.
int64_t PixelsFromBytes(const uint8_t* src, int32_t width, int32_t height, std::size_t stride,
                        int32_t format, int64_t transparentKey, int32_t alphaThreshold,
                        uint32_t* dst) {
  return CONVERT_ROWS[format](src, width, height, stride, transparentKey, alphaThreshold, dst);
}

}  // namespace
}  // namespace mqx

extern "C" MQX_API int32_t MQX_CALL mqxPixelsFromBytes(const uint8_t* src, int32_t width,
                                                       int32_t height, int32_t srcStride,
                                                       int32_t format, int32_t transparentKey,
                                                       int32_t alphaThreshold, uint32_t* dst) {
  const int32_t bytes = mqx::BytesPerSample(format);
  if (bytes == 0 || mqx::PixelCount(width, height) < 0) return -1;
  if (srcStride < 0 || int64_t{width} * bytes > srcStride) return -1;
  if (alphaThreshold < 0 || alphaThreshold > 255) return -1;
  // A key is a gray value (16-bit for the wide formats) or an RgbValue.
  const int32_t keyLimit = format == MQX_BYTES_RGB || format == MQX_BYTES_RGBX ||
                                   format == MQX_BYTES_RGBA || format == MQX_BYTES_BGRA
                               ? 0xFFFFFF
                           : format == MQX_BYTES_L || format == MQX_BYTES_LA ? 0xFF
                                                                             : 0xFFFF;
  if (transparentKey < -1 || transparentKey > keyLimit) return -1;
  return static_cast<int32_t>(mqx::PixelsFromBytes(src, width, height,
                                                   static_cast<std::size_t>(srcStride), format,
                                                   transparentKey, alphaThreshold, dst));
}
