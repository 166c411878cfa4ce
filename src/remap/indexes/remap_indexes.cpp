// mqxRemapIndexes: remapping onto a palette whose entries carry alpha, with
// one index byte written per pixel. Opaque pixels go through the fourteen
// exports' own remappers (error diffusion by its slice entry, so that a host
// may set a smaller budget, damped by the sinks of sinks.h); the others take
// their entry here.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/scratch_array.h"
#include "frame/sizes.h"
#include "mqxReduce.h"
#include "palette/cells/cell_table.h"
#include "palette/lookup.h"
#include "palette/search/nearest.h"
#include "palette/search/planes.h"
#include "reduce/refine/premultiplied.h"
#include "remap/dither_slice.h"
#include "remap/indexes/color_index.h"
#include "remap/indexes/nearest_indexes.h"
#include "remap/indexes/sinks.h"

namespace mqx {

namespace {

inline uint32_t Alpha(uint32_t v) { return v >> 24; }

// How the entries of one call's palette split up.
struct PaletteRoles {
  bool soft;                 // some entry has an alpha strictly between 0 and 255
  int32_t transparentEntry;  // the first entry of alpha 0, or -1
  // The entries that opaque pixels are matched among, by color.
  uint32_t colors[256];
  uint32_t words[256];  // the value written for each: its own position
  uint8_t full[256];    // palette index of each
  int32_t length;
};

void SortRoles(const uint32_t* palette, int32_t length, PaletteRoles* roles) {
  roles->soft = false;
  roles->transparentEntry = -1;
  for (int32_t i = 0; i < length; ++i) {
    const uint32_t a = Alpha(palette[i]);
    if (a != 0 && a != 255) roles->soft = true;
    if (a == 0 && roles->transparentEntry < 0) roles->transparentEntry = i;
  }
  roles->length = 0;
  for (int32_t i = 0; i < length; ++i) {
    const uint32_t a = Alpha(palette[i]);
    if (roles->soft ? a == 255 : a != 0) {
      roles->colors[roles->length] = palette[i] & 0xFFFFFFu;
      roles->full[roles->length] = static_cast<uint8_t>(i);
      ++roles->length;
    }
  }
  if (roles->length == 0) {  // no such entry: every entry, by color
    for (int32_t i = 0; i < length; ++i) {
      roles->colors[i] = palette[i] & 0xFFFFFFu;
      roles->full[i] = static_cast<uint8_t>(i);
    }
    roles->length = length;
  }
  for (int32_t j = 0; j < roles->length; ++j) roles->words[j] = static_cast<uint32_t>(j);
}

// Whether the pixel v is matched among the roles' colors.
inline bool MatchedByColor(const PaletteRoles& roles, uint32_t v) {
  return roles.soft ? Alpha(v) == 255 : Alpha(v) != 0;
}

// A direct-mapped memo of the premultiplied search: each slot remembers the
// last value that fell on it.
struct SoftMemo {
  static constexpr int32_t BITS = 12;
  uint32_t value[1 << BITS];
  int16_t index[1 << BITS];
};

// Indexes of the pixels in [from, to) that are not matched by color. With a
// soft palette under diffusion they become alpha 0, so that the diffusion
// neither reads nor writes them.
void RemapOthers(uint32_t* pixels, const PaletteRoles& roles, bool hide, int32_t from, int32_t to,
                 uint8_t* indexes, SoftMemo* memo, const PremultipliedPalette& soft,
                 const PalettePlanes& planes) {
  for (int32_t k = from; k < to; ++k) {
    const uint32_t v = pixels[k];
    if (MatchedByColor(roles, v)) continue;
    int32_t index;
    if (roles.soft) {
      const uint32_t key = Alpha(v) == 0 ? 0u : v;
      const uint32_t at = (key * 0x9E3779B1u) >> (32 - SoftMemo::BITS);
      if (memo->index[at] >= 0 && memo->value[at] == key) {
        index = memo->index[at];
      } else {
        index = NearestPremultiplied(soft, ToPremultiplied(key));
        memo->value[at] = key;
        memo->index[at] = static_cast<int16_t>(index);
      }
      if (hide) pixels[k] = v & 0xFFFFFFu;
    } else if (roles.transparentEntry >= 0) {
      index = roles.transparentEntry;
    } else {
      index = roles.full[FindNearestColor(planes, static_cast<int32_t>(v >> 16 & 0xFF),
                                          static_cast<int32_t>(v >> 8 & 0xFF),
                                          static_cast<int32_t>(v & 0xFF), roles.length)];
    }
    indexes[k] = static_cast<uint8_t>(index);
  }
}

// Ordered dither of [start, end) by mqxBayer4Image on a view of the rows
// from a multiple of 4 (its thresholds follow the row modulo 4), then the
// colors written turned back into indexes.
bool RemapOrdered(uint32_t* pixels, int32_t width, const PaletteRoles& roles, int32_t start,
                  int32_t end, uint8_t* indexes) {
  const int32_t firstRow = start / width & ~3;
  const int32_t endRow = (end + width - 1) / width;
  uint32_t* view = pixels + static_cast<std::size_t>(firstRow) * width;
  const int32_t viewEnd = (endRow - firstRow) * width;
  for (int32_t position = start - firstRow * width; position < viewEnd;) {
    const int32_t next =
        mqxBayer4Image(view, width, endRow - firstRow, roles.colors, roles.length, position);
    if (next == 0) return false;
    position = next;
  }
  ColorIndex table;
  LoadColorIndex(roles.colors, roles.length, &table);
  for (int32_t k = start; k < end; ++k) {
    const uint32_t v = pixels[k];
    if (!MatchedByColor(roles, v)) continue;
    const int32_t j = FindColorIndex(table, v);
    indexes[k] = roles.full[j < 0 ? 0 : j];
  }
  return true;
}

// What every call sets up before it remaps: the palette's roles, the memo of
// the premultiplied search and its palette, and the planes of the entries
// matched by color (on the caller's stack: they want 32-byte alignment, which
// scratch blocks, malloc's, do not promise).
struct RemapSetup {
  // Too large for the stack of a thread with a small one.
  ScratchArray<PaletteRoles> rolesBlock;
  ScratchArray<SoftMemo> memoBlock;
  ScratchArray<PremultipliedPalette> softBlock;

  bool Obtain(const uint32_t* palette, int32_t paletteLength, PalettePlanes* planes) {
    if (!rolesBlock.Obtain(1) || !memoBlock.Obtain(1) || !softBlock.Obtain(1)) return false;
    SortRoles(palette, paletteLength, &rolesBlock[0]);
    std::memset(memoBlock[0].index, 0xFF, sizeof memoBlock[0].index);
    LoadPremultipliedPalette(palette, paletteLength, nullptr, &softBlock[0]);
    LoadPalettePlanes(planes, rolesBlock[0].colors, rolesBlock[0].length);
    return true;
  }
};

// Bytes per pixel of each MQX_BYTES_* layout (0: none such).
constexpr int32_t HOST_PIXEL_BYTES[] = {0, 3, 4, 4, 1, 2, 2, 4, 4};

}  // namespace

}  // namespace mqx

extern "C" MQX_API int32_t MQX_CALL mqxRemapIndexes(uint32_t* pixels, int32_t width, int32_t height,
                                                    const uint32_t* palette, int32_t paletteLength,
                                                    int32_t mode, uint8_t* indexes, int32_t start,
                                                    int32_t budget) {
  using namespace mqx;
  const int32_t count = PixelCount(width, height);
  if (count < 0 || start < 0 || start >= count) return 0;
  if (paletteLength < 1 || paletteLength > 256) return 0;
  if (mode != MQX_REMAP_NEAREST && mode != MQX_REMAP_DIFFUSION && mode != MQX_REMAP_ORDERED &&
      mode != MQX_REMAP_UNDAMPED) {
    return 0;
  }
  if (budget < 0) return 0;
  // A budget above the default one counts as the default.
  const int64_t limit =
      int64_t{start} + (budget == 0 || budget > PIXEL_BUDGET ? PIXEL_BUDGET : budget);
  const int64_t rowEnd = (limit + width - 1) / width * width;
  const int32_t end = rowEnd < count ? static_cast<int32_t>(rowEnd) : count;

  RemapSetup setup;
  PalettePlanes planes;
  if (!setup.Obtain(palette, paletteLength, &planes)) return 0;
  const PaletteRoles& roles = setup.rolesBlock[0];
  SoftMemo& memo = setup.memoBlock[0];
  const PremultipliedPalette& soft = setup.softBlock[0];

  const bool diffusion = mode == MQX_REMAP_DIFFUSION || mode == MQX_REMAP_UNDAMPED;
  if (!diffusion) {
    // The remapper first: its only failure comes before it writes anything.
    bool others = true;
    const bool done = mode == MQX_REMAP_NEAREST
                          ? RemapNearestIndexes(pixels, start, end, !roles.soft, roles.full,
                                                roles.length, planes, indexes, &others)
                          : RemapOrdered(pixels, width, roles, start, end, indexes);
    if (!done) return 0;
    if (others) RemapOthers(pixels, roles, false, start, end, indexes, &memo, soft, planes);
    return end;
  }

  // Under diffusion the pixels kept out of it are hidden first (alpha 0),
  // those of the row below the slice too, so that no error reaches them:
  // the sinks (damped diffusion only), and with a soft palette every pixel
  // that is not opaque. The first row of a continued pass had them done by
  // the call before. The bytes are kept until the diffusion has its memory.
  // Undamped diffusion onto a palette without partial alpha hides nothing:
  // its other pixels (alpha 0) take no part in mqxDitherImage's diffusion,
  // which neither reads nor writes them, so they take their entries after it,
  // and only where one was met.
  const bool damped = mode == MQX_REMAP_DIFFUSION;
  const bool hide = damped || roles.soft;
  int32_t from = start, to = end;
  if (hide && start > 0 && start % width == 0) from = start + width < end ? start + width : end;
  if (hide && end < count) to = end + width <= count ? end + width : count;
  const std::size_t span = hide ? static_cast<std::size_t>(to - from) : 0;
  ScratchArray<uint32_t> savedPixels;
  ScratchArray<uint8_t> savedIndexes;
  if (!savedPixels.Obtain(span) || !savedIndexes.Obtain(span)) return 0;
  std::memcpy(savedPixels.data(), pixels + from, span * sizeof(uint32_t));
  std::memcpy(savedIndexes.data(), indexes + from, span);
  auto restore = [&] {
    std::memcpy(pixels + from, savedPixels.data(), span * sizeof(uint32_t));
    std::memcpy(indexes + from, savedIndexes.data(), span);
  };
  if (hide) RemapOthers(pixels, roles, roles.soft, from, to, indexes, &memo, soft, planes);
  if ((damped && !SinkPixels(pixels, width, from, to, !roles.soft, roles.colors, roles.full,
                             roles.length, indexes)) ||
      DitherSlice(pixels, width, height, roles.colors, roles.words, roles.length, start, end) ==
          0) {
    restore();
    return 0;
  }
  bool others = false;
  for (int32_t k = start; k < end; ++k) {
    const uint32_t v = pixels[k];
    if (MatchedByColor(roles, v)) {
      indexes[k] = roles.full[v & 0xFF];
    } else {
      others = true;
    }
  }
  if (!hide && others) RemapOthers(pixels, roles, false, start, end, indexes, &memo, soft, planes);
  return end;
}

extern "C" MQX_API int32_t MQX_CALL mqxRemapBytesNearest(const uint8_t* src, int32_t width,
                                                         int32_t height, int32_t srcStride,
                                                         int32_t format, const uint32_t* palette,
                                                         int32_t paletteLength, uint8_t* indexes) {
  using namespace mqx;
  const int32_t count = PixelCount(width, height);
  if (count < 0 || paletteLength < 1 || paletteLength > 256) return 0;
  if (format < 1 || format >= static_cast<int32_t>(sizeof HOST_PIXEL_BYTES / sizeof(int32_t))) {
    return 0;
  }
  if (srcStride < 0 || int64_t{width} * HOST_PIXEL_BYTES[format] > srcStride) return 0;

  RemapSetup setup;
  PalettePlanes planes;
  // Row by row, each read while it is in cache; a small call (the memo's)
  // as one block. Every pixel of a layout without alpha is matched.
  const bool cells = ChooseNearestLookup(count) == LOOKUP_CELL_TABLE;
  const int32_t rows = cells ? 1 : height;
  ScratchArray<uint32_t> block;
  if (!setup.Obtain(palette, paletteLength, &planes) ||
      !block.Obtain(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows))) {
    return 0;
  }
  const PaletteRoles& roles = setup.rolesBlock[0];
  const bool anyAlpha = !roles.soft;
  const bool opaque = format == MQX_BYTES_RGB || format == MQX_BYTES_RGBX ||
                      format == MQX_BYTES_L || format == MQX_BYTES_L16 || format == MQX_BYTES_I32;
  auto row = [&](int32_t y) {
    return src + static_cast<std::size_t>(y) * static_cast<std::size_t>(srcStride);
  };
  auto others = [&](uint8_t* out, int32_t n) {
    RemapOthers(block.data(), roles, false, 0, n, out, &setup.memoBlock[0], setup.softBlock[0],
                planes);
  };
  if (!cells) {
    mqxPixelsFromBytes(src, width, height, srcStride, format, -1, 0, block.data());
    bool unmatched;
    if (!RemapNearestIndexes(block.data(), 0, count, anyAlpha, roles.full, roles.length, planes,
                             indexes, &unmatched)) {
      return 0;
    }
    if (unmatched) others(indexes, count);
    return 1;
  }
  CellTable table;
  if (!ObtainCellTable(&table, &planes, roles.length, count)) return 0;
  const NearestIndexesForm nearest = NEAREST_INDEXES_FORMS.Active();
  const NearestBytesRowForm nearestRow = NEAREST_BYTES_ROW_FORMS.Active();
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* out = indexes + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    if (opaque) {
      nearestRow(row(y), width, format, roles.full, table, block.data(), out);
      continue;
    }
    mqxPixelsFromBytes(row(y), width, 1, srcStride, format, -1, 0, block.data());
    if (nearest(block.data(), width, anyAlpha, roles.full, table, out)) others(out, width);
  }
  ReleaseCellTable(&table);
  return 1;
}
