// A one-line progress bar on stderr, drawn only when stderr is a terminal.
#ifndef MQX_TOOLS_PROGRESS_H
#define MQX_TOOLS_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace mqxtool {

class Progress {
 public:
  // enabled: false for --quiet or when stderr is not a terminal.
  explicit Progress(bool enabled) : enabled_(enabled) {}
  ~Progress() { Finish(); }

  // Starts a new task of total units (pixels) under a short label.
  void Start(const char* label, int64_t total);
  // Reports that done of the total units are finished.
  void Update(int64_t done);
  // Clears the line.
  void Finish();

  // The text of one bar, exposed for its formatting alone.
  static std::string Format(const char* label, int64_t done, int64_t total, double seconds);

 private:
  bool enabled_;
  bool shown_ = false;
  const char* label_ = "";
  int64_t total_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace mqxtool

#endif
