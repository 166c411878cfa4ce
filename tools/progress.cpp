// Progress bar: percent, pixels per second and time left, redrawn in place.
#include "progress.h"

#include <cstdio>

namespace mqxtool {

void Progress::Start(const char* label, int64_t total) {
  label_ = label;
  // A total of zero or less becomes 1, so the Update(0) below draws 0%; Format itself would show
  // such a total as 100%.
  total_ = total > 0 ? total : 1;
  start_ = std::chrono::steady_clock::now();
  Update(0);
}

std::string Progress::Format(const char* label, int64_t done, int64_t total, double seconds) {
  const int kWidth = 24;
  const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  // Needs done between 0 and total, since a negative count cast to size_t would be huge. For 50 of
  // 200 the fraction is 0.25, giving 6 '#' and 18 dots.
  const int filled = static_cast<int>(fraction * kWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  char text[160];
  if (done > 0 && seconds > 0) {
    const double rate = static_cast<double>(done) / seconds;
    const double left = static_cast<double>(total - done) / rate;
    // Adding 0.5 rounds to the nearest second: 50 million of 200 million pixels in 25 s is 2.0
    // Mpx/s, so 75 s remain, shown as 1:15.
    const long whole = static_cast<long>(left + 0.5);
    std::snprintf(text, sizeof text, "%s [%s] %3d%%  %.1f Mpx/s  %ld:%02ld left", label,
                  bar.c_str(), static_cast<int>(fraction * 100), rate / 1e6, whole / 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%s [%s] %3d%%", label, bar.c_str(),
                  static_cast<int>(fraction * 100));
  }
  return text;
}

void Progress::Update(int64_t done) {
  if (!enabled_) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // \r and erase-line redraw the bar in place.
  std::fprintf(stderr, "\r\033[K%s", Format(label_, done, total_, seconds).c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Finish() {
  // The destructor calls this too; shown_ keeps a second call from erasing a line that other
  // output may have used since.
  if (!enabled_ || !shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace mqxtool
