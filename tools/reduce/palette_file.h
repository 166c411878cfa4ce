// Palettes for --palette: a GIMP .gpl palette, the palette of an indexed
// PNG, the colors of any other image, or a palette that ships, by name.
#ifndef MQX_TOOLS_PALETTE_FILE_H
#define MQX_TOOLS_PALETTE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/image_io.h"

namespace mqxtool {

// Reads 1 to 256 entries 0xAARRGGBB (alpha 255 for .gpl colors, from tRNS for
// an indexed PNG). A file that starts with "GIMP Palette" is read as .gpl, an
// indexed PNG by its palette, any other image the host reads by its distinct
// colors (ImagePalette). A path that names no file but a shipped palette
// (in any case) is that palette.
mqxio::IoStatus ReadPaletteFile(const std::string& path, std::vector<uint32_t>* palette);

// The palette of a decoded image: its distinct opaque colors (alpha 128 and
// up) in order of first occurrence, then one entry 0x00000000 when some
// pixels are transparent. kUnsupported, with the count, above 256 entries.
mqxio::IoStatus ImagePalette(const mqxio::Image& image, std::vector<uint32_t>* palette);

// Parses the text of a .gpl file.
mqxio::IoStatus ParseGpl(const std::string& text, std::vector<uint32_t>* palette);

}  // namespace mqxtool

#endif
