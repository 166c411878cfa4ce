// The polling thread: woken at once to stop, so that it costs the busy call
// nothing at its end.
#include "poll_thread.h"

#include <chrono>
#include <system_error>

namespace mqxio {

PollThread::PollThread(void (*poll)(void* context), void* context)
    : poll_(poll), context_(context) {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread, no calls: the work goes on all the same.
  }
}

PollThread::~PollThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void PollThread::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_; })) {
    poll_(context_);
  }
}

}  // namespace mqxio
