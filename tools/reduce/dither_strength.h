// --dither-strength S: the library's error diffusion passes each pixel's
// whole error on (7, 5, 3 and 1 sixteenths, to the neighbours no farther
// from its color than its entry is) and takes no factor to scale it by. The
// nearest the host can offer works through the rule that a pixel of alpha 0
// neither takes part in nor receives any diffusion: the share 1 - S of the
// opaque pixels that lie nearest to their nearest entry, where dithering
// adds noise more than it restores color, are kept out of the diffusion and
// take that entry; the others are diffused as before. S = 1 is plain
// Floyd-Steinberg, S = 0 the nearest entries alone.
#ifndef MQX_TOOLS_DITHER_STRENGTH_H
#define MQX_TOOLS_DITHER_STRENGTH_H

#include <cstdint>
#include <vector>

namespace mqxtool {

struct KeptOut {
  std::vector<int32_t> positions;  // pixels taken out of the diffusion
  std::vector<uint8_t> entries;    // the nearest entry of each
};

// Picks the pixels for strength (0 to 1) among the pixels of alpha 255 of
// pixels (width x height) against palette, and sets their alpha to 0.
// False when the library fails (pixels then unchanged).
bool KeepOutOfDiffusion(uint32_t* pixels, int32_t width, int32_t height, const uint32_t* palette,
                        int32_t paletteLength, double strength, KeptOut* kept);

// Gives the kept-out pixels their entries in indexes (row-major, width x
// height) after the diffusion.
void RestoreKeptOut(const KeptOut& kept, uint8_t* indexes);

}  // namespace mqxtool

#endif
