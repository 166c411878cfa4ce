// The nearest mode of mqxRemapIndexes: each matched pixel's index straight
// from the cell table (the memo of a small call), on the 32-bit pixels
// themselves, with no bitmap rows in between.
#ifndef MQX_REMAP_INDEXES_NEAREST_INDEXES_H
#define MQX_REMAP_INDEXES_NEAREST_INDEXES_H

#include <cstdint>

#include "frame/forms.h"
#include "palette/cells/cell_table.h"

namespace mqx {

// Whether a pixel is matched by color: alpha 255 or, with anyAlpha, any
// alpha but 0.
inline bool MatchedAlpha(uint32_t v, bool anyAlpha) {
  const uint32_t alpha = v >> 24;
  return anyAlpha ? alpha != 0 : alpha == 255;
}

// For the matched pixels among pixels[0 .. count-1]: indexes[k] =
// full[nearest], nearest being FindNearestColor's index under the table's
// palette. The other indexes are left as they are. Returns whether any
// pixel was not matched.
using NearestIndexesForm = bool (*)(const uint32_t* pixels, int32_t count, bool anyAlpha,
                                    const uint8_t* full, CellTable& table, uint8_t* indexes);
bool NearestIndexesScalar(const uint32_t* pixels, int32_t count, bool anyAlpha, const uint8_t* full,
                          CellTable& table, uint8_t* indexes);
// The cells, bytes and alpha tests of eight pixels in one step.
#if defined(MQX_HAVE_AVX2)
MQX_TARGET_AVX2 bool NearestIndexesAvx2(const uint32_t* pixels, int32_t count, bool anyAlpha,
                                        const uint8_t* full, CellTable& table, uint8_t* indexes);
#endif
extern const FormTable<NearestIndexesForm> NEAREST_INDEXES_FORMS;

// Indexes full[nearest] of one row of `width` host pixels in an MQX_BYTES_*
// layout without alpha (every pixel opaque, so every one is matched), row
// scratch holding width pixels: the layout read as mqxPixelsFromBytes reads
// it. The scalar form converts the row into scratch first; the AVX2 form
// reads RGB and RGBX rows as they are.
using NearestBytesRowForm = void (*)(const uint8_t* row, int32_t width, int32_t format,
                                     const uint8_t* full, CellTable& table, uint32_t* scratch,
                                     uint8_t* indexes);
void NearestBytesRowScalar(const uint8_t* row, int32_t width, int32_t format, const uint8_t* full,
                           CellTable& table, uint32_t* scratch, uint8_t* indexes);
#if defined(MQX_HAVE_AVX2)
MQX_TARGET_AVX2 void NearestBytesRowAvx2(const uint8_t* row, int32_t width, int32_t format,
                                         const uint8_t* full, CellTable& table, uint32_t* scratch,
                                         uint8_t* indexes);
#endif
extern const FormTable<NearestBytesRowForm> NEAREST_BYTES_ROW_FORMS;

// The same over [start, end) of an image, through the lookup that
// ChooseNearestLookup picks for end - start positions; *others tells
// whether any pixel was not matched. Returns false, with nothing written,
// when the heap refuses.
bool RemapNearestIndexes(const uint32_t* pixels, int32_t start, int32_t end, bool anyAlpha,
                         const uint8_t* full, int32_t length, const PalettePlanes& planes,
                         uint8_t* indexes, bool* others);

}  // namespace mqx

#endif
