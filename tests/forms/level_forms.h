// The forms of a kernel that the tests and fuzzers check: one per level this
// processor runs, read from the kernel's own table of forms.
#ifndef MQX_TESTS_FORMS_LEVEL_FORMS_H
#define MQX_TESTS_FORMS_LEVEL_FORMS_H

#include <cstdint>
#include <string>
#include <vector>

#include "frame/forms.h"

namespace mqxtest {

template <class Form>
struct NamedForm {
  std::string name;
  Form form;
};

// Levels firstLevel .. CpuLevel() of table.
template <class Form>
std::vector<NamedForm<Form>> LevelForms(const mqx::FormTable<Form>& table, int32_t firstLevel) {
  std::vector<NamedForm<Form>> forms;
  for (int32_t level = firstLevel; level <= mqx::CpuLevel(); ++level) {
    forms.push_back({mqx::SimdLevelName(static_cast<mqx::SimdLevel>(level)), table[level]});
  }
  return forms;
}

}  // namespace mqxtest

#endif
