// The progress line on stderr, drawn only when stderr is a terminal: one
// line for the whole run, fitted to the terminal's width, shared by the
// workers of a batch.
#ifndef MQX_TOOLS_PROGRESS_H
#define MQX_TOOLS_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace mqxtool {

class ProgressLine {
 public:
  // enabled: false for --quiet or when stderr is not a terminal. files: the
  // number of inputs, shown as "k/n" when more than one.
  ProgressLine(bool enabled, int files);
  ~ProgressLine();

  bool enabled() const { return enabled_; }
  int files() const { return files_; }

  // Draws text (already fitted) in place of the line, at most every 50 ms
  // unless forced.
  void Draw(const std::string& text, bool force);
  // Clears the line if it is shown.
  void Clear();
  // Writes a whole line of text to stderr above the progress line.
  void Print(const std::string& line);

  // The columns available: the terminal's width less one, so that the
  // cursor never wraps; 79 when it cannot be asked.
  int Columns() const;

  // The line drawn for each task and every live line, or null.
  static ProgressLine* Active();

 private:
  const bool enabled_;
  const int files_;
  bool shown_ = false;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point lastDraw_;
};

// One file's share of the line: phases (decode, palette, remap, encode...)
// of known size, each reported as it advances.
class Progress {
 public:
  // A task that draws nothing, for callers without a terminal.
  Progress() = default;
  // File number index (from 1) of line->files(), named name.
  Progress(ProgressLine* line, int index, std::string name);
  ~Progress() { Finish(); }

  // Starts a phase of total units (pixels or rows) under a short label.
  void Start(const char* label, int64_t total);
  // Reports that done of the total units are finished.
  void Update(int64_t done);
  // Clears the line at the end of the phase.
  void Finish();

  // The text of one line within columns, exposed for its formatting alone:
  // prefix ("2/5 photo.jpg", may be empty), phase label, done of total,
  // seconds since the phase started.
  static std::string Format(const std::string& prefix, const char* label, int64_t done,
                            int64_t total, double seconds, int columns);

 private:
  ProgressLine* line_ = nullptr;
  std::string prefix_;
  const char* label_ = "";
  int64_t total_ = 0;
  bool started_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace mqxtool

#endif
