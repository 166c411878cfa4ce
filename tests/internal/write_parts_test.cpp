// The gathered write of the BMP writer's file parts: short and interrupted
// writes resume in place, more parts than one writev takes, failures reported.
#if !defined(_WIN32)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "bitmap/file_posix.h"

namespace {

volatile sig_atomic_t g_alarms = 0;
void CountAlarm(int) { g_alarms = g_alarms + 1; }

// Everything the reader end of a pipe receives until end of file, read in
// small pieces with pauses, so that the writer meets a full pipe again and again.
std::vector<uint8_t> DrainSlowly(int fd) {
  std::vector<uint8_t> got;
  uint8_t piece[1500];
  for (;;) {
    const ssize_t n = read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.insert(got.end(), piece, piece + n);
    usleep(20);
  }
  return got;
}

TEST(WriteParts, InterruptedAndShortWritesLoseAndRepeatNothing) {
  // Part sizes: empty parts, parts smaller than a pipe buffer, a large one,
  // and more parts than one writev call takes.
  const std::vector<std::vector<size_t>> layouts = {
      {54, 64, 2048},
      {0, 1, 70000, 0, 3},
      std::vector<size_t>(40, 997),
  };
  std::mt19937 rng(99);
  // SIGALRM without SA_RESTART: a blocked writev returns early, with part of
  // the data written or with EINTR.
  struct sigaction action = {};
  action.sa_handler = CountAlarm;
  struct sigaction previous;
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  for (const auto& sizes : layouts) {
    SCOPED_TRACE(::testing::Message() << sizes.size() << " parts");
    std::vector<std::vector<uint8_t>> data;
    std::vector<mqx::FilePart> parts;
    std::vector<uint8_t> expected;
    for (const size_t size : sizes) {
      data.emplace_back(size);
      for (uint8_t& b : data.back()) b = static_cast<uint8_t>(rng());
      expected.insert(expected.end(), data.back().begin(), data.back().end());
    }
    for (const auto& d : data) parts.push_back({d.data(), d.size()});

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    (void)fcntl(fds[1], F_SETPIPE_SZ, 4096);
    // The reader never takes the alarm; the writer does.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    std::vector<uint8_t> got;
    std::thread reader([&] { got = DrainSlowly(fds[0]); });
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    const itimerval every{{0, 300}, {0, 300}};
    setitimer(ITIMER_REAL, &every, nullptr);
    const bool ok = mqx::WriteParts(fds[1], parts.data(), static_cast<int>(parts.size()));
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, expected);
  }
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_GT(g_alarms, 0);
}

TEST(WriteParts, FailedWriteIsReported) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // no reader: EPIPE
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  const uint8_t bytes[10] = {};
  const mqx::FilePart parts[] = {{bytes, sizeof bytes}, {bytes, 0}};
  EXPECT_FALSE(mqx::WriteParts(fds[1], parts, 2));
  sigaction(SIGPIPE, &previous, nullptr);
  close(fds[1]);
}

}  // namespace
#endif
