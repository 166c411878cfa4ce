// MakeDemoImage: a hue-by-brightness field, a color wheel on a gray ramp, a
// zone plate and a strip of one-pixel lines.
#include "demo_image.h"

#include <algorithm>
#include <cmath>

namespace mqxtool {
namespace {

constexpr double kPi = 3.14159265358979323846;

uint32_t Argb(double r, double g, double b) {
  auto channel = [](double v) {
    return static_cast<uint32_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5);
  };
  return 0xFF000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
}

// Hue 0..1, saturation and value 0..1.
uint32_t FromHsv(double h, double s, double v) {
  const double f = (h - std::floor(h)) * 6.0;
  const int sector = static_cast<int>(f) % 6;
  const double t = f - std::floor(f);
  const double p = v * (1 - s), q = v * (1 - s * t), u = v * (1 - s * (1 - t));
  switch (sector) {
    case 0:
      return Argb(v, u, p);
    case 1:
      return Argb(q, v, p);
    case 2:
      return Argb(p, v, u);
    case 3:
      return Argb(p, q, v);
    case 4:
      return Argb(u, p, v);
    default:
      return Argb(v, p, q);
  }
}

}  // namespace

mqxio::Image MakeDemoImage() {
  mqxio::Image image;
  // A few hundred kilobytes; without them the demo writes nothing.
  if (!image.pixels.Allocate(size_t{kDemoWidth} * kDemoHeight)) return image;
  image.width = kDemoWidth;
  image.height = kDemoHeight;
  std::fill(image.pixels.begin(), image.pixels.end(), 0xFF000000u);
  const int32_t split = 320;  // the left field and the wheel
  for (int32_t y = 0; y < kDemoHeight; ++y) {
    for (int32_t x = 0; x < kDemoWidth; ++x) {
      uint32_t& p = image.pixels[static_cast<size_t>(y) * kDemoWidth + static_cast<size_t>(x)];
      if (y < 256 && x < split) {
        // Hue across, from deep shade at the top to pastel at the bottom.
        const double t = y / 255.0;
        const double value = std::min(1.0, 0.15 + 1.7 * t);
        const double saturation = std::min(1.0, 2.0 - 1.8 * t);
        p = FromHsv(static_cast<double>(x) / split, saturation, value);
      } else if (y < 256) {
        // A color wheel on a vertical gray ramp.
        const double cx = split + 96, cy = 128;
        const double dx = x - cx, dy = y - cy, r = std::sqrt(dx * dx + dy * dy);
        if (r <= 88) {
          const double hue = (std::atan2(dy, dx) + kPi) / (2 * kPi);
          p = FromHsv(hue, r / 88.0, 1.0);
        } else {
          const double g = y / 255.0;
          p = Argb(g, g, g);
        }
      } else if (y < 320) {
        if (x < 256) {
          // A zone plate: rings that get finer outward, alias-prone detail.
          const double dx = x - 128.0, dy = y - 288.0;
          const double v = 0.5 + 0.5 * std::cos((dx * dx + dy * dy) * kPi / 256.0);
          p = Argb(v, 0.35 + 0.5 * v, 1.0 - 0.6 * v);
        } else {
          // A horizontal sky-to-sunset ramp: smooth, and hard for few colors.
          const double t = (x - 256) / 255.0;
          p = Argb(0.2 + 0.8 * t, 0.3 + 0.4 * t, 0.8 - 0.6 * t);
        }
      } else {
        // One-pixel lines and checks of increasing period over a warm ramp.
        const int period = 1 + x / 128;
        const bool ink = ((x / period) + (y / period)) % 2 == 0;
        const double t = (y - 320) / 63.0;
        p = ink ? Argb(0.1, 0.1, 0.2 + 0.3 * t) : Argb(1.0, 0.85 - 0.4 * t, 0.4 + 0.3 * t);
      }
    }
  }
  return image;
}

}  // namespace mqxtool
