// The palette in order of brightness, and the run of it each filter keeps.
#include "palette/search/partner_sorted.h"

#include <algorithm>
#include <cstring>

#include "palette/search/partner.h"

namespace mqx {

// Sorts the palette indexes by brightness and copies the channel bytes into that order, so that
// the entries a filter keeps lie side by side. Only the pointer to planes is kept, not a copy, so
// planes must stay alive and unchanged while s is searched.
void PrepareSortedPartnerPlanes(SortedPartnerPlanes* s, const PalettePlanes* planes,
                                int32_t paletteLength) {
  s->planes = planes;
  s->paletteLength = paletteLength;
  uint8_t order[PALETTE_CAPACITY];
  for (int32_t i = 0; i < paletteLength; ++i) order[i] = static_cast<uint8_t>(i);
  std::sort(order, order + paletteLength, [&](uint8_t a, uint8_t b) {
    const int32_t ma = planes->magnitude[a], mb = planes->magnitude[b];
    // std::sort is not stable; the index as second key fixes the order of equally bright entries.
    return ma != mb ? ma < mb : a < b;
  });
  // Positions past paletteLength are still read by whole-block vector loads, so they are given a
  // defined value.
  std::memset(s->red, 0, sizeof s->red);
  std::memset(s->green, 0, sizeof s->green);
  std::memset(s->blue, 0, sizeof s->blue);
  std::memset(s->index, 0, sizeof s->index);
  for (int32_t k = 0; k < paletteLength; ++k) {
    const int32_t i = order[k];
    s->red[k] = planes->red[i];
    s->green[k] = planes->green[i];
    s->blue[k] = planes->blue[i];
    s->index[k] = order[k];
    s->position[i] = static_cast<uint8_t>(k);
  }
  // Runs of equal magnitude share their bounds.
  for (int32_t k = 0; k < paletteLength;) {
    int32_t end = k + 1;
    const int32_t m = planes->magnitude[order[k]];
    while (end < paletteLength && planes->magnitude[order[end]] == m) ++end;
    for (int32_t j = k; j < end; ++j) {
      // With sorted magnitudes 5, 9, 9, 20, both entries of 9 get firstAtLeast 1 and endAtMost 3:
      // a brighter pixel scans positions 1 to 3, any other 0 to 2. The end can be 256, which a
      // byte could not hold.
      s->firstAtLeast[order[j]] = static_cast<uint16_t>(k);
      s->endAtMost[order[j]] = static_cast<uint16_t>(end);
    }
    k = end;
  }
}

namespace {

// Leaves the sorted arrays unset, which is enough for PartnerInIndexOrder, as it reads only these
// two fields.
void RecordPartnerPlanes(SortedPartnerPlanes* s, const PalettePlanes* planes,
                         int32_t paletteLength) {
  s->planes = planes;
  s->paletteLength = paletteLength;
}

// A search of the planes in index order, through the sorted planes' record.
template <PartnerColorForm FIND>
int32_t PartnerInIndexOrder(const SortedPartnerPlanes& s, int32_t mR, int32_t mG, int32_t mB,
                            int32_t red, int32_t green, int32_t blue, int32_t nearest) {
  return FIND(*s.planes, mR, mG, mB, red, green, blue, s.paletteLength, nearest);
}

const ManyPartnersForm MANY_PARTNERS_SCALAR = {RecordPartnerPlanes,
                                               PartnerInIndexOrder<FindPartnerColorScalar>};
#if defined(MQX_HAVE_SSE2)
const ManyPartnersForm MANY_PARTNERS_SSE2 = {RecordPartnerPlanes,
                                             PartnerInIndexOrder<FindPartnerColorSse2>};
#endif
#if defined(MQX_HAVE_AVX2)
// This find reads the sorted arrays, so it must follow its own prepare; after RecordPartnerPlanes
// they would hold nothing usable.
const ManyPartnersForm MANY_PARTNERS_AVX2 = {PrepareSortedPartnerPlanes,
                                             FindPartnerColorSortedAvx2};
#endif

}  // namespace

const FormTable<const ManyPartnersForm*> MANY_PARTNERS_FORMS = MakeForms<const ManyPartnersForm*>(
    &MANY_PARTNERS_SCALAR, MQX_SSE2_FORM(&MANY_PARTNERS_SSE2), MQX_AVX2_FORM(&MANY_PARTNERS_AVX2));

}  // namespace mqx
