// Large host buffers on mappings advised for transparent huge pages.
#include "large_memory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

#include <vector>
#endif

namespace mqxio {
namespace {

#if defined(__linux__)
constexpr size_t kHugePage = size_t{2} << 20;
// Below this a block is left to malloc: its pages are few, and a mapping of
// its own would round it up to a whole huge page.
constexpr size_t kMappedFrom = size_t{1} << 20;

// The mapping is whole huge pages from a 2 MiB boundary, so that every page
// of the block can be a huge one; the over-sized head and tail of the
// reservation are given back at once.
size_t MappedLength(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
#endif

}  // namespace

void* AllocateLarge(size_t bytes) {
#if defined(__linux__)
  if (bytes >= kMappedFrom) {
    if (bytes > SIZE_MAX / 2) return nullptr;
    const size_t length = MappedLength(bytes);
    const size_t reserved = length + kHugePage;
    void* base =
        mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(base);
    const uintptr_t block = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
    if (block > start) munmap(base, block - start);
    if (start + reserved > block + length) {
      munmap(reinterpret_cast<void*>(block + length), start + reserved - (block + length));
    }
    // Advice only: without huge pages the block still works, page by page.
    madvise(reinterpret_cast<void*>(block), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(block);
  }
#endif
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void ReleaseLarge(void* block, size_t bytes) {
  if (block == nullptr) return;
#if defined(__linux__)
  if (bytes >= kMappedFrom) {
    munmap(block, MappedLength(bytes));
    return;
  }
#endif
  std::free(block);
}

bool WatchPages(void* block, size_t bytes) {
#if defined(__linux__)
  if (block == nullptr || bytes < kMappedFrom) return false;
  const size_t length = MappedLength(bytes);
  // Small pages first: a huge page would be backed whole at its first write.
  return madvise(block, length, MADV_NOHUGEPAGE) == 0 && madvise(block, length, MADV_DONTNEED) == 0;
#else
  (void)block;
  (void)bytes;
  return false;
#endif
}

size_t WrittenBytes(const void* block, size_t bytes) {
#if defined(__linux__)
  if (block == nullptr || bytes < kMappedFrom) return 0;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t length = MappedLength(bytes);
  std::vector<unsigned char> resident((length + page - 1) / page);
  if (mincore(const_cast<void*>(block), length, resident.data()) != 0) return 0;
  size_t pages = 0;
  for (unsigned char r : resident) pages += r & 1;
  return pages * page < bytes ? pages * page : bytes;
#else
  (void)block;
  (void)bytes;
  return 0;
#endif
}

}  // namespace mqxio
