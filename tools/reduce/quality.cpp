// The quality scale and the error it is measured by.
#include "quality.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace mqxtool {
namespace {

bool ParseLevel(const std::string& text, int32_t* value) {
  // At most three digits keeps atoi far from overflow; leading zeros pass, so "007" is 7.
  if (text.empty() || text.size() > 3) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const int n = std::atoi(text.c_str());
  if (n > 100) return false;
  *value = n;
  return true;
}

}  // namespace

bool ParseQuality(const std::string& text, QualityRange* range) {
  // Parsed into a local first, so refused text leaves *range untouched.
  QualityRange parsed;
  const size_t dash = text.find('-');
  if (dash == std::string::npos) {
    // Splitting at the first dash leaves an empty part in "80-" and a stray dash in "60-80-90";
    // ParseLevel refuses both.
    if (!ParseLevel(text, &parsed.max)) return false;
  } else if (!ParseLevel(text.substr(0, dash), &parsed.min) ||
             !ParseLevel(text.substr(dash + 1), &parsed.max) || parsed.min > parsed.max) {
    return false;
  }
  *range = parsed;
  return true;
}

double QualityToMse(int32_t quality) {
  const double rest = 1.0 - static_cast<double>(quality) / 100.0;
  return 65025.0 * std::pow(rest, 6.0);
}

int32_t MseToQuality(double mse) {
  if (mse <= 0) return 100;
  int32_t q = static_cast<int32_t>(std::floor(100.0 * (1.0 - std::pow(mse / 65025.0, 1.0 / 6.0))));
  // Rounding in pow may land one off the scale's own test.
  while (q < 100 && QualityToMse(q + 1) >= mse) ++q;
  while (q > 0 && QualityToMse(q) < mse) --q;
  // An error above 65025 makes the root exceed 1 and q negative, hence the clamp.
  return q < 0 ? 0 : q;
}

void AddPaletteError(const uint32_t* pixels, const uint8_t* indexes, int64_t count,
                     const std::vector<uint32_t>& palette, ErrorSum* sum) {
  for (int64_t i = 0; i < count; ++i) {
    const uint32_t src = pixels[i];
    // Skipped pixels are not counted either, so they cannot dilute the mean.
    if ((src >> 24) == 0) continue;
    // The palette must cover the index of each pixel that gets here; nothing checks it.
    const uint32_t out = palette[indexes[i]];
    const double srcAlpha = static_cast<double>(src >> 24) / 255.0;
    const double outAlpha = static_cast<double>(out >> 24) / 255.0;
    for (int shift = 0; shift <= 16; shift += 8) {
      // Source 0x80FF0000 shown as 0xFFFF0000 gives red 128 - 255 = -127, adding 16129.
      const double d = static_cast<double>((src >> shift) & 0xFF) * srcAlpha -
                       static_cast<double>((out >> shift) & 0xFF) * outAlpha;
      sum->squares += d * d;
    }
    ++sum->pixels;
  }
}

}  // namespace mqxtool
