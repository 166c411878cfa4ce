// Tables of forms: every kernel with fast forms keeps one FormTable, a form
// per SimdLevel, built by MakeForms from the forms this build compiles. A
// level the build lacks (MQX_SSE2_FORM or MQX_AVX2_FORM give nullptr there)
// takes the form of the level below, so that every entry can be called. The
// kernels call table.Active(); the tests, benchmarks and fuzzers read the
// same tables level by level (tests/forms/level_forms.h).
#ifndef MQX_FRAME_FORMS_H
#define MQX_FRAME_FORMS_H

#include <cstdint>

#include "frame/cpu.h"

// A form of that level where the build compiles the level, else nullptr; the
// argument is not even looked at then, so it may name what only such a
// build declares.
#if defined(MQX_HAVE_SSE2)
#define MQX_SSE2_FORM(form) (form)
#else
#define MQX_SSE2_FORM(form) nullptr
#endif
#if defined(MQX_HAVE_AVX2)
#define MQX_AVX2_FORM(form) (form)
#else
#define MQX_AVX2_FORM(form) nullptr
#endif

namespace mqx {

// Form is a function pointer, or a pointer to a record of them.
template <class Form>
struct FormTable {
  Form at[SIMD_LEVEL_COUNT];

  Form operator[](int32_t level) const { return at[level]; }
  // The form of the level in use.
  Form Active() const { return at[ActiveLevel()]; }
};

// The table of a kernel whose SSE2 and AVX2 forms are given where the build
// compiles them and nullptr where it lacks them (or the level has no form of
// its own): each such level takes the form below it.
template <class Form>
constexpr FormTable<Form> MakeForms(Form scalar, Form sse2, Form avx2) {
  const Form atSse2 = sse2 != nullptr ? sse2 : scalar;
  const Form atAvx2 = avx2 != nullptr ? avx2 : atSse2;
  return FormTable<Form>{{scalar, atSse2, atAvx2}};
}

}  // namespace mqx

#endif
