// Indexed PNGs as the host writes them, read back by libpng alone and by the
// host's reader: every bit depth, widths that end inside a byte, palettes
// with transparent entries, image data over several IDAT chunks.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "imageio/image_io.h"
#include "imageio/png_fast.h"

namespace {

struct Written {
  std::vector<uint8_t> bytes;
  mqxio::IoStatus status;
};

Written Write(int32_t width, int32_t height, const std::vector<uint8_t>& indexes,
              const std::vector<uint32_t>& palette) {
  std::vector<const uint8_t*> rows;
  for (int32_t y = 0; y < height; ++y) rows.push_back(indexes.data() + size_t(y) * width);
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  Written written;
  written.status = mqxio::WritePngIndexed(out, width, height, rows.data(), palette);
  std::fclose(out);
  written.bytes.assign(buffer, buffer + size);
  std::free(buffer);
  return written;
}

TEST(PngWrite, EveryDepthReadsBackAsWritten) {
  std::mt19937 rng(3);
  const struct {
    int32_t width, height;
  } sizes[] = {{1, 1}, {7, 3}, {33, 5}, {64, 64}, {1500, 1400}};
  for (size_t colors : {2, 3, 4, 11, 16, 17, 256}) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(::testing::Message()
                   << colors << " colors, " << size.width << "x" << size.height);
      std::vector<uint32_t> palette(colors);
      for (size_t i = 0; i < colors; ++i) {
        // Distinct entries, some of them transparent.
        palette[i] = (i % 5 == 3 ? 0u : 0xFF000000u) | (uint32_t(i) * 0x010305u + 7);
      }
      std::vector<uint8_t> indexes(size_t(size.width) * size.height);
      for (size_t i = 0; i < indexes.size(); ++i) {
        // Runs and noise, so that the image data of the largest spans IDAT chunks.
        indexes[i] = static_cast<uint8_t>((i / 7 + (rng() % 3 == 0 ? rng() : 0)) % colors);
      }
      const Written file = Write(size.width, size.height, indexes, palette);
      ASSERT_TRUE(file.status.ok()) << file.status.reason;

      std::FILE* in = fmemopen(const_cast<uint8_t*>(file.bytes.data()), file.bytes.size(), "rb");
      mqxio::Image alone, host;
      ASSERT_TRUE(mqxio::ReadPngWithLibpng(in, int64_t(file.bytes.size()), mqxio::kMaxPixels,
                                           mqxio::RowProgress(), &alone)
                      .ok());
      std::fclose(in);
      ASSERT_TRUE(mqxio::ReadImageMemory(file.bytes.data(), file.bytes.size(), &host).ok());
      ASSERT_EQ(alone.pixels.size(), indexes.size());
      ASSERT_EQ(host.pixels.size(), indexes.size());
      for (size_t i = 0; i < indexes.size(); ++i) {
        const uint32_t entry = palette[indexes[i]];
        // Transparent entries keep their color bytes in PLTE.
        ASSERT_EQ(alone.pixels[i], entry) << "pixel " << i;
        ASSERT_EQ(host.pixels[i], entry) << "pixel " << i;
      }
    }
  }
}

}  // namespace
