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

// The k-means refinement of palette over the census.
void RefineByKMeans(const std::vector<uint32_t>& colors, const std::vector<int32_t>& weights,
                    std::vector<uint32_t>* palette);

// The whole stage: entries 0xAARRGGBB, a 0x00000000 entry first when alpha-0
// pixels share the image with others (and maxColors > 1).
std::vector<uint32_t> MakePalette(const std::vector<uint32_t>& pixels, int32_t maxColors);

}  // namespace mqxref

#endif
