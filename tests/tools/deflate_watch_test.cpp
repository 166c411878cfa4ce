// The encode's bar: how far a block of AllocateLarge has been written, told
// by its backed pages, and a watched deflate, which makes the same stream.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "imageio/large_memory.h"
#include "imageio/png_deflate.h"

namespace {

TEST(WatchedPages, TellHowFarABlockIsWrittenFromTheFront) {
#if !defined(__linux__)
  GTEST_SKIP() << "pages are watched on Linux only";
#else
  const size_t bytes = size_t{6} << 20;
  auto* block = static_cast<uint8_t*>(mqxio::AllocateLarge(bytes));
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, bytes);  // backed, maybe in huge pages
  ASSERT_TRUE(mqxio::WatchPages(block, bytes));
  EXPECT_EQ(mqxio::WrittenBytes(block, bytes), 0u);
  const size_t page = 4096;
  for (size_t written : {size_t{1}, (size_t{1} << 20) + 5, (size_t{5} << 20) - 1, bytes}) {
    SCOPED_TRACE(written);
    std::memset(block, 2, written);
    const size_t told = mqxio::WrittenBytes(block, bytes);
    // Whole small pages: never a huge page at the first write.
    EXPECT_GE(told, written);
    EXPECT_LT(told, written + page);
    EXPECT_LE(told, bytes);
  }
  EXPECT_EQ(block[0], 2);  // the contents were dropped to zeros, then written
  EXPECT_EQ(block[bytes - 1], 2);
  mqxio::ReleaseLarge(block, bytes);
  // Small blocks come from malloc, whose pages are not the block's own.
  void* small = mqxio::AllocateLarge(1000);
  EXPECT_FALSE(mqxio::WatchPages(small, 1000));
  mqxio::ReleaseLarge(small, 1000);
#endif
}

TEST(WatchedDeflate, MakesTheSameStreamAndReportsWithinIt) {
  // 4 MB of runs and noise: a level-10 stream of a few megabytes that takes
  // long enough to be reported on now and then.
  std::mt19937 rng(5);
  std::vector<uint8_t> raw(size_t{4} << 20);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i / 9 + rng() % 4);
  struct Seen {
    std::vector<size_t> written;
  } seen;
  mqxio::DeflateWatch watch;
  watch.report = [](void* context, size_t written) {
    static_cast<Seen*>(context)->written.push_back(written);
  };
  watch.context = &seen;
  mqxio::DeflatedRows plain, watched;
  ASSERT_TRUE(plain.Deflate(raw.data(), raw.size(), 10));
  ASSERT_TRUE(watched.Deflate(raw.data(), raw.size(), 10, watch));
  ASSERT_EQ(watched.size(), plain.size());
  EXPECT_EQ(std::memcmp(watched.data(), plain.data(), plain.size()), 0);
  // Deflated again into the same block: pages filled by the first stream must
  // not count towards the second.
  seen.written.clear();
  ASSERT_TRUE(watched.Deflate(raw.data(), raw.size(), 10, watch));
  EXPECT_EQ(std::memcmp(watched.data(), plain.data(), plain.size()), 0);
  for (size_t i = 0; i < seen.written.size(); ++i) {
    EXPECT_LE(seen.written[i], plain.size() + 4096);
    if (i > 0) {
      EXPECT_GE(seen.written[i], seen.written[i - 1]);
    }
  }
}

}  // namespace
