// Layouts of indexed PNG image data, tried and deflated.
#include "png_image_data.h"

#include <algorithm>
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

// The share of a stream at libdeflate's level that its level-1 stream is,
// about (photographs and graphics at 16 to 256 colors: 1.0 at level 1,
// 0.89 to 0.97 at levels 2 to 9, 0.75 to 0.83 from 10 on, where the parsing
// is near optimal).
double LevelShare(int level) { return level <= 1 ? 1.0 : level <= 9 ? 0.93 : 0.8; }

// The encode's share done, for the bar: the streams of the full layouts as
// they are written, against the sizes that level-1 trials of a quarter of
// the rows foretell. What the bar has shown it never takes back.
class StreamsProgress {
 public:
  StreamsProgress(RowProgress report, int64_t pixels) : report_(report), pixels_(pixels) {}

  // The streams to come, in order, by their foreseen sizes.
  void Foresee(std::vector<double> sizes) { sizes_ = std::move(sizes); }
  // The watch of stream i; the ones before it are done.
  DeflateWatch Watch(size_t i) {
    current_ = i;
    if (report_.report == nullptr || i >= sizes_.size()) return DeflateWatch();
    DeflateWatch watch;
    watch.report = [](void* context, size_t written) {
      static_cast<StreamsProgress*>(context)->Written(static_cast<double>(written));
    };
    watch.context = this;
    return watch;
  }
  // Stream i came out at size: the streams after it are foreseen by the
  // same share of their trials.
  void Made(size_t i, double size) {
    if (i >= sizes_.size()) return;
    const double share = sizes_[i] > 0 ? size / sizes_[i] : 1.0;
    sizes_[i] = size;
    for (size_t j = i + 1; j < sizes_.size(); ++j) sizes_[j] *= share;
    Written(size);
  }

 private:
  void Written(double written) {
    double before = 0, total = 0;
    for (size_t j = 0; j < sizes_.size(); ++j) {
      if (j < current_) before += sizes_[j];
      total += sizes_[j];
    }
    if (total <= 0 || current_ >= sizes_.size()) return;
    const double fraction = (before + std::min(written, sizes_[current_])) / total;
    // The caller shows the end; a stream larger than foreseen stops short.
    shown_ = std::max(shown_, std::min(fraction, 0.99));
    report_(static_cast<int64_t>(shown_ * static_cast<double>(pixels_)), pixels_);
  }

  const RowProgress report_;
  const int64_t pixels_;
  std::vector<double> sizes_;
  size_t current_ = 0;
  double shown_ = 0;
};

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
                          IndexedImageData* out, RowProgress progress) {
  Rows image{width, height, depth, rows, &palette, (size_t(width) * size_t(depth) + 7) / 8, {0}};
  const bool keepOrder =
      compression.keepPaletteOrder || compression.search == PngFilterSearch::kNone;
  if (!keepOrder) {
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) ++image.uses[rows[y][x]];
    }
  }
  const int level = compression.level;
  const size_t stride = image.rowBytes + 1;
  Block raw;
  StreamsProgress streams(progress, int64_t{width} * height);
  size_t bytes = 0;
  if (compression.search == PngFilterSearch::kNone || level == 0) {
    bytes = BuildLayout(image, kUnfiltered, keepOrder, false, &out->order, &raw);
    return bytes != 0 && out->deflated.Deflate(raw.data, bytes, level);
  }

  // Level-1 trials of a quarter of the rows: for the predicted search, which
  // layouts to deflate in full; for the bar, how large their streams become.
  // The unfiltered layout is deflated in full either way, after them.
  PaletteOrder unused;
  DeflatedRows unfilteredTrial, filteredTrial;
  bytes = BuildLayout(image, kUnfiltered, keepOrder, true, &unused, &raw);
  if (bytes == 0 || !unfilteredTrial.Deflate(raw.data, bytes, 1)) return false;
  // Trial rows to all rows.
  const double scale =
      static_cast<double>(stride) * height / static_cast<double>(bytes) * LevelShare(level);
  std::vector<Layout> layouts = {kUnfiltered};
  std::vector<double> sizes = {static_cast<double>(unfilteredTrial.size()) * scale};
  if (compression.search == PngFilterSearch::kPredicted) {
    bytes = BuildLayout(image, kFiltered, keepOrder, true, &unused, &raw);
    if (bytes == 0 || !filteredTrial.Deflate(raw.data, bytes, 1)) return false;
    if (static_cast<double>(filteredTrial.size()) <
        kPredictedGain * static_cast<double>(unfilteredTrial.size())) {
      layouts.push_back(kFiltered);
      sizes.push_back(static_cast<double>(filteredTrial.size()) * scale);
    }
  } else {
    for (size_t i = 1; i < sizeof kExhaustiveLayouts / sizeof kExhaustiveLayouts[0]; ++i) {
      layouts.push_back(kExhaustiveLayouts[i]);
      sizes.push_back(sizes[0]);
    }
  }
  streams.Foresee(sizes);

  IndexedImageData other;
  for (size_t i = 0; i < layouts.size(); ++i) {
    IndexedImageData* into = i == 0 ? out : &other;
    bytes = BuildLayout(image, layouts[i], keepOrder, false, &into->order, &raw);
    if (bytes == 0 || !into->deflated.Deflate(raw.data, bytes, level, streams.Watch(i))) {
      return false;
    }
    streams.Made(i, static_cast<double>(into->deflated.size()));
    if (i > 0) KeepSmaller(&other, out);
  }
  return true;
}

}  // namespace mqxio
