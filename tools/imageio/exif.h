// The one EXIF field the host needs: the orientation of the picture.
#ifndef MQX_TOOLS_EXIF_H
#define MQX_TOOLS_EXIF_H

#include <cstddef>
#include <cstdint>

namespace mqxio {

// The Orientation tag (0x0112) of the first IFD of a TIFF structure (the
// body of a JPEG APP1 "Exif" segment after its 6-byte name), 1 to 8; 1
// (upright) when it is missing, out of range or the data is malformed.
int ExifOrientation(const uint8_t* tiff, size_t size);

}  // namespace mqxio

#endif
