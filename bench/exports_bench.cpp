// Google Benchmark over every export and its plain model, each
// case checked once for identical output before anything is timed.
//
//   mqx_bench --photo=PATH [--quick] [benchmark flags]
//   mqx_bench --photo=PATH --write-palette=OUT.gpl   (the photo's 256 colors)
//   mqx_bench --photo=PATH --write-palettes=DIR      (pal16.gpl, pal256.gpl, pal332.gpl)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cases.h"
#include "inputs.h"
#include "reference/census.h"

namespace {

using mqxbench::Case;
using mqxbench::Impl;
using mqxbench::Workspace;

// Times each case through the library and, where one exists, through its reference. main takes its
// own flags out of argv, loads the photograph, and either writes palettes and exits or builds the
// inputs and registers the benchmarks. The runs of one case share a CheckState, so whichever comes
// first does the comparison and the others reuse its result. A mismatch makes those runs skip with
// an error and turns the exit status into 1.
struct CheckState {
  bool done = false;
  std::string error;
};

// Restoring an in-place input of this many units or more is left out of the
// timing; smaller ones are restored inside it (a pause costs more than the copy).
constexpr double kPausedResetUnits = 65536;

// Google Benchmark may enter this function several times for one benchmark, while it looks for an
// iteration count and for repetitions, so the done flag keeps the check from being repeated.
void RunCase(benchmark::State& state, Case* c, Impl impl, CheckState* check) {
  if (!check->done) {
    c->prepare();
    check->error = mqxbench::CheckAgainstReference(*c);
    check->done = true;
    if (!check->error.empty())
      std::fprintf(stderr, "MISMATCH %s: %s\n", c->name.c_str(), check->error.c_str());
  }
  if (!check->error.empty()) {
    state.SkipWithError(check->error.c_str());
    return;
  }
  Workspace ws;
  // This reset is the only one for a case that is not in place; an in-place case is reset again
  // before each call, so that no call starts from the output of the one before.
  c->reset(ws);
  const bool paused_reset = c->in_place && c->units >= kPausedResetUnits;
  for (auto _ : state) {
    if (c->in_place) {
      if (paused_reset) {
        state.PauseTiming();
        c->reset(ws);
        state.ResumeTiming();
      } else {
        c->reset(ws);
      }
    }
    c->call(impl, ws);
    // These two keep the compiler from dropping the call's result or its writes to memory as
    // unused.
    benchmark::DoNotOptimize(ws.result);
    benchmark::ClobberMemory();
  }
  // The units are multiplied by the iteration count and divided by the elapsed time, which gives
  // units per second.
  state.counters["rate"] =
      benchmark::Counter(c->units, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(c->unit);
}

// Removes the first match from argv, so that the benchmark library never sees it; a bare flag
// yields "1".
bool TakeFlag(int* argc, char** argv, const char* name, std::string* value) {
  const size_t length = std::strlen(name);
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], name, length) != 0) continue;
    // The name must end here, so "--write-palette" does not match "--write-palettes=DIR".
    if (argv[i][length] != '\0' && argv[i][length] != '=') continue;
    *value = argv[i][length] == '=' ? argv[i] + length + 1 : "1";
    for (int j = i; j + 1 < *argc; ++j) argv[j] = argv[j + 1];
    --*argc;
    return true;
  }
  return false;
}

void Describe(const mqxbench::Input& in) {
  std::fprintf(stderr, "input %-9s %5d x %-5d %6.2f Mpx %8d colors\n", in.name.c_str(), in.width,
               in.height, in.pixels() / 1e6, mqxref::CountRGB(in.argb.data(), in.pixels()));
}

}  // namespace

int main(int argc, char** argv) {
  std::string photo_path, palette_path, palettes_dir, quick;
  TakeFlag(&argc, argv, "--photo", &photo_path);
  TakeFlag(&argc, argv, "--write-palettes", &palettes_dir);
  TakeFlag(&argc, argv, "--write-palette", &palette_path);
  const bool is_quick = TakeFlag(&argc, argv, "--quick", &quick);
  if (photo_path.empty()) {
    std::fprintf(stderr,
                 "usage: %s --photo=PATH [--quick] [--write-palette=OUT.gpl] [benchmark flags]\n",
                 argv[0]);
    return 64;
  }
  mqxbench::Input photo, synth, icon;
  std::string error;
  if (!mqxbench::LoadPhoto(photo_path, &photo, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!palettes_dir.empty()) {
    for (const auto& [name, palette] :
         {std::pair{"pal16", &photo.palette16}, std::pair{"pal256", &photo.palette256},
          std::pair{"pal332", &photo.palette332}}) {
      const std::string path = palettes_dir + "/" + name + ".gpl";
      if (!mqxbench::WriteGpl(path, *palette)) {
        std::fprintf(stderr, "%s: cannot write\n", path.c_str());
        return 1;
      }
    }
    return 0;
  }
  if (!palette_path.empty()) {
    if (!mqxbench::WriteGpl(palette_path, photo.palette256)) {
      std::fprintf(stderr, "%s: cannot write\n", palette_path.c_str());
      return 1;
    }
    return 0;
  }
  mqxbench::MakeSynthetic256(&synth);
  mqxbench::MakeIcon(photo, &icon);
  for (const auto* in : {&photo, &synth, &icon}) Describe(*in);

  // The benchmarks hold raw pointers into this list, so it has to live until they have run.
  const auto cases = mqxbench::MakeCases({&photo, &synth, &icon});
  std::map<std::string, CheckState> checks;
  for (const auto& c : cases) {
    // Map nodes stay where they are when further keys are inserted, so this pointer remains valid
    // for the runs.
    CheckState* check = &checks[c->name];
    for (const Impl impl : {Impl::kLibrary, Impl::kReference}) {
      if (impl == Impl::kReference && !c->has_reference) continue;
      const std::string name = c->name + (impl == Impl::kLibrary ? "/lib" : "/ref");
      auto* b = benchmark::RegisterBenchmark(name.c_str(), RunCase, c.get(), impl, check);
      b->Unit(benchmark::kMicrosecond);
      if (is_quick) {
        b->MinTime(0.01);
      } else {
        b->MinTime(0.2);
        // The library's rate is the median of three; the slow baseline runs once.
        if (impl == Impl::kLibrary) b->Repetitions(3)->ReportAggregatesOnly(true);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows; whatever is left, such as a second --photo, ends
  // the program here.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 64;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  mqxbench::RemoveScratchFiles();
  int mismatches = 0;
  // A case left out by a filter was never checked, has an empty error and does not count as a
  // mismatch.
  for (const auto& [name, check] : checks) mismatches += !check.error.empty();
  return mismatches ? 1 : 0;
}
