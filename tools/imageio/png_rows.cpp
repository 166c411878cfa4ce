// Undoing PNG row filters, plainly and with SSE2 for 3- and 4-byte pixels,
// and expanding undone rows into 0xAARRGGBB pixels.
#include "png_rows.h"

#include <cstdlib>
#include <cstring>

// The SSE2 forms; MQX_FORCE_SCALAR leaves only the plain ones, as for the library.
#if defined(__SSE2__) && !defined(MQX_FORCE_SCALAR)
#define MQX_PNG_ROWS_SSE2 1
#include <emmintrin.h>
#endif

namespace mqxio {
namespace {

// The filters whose predictors need the bytes just undone, for pixels of
// any size: the first bpp bytes of a row have no left neighbour (zero).
void UndoSub(const uint8_t* src, uint8_t* dst, size_t n, int bpp) {
  const size_t lead = n < size_t(bpp) ? n : size_t(bpp);
  std::memcpy(dst, src, lead);
  for (size_t i = lead; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + dst[i - bpp]);
}

void UndoAverage(const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n, int bpp) {
  const size_t lead = n < size_t(bpp) ? n : size_t(bpp);
  for (size_t i = 0; i < lead; ++i) dst[i] = static_cast<uint8_t>(src[i] + (prior[i] >> 1));
  for (size_t i = lead; i < n; ++i) {
    dst[i] = static_cast<uint8_t>(src[i] + ((dst[i - bpp] + prior[i]) >> 1));
  }
}

void UndoPaeth(const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n, int bpp) {
  const size_t lead = n < size_t(bpp) ? n : size_t(bpp);
  for (size_t i = 0; i < lead; ++i) dst[i] = static_cast<uint8_t>(src[i] + prior[i]);
  for (size_t i = lead; i < n; ++i) {
    dst[i] = static_cast<uint8_t>(src[i] + PaethPredictor(dst[i - bpp], prior[i], prior[i - bpp]));
  }
}

void UndoUp(const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + prior[i]);
}

#if defined(MQX_PNG_ROWS_SSE2)
// One pixel of 3 or 4 bytes at a time in the low lanes of a vector: the
// predictors depend on the pixel just undone, so a row is a chain of pixels
// and the channels of one pixel are its only parallelism. The last pixel of
// a 3-byte row is read without its fourth byte, since src has no room past
// the row; dst and prior have.
template <int kBpp>
inline __m128i LoadPixel(const uint8_t* p, bool whole) {
  uint32_t word = 0;
  if (whole) {
    std::memcpy(&word, p, 4);
  } else {
    std::memcpy(&word, p, kBpp);
  }
  return _mm_cvtsi32_si128(static_cast<int>(word));
}

inline void StorePixel(uint8_t* p, __m128i bytes) {
  const uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
  std::memcpy(p, &word, 4);
}

template <int kBpp>
void UndoSubSse2(const uint8_t* src, uint8_t* dst, size_t n) {
  __m128i a = _mm_setzero_si128();
  for (size_t i = 0; i < n; i += kBpp) {
    a = _mm_add_epi8(a, LoadPixel<kBpp>(src + i, kBpp == 4 || i + 4 <= n));
    StorePixel(dst + i, a);
  }
}

// floor((a + b) / 2) from the rounding-up byte average.
inline __m128i FloorAverage(__m128i a, __m128i b) {
  const __m128i one = _mm_set1_epi8(1);
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
}

template <int kBpp>
void UndoAverageSse2(const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n) {
  __m128i a = _mm_setzero_si128();
  for (size_t i = 0; i < n; i += kBpp) {
    const __m128i b = LoadPixel<4>(prior + i, true);
    a = _mm_add_epi8(FloorAverage(a, b), LoadPixel<kBpp>(src + i, kBpp == 4 || i + 4 <= n));
    StorePixel(dst + i, a);
  }
}

inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// The Paeth predictor in 16-bit lanes: pa = |b - c| needs no left byte, so
// only pb, pc and the two choices lie on the chain from one pixel to the next.
inline __m128i PaethSse2(__m128i a, __m128i b, __m128i c) {
  const __m128i bc = _mm_sub_epi16(b, c);
  const __m128i pa = Abs16(bc);
  const __m128i ac = _mm_sub_epi16(a, c);
  const __m128i pb = Abs16(ac);
  const __m128i pc = Abs16(_mm_add_epi16(ac, bc));
  const __m128i takeC = _mm_cmpgt_epi16(pb, pc);
  const __m128i bOrC = _mm_or_si128(_mm_and_si128(takeC, c), _mm_andnot_si128(takeC, b));
  const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
  return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
}

inline __m128i Widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }

// predictor + x, byte-wise, in 16-bit lanes.
inline __m128i AddBytes16(__m128i predictor, __m128i x) {
  return _mm_and_si128(_mm_add_epi16(predictor, x), _mm_set1_epi16(0xFF));
}

template <int kBpp>
void UndoPaethSse2(const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n) {
  __m128i a = _mm_setzero_si128(), c = a;
  for (size_t i = 0; i < n; i += kBpp) {
    const __m128i b = Widen(LoadPixel<4>(prior + i, true));
    const __m128i x = Widen(LoadPixel<kBpp>(src + i, kBpp == 4 || i + 4 <= n));
    a = AddBytes16(PaethSse2(a, b, c), x);
    StorePixel(dst + i, _mm_packus_epi16(a, a));
    c = b;
  }
}

// Two Paeth rows at once, the lower one pixel behind the upper: the low
// lanes undo pixel k of the upper row while the high lanes undo pixel k - 1
// of the lower row, whose neighbours above were undone by the two steps
// before. One chain of dependent steps then makes two pixels. upper is the
// filtered upper row, followed by the lower row's filter byte and lower.
template <int kBpp>
void UndoPaethPairSse2(const uint8_t* upper, const uint8_t* lower, const uint8_t* prior,
                       uint8_t* upperOut, uint8_t* lowerOut, size_t n) {
  const size_t pixels = n / kBpp;
  const __m128i zero = _mm_setzero_si128();
  // r: the last pixels undone, [upper k - 1 | lower k - 2]; c: their upper
  // left neighbours, [prior k - 1 | upper k - 2].
  __m128i r = zero, c = zero;
  {  // k = 0: the upper row's first pixel alone; the lower row's left edge is 0
    const __m128i b = Widen(LoadPixel<4>(prior, true));
    const __m128i x = Widen(LoadPixel<4>(upper, true));
    r = _mm_move_epi64(AddBytes16(PaethSse2(r, b, c), x));
    StorePixel(upperOut, _mm_packus_epi16(r, r));
    c = b;
  }
  for (size_t k = 1; k < pixels; ++k) {
    const size_t i = k * kBpp;
    const __m128i b = _mm_unpacklo_epi64(Widen(LoadPixel<4>(prior + i, true)), r);
    const __m128i x = _mm_unpacklo_epi64(Widen(LoadPixel<4>(upper + i, true)),
                                         Widen(LoadPixel<4>(lower + i - kBpp, true)));
    r = AddBytes16(PaethSse2(r, b, c), x);
    const __m128i bytes = _mm_packus_epi16(r, r);
    StorePixel(upperOut + i, bytes);
    StorePixel(lowerOut + i - kBpp, _mm_srli_si128(bytes, 4));
    c = b;
  }
  {  // k = pixels: the lower row's last pixel alone
    const size_t i = pixels * kBpp;
    const __m128i b = _mm_unpacklo_epi64(zero, r);
    const __m128i x = _mm_unpacklo_epi64(zero, Widen(LoadPixel<kBpp>(lower + i - kBpp, kBpp == 4)));
    r = AddBytes16(PaethSse2(r, b, c), x);
    StorePixel(lowerOut + i - kBpp, _mm_srli_si128(_mm_packus_epi16(r, r), 4));
  }
}

void UndoUpSse2(const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_add_epi8(s, p));
  }
  UndoUp(src + i, prior + i, dst + i, n - i);
}

template <int kBpp>
bool UnfilterPixelsSse2(uint8_t filter, const uint8_t* src, const uint8_t* prior, uint8_t* dst,
                        size_t n) {
  switch (filter) {
    case kPngFilterSub:
      UndoSubSse2<kBpp>(src, dst, n);
      return true;
    case kPngFilterAverage:
      UndoAverageSse2<kBpp>(src, prior, dst, n);
      return true;
    case kPngFilterPaeth:
      UndoPaethSse2<kBpp>(src, prior, dst, n);
      return true;
    default:
      return false;
  }
}
#endif

}  // namespace

bool UnfilterRowScalar(uint8_t filter, const uint8_t* src, const uint8_t* prior, uint8_t* dst,
                       size_t rowBytes, int bpp) {
  switch (filter) {
    case kPngFilterNone:
      std::memcpy(dst, src, rowBytes);
      return true;
    case kPngFilterSub:
      UndoSub(src, dst, rowBytes, bpp);
      return true;
    case kPngFilterUp:
      UndoUp(src, prior, dst, rowBytes);
      return true;
    case kPngFilterAverage:
      UndoAverage(src, prior, dst, rowBytes, bpp);
      return true;
    case kPngFilterPaeth:
      UndoPaeth(src, prior, dst, rowBytes, bpp);
      return true;
    default:
      return false;
  }
}

bool UnfilterRow(uint8_t filter, const uint8_t* src, const uint8_t* prior, uint8_t* dst,
                 size_t rowBytes, int bpp) {
#if defined(MQX_PNG_ROWS_SSE2)
  if (filter == kPngFilterUp) {
    UndoUpSse2(src, prior, dst, rowBytes);
    return true;
  }
  if (filter != kPngFilterNone && rowBytes % size_t(bpp) == 0) {
    if (bpp == 3) return UnfilterPixelsSse2<3>(filter, src, prior, dst, rowBytes);
    if (bpp == 4) return UnfilterPixelsSse2<4>(filter, src, prior, dst, rowBytes);
  }
#endif
  return UnfilterRowScalar(filter, src, prior, dst, rowBytes, bpp);
}

bool UnfilterTwoRows(const uint8_t* filtered, const uint8_t* prior, uint8_t* upper, uint8_t* lower,
                     size_t rowBytes, int bpp) {
  const uint8_t* second = filtered + rowBytes + 1;
#if defined(MQX_PNG_ROWS_SSE2)
  if (filtered[0] == kPngFilterPaeth && second[0] == kPngFilterPaeth && rowBytes >= size_t(bpp) &&
      rowBytes % size_t(bpp) == 0) {
    if (bpp == 3) {
      UndoPaethPairSse2<3>(filtered + 1, second + 1, prior, upper, lower, rowBytes);
      return true;
    }
    if (bpp == 4) {
      UndoPaethPairSse2<4>(filtered + 1, second + 1, prior, upper, lower, rowBytes);
      return true;
    }
  }
#endif
  return UnfilterRow(filtered[0], filtered + 1, prior, upper, rowBytes, bpp) &&
         UnfilterRow(second[0], second + 1, upper, lower, rowBytes, bpp);
}

namespace {

// Samples below 8 bits, most significant first, scaled to 8 bits.
inline uint32_t Sample(const uint8_t* row, int32_t x, int depth) {
  if (depth == 8) return row[x];
  const int perByte = 8 / depth;
  const int shift = 8 - depth * (x % perByte + 1);
  return (row[x / perByte] >> shift) & ((1u << depth) - 1);
}

constexpr uint32_t kOpaque = 0xFF000000u;

}  // namespace

void ExpandRow(const PngPixelFormat& format, const uint8_t* row, int32_t width, uint32_t* out) {
  const int depth = format.depth;
  switch (format.colorType) {
    case 0: {
      static const uint32_t kScale[9] = {0, 0xFF, 0x55, 0, 0x11, 0, 0, 0, 1};
      const uint32_t scale = kScale[depth];
      const uint32_t mask = (1u << depth) - 1;
      const uint32_t clear = format.transparentGray & mask;
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t v = Sample(row, x, depth);
        const uint32_t alpha = format.hasTransparentColor && v == clear ? 0 : kOpaque;
        out[x] = alpha | (v * scale) * 0x010101u;
      }
      return;
    }
    case 2: {
      const uint32_t clear = uint32_t{format.transparentRed & 0xFFu} << 16 |
                             uint32_t{format.transparentGreen & 0xFFu} << 8 |
                             (format.transparentBlue & 0xFFu);
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* p = row + 3 * size_t(x);
        const uint32_t rgb = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        out[x] = (format.hasTransparentColor && rgb == clear ? 0 : kOpaque) | rgb;
      }
      return;
    }
    case 3:
      for (int32_t x = 0; x < width; ++x) out[x] = format.palette[Sample(row, x, depth)];
      return;
    case 4:
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* p = row + 2 * size_t(x);
        out[x] = uint32_t{p[1]} << 24 | uint32_t{p[0]} * 0x010101u;
      }
      return;
    case 6:
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* p = row + 4 * size_t(x);
        out[x] = uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      }
      return;
    default:
      return;
  }
}

}  // namespace mqxio
