// CandidateBlock: sixteen palette entries laid out for the vector scans, their
// channels widened to 16-bit lanes beside their palette indexes. The cell
// structures list their candidates in such blocks, and the searches walk them.
#ifndef MQX_PALETTE_SEARCH_CANDIDATE_BLOCK_H
#define MQX_PALETTE_SEARCH_CANDIDATE_BLOCK_H

#include <cstdint>

namespace mqx {

// Palette indexes ascending within a list of blocks.
struct alignas(32) CandidateBlock {
  int16_t red[16];
  int16_t green[16];
  int16_t blue[16];
  uint8_t index[16];
};

}  // namespace mqx

#endif
