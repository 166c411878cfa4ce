// Benchmark inputs: decoding, synthesis, 24-bit rows and median-cut palettes.
#include "inputs.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_set>

#include "imageio/image_io.h"

namespace mqxbench {

// Builds benchmark images as 32-bit pixels, then derives their bitmap rows and palettes. Decoding,
// synthesis and icon shrinking each set name, size and pixels first and call FinishInput last,
// because it reads all three of width, height and argb. FinishInput sizes its rows with Stride and
// calls MedianCutPalette for 16 and 256 entries. Only a decoded image also gets the fixed 3-3-2
// palette. No step uses a random seed or the clock, so the same source gives the same input.
int64_t Stride(int32_t width, int32_t bits) { return (int64_t{width} * bits + 31) / 32 * 4; }

bool LoadPhoto(const std::string& path, Input* input, std::string* error) {
  return LoadInput("photo", path, input, error);
}

bool LoadInput(const std::string& name, const std::string& path, Input* input, std::string* error) {
  mqxio::Image image;
  const mqxio::IoStatus status = mqxio::ReadImageFile(path, &image);
  // A failed read returns before any field of *input is touched.
  if (!status.ok()) {
    *error = path + ": " + status.reason;
    return false;
  }
  input->name = name;
  input->width = image.width;
  input->height = image.height;
  input->argb.assign(image.pixels.begin(), image.pixels.end());
  FinishInput(input);
  input->palette332 = Palette332();
  return true;
}

void MakeSynthetic256(Input* input) {
  input->name = "synth256";
  input->width = 1536;
  input->height = 1024;
  input->argb.resize(size_t{1536} * 1024);
  for (int32_t y = 0; y < input->height; ++y) {
    for (int32_t x = 0; x < input->width; ++x) {
      // A band per level with a little noise, so neighbouring bands interleave.
      uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
      h ^= h >> 15;
      // 1024 rows over 256 levels give four rows per level, and the noise shifts a pixel by -1, 0
      // or 1. Level 255 can therefore first appear in row 1016, where the base level is 254.
      int32_t t = y * 256 / input->height + int32_t(h % 3) - 1;
      t = std::clamp(t, 0, 255);
      const uint32_t r = uint32_t(t);  // red alone keeps the 256 levels distinct
      const uint32_t g = (uint32_t(t) * 3 + 40) & 0xFF;
      const uint32_t b = 255 - uint32_t(t) / 2;
      input->argb[size_t(y) * input->width + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  FinishInput(input);
}

void MakeIcon(const Input& photo, Input* input) {
  constexpr int32_t kSize = 64;
  input->name = "icon";
  input->width = kSize;
  input->height = kSize;
  input->argb.assign(size_t{kSize} * kSize, 0);
  // Whole source pixels per icon pixel; the remainder at the right and bottom is ignored. A
  // 1000-pixel width gives blocks of 15 and uses 960 columns. Both sides must be at least 64,
  // since the block area is the divisor below.
  const int64_t bw = photo.width / kSize, bh = photo.height / kSize;
  for (int32_t y = 0; y < kSize; ++y) {
    for (int32_t x = 0; x < kSize; ++x) {
      uint64_t sum[3] = {0, 0, 0};
      for (int64_t sy = 0; sy < bh; ++sy) {
        const uint32_t* row = &photo.argb[size_t((y * bh + sy) * photo.width + x * bw)];
        for (int64_t sx = 0; sx < bw; ++sx) {
          sum[0] += row[sx] >> 16 & 0xFF;
          sum[1] += row[sx] >> 8 & 0xFF;
          sum[2] += row[sx] & 0xFF;
        }
      }
      const uint64_t n = uint64_t(bw * bh);
      const uint32_t rgb = uint32_t((sum[0] + n / 2) / n) << 16 |
                           uint32_t((sum[1] + n / 2) / n) << 8 | uint32_t((sum[2] + n / 2) / n);
      // Rounded corners of radius 12: outside fully transparent, a rim of
      // half alpha along the arc.
      const int32_t cx = std::clamp(x, 12, kSize - 13), cy = std::clamp(y, 12, kSize - 13);
      // Squared distance to the inner square 12..51. Pixel (0, 0) gives 144 + 144 = 288 and is
      // transparent. Pixel (0, 30) gives 144, which is not above 144 but is above 121, so the
      // half-alpha rim also covers the outermost pixels of the straight sides.
      const int32_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      uint32_t alpha = 0xFF;
      if (d2 > 12 * 12)
        alpha = 0;
      else if (d2 > 11 * 11)
        alpha = 0x80;
      // Fully transparent pixels are stored as plain 0, so no hidden color remains under them.
      input->argb[size_t(y) * kSize + x] = alpha ? alpha << 24 | rgb : 0;
    }
  }
  FinishInput(input);
}

void FinishInput(Input* input) {
  const int64_t stride = Stride(input->width, 24);
  input->dib24.assign(size_t(stride * input->height), 0xCD);  // padding holds junk
  for (int32_t r = 0; r < input->height; ++r) {
    // Bitmap row 0 is the bottom image row. Each pixel is written as blue, green, red, and alpha
    // is dropped.
    const uint32_t* src = &input->argb[size_t(input->height - 1 - r) * input->width];
    uint8_t* dst = &input->dib24[size_t(r * stride)];
    for (int32_t x = 0; x < input->width; ++x) {
      dst[3 * x] = uint8_t(src[x]);
      dst[3 * x + 1] = uint8_t(src[x] >> 8);
      dst[3 * x + 2] = uint8_t(src[x] >> 16);
    }
  }
  input->palette16 = MedianCutPalette(input->argb, 16);
  input->palette256 = MedianCutPalette(input->argb, 256);
}

namespace {

// One histogram cell. The sums keep all 8 bits of each channel, so a box average is finer than the
// 5-bit key.
struct Bin {
  uint32_t key;  // 5 bits per channel
  uint64_t count;
  uint64_t sum[3];
  // Axis 0, 1 and 2 are red, green and blue, taken from bits 10, 5 and 0 of the key.
  int32_t Axis(int axis) const { return int32_t(key >> (10 - 5 * axis) & 31); }
};

// A half-open range of the bins vector with its longest axis. Extent 0 means a single bin, which
// cannot be split.
struct Box {
  size_t begin, end;
  int axis;
  int32_t extent;
};

Box Measure(const std::vector<Bin>& bins, size_t begin, size_t end) {
  // Extent starts at -1 so that a box of one bin still records 0. On equal extents the earlier
  // axis stays.
  Box box{begin, end, 0, -1};
  for (int axis = 0; axis < 3; ++axis) {
    int32_t lo = 31, hi = 0;
    for (size_t i = begin; i < end; ++i) {
      lo = std::min(lo, bins[i].Axis(axis));
      hi = std::max(hi, bins[i].Axis(axis));
    }
    if (hi - lo > box.extent) {
      box.extent = hi - lo;
      box.axis = axis;
    }
  }
  return box;
}

}  // namespace

std::vector<uint32_t> MedianCutPalette(const std::vector<uint32_t>& argb, int32_t size) {
  std::vector<Bin> table(32768);
  for (uint32_t i = 0; i < table.size(); ++i) table[i] = Bin{i, 0, {0, 0, 0}};
  for (const uint32_t p : argb) {
    // Transparent pixels have no visible color and must not claim palette entries.
    if ((p >> 24) == 0) continue;
    Bin& bin = table[(p >> 19 & 31) << 10 | (p >> 11 & 31) << 5 | (p >> 3 & 31)];
    ++bin.count;
    bin.sum[0] += p >> 16 & 0xFF;
    bin.sum[1] += p >> 8 & 0xFF;
    bin.sum[2] += p & 0xFF;
  }
  std::vector<Bin> bins;
  for (const Bin& bin : table)
    if (bin.count) bins.push_back(bin);

  std::vector<Box> boxes;
  // An image without visible pixels gets no box, and its palette comes wholly from the gray ramp.
  if (!bins.empty()) boxes.push_back(Measure(bins, 0, bins.size()));
  while (int32_t(boxes.size()) < size) {
    // Split the box with the longest side at its weighted median.
    size_t pick = boxes.size();
    for (size_t i = 0; i < boxes.size(); ++i)
      if (boxes[i].extent > 0 && (pick == boxes.size() || boxes[i].extent > boxes[pick].extent))
        pick = i;
    if (pick == boxes.size()) break;
    const Box box = boxes[pick];
    // Only this box's range is reordered, so the other boxes' indices stay valid. The key breaks
    // ties, which makes the result independent of how std::sort orders equals.
    std::sort(bins.begin() + box.begin, bins.begin() + box.end, [&](const Bin& a, const Bin& b) {
      return a.Axis(box.axis) != b.Axis(box.axis) ? a.Axis(box.axis) < b.Axis(box.axis)
                                                  : a.key < b.key;
    });
    uint64_t total = 0;
    for (size_t i = box.begin; i < box.end; ++i) total += bins[i].count;
    uint64_t run = 0;
    size_t cut = box.begin + 1;
    // Stopping one short of the end keeps the right half non-empty. Counts 5, 1, 2 cut after the
    // first bin (10 >= 8); counts 1, 1, 6 never reach half and cut before the last.
    for (size_t i = box.begin; i + 1 < box.end; ++i) {
      run += bins[i].count;
      cut = i + 1;
      if (2 * run >= total) break;
    }
    boxes[pick] = Measure(bins, box.begin, cut);
    boxes.push_back(Measure(bins, cut, box.end));
  }

  std::vector<uint32_t> palette;
  std::unordered_set<uint32_t> present;
  // Drops repeats, since two boxes can average to the same color, and stops at the requested size.
  auto add = [&](uint32_t rgb) {
    if (int32_t(palette.size()) < size && present.insert(rgb).second) palette.push_back(rgb);
  };
  for (const Box& box : boxes) {
    uint64_t n = 0, sum[3] = {0, 0, 0};
    for (size_t i = box.begin; i < box.end; ++i) {
      n += bins[i].count;
      for (int c = 0; c < 3; ++c) sum[c] += bins[i].sum[c];
    }
    add(uint32_t((sum[0] + n / 2) / n) << 16 | uint32_t((sum[1] + n / 2) / n) << 8 |
        uint32_t((sum[2] + n / 2) / n));
  }
  for (size_t i = 0; i < argb.size() && int32_t(palette.size()) < size; ++i)
    if (argb[i] >> 24) add(argb[i] & 0xFFFFFF);
  // The 256 grays suffice for sizes up to 256, whatever is already present; larger sizes go on
  // with 0x000100, 0x000101 and so on.
  for (uint32_t v = 0; int32_t(palette.size()) < size; ++v) add(v < 256 ? v * 0x010101u : v);
  return palette;
}

std::vector<uint32_t> Palette332() {
  std::vector<uint32_t> palette;
  // Index bits are rrrgggbb, each field scaled to 0..255. Index 100 has red 3, green 1, blue 0 and
  // gives 0x6D2400.
  for (uint32_t i = 0; i < 256; ++i) {
    palette.push_back(((i >> 5) * 255 / 7) << 16 | ((i >> 2 & 7) * 255 / 7) << 8 |
                      (i & 3) * 255 / 3);
  }
  return palette;
}

bool WriteGpl(const std::string& path, const std::vector<uint32_t>& palette) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return false;
  std::fprintf(out, "GIMP Palette\nName: mqxReduce benchmark\nColumns: 16\n#\n");
  for (const uint32_t c : palette)
    std::fprintf(out, "%3u %3u %3u\t#%06X\n", c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF, c);
  // Buffered text may be written only here, so a failing close counts as a failed write.
  return std::fclose(out) == 0;
}

}  // namespace mqxbench
