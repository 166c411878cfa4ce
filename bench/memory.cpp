// Peak scratch memory of every export on the photograph: the bytes it holds
// at once, from the heap or from its own anonymous mappings (malloc and
// friends, mmap and munmap are replaced here to watch them), and the resident
// memory it touches (the kernel's high-water mark, reset per call).
//
//   mqx_bench_memory --photo=PATH   prints: case, impl, heap bytes, touched bytes
#include <dlfcn.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cases.h"
#include "inputs.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

bool g_watching = false;
long long g_live = 0;
long long g_peak = 0;

// Mappings made while watching (glibc's malloc maps through its own internal
// calls, so these are the library's). A fresh mapping does not count toward
// the peak until the next event: an aligned block is mapped over-sized and
// its head and tail unmapped at once, and that reservation is never touched.
struct Range {
  uintptr_t start, end;
};
Range g_ranges[64];
int g_range_count = 0;
int g_fresh = -1;  // the mapping not yet counted toward the peak, or -1

void CountFresh() {
  if (g_fresh >= 0 && g_live > g_peak) g_peak = g_live;
  g_fresh = -1;
}

void* Taken(void* block) {
  if (block && g_watching) {
    CountFresh();
    g_live += (long long)malloc_usable_size(block);
    if (g_live > g_peak) g_peak = g_live;
  }
  return block;
}

void Given(void* block) {
  if (block && g_watching) {
    CountFresh();
    g_live -= (long long)malloc_usable_size(block);
  }
}

void Mapped(void* block, size_t length) {
  if (block == MAP_FAILED || !g_watching) return;
  CountFresh();
  if (g_range_count == 64) {
    std::fprintf(stderr, "memory probe: too many mappings\n");
    std::abort();
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  g_ranges[g_range_count] = {start, (start + length + page - 1) & ~(page - 1)};
  g_fresh = g_range_count++;
  g_live += (long long)(g_ranges[g_fresh].end - start);
}

// Takes [start, end) out of the watched mappings. A cut that trims the fresh
// mapping, leaving part of it, comes before it counts; any other one (the
// fresh mapping's release included) is counted first.
void Unmapped(uintptr_t start, uintptr_t end) {
  const bool trim = g_fresh >= 0 && start >= g_ranges[g_fresh].start &&
                    end <= g_ranges[g_fresh].end &&
                    (start > g_ranges[g_fresh].start || end < g_ranges[g_fresh].end);
  if (!trim) CountFresh();
  for (int i = 0; i < g_range_count; ++i) {
    Range& r = g_ranges[i];
    const uintptr_t lo = start > r.start ? start : r.start;
    const uintptr_t hi = end < r.end ? end : r.end;
    if (lo >= hi) continue;
    g_live -= (long long)(hi - lo);
    if (lo > r.start && hi < r.end) {  // a hole: the tail becomes a range of its own
      if (g_range_count == 64) std::abort();
      g_ranges[g_range_count++] = {hi, r.end};
      r.end = lo;
    } else if (lo > r.start) {
      r.end = lo;
    } else {
      r.start = hi;
    }
  }
  // Drop emptied ranges, keeping the fresh one's index right.
  int kept = 0;
  for (int i = 0; i < g_range_count; ++i) {
    if (g_ranges[i].start >= g_ranges[i].end) {
      if (i == g_fresh) g_fresh = -1;
      continue;
    }
    if (i == g_fresh) g_fresh = kept;
    g_ranges[kept++] = g_ranges[i];
  }
  g_range_count = kept;
}

using MmapFn = void* (*)(void*, size_t, int, int, int, off_t);
using MunmapFn = int (*)(void*, size_t);

MmapFn RealMmap() {
  static MmapFn real = reinterpret_cast<MmapFn>(dlsym(RTLD_NEXT, "mmap"));
  return real;
}

MunmapFn RealMunmap() {
  static MunmapFn real = reinterpret_cast<MunmapFn>(dlsym(RTLD_NEXT, "munmap"));
  return real;
}

}  // namespace

extern "C" {
void* malloc(size_t size) noexcept { return Taken(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) noexcept { return Taken(__libc_calloc(count, size)); }
void* realloc(void* block, size_t size) noexcept {
  Given(block);
  return Taken(__libc_realloc(block, size));
}
void free(void* block) noexcept {
  Given(block);
  __libc_free(block);
}
void* memalign(size_t alignment, size_t size) noexcept {
  return Taken(__libc_memalign(alignment, size));
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
  return Taken(__libc_memalign(alignment, size));
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  void* block = __libc_memalign(alignment, size);
  if (!block) return 12;  // ENOMEM
  *out = Taken(block);
  return 0;
}
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
  void* block = RealMmap()(address, length, protection, flags, fd, offset);
  if (flags & MAP_ANONYMOUS) Mapped(block, length);
  return block;
}
int munmap(void* address, size_t length) noexcept {
  const int result = RealMunmap()(address, length);
  if (result == 0 && g_watching) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(address);
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    Unmapped(start, (start + length + page - 1) & ~(page - 1));
  }
  return result;
}
}

namespace {

// A field of /proc/self/status in bytes, or -1.
long long StatusBytes(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long long value = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      value = std::atoll(line + length + 1) * 1024;
      break;
    }
  }
  std::fclose(f);
  return value;
}

// Resets the resident high-water mark to the current resident size.
bool ResetHighWaterMark() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string photo_path;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--photo=", 8) == 0) photo_path = argv[i] + 8;
  if (photo_path.empty()) {
    std::fprintf(stderr, "usage: %s --photo=PATH\n", argv[0]);
    return 64;
  }
  mqxbench::Input photo;
  std::string error;
  if (!mqxbench::LoadPhoto(photo_path, &photo, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // Every large block straight from mmap and back: glibc otherwise raises its
  // thresholds after the first free and serves later tables from pages that
  // are resident already, which hides what a call touches.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024);
  const auto cases = mqxbench::MakeCases({&photo});
  std::printf("case\timpl\theap_bytes\ttouched_bytes\n");
  for (const auto& c : cases) {
    if (c->name.find("/pal16") != std::string::npos) continue;  // same tables as pal256
    c->prepare();
    for (const auto impl : {mqxbench::Impl::kLibrary, mqxbench::Impl::kReference}) {
      if (impl == mqxbench::Impl::kReference && !c->has_reference) continue;
      mqxbench::Workspace ws;
      c->reset(ws);
      const bool have_rss = ResetHighWaterMark();
      const long long before = StatusBytes("VmRSS");
      g_live = g_peak = 0;
      g_range_count = 0;
      g_fresh = -1;
      (void)RealMmap(), (void)RealMunmap();  // resolved before watching
      g_watching = true;
      c->call(impl, ws);
      CountFresh();
      g_watching = false;
      const long long touched = have_rss ? StatusBytes("VmHWM") - before : -1;
      std::printf("%s\t%s\t%lld\t%lld\n", c->name.c_str(),
                  impl == mqxbench::Impl::kLibrary ? "lib" : "ref", g_peak,
                  touched < 0 ? -1 : touched);
    }
  }
  mqxbench::RemoveScratchFiles();
  return 0;
}
