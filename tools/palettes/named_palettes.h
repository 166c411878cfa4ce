// The palettes that ship with the host (the .gpl files beside this header,
// compiled in), for --palette NAME.
#ifndef MQX_TOOLS_NAMED_PALETTES_H
#define MQX_TOOLS_NAMED_PALETTES_H

#include <string>
#include <vector>

namespace mqxtool {

struct NamedPaletteText {
  const char* name;  // the file's name without .gpl: web, vga, gameboy, pico8, nes
  const char* gpl;   // its text
};

// Every shipped palette, by name.
const std::vector<NamedPaletteText>& NamedPaletteTexts();

}  // namespace mqxtool

#endif
