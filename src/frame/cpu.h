// The instruction-set levels of the library's kernels: which ones this build
// compiles, which one the processor runs, and the level in use.
//
// Every kernel with fast forms keeps one table of them indexed by SimdLevel
// (frame/forms.h), and calls the form of ActiveLevel().
#ifndef MQX_FRAME_CPU_H
#define MQX_FRAME_CPU_H

#include <cstdint>

// SSE2 forms: wherever the compiler targets SSE2 (always on x86-64; the
// 32-bit build asks for it), unless the build forces the plain forms.
#if defined(__SSE2__) && !defined(MQX_FORCE_SCALAR)
#define MQX_HAVE_SSE2 1
#endif

// AVX2 forms, compiled by target attributes and used only where the
// processor has AVX2. GCC and Clang realign the stack of a function that
// needs 32-byte slots in 32-bit code, the Windows DLL included; 64-bit
// Windows is left out, where GCC cannot realign the stack under SEH
// unwinding and 32-byte spills would fault.
#if defined(MQX_HAVE_SSE2) && (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN64)
#define MQX_HAVE_AVX2 1
#define MQX_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define MQX_TARGET_AVX2
#endif

namespace mqx {

enum SimdLevel : int32_t {
  SIMD_SCALAR = 0,
  SIMD_SSE2 = 1,
  SIMD_AVX2 = 2,
};
constexpr int32_t SIMD_LEVEL_COUNT = 3;

// The highest level this build has and this processor (and its system, which
// must save the wide registers) runs.
SimdLevel ProbeCpuLevel();

// ProbeCpuLevel(), probed once when the library is loaded, before any export
// can run: a dispatch costs one load and no guard. (Static initializers of
// other files must not ask for it: theirs may run first.)
extern const SimdLevel g_cpuLevel;
inline SimdLevel CpuLevel() { return g_cpuLevel; }

// The level the kernels use: CpuLevel(), or in a test build a lower level
// forced by ForceSimdLevel.
#if defined(MQX_TESTING)
SimdLevel ActiveLevel();
#else
inline SimdLevel ActiveLevel() { return CpuLevel(); }
#endif

// A printable name of a level: "scalar", "sse2", "avx2".
const char* SimdLevelName(SimdLevel level);

#if defined(MQX_TESTING)
namespace testing {
// Makes ActiveLevel() return min(level, CpuLevel()) from now on, so that a
// whole suite can run once per level. Test builds only; the shipped library
// has no such setting.
void ForceSimdLevel(SimdLevel level);
}  // namespace testing
#endif

}  // namespace mqx

#endif
