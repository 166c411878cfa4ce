// The SSE2 forms of error diffusion: the row step over the memo of a small
// call, and the wavefront of a large one.
#include "remap/dither_rows.h"

#if defined(MQX_HAVE_SSE2)
#include <emmintrin.h>

#include "remap/dither_wave_sse2.h"

namespace mqx {

namespace {

// An inner pixel x (0 < x < width - 2, a row below): its three neighbors
// below are stored, the right one is returned.
inline uint32_t PassErrorInner(uint32_t* below, int32_t x, uint32_t right, const PixelError& e) {
  const __m128i n =
      _mm_or_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(below + x - 1)),
                                 _mm_setr_epi32(-1, -1, -1, 0)),
                   _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int32_t>(right)), 12));
  const int16_t r = static_cast<int16_t>(e.red), g = static_cast<int16_t>(e.green),
                b = static_cast<int16_t>(e.blue);
  const int16_t eR = static_cast<int16_t>(e.eRed), eG = static_cast<int16_t>(e.eGreen),
                eB = static_cast<int16_t>(e.eBlue);
  const __m128i result =
      DiffuseToNeighbors(n, _mm_setr_epi16(b, g, r, 0, b, g, r, 0),
                         _mm_setr_epi16(eB, eG, eR, 0, eB, eG, eR, 0), e.distance);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(below + x - 1), result);
  below[x + 1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(result, 2)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(result, 3)));
}

// One row's progress in the vector form. The right neighbor is carried in a
// register into the next step instead of through memory: nothing else writes
// it before that step, which either overwrites it with a palette color or,
// for a transparent pixel, leaves it as it was.
struct RowCursor : RowPlace {
  uint32_t lastRgb;  // a color equal to the one before it has the same index
  int32_t index;
};

inline RowCursor StartRow(uint32_t* pixels, int32_t width, int32_t height, int32_t row,
                          int32_t firstColumn) {
  RowCursor c;
  PlaceRow(c, pixels, width, height, row, firstColumn);
  c.lastRgb = 0xFFFFFFFFu;
  c.index = 0;
  return c;
}

// The NearestIndexCache of a small call.
struct CacheLookup {
  NearestIndexCache& cache;
  const PalettePlanes& Planes() const { return *cache.planes; }
  int32_t Nearest(uint32_t rgb) { return LookupNearestIndex(cache, rgb); }
};

// Remaps pixel x of the cursor's row and passes its error on.
template <typename Lookup>
inline void StepRow(RowCursor& c, int32_t x, const uint32_t* palette, Lookup& lookup) {
  uint32_t right = x < c.last ? c.line[x + 1] : 0;
  const uint32_t v = c.v;
  if ((v & ALPHA_MASK) != 0) {
    const uint32_t rgb = v & 0xFFFFFFu;
    if (rgb != c.lastRgb) {
      c.index = lookup.Nearest(rgb);
      c.lastRgb = rgb;
    }
    c.line[x] = (v & ALPHA_MASK) | palette[c.index];
    const PixelError e = ErrorOf(lookup.Planes(), rgb, c.index);
    if (e.distance != 0) {
      if (x > 0 && x < c.innerEnd) {
        right = PassErrorInner(c.below, x, right, e);
      } else {
        PassToNeighbors(c.line, c.below, c.hasBelow, x, c.last, e);
        if (x < c.last) right = c.line[x + 1];
      }
    }
  }
  c.v = right;
}

}  // namespace

void DitherRowSse2(uint32_t* pixels, int32_t width, int32_t height, int32_t row,
                   int32_t firstColumn, const uint32_t* palette, NearestIndexCache& cache) {
  RowCursor c = StartRow(pixels, width, height, row, firstColumn);
  CacheLookup lookup{cache};
  for (int32_t x = firstColumn; x < width; ++x) StepRow(c, x, palette, lookup);
}

int32_t DitherCellRowsSse2(uint32_t* pixels, int32_t width, int32_t height, int32_t start,
                           int32_t end, const uint32_t* palette, CellTable& table) {
  PaletteLanes lanes;
  LoadPaletteLanes(&lanes, table);
  DitherWaveRows<DiffuseSse2>(pixels, width, height, start, end, palette, lanes, table);
  return end;
}

}  // namespace mqx

#endif
