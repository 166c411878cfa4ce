// Times the benchmark cases one measurement at a time, as a driver asks for
// them on standard input, so that the driver can interleave the library, the
// plain models, another page mode (a second server) and Pillow round by round.
//
//   mqx_bench_rounds --photo=PATH [--photo-size=NAME:PATH]... [--noise=PATH] [--check]
//
// --photo-size adds the same photograph at another size, remapped onto the
// photograph's own palettes; --noise adds an image of random colors with its
// own palettes; --check compares every case against its plain model before
// its first measurement. One request a line, one JSON line back:
//
//   cases                      [{"name":..,"unit":..,"units":..,"reference":true}, ...]
//   palettes INPUT             {"pal16":[0xRRGGBB as numbers...],"pal256":[...],"pal332":[...]}
//   time CASE lib|ref SECONDS  {"units":..,"median":ns per call,"samples":n} or {"error":".."}
//   quit
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cases.h"
#include "inputs.h"

namespace {

using mqxbench::Case;
using mqxbench::Impl;
using mqxbench::Workspace;
using Clock = std::chrono::steady_clock;

// A sample of calls shorter than this is timed as a batch of back-to-back
// calls (never for in-place cases, which are restored between calls).
constexpr double kShortestSampleNs = 20e3;
// Calls at least this slow are not preceded by an untimed warm-up call.
constexpr double kNoWarmUpNs = 50e6;
constexpr size_t kMostSamples = 20000;

struct CaseState {
  bool prepared = false;
  std::string error;
  double last_ns[2] = {0, 0};  // per Impl: the previous median, 0 before the first
};

double NsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + long(mid), v.end());
  return v[mid];
}

// Samples of one case for about `seconds`, at least one.
std::vector<double> Measure(Case& c, Impl impl, double seconds, double last_ns) {
  Workspace ws;
  c.reset(ws);
  if (last_ns < kNoWarmUpNs) {
    c.call(impl, ws);
    if (c.in_place) c.reset(ws);
  }
  std::vector<double> ns;
  const double budget = seconds * 1e9;
  double spent = 0;
  long batch = 1;
  while (ns.empty() || (spent < budget && ns.size() < kMostSamples)) {
    const Clock::time_point start = Clock::now();
    for (long k = 0; k < batch; ++k) c.call(impl, ws);
    const double took = NsSince(start);
    ns.push_back(took / double(batch));
    spent += took;
    if (c.in_place) {
      c.reset(ws);
    } else if (took < kShortestSampleNs) {
      batch = std::max(batch, long(kShortestSampleNs / std::max(took / double(batch), 1.0)) + 1);
    }
  }
  return ns;
}

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

std::string JsonList(const std::vector<uint32_t>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + std::to_string(values[i]);
  return out + "]";
}

bool TakeValue(const char* arg, const char* name, std::string* value) {
  const size_t length = std::strlen(name);
  if (std::strncmp(arg, name, length) != 0 || arg[length] != '=') return false;
  *value = arg + length + 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string photo_path, noise_path, value;
  std::vector<std::pair<std::string, std::string>> sizes;  // name, path
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    if (TakeValue(argv[i], "--photo", &photo_path) || TakeValue(argv[i], "--noise", &noise_path))
      continue;
    if (TakeValue(argv[i], "--photo-size", &value) && value.find(':') != std::string::npos) {
      sizes.emplace_back(value.substr(0, value.find(':')), value.substr(value.find(':') + 1));
    } else if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else {
      photo_path.clear();
      break;
    }
  }
  if (photo_path.empty()) {
    std::fprintf(stderr,
                 "usage: %s --photo=PATH [--photo-size=NAME:PATH]... [--noise=PATH] [--check]\n",
                 argv[0]);
    return 64;
  }
  std::vector<std::unique_ptr<mqxbench::Input>> inputs;
  std::string error;
  auto load = [&](const std::string& name, const std::string& path) -> mqxbench::Input* {
    inputs.push_back(std::make_unique<mqxbench::Input>());
    if (!mqxbench::LoadInput(name, path, inputs.back().get(), &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    return inputs.back().get();
  };
  const mqxbench::Input* photo = load("photo", photo_path);
  for (const auto& [name, path] : sizes) {
    mqxbench::Input* in = load(name, path);
    in->palette16 = photo->palette16;
    in->palette256 = photo->palette256;
  }
  if (!noise_path.empty()) load("noise", noise_path)->reduce_cases = false;
  inputs.push_back(std::make_unique<mqxbench::Input>());
  mqxbench::MakeSynthetic256(inputs.back().get());
  inputs.push_back(std::make_unique<mqxbench::Input>());
  mqxbench::MakeIcon(*photo, inputs.back().get());

  std::vector<const mqxbench::Input*> views;
  for (const auto& in : inputs) views.push_back(in.get());
  const auto cases = mqxbench::MakeCases(views);
  std::map<std::string, Case*> by_name;
  std::map<std::string, CaseState> states;
  for (const auto& c : cases) by_name[c->name] = c.get();

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream request(line);
    std::string verb;
    request >> verb;
    std::string reply;
    if (verb == "quit") break;
    if (verb == "cases") {
      reply = "[";
      for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = *cases[i];
        reply += (i ? "," : "") + std::string("{\"name\":") + Quoted(c.name) +
                 ",\"unit\":" + Quoted(c.unit) + ",\"units\":" + std::to_string(c.units) +
                 ",\"reference\":" + (c.has_reference ? "true" : "false") + "}";
      }
      reply += "]";
    } else if (verb == "palettes") {
      std::string name;
      request >> name;
      reply = "{\"error\":\"no input " + name + "\"}";
      for (const auto& in : inputs) {
        if (in->name != name) continue;
        reply = "{\"pal16\":" + JsonList(in->palette16) +
                ",\"pal256\":" + JsonList(in->palette256) +
                ",\"pal332\":" + JsonList(in->palette332) + "}";
      }
    } else if (verb == "time") {
      std::string name, impl_name;
      double seconds = 0;
      request >> name >> impl_name >> seconds;
      const auto found = by_name.find(name);
      const Impl impl = impl_name == "ref" ? Impl::kReference : Impl::kLibrary;
      if (found == by_name.end() || (impl_name != "lib" && impl_name != "ref")) {
        reply = "{\"error\":\"no such case\"}";
      } else {
        Case& c = *found->second;
        CaseState& state = states[name];
        if (!state.prepared) {
          c.prepare();  // after the timed units are known: "units" follows from it
          state.prepared = true;
          if (check) state.error = mqxbench::CheckAgainstReference(c);
        }
        if (!state.error.empty()) {
          reply = "{\"error\":" + Quoted(state.error) + "}";
        } else if (impl == Impl::kReference && !c.has_reference) {
          reply = "{\"error\":\"no plain model\"}";
        } else {
          const std::vector<double> ns = Measure(c, impl, seconds, state.last_ns[int(impl)]);
          state.last_ns[int(impl)] = Median(ns);
          char numbers[160];
          std::snprintf(numbers, sizeof numbers, "{\"units\":%.0f,\"median\":%.1f,\"samples\":%zu}",
                        c.units, state.last_ns[int(impl)], ns.size());
          reply = numbers;
        }
      }
    } else {
      reply = "{\"error\":\"unknown request\"}";
    }
    std::cout << reply << std::endl;
  }
  mqxbench::RemoveScratchFiles();
  return 0;
}
