// Indexed GIF output through giflib: one image, the palette padded to a
// power of two, a transparent entry by a graphic control extension.
#include <gif_lib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "image_io.h"

namespace mqxio {
namespace {

// Encodes one indexed picture onto an already open stream. WriteGifIndexed checks its limits, pads
// the palette and drives giflib in the order the format needs: screen descriptor, optional
// transparency extension, image descriptor, rows. giflib hands its bytes to WriteBytes, which
// reaches the stream through the shared Sink and keeps the first errno there. GifFailure turns
// that errno, or else giflib's code, into a status.
struct Sink {
  std::FILE* out;
  int error = 0;  // errno of the first failed write
};

int WriteBytes(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* sink = static_cast<Sink*>(gif->UserData);
  const size_t wrote = std::fwrite(bytes, 1, static_cast<size_t>(length), sink->out);
  if (wrote != static_cast<size_t>(length) && sink->error == 0) sink->error = errno ? errno : EIO;
  return static_cast<int>(wrote);
}

IoStatus GifFailure(const Sink& sink, int code) {
  // The stream's errno comes first because it names the cause, where giflib's code tells only
  // which step failed.
  if (sink.error != 0) return Failure(IoError::kWrite, std::strerror(sink.error));
  if (code == E_GIF_ERR_NOT_ENOUGH_MEM) return Failure(IoError::kNoMemory, "out of memory");
  const char* text = GifErrorString(code);
  return Failure(IoError::kWrite, std::string("cannot write GIF: ") + (text ? text : "error"));
}

}  // namespace

IoStatus WriteGifIndexed(std::FILE* out, int32_t width, int32_t height, const uint8_t* const* rows,
                         const std::vector<uint32_t>& palette, RowProgress progress) {
  if (width > 65535 || height > 65535) {
    return Failure(IoError::kTooLarge, "too large for a GIF (at most 65535 pixels a side)");
  }
  if (palette.empty() || palette.size() > 256) return Failure(IoError::kCorrupt, "bad palette");
  // Five entries take bits to 3, so the map has 8 colors, the last 3 black; a single entry still
  // gets a map of 2.
  int bits = 1;
  while ((size_t{1} << bits) < palette.size()) ++bits;
  std::vector<GifColorType> colors(size_t{1} << bits, GifColorType{0, 0, 0});
  int transparent = -1;
  for (size_t i = 0; i < palette.size(); ++i) {
    colors[i].Red = static_cast<GifByteType>(palette[i] >> 16);
    colors[i].Green = static_cast<GifByteType>(palette[i] >> 8);
    colors[i].Blue = static_cast<GifByteType>(palette[i]);
    // GIF colors carry no alpha, so partly transparent entries come out opaque; the lowest index
    // of alpha 0 wins.
    if (transparent < 0 && (palette[i] >> 24) == 0) transparent = static_cast<int>(i);
  }
  ColorMapObject* map = GifMakeMapObject(1 << bits, colors.data());
  if (map == nullptr) return Failure(IoError::kNoMemory, "out of memory");
  Sink sink{out};
  int code = 0;
  GifFileType* gif = EGifOpen(&sink, WriteBytes, &code);
  if (gif == nullptr) {
    GifFreeMapObject(map);
    return GifFailure(sink, code);
  }
  // GIF89a for the graphic control extension that names the transparent entry.
  EGifSetGifVersion(gif, true);
  bool ok = EGifPutScreenDesc(gif, width, height, bits, 0, map) == GIF_OK;
  if (ok && transparent >= 0) {
    // The transparency flag, a two-byte delay of zero, then the transparent index.
    const GifByteType control[4] = {0x01, 0, 0, static_cast<GifByteType>(transparent)};
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
  }
  ok = ok && EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
  for (int32_t y = 0; ok && y < height; ++y) {
    ok = EGifPutLine(gif, const_cast<GifPixelType*>(rows[y]), width) == GIF_OK;
    // At height 100 this reports after rows 64 and 100.
    if ((y & 63) == 63 || y + 1 == height)
      progress(int64_t{y + 1} * width, int64_t{height} * width);
  }
  // Read before the close, which frees gif.
  if (!ok) code = gif->Error;
  int closeCode = 0;
  const bool closed = EGifCloseFile(gif, &closeCode) == GIF_OK;
  GifFreeMapObject(map);
  if (!ok) return GifFailure(sink, code);
  if (!closed) return GifFailure(sink, closeCode);
  // Buffered bytes may fail to reach the file only at this flush.
  if (std::fflush(out) != 0 || sink.error != 0) {
    return Failure(IoError::kWrite, std::strerror(sink.error ? sink.error : errno));
  }
  return IoStatus();
}

}  // namespace mqxio
