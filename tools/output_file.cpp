// The reduced image as an indexed PNG through libpng or a BMP through the
// library's VRAMSaveFileBMPW.
#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "exit_codes.h"
#include "mqxReduce.h"

namespace mqxtool {
namespace {

// UTF-8 to the UTF-16 the BMP writer takes; false for malformed UTF-8.
bool ToUtf16(const std::string& text, std::vector<mqxChar16>* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    int extra;
    if (c < 0x80)
      cp = c, extra = 0;
    else if ((c & 0xE0) == 0xC0)
      cp = c & 0x1F, extra = 1;
    else if ((c & 0xF0) == 0xE0)
      cp = c & 0x0F, extra = 2;
    else if ((c & 0xF8) == 0xF0)
      cp = c & 0x07, extra = 3;
    else
      return false;
    if (i + static_cast<size_t>(extra) >= text.size() && extra > 0) return false;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0) {
      return false;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(static_cast<mqxChar16>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<mqxChar16>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<mqxChar16>(cp));
    }
    i += static_cast<size_t>(extra) + 1;
  }
  out->push_back(0);
  return true;
}

int OutputFailure(const std::string& path, const mqxio::IoStatus& status) {
  return Report(ExitCode(status.error, Side::kOutput), path, status.reason);
}

}  // namespace

int WriteResult(const std::string& path, bool bmp, int32_t bits, const ReduceResult& result,
                AtomicOutput* out) {
  if (bmp) {
    const int32_t tableSize = 1 << bits;
    const int64_t fileSize =
        MQX_BMP_HEADER_SIZE + 4 * tableSize + MQX_DIB_STRIDE(result.width, bits) * result.height;
    if (result.stride * result.height > INT32_MAX || fileSize > INT32_MAX) {
      out->Abandon();
      return Report(kExitData, path, "image too large for a BMP file");
    }
    std::vector<uint32_t> table(static_cast<size_t>(tableSize), 0);
    for (size_t i = 0; i < result.palette.size(); ++i) table[i] = result.palette[i] & 0xFFFFFF;
    std::vector<mqxChar16> wide;
    if (!ToUtf16(out->temp_path(), &wide)) {
      out->Abandon();
      return Report(kExitCantCreat, path, "file name is not valid UTF-8");
    }
    if (!VRAMSaveFileBMPW(wide.data(), result.indexes.data(), result.width, result.height,
                          table.data(), bits)) {
      out->Abandon();
      return Report(kExitIoErr, path, "cannot write the BMP file");
    }
    const mqxio::IoStatus status = out->Commit(fileSize);
    return status.ok() ? kExitOk : OutputFailure(path, status);
  }
  std::vector<const uint8_t*> rows(static_cast<size_t>(result.height));
  for (int32_t y = 0; y < result.height; ++y) {
    rows[static_cast<size_t>(y)] = result.indexes.data() + (result.height - 1 - y) * result.stride;
  }
  std::FILE* stream = out->stream();
  if (stream == nullptr) {
    out->Abandon();
    return Report(kExitCantCreat, path, std::strerror(errno));
  }
  mqxio::IoStatus status =
      mqxio::WritePngIndexed(stream, result.width, result.height, rows.data(), result.palette);
  if (status.ok()) status = out->Commit();
  if (!status.ok()) {
    out->Abandon();
    return OutputFailure(path, status);
  }
  return kExitOk;
}

}  // namespace mqxtool
