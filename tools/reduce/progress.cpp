// Progress line: file k of n, phase, bar, percent, speed and time left,
// shortened piece by piece until it fits the terminal, redrawn in place.
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

namespace mqxtool {
namespace {

// Reports start in Progress, which turns phase counts either into a line of its own (Format) or,
// in batch mode, into a file's share of one bar (FileFraction, then FileProgress and FormatBatch).
// Both paths end in ProgressLine::Draw, which limits the redraw rate and writes to stderr.
// batchMutex_ guards the per-file fractions and totals, mutex_ the terminal and shown_; the two
// are not held together. ShowBatch has to run before files report, since FileProgress and FileDone
// drop what comes earlier.
std::atomic<ProgressLine*> g_active{nullptr};

// Where each phase lies within a file's bar in batch mode, by the share of
// the time it takes on photographs (2 to 12 Mpx JPEGs, 256 colors, fs, the
// default compression, whose encode is 33 to 79% of the time).
struct PhaseShare {
  const char* label;
  double from, to;
};
constexpr PhaseShare kShares[] = {{"decode", 0.0, 0.08},
                                  {"census", 0.08, 0.09},
                                  {"palette", 0.09, 0.36},
                                  {"remap", 0.36, 0.43},
                                  {"encode", 0.43, 1.0}};

// Maps progress within a phase onto the whole file: "remap" half done gives 0.36 + 0.07 * 0.5 =
// 0.395. A label missing from kShares gives 0, so a new phase needs a row there.
double FileFraction(const char* label, double phase) {
  for (const PhaseShare& share : kShares) {
    if (std::string(label) == share.label) return share.from + (share.to - share.from) * phase;
  }
  return 0;
}

std::string Clock(double seconds) {
  // Rounded before the format is chosen, so 3599.6 seconds reads 1:00:00 and not 60:00.
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

// Takes width + 2 columns with its brackets. fraction must lie in 0 to 1: outside it one of the
// two counts turns negative and becomes a huge size_t.
std::string Bar(double fraction, int width) {
  const int filled = static_cast<int>(fraction * width);
  return "[" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(width - filled), '.') + "]";
}

}  // namespace

ProgressLine::ProgressLine(bool enabled, int files) : enabled_(enabled), files_(files) {
  if (enabled_) g_active.store(this);
}

ProgressLine::~ProgressLine() {
  Clear();
  // The exchange clears g_active only if it still points here, so a line registered later stays
  // active. It needs a local copy because a failed exchange overwrites its expected value.
  ProgressLine* self = this;
  g_active.compare_exchange_strong(self, nullptr);
}

ProgressLine* ProgressLine::Active() { return g_active.load(); }

int ProgressLine::Columns() const {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1;
  return 79;
}

void ProgressLine::Draw(const std::string& text, bool force) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // With shown_ false the text is drawn at once, so the line returns without delay after Clear or
  // Print.
  if (!force && shown_ && now - lastDraw_ < std::chrono::milliseconds(50)) return;
  lastDraw_ = now;
  // \r and erase-line redraw the line in place.
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::ShowBatch() {
  if (!enabled_ || files_ < 2) return;
  std::lock_guard<std::mutex> lock(batchMutex_);
  batch_ = true;
  fractions_.assign(static_cast<size_t>(files_), 0.0);
  batchStart_ = std::chrono::steady_clock::now();
}

void ProgressLine::FileProgress(int index, double fraction) {
  {
    // The inner block releases the lock before DrawBatch takes the same mutex, which is not
    // recursive and would deadlock.
    std::lock_guard<std::mutex> lock(batchMutex_);
    if (!batch_ || index < 1 || index > files_) return;
    fractions_[static_cast<size_t>(index - 1)] = std::min(1.0, std::max(0.0, fraction));
  }
  DrawBatch(false);
}

void ProgressLine::FileDone(int index, int64_t pixels) {
  {
    std::lock_guard<std::mutex> lock(batchMutex_);
    if (!batch_ || index < 1 || index > files_) return;
    fractions_[static_cast<size_t>(index - 1)] = 1.0;
    ++done_;
    pixelsDone_ += pixels;
  }
  DrawBatch(true);
}

void ProgressLine::DrawBatch(bool force) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(batchMutex_);
    double sum = 0;
    for (double f : fractions_) sum += f;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - batchStart_).count();
    // Each file weighs the same whatever its size: of 4 files, two done and one half done give 2.5
    // / 4 = 0.625. files_ is at least 2 here, as ShowBatch requires.
    text = FormatBatch(done_, files_, pixelsDone_, sum / files_, seconds, Columns());
  }
  Draw(text, force);
}

std::string ProgressLine::FormatBatch(int done, int files, int64_t pixels, double fraction,
                                      double seconds, int columns) {
  char head[64];
  std::snprintf(head, sizeof head, "%d/%d files", done, files);
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
  char mpx[32];
  std::snprintf(mpx, sizeof mpx, "%.1f Mpx", static_cast<double>(pixels) / 1e6);
  std::string left;
  if (fraction > 0 && fraction < 1 && seconds > 0) {
    // Assumes the pace so far holds: 30 seconds at fraction 0.25 leave 30 * 0.75 / 0.25 = 90,
    // shown as "1:30 left".
    left = Clock(seconds * (1 - fraction) / fraction) + " left";
  }
  // Least needed last: what goes first when the terminal is narrow.
  std::vector<std::string> parts = {head, percent, mpx, Clock(seconds) + " elapsed"};
  if (!left.empty()) parts.push_back(left);
  for (size_t keep = parts.size(); keep > 0; --keep) {
    std::string tail;
    for (size_t i = 1; i < keep; ++i) tail += "  " + parts[i];
    // The last 1 is the space before the bar. A bar of room - 2 cells plus brackets then fills the
    // line exactly, and room == -1 means the text without a bar just fits.
    const int room = columns - static_cast<int>(parts[0].size() + tail.size()) - 1;
    if (room >= 12) return parts[0] + " " + Bar(fraction, std::min(30, room - 2)) + tail;
    if (room >= -1) return parts[0] + tail;
  }
  return std::string(head).substr(0, static_cast<size_t>(std::max(0, columns)));
}

void ProgressLine::Clear() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void ProgressLine::Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fprintf(stderr, "%s%s\n", shown_ ? "\r\033[K" : "", line.c_str());
  // The next Draw therefore puts the progress line back below this text, without waiting for the
  // interval.
  shown_ = false;
}

Progress::Progress(ProgressLine* line, int index, std::string name)
    : line_(line != nullptr && line->enabled() ? line : nullptr), index_(index) {
  if (line_ != nullptr && line_->files() > 1) {
    prefix_ = std::to_string(index) + "/" + std::to_string(line_->files()) + " " + std::move(name);
  }
}

Progress::~Progress() {
  Finish();
  // The file counts as done however its task ended, so the batch count can still reach its total.
  if (line_ != nullptr && line_->batch()) line_->FileDone(index_, pixels_);
}

void Progress::Start(const char* label, int64_t total) {
  // Only the pointer is kept, so the label must outlive the phase, as a string literal does.
  label_ = label;
  // At least 1, because Update divides by it.
  total_ = total > 0 ? total : 1;
  pixels_ = std::max(pixels_, total);
  start_ = std::chrono::steady_clock::now();
  started_ = true;
  Update(0);
}

std::string Progress::Format(const std::string& prefix, const char* label, int64_t done,
                             int64_t total, double seconds, int columns) {
  const double fraction =
      total > 0 ? static_cast<double>(std::min(done, total)) / static_cast<double>(total) : 1.0;
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
  std::string speed;
  if (done > 0 && seconds > 0) {
    const double rate = static_cast<double>(done) / seconds;
    // With 2,000,000 of 10,000,000 done in 1 second, the rate is 2.0 Mpx/s and 4 seconds are left.
    const long left = static_cast<long>(static_cast<double>(total - done) / rate + 0.5);
    char text[64];
    std::snprintf(text, sizeof text, "  %.1f Mpx/s  %ld:%02ld left", rate / 1e6, left / 60,
                  left % 60);
    speed = text;
  }
  std::string head = prefix.empty() ? std::string(label) : prefix + " " + label;
  // The parts go in order of what matters least: the speed, then the bar
  // shrinks, then goes, then the file name is cut from the front.
  for (int attempt = 0;; ++attempt) {
    const std::string tail = std::string(" ") + percent + (attempt == 0 ? speed : "");
    const int room = columns - static_cast<int>(head.size() + tail.size());
    if (room >= 12) return head + " " + Bar(fraction, std::min(24, room - 3)) + tail;
    if (attempt == 0) continue;
    if (room >= 0) return head + tail;
    const size_t keep = static_cast<size_t>(std::max(0, columns - static_cast<int>(tail.size())));
    if (keep < 4) return std::string(percent).substr(0, static_cast<size_t>(std::max(0, columns)));
    // The head is longer than keep here, since room is negative, so the subtraction cannot wrap.
    // Cutting from the front preserves the phase label at the end: keep = 10 leaves "..." and the
    // last 7 characters.
    return "..." + head.substr(head.size() - (keep - 3)) + tail;
  }
}

void Progress::Update(int64_t done) {
  if (line_ == nullptr || !started_) return;
  if (line_->batch()) {
    const double phase = static_cast<double>(std::min(std::max<int64_t>(done, 0), total_)) /
                         static_cast<double>(total_);
    line_->FileProgress(index_, FileFraction(label_, phase));
    return;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  line_->Draw(Format(prefix_, label_, done, total_, seconds, line_->Columns()),
              done == 0 || done >= total_);
}

void Progress::Finish() {
  if (line_ == nullptr || !started_) return;
  started_ = false;
  // In batch mode the line belongs to all the workers, so one file's end must not erase it.
  if (!line_->batch()) line_->Clear();
}

}  // namespace mqxtool
