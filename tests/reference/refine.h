// Plain model of the palette stage (mqxMakePalette without partial alpha):
// the exact colors when they fit, else the variance split of the census and
// weighted k-means whose assignment is the model's own FindNearestColor.
#ifndef MQX_TESTS_REFERENCE_REFINE_H
#define MQX_TESTS_REFERENCE_REFINE_H

#include <cstdint>
#include <vector>

namespace mqxref {

// The seeds of k boxes for the census colors / weights (n > k distinct).
std::vector<uint32_t> SplitSeeds(const std::vector<uint32_t>& colors,
                                 const std::vector<int32_t>& weights, int32_t k);

// The k-means refinement of palette over the census, in at most rounds
// rounds (0: the library's count for the census size).
void RefineByKMeans(const std::vector<uint32_t>& colors, const std::vector<int32_t>& weights,
                    std::vector<uint32_t>* palette, int32_t rounds = 0);

// The census of more than 2^21 colors as the refinement takes it: one entry
// per 5-bit cell (red, green, blue >> 3) in cell order, the rounded mean of
// its pixels, weighing their number.
void CoarseCensus(const std::vector<uint32_t>& colors, const std::vector<int32_t>& weights,
                  std::vector<uint32_t>* cellColors, std::vector<int32_t>* cellWeights);

// The rounds for error diffusion: each entry of palette (0x00RRGGBB) to the
// mean of the colors that damped diffusion of the width * height pixels
// carries onto it.
void RefineForDiffusion(const std::vector<uint32_t>& pixels, int32_t width, int32_t height,
                        std::vector<uint32_t>* palette);

// The whole stage: entries 0xAARRGGBB, a 0x00000000 entry first when alpha-0
// pixels share the image with others (and maxColors > 1); with diffusion,
// the refined entries tuned for it (mqxMakePalette's MQX_PALETTE_DITHER);
// for more than 2^21 colors, 12 rounds over the coarse census and no tuning.
std::vector<uint32_t> MakePalette(const std::vector<uint32_t>& pixels, int32_t maxColors);
std::vector<uint32_t> MakePalette(const std::vector<uint32_t>& pixels, int32_t width,
                                  int32_t height, int32_t maxColors, bool diffusion);

}  // namespace mqxref

#endif
