// Palette files for --palette: a GIMP .gpl palette or the palette of an
// indexed PNG.
#ifndef MQX_TOOLS_PALETTE_FILE_H
#define MQX_TOOLS_PALETTE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/image_io.h"

namespace mqxtool {

// Reads 1 to 256 entries 0xAARRGGBB (alpha 255 for .gpl colors, from tRNS for
// PNG). A file that starts with "GIMP Palette" is read as .gpl, a PNG by its
// signature; anything else is refused.
mqxio::IoStatus ReadPaletteFile(const std::string& path, std::vector<uint32_t>* palette);

// Parses the text of a .gpl file.
mqxio::IoStatus ParseGpl(const std::string& text, std::vector<uint32_t>* palette);

}  // namespace mqxtool

#endif
