// Peak scratch memory of every export on the photograph: the heap bytes it
// holds at once (malloc and friends are replaced here to watch them) and the
// resident memory it touches (the kernel's high-water mark, reset per call).
//
//   mqx_bench_memory --photo=PATH   prints: case, impl, heap bytes, touched bytes
#include <malloc.h>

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

void* Taken(void* block) {
  if (block && g_watching) {
    g_live += (long long)malloc_usable_size(block);
    if (g_live > g_peak) g_peak = g_live;
  }
  return block;
}

void Given(void* block) {
  if (block && g_watching) g_live -= (long long)malloc_usable_size(block);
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
      g_watching = true;
      c->call(impl, ws);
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
