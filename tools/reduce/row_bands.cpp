// Row bands over threads: one shared counter hands out the bands.
#include "reduce/row_bands.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace mqxtool {

// Splits an image's rows into bands and runs a callback on them over several threads. BandRows
// picks the band height, and ForEachBand lets each worker claim the next band from an atomic
// counter until none are left or one fails. The caller's thread works too, and joins the helpers
// before the outcome is read.
int64_t BandRows(int64_t width, int64_t height, int64_t slicePixels, int32_t threads,
                 int64_t align) {
  int64_t rows = std::max<int64_t>(1, slicePixels / std::max<int64_t>(1, width));
  // For 100 rows and 4 threads the cap is 107 / 8 = 13 rows, which an align of 4 then raises to
  // 16.
  if (threads > 1) rows = std::min(rows, (height + 2 * threads - 1) / (2 * int64_t{threads}));
  rows = (rows + align - 1) / align * align;
  return std::max<int64_t>(1, std::min(rows, height));
}

bool ForEachBand(int32_t threads, int64_t height, int64_t bandRows,
                 const std::function<bool(int32_t worker, int64_t firstRow, int64_t rows)>& band,
                 const std::function<void(int64_t rowsDone)>& done) {
  const int64_t bands = (height + bandRows - 1) / bandRows;
  std::atomic<int64_t> next{0}, rowsDone{0};
  std::atomic<bool> failed{false};
  std::mutex errorLock;
  std::exception_ptr error;
  // Worker 0 is the caller's thread, which reports.
  auto work = [&](int32_t worker) {
    for (int64_t b; !failed.load() && (b = next.fetch_add(1)) < bands;) {
      const int64_t first = b * bandRows;
      const int64_t rows = std::min(bandRows, height - first);
      bool ok = false;
      try {
        ok = band(worker, first, rows);
      } catch (...) {
        std::lock_guard<std::mutex> lock(errorLock);
        // Only the first exception is kept; ok is still false, so the other workers stop as well.
        if (!error) error = std::current_exception();
      }
      if (!ok) {
        failed = true;
        return;
      }
      const int64_t total = rowsDone.fetch_add(rows) + rows;
      if (worker == 0) done(total);
    }
  };
  // Extra threads would find no band: 8 threads for 3 bands start 2 helpers.
  const int64_t helpers = std::min<int64_t>(threads, bands) - 1;
  std::vector<std::thread> pool;
  for (int64_t t = 0; t < helpers; ++t) {
    try {
      pool.emplace_back(work, static_cast<int32_t>(t + 1));
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running and this one do it all
    }
  }
  work(0);
  for (std::thread& thread : pool) thread.join();
  if (error) std::rethrow_exception(error);
  if (failed) return false;
  // Helpers may finish after the caller's last report, so the full height is reported here.
  done(height);
  return true;
}

}  // namespace mqxtool
