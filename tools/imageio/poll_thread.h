// A thread that calls a function now and then while the caller's thread is
// busy in a call that reports nothing itself (a deflate, the library's
// palette stage), for the progress bar.
#ifndef MQX_TOOLS_POLL_THREAD_H
#define MQX_TOOLS_POLL_THREAD_H

#include <condition_variable>
#include <mutex>
#include <thread>

namespace mqxio {

class PollThread {
 public:
  // Calls poll(context) every 20 ms from a thread of its own, the first
  // time 20 ms from now; no thread, and no calls, when none can be started.
  PollThread(void (*poll)(void* context), void* context);
  // Stops the calls: the last has returned when the destructor does.
  ~PollThread();
  PollThread(const PollThread&) = delete;
  PollThread& operator=(const PollThread&) = delete;

 private:
  void Run();

  void (*const poll_)(void* context);
  void* const context_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace mqxio

#endif
