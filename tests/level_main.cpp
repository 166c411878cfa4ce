// main() of the public suite built against the static twin, run once per
// instruction-set level: --simd-level=scalar|sse2|avx2 forces the kernels to
// that level before the tests start. A level the processor lacks skips the
// run (exit code 77).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "frame/cpu.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* const prefix = "--simd-level=";
  const char* name = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0)
      name = argv[i] + std::strlen(prefix);
  }
  if (name == nullptr) {
    std::fprintf(stderr, "usage: %s --simd-level=scalar|sse2|avx2 [gtest flags]\n", argv[0]);
    return 2;
  }
  int32_t level = -1;
  for (int32_t l = 0; l < mqx::SIMD_LEVEL_COUNT; ++l) {
    if (std::strcmp(name, mqx::SimdLevelName(static_cast<mqx::SimdLevel>(l))) == 0) level = l;
  }
  if (level < 0) {
    std::fprintf(stderr, "unknown level %s\n", name);
    return 2;
  }
  if (level > mqx::CpuLevel()) {
    std::printf("level %s: this build or processor runs only up to %s; skipped\n", name,
                mqx::SimdLevelName(mqx::CpuLevel()));
    return 77;
  }
  mqx::testing::ForceSimdLevel(static_cast<mqx::SimdLevel>(level));
  std::printf("kernels at level %s\n", mqx::SimdLevelName(mqx::ActiveLevel()));
  return RUN_ALL_TESTS();
}
