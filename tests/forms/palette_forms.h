// The forms of the two palette searches that the tests and fuzzers check:
// one per level this processor runs (from firstLevel on) and the wide forms
// the 16-bit ones hand over to.
#ifndef MQX_TESTS_FORMS_PALETTE_FORMS_H
#define MQX_TESTS_FORMS_PALETTE_FORMS_H

#include <cstdint>
#include <vector>

#include "forms/level_forms.h"
#include "palette/search/nearest.h"
#include "palette/search/partner.h"

namespace mqxtest {

// The wide forms, where the build has them.
#if defined(MQX_HAVE_SSE2)
constexpr mqx::NearestColorForm WIDE_NEAREST_FORM = mqx::FindNearestColorWideSse2;
constexpr mqx::PartnerColorForm WIDE_PARTNER_FORM = mqx::FindPartnerColorWideSse2;
#else
constexpr mqx::NearestColorForm WIDE_NEAREST_FORM = nullptr;
constexpr mqx::PartnerColorForm WIDE_PARTNER_FORM = nullptr;
#endif

template <class Form>
std::vector<NamedForm<Form>> SearchForms(const mqx::FormTable<Form>& table, Form wide,
                                         int32_t firstLevel) {
  auto forms = LevelForms(table, firstLevel);
  if (wide != nullptr) forms.push_back({"wide sse2", wide});
  return forms;
}

inline std::vector<NamedForm<mqx::NearestColorForm>> NearestColorForms(int32_t firstLevel) {
  return SearchForms(mqx::NEAREST_COLOR_FORMS, WIDE_NEAREST_FORM, firstLevel);
}

inline std::vector<NamedForm<mqx::PartnerColorForm>> PartnerColorForms(int32_t firstLevel) {
  return SearchForms(mqx::PARTNER_COLOR_FORMS, WIDE_PARTNER_FORM, firstLevel);
}

}  // namespace mqxtest

#endif
