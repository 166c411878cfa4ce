// The progress line on stderr, drawn only when stderr is a terminal: one
// line for the whole run, fitted to the terminal's width, shared by the
// workers of a batch. One file at a time, it shows that file's phase; with
// several workers, one bar for the batch.
#ifndef MQX_TOOLS_PROGRESS_H
#define MQX_TOOLS_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace mqxtool {

class ProgressLine {
 public:
  // enabled: false for --quiet or when stderr is not a terminal. files: the
  // number of inputs, shown as "k/n" when more than one.
  ProgressLine(bool enabled, int files);
  ~ProgressLine();

  bool enabled() const { return enabled_; }
  int files() const { return files_; }

  // One bar for the batch from now on: files done of all, the pixels of
  // the files done, elapsed time and time left.
  void ShowBatch();
  bool batch() const { return batch_; }
  // Batch mode: file index (from 1) is fraction (0 to 1) done; a finished
  // file of pixels pixels.
  void FileProgress(int index, double fraction);
  void FileDone(int index, int64_t pixels);

  // The batch line's text within columns, exposed for its formatting alone.
  static std::string FormatBatch(int done, int files, int64_t pixels, double fraction,
                                 double seconds, int columns);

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

  void DrawBatch(bool force);
  bool batch_ = false;
  std::mutex batchMutex_;
  std::vector<double> fractions_;  // of each file
  int done_ = 0;
  int64_t pixelsDone_ = 0;
  std::chrono::steady_clock::time_point batchStart_;
};

// One file's share of the line: phases (decode, palette, remap, encode...)
// of known size, each reported as it advances.
class Progress {
 public:
  // A task that draws nothing, for callers without a terminal.
  Progress() = default;
  // File number index (from 1) of line->files(), named name.
  Progress(ProgressLine* line, int index, std::string name);
  ~Progress();

  // Starts a phase of total units (pixels or rows) under a short label.
  void Start(const char* label, int64_t total);
  // Reports that done of the total units are finished.
  void Update(int64_t done);
  // Clears the line at the end of the phase.
  void Finish();
  // Whether anything is drawn: work may then be cut finer to be seen moving.
  bool shown() const { return line_ != nullptr; }

  // The text of one line within columns, exposed for its formatting alone:
  // prefix ("2/5 photo.jpg", may be empty), phase label, done of total,
  // seconds since the phase started.
  static std::string Format(const std::string& prefix, const char* label, int64_t done,
                            int64_t total, double seconds, int columns);

 private:
  ProgressLine* line_ = nullptr;
  int index_ = 0;
  std::string prefix_;
  const char* label_ = "";
  int64_t total_ = 0;
  int64_t pixels_ = 0;  // the largest phase total, the image's pixels
  bool started_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace mqxtool

#endif
