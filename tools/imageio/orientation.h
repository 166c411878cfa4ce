// Turning decoded pixels upright as their EXIF orientation says.
#ifndef MQX_TOOLS_ORIENTATION_H
#define MQX_TOOLS_ORIENTATION_H

#include "image_io.h"

namespace mqxio {

// Applies image->metadata.orientation (1 to 8) to the pixels and sets it to
// 1; orientations 5 to 8 swap width and height (and the pHYs densities).
// kNoMemory when the turned copy that 5 to 8 need cannot be allocated; the
// image is then unchanged.
IoStatus ApplyOrientation(Image* image);

}  // namespace mqxio

#endif
