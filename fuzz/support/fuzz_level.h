// The instruction-set level an input runs at: derived from its length, so
// that the fuzzer tries every level this processor runs and a saved input
// replays at the level it failed at.
#ifndef MQX_FUZZ_SUPPORT_FUZZ_LEVEL_H
#define MQX_FUZZ_SUPPORT_FUZZ_LEVEL_H

#include <cstddef>
#include <cstdint>

#include "frame/cpu.h"

namespace mqxfuzz {

inline void ForceLevelFor(std::size_t size) {
  const std::size_t levels = static_cast<std::size_t>(mqx::CpuLevel()) + 1;
  mqx::testing::ForceSimdLevel(static_cast<mqx::SimdLevel>(size % levels));
}

}  // namespace mqxfuzz

#endif
