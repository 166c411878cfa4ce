// mqxSamplingRGB and the palette stage's census: each distinct RgbValue once,
// in order of first occurrence, with the number of pixels of each.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "census/sample_colors.h"
#include "frame/color_hash.h"
#include "frame/pixel.h"
#include "frame/scratch.h"
#include "frame/scratch_array.h"
#include "mqxReduce.h"

namespace {

// One slot per RgbValue: 0 = not seen yet, s = listed at position s - 1.
constexpr std::size_t SLOT_COUNT = std::size_t{1} << 24;
constexpr std::size_t SLOT_BYTES = SLOT_COUNT * sizeof(int32_t);

// Up to this many pixels the census starts in a hash table at the start of
// the slot table's block, sized to the colors found so far: the cost of
// either table is mostly the fresh pages it touches, and tens of thousands
// of colors need a few hundred kilobytes where the slot table spreads them
// over 64 MiB (and a table sized to the image, over up to 32 MiB). The table
// doubles whenever it would be more than half full, up to twice the pixel
// count; when colliding colors use up the spare probes, the census goes on
// in the slot table. Larger images take the slot table at once: their
// colors touch many of its pages, and its lookups follow the locality of
// neighbouring colors, which a hash loses.
constexpr int32_t HASH_MAX_COUNT = int32_t{1} << 21;
constexpr int32_t HASH_FIRST_COLORS = 4096;
// A table of at least 2 * count slots has fewer than 4 * count.
static_assert((std::size_t{4} * HASH_MAX_COUNT) * sizeof(uint64_t) <= SLOT_BYTES,
              "the largest hash table fits in the slot table's block");

// Where a color's slot lies. In color order, slots of colors that differ in
// red or green by one are kilobytes apart.
struct ColorOrder {
  static uint32_t Slot(uint32_t key) { return key; }
};

// With the bits of the three channels interleaved (green, red, blue from the
// top bit down), colors near each other in every channel share a line and a
// page: the bench photograph's 241,316 colors touch 2,770 of the table's
// 16,384 plain pages instead of 7,125, so that on plain pages the census
// runs faster than in color order on huge pages, and never waits for the
// kernel to find or compact a free huge page.
struct ChannelSpread {
  uint32_t bits[256];
};

constexpr ChannelSpread SpreadChannel(int lowestBit) {
  ChannelSpread spread{};
  for (uint32_t v = 0; v < 256; ++v) {
    uint32_t spaced = 0;
    for (int b = 0; b < 8; ++b) spaced |= ((v >> b) & 1u) << (3 * b + lowestBit);
    spread.bits[v] = spaced;
  }
  return spread;
}

constexpr ChannelSpread SPREAD_GREEN = SpreadChannel(2);
constexpr ChannelSpread SPREAD_RED = SpreadChannel(1);
constexpr ChannelSpread SPREAD_BLUE = SpreadChannel(0);

struct InterleavedOrder {
  static uint32_t Slot(uint32_t key) {
    return SPREAD_RED.bits[mqx::RedOf(key)] | SPREAD_GREEN.bits[mqx::GreenOf(key)] |
           SPREAD_BLUE.bits[mqx::BlueOf(key)];
  }
};

// Whether neighbouring pixels mostly differ in color, as in noise: then no
// order of the slots keeps neighbours together, every page of the table is
// touched, and the fewer instructions of color order on huge pages win.
// Judged on eight runs of 512 neighbouring pixels spread over the image: more
// than half of their pixels are colors new within their run.
bool NeighboursDiffer(const uint32_t* pixels, int32_t count) {
  constexpr int32_t RUNS = 8, RUN = 512;
  uint32_t run[RUN];
  int64_t distinct = 0;
  for (int32_t r = 0; r < RUNS; ++r) {
    const int64_t start = (int64_t{count} - RUN) * r / (RUNS - 1);
    for (int32_t i = 0; i < RUN; ++i) run[i] = pixels[start + i] & 0xFFFFFFu;
    std::sort(run, run + RUN);
    distinct += std::unique(run, run + RUN) - run;
  }
  return distinct > RUNS * RUN / 2;
}

// The slot table of the census: one lookup per pixel, no search. Goes on
// from `listed` colors already listed (and entered in slots).
template <class Order>
int32_t SampleBySlots(const uint32_t* pixels, uint32_t* colors, int32_t* counts, int32_t count,
                      int32_t* slots, int32_t listed) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t key = pixels[i] & 0xFFFFFFu;
    int32_t& slot = slots[Order::Slot(key)];
    if (slot == 0) {
      colors[listed] = key;
      counts[listed] = 1;
      slot = ++listed;
    } else {
      ++counts[slot - 1];
    }
  }
  return listed;
}

// A hash table in the block: an entry is 0 (free) or the tagged color in its
// low half and the color's list position in its high half.
struct GrowingHash {
  uint64_t* table;
  int32_t bits;
  int32_t maxBits;
  int64_t spare;  // probes past the first that may still be spent

  // Enters the tagged color at position; false once the spare probes run out.
  bool Enter(uint32_t tagged, int32_t position) {
    const uint32_t mask = (uint32_t{1} << bits) - 1;
    for (uint32_t at = mqx::ColorHash(tagged & 0xFFFFFFu, bits);; at = (at + 1) & mask) {
      if (table[at] == 0) {
        table[at] = (uint64_t{static_cast<uint32_t>(position)} << 32) | tagged;
        return true;
      }
      if (--spare < 0) return false;
    }
  }

  // Twice the size, the colors listed so far entered again; false when the
  // table is as large as it may be or the spare probes run out.
  bool Grow(const uint32_t* colors, int32_t listed) {
    if (bits == maxBits) return false;
    // Past the old table the block is still as it was obtained: zero.
    std::memset(table, 0, (std::size_t{1} << bits) * sizeof(uint64_t));
    ++bits;
    for (int32_t j = 0; j < listed; ++j) {
      if (!Enter(colors[j] | mqx::COLOR_TAG, j)) return false;
    }
    return true;
  }
};

// Lists and counts pixels from the first on; returns how many it took (all
// of them, or fewer when the hash gave up), `listed` holding the colors listed.
int32_t SampleByHash(const uint32_t* pixels, uint32_t* colors, int32_t* counts, int32_t count,
                     GrowingHash& hash, int32_t& listed) {
  // The table's fields in locals: the stores to counts could alias them.
  uint64_t* const table = hash.table;
  int32_t bits = hash.bits;
  uint32_t mask = (uint32_t{1} << bits) - 1;
  int64_t room = (int64_t{1} << bits) / 2 - listed;  // new colors before the table grows
  int64_t spare = hash.spare;
  int32_t n = listed;
  int32_t i = 0;
  for (; i < count; ++i) {
    const uint32_t key = pixels[i] & 0xFFFFFFu;
    const uint32_t tagged = key | mqx::COLOR_TAG;
    bool taken = false;
    for (uint32_t at = mqx::ColorHash(key, bits);;) {
      const uint64_t entry = table[at];
      if (static_cast<uint32_t>(entry) == tagged) {
        ++counts[entry >> 32];
        taken = true;
        break;
      }
      if (entry == 0) {
        if (room == 0) {  // a new color: the table stays at most half full
          hash.spare = spare;
          if (!hash.Grow(colors, n)) break;
          bits = hash.bits;
          mask = (uint32_t{1} << bits) - 1;
          room = (int64_t{1} << bits) / 2 - n;
          spare = hash.spare;
          at = mqx::ColorHash(key, bits);
          continue;
        }
        table[at] = (uint64_t{static_cast<uint32_t>(n)} << 32) | tagged;
        colors[n] = key;
        counts[n] = 1;
        ++n;
        --room;
        taken = true;
        break;
      }
      if (--spare < 0) break;
      at = (at + 1) & mask;
    }
    if (!taken) break;  // the hash gave up at pixel i
  }
  hash.spare = spare;
  listed = n;
  return i;
}

// The census of pixels[0, count) in block (SLOT_BYTES bytes, zero): a
// hash table for up to HASH_MAX_COUNT pixels, else the slot table, in color
// order for noise, interleaved for the others.
int32_t SampleInBlock(const uint32_t* pixels, uint32_t* colors, int32_t* counts, int32_t count,
                      void* block, bool noise) {
  int32_t* const slots = static_cast<int32_t*>(block);
  if (count > HASH_MAX_COUNT) {
    return noise ? SampleBySlots<ColorOrder>(pixels, colors, counts, count, slots, 0)
                 : SampleBySlots<InterleavedOrder>(pixels, colors, counts, count, slots, 0);
  }
  int32_t listed = 0;
  GrowingHash hash{static_cast<uint64_t*>(block), 0, 0, 0};
  hash.bits = mqx::ColorHashBits(count < HASH_FIRST_COLORS ? count : HASH_FIRST_COLORS);
  hash.maxBits = mqx::ColorHashBits(count);
  hash.spare = mqx::ColorHashSpareProbes(count);
  const int32_t taken = SampleByHash(pixels, colors, counts, count, hash, listed);
  if (taken < count) {
    // The slot table takes over at the first pixel the hash did not take:
    // the colors listed so far go into their slots, their counts stand.
    std::memset(block, 0, (std::size_t{1} << hash.bits) * sizeof(uint64_t));
    for (int32_t j = 0; j < listed; ++j) slots[colors[j]] = j + 1;
    listed =
        SampleBySlots<ColorOrder>(pixels + taken, colors, counts, count - taken, slots, listed);
  }
  return listed;
}

// Zeroed pages come lazily: only the pages the hash table or the present
// colors land on are ever touched. Only a large census of noise takes huge
// pages, since it touches every page of the table.
void* ObtainBlock(bool noise) {
  return noise ? mqx::ScratchAllocateZeroedHuge(SLOT_BYTES)
               : mqx::ScratchAllocateZeroed(SLOT_BYTES);
}

// A census shared out in parts of the slot table: every member reads every
// pixel but lists only the colors whose slot lies in its own part, each
// with the position of its first pixel; the lists, each in pixel order, are
// then merged by that position, which is the order of one census. The parts
// share one table, each member touching only its own pages of it. Shared
// out for images of at least PART_LEAST pixels per member, in at most
// PARTS_MOST parts, cut where a sample of the pixels puts equal shares.
constexpr int32_t PART_LEAST = int32_t{1} << 18;
constexpr int32_t PARTS_MOST = 16;
constexpr int32_t PART_SAMPLE = 4096;

// A color of a part's list: its first pixel orders the merge.
struct PartColor {
  uint32_t color;
  int32_t count;
  int32_t first;
};

// A part's list, grown as its colors are found (most parts hold far fewer
// colors than pixels).
constexpr std::size_t PART_FIRST_ROOM = std::size_t{1} << 16;

struct PartList {
  mqx::ScratchArray<PartColor> blocks[2];  // the list in one, the other for widening
  int32_t current;
  int32_t listed;  // -1: refused memory

  PartColor* colors() { return blocks[current].data(); }
  std::size_t room() const { return blocks[current].size(); }

  // Room for at least one more color, at most `most` in all; false when
  // the heap refuses.
  bool Widen(std::size_t most) {
    const std::size_t room = std::min(most, std::max(PART_FIRST_ROOM, 2 * this->room()));
    mqx::ScratchArray<PartColor>& wider = blocks[1 - current];
    if (!wider.Obtain(room)) return false;
    if (listed > 0) std::copy(colors(), colors() + listed, wider.data());
    blocks[current].Obtain(0);
    current = 1 - current;
    return true;
  }
};

struct PartCensus {
  const uint32_t* pixels;
  int32_t count;
  int32_t parts;
  int32_t* slots;  // the shared table, zero
  uint32_t bounds[PARTS_MOST + 1];
  PartList lists[PARTS_MOST];
};

// Part bounds in slot order: equal shares of an even sample of the pixels,
// so that the members get about as many pixels to count.
void CutParts(PartCensus& census) {
  uint32_t sample[PART_SAMPLE];
  for (int32_t i = 0; i < PART_SAMPLE; ++i) {
    const int64_t at = int64_t{census.count} * i / PART_SAMPLE;
    sample[i] = InterleavedOrder::Slot(census.pixels[at] & 0xFFFFFFu);
  }
  std::sort(sample, sample + PART_SAMPLE);
  census.bounds[0] = 0;
  for (int32_t p = 1; p < census.parts; ++p) {
    census.bounds[p] = sample[PART_SAMPLE * p / census.parts];
  }
  census.bounds[census.parts] = static_cast<uint32_t>(SLOT_COUNT);
}

void SamplePart(void* context, int32_t part) {
  PartCensus& census = *static_cast<PartCensus*>(context);
  const uint32_t low = census.bounds[part], high = census.bounds[part + 1];
  PartList& list = census.lists[part];
  // A part lists no more colors than it has slots, nor than there are pixels.
  const std::size_t most =
      std::min<std::size_t>(static_cast<std::size_t>(census.count), high - low);
  int32_t* const slots = census.slots;
  list.current = 0;
  list.listed = 0;
  for (int32_t i = 0; i < census.count; ++i) {
    const uint32_t key = census.pixels[i] & 0xFFFFFFu;
    const uint32_t at = InterleavedOrder::Slot(key);
    if (at - low >= high - low) continue;  // another part's color
    int32_t& slot = slots[at];
    if (slot != 0) {
      ++list.colors()[slot - 1].count;
      continue;
    }
    if (static_cast<std::size_t>(list.listed) == list.room() && !list.Widen(most)) {
      list.listed = -1;
      return;
    }
    list.colors()[list.listed] = {key, 1, i};
    slot = ++list.listed;
  }
}

}  // namespace

namespace mqx {

int32_t SampleColors(const uint32_t* pixels, uint32_t* colors, int32_t* counts, int32_t count,
                     const Team& team) {
  const int32_t parts = std::min({team.members, PARTS_MOST, count / PART_LEAST});
  // Noise is left whole: it touches every page of the table, in color order
  // on huge pages (ObtainBlock), which serve such a census best.
  const bool noise = (count > HASH_MAX_COUNT || parts >= 2) && NeighboursDiffer(pixels, count);
  if (team.words == nullptr || parts < 2 || noise) {
    const bool large = count > HASH_MAX_COUNT && noise;
    void* block = ObtainBlock(large);
    if (block == nullptr) return -1;
    const int32_t listed = SampleInBlock(pixels, colors, counts, count, block, large);
    ScratchRelease(block);
    return listed;
  }
  PartCensus census{pixels, count, parts, nullptr, {}, {}};
  census.slots = static_cast<int32_t*>(ScratchAllocateZeroed(SLOT_BYTES));
  if (census.slots == nullptr) return -1;
  CutParts(census);
  TeamRun(team, parts, SamplePart, &census);
  ScratchRelease(census.slots);
  for (int32_t r = 0; r < parts; ++r) {
    if (census.lists[r].listed < 0) return -1;
  }
  // The parts' lists merged by first pixel: no two colors share one.
  int32_t next[PARTS_MOST] = {};
  int32_t listed = 0;
  for (;;) {
    const PartColor* earliest = nullptr;
    int32_t from = 0;
    for (int32_t r = 0; r < parts; ++r) {
      if (next[r] == census.lists[r].listed) continue;
      const PartColor& head = census.lists[r].colors()[next[r]];
      if (earliest == nullptr || head.first < earliest->first) {
        earliest = &head;
        from = r;
      }
    }
    if (earliest == nullptr) break;
    ++next[from];
    colors[listed] = earliest->color;
    counts[listed] = earliest->count;
    ++listed;
  }
  return listed;
}

}  // namespace mqx

extern "C" MQX_API int32_t MQX_CALL mqxSamplingRGB(const uint32_t* pixels, uint32_t* colors,
                                                   int32_t* counts, int32_t count) {
  if (count < 1) return 0;
  // A counts array whose size in bytes does not fit size_t (a 32-bit address
  // space) cannot exist: refused rather than cleared with a wrapped size.
  if (static_cast<uint64_t>(count) > SIZE_MAX / sizeof(int32_t)) return 0;
  // The block is obtained before any output is written, so a refusal leaves
  // both arrays as they were.
  const bool noise = count > HASH_MAX_COUNT && NeighboursDiffer(pixels, count);
  void* block = ObtainBlock(noise);
  if (block == nullptr) return 0;
  std::memset(counts, 0, static_cast<std::size_t>(count) * sizeof(int32_t));
  const int32_t listed = SampleInBlock(pixels, colors, counts, count, block, noise);
  mqx::ScratchRelease(block);
  return listed;
}
