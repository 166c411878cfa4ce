// Scratch allocation through the C heap, with the test-only failure seam.
#include "frame/scratch.h"

#include <cstdlib>

namespace mqx {

#if defined(MQX_TESTING)
namespace {
long g_successes_left = -1;
long g_live = 0;
long g_attempts = 0;

bool AllocationRefused() {
  ++g_attempts;
  if (g_successes_left < 0) return false;
  if (g_successes_left == 0) return true;
  --g_successes_left;
  return false;
}
}  // namespace

namespace testing {
void FailAllocationsAfter(long successes) {
  g_successes_left = successes;
  g_attempts = 0;
}
long LiveScratchBlocks() { return g_live; }
long ScratchAttempts() { return g_attempts; }
}  // namespace testing

#define MQX_REFUSE_IF_TOLD() \
  do {                       \
    if (AllocationRefused()) return nullptr; \
  } while (0)
#define MQX_COUNT_BLOCK(p) \
  do {                     \
    if (p) ++g_live;       \
  } while (0)
#else
#define MQX_REFUSE_IF_TOLD() ((void)0)
#define MQX_COUNT_BLOCK(p) ((void)0)
#endif

void* ScratchAllocate(std::size_t bytes) {
  MQX_REFUSE_IF_TOLD();
  void* block = std::malloc(bytes ? bytes : 1);
  MQX_COUNT_BLOCK(block);
  return block;
}

void* ScratchAllocateZeroed(std::size_t bytes) {
  MQX_REFUSE_IF_TOLD();
  void* block = std::calloc(bytes ? bytes : 1, 1);
  MQX_COUNT_BLOCK(block);
  return block;
}

void ScratchRelease(void* block) {
#if defined(MQX_TESTING)
  if (block) --g_live;
#endif
  std::free(block);
}

}  // namespace mqx
