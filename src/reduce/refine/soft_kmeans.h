// The palette of an image with partial alpha: a variance split of the
// census in premultiplied color and alpha, refined by weighted k-means.
//
// As for the opaque palette (kmeans.h), with these differences:
//   - points and distances are those of premultiplied.h;
//   - a census color of alpha 255 is assigned among the palette's entries
//     of alpha 255 when it has any, as remapping matches opaque pixels;
//   - a cluster's entry has the rounded mean alpha a = (2 * Sa + W) / (2 * W)
//     and, per channel, the alpha-weighted rounded mean color
//     (2 * Sac + Sa) / (2 * Sa) (Sa = sum w * a, Sac = sum w * a * c); an
//     entry of alpha 0 is 0x00000000;
//   - at most max(4, min(24, 2^22 / n)) rounds.
#ifndef MQX_REDUCE_REFINE_SOFT_KMEANS_H
#define MQX_REDUCE_REFINE_SOFT_KMEANS_H

#include <cstdint>

namespace mqx {

// Writes k entries 0xAARRGGBB to palette for the census colors[0..n-1]
// (distinct values, weights >= 1), n > k. Returns false when the heap refuses.
bool SoftRefinedPalette(const uint32_t* colors, const int32_t* weights, int32_t n, int32_t k,
                        uint32_t* palette);

}  // namespace mqx

#endif
