// One benchmark case per export, input and palette: how to prepare it, how to
// call the library or the plain model, and what output to compare.
#ifndef MQX_BENCH_CASES_H
#define MQX_BENCH_CASES_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inputs.h"

namespace mqxbench {

enum class Impl { kLibrary, kReference };

// The buffers one implementation works on; every one of them is compared.
struct Workspace {
  std::vector<uint32_t> words;
  std::vector<int32_t> ints;
  std::vector<uint8_t> bytes;
  std::u16string path;  // zero-terminated by std::u16string::c_str()
  int64_t result = 0;
};

struct Case {
  std::string name;  // "Export/input" or "Export/input/palN"
  std::string unit;  // what `units` counts: "px", "out px", "entries", "calls"
  double units = 0;  // per call
  bool has_reference = true;
  // Runs once before the first check or measurement (threshold searches,
  // derived inputs).
  std::function<void()> prepare;
  // Restores a workspace to the state before a call (in-place exports).
  std::function<void(Workspace&)> reset;
  // True when reset must run before every call.
  bool in_place = false;
  // One call (or one whole resumable pass); sets ws.result.
  std::function<void(Impl, Workspace&)> call;
  // After a call, in the check only: gathers output that is not in memory.
  std::function<void(Workspace&)> collect;
};

// Every case over the inputs, which must outlive the cases.
std::vector<std::shared_ptr<Case>> MakeCases(const std::vector<const Input*>& inputs);

// Runs both implementations once from a reset workspace and compares every
// buffer and the result: "" when identical, else what differs.
std::string CheckAgainstReference(Case& c);

// Removes the files the BMP writer cases wrote.
void RemoveScratchFiles();

}  // namespace mqxbench

#endif
