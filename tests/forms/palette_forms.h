// The forms of the two palette searches that the tests and fuzzers check:
// one per level this processor runs (from firstLevel on) and the wide forms
// the 16-bit ones hand over to.
#ifndef MQX_TESTS_FORMS_PALETTE_FORMS_H
#define MQX_TESTS_FORMS_PALETTE_FORMS_H

#include <cstdint>
#include <vector>

#include "forms/level_forms.h"
#include "palette/nearest.h"
#include "palette/partner.h"

namespace mqxtest {

inline std::vector<NamedForm<mqx::NearestColorForm>> NearestColorForms(int32_t firstLevel) {
  auto forms = LevelForms(mqx::NEAREST_COLOR_FORMS, firstLevel);
#if defined(MQX_HAVE_SSE2)
  forms.push_back({"wide sse2", mqx::FindNearestColorWideSse2});
#endif
  return forms;
}

inline std::vector<NamedForm<mqx::PartnerColorForm>> PartnerColorForms(int32_t firstLevel) {
  auto forms = LevelForms(mqx::PARTNER_COLOR_FORMS, firstLevel);
#if defined(MQX_HAVE_SSE2)
  forms.push_back({"wide sse2", mqx::FindPartnerColorWideSse2});
#endif
  return forms;
}

}  // namespace mqxtest

#endif
