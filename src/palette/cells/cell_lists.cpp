// Cell lists: laying them out, listing a cell from its parent list, the plain
// keep test and the scan of a list.
#include "palette/cells/cell_lists.h"

#include <cstring>

#include "palette/search/nearest.h"
#include "palette/search/tie_break.h"

namespace mqx {

namespace {

// Palettes from this length on list their 16 x 16 x 16 cells first: one
// vector step of the keep test covers 16 entries.
constexpr int32_t PARENTS_FROM_LENGTH = 17;

constexpr std::size_t DIRECTORY_BYTES = CELL_LIST_CELLS * sizeof(uint32_t);
constexpr std::size_t PARENT_DIRECTORY_BYTES = PARENT_LIST_CELLS * sizeof(uint32_t);
constexpr std::size_t PARENT_NEAREST_BYTES = PARENT_LIST_CELLS;  // a multiple of 32
constexpr int32_t PALETTE_BLOCKS = PALETTE_CAPACITY / 16;
constexpr std::size_t WHOLE_PALETTE_BYTES = PALETTE_BLOCKS * sizeof(CandidateBlock);
constexpr int32_t PARENT_ENTRY_COUNT_BITS = 9;

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

bool UsesParents(int32_t paletteLength) { return paletteLength >= PARENTS_FROM_LENGTH; }

// Entries a list holds on average before the pool runs out, and blocks of
// sixteen a parent list takes on average before theirs does.
constexpr int32_t AVERAGE_LIST = 16;
constexpr int32_t AVERAGE_PARENT_BLOCKS = 4;

std::size_t ListBytes(int32_t count) {
  return 16 + static_cast<std::size_t>(count) * sizeof(RelativeDistance) +
         ((static_cast<std::size_t>(count) + 15) & ~std::size_t{15});
}

int64_t AtMost(int64_t value, int64_t limit) { return value < limit ? value : limit; }

std::size_t ListsCapacity(int32_t paletteLength, int64_t cells) {
  const int64_t lists = AtMost(cells, CELL_LIST_CELLS);
  const int32_t average = paletteLength < AVERAGE_LIST ? paletteLength : AVERAGE_LIST;
  // Room for one list of the whole palette besides.
  return static_cast<std::size_t>(lists) * ListBytes(average) + ListBytes(paletteLength);
}

uint32_t ParentBlocksCapacity(int64_t cells) {
  return static_cast<uint32_t>(AtMost(cells, PARENT_LIST_CELLS) * AVERAGE_PARENT_BLOCKS +
                               PALETTE_BLOCKS);
}

std::size_t ParentsBytes(int32_t paletteLength, int64_t cells) {
  if (!UsesParents(paletteLength)) return 0;
  return PARENT_DIRECTORY_BYTES + PARENT_NEAREST_BYTES +
         std::size_t{ParentBlocksCapacity(cells)} * sizeof(CandidateBlock);
}

// Laid out on first use: the planes may be loaded after the lists are placed.
const CandidateBlock* WholePalette(CellLists& lists) {
  CandidateBlock* whole = lists.wholePalette;
  if (!lists.wholePaletteLaid) {
    const PalettePlanes& p = *lists.planes;
    std::memset(whole, 0, WHOLE_PALETTE_BYTES);
    for (int32_t i = 0; i < lists.paletteLength; ++i) {
      CandidateBlock& block = whole[i >> 4];
      block.red[i & 15] = p.red[i];
      block.green[i & 15] = p.green[i];
      block.blue[i & 15] = p.blue[i];
      block.index[i & 15] = static_cast<uint8_t>(i);
    }
    lists.wholePaletteLaid = true;
  }
  return whole;
}

// The list of the parent cell of rgb, made from the palette on first use;
// the whole palette (and *nearest -1) when the blocks have no room left.
const CandidateBlock* ParentList(CellLists& lists, uint32_t rgb, int32_t* count, int32_t* nearest) {
  const uint32_t key = ParentListKey(rgb);
  uint32_t entry = lists.parentDirectory[key];
  if (entry == 0) {
    if (lists.parentBlocksUsed + PALETTE_BLOCKS > lists.parentBlocksCapacity) {
      *count = lists.paletteLength;
      *nearest = -1;
      return WholePalette(lists);
    }
    uint8_t kept[PALETTE_CAPACITY];
    int32_t e;
    const int32_t keptCount = KEEP_CELL_CANDIDATES_FORMS.Active()(
        WholePalette(lists), lists.paletteLength, rgb, PARENT_LIST_SIDE_BITS, kept, &e);
    const uint32_t first = lists.parentBlocksUsed;
    CandidateBlock* blocks = lists.parentBlocks + first;
    // The vector scans load whole blocks: the lanes past the list are zero.
    if ((keptCount & 15) != 0) std::memset(blocks + (keptCount >> 4), 0, sizeof(CandidateBlock));
    const PalettePlanes& p = *lists.planes;
    for (int32_t k = 0; k < keptCount; ++k) {
      CandidateBlock& block = blocks[k >> 4];
      const int32_t i = kept[k];
      block.red[k & 15] = p.red[i];
      block.green[k & 15] = p.green[i];
      block.blue[k & 15] = p.blue[i];
      block.index[k & 15] = static_cast<uint8_t>(i);
    }
    lists.parentBlocksUsed += static_cast<uint32_t>(keptCount + 15) >> 4;
    lists.parentNearest[key] = static_cast<uint8_t>(e);
    entry = 1 + (first << PARENT_ENTRY_COUNT_BITS | static_cast<uint32_t>(keptCount));
    lists.parentDirectory[key] = entry;
  }
  *count = static_cast<int32_t>((entry - 1) & ((1u << PARENT_ENTRY_COUNT_BITS) - 1));
  *nearest = lists.parentNearest[key];
  return lists.parentBlocks + ((entry - 1) >> PARENT_ENTRY_COUNT_BITS);
}

// Lists the cell of rgb; returns its directory entry, or 0 when the pool has
// no room left for a list of the whole palette.
uint32_t MakeList(CellLists& lists, uint32_t rgb) {
  if (lists.poolCapacity - lists.poolUsed < ListBytes(lists.paletteLength)) return 0;
  const CandidateBlock* parent;
  int32_t count, parentNearest = -1;
  if (lists.useParents) {
    parent = ParentList(lists, rgb, &count, &parentNearest);
  } else {
    parent = WholePalette(lists);
    count = lists.paletteLength;
  }
  uint8_t kept[PALETTE_CAPACITY];
  int32_t e;
  const int32_t keptCount =
      KEEP_CELL_CANDIDATES_FORMS.Active()(parent, count, rgb, CELL_LIST_SIDE_BITS, kept, &e);
  uint8_t* at = lists.pool + lists.poolUsed;
  const int32_t header[4] = {keptCount, e, parentNearest < 0 ? e : parentNearest, 0};
  std::memcpy(at, header, sizeof header);
  RelativeDistance* relative = reinterpret_cast<RelativeDistance*>(at + 16);
  uint8_t* index = at + 16 + std::size_t(keptCount) * sizeof(RelativeDistance);
  const PalettePlanes& p = *lists.planes;
  const int32_t eR = p.red[e], eG = p.green[e], eB = p.blue[e];
  const uint32_t low = rgb & 0xF8F8F8u;
  const int32_t lowR = RedOf(low), lowG = GreenOf(low), lowB = BlueOf(low);
  for (int32_t k = 0; k < keptCount; ++k) {
    const int32_t i = kept[k];
    const int32_t r = p.red[i], g = p.green[i], b = p.blue[i];
    const int32_t dR = r - eR, dG = g - eG, dB = b - eB;
    // |i|^2 - |e|^2 = (i - e).(i + e).
    const int32_t magnitudes = dR * (r + eR) + dG * (g + eG) + dB * (b + eB);
    relative[k] = {magnitudes - 2 * (dR * lowR + dG * lowG + dB * lowB), 2 * dR, 2 * dG, 2 * dB};
    index[k] = static_cast<uint8_t>(i);
  }
  const uint32_t entry = lists.poolUsed + 1;
  lists.poolUsed += static_cast<uint32_t>(ListBytes(keptCount));
  return entry;
}

}  // namespace

std::size_t CellListsZeroBytes(int32_t paletteLength) {
  // The parents' directory comes right after this one.
  return DIRECTORY_BYTES + (UsesParents(paletteLength) ? PARENT_DIRECTORY_BYTES : 0);
}

std::size_t CellListsBytes(int32_t paletteLength, int64_t cells) {
  return DIRECTORY_BYTES + ParentsBytes(paletteLength, cells) + WHOLE_PALETTE_BYTES +
         ListsCapacity(paletteLength, cells);
}

void CellListsPlace(void* memory, const PalettePlanes* planes, int32_t paletteLength, int64_t cells,
                    CellLists* lists) {
  uint8_t* at = static_cast<uint8_t*>(memory);
  lists->planes = planes;
  lists->paletteLength = paletteLength;
  lists->directory = reinterpret_cast<uint32_t*>(at);
  at += DIRECTORY_BYTES;
  lists->useParents = UsesParents(paletteLength);
  lists->parentBlocksUsed = 0;
  lists->parentBlocksCapacity = 0;
  if (lists->useParents) {
    lists->parentDirectory = reinterpret_cast<uint32_t*>(at);
    at += PARENT_DIRECTORY_BYTES;
    lists->parentNearest = at;
    at += PARENT_NEAREST_BYTES;
    lists->parentBlocks = reinterpret_cast<CandidateBlock*>(at);
    lists->parentBlocksCapacity = ParentBlocksCapacity(cells);
    at += std::size_t{lists->parentBlocksCapacity} * sizeof(CandidateBlock);
  }
  lists->wholePalette = reinterpret_cast<CandidateBlock*>(at);
  lists->wholePaletteLaid = false;
  at += WHOLE_PALETTE_BYTES;
  lists->pool = at;
  lists->poolUsed = 0;
  lists->poolCapacity = static_cast<uint32_t>(ListsCapacity(paletteLength, cells));
}

CellList CellListOf(CellLists& lists, uint32_t rgb) {
  uint32_t& entry = lists.directory[CellListKey(rgb)];
  if (entry == 0) entry = MakeList(lists, rgb);
  if (entry == 0) return CellList{nullptr, nullptr, 0, 0, 0, lists.paletteLength, 0};
  const uint8_t* at = lists.pool + (entry - 1);
  int32_t header[3];
  std::memcpy(header, at, sizeof header);
  const RelativeDistance* relative = reinterpret_cast<const RelativeDistance*>(at + 16);
  return CellList{at + 16 + std::size_t(header[0]) * sizeof(RelativeDistance),
                  relative,
                  header[0],
                  header[1],
                  header[2],
                  lists.paletteLength,
                  rgb & 0xF8F8F8u};
}

int32_t KeepCellCandidatesScalar(const CandidateBlock* blocks, int32_t count, uint32_t rgb,
                                 int32_t sideBits, uint8_t* kept, int32_t* nearest) {
  // Doubled coordinates of the center, so that it is a whole number.
  const int32_t cR = DoubledCenter(RedOf(rgb), sideBits);
  const int32_t cG = DoubledCenter(GreenOf(rgb), sideBits);
  const int32_t cB = DoubledCenter(BlueOf(rgb), sideBits);
  int32_t centerDistance[PALETTE_CAPACITY];
  int32_t first = 0;
  for (int32_t k = 0; k < count; ++k) {
    const CandidateBlock& block = blocks[k >> 4];
    const int32_t lane = k & 15;
    centerDistance[k] = SquaredDistance(cR, cG, cB, 2 * block.red[lane], 2 * block.green[lane],
                                        2 * block.blue[lane]);
    if (centerDistance[k] < centerDistance[first]) first = k;
  }
  // Keep j unless max over the cell of (d_e - d_j) < 0; in doubled
  // coordinates: D_j - D_e > 4 (side - 1) |j - e|_1.
  const CandidateBlock& eBlock = blocks[first >> 4];
  const int32_t eR = eBlock.red[first & 15], eG = eBlock.green[first & 15],
                eB = eBlock.blue[first & 15];
  *nearest = eBlock.index[first & 15];
  int32_t keptCount = 0;
  for (int32_t k = 0; k < count; ++k) {
    const CandidateBlock& block = blocks[k >> 4];
    const int32_t lane = k & 15;
    const int32_t l1 =
        Abs(block.red[lane] - eR) + Abs(block.green[lane] - eG) + Abs(block.blue[lane] - eB);
    if (centerDistance[k] - centerDistance[first] > KeepMargin(sideBits) * l1) continue;
    kept[keptCount++] = block.index[lane];
  }
  return keptCount;
}

const FormTable<KeepCellCandidatesForm> KEEP_CELL_CANDIDATES_FORMS =
    MakeForms<KeepCellCandidatesForm>(KeepCellCandidatesScalar,
                                      MQX_SSE2_FORM(KeepCellCandidatesSse2),
                                      MQX_AVX2_FORM(KeepCellCandidatesAvx2));

int32_t CellListNearest(const PalettePlanes& planes, const CellList& list, uint32_t rgb) {
  const int32_t r = RedOf(rgb), g = GreenOf(rgb), b = BlueOf(rgb);
  if (list.count == 0) return FindNearestColor(planes, r, g, b, list.paletteLength);
  TieWalk scan = NearestWalk(planes, SEARCH_START_BEST, r, g, b, 0);
  for (int32_t k = 0; k < list.count; ++k) {
    const int32_t i = list.index[k];
    if (scan.Step(i, EntryDistance(planes, i, r, g, b))) break;
  }
  return scan.result;
}

}  // namespace mqx
