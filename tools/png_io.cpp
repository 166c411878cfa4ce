// PNG through libpng: decoding any PNG to ARGB, reading the palette of an
// indexed PNG, and writing indexed PNG with PLTE and tRNS.
//
// libpng reports errors by longjmp, so every function that calls it keeps
// only trivially destructible locals between setjmp and the last libpng call;
// buffers are allocated by the callers between the stages.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "image_io.h"

namespace mqxio {
namespace {

// Ancillary chunks (text, ICC profiles) may not inflate beyond this.
constexpr png_alloc_size_t kChunkMemoryLimit = 64u << 20;

struct PngErrorText {
  char text[200];
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
  std::snprintf(error->text, sizeof error->text, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

IoStatus DecodeFailure(const PngErrorText& error) {
  if (std::strstr(error.text, "emory") != nullptr) {
    return Failure(IoError::kNoMemory,
                   std::string("not enough memory to decode (libpng: ") + error.text + ")");
  }
  return Failure(IoError::kCorrupt,
                 std::string("corrupt or truncated PNG (libpng: ") + error.text + ")");
}

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngErrorText error = {{0}};
  ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

bool CreateReader(std::FILE* in, PngReader* reader) {
  reader->png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader->error, OnPngError, OnPngWarning);
  if (reader->png == nullptr) return false;
  reader->info = png_create_info_struct(reader->png);
  if (reader->info == nullptr) return false;
  png_init_io(reader->png, in);
  // The pixel count is checked by the caller; these only stop libpng's own
  // defaults from refusing large but valid images.
  png_set_user_limits(reader->png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(reader->png, kChunkMemoryLimit);
  return true;
}

bool ReadHeader(PngReader* reader, png_uint_32* width, png_uint_32* height) {
  if (setjmp(png_jmpbuf(reader->png))) return false;
  png_read_info(reader->png, reader->info);
  *width = png_get_image_width(reader->png, reader->info);
  *height = png_get_image_height(reader->png, reader->info);
  return true;
}

// Sets the transforms that give 8-bit B, G, R, A bytes per pixel, which on a
// little-endian machine is the 0xAARRGGBB word. libpng allocates its row
// buffers here, so the caller checks the dimensions first.
bool SetBgraTransforms(PngReader* reader) {
  png_structp png = reader->png;
  png_infop info = reader->info;
  if (setjmp(png_jmpbuf(png))) return false;
  const int colorType = png_get_color_type(png, info);
  png_set_expand(png);
  png_set_scale_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(png_get_image_width(png, info)) * 4) {
    png_error(png, "unexpected row layout after transforms");
  }
  return true;
}

// Deflate turns two bits into at most one 258-byte match, so no stream
// expands more than 1032-fold; a file too short to hold the image's rows at
// that rate is certainly truncated, and is refused before its pixels are
// allocated. The rows are counted low (packed pixels alone, no filter bytes).
constexpr int64_t kMaxInflateRatio = 1032;

bool TooShortForImage(PngReader* reader, int64_t fileSize) {
  if (fileSize < 0) return false;  // a pipe: nothing to compare with
  const int64_t width = png_get_image_width(reader->png, reader->info);
  const int64_t height = png_get_image_height(reader->png, reader->info);
  const int64_t bits = int64_t{png_get_bit_depth(reader->png, reader->info)} *
                       png_get_channels(reader->png, reader->info);
  // width x height is at most 2^31 here, bits at most 64: no overflow.
  const int64_t rawBytes = (width * height * bits + 7) / 8;
  return rawBytes / kMaxInflateRatio > fileSize;
}

bool ReadRows(PngReader* reader, png_bytep* rows) {
  png_structp png = reader->png;
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);  // checks the chunks after the image data too
  return true;
}

}  // namespace

IoStatus ReadPng(std::FILE* in, int64_t fileSize, int64_t maxPixels, Image* image) {
  static_assert(sizeof(uint32_t) == 4, "pixels are 32-bit words");
  PngReader reader;
  if (!CreateReader(in, &reader)) return Failure(IoError::kNoMemory, "cannot start libpng");
  png_uint_32 width = 0, height = 0;
  if (!ReadHeader(&reader, &width, &height)) return DecodeFailure(reader.error);
  IoStatus status = CheckDimensions(width, height, maxPixels);
  if (!status.ok()) return status;
  if (TooShortForImage(&reader, fileSize)) {
    return Failure(IoError::kCorrupt, "corrupt or truncated PNG (" + std::to_string(fileSize) +
                                          " bytes cannot hold " + std::to_string(width) + "x" +
                                          std::to_string(height) + " pixels)");
  }
  if (!SetBgraTransforms(&reader)) return DecodeFailure(reader.error);
  status = AllocatePixels(width, height, image, maxPixels);
  if (!status.ok()) return status;
  std::vector<png_bytep> rows;
  try {
    rows.resize(height);
  } catch (const std::bad_alloc&) {
    return Failure(IoError::kNoMemory, "not enough memory for the row table");
  }
  for (png_uint_32 y = 0; y < height; ++y) {
    rows[y] = reinterpret_cast<png_bytep>(image->pixels.data() + size_t{y} * width);
  }
  // libpng writes every pixel of every row or fails; on failure the caller
  // drops the partly written pixels.
  if (!ReadRows(&reader, rows.data())) return DecodeFailure(reader.error);
  return IoStatus();
}

IoStatus ReadPngPalette(const std::string& path, std::vector<uint32_t>* palette) {
  palette->clear();
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return Failure(IoError::kOpen, std::strerror(errno));
  IoStatus status;
  {
    PngReader reader;
    if (!CreateReader(in, &reader)) {
      status = Failure(IoError::kNoMemory, "cannot start libpng");
    } else if (png_uint_32 w, h; !ReadHeader(&reader, &w, &h)) {
      status = DecodeFailure(reader.error);
    } else if (png_get_color_type(reader.png, reader.info) != PNG_COLOR_TYPE_PALETTE) {
      status = Failure(IoError::kUnsupported, "not an indexed PNG (it has no palette)");
    } else {
      png_colorp colors = nullptr;
      int count = 0;
      png_bytep alpha = nullptr;
      int alphaCount = 0;
      png_get_PLTE(reader.png, reader.info, &colors, &count);
      png_get_tRNS(reader.png, reader.info, &alpha, &alphaCount, nullptr);
      for (int i = 0; i < count; ++i) {
        const uint32_t a = (alpha != nullptr && i < alphaCount) ? alpha[i] : 255u;
        palette->push_back(a << 24 | uint32_t{colors[i].red} << 16 |
                           uint32_t{colors[i].green} << 8 | colors[i].blue);
      }
      if (palette->empty()) status = Failure(IoError::kCorrupt, "PNG palette is empty");
    }
  }
  std::fclose(in);
  return status;
}

namespace {

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngErrorText error = {{0}};
  ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// Speed over size: zlib's fastest level (the default level costs several
// times as long for files a few percent smaller), no row filters (which
// rarely pay for palette indexes) and a large output buffer.
void SetFastCompression(png_structp png) {
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_buffer_size(png, 1 << 20);
}

bool WriteAll(PngWriter* writer, std::FILE* out, png_uint_32 width, png_uint_32 height, int depth,
              const png_color* colors, int count, const png_byte* alpha, int alphaCount,
              png_bytepp rows) {
  png_structp png = writer->png;
  png_infop info = writer->info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  SetFastCompression(png);
  png_set_PLTE(png, info, colors, count);
  if (alphaCount > 0) png_set_tRNS(png, info, alpha, alphaCount, nullptr);
  png_write_info(png, info);
  if (depth < 8) png_set_packing(png);  // rows hold one index per byte
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

bool WriteTruecolor(PngWriter* writer, std::FILE* out, const Image& image, bool alpha,
                    png_bytepp rows) {
  png_structp png = writer->png;
  png_infop info = writer->info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, out);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  SetFastCompression(png);
  png_write_info(png, info);
  png_set_bgr(png);                                      // the words are B, G, R, A bytes in memory
  if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drops the alpha byte
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

IoStatus WritePngTruecolor(std::FILE* out, const Image& image) {
  if (image.width < 1 || image.height < 1) return Failure(IoError::kWrite, "nothing to write");
  bool alpha = false;
  for (uint32_t p : image.pixels) alpha = alpha || (p >> 24) != 0xFF;
  std::vector<png_bytep> rows;
  try {
    rows.resize(static_cast<size_t>(image.height));
  } catch (const std::bad_alloc&) {
    return Failure(IoError::kNoMemory, "not enough memory for the row table");
  }
  for (int32_t y = 0; y < image.height; ++y) {
    // libpng only reads the rows it is given when writing.
    rows[static_cast<size_t>(y)] = reinterpret_cast<png_bytep>(
        const_cast<uint32_t*>(image.pixels.data() + size_t(y) * size_t(image.width)));
  }
  PngWriter writer;
  writer.png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer.error, OnPngError, OnPngWarning);
  if (writer.png != nullptr) writer.info = png_create_info_struct(writer.png);
  if (writer.info == nullptr) return Failure(IoError::kNoMemory, "cannot start libpng");
  if (!WriteTruecolor(&writer, out, image, alpha, rows.data())) {
    return Failure(IoError::kWrite,
                   std::string("cannot write PNG (libpng: ") + writer.error.text + ")");
  }
  if (std::fflush(out) != 0 || std::ferror(out)) {
    return Failure(IoError::kWrite, std::string("write error: ") + std::strerror(errno));
  }
  return IoStatus();
}

IoStatus WritePngIndexed(std::FILE* out, int32_t width, int32_t height, const uint8_t* const* rows,
                         const std::vector<uint32_t>& palette) {
  const int count = static_cast<int>(palette.size());
  if (count < 1 || count > 256 || width < 1 || height < 1) {
    return Failure(IoError::kWrite, "nothing to write");
  }
  png_color colors[256];
  png_byte alpha[256];
  int alphaCount = 0;
  for (int i = 0; i < count; ++i) {
    colors[i].red = static_cast<png_byte>(palette[i] >> 16);
    colors[i].green = static_cast<png_byte>(palette[i] >> 8);
    colors[i].blue = static_cast<png_byte>(palette[i]);
    alpha[i] = static_cast<png_byte>(palette[i] >> 24);
    if (alpha[i] != 255) alphaCount = i + 1;  // tRNS may stop after the last non-opaque entry
  }
  const int depth = count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;

  PngWriter writer;
  writer.png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer.error, OnPngError, OnPngWarning);
  if (writer.png != nullptr) writer.info = png_create_info_struct(writer.png);
  if (writer.info == nullptr) return Failure(IoError::kNoMemory, "cannot start libpng");
  // libpng takes non-const row pointers but only reads them when writing.
  png_bytepp rowPointers = const_cast<png_bytepp>(reinterpret_cast<const png_byte* const*>(rows));
  if (!WriteAll(&writer, out, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                depth, colors, count, alpha, alphaCount, rowPointers)) {
    return Failure(IoError::kWrite,
                   std::string("cannot write PNG (libpng: ") + writer.error.text + ")");
  }
  if (std::fflush(out) != 0 || std::ferror(out)) {
    return Failure(IoError::kWrite, std::string("write error: ") + std::strerror(errno));
  }
  return IoStatus();
}

}  // namespace mqxio
