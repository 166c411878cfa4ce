// FindPartnerColor over the palette sorted by brightness, for calls that
// search many colors. The brightness filter keeps the entries at least as
// bright as the nearest one (a pixel brighter than it) or at most as bright
// (any other pixel): in order of squared magnitude that is one run of
// positions, about half the palette, and only that run is scanned.
//
// Why it is exact: the plain scan's answer depends only on the filtered
// entries at the smallest distance, taken in index order (the first of them,
// then each later one by the tie rule; an exact match ends the scan on the
// first). The run holds exactly the filtered entries plus the nearest one,
// which is masked off; the entries at the minimum are gathered from it and
// walked in index order.
#ifndef MQX_PALETTE_SEARCH_PARTNER_SORTED_H
#define MQX_PALETTE_SEARCH_PARTNER_SORTED_H

#include <cstdint>

#include "frame/forms.h"
#include "palette/search/planes.h"

namespace mqx {

// Vector loads read up to one block of sixteen past the last position.
constexpr int32_t SORTED_PLANES_CAPACITY = PALETTE_CAPACITY + 16;

struct SortedPartnerPlanes {
  const PalettePlanes* planes;  // the palette in index order, magnitudes loaded
  int32_t paletteLength;
  // The entries by ascending squared magnitude, equal ones by index.
  alignas(16) uint8_t red[SORTED_PLANES_CAPACITY];
  alignas(16) uint8_t green[SORTED_PLANES_CAPACITY];
  alignas(16) uint8_t blue[SORTED_PLANES_CAPACITY];
  uint8_t index[SORTED_PLANES_CAPACITY];  // palette index at each position
  uint8_t position[PALETTE_CAPACITY];     // position of each palette index
  // Per palette index n, the run of positions its filter keeps: from
  // firstAtLeast[n] to the end for a brighter pixel, from 0 to
  // endAtMost[n] - 1 otherwise.
  uint16_t firstAtLeast[PALETTE_CAPACITY];
  uint16_t endAtMost[PALETTE_CAPACITY];
};

// planes must hold the planes and squared magnitudes of the palette.
void PrepareSortedPartnerPlanes(SortedPartnerPlanes* sorted, const PalettePlanes* planes,
                                int32_t paletteLength);

// FindPartnerColorScalar's index for the same arguments; only where the
// processor has AVX2.
MQX_TARGET_AVX2 int32_t FindPartnerColorSortedAvx2(const SortedPartnerPlanes& sorted, int32_t mR,
                                                   int32_t mG, int32_t mB, int32_t red,
                                                   int32_t green, int32_t blue, int32_t nearest);

// The partner search of a call that searches many colors: prepare once for
// the call, then find for each color, with FindPartnerColorScalar's index.
// The AVX2 form scans the palette sorted by brightness; the other levels
// scan it in index order, and their prepare only records the planes.
struct ManyPartnersForm {
  void (*prepare)(SortedPartnerPlanes* sorted, const PalettePlanes* planes, int32_t paletteLength);
  int32_t (*find)(const SortedPartnerPlanes& sorted, int32_t mR, int32_t mG, int32_t mB,
                  int32_t red, int32_t green, int32_t blue, int32_t nearest);
};
extern const FormTable<const ManyPartnersForm*> MANY_PARTNERS_FORMS;

}  // namespace mqx

#endif
