// The range scan behind mqxSearchARGB, in a plain and a vector form.
#ifndef MQX_CENSUS_SEARCH_ARGB_H
#define MQX_CENSUS_SEARCH_ARGB_H

#include <cstdint>

#include "frame/forms.h"

namespace mqx {

// First position below limit whose value v, read as signed, has
// low <= v <= upper; -1 when there is none. upper must not be below low.
using FirstInRangeForm = int64_t (*)(const uint32_t* pixels, int64_t limit, int32_t low,
                                     int32_t upper);

// The plain loop: the reference of the vector form.
int64_t FirstInRangeScalar(const uint32_t* pixels, int64_t limit, int32_t low, int32_t upper);

#if defined(MQX_HAVE_SSE2)
int64_t FirstInRangeSse2(const uint32_t* pixels, int64_t limit, int32_t low, int32_t upper);
#endif

// The form of each SimdLevel.
extern const FormTable<FirstInRangeForm> FIRST_IN_RANGE_FORMS;

}  // namespace mqx

#endif
