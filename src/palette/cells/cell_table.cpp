// Cell table: laying it out, filling a cell on its first color, and the plain
// fill of a block.
#include "palette/cells/cell_table.h"

#include <cstring>

#include "frame/scratch.h"

namespace mqx {

namespace {

constexpr std::size_t ENTRY_BYTES = CELL_TABLE_CELLS * sizeof(uint16_t);
constexpr std::size_t ALIGNMENT = 64;

inline std::size_t AlignUp(std::size_t bytes) { return (bytes + ALIGNMENT - 1) & ~(ALIGNMENT - 1); }

// Whether the 64 bytes of a block are all alike.
bool AllAlike(const uint8_t* block) {
  uint64_t first;
  std::memcpy(&first, block, sizeof first);
  if (first != (first & 0xFF) * 0x0101010101010101ull) return false;
  for (int32_t k = 8; k < CELL_BLOCK_BYTES; k += 8) {
    uint64_t word;
    std::memcpy(&word, block + k, sizeof word);
    if (word != first) return false;
  }
  return true;
}

// The entry of the cell that holds rgb: the shared block of its list's one
// entry, a block of its own, or the shared block of the one index its block
// came out with (the own block is then handed to the next cell); or none,
// CELL_UNBUILT, when no block or no list was left.
uint32_t BuildEntry(CellTable& table, const CellList& list, uint32_t rgb) {
  if (list.count == 1) return static_cast<uint32_t>(list.nearest) + 1;
  if (list.count == 0 || table.ownUsed == table.ownCapacity) return CELL_UNBUILT;
  const uint32_t own = CELL_OWN_FIRST + table.ownUsed;
  uint8_t* block = table.blocks + std::size_t{own} * CELL_BLOCK_BYTES;
  FILL_CELL_BLOCK_FORMS.Active()(*table.planes, list, rgb & 0xFCFCFCu, block);
  if (AllAlike(block)) return static_cast<uint32_t>(block[0]) + 1;
  ++table.ownUsed;
  return own;
}

}  // namespace

bool ObtainCellTable(CellTable* table, const PalettePlanes* planes, int32_t paletteLength,
                     int64_t positions) {
  // A call meets no more cells, of either size, than it passes positions.
  const int64_t cells = positions < 1 ? 1 : positions;
  table->ownCapacity = cells < CELL_OWN_CAPACITY ? static_cast<uint32_t>(cells) : CELL_OWN_CAPACITY;
  const std::size_t listBytes = AlignUp(CellListsBytes(paletteLength, cells));
  const std::size_t blockBytes =
      (std::size_t{CELL_OWN_FIRST} + table->ownCapacity) * CELL_BLOCK_BYTES;
  // Entries and the lists' directories are cleared; every block is written
  // before it is read, so the rest is left as the heap gives it.
  void* raw = ScratchAllocate(ALIGNMENT + ENTRY_BYTES + listBytes + blockBytes);
  table->block = raw;
  if (raw == nullptr) return false;
  uint8_t* at = reinterpret_cast<uint8_t*>(AlignUp(reinterpret_cast<uintptr_t>(raw)));
  table->planes = planes;
  table->paletteLength = paletteLength;
  table->entries = reinterpret_cast<uint16_t*>(at);
  std::memset(at, 0, ENTRY_BYTES + CellListsZeroBytes(paletteLength));
  at += ENTRY_BYTES;
  CellListsPlace(at, planes, paletteLength, cells, &table->lists);
  at += listBytes;
  table->blocks = at;
  table->ownUsed = 0;
  // The shared blocks, one per index the palette has.
  for (int32_t i = 0; i < paletteLength; ++i) {
    std::memset(at + std::size_t(i + 1) * CELL_BLOCK_BYTES, i, CELL_BLOCK_BYTES);
  }
  return true;
}

void ReleaseCellTable(CellTable* table) {
  ScratchRelease(table->block);
  table->block = nullptr;
}

int32_t CellTableMiss(CellTable& table, uint32_t rgb) {
  const CellList list = CellListOf(table.lists, rgb);
  const uint32_t entry = BuildEntry(table, list, rgb);
  if (entry == CELL_UNBUILT) return CellListNearest(*table.planes, list, rgb);
  table.entries[CellTableKey(rgb)] = static_cast<uint16_t>(entry);
  return table.blocks[std::size_t{entry} * CELL_BLOCK_BYTES + CellTableByte(rgb)];
}

void FillCellBlockScalar(const PalettePlanes& planes, const CellList& list, uint32_t low,
                         uint8_t* block) {
  for (uint32_t k = 0; k < static_cast<uint32_t>(CELL_BLOCK_BYTES); ++k) {
    const uint32_t rgb = low + ((k >> 4) << 16 | (k >> 2 & 3) << 8 | (k & 3));
    block[k] = static_cast<uint8_t>(CellListNearest(planes, list, rgb));
  }
}

const FormTable<FillCellBlockForm> FILL_CELL_BLOCK_FORMS = MakeForms<FillCellBlockForm>(
    FillCellBlockScalar, MQX_SSE2_FORM(FillCellBlockSse2), MQX_AVX2_FORM(FillCellBlockAvx2));

}  // namespace mqx
