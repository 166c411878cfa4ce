// Benchmark inputs: the photograph, a synthetic image of exactly 256 colors, a
// 64 x 64 icon, their 24-bit bitmap rows and palettes of 16 and 256 entries.
#ifndef MQX_BENCH_INPUTS_H
#define MQX_BENCH_INPUTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace mqxbench {

struct Input {
  std::string name;  // "photo", "photo1m", "photo025m", "noise", "synth256", "icon"
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> argb;  // 0xAARRGGBB, stride width
  std::vector<uint8_t> dib24;  // the same colors as bottom-up 24-bit rows
  std::vector<uint32_t> palette16;
  std::vector<uint32_t> palette256;
  std::vector<uint32_t> palette332;  // the fixed 3-3-2 palette, for photographs and noise
  // False where the color list is too long for the threshold search of the
  // reduction cases (noise: millions of colors).
  bool reduce_cases = true;
  int32_t pixels() const { return width * height; }
};

// Bytes between two bitmap rows: rows padded to 32 bits.
int64_t Stride(int32_t width, int32_t bits);

// Reads the photograph (any format the host's reader takes). Returns false
// with a message in *error when it cannot be read.
bool LoadPhoto(const std::string& path, Input* input, std::string* error);
// Reads any image the host's reader takes as the input `name`, with its own
// median-cut palettes and the 3-3-2 palette.
bool LoadInput(const std::string& name, const std::string& path, Input* input, std::string* error);
// 1536 x 1024 pixels of exactly 256 colors in bands from top to bottom, so
// that the last color first appears near the bottom.
void MakeSynthetic256(Input* input);
// The photograph shrunk to 64 x 64, with transparent rounded corners and a
// half-transparent rim, as icons have.
void MakeIcon(const Input& photo, Input* input);

// Fills dib24 and both palettes from argb.
void FinishInput(Input* input);

// Median cut over a 15-bit histogram: `size` distinct entries 0x00RRGGBB,
// padded with colors of the image (then with a gray ramp) where the image
// has fewer boxes than that.
std::vector<uint32_t> MedianCutPalette(const std::vector<uint32_t>& argb, int32_t size);

// The fixed 256-entry palette of 8 reds, 8 greens and 4 blues.
std::vector<uint32_t> Palette332();

// Writes a GIMP palette file.
bool WriteGpl(const std::string& path, const std::vector<uint32_t>& palette);

}  // namespace mqxbench

#endif
