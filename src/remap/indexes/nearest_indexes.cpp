// The plain nearest-index pass, the table of its forms, and the choice of
// lookup.
#include "remap/indexes/nearest_indexes.h"

#include <climits>

#include "mqxReduce.h"
#include "palette/lookup.h"
#include "palette/memo/nearest_cache.h"

namespace mqx {

// Turns pixels into palette index bytes by nearest color. RemapNearestIndexes picks between two
// lookups by the number of positions: a cell table, run through the active entry of
// NEAREST_INDEXES_FORMS, or a cache queried pixel by pixel. Either yields a position among the
// matched colors, which full translates into a palette index. The row form converts host bytes
// into scratch and then runs the same scalar loop.
bool NearestIndexesScalar(const uint32_t* pixels, int32_t count, bool anyAlpha, const uint8_t* full,
                          CellTable& table, uint8_t* indexes) {
  bool others = false;
  for (int32_t k = 0; k < count; ++k) {
    const uint32_t v = pixels[k];
    if (MatchedAlpha(v, anyAlpha)) {
      indexes[k] = full[CellTableNearest(table, v)];
    } else {
      others = true;
    }
  }
  return others;
}

const FormTable<NearestIndexesForm> NEAREST_INDEXES_FORMS =
    MakeForms<NearestIndexesForm>(NearestIndexesScalar, nullptr, MQX_AVX2_FORM(NearestIndexesAvx2));

void NearestBytesRowScalar(const uint8_t* row, int32_t width, int32_t format, const uint8_t* full,
                           CellTable& table, uint32_t* scratch, uint8_t* indexes) {
  // One row: its stride is never used.
  mqxPixelsFromBytes(row, width, 1, INT32_MAX, format, -1, 0, scratch);
  // The result can be dropped: these layouts have no alpha, so no pixel is left unmatched.
  NearestIndexesScalar(scratch, width, true, full, table, indexes);
}

const FormTable<NearestBytesRowForm> NEAREST_BYTES_ROW_FORMS = MakeForms<NearestBytesRowForm>(
    NearestBytesRowScalar, nullptr, MQX_AVX2_FORM(NearestBytesRowAvx2));

bool RemapNearestIndexes(const uint32_t* pixels, int32_t start, int32_t end, bool anyAlpha,
                         const uint8_t* full, int32_t length, const PalettePlanes& planes,
                         uint8_t* indexes, bool* others) {
  const int64_t positions = int64_t{end} - start;
  if (ChooseNearestLookup(positions) == LOOKUP_CELL_TABLE) {
    CellTable table;
    // Leaving here or at the cache's failure, *others has not been set, so a caller may read it
    // only after true.
    if (!ObtainCellTable(&table, &planes, length, positions)) return false;
    *others = NEAREST_INDEXES_FORMS.Active()(pixels + start, end - start, anyAlpha, full, table,
                                             indexes + start);
    ReleaseCellTable(&table);
    return true;
  }
  NearestIndexCache cache;
  if (!ObtainNearestIndexCache(&cache, &planes, positions, length)) return false;
  *others = false;
  // Here k is the absolute position, while the table form counts from 0 on pointers already moved
  // by start; both fill indexes[start .. end-1].
  for (int32_t k = start; k < end; ++k) {
    const uint32_t v = pixels[k];
    if (MatchedAlpha(v, anyAlpha)) {
      indexes[k] = full[LookupNearestIndex(cache, v & 0xFFFFFFu)];
    } else {
      *others = true;
    }
  }
  ReleaseNearestIndexCache(&cache);
  return true;
}

}  // namespace mqx
