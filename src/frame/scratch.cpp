// Scratch allocation through the C heap (and, on Linux, huge-page mappings for
// large tables), with the test-only failure seam.
#include "frame/scratch.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace mqx {

#if defined(MQX_TESTING)
namespace {
// Atomic: a palette call shared with the host's threads takes scratch
// memory on several threads at once.
std::atomic<long> g_successes_left{-1};
std::atomic<long> g_live{0};
std::atomic<long> g_attempts{0};

bool AllocationRefused() {
  ++g_attempts;
  for (long left = g_successes_left.load();;) {
    if (left < 0) return false;
    if (left == 0) return true;
    if (g_successes_left.compare_exchange_weak(left, left - 1)) return false;
  }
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

#define MQX_REFUSE_IF_TOLD()                 \
  do {                                       \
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

namespace {

// Every block is preceded by this header, so that ScratchRelease knows how
// the block was obtained. 16 bytes keep the heap's alignment.
struct BlockHeader {
  void* mapping;            // start of the mapping, or the heap block itself
  std::size_t mappedBytes;  // 0 for a heap block
#if UINTPTR_MAX == 0xFFFFFFFFu
  uint32_t pad[2];
#endif
};
static_assert(sizeof(BlockHeader) == 16, "the header keeps 16-byte alignment");

void* FromHeap(void* raw) {
  if (raw == nullptr) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(raw);
  header->mapping = raw;
  header->mappedBytes = 0;
  return header + 1;
}

bool HeapSizeFits(std::size_t bytes) { return bytes <= SIZE_MAX - sizeof(BlockHeader); }

#if defined(__linux__)
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

#if defined(MQX_BENCH_SWITCHES)
// Benchmark builds only: MQX_BENCH_NO_HUGEPAGES=1 measures the tables on
// plain pages, as a system without transparent huge pages gives them. The
// shipped library reads no environment.
bool HugePagesWanted() {
  static const bool wanted = [] {
    const char* value = std::getenv("MQX_BENCH_NO_HUGEPAGES");
    return value == nullptr || value[0] == '\0' || value[0] == '0';
  }();
  return wanted;
}
#else
constexpr bool HugePagesWanted() { return true; }
#endif

// A fresh anonymous mapping (zero-filled) whose block starts on a 2 MiB
// boundary, with the header in the page just before it; the unused head and
// tail of the over-sized mapping are given back at once.
void* MapHuge(std::size_t bytes) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (bytes > SIZE_MAX / 2) return nullptr;
  const std::size_t length = bytes + HUGE_PAGE + page;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(base);
  const uintptr_t block = (start + page + HUGE_PAGE - 1) & ~(uintptr_t{HUGE_PAGE} - 1);
  const uintptr_t head = block - page;
  const uintptr_t tail = (block + bytes + page - 1) & ~(uintptr_t{page} - 1);
  if (head > start) munmap(base, head - start);
  if (start + length > tail) munmap(reinterpret_cast<void*>(tail), start + length - tail);
  // Advice only: without huge pages the table still works, page by page.
  if (HugePagesWanted()) madvise(reinterpret_cast<void*>(block), tail - block, MADV_HUGEPAGE);
  BlockHeader* header = reinterpret_cast<BlockHeader*>(block) - 1;
  header->mapping = reinterpret_cast<void*>(head);
  header->mappedBytes = tail - head;
  return header + 1;
}
#endif

}  // namespace

void* ScratchAllocate(std::size_t bytes) {
  MQX_REFUSE_IF_TOLD();
  void* block = HeapSizeFits(bytes) ? FromHeap(std::malloc(sizeof(BlockHeader) + bytes)) : nullptr;
  MQX_COUNT_BLOCK(block);
  return block;
}

void* ScratchAllocateZeroed(std::size_t bytes) {
  MQX_REFUSE_IF_TOLD();
  // calloc rather than malloc + memset: large blocks come from lazily zeroed pages.
  void* block =
      HeapSizeFits(bytes) ? FromHeap(std::calloc(sizeof(BlockHeader) + bytes, 1)) : nullptr;
  MQX_COUNT_BLOCK(block);
  return block;
}

void* ScratchAllocateZeroedHuge(std::size_t bytes) {
#if defined(__linux__)
  MQX_REFUSE_IF_TOLD();
  void* block = MapHuge(bytes);
  MQX_COUNT_BLOCK(block);
  return block;
#else
  return ScratchAllocateZeroed(bytes);
#endif
}

void ScratchRelease(void* block) {
  if (block == nullptr) return;
#if defined(MQX_TESTING)
  --g_live;
#endif
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
#if defined(__linux__)
  if (header->mappedBytes != 0) {
    munmap(header->mapping, header->mappedBytes);
    return;
  }
#endif
  std::free(header->mapping);
}

}  // namespace mqx
