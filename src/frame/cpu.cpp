// The processor probe and the level in use.
#include "frame/cpu.h"

#if defined(MQX_TESTING)
#include <atomic>
#endif

namespace mqx {

const SimdLevel g_cpuLevel = ProbeCpuLevel();

SimdLevel ProbeCpuLevel() {
#if defined(MQX_HAVE_AVX2)
  // Checks the processor and that the system saves the wide registers.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return SIMD_AVX2;
#endif
#if defined(MQX_HAVE_SSE2)
  return SIMD_SSE2;
#else
  return SIMD_SCALAR;
#endif
}

const char* SimdLevelName(SimdLevel level) {
  switch (level) {
    case SIMD_SCALAR:
      return "scalar";
    case SIMD_SSE2:
      return "sse2";
    case SIMD_AVX2:
      return "avx2";
  }
  return "?";
}

#if defined(MQX_TESTING)
namespace {
std::atomic<int32_t> g_forcedLevel{SIMD_LEVEL_COUNT};
}  // namespace

SimdLevel ActiveLevel() {
  const int32_t forced = g_forcedLevel.load(std::memory_order_relaxed);
  const SimdLevel cpu = CpuLevel();
  return forced < cpu ? static_cast<SimdLevel>(forced) : cpu;
}

void testing::ForceSimdLevel(SimdLevel level) {
  g_forcedLevel.store(level, std::memory_order_relaxed);
}
#endif

}  // namespace mqx
