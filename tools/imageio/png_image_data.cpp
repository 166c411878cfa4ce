// Layouts of indexed PNG image data, tried and deflated.
#include "png_image_data.h"

#include <cstring>
#include <utility>

#include "large_memory.h"
#include "png_row_filter.h"

namespace mqxio {
namespace {

// The rows of a layout: unfiltered, each row's filter chosen by
// RowFilterChooser, or one filter for every row.
enum class RowFilters { kNone, kChosen, kSub, kUp };

struct Layout {
  PaletteSort sort;
  RowFilters filters;
};

// Row filters predict a byte from its neighbours' numbers, which mean
// something only when near numbers name near colors: the filtered layouts
// list the palette by luminance.
constexpr Layout kUnfiltered = {PaletteSort::kByUse, RowFilters::kNone};
constexpr Layout kFiltered = {PaletteSort::kByLuminance, RowFilters::kChosen};
constexpr Layout kExhaustiveLayouts[] = {kUnfiltered,
                                         kFiltered,
                                         {PaletteSort::kByLuminance, RowFilters::kSub},
                                         {PaletteSort::kByLuminance, RowFilters::kUp}};

// A filtered layout is deflated in full only when its level-1 stream is
// below this share of the unfiltered one's: at level 1 a filtered layout
// often looks smaller than it ends up at the higher levels.
constexpr double kPredictedGain = 0.9;

struct Block {
  uint8_t* data = nullptr;
  size_t bytes = 0;
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { ReleaseLarge(data, bytes); }
  bool Allocate(size_t n) {
    ReleaseLarge(data, bytes);
    bytes = 0;
    data = static_cast<uint8_t*>(AllocateLarge(n));
    if (data != nullptr) bytes = n;
    return data != nullptr;
  }
};

// Everything one image's layouts share.
struct Rows {
  int32_t width, height;
  int depth;
  const uint8_t* const* rows;
  const std::vector<uint32_t>* palette;
  size_t rowBytes;  // packed, without the filter byte
  uint64_t uses[256];
};

// Which rows a layout holds: all of them, or for a trial the bands of
// kTrialBand rows that start every kTrialEvery rows (rows y with
// y mod kTrialEvery below kTrialBand), a quarter of the image spread over
// its height.
constexpr int32_t kTrialBand = 16;
constexpr int32_t kTrialEvery = 64;

bool Holds(bool trial, int32_t y) { return !trial || y % kTrialEvery < kTrialBand; }

// The filtered rows of layout, each after its filter byte, into raw;
// order receives the layout's palette. Returns the bytes written, 0 when
// the memory cannot be had.
size_t BuildLayout(const Rows& image, Layout layout, bool keepOrder, bool trial,
                   PaletteOrder* order, Block* raw) {
  *order =
      OrderPalette(*image.palette, image.uses, keepOrder ? PaletteSort::kAsGiven : layout.sort);
  const size_t stride = image.rowBytes + 1;
  if (raw->bytes < stride * size_t(image.height) && !raw->Allocate(stride * size_t(image.height))) {
    return 0;
  }
  uint8_t* out = raw->data;
  if (layout.filters == RowFilters::kNone) {
    for (int32_t y = 0; y < image.height; ++y) {
      if (!Holds(trial, y)) continue;
      out[0] = kPngFilterNone;
      PackIndexRow(image.rows[y], image.width, image.depth, order->fileIndex, out + 1);
      out += stride;
    }
    return static_cast<size_t>(out - raw->data);
  }
  // The packed rows, the current and the one above.
  std::vector<uint8_t> packed[2] = {std::vector<uint8_t>(image.rowBytes),
                                    std::vector<uint8_t>(image.rowBytes)};
  RowFilterChooser chooser(image.rowBytes);
  const PngFilter fixed = layout.filters == RowFilters::kSub ? kPngFilterSub : kPngFilterUp;
  for (int32_t y = 0; y < image.height; ++y) {
    // A band's first row is filtered against the row above it too.
    const bool held = Holds(trial, y);
    if (!held && !Holds(trial, y + 1)) continue;
    uint8_t* row = packed[y & 1].data();
    PackIndexRow(image.rows[y], image.width, image.depth, order->fileIndex, row);
    if (!held) continue;
    const uint8_t* prior = y == 0 ? nullptr : packed[(y - 1) & 1].data();
    if (layout.filters == RowFilters::kChosen) {
      chooser.Filter(row, prior, out);
    } else {
      out[0] = fixed;
      FilterRow(fixed, row, prior, out + 1, image.rowBytes);
    }
    out += stride;
  }
  return static_cast<size_t>(out - raw->data);
}

// Keeps other's stream in best where it is smaller.
void KeepSmaller(IndexedImageData* other, IndexedImageData* best) {
  if (other->deflated.size() < best->deflated.size()) {
    best->order = other->order;
    best->deflated.swap(other->deflated);
  }
}

}  // namespace

void PackIndexRow(const uint8_t* indexes, int32_t width, int depth, const uint8_t* fileIndex,
                  uint8_t* out) {
  if (depth == 8) {
    for (int32_t x = 0; x < width; ++x) out[x] = fileIndex[indexes[x]];
    return;
  }
  const int perByte = 8 / depth;
  for (int32_t x = 0; x < width; x += perByte) {
    unsigned byte = 0;
    for (int k = 0; k < perByte; ++k) {
      byte = byte << depth | (x + k < width ? fileIndex[indexes[x + k]] : 0u);
    }
    *out++ = static_cast<uint8_t>(byte);
  }
}

bool MakeIndexedImageData(int32_t width, int32_t height, int depth, const uint8_t* const* rows,
                          const std::vector<uint32_t>& palette, const PngCompression& compression,
                          IndexedImageData* out) {
  Rows image{width, height, depth, rows, &palette, (size_t(width) * size_t(depth) + 7) / 8, {0}};
  const bool keepOrder =
      compression.keepPaletteOrder || compression.search == PngFilterSearch::kNone;
  if (!keepOrder) {
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) ++image.uses[rows[y][x]];
    }
  }
  const int level = compression.level;
  Block raw;
  size_t bytes = BuildLayout(image, kUnfiltered, keepOrder, false, &out->order, &raw);
  if (bytes == 0 || !out->deflated.Deflate(raw.data, bytes, level)) return false;
  if (compression.search == PngFilterSearch::kNone || level == 0) return true;

  IndexedImageData other;
  if (compression.search == PngFilterSearch::kPredicted) {
    // Both layouts of a quarter of the rows at level 1 first; the filtered
    // one in full only when that trial promises enough.
    DeflatedRows unfilteredTrial, filteredTrial;
    PaletteOrder unused;
    bytes = BuildLayout(image, kUnfiltered, keepOrder, true, &unused, &raw);
    if (bytes == 0 || !unfilteredTrial.Deflate(raw.data, bytes, 1)) return false;
    bytes = BuildLayout(image, kFiltered, keepOrder, true, &unused, &raw);
    if (bytes == 0 || !filteredTrial.Deflate(raw.data, bytes, 1)) return false;
    if (static_cast<double>(filteredTrial.size()) >=
        kPredictedGain * static_cast<double>(unfilteredTrial.size())) {
      return true;
    }
    bytes = BuildLayout(image, kFiltered, keepOrder, false, &other.order, &raw);
    if (bytes == 0 || !other.deflated.Deflate(raw.data, bytes, level)) return false;
    KeepSmaller(&other, out);
    return true;
  }
  for (size_t i = 1; i < sizeof kExhaustiveLayouts / sizeof kExhaustiveLayouts[0]; ++i) {
    bytes = BuildLayout(image, kExhaustiveLayouts[i], keepOrder, false, &other.order, &raw);
    if (bytes == 0 || !other.deflated.Deflate(raw.data, bytes, level)) return false;
    KeepSmaller(&other, out);
  }
  return true;
}

}  // namespace mqxio
