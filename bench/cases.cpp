// The benchmark cases: every export on the photograph, the 256-color image and
// the icon, with palettes of 16 and 256 entries where the export takes one.
#include "cases.h"

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mqxReduce.h"
#include "reference/bayer.h"
#include "reference/bitmap.h"
#include "reference/bmp.h"
#include "reference/census.h"
#include "reference/dither.h"
#include "reference/reduce.h"
#include "reference/stretch.h"

namespace mqxbench {
namespace {

// The export for the library, its plain model for the reference.
#define MQX_EITHER(impl, lib, ref, ...) \
  ((impl) == Impl::kLibrary ? lib(__VA_ARGS__) : ref(__VA_ARGS__))

using CasePtr = std::shared_ptr<Case>;

// Fills prepare, reset and collect with functions that do nothing, so they can be called without a
// test for empty. call stays unset, and invoking an empty std::function throws, so each builder
// below must assign it.
CasePtr NewCase(const std::string& name, const std::string& unit, double units) {
  auto c = std::make_shared<Case>();
  c->name = name;
  c->unit = unit;
  c->units = units;
  c->prepare = [] {};
  c->reset = [](Workspace&) {};
  c->collect = [](Workspace&) {};
  return c;
}

// Compares by value, so a palette with the same entries as Palette332() gets the fixed tag and the
// rest are named by size: 16 entries give "pal16".
std::string PaletteTag(const std::vector<uint32_t>& palette) {
  return palette == Palette332() ? "pal332" : "pal" + std::to_string(palette.size());
}

// One whole resumable pass: the host's loop over the returned positions.
template <typename Remap>
int64_t WholePass(Remap remap, uint32_t* pixels, int32_t width, int32_t height,
                  const std::vector<uint32_t>& palette) {
  // The product is taken in 32 bits, so the image must have fewer than 2^31 pixels. An empty image
  // gives 0, and the loop ends without a call.
  const int32_t total = width * height;
  int32_t position = 0;
  int64_t calls = 0;
  while (position != total) {
    const int32_t next =
        remap(pixels, width, height, palette.data(), int32_t(palette.size()), position);
    // The negative result still tells how far the pass got: a failure on the first call gives -1,
    // one after two good calls gives -3. It cannot be mistaken for a count of calls.
    if (next <= position) return -1 - calls;  // failure or no progress
    position = next;
    ++calls;
  }
  return calls;
}

// Prefers /dev/shm, which Linux keeps in memory, so that the BMP writer's time depends less on a
// disk. Otherwise TMPDIR is used if set, and then /tmp.
std::string ScratchDirectory() {
  return access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                       : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
}

// Filled by ScratchPath while cases are prepared and read by RemoveScratchFiles. Nothing locks it,
// so cases must not be prepared on several threads at once.
std::vector<std::string> g_scratch_files;

// The process id keeps concurrent runs apart; within one run the tag must be unique. The path is
// recorded before any file exists, so a file is cleaned up even if its call fails halfway. Each
// byte becomes one 16-bit unit without decoding, which Narrow undoes.
std::u16string ScratchPath(const std::string& tag) {
  const std::string path =
      ScratchDirectory() + "/mqx_bench_" + std::to_string(getpid()) + "_" + tag + ".bmp";
  g_scratch_files.push_back(path);
  return std::u16string(path.begin(), path.end());
}

std::string Narrow(const std::u16string& path) { return std::string(path.begin(), path.end()); }

void AddCensusCases(const Input& in, std::vector<CasePtr>* cases) {
  const double px = in.pixels();
  {
    auto c = NewCase("mqxCountRGB/" + in.name, "px", px);
    c->call = [&in](Impl impl, Workspace& ws) {
      ws.result = MQX_EITHER(impl, mqxCountRGB, mqxref::CountRGB, in.argb.data(), in.pixels());
    };
    cases->push_back(c);
  }
  {
    auto c = NewCase("mqxSamplingRGB/" + in.name, "px", px);
    // One slot per pixel, since every pixel may have its own color. Slots that a call leaves alone
    // keep the same pattern in both workspaces, so a stray write by one implementation shows up in
    // the comparison.
    c->reset = [&in](Workspace& ws) {
      ws.words.assign(in.argb.size(), 0xDEADBEEF);
      ws.ints.assign(in.argb.size(), 0x5A5A5A5A);
    };
    c->call = [&in](Impl impl, Workspace& ws) {
      ws.result = MQX_EITHER(impl, mqxSamplingRGB, mqxref::SamplingRGB, in.argb.data(),
                             ws.words.data(), ws.ints.data(), in.pixels());
    };
    cases->push_back(c);
  }
  {
    auto c = NewCase("mqxGetPalette/" + in.name, "px", px);
    // All 256 words are compared, including those beyond the palette that was returned, so both
    // sides must leave the same tail untouched.
    c->reset = [](Workspace& ws) { ws.words.assign(256, 0xDEADBEEF); };
    c->call = [&in](Impl impl, Workspace& ws) {
      ws.result = MQX_EITHER(impl, mqxGetPalette, mqxref::GetPalette, in.argb.data(), in.pixels(),
                             ws.words.data());
    };
    cases->push_back(c);
  }
  {
    // A value the image does not hold, so that the whole image is scanned.
    auto c = NewCase("mqxSearchARGB/" + in.name, "px", px);
    // Held through a shared pointer because call is built before prepare has found the value; both
    // lambdas must see the same integer.
    auto target = std::make_shared<int32_t>(0);
    c->prepare = [&in, target] {
      // The candidates run 0x00FEDCBA, 0x00FFDDBB, 0x0100DEBC and so on until the plain model
      // reports -1. Using the model keeps the choice independent of the library being measured.
      uint32_t v = 0x00FEDCBA;
      while (mqxref::SearchARGB(in.argb.data(), in.width, in.height, int32_t(v), int32_t(v)) != -1)
        v += 0x010101;
      *target = int32_t(v);
    };
    c->call = [&in, target](Impl impl, Workspace& ws) {
      ws.result = MQX_EITHER(impl, mqxSearchARGB, mqxref::SearchARGB, in.argb.data(), in.width,
                             in.height, *target, *target);
    };
    cases->push_back(c);
  }
}

// The weighted color list of an input, as the host builds it.
struct ColorList {
  // Parallel arrays: weights[i] belongs to colors[i], so both must be resized and restored
  // together.
  std::vector<uint32_t> colors;
  std::vector<int32_t> weights;
};

// The smallest threshold sqrt(d), d an integer squared distance (or -1 for
// no merging at all), whose palette fits maxColors: the host's search.
double FindThreshold(const ColorList& list, int32_t maxColors) {
  // Kept outside the lambda so that the probes reuse their storage. Each probe must still copy the
  // list afresh, because the reduction changes both arrays in place.
  std::vector<uint32_t> colors;
  std::vector<int32_t> weights;
  const int32_t n = int32_t(list.colors.size());
  // Takes the squared distance and passes its root on, with any negative d standing for -1. A
  // result below 1 counts as not fitting, so a failed call cannot end the search early.
  auto fits = [&](int64_t d) {
    colors = list.colors;
    weights = list.weights;
    const double t = d < 0 ? -1.0 : std::sqrt(double(d));
    const int32_t k = mqxReduceColor(colors.data(), weights.data(), maxColors, t, n);
    return k >= 1 && k <= maxColors;
  };
  // Tried apart from the search, which starts at 0: a list that already fits is then left without
  // any merging.
  if (fits(-1)) return -1.0;
  // The upper bound is 195075, the squared distance from black to white. Halving that range takes
  // at most 18 probes, and relies on a larger threshold fitting whenever a smaller one does.
  int64_t lo = 0, hi = 3 * 255 * 255;  // fits(hi) holds: one cluster
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (fits(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return std::sqrt(double(lo));
}

void AddReduceCases(const Input& in, std::vector<CasePtr>* cases) {
  if (!in.reduce_cases) return;
  // Shared by both palette sizes: whichever prepare runs first samples the image, and the other
  // finds the list filled.
  auto list = std::make_shared<ColorList>();
  for (const int32_t maxColors : {16, 256}) {
    // The units are 0 for now, since the number of distinct colors is known only after prepare,
    // which then stores it.
    auto c =
        NewCase("mqxReduceColor/" + in.name + "/pal" + std::to_string(maxColors), "entries", 0);
    auto threshold = std::make_shared<double>(0);
    // A plain pointer, because a shared one captured by the case's own prepare would form a cycle
    // and keep the case alive forever. It stays valid as long as the case that owns the lambda.
    Case* self = c.get();
    c->prepare = [&in, list, threshold, maxColors, self] {
      if (list->colors.empty()) {
        list->colors.resize(in.argb.size());
        list->weights.resize(in.argb.size());
        // Sampling needs room for one entry per pixel; the arrays are cut to the n entries found
        // afterwards, so that later resets copy only those.
        const int32_t n = mqxref::SamplingRGB(in.argb.data(), list->colors.data(),
                                              list->weights.data(), in.pixels());
        list->colors.resize(size_t(n));
        list->weights.resize(size_t(n));
      }
      *threshold = FindThreshold(*list, maxColors);
      self->units = double(list->colors.size());
    };
    c->in_place = true;
    c->reset = [list](Workspace& ws) {
      ws.words = list->colors;
      ws.ints = list->weights;
    };
    c->call = [list, threshold, maxColors](Impl impl, Workspace& ws) {
      ws.result = MQX_EITHER(impl, mqxReduceColor, mqxref::ReduceColor, ws.words.data(),
                             ws.ints.data(), maxColors, *threshold, int32_t(list->colors.size()));
    };
    cases->push_back(c);
  }
}

void AddRemapCases(const Input& in, std::vector<CasePtr>* cases) {
  // The lambdas below capture this pointer by value, and it points into the input itself, not at
  // the temporary list of the loop.
  for (const std::vector<uint32_t>* palette : {&in.palette16, &in.palette256, &in.palette332}) {
    if (palette->empty()) continue;
    for (const bool ordered : {false, true}) {
      auto c = NewCase(std::string(ordered ? "mqxBayer4Image/" : "mqxDitherImage/") + in.name +
                           "/" + PaletteTag(*palette),
                       "px", in.pixels());
      // A pass overwrites the pixels with palette colors. Without a reset, the next one would
      // remap an image that is already reduced, which is different work.
      c->in_place = true;
      c->reset = [&in](Workspace& ws) { ws.words = in.argb; };
      c->call = [&in, palette, ordered](Impl impl, Workspace& ws) {
        uint32_t* px = ws.words.data();
        if (ordered) {
          // The function is itself an argument of WholePass here. The result is the number of
          // calls, so the check also demands that the library and the model split the image into
          // equally many steps.
          ws.result = impl == Impl::kLibrary
                          ? WholePass(mqxBayer4Image, px, in.width, in.height, *palette)
                          : WholePass(mqxref::Bayer4Image, px, in.width, in.height, *palette);
        } else {
          ws.result = impl == Impl::kLibrary
                          ? WholePass(mqxDitherImage, px, in.width, in.height, *palette)
                          : WholePass(mqxref::DitherImage, px, in.width, in.height, *palette);
        }
      };
      cases->push_back(c);
    }
  }
  {
    // Halve the photograph, enlarge the others (repeated rows are copied).
    int32_t w = in.width / 2, h = in.height / 2;
    // Multiplies before dividing, since 4 / 3 alone would be 1 in integers: a width of 100 becomes
    // 133.
    if (in.name == "synth256") w = in.width * 4 / 3, h = in.height * 3 / 2;
    if (in.name == "icon") w = 256, h = 256;
    auto c = NewCase("mqxStretch/" + in.name, "out px", double(w) * h);
    c->reset = [w, h](Workspace& ws) { ws.words.assign(size_t(w) * h, 0xDEADBEEF); };
    c->call = [&in, w, h](Impl impl, Workspace& ws) {
      ws.result = MQX_EITHER(impl, mqxStretch, mqxref::Stretch, in.argb.data(), in.width, in.height,
                             ws.words.data(), w, h);
    };
    cases->push_back(c);
  }
}

void AddBitmapCases(const Input& in, std::vector<CasePtr>* cases) {
  const double px = in.pixels();
  // Whole rows, including whatever padding Stride adds, so the padding bytes are compared as well.
  const size_t bytes8 = size_t(Stride(in.width, 8) * in.height);
  for (const std::vector<uint32_t>* palette : {&in.palette16, &in.palette256, &in.palette332}) {
    if (palette->empty()) continue;
    auto c = NewCase("VRAMCopyPalMode/" + in.name + "/" + PaletteTag(*palette), "px", px);
    c->reset = [bytes8](Workspace& ws) { ws.bytes.assign(bytes8, 0xCD); };
    c->call = [&in, palette](Impl impl, Workspace& ws) {
      ws.result =
          MQX_EITHER(impl, VRAMCopyPalMode, mqxref::CopyPalMode, in.dib24.data(), ws.bytes.data(),
                     in.width, in.height, palette->data(), int32_t(palette->size()));
    };
    cases->push_back(c);
  }
  {
    auto c = NewCase("VRAMCountColor/" + in.name, "px", px);
    c->call = [&in](Impl impl, Workspace& ws) {
      ws.result = MQX_EITHER(impl, VRAMCountColor, mqxref::CountColor, in.dib24.data(), in.width,
                             in.height);
    };
    cases->push_back(c);
  }
  {
    auto c = NewCase("VRAMGetPalette/" + in.name, "px", px);
    c->reset = [](Workspace& ws) { ws.words.assign(256, 0xDEADBEEF); };
    c->call = [&in](Impl impl, Workspace& ws) {
      ws.result = MQX_EITHER(impl, VRAMGetPalette, mqxref::GetPalette, in.dib24.data(), in.width,
                             in.height, ws.words.data());
    };
    cases->push_back(c);
  }
  // 8-bit rows as the host makes them: the nearest indexes of each palette.
  auto indexes16 = std::make_shared<std::vector<uint8_t>>();
  auto indexes256 = std::make_shared<std::vector<uint8_t>>();
  // The plain model makes the rows, so the input of these cases does not depend on the library.
  // Rows already filled are kept, because the palette count and the 8-bit writer share indexes256.
  // The lambda is copied into each prepare, which runs after this function has returned.
  auto make_indexes = [&in, bytes8](std::vector<uint8_t>* rows, const std::vector<uint32_t>& pal) {
    if (!rows->empty()) return;
    rows->assign(bytes8, 0);
    mqxref::CopyPalMode(in.dib24.data(), rows->data(), in.width, in.height, pal.data(),
                        int32_t(pal.size()));
  };
  {
    auto c = NewCase("VRAMCountPalette/" + in.name, "px", px);
    c->prepare = [=, &in] { make_indexes(indexes256.get(), in.palette256); };
    c->reset = [](Workspace& ws) { ws.ints.assign(256, 0x5A5A5A5A); };
    c->call = [&in, indexes256](Impl impl, Workspace& ws) {
      ws.result = MQX_EITHER(impl, VRAMCountPalette, mqxref::CountPalette, indexes256->data(),
                             in.width, in.height, ws.ints.data());
    };
    cases->push_back(c);
  }
  // The rows hold one byte per pixel for both depths; only the palette and the bits passed to the
  // writer change.
  for (const int32_t bits : {4, 8}) {
    auto rows = bits == 4 ? indexes16 : indexes256;
    const std::vector<uint32_t>* palette = bits == 4 ? &in.palette16 : &in.palette256;
    auto c = NewCase("VRAMSaveFileBMPW/" + in.name + "/" + PaletteTag(*palette), "px", px);
    // Each implementation gets its own file, so the second cannot overwrite or inherit the output
    // of the first. The paths are empty until prepare has run.
    auto paths = std::make_shared<std::array<std::u16string, 2>>();
    c->prepare = [=, &in] {
      make_indexes(rows.get(), *palette);
      (*paths)[0] = ScratchPath(in.name + std::to_string(bits) + "_lib");
      (*paths)[1] = ScratchPath(in.name + std::to_string(bits) + "_ref");
    };
    c->reset = [](Workspace& ws) { ws.bytes.clear(); };
    c->call = [&in, rows, palette, bits, paths](Impl impl, Workspace& ws) {
      // Remembered in the workspace so that collect knows which of the two files to read back.
      ws.path = (*paths)[impl == Impl::kLibrary ? 0 : 1];
      ws.result = MQX_EITHER(impl, VRAMSaveFileBMPW, mqxref::SaveFileBMPW, ws.path.c_str(),
                             rows->data(), in.width, in.height, palette->data(), bits);
    };
    // Loads the written file into ws.bytes, where the general comparison covers it like any other
    // buffer. If only one of the files can be opened, the other side stays empty and the sizes
    // differ.
    c->collect = [](Workspace& ws) {
      ws.bytes.clear();
      std::FILE* f = std::fopen(Narrow(ws.path).c_str(), "rb");
      if (!f) return;
      uint8_t buffer[65536];
      size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        ws.bytes.insert(ws.bytes.end(), buffer, buffer + got);
      std::fclose(f);
      ws.path.clear();  // the two paths differ by design
    };
    cases->push_back(c);
  }
}

}  // namespace

// Only builds the closures; sampling, threshold searches and index rows wait for each case's
// prepare. The closures refer to the Input objects themselves, so the vector of pointers may go
// away but the inputs may not.
std::vector<std::shared_ptr<Case>> MakeCases(const std::vector<const Input*>& inputs) {
  std::vector<CasePtr> cases;
  {
    auto c = NewCase("mqxVersion", "calls", 1);
    // The call ignores which implementation is asked for, so the check compares the result with
    // MQX_VERSION instead.
    c->has_reference = false;
    c->call = [](Impl, Workspace& ws) { ws.result = mqxVersion(); };
    cases.push_back(c);
  }
  for (const Input* in : inputs) AddCensusCases(*in, &cases);
  for (const Input* in : inputs) AddReduceCases(*in, &cases);
  for (const Input* in : inputs) AddRemapCases(*in, &cases);
  for (const Input* in : inputs) AddBitmapCases(*in, &cases);
  return cases;
}

// Does not run prepare, so the caller must have done so. Differences are reported in a fixed
// order, the result first and then words, ints and bytes, and only the first is returned.
std::string CheckAgainstReference(Case& c) {
  if (!c.has_reference) {
    Workspace ws;
    c.reset(ws);
    c.call(Impl::kLibrary, ws);
    return ws.result == MQX_VERSION ? "" : "unexpected version";
  }
  Workspace lib, ref;
  c.reset(lib);
  c.reset(ref);
  c.call(Impl::kLibrary, lib);
  c.collect(lib);
  c.call(Impl::kReference, ref);
  c.collect(ref);
  char what[160];
  if (lib.result != ref.result) {
    std::snprintf(what, sizeof what, "result %lld, reference %lld", (long long)lib.result,
                  (long long)ref.result);
    return what;
  }
  // Returns -2 for different sizes, -1 for equal contents, else the first differing index: {5, 7,
  // 9} against {5, 8, 9} gives 1. It is generic because the three buffers have different element
  // types.
  auto first_difference = [](const auto& a, const auto& b) -> long long {
    if (a.size() != b.size()) return -2;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return (long long)i;
    return -1;
  };
  const struct {
    const char* buffer;
    long long at;
  } buffers[] = {{"words", first_difference(lib.words, ref.words)},
                 {"ints", first_difference(lib.ints, ref.ints)},
                 {"bytes", first_difference(lib.bytes, ref.bytes)}};
  for (const auto& b : buffers) {
    if (b.at == -1) continue;
    if (b.at == -2)
      std::snprintf(what, sizeof what, "%s: sizes differ", b.buffer);
    else
      std::snprintf(what, sizeof what, "%s differ from the reference at %lld", b.buffer, b.at);
    return what;
  }
  return "";
}

// Failures are ignored: a case that was prepared but not called has a path here and no file.
void RemoveScratchFiles() {
  for (const std::string& path : g_scratch_files) std::remove(path.c_str());
}

}  // namespace mqxbench
