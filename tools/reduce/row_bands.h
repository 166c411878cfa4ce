// Bands of image rows spread over the host's own threads, for the remaps
// whose every row depends on nothing but its pixels and its position: each
// band is one library call, and the bands may run in any order.
#ifndef MQX_TOOLS_ROW_BANDS_H
#define MQX_TOOLS_ROW_BANDS_H

#include <cstdint>
#include <functional>

namespace mqxtool {

// Rows of one band: about `slicePixels` pixels of a picture `width` wide and
// `height` high, and with threads > 1 at most a 2 * threads-th of the rows, so
// that threads which finish early take another band; a multiple of `align`
// (but never more than the picture).
int64_t BandRows(int64_t width, int64_t height, int64_t slicePixels, int32_t threads,
                 int64_t align);

// Calls band(worker, firstRow, rows) for consecutive bands of bandRows rows
// (the last one shorter) covering rows [0, height), on up to `threads`
// threads counting the caller's; worker (0 on the caller's thread, below
// threads) names the thread, for scratch buffers of its own. After each band the caller's thread
// finishes, done(rows) receives the rows done so far by all. Returns false as soon as a band does
// (the bands not yet started are skipped); an exception thrown by a band
// (out of memory) is thrown again on the caller's thread once all have stopped.
bool ForEachBand(int32_t threads, int64_t height, int64_t bandRows,
                 const std::function<bool(int32_t worker, int64_t firstRow, int64_t rows)>& band,
                 const std::function<void(int64_t rowsDone)>& done);

}  // namespace mqxtool

#endif
