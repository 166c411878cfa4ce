// The host's PNG reader against libpng alone, which is how the host read
// every PNG before the fast decoder: over a table of PNG kinds (every color
// type and bit depth, tRNS, palettes with indexes past their end, every
// filter, interlacing), chunk layouts, metadata and damaged files, the
// status, the reason, the pixels and every metadata field must be the same.
// The kinds the fast decoder is for must also be taken by it.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "imageio/image_io.h"
#include "imageio/png_fast.h"
#include "png_maker.h"

namespace {

using mqxtest::Bytes;
using mqxtest::Chunk;

// Gives the reference result: a read-only memory stream over the file's bytes goes to the libpng
// reader, with the same pixel limit that the fast decoder gets in ExpectSameAsLibpng. The
// const_cast is needed because fmemopen takes a non-const pointer; mode "rb" does not write
// through it.
mqxio::IoStatus ReadWithLibpng(const Bytes& file, mqxio::Image* image) {
  std::FILE* in = fmemopen(const_cast<uint8_t*>(file.data()), file.size(), "rb");
  if (in == nullptr) return mqxio::Failure(mqxio::IoError::kNoMemory, "fmemopen");
  const mqxio::IoStatus status = mqxio::ReadPngWithLibpng(
      in, int64_t(file.size()), mqxio::kMaxPixels, mqxio::RowProgress(), image);
  std::fclose(in);
  return status;
}

// Compares field by field, so that a failure names the field that differs. The chromaticities and
// the pixel density are compared even when their has flags are false, so both readers must leave
// unset values alike too.
void ExpectSameMetadata(const mqxio::ImageMetadata& a, const mqxio::ImageMetadata& b) {
  EXPECT_EQ(a.icc, b.icc);
  EXPECT_EQ(a.iccName, b.iccName);
  EXPECT_EQ(a.srgbIntent, b.srgbIntent);
  EXPECT_EQ(a.gamma, b.gamma);
  EXPECT_EQ(a.hasChromaticities, b.hasChromaticities);
  EXPECT_TRUE(std::equal(a.chromaticities, a.chromaticities + 8, b.chromaticities));
  EXPECT_EQ(a.hasPhysical, b.hasPhysical);
  EXPECT_EQ(a.pixelsPerUnitX, b.pixelsPerUnitX);
  EXPECT_EQ(a.pixelsPerUnitY, b.pixelsPerUnitY);
  EXPECT_EQ(a.physicalUnit, b.physicalUnit);
  // The loop indexes both lists by a's count, so unequal counts must stop here. ASSERT leaves this
  // function only: the orientation then goes uncompared, while the caller carries on with its next
  // check.
  ASSERT_EQ(a.texts.size(), b.texts.size());
  for (size_t i = 0; i < a.texts.size(); ++i) {
    EXPECT_EQ(a.texts[i].keyword, b.texts[i].keyword);
    EXPECT_EQ(a.texts[i].text, b.texts[i].text);
    EXPECT_EQ(a.texts[i].language, b.texts[i].language);
    EXPECT_EQ(a.texts[i].translated, b.texts[i].translated);
    EXPECT_EQ(a.texts[i].compression, b.texts[i].compression);
  }
  EXPECT_EQ(a.orientation, b.orientation);
}

enum class Fast { kTakes, kDeclines };

// Reads the file once through libpng and once through the general entry point, and compares the
// outcomes, failures included. Equal results do not tell which decoder produced them, so
// DecodePngFast is then called directly and its return value is held against what the caller
// expects.
void ExpectSameAsLibpng(const Bytes& file, Fast fast) {
  mqxio::Image expected, actual;
  const mqxio::IoStatus want = ReadWithLibpng(file, &expected);
  const mqxio::IoStatus got = mqxio::ReadImageMemory(file.data(), file.size(), &actual);
  EXPECT_EQ(int(got.error), int(want.error));
  EXPECT_EQ(got.reason, want.reason);
  // Pixels and metadata mean something only when both reads succeeded. If just one did, the error
  // comparison above has already failed the test.
  if (want.ok() && got.ok()) {
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
    ASSERT_EQ(actual.pixels.size(), expected.pixels.size());
    for (size_t i = 0; i < expected.pixels.size(); ++i) {
      // ASSERT stops at the first wrong pixel instead of reporting thousands of them. It also
      // leaves the function, so the check of the fast decoder is skipped for that file.
      ASSERT_EQ(actual.pixels[i], expected.pixels[i]) << "pixel " << i;
    }
    ExpectSameMetadata(actual.metadata, expected.metadata);
  }
  // The fast decoder gets a writable copy, so the caller's bytes stay intact whatever it does to
  // its input.
  Bytes copy = file;
  mqxio::Image image;
  EXPECT_EQ(mqxio::DecodePngFast(copy.data(), copy.size(), mqxio::kMaxPixels, mqxio::RowProgress(),
                                 &image),
            fast == Fast::kTakes);
}

struct Kind {
  int colorType, depth;
  bool transparency;
};

// Holds for files without interlacing only: 16-bit samples are left to libpng at any color type.
// Interlaced files are declined at every depth, which the caller states itself.
bool FastKind(const Kind& k) { return k.depth <= 8; }

// An interlaced file through libpng's writer, from undone packed rows.
Bytes Interlaced(uint32_t width, uint32_t height, const Kind& k, const std::vector<Bytes>& rows,
                 const Bytes& plte) {
  // Collects libpng's output in memory. The callbacks are static because libpng calls plain
  // functions; the address of sink travels as the io pointer and comes back through
  // png_get_io_ptr.
  struct Sink {
    Bytes bytes;
    static void Write(png_structp png, png_bytep data, png_size_t n) {
      auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
      sink->bytes.insert(sink->bytes.end(), data, data + n);
    }
    // Nothing is buffered here, but a function must still be given: with a null one libpng may use
    // its own flush, which takes the io pointer for a FILE.
    static void Flush(png_structp) {}
  } sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A libpng error during writing jumps back to this point. The caller sees it as an empty result
  // and asserts against that.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Bytes();
  }
  png_set_write_fn(png, &sink, Sink::Write, Sink::Flush);
  png_set_IHDR(png, info, width, height, k.depth, k.colorType, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colors;
  for (size_t i = 0; i + 2 < plte.size(); i += 3)
    colors.push_back({plte[i], plte[i + 1], plte[i + 2]});
  if (!colors.empty()) {
    // The caller's palettes are short on purpose, for instance 13 entries at depth 4. Here they
    // are filled up to 16, so unlike the files made by PngFile, the interlaced ones have no index
    // outside the palette.
    colors.resize(size_t{1} << k.depth, png_color{9, 8, 7});  // libpng writes no index past it
    png_set_PLTE(png, info, colors.data(), int(colors.size()));
  }
  png_write_info(png, info);
  png_set_interlace_handling(png);
  std::vector<png_bytep> pointers;
  for (const Bytes& row : rows) pointers.push_back(const_cast<png_bytep>(row.data()));
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return sink.bytes;
}

// Runs each kind at each size through each filter set, all built by PngFile, then once more
// interlaced if it has no tRNS. SampleRows fills whole bytes whatever the color type, so the
// unused bits at the end of packed rows are not zero either.
TEST(PngDecode, EveryKindAsLibpngReadsIt) {
  // Types 4 and 6 appear without transparency only, since PNG does not allow tRNS in images that
  // carry an alpha channel.
  const Kind kinds[] = {
      {0, 1, false}, {0, 2, false}, {0, 4, false},  {0, 8, false}, {0, 16, false},
      {0, 1, true},  {0, 2, true},  {0, 4, true},   {0, 8, true},  {0, 16, true},
      {2, 8, false}, {2, 8, true},  {2, 16, false}, {2, 16, true}, {3, 1, false},
      {3, 2, false}, {3, 4, false}, {3, 8, false},  {3, 2, true},  {3, 4, true},
      {3, 8, true},  {4, 8, false}, {4, 16, false}, {6, 8, false}, {6, 16, false},
  };
  // The odd widths leave partly used bytes in packed rows: 17 pixels at depth 1 take (17 + 7) / 8
  // = 3 bytes, the last one holding a single pixel. A 1x1 image has neither a left neighbour nor a
  // row above for its filters to read.
  const struct { uint32_t width, height; } sizes[] = {{1, 1}, {3, 2}, {17, 5}, {64, 9}};
  // FilterRows goes round the list by row number. The last set gives the 9 rows of the tallest
  // image the filters 4, 4, 1, 4, 2, 3, 0, 4, 4, so Paeth follows itself as well as other filters.
  const std::vector<std::vector<int>> filterSets = {{0}, {1}, {2}, {3}, {4}, {4, 4, 1, 4, 2, 3, 0}};
  // A fixed seed makes the same images on each run, so a failure can be repeated.
  std::mt19937 rng(2026);
  for (const Kind& k : kinds) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(::testing::Message()
                   << "type " << k.colorType << " depth " << k.depth
                   << (k.transparency ? " tRNS " : " ") << size.width << "x" << size.height);
      const size_t rowBytes = mqxtest::RowBytes(size.width, k.depth, k.colorType);
      // The distance to the byte that filters take as the left neighbour: 6 for 16-bit RGB, and
      // never below 1, since for packed samples the division gives 0.
      const int bpp = std::max(1, mqxtest::ChannelsOf(k.colorType) * k.depth / 8);
      const std::vector<Bytes> rows = mqxtest::SampleRows(rowBytes, size.height, &rng);
      Bytes before;
      Bytes plte;
      if (k.colorType == 3) {
        // Fewer entries than the depth indexes: some pixels lie past the palette.
        const int entries = std::max(1, (1 << k.depth) - 3);
        // This makes 1, 1, 13 and 253 entries for depths 1, 2, 4 and 8. The lower bound matters at
        // depth 1, where 2 - 3 would be negative.
        for (int i = 0; i < 3 * entries; ++i) plte.push_back(static_cast<uint8_t>(rng()));
        before = Chunk("PLTE", plte);
      }
      if (k.transparency) {
        Bytes trns;
        if (k.colorType == 3) {
          // Alphas 0, 60, 120, 180 and 240. At depth 2 the palette has one entry, so tRNS is
          // longer than PLTE; at depths 4 and 8 it is shorter, and the entries after the fifth
          // have no alpha given.
          for (int i = 0; i < 5; ++i) trns.push_back(static_cast<uint8_t>(i * 60));
        } else {
          // The first pixel's own samples, so that some pixels match.
          const size_t sampleBytes = k.depth == 16 ? 2 : 1;
          const int channels = mqxtest::ChannelsOf(k.colorType);
          for (int c = 0; c < channels; ++c) {
            // Sixteen-bit samples are stored high byte first. Below 8 bits the first pixel sits in
            // the top bits of its byte: at depth 2 the byte 0xB4 gives 0xB4 >> 6 = 2.
            uint32_t v = sampleBytes == 2 ? uint32_t{rows[0][2 * c]} << 8 | rows[0][2 * c + 1]
                         : k.depth < 8    ? rows[0][0] >> (8 - k.depth)
                                          : rows[0][c];
            // tRNS holds two bytes per sample at every bit depth, so the high byte is 0 for depths
            // up to 8.
            trns.push_back(static_cast<uint8_t>(v >> 8));
            trns.push_back(static_cast<uint8_t>(v));
          }
        }
        const Bytes chunk = Chunk("tRNS", trns);
        // Appended behind PLTE, because PNG requires the palette to come before its tRNS.
        before.insert(before.end(), chunk.begin(), chunk.end());
      }
      for (const std::vector<int>& filters : filterSets) {
        const Bytes file =
            mqxtest::PngFile(mqxtest::Ihdr(size.width, size.height, k.depth, k.colorType),
                             mqxtest::Deflate(mqxtest::FilterRows(rows, filters, bpp)), before);
        ExpectSameAsLibpng(file, FastKind(k) ? Fast::kTakes : Fast::kDeclines);
      }
      if (k.transparency) continue;  // the libpng writer below is given no tRNS
      const Bytes interlaced = Interlaced(size.width, size.height, k, rows, plte);
      ASSERT_FALSE(interlaced.empty());
      ExpectSameAsLibpng(interlaced, Fast::kDeclines);
    }
  }
}

// tRNS values beyond the bit depth are compared as libpng compares them.
TEST(PngDecode, TransparentColorsOutsideTheDepth) {
  std::mt19937 rng(5);
  for (int depth : {1, 2, 4, 8}) {
    // Cut to a byte, 0x0100, 0x0101 and 0xFFFF would become 0, 1 and 255, which real samples can
    // equal, so a decoder that drops the high byte could show here. 0x0005 is too large for depths
    // 1 and 2, whose largest samples are 1 and 3, but an ordinary value at 4 and 8.
    for (uint32_t value : {0x0100u, 0x0101u, 0x0005u, 0xFFFFu}) {
      SCOPED_TRACE(::testing::Message() << "depth " << depth << " tRNS " << value);
      const std::vector<Bytes> rows = mqxtest::SampleRows(mqxtest::RowBytes(9, depth, 0), 4, &rng);
      const Bytes trns = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
      ExpectSameAsLibpng(mqxtest::PngFile(mqxtest::Ihdr(9, 4, depth, 0),
                                          mqxtest::Deflate(mqxtest::FilterRows(rows, {0}, 1)),
                                          Chunk("tRNS", trns)),
                         Fast::kTakes);
    }
  }
  const std::vector<Bytes> rows = mqxtest::SampleRows(mqxtest::RowBytes(9, 8, 2), 4, &rng);
  // Equals the first pixel except for the high byte of red, so that pixel matches only if the high
  // byte is ignored.
  const Bytes trns = {0x01, rows[0][0], 0x00, rows[0][1], 0x00, rows[0][2]};
  ExpectSameAsLibpng(
      mqxtest::PngFile(mqxtest::Ihdr(9, 4, 8, 2),
                       mqxtest::Deflate(mqxtest::FilterRows(rows, {0}, 3)), Chunk("tRNS", trns)),
      Fast::kTakes);
}

Bytes Text(const std::string& keyword, const std::string& text) {
  Bytes data(keyword.begin(), keyword.end());
  data.push_back(0);
  data.insert(data.end(), text.begin(), text.end());
  return Chunk("tEXt", data);
}

Bytes CompressedText(const std::string& keyword, const std::string& text) {
  Bytes data(keyword.begin(), keyword.end());
  data.push_back(0);
  // The first zero ends the keyword; this one is the compression method, deflate.
  data.push_back(0);
  const Bytes z = mqxtest::Deflate(Bytes(text.begin(), text.end()));
  data.insert(data.end(), z.begin(), z.end());
  return Chunk("zTXt", data);
}

Bytes InternationalText() {
  // The zeros after the keyword are its terminator, the compression flag (not compressed) and the
  // method. They are added as characters because a zero inside a literal would end the string. The
  // last word is split in two literals, or the hex escape would take the "e" as one more digit.
  const std::string body = std::string("Titel") + '\0' + '\0' + '\0' + "de" + '\0' + "Title" +
                           '\0' +
                           "Gr\xC3\xBC\xC3\x9F"
                           "e";
  return Chunk("iTXt", Bytes(body.begin(), body.end()));
}

// A tail of -1 means no extra byte, which leaves 0 usable as a real one. pHYs needs it for the
// unit byte after its two numbers.
Bytes Be32Chunk(const std::string& type, std::initializer_list<uint32_t> values, int tail = -1) {
  Bytes data;
  for (uint32_t v : values) mqxtest::PutBe32(v, &data);
  if (tail >= 0) data.push_back(static_cast<uint8_t>(tail));
  return Chunk(type, data);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The image every layout and damage case below starts from: 40 x 30 RGB,
// Paeth rows between others.
struct Photo {
  Bytes ihdr = mqxtest::Ihdr(40, 30, 8, 2);
  Bytes raw;
  Photo() {
    std::mt19937 rng(99);
    // Each row becomes 121 bytes, a filter type and 40 * 3 samples, so raw is 30 * 121 = 3630
    // bytes. The damage cases cut and patch it by that row size.
    raw = mqxtest::FilterRows(mqxtest::SampleRows(120, 30, &rng), {4, 4, 1, 2, 4, 3, 0}, 3);
  }
  Bytes File(const Bytes& zlib, const Bytes& before = Bytes(), const Bytes& after = Bytes(),
             size_t idatSize = 1 << 20) const {
    return mqxtest::PngFile(ihdr, zlib, before, after, idatSize);
  }
};

TEST(PngDecode, MetadataAndLayouts) {
  const Photo photo;
  const Bytes zlib = mqxtest::Deflate(photo.raw);
  // The two pHYs densities differ, so swapped axes would show. The chunks stand before the image
  // data, where PNG wants the color chunks.
  const Bytes colorChunks =
      Concat({Chunk("sRGB", {1}), Be32Chunk("gAMA", {45455}),
              Be32Chunk("cHRM", {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000}),
              Be32Chunk("pHYs", {2835, 5669}, 1), Text("Title", "a photograph")});
  // Put after the image data, so the metadata is complete only if the chunks there are read too.
  // The lower-case first letter of prVt marks a chunk that a reader may skip.
  const Bytes afterChunks = Concat({CompressedText("Comment", std::string(300, 'z')),
                                    InternationalText(), Chunk("prVt", {1, 2, 3})});
  struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"color chunks before, texts after", photo.File(zlib, colorChunks, afterChunks)},
      {"gAMA and cHRM without sRGB",
       photo.File(zlib, Concat({Be32Chunk("gAMA", {100000}),
                                Be32Chunk("cHRM", {1, 2, 3, 4, 5, 6, 7, 8})}))},
      {"a profile libpng refuses", photo.File(zlib, Chunk("iCCP", {'x', 0, 0, 1, 2, 3}))},
      {"one-byte IDAT chunks", photo.File(zlib, Bytes(), Bytes(), 1)},
      {"IDAT chunks of 7 bytes", photo.File(zlib, Bytes(), Bytes(), 7)},
      {"stored blocks", photo.File(mqxtest::Deflate(photo.raw, 0))},
      {"level 9", photo.File(mqxtest::Deflate(photo.raw, 9))},
      {"bytes after IEND", Concat({photo.File(zlib), Bytes(100, 0x55)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameAsLibpng(c.file, Fast::kTakes);
  }
  // An empty IDAT chunk inside the run.
  Bytes split = photo.File(zlib, Bytes(), Bytes(), zlib.size() / 2 + 1);
  const Bytes empty = Chunk("IDAT", Bytes());
  // Counts back from the end: 12 bytes of IEND, the second chunk's data, and the 12 bytes of
  // length, type and CRC around it. With a 1000-byte stream the chunks hold 501 and 499 bytes, the
  // file has 1069, and the second chunk starts at 1069 - 12 - 499 - 12 = 546. Halving with the 1
  // added gives two chunks for odd sizes as well.
  const size_t second = split.size() - 12 - (zlib.size() - (zlib.size() / 2 + 1)) - 12;
  split.insert(split.begin() + long(second), empty.begin(), empty.end());
  ExpectSameAsLibpng(split, Fast::kTakes);
}

Bytes SmallWindow(const Bytes& raw, int windowBits) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is asked after the init because it depends on the stream's settings. The room it
  // gives lets one deflate call with Z_FINISH write everything.
  Bytes out(deflateBound(&z, uLong(raw.size())));
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = uInt(raw.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes Flipped(Bytes bytes, size_t at) {
  bytes[at] ^= 0x10;
  return bytes;
}

// The fast decoder must turn down each of these files, and the general reader must still end with
// the same verdict as libpng, be it an error or an image.
TEST(PngDecode, DamagedFilesAsLibpngJudgesThem) {
  const Photo photo;
  const Bytes zlib = mqxtest::Deflate(photo.raw);
  const Bytes file = photo.File(zlib, Text("Title", "x"));
  // The 25 is 12 bytes of framing plus 13 of header data; the 7 is "Title", its zero and "x". The
  // sum is 52, and the offsets in the cases below rely on this exact text chunk.
  const size_t idat = 8 + 25 + 12 + 7;  // signature, IHDR, tEXt: the IDAT chunk's length field
  Bytes badFilter = photo.raw;
  // Byte 605 is the filter type of row 5, and 4 is the highest type PNG defines.
  badFilter[121 * 5] = 5;
  Bytes badAdler = zlib;
  // Damage made before PngFile wraps the stream gets a correct chunk CRC, so only the checksum
  // inside the zlib data is wrong.
  badAdler.back() ^= 1;
  Bytes extra = zlib;
  extra.insert(extra.end(), {1, 2, 3});
  Bytes more = photo.raw;
  more.insert(more.end(), photo.raw.begin(), photo.raw.begin() + 121);
  const Bytes fewer(photo.raw.begin(), photo.raw.end() - 121);
  struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"an image data CRC", Flipped(file, idat + 20)},
      {"an ancillary chunk's CRC", Flipped(file, 8 + 25 + 14)},
      {"the header's CRC", Flipped(file, 8 + 21)},
      {"the Adler-32", photo.File(badAdler)},
      {"data after the zlib stream", photo.File(extra)},
      {"a row too many", photo.File(mqxtest::Deflate(more))},
      {"a row too few", photo.File(mqxtest::Deflate(fewer))},
      {"filter type 5", photo.File(mqxtest::Deflate(badFilter))},
      {"truncated in the image data", Bytes(file.begin(), file.begin() + long(idat + 200))},
      {"no IEND", Bytes(file.begin(), file.end() - 12)},
      {"a chunk between two IDAT chunks",
       [&] {
         Bytes f = photo.File(zlib, Bytes(), Bytes(), zlib.size() / 2);
         const Bytes t = Text("Title", "between");
         // Start of the second IDAT chunk: signature, header chunk, then the first chunk with its
         // 12 bytes of framing. PNG requires IDAT chunks to follow one another directly, so a text
         // chunk here breaks the run.
         const size_t second = 8 + 25 + 12 + zlib.size() / 2;
         f.insert(f.begin() + long(second), t.begin(), t.end());
         return f;
       }()},
      {"a 512-byte window", photo.File(SmallWindow(photo.raw, 9))},
      {"an unknown critical chunk", photo.File(zlib, Chunk("ABCD", {1}))},
      {"bit depth 3", mqxtest::PngFile(mqxtest::Ihdr(40, 30, 3, 2), zlib)},
      {"a palette image without PLTE", mqxtest::PngFile(mqxtest::Ihdr(40, 30, 8, 3), zlib)},
      {"PLTE after the image data",
       mqxtest::PngFile(mqxtest::Ihdr(40, 30, 8, 3), zlib, Bytes(), Chunk("PLTE", {1, 2, 3}))},
      {"a header of 12 bytes",
       [&] {
         Bytes f = file;
         // Low byte of the IHDR length, 13 in a correct file. The bytes behind it are not moved.
         f[11] = 12;
         return f;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSameAsLibpng(c.file, Fast::kDeclines);
  }
}

}  // namespace
