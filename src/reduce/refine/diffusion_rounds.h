// The palette refined for error diffusion. k-means places each entry at the
// mean of the colors nearest to it, inside the hull of the image's colors;
// under diffusion a pixel takes its entry by the color it carries (its own
// plus the error passed on to it), and colors near the hull's faces carry
// error that no entry absorbs. Each round remaps the image by damped
// diffusion (remap/indexes/sinks.h), follows the carried colors through the
// same arithmetic, and moves every entry to the rounded mean (2 * S + W) /
// (2 * W) of the colors carried onto it (a sink carries its own color); an
// entry that would repeat another stays where it was, or failing that takes
// the next free blue value above it. An image of more than
// DIFFUSION_SAMPLE_PIXELS pixels is followed on every n-th band of
// DIFFUSION_BAND_ROWS rows only (bands 0, n, 2n, ..., n the least that keeps
// the count of the image over n within the sample), each band on its own.
#ifndef MQX_REDUCE_REFINE_DIFFUSION_ROUNDS_H
#define MQX_REDUCE_REFINE_DIFFUSION_ROUNDS_H

#include <cstdint>

#include "frame/team.h"

namespace mqx {

constexpr int32_t DIFFUSION_ROUNDS = 2;
// Half of a 4 Mpx image: as good as all of it on the quality table, where a
// quarter lost 0.2 dB of blurred PSNR at 256 colors.
constexpr int64_t DIFFUSION_SAMPLE_PIXELS = int64_t{1} << 21;
constexpr int32_t DIFFUSION_BAND_ROWS = 16;

// Refines the k distinct entries of palette (0x00RRGGBB) for the width *
// height pixels, of which those of alpha 0 are transparent and all others
// opaque. Returns false when the heap refuses; palette is then unchanged.
// The rounds fill the span of team's stage in the progress word.
bool RefineForDiffusion(const uint32_t* pixels, int32_t width, int32_t height, uint32_t* palette,
                        int32_t k, const Team& team = Team{nullptr, 1});

}  // namespace mqx

#endif
