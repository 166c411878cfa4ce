// Out-of-memory paths of every export that takes scratch memory: each refused
// allocation must give the failure value, change no caller byte and leak
// nothing; the call that finally succeeds must match the model.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "frame/scratch.h"
#include "mqxReduce.h"
#include "reference/bayer.h"
#include "reference/bitmap.h"
#include "reference/bmp.h"
#include "reference/census.h"
#include "reference/dither.h"
#include "support/guarded.h"

namespace {

using mqxtest::Guarded;
namespace fs = std::filesystem;

// Every caller buffer an export may read or write; a case uses the ones it needs.
struct Buffers {
  // Fields a case has no use for stay at zero or at zero size. length counts the palette entries,
  // and start is read by the remapping cases alone.
  int32_t width = 0, height = 0, start = 0, length = 0;
  Guarded<uint32_t> pixels{0}, palette{0}, colors{0};
  Guarded<int32_t> counts{0};
  Guarded<uint8_t> rows{0}, out{0};

  // Joins the raw storage of all six buffers, inputs included, so one comparison also catches an
  // export that writes to something it should only read. No lengths are stored between the parts,
  // so compare only results that come from copies of the same Buffers.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> all;
    // The braced list needs pointers of one type, so raw() has to give the same container type for
    // 32-bit and 8-bit buffers.
    for (const auto* raw :
         {&pixels.raw(), &palette.raw(), &colors.raw(), &counts.raw(), &rows.raw(), &out.raw()}) {
      all.insert(all.end(), raw->begin(), raw->end());
    }
    return all;
  }
};

// Bytes in a row padded to a multiple of four. Width 7 at 24 bits: 168 + 31 = 199, 199 / 32 = 6,
// times 4 is 24 bytes, 21 of pixels and 3 of padding. The product is taken in 64 bits so that it
// cannot overflow an int32_t.
int64_t Stride(int32_t width, int32_t bits) { return (int64_t{width} * bits + 31) / 32 * 4; }

// A few colors repeated, some pixels transparent: enough to exercise every
// cache, few enough that the reference models stay quick.
std::vector<uint32_t> MakePixels(std::size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> pixels(count);
  for (auto& p : pixels) {
    // Gives at most 23 * 3 = 69 colors. The largest, 22 * 0x0A0B07 + 2 = 0xDCF29C, stays within 24
    // bits, which leaves the top byte free for alpha.
    const uint32_t color = (rng() % 23) * 0x0A0B07u + (rng() % 3);
    // About one pixel in five gets alpha 0; the rest split evenly between 0xFF and 0x3C.
    const uint32_t alpha = rng() % 5 == 0 ? 0u : (rng() % 2 ? 0xFF000000u : 0x3C000000u);
    p = alpha | (color & 0xFFFFFF);
  }
  return pixels;
}

std::vector<uint8_t> MakeBytes(std::size_t count, uint32_t seed, uint32_t modulo) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(count);
  // The draw is reduced first and then spread over the byte range: modulo 4 gives 0, 64, 128 or
  // 192. Keep modulo between 1 and 256, since 0 divides by zero and anything larger makes the
  // factor 0 and with it every byte.
  for (auto& b : bytes) b = static_cast<uint8_t>(rng() % modulo * (256 / modulo));
  return bytes;
}

// The cases below remap with kPaletteB, so the check after a failure asks for a palette the
// refused call did not have.
const std::vector<uint32_t> kPaletteA = {0x000000, 0xFFFFFF, 0xFF0000,
                                         0x00FF00, 0x0000FF, 0x808080};
const std::vector<uint32_t> kPaletteB = {0x102030, 0xF0E0D0, 0x7F007F, 0x00807F, 0x303030};

Buffers ImageBuffers(int32_t width, int32_t height, int32_t start) {
  Buffers b;
  b.width = width;
  b.height = height;
  // A pixel index, not a row: 30 in an image 13 wide is row 2, column 4, which makes the call
  // begin in the middle of a row.
  b.start = start;
  b.pixels = Guarded<uint32_t>(MakePixels(static_cast<std::size_t>(width) * height, 7));
  b.palette = Guarded<uint32_t>(kPaletteB);
  b.length = static_cast<int32_t>(kPaletteB.size());
  return b;
}

Buffers RowBuffers(int32_t width, int32_t height) {
  Buffers b;
  b.width = width;
  b.height = height;
  b.rows = Guarded<uint8_t>(MakeBytes(Stride(width, 24) * height, 11, 4));
  // One byte per pixel in padded rows: 7 x 5 takes 8 * 5 = 40 bytes. Export and model start from
  // the same fill, so bytes that neither writes, such as padding, still compare equal.
  b.out = Guarded<uint8_t>(static_cast<std::size_t>(Stride(width, 8) * height), 0xC3);
  b.palette = Guarded<uint32_t>(kPaletteB);
  b.length = static_cast<int32_t>(kPaletteB.size());
  return b;
}

// One export paired with its model. Both work in place on the Buffers they are handed, so each
// needs its own copy, and both must return 0 for failure only, because the test takes any other
// result as success.
struct Case {
  const char* name;
  std::function<Buffers()> make;
  std::function<int32_t(Buffers&)> call;   // the export
  std::function<int32_t(Buffers&)> model;  // the plain model on the same buffers
};

// A new entry must succeed with a positive result, ask for scratch memory at least once and need
// fewer than 16 allocations; otherwise the test below reports it.
const Case kCases[] = {
    {"mqxCountRGB",
     [] {
       Buffers b;
       b.pixels = Guarded<uint32_t>(MakePixels(500, 3));
       return b;
     },
     [](Buffers& b) { return mqxCountRGB(b.pixels.data(), static_cast<int32_t>(b.pixels.size())); },
     [](Buffers& b) {
       return mqxref::CountRGB(b.pixels.data(), static_cast<int32_t>(b.pixels.size()));
     }},
    {"mqxSamplingRGB",
     [] {
       Buffers b;
       b.pixels = Guarded<uint32_t>(MakePixels(500, 5));
       // Room for one entry per pixel, the most a census can list. MakePixels yields at most 69
       // colors, so most entries lie past the list, and comparing them shows whether the export
       // writes beyond its result.
       b.colors = Guarded<uint32_t>(500, 0x77);
       b.counts = Guarded<int32_t>(500, 0x66);
       return b;
     },
     [](Buffers& b) {
       return mqxSamplingRGB(b.pixels.data(), b.colors.data(), b.counts.data(),
                             static_cast<int32_t>(b.pixels.size()));
     },
     [](Buffers& b) {
       return mqxref::SamplingRGB(b.pixels.data(), b.colors.data(), b.counts.data(),
                                  static_cast<int32_t>(b.pixels.size()));
     }},
    {"mqxDitherImage from the first pixel", [] { return ImageBuffers(13, 9, 0); },
     [](Buffers& b) {
       return mqxDitherImage(b.pixels.data(), b.width, b.height, b.palette.data(), b.length,
                             b.start);
     },
     [](Buffers& b) {
       return mqxref::DitherImage(b.pixels.data(), b.width, b.height, b.palette.data(), b.length,
                                  b.start);
     }},
    {"mqxDitherImage resumed mid-row", [] { return ImageBuffers(13, 9, 30); },
     [](Buffers& b) {
       return mqxDitherImage(b.pixels.data(), b.width, b.height, b.palette.data(), b.length,
                             b.start);
     },
     [](Buffers& b) {
       return mqxref::DitherImage(b.pixels.data(), b.width, b.height, b.palette.data(), b.length,
                                  b.start);
     }},
    {"mqxBayer4Image from the first pixel", [] { return ImageBuffers(13, 9, 0); },
     [](Buffers& b) {
       return mqxBayer4Image(b.pixels.data(), b.width, b.height, b.palette.data(), b.length,
                             b.start);
     },
     [](Buffers& b) {
       return mqxref::Bayer4Image(b.pixels.data(), b.width, b.height, b.palette.data(), b.length,
                                  b.start);
     }},
    {"mqxBayer4Image resumed mid-row", [] { return ImageBuffers(13, 9, 30); },
     [](Buffers& b) {
       return mqxBayer4Image(b.pixels.data(), b.width, b.height, b.palette.data(), b.length,
                             b.start);
     },
     [](Buffers& b) {
       return mqxref::Bayer4Image(b.pixels.data(), b.width, b.height, b.palette.data(), b.length,
                                  b.start);
     }},
    {"VRAMCopyPalMode", [] { return RowBuffers(7, 5); },
     [](Buffers& b) {
       return VRAMCopyPalMode(b.rows.data(), b.out.data(), b.width, b.height, b.palette.data(),
                              b.length);
     },
     [](Buffers& b) {
       return mqxref::CopyPalMode(b.rows.data(), b.out.data(), b.width, b.height, b.palette.data(),
                                  b.length);
     }},
    {"VRAMCountColor", [] { return RowBuffers(7, 5); },
     [](Buffers& b) { return VRAMCountColor(b.rows.data(), b.width, b.height); },
     [](Buffers& b) { return mqxref::CountColor(b.rows.data(), b.width, b.height); }},
};

// The remapping exports, run after a failure, still agree with the models.
void ExpectRemappingStillRight() {
  // Runs with refusals switched off, right after a failed call, so that state left half built by
  // the failure would show up as a wrong image. A block leaked here is caught by the live count of
  // the next round.
  const int32_t length = static_cast<int32_t>(kPaletteA.size());
  const std::vector<uint32_t> input = MakePixels(11 * 6, 99);
  for (const bool ordered : {false, true}) {
    SCOPED_TRACE(ordered ? "mqxBayer4Image afterwards" : "mqxDitherImage afterwards");
    // Both remappers overwrite their input, so the export and the model each get a fresh copy.
    std::vector<uint32_t> got = input, want = input;
    const int32_t result = ordered ? mqxBayer4Image(got.data(), 11, 6, kPaletteA.data(), length, 0)
                                   : mqxDitherImage(got.data(), 11, 6, kPaletteA.data(), length, 0);
    const int32_t expected =
        ordered ? mqxref::Bayer4Image(want.data(), 11, 6, kPaletteA.data(), length, 0)
                : mqxref::DitherImage(want.data(), 11, 6, kPaletteA.data(), length, 0);
    EXPECT_EQ(result, expected);
    EXPECT_EQ(got, want);
  }
}

// Allows 0 allocations, then 1, then 2, until the call succeeds, so each allocation the call makes
// is refused once. A call that takes two blocks fails with 0 and with 1 allowed and succeeds with
// 2, leaving successes at 2.
TEST(FaultInjection, EveryRefusedAllocationFailsCleanly) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Buffers pristine = c.make();
    Buffers expected = pristine;
    const int32_t want = c.model(expected);
    ASSERT_GT(want, 0) << "the case must be one that succeeds";
    // Leaks are measured against this count rather than zero, so blocks that were already live do
    // not matter.
    const long live = mqx::testing::LiveScratchBlocks();

    long successes = 0;
    for (;; ++successes) {
      // Ends the loop for an export that fails for some reason other than memory, which no
      // allowance would cure.
      ASSERT_LT(successes, 16) << "the call never succeeded";
      SCOPED_TRACE("allocations allowed: " + std::to_string(successes));
      Buffers work = pristine;
      mqx::testing::FailAllocationsAfter(successes);
      const int32_t result = c.call(work);
      // Read this before the next FailAllocationsAfter: the exact count expected below relies on
      // each such call starting the count afresh.
      const long attempts = mqx::testing::ScratchAttempts();
      // Lifts the refusal before anything else runs; the remapping check below needs its
      // allocations to succeed.
      mqx::testing::FailAllocationsAfter(-1);
      EXPECT_EQ(mqx::testing::LiveScratchBlocks(), live) << "scratch leaked";
      if (result != 0) {
        EXPECT_EQ(result, want);
        EXPECT_TRUE(work.Bytes() == expected.Bytes())
            << "the successful call differs from the model";
        break;
      }
      // The refused request counts as an attempt too: with 2 allowed, the third is refused and the
      // total must be exactly 3.
      EXPECT_EQ(attempts, successes + 1) << "a failure must stop at the first refused allocation";
      EXPECT_TRUE(work.Bytes() == pristine.Bytes()) << "a failed call changed a caller byte";
      ExpectRemappingStillRight();
    }
    // Zero here means the call succeeded with every allocation refused, so no failure path was
    // tested.
    EXPECT_GE(successes, 1) << "the export never asked for memory";
  }
}

// The writer under refused allocations: no file appears, an existing one stays.
TEST(FaultInjection, BmpWriterWithoutMemoryWritesNothing) {
  const fs::path dir =
      fs::temp_directory_path() / ("mqx_fault_bmp_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const int32_t width = 9, height = 4;
  const std::vector<uint8_t> rows = MakeBytes(Stride(width, 8) * height, 5, 2);
  const std::vector<uint32_t> table = {0x112233, 0x445566};
  const std::string old_content = "kept when the writer fails";
  const long live = mqx::testing::LiveScratchBlocks();
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing file" : "a new file");
    const fs::path target = dir / "out.bmp";
    // The first round ends with a file written by the successful call; without this the second
    // round would not start from the old content alone. Removing a missing file is no error.
    fs::remove(target);
    // The unnamed stream closes at the end of this statement, so the content is in the file before
    // the writer runs.
    if (existing) std::ofstream(target, std::ios::binary) << old_content;
    // wide points into this string, which therefore has to outlive every call in the loop.
    const std::u16string path = target.u16string();
    const auto* wide = reinterpret_cast<const mqxChar16*>(path.c_str());
    long successes = 0;
    for (;; ++successes) {
      ASSERT_LT(successes, 16) << "the call never succeeded";
      SCOPED_TRACE("allocations allowed: " + std::to_string(successes));
      mqx::testing::FailAllocationsAfter(successes);
      const int32_t result = VRAMSaveFileBMPW(wide, rows.data(), width, height, table.data(), 1);
      mqx::testing::FailAllocationsAfter(-1);
      EXPECT_EQ(mqx::testing::LiveScratchBlocks(), live) << "scratch leaked";
      if (result != 0) {
        EXPECT_EQ(result, 1);
        break;
      }
      std::size_t entries = 0;
      // Counts everything in the directory except the target, whatever name a temporary may have.
      for (const auto& entry : fs::directory_iterator(dir))
        entries += entry.path() == target ? 0 : 1;
      EXPECT_EQ(entries, 0u) << "a temporary file was left";
      // After a failure the target may exist only if it did before the call.
      EXPECT_EQ(fs::exists(target), existing);
      if (existing) {
        std::ifstream in(target, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old_content);
      }
    }
    EXPECT_GE(successes, 1) << "the writer never asked for memory";
    // What the successful call wrote is the model's file, byte for byte.
    const std::vector<uint8_t> want =
        mqxref::BmpFileBytes(rows.data(), width, height, table.data(), 1);
    std::ifstream got(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(got), {}),
              std::string(want.begin(), want.end()));
  }
  fs::remove_all(dir);
}

// Exports with nothing to allocate never reach the allocator, and neither does
// any export whose arguments are rejected.
TEST(FaultInjection, NoAllocationWithoutNeed) {
  Guarded<uint32_t> pixels(MakePixels(64, 9));
  // out serves two calls: 256 entries are both a full palette and the 16 x 16 result of the
  // stretch.
  Guarded<uint32_t> out(256), colors(64);
  Guarded<int32_t> weights(std::vector<int32_t>(64, 1)), counts(256);
  Guarded<uint8_t> rows(MakeBytes(Stride(8, 24) * 8, 4, 8)), indexes(MakeBytes(64, 4, 8));
  const int32_t length = static_cast<int32_t>(kPaletteA.size());
  const uint32_t* pal = kPaletteA.data();
  const char16_t path[] = u"mqx-never-written.bmp";
  const auto* wide = reinterpret_cast<const mqxChar16*>(path);
  // Valid calls and rejected ones are mixed, so the result of run is ignored and only the attempts
  // are checked. In the case of a too large image, 65536 * 65536 is 2^32, more than an int32_t
  // holds.
  struct Call {
    const char* name;
    std::function<int32_t()> run;
  } const calls[] = {
      {"mqxReduceColor",
       [&] { return mqxReduceColor(colors.data(), weights.data(), 8, 20.0, 64); }},
      {"mqxGetPalette", [&] { return mqxGetPalette(pixels.data(), 64, out.data()); }},
      {"mqxSearchARGB", [&] { return mqxSearchARGB(pixels.data(), 8, 8, 0, -1); }},
      {"mqxStretch", [&] { return mqxStretch(pixels.data(), 8, 8, out.data(), 16, 16); }},
      {"VRAMGetPalette", [&] { return VRAMGetPalette(rows.data(), 8, 8, out.data()); }},
      {"VRAMCountPalette", [&] { return VRAMCountPalette(indexes.data(), 8, 8, counts.data()); }},
      {"mqxCountRGB, count 0", [&] { return mqxCountRGB(pixels.data(), 0); }},
      {"mqxSamplingRGB, count -1",
       [&] { return mqxSamplingRGB(pixels.data(), colors.data(), counts.data(), -1); }},
      {"mqxDitherImage, start at the end",
       [&] { return mqxDitherImage(pixels.data(), 8, 8, pal, length, 64); }},
      {"mqxDitherImage, palette length 257",
       [&] { return mqxDitherImage(pixels.data(), 8, 8, pal, 257, 0); }},
      {"mqxBayer4Image, height 0",
       [&] { return mqxBayer4Image(pixels.data(), 8, 0, pal, length, 0); }},
      {"mqxBayer4Image, width times height too large",
       [&] { return mqxBayer4Image(pixels.data(), 65536, 65536, pal, length, 0); }},
      {"VRAMCopyPalMode, palette length 0",
       [&] { return VRAMCopyPalMode(rows.data(), indexes.data(), 8, 8, pal, 0); }},
      {"VRAMCountColor, width -1", [&] { return VRAMCountColor(rows.data(), -1, 8); }},
      {"VRAMSaveFileBMPW, depth 2",
       [&] { return VRAMSaveFileBMPW(wide, indexes.data(), 8, 8, pal, 2); }},
      {"VRAMSaveFileBMPW, null path",
       [&] { return VRAMSaveFileBMPW(nullptr, indexes.data(), 8, 8, pal, 8); }},
  };
  const long live = mqx::testing::LiveScratchBlocks();
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    // With nothing allowed, a request would be refused but still counted, so the check below sees
    // it even if the export hides the failure.
    mqx::testing::FailAllocationsAfter(0);
    c.run();
    EXPECT_EQ(mqx::testing::ScratchAttempts(), 0);
    mqx::testing::FailAllocationsAfter(-1);
  }
  EXPECT_EQ(mqx::testing::LiveScratchBlocks(), live);
}

}  // namespace
