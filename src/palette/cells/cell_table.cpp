// Cell table: laying it out, filling a cell on its first color, and the
// record scans.
#include "palette/cells/cell_table.h"

#include <cstring>

#include "frame/scratch.h"
#include "palette/search/nearest.h"
#include "palette/search/tie_break.h"

namespace mqx {

namespace {

constexpr int32_t RECORD_SLOTS = 2 * CELL_RECORD_CAPACITY;  // at most half full
constexpr int32_t RECORD_SLOT_BITS = 15;
static_assert(RECORD_SLOTS == 1 << RECORD_SLOT_BITS, "slots are a power of two");
// Cells that pay for the candidate lists of the larger cells: one vector step
// of the full scan covers 16 entries.
constexpr int32_t PARENTS_FROM_LENGTH = 17;

constexpr std::size_t ENTRY_BYTES = CELL_TABLE_CELLS * sizeof(uint16_t);
constexpr std::size_t BLOCK_BYTES = std::size_t{CELL_BLOCKS} * CELL_BLOCK_BYTES;
constexpr std::size_t OWN_BYTES = CELL_OWN_CAPACITY * sizeof(uint16_t);
constexpr std::size_t RECORD_BYTES = CELL_RECORD_CAPACITY * sizeof(CellRecord);
constexpr std::size_t INDEX_BYTES = CELL_RECORD_CAPACITY * CELL_RECORD_LANES;
constexpr std::size_t KEY_BYTES = RECORD_SLOTS * sizeof(uint64_t);
constexpr std::size_t SLOT_BYTES = RECORD_SLOTS * sizeof(uint16_t);
// Blocks and records first: both stay 64-byte aligned in a 64-byte aligned block.
constexpr std::size_t TABLE_BYTES =
    BLOCK_BYTES + RECORD_BYTES + ENTRY_BYTES + KEY_BYTES + OWN_BYTES + SLOT_BYTES + INDEX_BYTES;

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// The record of a candidate list, shared by every cell with the same list;
// CELL_NO_RECORD when the records are all taken.
uint32_t RecordFor(CellTable& table, const uint8_t* list, int32_t count) {
  if (count > CELL_RECORD_LANES) return CELL_NO_RECORD;
  uint64_t key = 0;
  for (int32_t k = 0; k < CELL_RECORD_LANES; ++k) {
    key |= uint64_t{list[k < count ? k : count - 1]} << (8 * k);
  }
  // A list of two or more distinct indexes never packs to 0, the empty slot.
  uint32_t at = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - RECORD_SLOT_BITS));
  for (;;) {
    if (table.recordKeys[at] == key) return table.recordSlots[at];
    if (table.recordKeys[at] == 0) break;
    at = (at + 1) & (RECORD_SLOTS - 1);
  }
  if (table.recordsUsed == CELL_RECORD_CAPACITY) return CELL_NO_RECORD;
  const int32_t id = table.recordsUsed++;
  CellRecord& record = table.records[id];
  const PalettePlanes& p = *table.planes;
  for (int32_t k = 0; k < CELL_RECORD_LANES; ++k) {
    const bool used = k < count;
    const int32_t i = list[used ? k : 0];
    record.red[k] = static_cast<int16_t>(p.red[i]);
    record.green[k] = static_cast<int16_t>(p.green[i]);
    record.blue[k] = static_cast<int16_t>(p.blue[i]);
    record.unused[k] = used ? 0 : 0xFFFF;
    table.recordIndex[id * CELL_RECORD_LANES + k] = static_cast<uint8_t>(i);
  }
  table.recordKeys[at] = key;
  table.recordSlots[at] = static_cast<uint16_t>(id);
  return static_cast<uint32_t>(id);
}

// The parent list of the cell of rgb: the candidates of the larger cell, or
// the whole palette as one list, laid out on first use.
const CandidateBlock* ParentList(CellTable& table, uint32_t rgb, int32_t* count) {
  if (table.useParents) {
    return CellCandidates(&table.parents, CandidateCellOf(RedOf(rgb), GreenOf(rgb), BlueOf(rgb)),
                          count);
  }
  CandidateBlock& whole = table.wholePalette;
  if (!table.wholePaletteLaid) {
    const PalettePlanes& p = *table.planes;
    std::memset(&whole, 0, sizeof whole);
    for (int32_t i = 0; i < table.paletteLength; ++i) {
      whole.red[i] = p.red[i];
      whole.green[i] = p.green[i];
      whole.blue[i] = p.blue[i];
      whole.index[i] = static_cast<uint8_t>(i);
    }
    table.wholePaletteLaid = true;
  }
  *count = table.paletteLength;
  return &whole;
}

// The entry of the cell that holds rgb (see CellTable for why it is exact).
uint32_t BuildEntry(CellTable& table, uint32_t rgb) {
  int32_t count;
  const CandidateBlock* parent = ParentList(table, rgb, &count);
  uint8_t kept[PALETTE_CAPACITY];
  int32_t e;
  bool oneColor;
  const int32_t keptCount =
      KEEP_CELL_CANDIDATES_FORMS.Active()(parent, count, rgb, kept, &e, &oneColor);
  const int32_t r = RedOf(rgb), g = GreenOf(rgb), b = BlueOf(rgb);
  // A gray color lies in the cell only when the three channel cells agree.
  const bool grayCell = (r >> CELL_TABLE_SIDE_BITS) == (g >> CELL_TABLE_SIDE_BITS) &&
                        (g >> CELL_TABLE_SIDE_BITS) == (b >> CELL_TABLE_SIDE_BITS);
  if (oneColor && (keptCount == 1 || !grayCell)) {
    uint8_t* block = table.blocks + std::size_t{CELL_BLOCK_BYTES} * (e + 1);
    if (e != 255 && block[0] == 0) std::memset(block, e + 1, CELL_BLOCK_BYTES);
    return static_cast<uint32_t>(e) + 1;
  }
  const uint32_t record = RecordFor(table, kept, keptCount);
  if (table.ownUsed < CELL_OWN_CAPACITY) {
    table.ownRecord[table.ownUsed] = static_cast<uint16_t>(record);
    const uint32_t own = CELL_OWN_FIRST + table.ownUsed++;
    // All 64 colors at once: cheaper than one by one as they are met.
    if (record != CELL_NO_RECORD) {
      FILL_CELL_BLOCK_FORMS.Active()(table, record, rgb & 0xFCFCFCu,
                                     table.blocks + std::size_t{own} * CELL_BLOCK_BYTES);
    }
    return own;
  }
  return record == CELL_NO_RECORD ? CELL_EXACT : CELL_RECORD_FIRST + record;
}

}  // namespace

int32_t CellTableExactNearest(CellTable& table, uint32_t rgb) {
  const int32_t r = RedOf(rgb), g = GreenOf(rgb), b = BlueOf(rgb);
  if (table.useParents) return FindNearestInCells(&table.parents, r, g, b);
  return FindNearestColor(*table.planes, r, g, b, table.paletteLength);
}

namespace {

int32_t RecordNearest(CellTable& table, uint32_t record, uint32_t rgb) {
  return CELL_RECORD_FORMS.Active()(table, record, rgb);
}

}  // namespace

int32_t KeepCellCandidatesScalar(const CandidateBlock* blocks, int32_t count, uint32_t rgb,
                                 uint8_t* kept, int32_t* nearest, bool* oneColor) {
  // Doubled coordinates of the center, so that it is a whole number.
  const int32_t cR = DoubledCellCenter(RedOf(rgb));
  const int32_t cG = DoubledCellCenter(GreenOf(rgb));
  const int32_t cB = DoubledCellCenter(BlueOf(rgb));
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
  bool same = true;
  for (int32_t k = 0; k < count; ++k) {
    const CandidateBlock& block = blocks[k >> 4];
    const int32_t lane = k & 15;
    const int32_t l1 =
        Abs(block.red[lane] - eR) + Abs(block.green[lane] - eG) + Abs(block.blue[lane] - eB);
    if (centerDistance[k] - centerDistance[first] > 4 * (CELL_TABLE_SIDE - 1) * l1) continue;
    kept[keptCount++] = block.index[lane];
    same = same && l1 == 0;
  }
  *oneColor = same;
  return keptCount;
}

const FormTable<KeepCellCandidatesForm> KEEP_CELL_CANDIDATES_FORMS =
    MakeForms<KeepCellCandidatesForm>(KeepCellCandidatesScalar,
                                      MQX_SSE2_FORM(KeepCellCandidatesSse2),
                                      MQX_AVX2_FORM(KeepCellCandidatesAvx2));

void FillCellBlockScalar(CellTable& table, uint32_t record, uint32_t low, uint8_t* block) {
  for (uint32_t k = 0; k < static_cast<uint32_t>(CELL_BLOCK_BYTES); ++k) {
    const uint32_t rgb = low + ((k >> 4) << 16 | (k >> 2 & 3) << 8 | (k & 3));
    // Index 255 has no byte of its own (see CellTableMiss).
    block[k] = static_cast<uint8_t>(CellRecordNearestScalar(table, record, rgb) + 1);
  }
}

const FormTable<FillCellBlockForm> FILL_CELL_BLOCK_FORMS = MakeForms<FillCellBlockForm>(
    FillCellBlockScalar, MQX_SSE2_FORM(FillCellBlockSse2), MQX_AVX2_FORM(FillCellBlockAvx2));

bool ObtainCellTable(CellTable* table, const PalettePlanes* planes, int32_t paletteLength) {
  table->planes = planes;
  table->paletteLength = paletteLength;
  table->useParents = paletteLength >= PARENTS_FROM_LENGTH;
  const std::size_t parentBytes = table->useParents ? CandidateCellsBytes() : 0;
  uint8_t* at = static_cast<uint8_t*>(ScratchAllocateZeroedHuge(TABLE_BYTES + parentBytes));
  table->block = at;
  if (at == nullptr) return false;
  table->blocks = at;
  at += BLOCK_BYTES;
  table->records = reinterpret_cast<CellRecord*>(at);
  at += RECORD_BYTES;
  table->entries = reinterpret_cast<uint16_t*>(at);
  at += ENTRY_BYTES;
  table->recordKeys = reinterpret_cast<uint64_t*>(at);
  at += KEY_BYTES;
  table->ownRecord = reinterpret_cast<uint16_t*>(at);
  at += OWN_BYTES;
  table->recordSlots = reinterpret_cast<uint16_t*>(at);
  at += SLOT_BYTES;
  table->recordIndex = at;
  at += INDEX_BYTES;
  table->ownUsed = 0;
  table->recordsUsed = 0;
  table->wholePaletteLaid = false;
  if (table->useParents) CandidateCellsPlace(at, planes, paletteLength, &table->parents);
  return true;
}

void ReleaseCellTable(CellTable* table) {
  ScratchRelease(table->block);
  table->block = nullptr;
}

int32_t CellTableMiss(CellTable& table, uint32_t rgb) {
  const uint32_t key = CellTableKey(rgb);
  uint32_t entry = table.entries[key];
  if (entry == CELL_UNBUILT) {
    entry = BuildEntry(table, rgb);
    table.entries[key] = static_cast<uint16_t>(entry);
  }
  if (entry <= CELL_UNIFORM_255) return static_cast<int32_t>(entry) - 1;
  if (entry < CELL_RECORD_FIRST) {
    const uint32_t record = table.ownRecord[entry - CELL_OWN_FIRST];
    const int32_t index = record == CELL_NO_RECORD ? CellTableExactNearest(table, rgb)
                                                   : RecordNearest(table, record, rgb);
    // Index 255 has no byte of its own: it is answered here every time.
    if (index != 255) {
      table.blocks[std::size_t{entry} * CELL_BLOCK_BYTES + CellTableByte(rgb)] =
          static_cast<uint8_t>(index + 1);
    }
    return index;
  }
  if (entry < CELL_EXACT) return RecordNearest(table, entry - CELL_RECORD_FIRST, rgb);
  return CellTableExactNearest(table, rgb);
}

int32_t CellRecordNearestScalar(CellTable& table, uint32_t record, uint32_t rgb) {
  const PalettePlanes& p = *table.planes;
  const int32_t r = RedOf(rgb), g = GreenOf(rgb), b = BlueOf(rgb);
  const CellRecord& lanes = table.records[record];
  const uint8_t* index = table.recordIndex + record * CELL_RECORD_LANES;
  TieWalk scan = NearestWalk(p, SEARCH_START_BEST, r, g, b, 0);
  for (int32_t k = 0; k < CELL_RECORD_LANES && lanes.unused[k] == 0; ++k) {
    const int32_t i = index[k];
    if (scan.Step(i, EntryDistance(p, i, r, g, b))) break;
  }
  return scan.result;
}

const FormTable<CellRecordForm> CELL_RECORD_FORMS = MakeForms<CellRecordForm>(
    CellRecordNearestScalar, MQX_SSE2_FORM(CellRecordNearestSse2), nullptr);

}  // namespace mqx
