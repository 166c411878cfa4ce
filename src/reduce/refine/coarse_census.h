// The census of an image of millions of colors, made smaller for the
// refinement: each color's 5-bit cell (red, green, blue >> 3) becomes one
// entry, the rounded mean (2 * S + W) / (2 * W) of its W pixels, weight W,
// in cell order. The variance split and k-means then work on at most 2^15
// entries instead of one per color: on noise, listing millions of colors and
// searching each of them in every round was most of the palette stage, and
// a cell's pixels lie within 7 of its mean in each channel, below the
// spacing of 256 entries over millions of colors.
#ifndef MQX_REDUCE_REFINE_COARSE_CENSUS_H
#define MQX_REDUCE_REFINE_COARSE_CENSUS_H

#include <cstdint>

namespace mqx {

// Images of more colors than this get the coarse census; the photographs of
// the quality table have at most a seventh of it.
constexpr int32_t COARSE_CENSUS_ABOVE = int32_t{1} << 21;
// k-means rounds over a coarse census. On the 2048 x 2048 noise image 12
// rounds reach 26.72 dB (8: 26.65, 24: 26.79; the whole census in its 4
// rounds: 26.66) in half the time of 24; 6-bit cells reached 26.71 in 8
// rounds, at twice the time, as every round fills every cell of the search.
constexpr int32_t COARSE_CENSUS_ROUNDS = 12;

// The coarse census straight from count pixels (alpha ignored), skipping the
// census list, for images of more than COARSE_CENSUS_ABOVE distinct colors
// that look like noise (nearly all of a sample of pixels distinct): writes
// it to colors and weights and returns its size (at most 2^15). colors (room
// for count entries) is also the working store of its sort, and holds
// nothing of use when the result is not above 0. Returns 0 for other images,
// -1 when the heap refuses.
int32_t CoarseCensus(const uint32_t* pixels, int32_t count, uint32_t* colors, int32_t* weights);

// The same coarse census from the census list colors[0..n-1] / weights
// (weights >= 1), written over it; for the images of that many colors that
// CoarseCensus leaves alone. Returns its size, 0 when the heap refuses (the
// list then unchanged).
int32_t CoarsenCensus(uint32_t* colors, int32_t* weights, int32_t n);

}  // namespace mqx

#endif
