// Scratch memory for the length of one export call: never throws, and in the
// testing build can be told to fail so that every out-of-memory path is exercised.
#ifndef MQX_FRAME_SCRATCH_H
#define MQX_FRAME_SCRATCH_H

#include <cstddef>

namespace mqx {

// Returns bytes of uninitialised memory, or nullptr.
void* ScratchAllocate(std::size_t bytes);
// Returns bytes of zero-filled memory, or nullptr. Large blocks come from
// lazily zeroed pages, so untouched parts cost nothing.
void* ScratchAllocateZeroed(std::size_t bytes);
// As ScratchAllocateZeroed, for a color-keyed table that a large call fills
// densely: on Linux the block is aligned to 2 MiB and advised for transparent
// huge pages, so faulting it in costs a few hundred page faults less.
// Elsewhere it is ScratchAllocateZeroed.
void* ScratchAllocateZeroedHuge(std::size_t bytes);
// Releases a block from any of these calls; nullptr is ignored.
void ScratchRelease(void* block);

#if defined(MQX_TESTING)
namespace testing {
// The next `successes` allocations succeed and every later one fails;
// a negative value (the default) never fails.
void FailAllocationsAfter(long successes);
// Allocations made and not yet released.
long LiveScratchBlocks();
// Allocations attempted since the last FailAllocationsAfter call.
long ScratchAttempts();
}  // namespace testing
#endif

}  // namespace mqx

#endif
