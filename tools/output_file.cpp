// The reduced image as an indexed PNG (libpng) or GIF (giflib) through
// AtomicOutput, or a BMP through the library's VRAMSaveFileBMPW on the final path (standard
// output by name where it is a pipe or device).
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// Standard output by name, for a writer that opens a path.
constexpr const char* kStandardOutput = "/dev/stdout";

int OutputFailure(const std::string& path, const mqxio::IoStatus& status) {
  return Report(ExitCode(status.error, Side::kOutput), path, status.reason);
}

// Copies the file open at fd to standard output ("-"), which AtomicOutput
// writes directly.
mqxio::IoStatus CopyTo(int fd, const std::string& path) {
  AtomicOutput out;
  mqxio::IoStatus status = out.Create(path);
  if (!status.ok()) return status;
  std::FILE* stream = out.stream();
  if (stream == nullptr) return mqxio::Failure(mqxio::IoError::kNoMemory, std::strerror(errno));
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return mqxio::Failure(mqxio::IoError::kWrite, std::strerror(errno));
    if (got == 0) break;
    if (std::fwrite(buffer.data(), 1, static_cast<size_t>(got), stream) !=
        static_cast<size_t>(got)) {
      return mqxio::Failure(mqxio::IoError::kWrite, std::strerror(errno ? errno : EIO));
    }
  }
  return out.Commit();
}

}  // namespace

mqxio::IoStatus OutputFile::Claim() {
  if (format_ != Format::kBmp) return stream_.Create(path_);
  return path_ == "-" ? mqxio::IoStatus() : CheckOutputPath(path_);
}

int OutputFile::Write(const ReduceResult& result, int32_t bits,
                      const mqxio::ImageMetadata* metadata,
                      const mqxio::PngCompression& compression, Progress* progress) {
  return format_ == Format::kBmp ? WriteBmp(result, bits, progress)
                                 : WriteStream(result, metadata, compression, progress);
}

int OutputFile::NotSmaller(int64_t bytes) {
  return Report(kExitNotSmaller, path_,
                "not written: its " + std::to_string(bytes) +
                    " bytes would not be smaller than the input's " + std::to_string(limit_) +
                    " (--skip-if-larger)");
}

int OutputFile::WriteBmp(const ReduceResult& result, int32_t bits, Progress* progress) {
  const int32_t tableSize = 1 << bits;
  // The index rows and the file must fit the format's 32-bit sizes; by
  // division, so that no product is formed before it is known to fit.
  const int64_t headerBytes = MQX_BMP_HEADER_SIZE + 4 * int64_t{tableSize};
  if (result.stride > INT32_MAX / result.height ||
      MQX_DIB_STRIDE(result.width, bits) > (INT32_MAX - headerBytes) / result.height) {
    return Report(kExitData, path_, "image too large for a BMP file");
  }
  // An uncompressed file's size is known before it is written.
  const int64_t fileBytes = headerBytes + MQX_DIB_STRIDE(result.width, bits) * result.height;
  if (limit_ >= 0 && fileBytes >= limit_) return NotSmaller(fileBytes);
  std::vector<uint32_t> table(static_cast<size_t>(tableSize), 0);
  for (size_t i = 0; i < result.palette.size(); ++i) table[i] = result.palette[i] & 0xFFFFFF;

  // The library writes every named target by its own policy: a regular
  // file replaced, a FIFO or device written directly; standard output that
  // is a pipe or a device too, through /dev/stdout. Standard output that is a
  // regular file or a socket only the stream reaches at its own offset: the
  // image goes to a private file in TMPDIR first, removed as soon as it is
  // open again for the copy.
  std::string target = path_;
  std::unique_ptr<PendingName> pending;
  if (path_ == "-") {
    struct stat info;
    const bool byName = fstat(STDOUT_FILENO, &info) == 0 &&
                        (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) &&
                        access(kStandardOutput, W_OK) == 0;
    if (byName) {
      target = kStandardOutput;
    } else {
      const char* dir = std::getenv("TMPDIR");
      target = std::string(dir && *dir ? dir : "/tmp") + "/mqxreduce-XXXXXX";
      const int fd = mkstemp(&target[0]);
      if (fd < 0) return Report(kExitCantCreat, path_, std::strerror(errno));
      close(fd);
      pending.reset(new PendingName(target));
    }
  }
  std::vector<mqxChar16> wide;
  if (!ToUtf16(target, &wide)) {
    if (pending) unlink(target.c_str());
    return Report(kExitCantCreat, path_, "file name is not valid UTF-8");
  }
  progress->Start("encode", 1);
  errno = 0;
  const int32_t written = VRAMSaveFileBMPW(wide.data(), result.indexes.data(), result.width,
                                           result.height, table.data(), bits);
  // The library reports failure by its result alone; the errno its last
  // system call left says why.
  const int error = errno;
  progress->Update(1);
  progress->Finish();
  if (!pending) {
    if (written) return kExitOk;
    return Report(kExitIoErr, path_, error ? std::strerror(error) : "cannot write the BMP file");
  }
  const int fd = written ? open(target.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  const int openError = errno;
  unlink(target.c_str());
  pending.reset();
  if (!written) {
    return Report(kExitIoErr, path_, error ? std::strerror(error) : "cannot write the BMP file");
  }
  if (fd < 0) return Report(kExitIoErr, path_, std::strerror(openError));
  const mqxio::IoStatus copied = CopyTo(fd, path_);
  close(fd);
  return copied.ok() ? kExitOk : OutputFailure(path_, copied);
}

int OutputFile::WriteStream(const ReduceResult& result, const mqxio::ImageMetadata* metadata,
                            const mqxio::PngCompression& compression, Progress* progress) {
  std::vector<const uint8_t*> rows(static_cast<size_t>(result.height));
  for (int32_t y = 0; y < result.height; ++y) {
    rows[static_cast<size_t>(y)] = result.indexes.data() + (result.height - 1 - y) * result.stride;
  }
  std::FILE* stream = stream_.stream();
  if (stream == nullptr) {
    stream_.Abandon();
    return Report(kExitOsErr, path_, std::strerror(errno));
  }
  struct Adapter {
    Progress* progress;
    static void Report(void* context, int64_t done, int64_t total) {
      (void)total;  // the phase was started with it
      static_cast<Adapter*>(context)->progress->Update(done);
    }
  } adapter{progress};
  mqxio::RowProgress callback;
  callback.report = Adapter::Report;
  callback.context = &adapter;
  progress->Start("encode", int64_t{result.width} * result.height);
  // Under a size limit the file is made in memory first, and the output
  // only when it is small enough.
  char* held = nullptr;
  size_t heldBytes = 0;
  std::FILE* memory = limit_ >= 0 ? open_memstream(&held, &heldBytes) : nullptr;
  if (limit_ >= 0 && memory == nullptr) {
    stream_.Abandon();
    return Report(kExitOsErr, path_, std::strerror(errno));
  }
  std::FILE* target = memory ? memory : stream;
  mqxio::IoStatus status =
      format_ == Format::kGif
          ? mqxio::WriteGifIndexed(target, result.width, result.height, rows.data(), result.palette,
                                   callback)
          : mqxio::WritePngIndexed(target, result.width, result.height, rows.data(), result.palette,
                                   metadata, callback, compression);
  progress->Finish();
  if (memory != nullptr) {
    std::fclose(memory);
    const int64_t bytes = static_cast<int64_t>(heldBytes);
    if (status.ok() && bytes >= limit_) {
      std::free(held);
      stream_.Abandon();
      return NotSmaller(bytes);
    }
    if (status.ok() && std::fwrite(held, 1, heldBytes, stream) != heldBytes) {
      status = mqxio::Failure(mqxio::IoError::kWrite, std::strerror(errno ? errno : EIO));
    }
    std::free(held);
  }
  if (status.ok()) status = stream_.Commit();
  if (!status.ok()) {
    stream_.Abandon();
    return OutputFailure(path_, status);
  }
  return kExitOk;
}

}  // namespace mqxtool
