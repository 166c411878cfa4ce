// The BMP writer under file-system faults: a full disk or a file-size limit
// part-way, a read-only directory, a directory or an invalid UTF-16 name as the
// path. Each must fail with 0, leave no file behind and keep an existing file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mqxReduce.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#endif

namespace fs = std::filesystem;

namespace {

// A fresh directory under the system's temporary folder, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device seed;
    std::mt19937_64 rng(seed());
    for (;;) {
      path_ = fs::temp_directory_path() / ("mqx_bmp_faults_" + std::to_string(rng()));
      if (fs::create_directory(path_)) break;
    }
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().u8string());
  return names;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// 8-bit index rows of a width x height bitmap and a full 256-entry color table.
struct IndexImage {
  int32_t width;
  int32_t height;
  std::vector<uint8_t> rows;
  std::vector<uint32_t> table;
};

IndexImage MakeImage(int32_t width, int32_t height) {
  IndexImage image{width, height, {}, std::vector<uint32_t>(256)};
  const std::size_t stride = (static_cast<std::size_t>(width) + 3) / 4 * 4;
  image.rows.resize(stride * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < image.rows.size(); ++i) image.rows[i] = static_cast<uint8_t>(i * 7);
  for (uint32_t i = 0; i < 256; ++i) image.table[i] = i * 0x010203u;
  return image;
}

// File size of the 8-bit BMP of an image: headers, 256-entry table, padded rows.
std::size_t Bmp8FileSize(int32_t width, int32_t height) {
  return 54 + 1024 +
         (static_cast<std::size_t>(width) + 3) / 4 * 4 * static_cast<std::size_t>(height);
}

int32_t Save(const std::u16string& path, const IndexImage& image) {
  return VRAMSaveFileBMPW(reinterpret_cast<const mqxChar16*>(path.c_str()), image.rows.data(),
                          image.width, image.height, image.table.data(), 8);
}

int32_t Save(const fs::path& path, const IndexImage& image) {
  return Save(path.u16string(), image);
}

const std::string kOldContent = "an older file that must survive a failed save";

TEST(BmpWriterFaults, DirectoryOrMissingFolderAsPathFails) {
  ScratchDir dir;
  fs::create_directory(dir.path() / "folder");
  WriteAll(dir.path() / "folder" / "inside.txt", kOldContent);
  const IndexImage image = MakeImage(5, 3);
  struct Case {
    const char* name;
    fs::path path;
  } const cases[] = {
      {"an existing directory", dir.path() / "folder"},
      {"a directory named with a trailing separator",
       fs::path((dir.path() / "folder").string() + "/")},
      {"a folder that does not exist", dir.path() / "missing" / "out.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = Listing(dir.path());
    EXPECT_EQ(Save(c.path, image), 0);
    EXPECT_EQ(Listing(dir.path()), before);
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
    EXPECT_EQ(Listing(dir.path() / "folder"), std::set<std::string>{"inside.txt"});
    EXPECT_EQ(ReadAll(dir.path() / "folder" / "inside.txt"), kOldContent);
  }
}

TEST(BmpWriterFaults, InvalidUtf16NameFailsAndCreatesNothing) {
  ScratchDir dir;
  const IndexImage image = MakeImage(4, 2);
  const std::u16string base = dir.path().u16string() + u"/out";
  struct Case {
    const char* name;
    std::u16string tail;
  } const cases[] = {
      {"a lone high surrogate before the extension", std::u16string(1, char16_t{0xD800}) + u".bmp"},
      {"a lone high surrogate at the very end", std::u16string(1, char16_t{0xDBFF})},
      {"a lone low surrogate", std::u16string(1, char16_t{0xDC00}) + u".bmp"},
      {"two high surrogates", std::u16string{char16_t{0xD83D}, char16_t{0xD83D}, u'.', u'b'}},
      {"a low surrogate before its high one", std::u16string{char16_t{0xDE00}, char16_t{0xD83D}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Save(base + c.tail, image), 0);
    EXPECT_TRUE(Listing(dir.path()).empty());
  }
  // A well-formed pair beside them is still accepted, as exactly one file.
  const std::u16string pair{char16_t{0xD83D}, char16_t{0xDE00}};
  EXPECT_EQ(Save(base + pair + u".bmp", image), 1);
  const auto names = Listing(dir.path());
  ASSERT_EQ(names.size(), 1u);
#ifndef _WIN32
  EXPECT_EQ(*names.begin(), "out\xF0\x9F\x98\x80.bmp");
#endif
  EXPECT_EQ(fs::file_size(dir.path() / fs::path(base + pair + u".bmp")), Bmp8FileSize(4, 2));
}

#ifndef _WIN32

// Runs body in a forked child, whose limits, identity and mounts die with it.
// body returns "" when every check held, "skip: why" when the fault cannot be
// arranged here, or a description of what went wrong.
std::string InChild(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t pid = fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {
    close(pipe_fds[0]);
    const std::string message = body();
    std::size_t done = 0;
    while (done < message.size()) {
      const ssize_t n = write(pipe_fds[1], message.data() + done, message.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string message;
  char chunk[256];
  for (ssize_t n; (n = read(pipe_fds[0], chunk, sizeof chunk)) > 0;) message.append(chunk, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "the child died of signal " + std::to_string(WTERMSIG(status));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
  return message;
}

void ReportChild(const std::string& message) {
  if (message.rfind("skip: ", 0) == 0) GTEST_SKIP() << message.substr(6);
  EXPECT_EQ(message, "");
}

// Checks that a failed save left the folder as it was and the old file intact.
std::string CheckNothingLeft(const fs::path& dir, const std::set<std::string>& before,
                             const fs::path& old_file) {
  if (Listing(dir) != before)
    return "the folder's entries changed (partial or temporary file left)";
  if (ReadAll(old_file) != kOldContent) return "the existing file was changed";
  return "";
}

// A private tmpfs of the given size at dir, seen by this process alone.
std::string MountPrivateTmpfs(const fs::path& dir, const char* options) {
  if (unshare(CLONE_NEWNS) != 0)
    return std::string("skip: cannot make a mount namespace: ") + std::strerror(errno);
  if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("skip: cannot make mounts private: ") + std::strerror(errno);
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
    return std::string("skip: cannot mount a tmpfs: ") + std::strerror(errno);
  return "";
}

// Fills the file system holding dir to its last byte.
void FillDisk(const fs::path& file) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  static const char block[4096] = {};
  while (write(fd, block, sizeof block) > 0) {
  }
  while (write(fd, block, 1) > 0) {
  }
  close(fd);
}

TEST(BmpWriterFaults, FileSizeLimitPartWayFails) {
  struct Case {
    const char* name;
    rlim_t limit;
    int32_t width, height;
    int32_t expected;
  } const cases[] = {
      {"the limit falls inside the pixel rows", 4096, 100, 100, 0},
      {"the limit falls in the buffered tail flushed at close", 1100, 16, 4, 0},
      {"a limit of exactly the file size still succeeds", static_cast<rlim_t>(Bmp8FileSize(16, 4)),
       16, 4, 1},
  };
  for (const Case& c : cases) {
    for (const bool replace : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (replace ? ", replacing a file" : ", a new file"));
      ScratchDir dir;
      const fs::path old_file = dir.path() / "old.bmp";
      WriteAll(old_file, kOldContent);
      const fs::path target = replace ? old_file : dir.path() / "new.bmp";
      const IndexImage image = MakeImage(c.width, c.height);
      const auto before = Listing(dir.path());
      const std::string message = InChild([&]() -> std::string {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        rlimit limit{c.limit, c.limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "skip: cannot set a file-size limit";
        const int32_t result = Save(target, image);
        if (result != c.expected) return "result " + std::to_string(result);
        return "";
      });
      ReportChild(message);
      if (c.expected == 0) {
        EXPECT_EQ(CheckNothingLeft(dir.path(), before, old_file), "");
      } else {
        EXPECT_EQ(fs::file_size(target), Bmp8FileSize(c.width, c.height));
      }
    }
  }
}

TEST(BmpWriterFaults, FullDiskPartWayFails) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  struct Case {
    const char* name;
    bool fill_first;  // fill the disk to the last byte before saving
    int32_t width, height;
    int32_t expected;
  } const cases[] = {
      {"the disk fills up inside the pixel rows", false, 300, 300, 0},
      {"a full disk fails the buffered tail at close", true, 16, 4, 0},
      {"a small file on the same disk is written", false, 16, 4, 1},
  };
  for (const Case& c : cases) {
    for (const bool replace : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (replace ? ", replacing a file" : ", a new file"));
      ScratchDir dir;
      const IndexImage image = MakeImage(c.width, c.height);
      ReportChild(InChild([&]() -> std::string {
        const std::string mounted = MountPrivateTmpfs(dir.path(), "size=64k,mode=0755");
        if (!mounted.empty()) return mounted;
        const fs::path old_file = dir.path() / "old.bmp";
        WriteAll(old_file, kOldContent);
        if (c.fill_first) FillDisk(dir.path() / "filler");
        const fs::path target = replace ? old_file : dir.path() / "new.bmp";
        const auto before = Listing(dir.path());
        const int32_t result = Save(target, image);
        if (result != c.expected) return "result " + std::to_string(result);
        if (result == 0) return CheckNothingLeft(dir.path(), before, old_file);
        std::error_code error;
        if (fs::file_size(target, error) != Bmp8FileSize(c.width, c.height))
          return "wrong file size";
        return "";
      }));
    }
  }
}

TEST(BmpWriterFaults, ReadOnlyDirectoryFails) {
  ScratchDir dir;
  const IndexImage image = MakeImage(7, 5);
  // Root ignores permission bits, so it gets a read-only mount instead.
  const bool as_root = geteuid() == 0;
  ReportChild(InChild([&]() -> std::string {
    const fs::path old_file = dir.path() / "old.bmp";
    if (as_root) {
      const std::string mounted = MountPrivateTmpfs(dir.path(), "size=64k,mode=0755");
      if (!mounted.empty()) return mounted;
      WriteAll(old_file, kOldContent);
      if (mount("tmpfs", dir.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k") != 0)
        return std::string("skip: cannot remount read-only: ") + std::strerror(errno);
    } else {
      WriteAll(old_file, kOldContent);
      if (chmod(dir.path().c_str(), 0555) != 0) return "skip: cannot make the folder read-only";
    }
    const auto before = Listing(dir.path());
    std::string problems;
    for (const fs::path& target : {old_file, dir.path() / "new.bmp"}) {
      const int32_t result = Save(target, image);
      if (result != 0)
        problems += target.filename().string() + ": result " + std::to_string(result) + "; ";
      const std::string left = CheckNothingLeft(dir.path(), before, old_file);
      if (!left.empty()) problems += target.filename().string() + ": " + left + "; ";
    }
    if (!as_root) chmod(dir.path().c_str(), 0755);
    return problems;
  }));
}

#endif  // !_WIN32

}  // namespace
