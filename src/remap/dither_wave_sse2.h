// The wavefront of error diffusion in a large call: several rows at once
// through the cell table, the four-neighbor update of an inner pixel in one
// branch-free vector step. The body of the SSE2 and AVX2 forms, which differ
// only in that update (a Form type with a static Diffuse).
#ifndef MQX_REMAP_DITHER_WAVE_SSE2_H
#define MQX_REMAP_DITHER_WAVE_SSE2_H

#include <cstddef>
#include <cstdint>

#include "frame/cpu.h"

#if defined(MQX_HAVE_SSE2)
#include <emmintrin.h>

#include "palette/cells/cell_table.h"
#include "remap/dither_error.h"

namespace mqx {

// The four neighbors [below-left, below, below-right, right] of a pixel, as
// one vector of pixels, each updated exactly as PassError updates it: in
// 16-bit lanes per channel, the distance test on all four, the rounded shares
// ErrorShare (same arithmetic), and the clamp to 0..255 by packing with
// unsigned saturation. Lanes that fail a test keep their value. own and err
// hold the pixel's B G R 0 and its error, twice each, in 16-bit lanes.
inline __m128i DiffuseToNeighbors(__m128i n, __m128i own, __m128i err, int32_t distance) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i nLo = _mm_unpacklo_epi8(n, zero);  // below-left, below: B G R A each
  const __m128i nHi = _mm_unpackhi_epi8(n, zero);  // below-right, right
  const __m128i colorLanes = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
  const __m128i dLo = _mm_and_si128(_mm_sub_epi16(nLo, own), colorLanes);
  const __m128i dHi = _mm_and_si128(_mm_sub_epi16(nHi, own), colorLanes);
  // madd: [B^2 + G^2, R^2] per pixel; add the pair, then gather the four sums.
  const __m128i sLo = _mm_madd_epi16(dLo, dLo), sHi = _mm_madd_epi16(dHi, dHi);
  const __m128i pLo = _mm_add_epi32(sLo, _mm_shuffle_epi32(sLo, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m128i pHi = _mm_add_epi32(sHi, _mm_shuffle_epi32(sHi, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m128i dn = _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(pLo), _mm_castsi128_ps(pHi), _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i transparent =
      _mm_cmpeq_epi32(_mm_and_si128(n, _mm_set1_epi32(static_cast<int32_t>(ALPHA_MASK))), zero);
  const __m128i keep = _mm_or_si128(transparent, _mm_cmpgt_epi32(dn, _mm_set1_epi32(distance)));
  // Shares for the weights 3, 5 (below-left, below) and 1, 7 (below-right, right).
  const __m128i tLo = _mm_mullo_epi16(err, _mm_setr_epi16(3, 3, 3, 0, 5, 5, 5, 0));
  const __m128i tHi = _mm_mullo_epi16(err, _mm_setr_epi16(1, 1, 1, 0, 7, 7, 7, 0));
  const __m128i eight = _mm_set1_epi16(8);
  const __m128i shareLo =
      _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(tLo, eight), _mm_srai_epi16(tLo, 15)), 4);
  const __m128i shareHi =
      _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(tHi, eight), _mm_srai_epi16(tHi, 15)), 4);
  const __m128i updated =
      _mm_packus_epi16(_mm_add_epi16(nLo, shareLo), _mm_add_epi16(nHi, shareHi));
  return _mm_or_si128(_mm_and_si128(keep, n), _mm_andnot_si128(keep, updated));
}

// Where a row's pass stands, for both vector forms.
struct RowPlace {
  uint32_t* line;
  uint32_t* below;
  bool hasBelow;
  int32_t last;      // width - 1
  int32_t innerEnd;  // inner pixels read below[x - 1 .. x + 2]: 0 < x < innerEnd
  uint32_t v;        // line[x] as it stands before step x
};

inline void PlaceRow(RowPlace& c, uint32_t* pixels, int32_t width, int32_t height, int32_t row,
                     int32_t firstColumn) {
  c.line = pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
  c.below = c.line + width;
  c.hasBelow = row < height - 1;
  c.last = width - 1;
  c.innerEnd = c.hasBelow ? c.last - 1 : 0;
  c.v = c.line[firstColumn];
}

// The palette's channels as 16-bit lanes, for the error of a pixel.
struct PaletteLanes {
  alignas(16) int16_t bgr0[PALETTE_CAPACITY][4];  // blue, green, red, 0
};

// The rows of a large call. The lookup is the cell table's, and an inner
// pixel keeps its below-left and below neighbors in a register from the step
// before (the step that last changed them), so that no load waits on the
// stores of the step just done: each step stores only its below-left
// neighbor, which no later step of the row touches.
struct WaveCursor : RowPlace {
  __m128i carry;  // inner steps: below[x - 1], below[x] in the low half
};

inline WaveCursor StartWave(uint32_t* pixels, int32_t width, int32_t height, int32_t row,
                            int32_t firstColumn) {
  WaveCursor c;
  PlaceRow(c, pixels, width, height, row, firstColumn);
  c.carry = _mm_setzero_si128();
  if (firstColumn > 0 && firstColumn < c.innerEnd) {
    c.carry = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.below + firstColumn - 1));
  }
  return c;
}

// A pixel at either end of the row, through memory as in the plain form.
inline void StepBorder(WaveCursor& c, int32_t x, const uint32_t* palette, CellTable& table) {
  const uint32_t v = c.v;
  if ((v & ALPHA_MASK) != 0) {
    const uint32_t rgb = v & 0xFFFFFFu;
    const int32_t index = CellTableNearest(table, rgb);
    c.line[x] = (v & ALPHA_MASK) | palette[index];
    const PixelError e = ErrorOf(*table.planes, rgb, index);
    if (e.distance != 0) PassToNeighbors(c.line, c.below, c.hasBelow, x, c.last, e);
  }
  if (x < c.last) c.v = c.line[x + 1];
  // The next step is inner: it takes its two below neighbors from here.
  if (x + 1 < c.innerEnd) {
    c.carry = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.below + x));
  }
}

// The four-neighbor update of an inner step, in each vector form: n the
// neighbors, own16 and e16 the pixel's B G R A and error in the low 16-bit
// lanes, sum the error's squared length in the low 32-bit lane (also in
// distance).
struct DiffuseSse2 {
  static __m128i Diffuse(__m128i n, __m128i own16, __m128i e16, __m128i, int32_t distance) {
    return DiffuseToNeighbors(n, _mm_unpacklo_epi64(own16, own16), _mm_unpacklo_epi64(e16, e16),
                              distance);
  }
};

// An inner pixel: the four neighbors [below-left, below, below-right, right]
// updated as DiffuseToNeighbors does, the error taken in 16-bit lanes from the
// pixel and the palette lanes.
template <typename Form, bool MAY_END_INNER = true>
inline void StepInner(WaveCursor& c, int32_t x, const uint32_t* palette, const PaletteLanes& lanes,
                      CellTable& table) {
  const __m128i zero = _mm_setzero_si128();
  const uint32_t v = c.v;
  const uint32_t right = c.line[x + 1];
  // Two pixels on, the color lacks only its left neighbor's share and some
  // of the row above's: most likely its byte is the one that step will want.
  CellTablePrefetch(table, c.line[x + 2]);
  const __m128i belowRight = _mm_cvtsi32_si128(static_cast<int32_t>(c.below[x + 1]));
  const __m128i n = _mm_unpacklo_epi64(
      c.carry, _mm_unpacklo_epi32(belowRight, _mm_cvtsi32_si128(static_cast<int32_t>(right))));
  __m128i result = n;
  if ((v & ALPHA_MASK) != 0) {
    const int32_t index = CellTableNearest(table, v);
    c.line[x] = (v & ALPHA_MASK) | palette[index];
    const __m128i own16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(v)), zero);
    const __m128i e16 = _mm_and_si128(
        _mm_sub_epi16(own16, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lanes.bgr0[index]))),
        _mm_setr_epi16(-1, -1, -1, 0, 0, 0, 0, 0));
    const __m128i squares = _mm_madd_epi16(e16, e16);  // [B^2 + G^2, R^2, 0, 0]
    const __m128i sum = _mm_add_epi32(squares, _mm_shuffle_epi32(squares, 0x55));
    const int32_t distance = _mm_cvtsi128_si32(sum);
    if (distance != 0) result = Form::Diffuse(n, own16, e16, sum, distance);
  }
  // below-left is final; below and below-right move on in the register.
  c.below[x - 1] = static_cast<uint32_t>(_mm_cvtsi128_si32(result));
  c.carry = _mm_srli_si128(result, 4);
  c.v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(result, 3)));
  // The next step is a border one: it works on memory.
  if (MAY_END_INNER && x + 1 == c.innerEnd) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c.below + x), c.carry);
  }
}

template <typename Form>
inline void StepWave(WaveCursor& c, int32_t x, const uint32_t* palette, const PaletteLanes& lanes,
                     CellTable& table) {
  if (x > 0 && x < c.innerEnd) {
    StepInner<Form>(c, x, palette, lanes, table);
  } else {
    StepBorder(c, x, palette, table);
  }
}

// Rows row .. row + ROWS_AT_ONCE - 1 from column 0, as a wavefront: a
// pixel's color waits on its left neighbor's error, so one row alone runs at
// the latency of that chain; several rows run side by side, each three pixels
// behind the row above. Pixel x of a row takes shares only from pixels x - 1
// .. x + 1 of the row above and from its left neighbor, and the row above is
// past x + 1 before the row below reaches x, so every pixel receives the same
// shares in the same order as row after row, and every value read is the
// same. Three pixels, not two: a step reads its right neighbor, which the
// row above's step of the same time would still be writing at a lag of two,
// so that the rows' chains waited on each other. With ROWS_AT_ONCE and
// WAVE_LAG changed, bench/run's mqxDitherImage/photo cases (or
// mqx_bench_forms DitherCellRows) compare other shapes: four rows three apart
// beat three rows two apart by 1.2x there; more rows or a longer lag gained
// nothing, two rows lost 0.8x.
constexpr int32_t ROWS_AT_ONCE = 4;
constexpr int32_t WAVE_LAG = 3;

// The steps of time t: row k at column t - WAVE_LAG k, where that column lies in the row.
template <typename Form, int32_t K>
inline void StepRowsAt(int32_t t, WaveCursor* c, uint32_t* pixels, int32_t width, int32_t height,
                       int32_t row, const uint32_t* palette, const PaletteLanes& lanes,
                       CellTable& table) {
#pragma GCC unroll 8
  for (int32_t k = 0; k < K; ++k) {
    const int32_t x = t - WAVE_LAG * k;
    if (x < 0 || x >= width) continue;
    // A row's first pixel is read once the row above has passed its shares.
    if (x == 0) c[k] = StartWave(pixels, width, height, row + k, 0);
    StepWave<Form>(c[k], x, palette, lanes, table);
  }
}

template <typename Form, int32_t K>
inline void DitherRowsAtOnce(uint32_t* pixels, int32_t width, int32_t height, int32_t row,
                             const uint32_t* palette, const PaletteLanes& lanes, CellTable& table) {
  WaveCursor c[K] = {};
  const int32_t started = WAVE_LAG * (K - 1);  // the step at which the last row begins
  const int32_t steps = width + started;
  int32_t t = 0;
  for (; t <= started && t < steps; ++t) {
    StepRowsAt<Form, K>(t, c, pixels, width, height, row, palette, lanes, table);
  }
  // Every row at an inner pixel short of its last one: no test at all.
  int32_t innerEnd = c[0].innerEnd;
  for (int32_t k = 1; k < K; ++k) innerEnd = c[k].innerEnd < innerEnd ? c[k].innerEnd : innerEnd;
  for (; t + 1 < innerEnd; ++t) {
#pragma GCC unroll 8
    for (int32_t k = 0; k < K; ++k) {
      StepInner<Form, false>(c[k], t - WAVE_LAG * k, palette, lanes, table);
    }
  }
  // Every row inside its columns: no test of the columns.
  for (; t < width; ++t) {
#pragma GCC unroll 8
    for (int32_t k = 0; k < K; ++k) {
      StepWave<Form>(c[k], t - WAVE_LAG * k, palette, lanes, table);
    }
  }
  for (; t < steps; ++t) {
    StepRowsAt<Form, K>(t, c, pixels, width, height, row, palette, lanes, table);
  }
}

template <typename Form>
inline void DitherOneRow(uint32_t* pixels, int32_t width, int32_t height, int32_t row,
                         int32_t firstColumn, const uint32_t* palette, const PaletteLanes& lanes,
                         CellTable& table) {
  WaveCursor c = StartWave(pixels, width, height, row, firstColumn);
  for (int32_t x = firstColumn; x < width; ++x) StepWave<Form>(c, x, palette, lanes, table);
}

template <typename Form>
inline void DitherWaveRows(uint32_t* pixels, int32_t width, int32_t height, int32_t start,
                           int32_t end, const uint32_t* palette, const PaletteLanes& lanes,
                           CellTable& table) {
  int32_t row = start / width;
  const int32_t endRow = end / width;
  if (start % width != 0) {
    DitherOneRow<Form>(pixels, width, height, row++, start % width, palette, lanes, table);
  }
  for (; row + ROWS_AT_ONCE <= endRow; row += ROWS_AT_ONCE) {
    DitherRowsAtOnce<Form, ROWS_AT_ONCE>(pixels, width, height, row, palette, lanes, table);
  }
  for (; row < endRow; ++row) {
    DitherOneRow<Form>(pixels, width, height, row, 0, palette, lanes, table);
  }
}

inline void LoadPaletteLanes(PaletteLanes* lanes, const CellTable& table) {
  const PalettePlanes& p = *table.planes;
  for (int32_t i = 0; i < table.paletteLength; ++i) {
    lanes->bgr0[i][0] = p.blue[i];
    lanes->bgr0[i][1] = p.green[i];
    lanes->bgr0[i][2] = p.red[i];
    lanes->bgr0[i][3] = 0;
  }
}

}  // namespace mqx

#endif
#endif
