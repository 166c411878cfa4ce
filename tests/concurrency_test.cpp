// The remapping exports from several threads at once, each thread with its
// own image and palette: every call must write exactly the bytes of the same
// call made alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "mqxReduce.h"

namespace {

int32_t Stride24(int32_t width) { return (width * 24 + 31) / 32 * 4; }
int32_t Stride8(int32_t width) { return (width * 8 + 31) / 32 * 4; }

// One thread's work and what each export gave for it when called alone.
struct Job {
  int32_t width, height;
  std::vector<uint32_t> palette;
  std::vector<uint32_t> pixels;  // ARGB input of both remappers
  std::vector<uint8_t> rows;     // 24-bit rows of the same picture
  std::vector<uint32_t> dithered, ordered;
  std::vector<uint8_t> indexes;
};

// Until width x height, in the slices the exports return; false on a 0.
bool RemapWhole(decltype(&mqxDitherImage) remap, std::vector<uint32_t>& pixels, const Job& job) {
  const int32_t total = job.width * job.height;
  const int32_t length = static_cast<int32_t>(job.palette.size());
  for (int32_t pos = 0; pos != total;) {
    pos = remap(pixels.data(), job.width, job.height, job.palette.data(), length, pos);
    if (pos == 0) return false;
  }
  return true;
}

std::vector<uint8_t> CopyPal(const Job& job) {
  std::vector<uint8_t> out(static_cast<std::size_t>(Stride8(job.width)) * job.height, 0xA5);
  const int32_t ok = VRAMCopyPalMode(job.rows.data(), out.data(), job.width, job.height,
                                     job.palette.data(), static_cast<int32_t>(job.palette.size()));
  if (ok != 1) out.clear();
  return out;
}

// A gradient with noise and some transparent pixels, so that calls meet many
// colors and error diffusion carries error far.
Job MakeJob(uint32_t seed, int32_t width, int32_t height, int32_t paletteLength) {
  std::mt19937 rng(seed);
  Job job{width, height, {}, {}, {}, {}, {}, {}};
  job.palette.resize(static_cast<std::size_t>(paletteLength));
  for (uint32_t& e : job.palette) e = rng() & 0xFFFFFF;
  const std::size_t total = static_cast<std::size_t>(width) * height;
  job.pixels.resize(total);
  job.rows.assign(static_cast<std::size_t>(Stride24(width)) * height, 0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t r = (x * 255 / width + rng() % 24) & 0xFF;
      const uint32_t g = (y * 255 / height + rng() % 24) & 0xFF;
      const uint32_t b = (seed * 37 + rng() % 64) & 0xFF;
      const uint32_t alpha = rng() % 16 == 0 ? 0 : 0xFF;
      job.pixels[static_cast<std::size_t>(y) * width + x] = alpha << 24 | r << 16 | g << 8 | b;
      uint8_t* p = job.rows.data() + static_cast<std::size_t>(y) * Stride24(width) + 3 * x;
      p[0] = static_cast<uint8_t>(b);
      p[1] = static_cast<uint8_t>(g);
      p[2] = static_cast<uint8_t>(r);
    }
  }
  return job;
}

TEST(Concurrency, RemappingThreadsEachGetTheBytesOfACallMadeAlone) {
  // Small calls take hash memos; the large ones (over 16,384 positions) move
  // on to the cell table (with candidate cells for long palettes) and, in
  // ordered dithering, pair cells or mix cells.
  struct Shape {
    int32_t width, height, paletteLength;
  };
  const Shape shapes[] = {{40, 30, 3},   {33, 17, 16},   {64, 64, 256},
                          {200, 90, 17}, {160, 120, 64}, {181, 97, 256}};
  std::vector<Job> jobs;
  uint32_t seed = 1;
  for (const Shape& s : shapes) jobs.push_back(MakeJob(seed++, s.width, s.height, s.paletteLength));
  for (Job& job : jobs) {
    job.dithered = job.pixels;
    ASSERT_TRUE(RemapWhole(mqxDitherImage, job.dithered, job));
    job.ordered = job.pixels;
    ASSERT_TRUE(RemapWhole(mqxBayer4Image, job.ordered, job));
    job.indexes = CopyPal(job);
    ASSERT_FALSE(job.indexes.empty());
  }

  constexpr int kRounds = 3;
  std::atomic<int32_t> waiting{static_cast<int32_t>(jobs.size())};
  std::vector<int32_t> mismatches(jobs.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < jobs.size(); ++t) {
    threads.emplace_back([&, t] {
      const Job& job = jobs[t];
      // Start together, so that the calls overlap.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        // Each round in another order of the three exports.
        for (int k = 0; k < 3; ++k) {
          switch ((k + round + static_cast<int>(t)) % 3) {
            case 0: {
              std::vector<uint32_t> pixels = job.pixels;
              if (!RemapWhole(mqxDitherImage, pixels, job) || pixels != job.dithered) {
                ++mismatches[t];
              }
              break;
            }
            case 1: {
              std::vector<uint32_t> pixels = job.pixels;
              if (!RemapWhole(mqxBayer4Image, pixels, job) || pixels != job.ordered) {
                ++mismatches[t];
              }
              break;
            }
            default:
              if (CopyPal(job) != job.indexes) ++mismatches[t];
              break;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < jobs.size(); ++t) {
    EXPECT_EQ(mismatches[t], 0) << "thread " << t << " (" << jobs[t].width << " x "
                                << jobs[t].height << ", " << jobs[t].palette.size()
                                << " entries) got other bytes than a call alone";
  }
}

}  // namespace
