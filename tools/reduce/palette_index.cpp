// A collision-free multiplicative hash over the palette's colors.
#include "palette_index.h"

#include <algorithm>

namespace mqxtool {
namespace {

constexpr uint32_t kColorMask = 0x00FFFFFFu;
// Tried in this order, so that the table is the same on every run.
constexpr uint32_t kFirstMultiplier = 0x9E3779B1u;
constexpr uint32_t kMultiplierStep = 0x85EBCA6Au;
constexpr int kTriesPerSize = 64;
// With n keys in about n^2 slots a multiplier is free of collisions about
// three times in five; 2^18 slots (1 MiB) is the largest table tried.
constexpr int kMaxBits = 18;

inline uint32_t Slot(uint32_t color, uint32_t multiplier, int shift) {
  return (color * multiplier) >> shift;
}

}  // namespace

PaletteIndex::PaletteIndex(const std::vector<uint32_t>& colors,
                           const std::vector<uint8_t>& indexes) {
  // Each distinct color once, with the index of its last occurrence.
  std::vector<uint32_t> keys;
  for (size_t i = colors.size(); i-- > 0;) {
    const uint32_t key = uint32_t{indexes[i]} << 24 | (colors[i] & kColorMask);
    const bool seen = std::any_of(keys.begin(), keys.end(),
                                  [&](uint32_t k) { return ((k ^ key) & kColorMask) == 0; });
    if (!seen) keys.push_back(key);
  }
  if (keys.empty()) return;
  int bits = 4;
  while (bits < kMaxBits && (size_t{1} << bits) < keys.size() * keys.size()) ++bits;
  for (; bits <= kMaxBits; ++bits) {
    const size_t size = size_t{1} << bits;
    const int shift = 32 - bits;
    std::vector<uint32_t> slots(size, 0);
    std::vector<bool> used(size, false);
    uint32_t multiplier = kFirstMultiplier | 1u;
    for (int attempt = 0; attempt < kTriesPerSize; ++attempt) {
      std::fill(used.begin(), used.end(), false);
      bool collides = false;
      for (uint32_t key : keys) {
        const uint32_t at = Slot(key & kColorMask, multiplier, shift);
        if (used[at]) {
          collides = true;
          break;
        }
        used[at] = true;
        slots[at] = key;
      }
      if (!collides) {
        for (size_t at = 0; at < size; ++at) {
          if (!used[at]) slots[at] = keys[0];  // keys[0] hashes to a used slot
        }
        slots_ = std::move(slots);
        multiplier_ = multiplier;
        shift_ = shift;
        return;
      }
      multiplier = (multiplier + kMultiplierStep) | 1u;
    }
  }
  // No multiplier found (not seen for palettes of 256 colors): the table of
  // one slot per color below still gives every answer, by search.
  slots_ = keys;
}

bool PaletteIndex::Convert(const uint32_t* pixels, size_t count, uint8_t transparentIndex,
                           uint8_t* out) const {
  if (multiplier_ == 0) {
    // The search over the distinct colors, for the case without a hash.
    bool found = true;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t p = pixels[i];
      if ((p >> 24) == 0) {
        out[i] = transparentIndex;
        continue;
      }
      const auto it = std::find_if(slots_.begin(), slots_.end(),
                                   [&](uint32_t k) { return ((k ^ p) & kColorMask) == 0; });
      found = found && it != slots_.end();
      out[i] = it != slots_.end() ? static_cast<uint8_t>(*it >> 24) : 0;
    }
    return found;
  }
  const uint32_t* slots = slots_.data();
  uint32_t missed = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    const uint32_t entry = slots[Slot(p & kColorMask, multiplier_, shift_)];
    const bool opaque = (p >> 24) != 0;
    out[i] = opaque ? static_cast<uint8_t>(entry >> 24) : transparentIndex;
    missed |= opaque ? (entry ^ p) & kColorMask : 0;
  }
  return missed == 0;
}

bool PaletteIndex::ConvertScalar(const std::vector<uint32_t>& colors,
                                 const std::vector<uint8_t>& indexes, const uint32_t* pixels,
                                 size_t count, uint8_t transparentIndex, uint8_t* out) {
  bool found = true;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    if ((p >> 24) == 0) {
      out[i] = transparentIndex;
      continue;
    }
    size_t j = colors.size();
    while (j > 0 && ((colors[j - 1] ^ p) & kColorMask) != 0) --j;
    found = found && j > 0;
    out[i] = j > 0 ? indexes[j - 1] : 0;
  }
  return found;
}

}  // namespace mqxtool
