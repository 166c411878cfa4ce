// PNG through libpng: decoding any PNG to ARGB with its color and text
// chunks (the common ones through the fast decoder of png_fast.h, which
// leaves its chunks to libpng here), reading the palette of an indexed PNG,
// and writing indexed PNG with PLTE, tRNS and the kept chunks.
//
// libpng reports errors by longjmp, so every function that calls it keeps
// only trivially destructible locals between setjmp and the last libpng call;
// buffers are allocated by the callers between the stages.
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "image_io.h"
#include "large_memory.h"
#include "png_deflate.h"
#include "png_fast.h"
#include "png_image_data.h"
#include "png_palette_order.h"

namespace mqxio {
namespace {

// Ancillary chunks (text, ICC profiles) may not inflate beyond this.
constexpr png_alloc_size_t kChunkMemoryLimit = 64u << 20;

// What the callbacks of one libpng session report back: the error text, an
// allocation that failed, the errno of a failed write, and row progress.
struct PngSession {
  char text[200] = {0};
  std::vector<std::string> warnings;  // libpng's, on reading: chunks it dropped
  bool outOfMemory = false;
  int writeErrno = 0;
  RowProgress progress;
  int64_t rows = 0;  // rows of all passes
  int64_t rowsDone = 0;
  int64_t pixels = 0;
};

PngSession* SessionOf(png_structp png) { return static_cast<PngSession*>(png_get_error_ptr(png)); }

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  std::snprintf(SessionOf(png)->text, sizeof SessionOf(png)->text, "%s",
                message ? message : "unknown error");
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp png, png_const_charp message) {
  std::vector<std::string>& warnings = SessionOf(png)->warnings;
  // A damaged file can repeat one complaint per chunk.
  if (warnings.size() < 8) warnings.push_back(std::string("libpng: ") + (message ? message : ""));
}

// libpng's allocations go through here, so that a refused one is known as
// such whatever message libpng then gives.
png_voidp PngMalloc(png_structp png, png_alloc_size_t size) {
  void* p = std::malloc(size);
  if (p == nullptr) SessionOf(png)->outOfMemory = true;
  return p;
}

void PngFree(png_structp, png_voidp p) { std::free(p); }

void OnRowDone(png_structp png, png_uint_32, int) {
  PngSession* session = SessionOf(png);
  const int64_t done = ++session->rowsDone;
  if ((done & 63) == 0 || done == session->rows) {
    const double fraction = static_cast<double>(done) / static_cast<double>(session->rows);
    session->progress(static_cast<int64_t>(fraction * static_cast<double>(session->pixels)),
                      session->pixels);
  }
}

IoStatus DecodeFailure(const PngSession& session) {
  if (session.outOfMemory) {
    return Failure(IoError::kNoMemory,
                   std::string("not enough memory to decode (libpng: ") + session.text + ")");
  }
  return Failure(IoError::kCorrupt,
                 std::string("corrupt or truncated PNG (libpng: ") + session.text + ")");
}

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_infop endInfo = nullptr;
  PngSession session;
  ~PngReader() {
    png_destroy_read_struct(&png, info ? &info : nullptr, endInfo ? &endInfo : nullptr);
  }
};

// Bytes in memory read as a stream, for libpng's reading of chunks.
struct MemoryStream {
  const uint8_t* data;
  size_t size;
  size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* stream = static_cast<MemoryStream*>(png_get_io_ptr(png));
  if (length > stream->size - stream->at) png_error(png, "Read Error");
  std::memcpy(out, stream->data + stream->at, length);
  stream->at += length;
}

// in, or else memory, is what libpng reads.
bool CreateReader(std::FILE* in, MemoryStream* memory, PngReader* reader) {
  reader->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &reader->session, OnPngError,
                                         OnPngWarning, nullptr, PngMalloc, PngFree);
  if (reader->png == nullptr) return false;
  reader->info = png_create_info_struct(reader->png);
  reader->endInfo = png_create_info_struct(reader->png);
  if (reader->info == nullptr || reader->endInfo == nullptr) return false;
  if (in != nullptr) {
    png_init_io(reader->png, in);
  } else {
    png_set_read_fn(reader->png, memory, ReadFromMemory);
  }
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
  if (fileSize < 0) return false;  // unknown size: nothing to compare with
  const int64_t width = png_get_image_width(reader->png, reader->info);
  const int64_t height = png_get_image_height(reader->png, reader->info);
  const int64_t bits = int64_t{png_get_bit_depth(reader->png, reader->info)} *
                       png_get_channels(reader->png, reader->info);
  // width x height is at most 2^31 here, bits at most 64: no overflow.
  const int64_t rawBytes = (width * height * bits + 7) / 8;
  return rawBytes / kMaxInflateRatio > fileSize;
}

// libpng allocates a chunk's declared length before reading its data, so
// every chunk up to IEND must lie within the file's size bytes: "" when
// they do (or the walk cannot tell), else the reason. Leaves in rewound.
std::string ChunkPastTheEnd(std::FILE* in, int64_t fileSize) {
  if (fileSize < 0) return "";
  std::string reason;
  int64_t at = 8;  // after the signature
  unsigned char head[8];
  while (at + 8 <= fileSize && std::fseek(in, static_cast<long>(at), SEEK_SET) == 0 &&
         std::fread(head, 1, sizeof head, in) == sizeof head) {
    const int64_t length = int64_t{head[0]} << 24 | head[1] << 16 | head[2] << 8 | head[3];
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    if (length > fileSize - at - 12) {
      reason = "chunk " + type + " at byte " + std::to_string(at) + " declares " +
               std::to_string(length) + " bytes, past the end of the file (" +
               std::to_string(fileSize) + " bytes)";
      break;
    }
    if (type == "IEND") break;
    at += 12 + length;
  }
  std::rewind(in);
  return reason;
}

bool ReadRows(PngReader* reader, png_bytep* rows) {
  png_structp png = reader->png;
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, reader->endInfo);  // checks the chunks after the image data too
  return true;
}

// Whether a PNG writer takes keyword as it stands: 1 to 79 Latin-1
// printable characters, no space at either end or next to another.
bool IsValidKeyword(const std::string& keyword) {
  if (keyword.empty() || keyword.size() > 79) return false;
  if (keyword.front() == ' ' || keyword.back() == ' ') return false;
  for (size_t i = 0; i < keyword.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(keyword[i]);
    if (c < 32 || (c > 126 && c < 161)) return false;
    if (c == ' ' && keyword[i + 1] == ' ') return false;
  }
  return true;
}

// A keyword as a warning shows it: control characters escaped.
std::string Printable(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 32 && c != 127) {
      out += ch;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    }
  }
  return out;
}

void AddTexts(png_structp png, png_infop info, ImageMetadata* metadata) {
  png_textp texts = nullptr;
  const int count = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < count; ++i) {
    TextChunk chunk;
    chunk.keyword = texts[i].key ? texts[i].key : "";
    if (!IsValidKeyword(chunk.keyword)) {
      metadata->warnings.push_back("text chunk with the invalid keyword \"" +
                                   Printable(chunk.keyword) + "\" dropped");
      continue;
    }
    const bool international = texts[i].compression == PNG_ITXT_COMPRESSION_NONE ||
                               texts[i].compression == PNG_ITXT_COMPRESSION_zTXt;
    const size_t length = international ? texts[i].itxt_length : texts[i].text_length;
    if (texts[i].text != nullptr) chunk.text.assign(texts[i].text, length);
    if (international && texts[i].lang) chunk.language = texts[i].lang;
    if (international && texts[i].lang_key) chunk.translated = texts[i].lang_key;
    chunk.compression = texts[i].compression;
    metadata->texts.push_back(std::move(chunk));
  }
}

// The color and text chunks that an indexed copy of the image keeps.
void ReadMetadata(PngReader* reader, ImageMetadata* metadata) {
  png_structp png = reader->png;
  png_infop info = reader->info;
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) == PNG_INFO_iCCP &&
      length >= 20 && std::memcmp(profile + 16, "RGB ", 4) == 0) {
    metadata->icc.assign(profile, profile + length);
    if (name != nullptr && name[0] != '\0') metadata->iccName = name;
  }
  int intent = 0;
  if (png_get_sRGB(png, info, &intent) == PNG_INFO_sRGB) metadata->srgbIntent = intent;
  png_fixed_point gamma = 0;
  if (png_get_gAMA_fixed(png, info, &gamma) == PNG_INFO_gAMA && gamma > 0) {
    metadata->gamma = static_cast<uint32_t>(gamma);
  }
  png_fixed_point c[8];
  if (png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) ==
      PNG_INFO_cHRM) {
    metadata->hasChromaticities = true;
    for (int i = 0; i < 8; ++i) metadata->chromaticities[i] = static_cast<uint32_t>(c[i]);
  }
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x, &y, &unit) == PNG_INFO_pHYs && x > 0 && y > 0) {
    metadata->hasPhysical = true;
    metadata->pixelsPerUnitX = x;
    metadata->pixelsPerUnitY = y;
    metadata->physicalUnit = unit;
  }
  AddTexts(png, info, metadata);
  AddTexts(png, reader->endInfo, metadata);
  for (std::string& warning : reader->session.warnings) {
    metadata->warnings.push_back(std::move(warning));
  }
  reader->session.warnings.clear();
}

// Every chunk of a stream whose image data is empty, rows never read.
bool ReadAllChunks(PngReader* reader) {
  if (setjmp(png_jmpbuf(reader->png))) return false;
  png_read_info(reader->png, reader->info);
  png_start_read_image(reader->png);
  png_read_end(reader->png, reader->endInfo);
  return true;
}

// The palette and tRNS of a PNG as png_set_expand applies them.
void ReadColorTables(PngReader* reader, PngPixelFormat* format) {
  png_structp png = reader->png;
  png_infop info = reader->info;
  png_colorp colors = nullptr;
  int count = 0;
  png_get_PLTE(png, info, &colors, &count);
  png_bytep alpha = nullptr;
  int alphaCount = 0;
  png_color_16p color = nullptr;
  if (png_get_tRNS(png, info, &alpha, &alphaCount, &color) != PNG_INFO_tRNS) {
    alpha = nullptr;
    alphaCount = 0;
    color = nullptr;
  }
  for (int i = 0; i < 256; ++i) {
    const uint32_t a = (alpha != nullptr && i < alphaCount) ? alpha[i] : 255u;
    const uint32_t rgb =
        colors != nullptr && i < count
            ? uint32_t{colors[i].red} << 16 | uint32_t{colors[i].green} << 8 | colors[i].blue
            : 0u;
    format->palette[i] = a << 24 | rgb;
  }
  const int colorType = png_get_color_type(png, info);
  if (color != nullptr && (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_RGB)) {
    format->hasTransparentColor = true;
    format->transparentGray = color->gray;
    format->transparentRed = color->red;
    format->transparentGreen = color->green;
    format->transparentBlue = color->blue;
  }
}

// Files up to this size may be decoded by the fast decoder, which holds the
// whole file in memory; larger ones are streamed through libpng.
constexpr int64_t kMaxFastFileBytes = int64_t{2} << 30;

struct FileBytes {
  uint8_t* data = nullptr;
  size_t size = 0;
  ~FileBytes() { ReleaseLarge(data, size); }
};

}  // namespace

bool ReadPngChunks(const uint8_t* stream, size_t size, PngChunkReading* reading,
                   ImageMetadata* metadata) {
  MemoryStream memory{stream, size, 0};
  PngReader reader;
  if (!CreateReader(nullptr, &memory, &reader) || !ReadAllChunks(&reader)) return false;
  reading->depth = png_get_bit_depth(reader.png, reader.info);
  reading->colorType = png_get_color_type(reader.png, reader.info);
  reading->interlace = png_get_interlace_type(reader.png, reader.info);
  reading->format = PngPixelFormat();
  reading->format.colorType = reading->colorType;
  reading->format.depth = reading->depth;
  ReadColorTables(&reader, &reading->format);
  ReadMetadata(&reader, metadata);
  return true;
}

IoStatus ReadPng(std::FILE* in, int64_t fileSize, int64_t maxPixels, RowProgress progress,
                 Image* image) {
  if (fileSize >= 8 && fileSize <= kMaxFastFileBytes) {
    FileBytes bytes;
    bytes.size = static_cast<size_t>(fileSize);
    bytes.data = static_cast<uint8_t*>(AllocateLarge(bytes.size));
    if (bytes.data != nullptr) {
      const size_t got = std::fread(bytes.data, 1, bytes.size, in);
      if (DecodePngFast(bytes.data, got, maxPixels, progress, image)) return IoStatus();
    }
    std::rewind(in);
  }
  return ReadPngWithLibpng(in, fileSize, maxPixels, progress, image);
}

IoStatus ReadPngWithLibpng(std::FILE* in, int64_t fileSize, int64_t maxPixels, RowProgress progress,
                           Image* image) {
  static_assert(sizeof(uint32_t) == 4, "pixels are 32-bit words");
  const std::string pastTheEnd = ChunkPastTheEnd(in, fileSize);
  if (!pastTheEnd.empty())
    return Failure(IoError::kCorrupt, "corrupt or truncated PNG (" + pastTheEnd + ")");
  PngReader reader;
  if (!CreateReader(in, nullptr, &reader))
    return Failure(IoError::kNoMemory, "cannot start libpng");
  png_uint_32 width = 0, height = 0;
  if (!ReadHeader(&reader, &width, &height)) return DecodeFailure(reader.session);
  IoStatus status = CheckDimensions(width, height, maxPixels);
  if (!status.ok()) return status;
  if (TooShortForImage(&reader, fileSize)) {
    return Failure(IoError::kCorrupt, "corrupt or truncated PNG (" + std::to_string(fileSize) +
                                          " bytes cannot hold " + std::to_string(width) + "x" +
                                          std::to_string(height) + " pixels)");
  }
  if (!SetBgraTransforms(&reader)) return DecodeFailure(reader.session);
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
  const int passes = png_get_interlace_type(reader.png, reader.info) == PNG_INTERLACE_NONE ? 1 : 7;
  reader.session.progress = progress;
  reader.session.rows = int64_t{height} * passes;
  reader.session.pixels = int64_t{width} * height;
  png_set_read_status_fn(reader.png, OnRowDone);
  // libpng writes every pixel of every row or fails; on failure the caller
  // drops the partly written pixels.
  if (!ReadRows(&reader, rows.data())) return DecodeFailure(reader.session);
  ReadMetadata(&reader, &image->metadata);
  return IoStatus();
}

IoStatus ReadPngPalette(const std::string& path, std::vector<uint32_t>* palette) {
  palette->clear();
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return Failure(IoError::kOpen, std::strerror(errno));
  struct stat info;
  const int64_t size = fstat(fileno(in), &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : -1;
  const std::string pastTheEnd = ChunkPastTheEnd(in, size);
  IoStatus status;
  if (!pastTheEnd.empty()) {
    status = Failure(IoError::kCorrupt, "corrupt or truncated PNG (" + pastTheEnd + ")");
  } else {
    PngReader reader;
    if (!CreateReader(in, nullptr, &reader)) {
      status = Failure(IoError::kNoMemory, "cannot start libpng");
    } else if (png_uint_32 w, h; !ReadHeader(&reader, &w, &h)) {
      status = DecodeFailure(reader.session);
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
  PngSession session;
  ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// Writes through stdio, keeping the errno of a failed write for the report.
void OnWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, length, out) != length) {
    SessionOf(png)->writeErrno = errno ? errno : EIO;
    png_error(png, "write error");
  }
}

void OnFlush(png_structp png) {
  auto* out = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fflush(out) != 0) {
    SessionOf(png)->writeErrno = errno ? errno : EIO;
    png_error(png, "write error");
  }
}

bool CreateWriter(std::FILE* out, PngWriter* writer) {
  writer->png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &writer->session, OnPngError,
                                          OnPngWarning, nullptr, PngMalloc, PngFree);
  if (writer->png != nullptr) writer->info = png_create_info_struct(writer->png);
  if (writer->info == nullptr) return false;
  png_set_write_fn(writer->png, out, OnWrite, OnFlush);
  // A chunk libpng finds inconsistent (a damaged ICC profile) is dropped
  // with a warning instead of failing the whole file.
  png_set_benign_errors(writer->png, 1);
  return true;
}

IoStatus EncodeFailure(const PngSession& session) {
  if (session.writeErrno != 0) return Failure(IoError::kWrite, std::strerror(session.writeErrno));
  if (session.outOfMemory) return Failure(IoError::kNoMemory, "not enough memory to write the PNG");
  return Failure(IoError::kWrite, std::string("cannot write PNG (libpng: ") + session.text + ")");
}

// Where libpng deflates (truecolor, and indexed image data too large to be
// deflated whole), zlib at level (1 to 9) with no row filters: filters
// rarely pay for palette indexes.
void SetStreamCompression(png_structp png, int level) {
  png_set_compression_level(png, level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_buffer_size(png, 1 << 20);
}

// The kept chunks; libpng copies them, texts included.
void SetMetadata(png_structp png, png_infop info, const ImageMetadata& metadata, png_text* texts,
                 int textCount) {
  if (metadata.srgbIntent >= 0) {
    png_set_sRGB(png, info, metadata.srgbIntent);
  } else if (!metadata.icc.empty()) {
    png_set_iCCP(png, info, metadata.iccName.c_str(), PNG_COMPRESSION_TYPE_BASE,
                 metadata.icc.data(), static_cast<png_uint_32>(metadata.icc.size()));
  }
  if (metadata.gamma != 0) {
    png_set_gAMA_fixed(png, info, static_cast<png_fixed_point>(metadata.gamma));
  }
  if (metadata.hasChromaticities) {
    const auto* c = metadata.chromaticities;
    auto f = [](uint32_t v) { return static_cast<png_fixed_point>(v); };
    png_set_cHRM_fixed(png, info, f(c[0]), f(c[1]), f(c[2]), f(c[3]), f(c[4]), f(c[5]), f(c[6]),
                       f(c[7]));
  }
  if (metadata.hasPhysical) {
    png_set_pHYs(png, info, metadata.pixelsPerUnitX, metadata.pixelsPerUnitY,
                 metadata.physicalUnit);
  }
  if (textCount > 0) png_set_text(png, info, texts, textCount);
}

std::vector<png_text> TextsOf(const ImageMetadata* metadata) {
  std::vector<png_text> texts;
  if (metadata == nullptr) return texts;
  for (const TextChunk& chunk : metadata->texts) {
    png_text text;
    std::memset(&text, 0, sizeof text);
    text.compression = chunk.compression;
    text.key = const_cast<png_charp>(chunk.keyword.c_str());
    text.text = const_cast<png_charp>(chunk.text.c_str());
    text.text_length = chunk.text.size();
    text.lang = const_cast<png_charp>(chunk.language.c_str());
    text.lang_key = const_cast<png_charp>(chunk.translated.c_str());
    texts.push_back(text);
  }
  return texts;
}

// IDAT chunks of at most this many bytes, as libpng writes with the buffer
// SetStreamCompression gives it.
constexpr size_t kIdatBytes = size_t{1} << 20;

// libpng writes the header and every chunk before the image data; the image
// data is deflated (when not null), else libpng deflates rows itself.
bool WriteAll(PngWriter* writer, png_uint_32 width, png_uint_32 height, int depth,
              const png_color* colors, int count, const png_byte* alpha, int alphaCount,
              const ImageMetadata* metadata, png_text* texts, int textCount, png_bytepp rows,
              const DeflatedRows* deflated, int streamLevel) {
  png_structp png = writer->png;
  png_infop info = writer->info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  SetStreamCompression(png, streamLevel);
  png_set_PLTE(png, info, colors, count);
  if (alphaCount > 0) png_set_tRNS(png, info, alpha, alphaCount, nullptr);
  if (metadata != nullptr) SetMetadata(png, info, *metadata, texts, textCount);
  png_write_info(png, info);
  if (deflated != nullptr) {
    for (size_t at = 0; at < deflated->size(); at += kIdatBytes) {
      const size_t n = std::min(kIdatBytes, deflated->size() - at);
      png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), deflated->data() + at, n);
    }
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    writer->session.progress(writer->session.pixels, writer->session.pixels);
    return true;
  }
  if (depth < 8) png_set_packing(png);  // rows hold one index per byte
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

bool WriteTruecolor(PngWriter* writer, const Image& image, bool alpha, png_bytepp rows) {
  png_structp png = writer->png;
  png_infop info = writer->info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  SetStreamCompression(png, 1);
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
  if (!CreateWriter(out, &writer)) return Failure(IoError::kNoMemory, "cannot start libpng");
  if (!WriteTruecolor(&writer, image, alpha, rows.data())) return EncodeFailure(writer.session);
  if (std::fflush(out) != 0 || std::ferror(out))
    return Failure(IoError::kWrite, std::strerror(errno));
  return IoStatus();
}

IoStatus WritePngIndexed(std::FILE* out, int32_t width, int32_t height, const uint8_t* const* rows,
                         const std::vector<uint32_t>& palette, const ImageMetadata* metadata,
                         RowProgress progress, const PngCompression& compression) {
  const int count = static_cast<int>(palette.size());
  if (count < 1 || count > 256 || width < 1 || height < 1) {
    return Failure(IoError::kWrite, "nothing to write");
  }
  if (compression.level < 0 || compression.level > kPngMaxLevel) {
    return Failure(IoError::kWrite, "compression level outside 0 to 12");
  }
  const int depth = count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
  std::vector<png_text> texts;
  try {
    texts = TextsOf(metadata);
  } catch (const std::bad_alloc&) {
    return Failure(IoError::kNoMemory, "not enough memory for the text chunks");
  }

  PngWriter writer;
  if (!CreateWriter(out, &writer)) return Failure(IoError::kNoMemory, "cannot start libpng");
  writer.session.progress = progress;
  writer.session.rows = height;
  writer.session.pixels = int64_t{width} * height;
  png_set_write_status_fn(writer.png, OnRowDone);
  // libpng takes non-const row pointers but only reads them when writing.
  png_bytepp rowPointers = const_cast<png_bytepp>(reinterpret_cast<const png_byte* const*>(rows));
  const size_t imageBytes = ((size_t(width) * size_t(depth) + 7) / 8 + 1) * size_t(height);
  // Image data too large to be deflated whole goes through libpng's zlib,
  // with the palette as given (the rows are then written as they are).
  const bool whole = imageBytes <= kMaxDeflatedRowBytes;
  IndexedImageData data;
  if (whole) {
    try {
      if (!MakeIndexedImageData(width, height, depth, rows, palette, compression, &data,
                                progress)) {
        return Failure(IoError::kNoMemory, "not enough memory to write the PNG");
      }
    } catch (const std::bad_alloc&) {
      return Failure(IoError::kNoMemory, "not enough memory to write the PNG");
    }
  } else {
    data.order = OrderPalette(palette, nullptr, PaletteSort::kAsGiven);
  }
  png_color colors[256];
  png_byte alpha[256];
  for (int i = 0; i < count; ++i) {
    const uint32_t entry = data.order.palette[static_cast<size_t>(i)];
    colors[i].red = static_cast<png_byte>(entry >> 16);
    colors[i].green = static_cast<png_byte>(entry >> 8);
    colors[i].blue = static_cast<png_byte>(entry);
    alpha[i] = static_cast<png_byte>(entry >> 24);
  }
  // zlib's levels end at 9.
  const int streamLevel = std::max(1, std::min(compression.level, 9));
  if (!WriteAll(&writer, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth,
                colors, count, alpha, data.order.alphaEntries, metadata, texts.data(),
                static_cast<int>(texts.size()), rowPointers, whole ? &data.deflated : nullptr,
                streamLevel)) {
    return EncodeFailure(writer.session);
  }
  if (std::fflush(out) != 0 || std::ferror(out))
    return Failure(IoError::kWrite, std::strerror(errno));
  return IoStatus();
}

}  // namespace mqxio
