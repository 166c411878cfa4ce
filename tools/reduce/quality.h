// --quality MIN-MAX: the fewest palette colors whose result reaches MAX, and
// a refusal when even the most allowed cannot reach MIN.
//
// Quality q (0 to 100) stands for a root mean squared error per channel of at
// most 255 x (1 - q / 100)^3 levels, that is a mean squared error of
// 65025 x (1 - q / 100)^6: 100 is exact, 90 an error of 0.26 (60 dB PSNR), 80
// of 2.0 (42 dB), 70 of 6.9 (31 dB), 60 of 16 (24 dB), 0 anything. The error
// is the palette's: every pixel that is not fully transparent against its
// nearest entry (no dither), in color premultiplied by alpha, as --stats
// measures PSNR.
#ifndef MQX_TOOLS_QUALITY_H
#define MQX_TOOLS_QUALITY_H

#include <cstdint>
#include <string>
#include <vector>

namespace mqxtool {

struct QualityRange {
  int32_t min = 0, max = 100;
};

// Parses "MIN-MAX" or "MAX" (then MIN is 0), 0 <= MIN <= MAX <= 100.
bool ParseQuality(const std::string& text, QualityRange* range);

// The mean squared error that quality q allows, and the quality of an error
// (the largest whole q that allows it).
double QualityToMse(int32_t quality);
int32_t MseToQuality(double mse);

// Squared errors summed per channel, and the pixels they are of.
struct ErrorSum {
  double squares = 0;
  int64_t pixels = 0;
  // The mean squared error per channel; 0 with no pixel.
  double Mse() const { return pixels > 0 ? squares / (3.0 * static_cast<double>(pixels)) : 0.0; }
};

// Adds the error of count pixels (0xAARRGGBB) each shown as entry indexes[i]
// of palette, over the pixels of alpha above 0, in premultiplied color.
void AddPaletteError(const uint32_t* pixels, const uint8_t* indexes, int64_t count,
                     const std::vector<uint32_t>& palette, ErrorSum* sum);

}  // namespace mqxtool

#endif
