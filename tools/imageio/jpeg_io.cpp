// JPEG through libjpeg-turbo: baseline and progressive, gray, color and CMYK,
// decoded straight into ARGB words, with the ICC profile (APP2), the density
// (JFIF) and the EXIF orientation (APP1). A file that ends early is an
// error, not a picture padded with gray, unless the caller allows it.
//
// libjpeg reports errors by longjmp (from our error handler), so the
// functions that call it keep only trivially destructible locals.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "exif.h"
#include "image_io.h"

namespace mqxio {
namespace {

struct JpegError {
  jpeg_error_mgr manager;  // first, so that the library's pointer is ours
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->text);
  std::longjmp(error->jump, 1);
}

struct JpegReader {
  jpeg_decompress_struct cinfo;
  JpegError error;
  bool allowTruncated = false;
  bool truncated = false;  // libjpeg filled in data that ended early
  bool created = false;
  ~JpegReader() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// The data stopped early (the file ends, or a marker comes before the scan
// is complete): libjpeg warns and fills in the rest, a whole picture of gray
// from a few bytes. An error unless the caller allows it. Other warnings are
// ignored.
void OnJpegMessage(j_common_ptr cinfo, int level) {
  if (level != -1) return;
  const int code = cinfo->err->msg_code;
  if (code != JWRN_JPEG_EOF && code != JWRN_HIT_MARKER) return;
  auto* reader = static_cast<JpegReader*>(cinfo->client_data);
  reader->truncated = true;
  if (!reader->allowTruncated) OnJpegError(cinfo);
}

bool ReadHeader(JpegReader* reader, std::FILE* in) {
  jpeg_decompress_struct* cinfo = &reader->cinfo;
  cinfo->err = jpeg_std_error(&reader->error.manager);
  reader->error.manager.error_exit = OnJpegError;
  reader->error.manager.emit_message = OnJpegMessage;
  cinfo->client_data = reader;
  if (setjmp(reader->error.jump)) return false;
  jpeg_create_decompress(cinfo);
  reader->created = true;
  jpeg_stdio_src(cinfo, in);
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);  // EXIF
  jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);  // ICC profile
  jpeg_read_header(cinfo, TRUE);
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  // B, G, R, A bytes are the 0xAARRGGBB word on a little-endian machine.
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_calc_output_dimensions(cinfo);
  return true;
}

bool ReadRows(JpegReader* reader, uint32_t* pixels, RowProgress progress) {
  jpeg_decompress_struct* cinfo = &reader->cinfo;
  if (setjmp(reader->error.jump)) return false;
  jpeg_start_decompress(cinfo);
  if (cinfo->output_components != 4) {
    std::snprintf(reader->error.text, sizeof reader->error.text, "unexpected output layout");
    return false;
  }
  // Every row is written by the decoder or the read fails: the pixels are
  // not cleared beforehand.
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row =
        reinterpret_cast<JSAMPROW>(pixels + size_t{cinfo->output_scanline} * cinfo->output_width);
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
      std::snprintf(reader->error.text, sizeof reader->error.text, "no row decoded");
      return false;
    }
    if ((cinfo->output_scanline & 63) == 0) {
      progress(int64_t{cinfo->output_scanline} * cinfo->output_width,
               int64_t{cinfo->output_height} * cinfo->output_width);
    }
  }
  const int64_t total = int64_t{cinfo->output_height} * cinfo->output_width;
  progress(total, total);
  jpeg_finish_decompress(cinfo);
  return true;
}

// CMYK bytes C, M, Y, K per pixel to ARGB. Adobe writes them inverted
// (0 = full ink), which is what almost every CMYK JPEG holds.
void CmykToArgb(uint32_t* pixels, size_t count, bool inverted) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t bytes[4];
    std::memcpy(bytes, &pixels[i], 4);
    uint32_t c = bytes[0], m = bytes[1], y = bytes[2], k = bytes[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    const uint32_t r = (c * k + 127) / 255, g = (m * k + 127) / 255, b = (y * k + 127) / 255;
    pixels[i] = 0xFF000000u | r << 16 | g << 8 | b;
  }
}

// An ICC profile spread over APP2 markers "ICC_PROFILE\0", sequence number
// (from 1), count, then the bytes; empty unless every part is there once.
std::vector<uint8_t> IccProfile(jpeg_decompress_struct* cinfo) {
  constexpr unsigned kHead = 14;
  std::vector<jpeg_saved_marker_ptr> parts;
  unsigned total = 0;
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 2 || m->data_length < kHead ||
        std::memcmp(m->data, "ICC_PROFILE", 12) != 0) {
      continue;
    }
    const unsigned count = m->data[13];
    if (count == 0 || (total != 0 && count != total)) return {};
    total = count;
    parts.resize(count, nullptr);
    const unsigned sequence = m->data[12];
    if (sequence < 1 || sequence > count || parts[sequence - 1] != nullptr) return {};
    parts[sequence - 1] = m;
  }
  std::vector<uint8_t> profile;
  for (jpeg_saved_marker_ptr m : parts) {
    if (m == nullptr) return {};
    profile.insert(profile.end(), m->data + kHead, m->data + m->data_length);
  }
  return profile;
}

void ReadMetadata(jpeg_decompress_struct* cinfo, ImageMetadata* metadata) {
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
        std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      metadata->orientation = ExifOrientation(m->data + 6, m->data_length - 6);
      break;
    }
  }
  std::vector<uint8_t> icc = IccProfile(cinfo);
  // Only an RGB profile describes the RGB pixels of the output.
  if (icc.size() >= 20 && std::memcmp(icc.data() + 16, "RGB ", 4) == 0) metadata->icc.swap(icc);
  if (cinfo->saw_JFIF_marker && cinfo->X_density > 0 && cinfo->Y_density > 0) {
    // Dots per inch or per centimetre become pixels per metre, rounded.
    const double perMetre = cinfo->density_unit == 1 ? 1 / 0.0254 : 100.0;
    if (cinfo->density_unit == 1 || cinfo->density_unit == 2) {
      metadata->hasPhysical = true;
      metadata->physicalUnit = 1;
      metadata->pixelsPerUnitX = static_cast<uint32_t>(cinfo->X_density * perMetre + 0.5);
      metadata->pixelsPerUnitY = static_cast<uint32_t>(cinfo->Y_density * perMetre + 0.5);
    } else if (cinfo->density_unit == 0 && cinfo->X_density != cinfo->Y_density) {
      metadata->hasPhysical = true;  // an aspect ratio alone
      metadata->physicalUnit = 0;
      metadata->pixelsPerUnitX = cinfo->X_density;
      metadata->pixelsPerUnitY = cinfo->Y_density;
    }
  }
}

// Huffman-coded scan data spends at least one bit on every 8x8 block of
// a component it holds, and the smallest component (sampling factors up to
// 4 against 1) has one block per 32x32 pixels: one byte of a file holds at
// most 8 x 1024 pixels. Arithmetic coding has no such floor.
constexpr int64_t kMaxJpegPixelsPerByte = 8 * 1024;

// Whether fileSize bytes (-1: unknown) can hold the frame the header declares.
bool FileCanHoldFrame(const jpeg_decompress_struct& cinfo, int64_t fileSize) {
  if (fileSize < 0 || cinfo.arith_code) return true;
  const int64_t pixels = int64_t{cinfo.image_width} * cinfo.image_height;
  // pixels > fileSize * kMaxJpegPixelsPerByte, by division.
  return (pixels - 1) / kMaxJpegPixelsPerByte < fileSize;
}

}  // namespace

IoStatus ReadJpeg(std::FILE* in, int64_t fileSize, int64_t maxPixels, bool allowTruncated,
                  RowProgress progress, Image* image) {
  JpegReader reader;
  std::memset(&reader.cinfo, 0, sizeof reader.cinfo);
  reader.error.text[0] = '\0';
  reader.allowTruncated = allowTruncated;
  if (!ReadHeader(&reader, in)) {
    return Failure(IoError::kCorrupt,
                   std::string("corrupt or truncated JPEG (libjpeg: ") + reader.error.text + ")");
  }
  // Before libjpeg allocates anything of the image's size: a progressive
  // decode clears coefficient buffers for the whole frame.
  IoStatus status =
      CheckDimensions(reader.cinfo.output_width, reader.cinfo.output_height, maxPixels);
  if (!status.ok()) return status;
  if (!FileCanHoldFrame(reader.cinfo, fileSize)) {
    return Failure(IoError::kCorrupt, "corrupt or truncated JPEG (" + std::to_string(fileSize) +
                                          " bytes cannot hold " +
                                          std::to_string(reader.cinfo.image_width) + "x" +
                                          std::to_string(reader.cinfo.image_height) + " pixels)");
  }
  // The saved markers last only until the decompression finishes.
  ImageMetadata metadata;
  try {
    ReadMetadata(&reader.cinfo, &metadata);
  } catch (const std::bad_alloc&) {
    return Failure(IoError::kNoMemory, "not enough memory for the ICC profile");
  }
  status = AllocatePixels(reader.cinfo.output_width, reader.cinfo.output_height, image, maxPixels);
  if (!status.ok()) return status;
  if (!ReadRows(&reader, image->pixels.data(), progress)) {
    if (reader.error.manager.msg_code == JERR_OUT_OF_MEMORY) {
      return Failure(IoError::kNoMemory, "not enough memory to decode the JPEG");
    }
    return Failure(IoError::kCorrupt,
                   std::string("corrupt or truncated JPEG (libjpeg: ") + reader.error.text + ")");
  }
  if (reader.cinfo.out_color_space == JCS_CMYK) {
    CmykToArgb(image->pixels.data(), image->pixels.size(), reader.cinfo.saw_Adobe_marker != 0);
  }
  if (reader.truncated) metadata.warnings.push_back("JPEG data ends early; the rest is gray");
  image->metadata = std::move(metadata);
  return IoStatus();
}

}  // namespace mqxio
