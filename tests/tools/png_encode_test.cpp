// The encoder side of indexed PNG: row filters against the test model of
// each filter, the palette orders, and what each compression setting
// writes, read back by libpng.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "imageio/image_io.h"
#include "imageio/png_chunks.h"
#include "imageio/png_fast.h"
#include "imageio/png_palette_order.h"
#include "imageio/png_row_filter.h"
#include "png_maker.h"

namespace {

// The lengths lie on both sides of 16 bytes and include rows of one and two bytes. Pixels are one
// byte here, as in indexed images, hence the 1 passed to the model.
TEST(PngEncode, RowFiltersMatchTheModelOnEveryRow) {
  std::mt19937 rng(11);
  for (size_t rowBytes : {1, 2, 15, 16, 17, 333}) {
    const std::vector<mqxtest::Bytes> rows = mqxtest::SampleRows(rowBytes, 4, &rng);
    for (int filter = mqxio::kPngFilterNone; filter <= mqxio::kPngFilterPaeth; ++filter) {
      SCOPED_TRACE(::testing::Message() << rowBytes << " bytes, filter " << filter);
      const mqxtest::Bytes expected =
          mqxtest::FilterRows(rows, {filter, filter, filter, filter}, 1);
      mqxtest::Bytes got;
      std::vector<uint8_t> out(rowBytes);
      for (size_t y = 0; y < rows.size(); ++y) {
        // The first row has no row above: the filters read zeros there.
        mqxio::FilterRow(static_cast<mqxio::PngFilter>(filter), rows[y].data(),
                         y == 0 ? nullptr : rows[y - 1].data(), out.data(), rowBytes);
        // FilterRow puts out the filtered bytes alone, while the model's data starts each row with
        // its filter type, so the type is added before comparing.
        got.push_back(static_cast<uint8_t>(filter));
        got.insert(got.end(), out.begin(), out.end());
      }
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(PngEncode, ChosenFilterIsOneOfTheFiveAndUndoes) {
  // A ramp is one byte value under Sub; noise stays noise under every
  // filter, where None wins the ties.
  std::vector<uint8_t> ramp(64), noise(64), out(65), undone(64 + 16), prior(64 + 16, 0);
  std::mt19937 rng(5);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(3 * i);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  mqxio::RowFilterChooser chooser(64);
  chooser.Filter(ramp.data(), nullptr, out.data());
  // With nothing above, Paeth predicts the left byte just as Sub does, so both give the same bytes
  // for this row. The test therefore also fixes that the tie goes to Sub.
  EXPECT_EQ(out[0], mqxio::kPngFilterSub);
  ASSERT_TRUE(mqxio::UnfilterRowScalar(out[0], out.data() + 1, prior.data(), undone.data(), 64, 1));
  EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), undone.begin()));
  chooser.Filter(noise.data(), ramp.data(), out.data());
  EXPECT_LE(out[0], mqxio::kPngFilterPaeth);
  // The second row was filtered against the ramp, so it can be undone only with the ramp as the
  // row above.
  std::copy(ramp.begin(), ramp.end(), prior.begin());
  ASSERT_TRUE(mqxio::UnfilterRowScalar(out[0], out.data() + 1, prior.data(), undone.data(), 64, 1));
  EXPECT_TRUE(std::equal(noise.begin(), noise.end(), undone.begin()));
}

TEST(PngEncode, PaletteOrders) {
  // Entries: opaque dark, translucent, opaque light, transparent, opaque mid.
  const std::vector<uint32_t> palette = {0xFF101010, 0x80FF0000, 0xFFF0F0F0, 0x00000000,
                                         0xFF808080};
  // One count per palette entry, in the given order. The two nines make a tie between the light
  // and the mid gray.
  const uint64_t uses[] = {5, 1, 9, 7, 9};
  const struct {
    mqxio::PaletteSort sort;
    std::vector<uint32_t> file;
    int alphaEntries;
  } cases[] = {
      {mqxio::PaletteSort::kAsGiven, palette, 4},
      // Below alpha 255 first, then by use, ties in the given order.
      {mqxio::PaletteSort::kByUse, {0x00000000, 0x80FF0000, 0xFFF0F0F0, 0xFF808080, 0xFF101010}, 2},
      {mqxio::PaletteSort::kByLuminance,
       {0x00000000, 0x80FF0000, 0xFF101010, 0xFF808080, 0xFFF0F0F0},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sort));
    const mqxio::PaletteOrder order = mqxio::OrderPalette(palette, uses, c.sort);
    EXPECT_EQ(order.palette, c.file);
    EXPECT_EQ(order.alphaEntries, c.alphaEntries);
    for (size_t i = 0; i < palette.size(); ++i) {
      // fileIndex leads from an entry's given place to its place in the file. Sorted by use, the
      // dark entry 0 ends up last, so its fileIndex must be 4. A wrong mapping would give pixels
      // the wrong colors even with a correct palette.
      EXPECT_EQ(order.palette[order.fileIndex[i]], palette[i]) << "entry " << i;
    }
  }
}

struct Written {
  std::vector<uint8_t> bytes;
  bool ok = false;
};

Written Write(int32_t width, int32_t height, const std::vector<uint8_t>& indexes,
              const std::vector<uint32_t>& palette, const mqxio::PngCompression& compression) {
  std::vector<const uint8_t*> rows;
  for (int32_t y = 0; y < height; ++y) rows.push_back(indexes.data() + size_t(y) * width);
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  Written written;
  written.ok = mqxio::WritePngIndexed(out, width, height, rows.data(), palette, nullptr,
                                      mqxio::RowProgress(), compression)
                   .ok();
  // open_memstream brings buffer and size up to date on a flush or close, so the stream must be
  // closed before they are read. The buffer then belongs to the caller, who has to free it.
  std::fclose(out);
  written.bytes.assign(buffer, buffer + size);
  std::free(buffer);
  return written;
}

mqxio::PngCompression Compression(int level, mqxio::PngFilterSearch search, bool keep = false) {
  mqxio::PngCompression c;
  c.level = level;
  c.search = search;
  c.keepPaletteOrder = keep;
  return c;
}

// A gray ramp listed out of order, and an image of (x * y) mod n: each
// row steps by its own y, which the Sub filter turns into one repeated
// byte once the palette is back in order.
struct Ramp {
  std::vector<uint32_t> palette;
  std::vector<uint8_t> indexes;
  static constexpr int32_t width = 301, height = 90;
  Ramp(size_t colors, bool translucent) : palette(colors), indexes(size_t(width) * height) {
    std::mt19937 rng(17);
    for (size_t i = 0; i < colors; ++i) {
      // Spreads the grays from 0 to 255 with both ends included: three colors give 0, 127 and 255.
      // The divisor means that at least two colors are needed.
      const uint32_t gray = static_cast<uint32_t>(i * 255 / (colors - 1));
      // The multiplication copies the gray into red, green and blue. Every seventh entry from the
      // fifth on is translucent, so 16 colors have two of them (5 and 12), while 2 or 3 colors
      // have none.
      palette[i] = (translucent && i % 7 == 5 ? 0x40000000u : 0xFF000000u) | gray * 0x010101u;
    }
    std::shuffle(palette.begin(), palette.end(), rng);
    std::vector<uint8_t> byGray(colors);
    for (size_t i = 0; i < colors; ++i)
      byGray[(palette[i] & 0xFF) * (colors - 1) / 255] = uint8_t(i);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        indexes[size_t(y) * width + x] = byGray[size_t(x) * size_t(y) % colors];
      }
    }
  }
  Written Write(const mqxio::PngCompression& compression) const {
    // The leading colons are needed: inside this method plain Write would find the member itself,
    // which takes other arguments.
    return ::Write(width, height, indexes, palette, compression);
  }
};

TEST(PngEncode, EverySettingKeepsThePixels) {
  using mqxio::PngFilterSearch;
  const struct {
    const char* name;
    mqxio::PngCompression compression;
  } settings[] = {
      {"fast", Compression(1, PngFilterSearch::kNone)},
      {"stored", Compression(0, PngFilterSearch::kPredicted)},
      {"level 6", Compression(6, PngFilterSearch::kPredicted)},
      {"default", mqxio::PngCompression()},
      {"max", Compression(12, PngFilterSearch::kExhaustive)},
      {"max, palette kept", Compression(12, PngFilterSearch::kExhaustive, true)},
  };
  // These counts need indexes of at least 1, 2, 4 and 8 bits, the depths that PNG allows for
  // palette images.
  for (size_t colors : {2, 3, 16, 200}) {
    const Ramp ramp(colors, true);
    for (const auto& setting : settings) {
      SCOPED_TRACE(::testing::Message() << colors << " colors, " << setting.name);
      const Written file = ramp.Write(setting.compression);
      ASSERT_TRUE(file.ok);
      std::FILE* in = fmemopen(const_cast<uint8_t*>(file.bytes.data()), file.bytes.size(), "rb");
      mqxio::Image image;
      // Read by libpng, so that a mistake shared by this encoder and the fast decoder cannot
      // cancel itself out.
      ASSERT_TRUE(mqxio::ReadPngWithLibpng(in, int64_t(file.bytes.size()), mqxio::kMaxPixels,
                                           mqxio::RowProgress(), &image)
                      .ok());
      std::fclose(in);
      ASSERT_EQ(image.pixels.size(), ramp.indexes.size());
      for (size_t i = 0; i < ramp.indexes.size(); ++i) {
        ASSERT_EQ(image.pixels[i], ramp.palette[ramp.indexes[i]]) << "pixel " << i;
      }
      mqxio::PngChunks chunks;
      mqxio::PngChunkReading reading;
      mqxio::ImageMetadata metadata;
      ASSERT_TRUE(mqxio::WalkPngChunks(file.bytes.data(), file.bytes.size(), &chunks));
      ASSERT_TRUE(
          mqxio::ReadPngChunks(chunks.stream.data(), chunks.stream.size(), &reading, &metadata));
      // Correct pixels say nothing about the order of the palette, so the entries are read from
      // the file's own chunks.
      const uint32_t* listed = reading.format.palette;
      // Of the settings above, this holds for "fast" and "max, palette kept": without a filter
      // search the palette must stay as given too.
      if (setting.compression.keepPaletteOrder ||
          setting.compression.search == PngFilterSearch::kNone) {
        EXPECT_TRUE(std::equal(ramp.palette.begin(), ramp.palette.end(), listed));
      } else {
        // Renumbered: the same entries, every translucent one first.
        EXPECT_TRUE(std::is_permutation(ramp.palette.begin(), ramp.palette.end(), listed));
        // With the entries below alpha 255 in front, tRNS can end after the last of them, since
        // entries it does not reach count as opaque.
        EXPECT_TRUE(std::is_partitioned(listed, listed + colors,
                                        [](uint32_t e) { return (e >> 24) != 0xFF; }));
      }
    }
  }
}

TEST(PngEncode, FiltersAreTakenWhereTheyPay) {
  using mqxio::PngFilterSearch;
  const Ramp ramp(200, false);
  // Both baselines are written without filters, which by the test above also leaves the shuffled
  // palette as it is. The gains measured below thus come from renumbering and filtering together.
  const size_t fast = ramp.Write(Compression(1, PngFilterSearch::kNone)).bytes.size();
  const size_t unfiltered = ramp.Write(Compression(10, PngFilterSearch::kNone)).bytes.size();
  // Doubling the smaller size asks for less than half: against 20000 bytes, 9999 pass and 10000
  // fail. Both files here use level 1, so the level cannot account for the gain. The two checks
  // after it compare with level 10, so that strong compression alone is not mistaken for a gain
  // from filtering.
  EXPECT_LT(ramp.Write(Compression(1, PngFilterSearch::kPredicted)).bytes.size() * 2, fast);
  EXPECT_LT(ramp.Write(mqxio::PngCompression()).bytes.size() * 2, unfiltered);
  EXPECT_LT(ramp.Write(Compression(12, PngFilterSearch::kExhaustive)).bytes.size() * 2, unfiltered);
}

}  // namespace
