// The built-in demo picture: smooth gradients, a color wheel and fine detail,
// the kind of content where the choice of dither shows.
#ifndef MQX_TOOLS_DEMO_IMAGE_H
#define MQX_TOOLS_DEMO_IMAGE_H

#include "imageio/image_io.h"

namespace mqxtool {

constexpr int32_t kDemoWidth = 512;
constexpr int32_t kDemoHeight = 384;

// Fully opaque, kDemoWidth x kDemoHeight, the same on every run.
mqxio::Image MakeDemoImage();

}  // namespace mqxtool

#endif
