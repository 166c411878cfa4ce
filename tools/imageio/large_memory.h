// Uninitialized memory for the host's large buffers (pixels, index rows,
// census lists, compressed file data), faulted in 2 MiB at a time where the
// system allows: a fresh 4 KiB page costs a page fault of its own, which for
// a buffer of tens of megabytes adds up to milliseconds.
#ifndef MQX_TOOLS_LARGE_MEMORY_H
#define MQX_TOOLS_LARGE_MEMORY_H

#include <cstddef>
#include <new>

namespace mqxio {

// A block of at least bytes bytes; null when the memory cannot be had. Small
// blocks come from malloc; large ones on Linux from their own mapping,
// aligned to 2 MiB and advised for transparent huge pages. Pages that are
// never written are never backed, whichever it is.
void* AllocateLarge(size_t bytes);
// Releases a block of AllocateLarge, which must be given the same size;
// null is ignored.
void ReleaseLarge(void* block, size_t bytes);

// Drops the pages of a block of AllocateLarge of bytes bytes (its contents
// become zeros) and backs it from then on in small pages, so that
// WrittenBytes tells how far a writer that fills it from the front has
// come. False where that cannot be told: small blocks, systems without
// mincore.
bool WatchPages(void* block, size_t bytes);
// The bytes of a watched block backed by memory: about those written since
// WatchPages, in whole pages.
size_t WrittenBytes(const void* block, size_t bytes);

// A standard allocator over AllocateLarge whose value-initializing resize
// leaves the new elements uninitialized, for buffers that are written in
// full before they are read.
template <typename T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* block = AllocateLarge(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* p, size_t n) { ReleaseLarge(p, n * sizeof(T)); }
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }
  template <typename U>
  bool operator==(const LargeAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const LargeAllocator<U>&) const {
    return false;
  }
};

}  // namespace mqxio

#endif
