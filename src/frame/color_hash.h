// The hashes of the library's open-addressing tables keyed by RgbValue: the
// slot of a color, the tag that marks a filled slot, and the table size.
#ifndef MQX_FRAME_COLOR_HASH_H
#define MQX_FRAME_COLOR_HASH_H

#include <cstdint>

namespace mqx {

// Or'ed into a stored color, so that a filled slot is never 0 (black is 0).
constexpr uint32_t COLOR_TAG = 0x01000000u;

// Slot 0 .. 2^bits - 1 (bits 1 to 31) of a color: the top bits of its product
// with a constant near 2^32 / golden ratio, which mix every bit of the color.
inline uint32_t ColorHash(uint32_t rgb, int32_t bits) { return (rgb * 0x9E3779B1u) >> (32 - bits); }

// The probe walk of these tables: from the slot of rgb on, one slot at a
// time and wrapping, until done(at) says the walk is over (the color found or
// a free slot reached, or the caller gave up). Returns the slot it ended at.
// The hot loops of the census hash set, the sampling table and the hash memo
// keep their own probes: through this walk they ran 0.85x to 0.9x on the
// bench's small and 256-color images.
template <typename Done>
inline uint32_t ProbeColorSlots(uint32_t rgb, int32_t bits, Done&& done) {
  const uint32_t mask = (uint32_t{1} << bits) - 1;
  uint32_t at = ColorHash(rgb, bits);
  while (!done(at)) at = (at + 1) & mask;
  return at;
}

// log2 of the smallest table of at least 2 * colors slots (and at least 16):
// at most half full, so that every probe run ends at an empty slot.
inline int32_t ColorHashBits(int64_t colors) {
  int32_t bits = 4;
  while ((int64_t{1} << bits) < 2 * colors) ++bits;
  return bits;
}

// Probes past the first that a census in such a table may spend, per pixel
// and in all: a half-full table of ordinary colors needs about one per pixel;
// colors made to collide exceed it, and the census is then done again in a
// direct table.
inline int64_t ColorHashSpareProbes(int64_t pixels) { return 4 * pixels + 64; }

}  // namespace mqx

#endif
