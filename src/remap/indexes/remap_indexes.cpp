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
#include "palette/search/nearest.h"
#include "palette/search/planes.h"
#include "reduce/refine/premultiplied.h"
#include "remap/dither_slice.h"
#include "remap/indexes/color_index.h"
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

// Nearest by color for the matched pixels of [start, end), through
// VRAMCopyPalMode on the rows as 24-bit bitmap rows.
bool RemapNearest(const uint32_t* pixels, int32_t width, const PaletteRoles& roles, int32_t start,
                  int32_t end, uint8_t* indexes) {
  const int32_t firstRow = start / width, rows = (end + width - 1) / width - firstRow;
  const std::size_t stride24 = static_cast<std::size_t>(DibStride(width, 24));
  const std::size_t stride8 = static_cast<std::size_t>(DibStride(width, 8));
  ScratchArray<uint8_t> rows24, rows8;
  if (!rows24.Obtain(stride24 * static_cast<std::size_t>(rows), true) ||
      !rows8.Obtain(stride8 * static_cast<std::size_t>(rows))) {
    return false;
  }
  for (int32_t r = 0; r < rows; ++r) {
    const uint32_t* src = pixels + static_cast<std::size_t>(firstRow + r) * width;
    uint8_t* dst = rows24.data() + static_cast<std::size_t>(r) * stride24;
    for (int32_t x = 0; x < width; ++x) {
      dst[3 * x] = static_cast<uint8_t>(src[x]);
      dst[3 * x + 1] = static_cast<uint8_t>(src[x] >> 8);
      dst[3 * x + 2] = static_cast<uint8_t>(src[x] >> 16);
    }
  }
  if (!VRAMCopyPalMode(rows24.data(), rows8.data(), width, rows, roles.colors, roles.length)) {
    return false;
  }
  for (int32_t k = start; k < end; ++k) {
    if (!MatchedByColor(roles, pixels[k])) continue;
    const int32_t r = k / width - firstRow, x = k % width;
    indexes[k] =
        roles.full[rows8[static_cast<std::size_t>(r) * stride8 + static_cast<std::size_t>(x)]];
  }
  return true;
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
  if (mode != MQX_REMAP_NEAREST && mode != MQX_REMAP_DIFFUSION && mode != MQX_REMAP_ORDERED) {
    return 0;
  }
  if (budget < 0) return 0;
  // A budget above the default one counts as the default.
  const int64_t limit =
      int64_t{start} + (budget == 0 || budget > PIXEL_BUDGET ? PIXEL_BUDGET : budget);
  const int64_t rowEnd = (limit + width - 1) / width * width;
  const int32_t end = rowEnd < count ? static_cast<int32_t>(rowEnd) : count;

  // Too large for the stack of a thread with a small one.
  ScratchArray<PaletteRoles> rolesBlock;
  ScratchArray<SoftMemo> memoBlock;
  ScratchArray<PremultipliedPalette> softBlock;
  // On the stack, as in the other remapping exports: the planes want 32-byte
  // alignment, which scratch blocks (malloc's) do not promise.
  PalettePlanes planes;
  if (!rolesBlock.Obtain(1) || !memoBlock.Obtain(1) || !softBlock.Obtain(1)) return 0;
  PaletteRoles& roles = rolesBlock[0];
  SortRoles(palette, paletteLength, &roles);
  SoftMemo& memo = memoBlock[0];
  std::memset(memo.index, 0xFF, sizeof memo.index);
  LoadPremultipliedPalette(palette, paletteLength, nullptr, &softBlock[0]);
  LoadPalettePlanes(&planes, roles.colors, roles.length);

  const bool diffusion = mode == MQX_REMAP_DIFFUSION;
  if (!diffusion) {
    // The remapper first: its only failure comes before it writes anything.
    const bool done = mode == MQX_REMAP_NEAREST
                          ? RemapNearest(pixels, width, roles, start, end, indexes)
                          : RemapOrdered(pixels, width, roles, start, end, indexes);
    if (!done) return 0;
    RemapOthers(pixels, roles, false, start, end, indexes, &memo, softBlock[0], planes);
    return end;
  }

  // Under diffusion the pixels kept out of it are hidden first (alpha 0),
  // those of the row below the slice too, so that no error reaches them:
  // the sinks, and with a soft palette every pixel that is not opaque. The
  // first row of a continued pass had them done by the call before. The
  // bytes are kept until the diffusion has its memory.
  int32_t from = start, to = end;
  if (start > 0 && start % width == 0) from = start + width < end ? start + width : end;
  if (end < count) to = end + width <= count ? end + width : count;
  const std::size_t span = static_cast<std::size_t>(to - from);
  ScratchArray<uint32_t> savedPixels;
  ScratchArray<uint8_t> savedIndexes;
  if (!savedPixels.Obtain(span) || !savedIndexes.Obtain(span)) return 0;
  std::memcpy(savedPixels.data(), pixels + from, span * sizeof(uint32_t));
  std::memcpy(savedIndexes.data(), indexes + from, span);
  auto restore = [&] {
    std::memcpy(pixels + from, savedPixels.data(), span * sizeof(uint32_t));
    std::memcpy(indexes + from, savedIndexes.data(), span);
  };
  RemapOthers(pixels, roles, roles.soft, from, to, indexes, &memo, softBlock[0], planes);
  if (!SinkPixels(pixels, width, from, to, !roles.soft, roles.colors, roles.full, roles.length,
                  indexes) ||
      DitherSlice(pixels, width, height, roles.colors, roles.words, roles.length, start, end) ==
          0) {
    restore();
    return 0;
  }
  for (int32_t k = start; k < end; ++k) {
    const uint32_t v = pixels[k];
    if (MatchedByColor(roles, v)) indexes[k] = roles.full[v & 0xFF];
  }
  return end;
}
