// The BMP writer under file-system faults: a full disk or a file-size limit
// part-way, a read-only directory, a directory or an invalid UTF-16 name as the
// path. Each must fail with 0, leave no file behind and keep an existing file.
// And what a save means beside the plain replace: links written through,
// FIFOs and devices written directly, hard links, a directory that takes no
// new file, and a process killed part-way.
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

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

#ifdef _WIN32
// A device is written through, not replaced: the null device takes the file.
TEST(BmpWriterSpecialFiles, DeviceIsWrittenDirectly) {
  EXPECT_EQ(Save(std::u16string(u"NUL"), MakeImage(9, 4)), 1);
}

// Run by KillDuringTheWriteLeavesNothing in a process of its own: saves a
// large file at the path MQX_KILL_TARGET names, again and again, until killed.
TEST(BmpWriterFaults, DISABLED_SaveUntilKilled) {
  const wchar_t* target = _wgetenv(L"MQX_KILL_TARGET");
  if (target == nullptr) GTEST_SKIP() << "only run by KillDuringTheWriteLeavesNothing";
  const IndexImage image = MakeImage(8192, 4096);
  for (;;) Save(fs::path(target), image);
}

// A process killed at any moment of its saves leaves nothing behind: its
// temporary file is deleted when closed, from its creation on, and is linked
// over the target before the close. Killed as soon as the temporary is
// there, and later, into the write and the link of that save or the next.
TEST(BmpWriterFaults, KillDuringTheWriteLeavesNothing) {
  for (const DWORD delay : {0u, 20u, 70u}) {
    SCOPED_TRACE("killed " + std::to_string(delay) + " ms after its temporary appeared");
    ScratchDir dir;
    const fs::path old_file = dir.path() / "old.bmp";
    WriteAll(old_file, kOldContent);
    auto temporaries = [&] {
      int count = 0;
      for (const std::string& name : Listing(dir.path())) count += name.rfind(".mqx", 0) == 0;
      return count;
    };
    // The same program with the same arguments (a suite run at a forced
    // level keeps its level), running just the saving test.
    std::wstring command = std::wstring(GetCommandLineW()) +
                           L" --gtest_filter=BmpWriterFaults.DISABLED_SaveUntilKilled"
                           L" --gtest_also_run_disabled_tests";
    ASSERT_TRUE(SetEnvironmentVariableW(L"MQX_KILL_TARGET", old_file.wstring().c_str()));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableW(L"MQX_KILL_TARGET", nullptr);
    ASSERT_TRUE(started);
    bool seen = false;
    for (int i = 0; i < 30000 && !seen; ++i) {
      seen = temporaries() > 0;
      if (!seen && WaitForSingleObject(child.hProcess, 1) == WAIT_OBJECT_0) break;
    }
    if (seen) Sleep(delay);
    TerminateProcess(child.hProcess, 9);
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    ASSERT_TRUE(seen) << "the child never began a save";
    // The system closes a killed process's handles a moment after it ends.
    for (int i = 0; i < 2000 && temporaries() > 0; ++i) Sleep(1);
    std::string sizes;
    for (const std::string& name : Listing(dir.path()))
      sizes += name + ": " + std::to_string(fs::file_size(dir.path() / name)) + " bytes; ";
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"old.bmp"}) << sizes;
    const std::string bytes = ReadAll(old_file);
    EXPECT_TRUE(bytes == kOldContent || bytes.size() == Bmp8FileSize(8192, 4096)) << sizes;
  }
}

// A symbolic link is written through to its target, which is replaced.
TEST(BmpWriterLinks, SymbolicLinkIsWrittenThrough) {
  ScratchDir dir;
  fs::create_directory(dir.path() / "sub");
  const fs::path target = dir.path() / "sub" / "target.bmp", link = dir.path() / "link.bmp";
  WriteAll(target, kOldContent);
  auto isLink = [&] {
    const DWORD attributes = GetFileAttributesW(link.wstring().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  };
  // Some systems (Wine among them) report success and make no link.
  if (!CreateSymbolicLinkW(link.wstring().c_str(), L"sub\\target.bmp", 0) || !isLink())
    GTEST_SKIP() << "symbolic links cannot be made here";
  const IndexImage image = MakeImage(6, 3);
  ASSERT_EQ(Save(link, image), 1);
  EXPECT_TRUE(isLink());
  EXPECT_EQ(ReadAll(target).size(), Bmp8FileSize(6, 3));
  EXPECT_EQ(Listing(dir.path() / "sub"), std::set<std::string>{"target.bmp"});
}
#endif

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
      // Read-only too: a writable file there is rewritten in place (see
      // WritableFileInClosedDirectoryIsRewrittenInPlace).
      WriteAll(old_file, kOldContent);
      chmod(old_file.c_str(), 0444);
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

// The file a saved BMP of image must be: its size and signature.
bool IsBmpOf(const fs::path& file, const IndexImage& image) {
  const std::string bytes = ReadAll(file);
  return bytes.size() == Bmp8FileSize(image.width, image.height) && bytes.rfind("BM", 0) == 0;
}

ino_t Inode(const fs::path& file) {
  struct stat st;
  return lstat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Whether dir takes unnamed temporary files, which a kill cannot leave behind.
bool TakesUnnamedFiles(const fs::path& dir) {
#if defined(O_TMPFILE)
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
#else
  return false;
#endif
}

TEST(BmpWriterLinks, SymbolicLinkIsWrittenThrough) {
  struct Case {
    const char* name;
    const char* link;    // the link's contents; "@" stands for the scratch folder
    const char* target;  // where the file lands, under the scratch folder
    bool target_exists;
    bool chain;  // through a second link pointing at the first
  } const cases[] = {
      {"a relative link into another folder", "sub/target.bmp", "sub/target.bmp", true, false},
      {"an absolute link", "@/sub/target.bmp", "sub/target.bmp", true, false},
      {"a link to a link", "sub/target.bmp", "sub/target.bmp", true, true},
      {"a dangling relative link", "sub/new.bmp", "sub/new.bmp", false, false},
      {"a dangling absolute link", "@/sub/new.bmp", "sub/new.bmp", false, false},
      {"a dangling link to a link", "sub/new.bmp", "sub/new.bmp", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    fs::create_directory(dir.path() / "sub");
    const fs::path target = dir.path() / c.target;
    if (c.target_exists) {
      WriteAll(target, kOldContent);
      chmod(target.c_str(), 0640);
    }
    std::string contents = c.link;
    if (contents[0] == '@') contents = dir.path().string() + contents.substr(1);
    ASSERT_EQ(symlink(contents.c_str(), (dir.path() / "link.bmp").c_str()), 0);
    fs::path saved = dir.path() / "link.bmp";
    if (c.chain) {
      ASSERT_EQ(symlink("link.bmp", (dir.path() / "outer.bmp").c_str()), 0);
      saved = dir.path() / "outer.bmp";
    }
    const auto top = Listing(dir.path());
    const ino_t old_inode = Inode(target);
    const IndexImage image = MakeImage(6, 3);

    ASSERT_EQ(Save(saved, image), 1);
    // The links stay links with their contents; the target is replaced in
    // its own folder, and nothing else appears in either.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.bmp"));
    EXPECT_EQ(fs::read_symlink(dir.path() / "link.bmp").string(), contents);
    if (c.chain) {
      EXPECT_TRUE(fs::is_symlink(saved));
    }
    EXPECT_EQ(Listing(dir.path()), top);
    EXPECT_EQ(Listing(dir.path() / "sub"), std::set<std::string>{target.filename().string()});
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_TRUE(IsBmpOf(target, image));
    if (c.target_exists) {
      EXPECT_NE(Inode(target), old_inode) << "rewritten in place instead of replaced";
      EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, static_cast<fs::perms>(0640));
    }
  }
}

TEST(BmpWriterLinks, LinkLoopFails) {
  ScratchDir dir;
  ASSERT_EQ(symlink("b.bmp", (dir.path() / "a.bmp").c_str()), 0);
  ASSERT_EQ(symlink("a.bmp", (dir.path() / "b.bmp").c_str()), 0);
  const auto before = Listing(dir.path());
  EXPECT_EQ(Save(dir.path() / "a.bmp", MakeImage(2, 2)), 0);
  EXPECT_EQ(Listing(dir.path()), before);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "a.bmp"));
}

// A second name of the replaced file keeps the old contents: the replace
// makes a new file, as any atomic replace does.
TEST(BmpWriterLinks, HardLinkKeepsTheOldContents) {
  ScratchDir dir;
  const fs::path first = dir.path() / "first.bmp", second = dir.path() / "second.bmp";
  WriteAll(first, kOldContent);
  ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
  const IndexImage image = MakeImage(5, 5);
  ASSERT_EQ(Save(first, image), 1);
  EXPECT_TRUE(IsBmpOf(first, image));
  EXPECT_EQ(ReadAll(second), kOldContent);
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"first.bmp", "second.bmp"}));
}

TEST(BmpWriterSpecialFiles, FifoIsWrittenDirectly) {
  ScratchDir dir;
  const fs::path fifo = dir.path() / "pipe.bmp";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reading end is open before the save (so that its open does not
  // wait) and the file fits the pipe's buffer, so nothing can block.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const IndexImage image = MakeImage(33, 17);
  EXPECT_EQ(Save(fifo, image), 1);
  std::string received;
  char chunk[4096];
  for (ssize_t n; (n = read(reader, chunk, sizeof chunk)) > 0;) received.append(chunk, n);
  close(reader);
  EXPECT_EQ(received.size(), Bmp8FileSize(image.width, image.height));
  EXPECT_EQ(received.rfind("BM", 0), 0u);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"pipe.bmp"});
}

// A link to a pipe that only the kernel can follow, as /dev/stdout is when
// the output goes to a pipe: the pipe is written, not a file made.
TEST(BmpWriterSpecialFiles, LinkToAPipeThroughProcIsWrittenDirectly) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string self = "/proc/self/fd/" + std::to_string(ends[1]);
  if (access(self.c_str(), W_OK) != 0) {
    close(ends[0]);
    close(ends[1]);
    GTEST_SKIP() << "no /proc/self/fd here";
  }
  ScratchDir dir;
  ASSERT_EQ(symlink(self.c_str(), (dir.path() / "stdout.bmp").c_str()), 0);
  const IndexImage image = MakeImage(20, 10);
  EXPECT_EQ(Save(dir.path() / "stdout.bmp", image), 1);
  close(ends[1]);
  std::string received;
  char chunk[4096];
  for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) received.append(chunk, n);
  close(ends[0]);
  EXPECT_EQ(received.size(), Bmp8FileSize(image.width, image.height));
  EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"stdout.bmp"});
  EXPECT_TRUE(fs::is_symlink(dir.path() / "stdout.bmp"));
}

// A device node of its own in the scratch folder (the null device's numbers),
// never one under /dev: written through, and still a device afterwards.
TEST(BmpWriterSpecialFiles, DeviceIsWrittenDirectly) {
  ScratchDir dir;
  const fs::path node = dir.path() / "null.bmp";
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "mknod is not permitted here: " << std::strerror(errno);
  const int probe = open(node.c_str(), O_WRONLY);
  if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened here: " << std::strerror(errno);
  close(probe);
  ASSERT_EQ(Save(node, MakeImage(9, 4)), 1);
  struct stat st;
  ASSERT_EQ(lstat(node.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(1, 3));
  EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"null.bmp"});
}

// Drops to an unprivileged user for the rest of the (child) process, so that
// permission bits apply; a non-root process already is one.
std::string BecomeUnprivileged() {
  if (geteuid() != 0) return "";
  const gid_t nogroup = 65534;
  const uid_t nobody = 65534;
  if (setgroups(0, nullptr) != 0 || setresgid(nogroup, nogroup, nogroup) != 0 ||
      setresuid(nobody, nobody, nobody) != 0)
    return std::string("skip: cannot drop privileges: ") + std::strerror(errno);
  return "";
}

// A file the caller may write in a directory that takes no new file from it
// is rewritten in place: the same inode, the same mode, no temporary left.
// A new file there, or a file it may not write, still fails.
TEST(BmpWriterPermissions, WritableFileInClosedDirectoryIsRewrittenInPlace) {
  const bool as_root = geteuid() == 0;
  struct Case {
    const char* name;
    mode_t dir_mode;
    bool needs_root;  // the file must belong to another user than the writer
  } const cases[] = {
      {"a 0666 file in a 0555 folder", 0555, false},
      {"another user's 0666 file in a sticky 1777 folder", 01777, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !as_root) {
      std::printf("skipped (%s): needs root to own a file for another user\n", c.name);
      continue;
    }
    ScratchDir dir;
    const fs::path file = dir.path() / "open.bmp", closed = dir.path() / "closed.bmp";
    WriteAll(file, kOldContent);
    WriteAll(closed, kOldContent);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(chmod(closed.c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), c.dir_mode), 0);
    const ino_t inode = Inode(file);
    const IndexImage image = MakeImage(10, 6);
    const auto before = Listing(dir.path());
    ReportChild(InChild([&]() -> std::string {
      const std::string dropped = BecomeUnprivileged();
      if (!dropped.empty()) return dropped;
      std::string problems;
      if (Save(file, image) != 1) problems += "the writable file was not saved; ";
      if (c.dir_mode == 0555 && Save(dir.path() / "new.bmp", image) != 0)
        problems += "a new file in the closed folder was saved; ";
      if (Save(closed, image) != 0) problems += "a read-only file was saved; ";
      return problems;
    }));
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(Listing(dir.path()), before);
    EXPECT_TRUE(IsBmpOf(file, image));
    EXPECT_EQ(Inode(file), inode);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, static_cast<fs::perms>(0666));
    EXPECT_EQ(ReadAll(closed), kOldContent);
  }
}

// A folder the writer may add to but not list (write and search only) still
// takes new files and replacements, with nothing left beside them.
TEST(BmpWriterPermissions, UnlistableDirectoryTakesSaves) {
  ScratchDir dir;
  const fs::path old_file = dir.path() / "old.bmp", new_file = dir.path() / "new.bmp";
  WriteAll(old_file, kOldContent);
  ASSERT_EQ(chmod(old_file.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0333), 0);
  const IndexImage image = MakeImage(7, 3);
  ReportChild(InChild([&]() -> std::string {
    const std::string dropped = BecomeUnprivileged();
    if (!dropped.empty()) return dropped;
    std::string problems;
    if (Save(old_file, image) != 1) problems += "the file was not replaced; ";
    if (Save(new_file, image) != 1) problems += "the new file was not saved; ";
    return problems;
  }));
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"new.bmp", "old.bmp"}));
  EXPECT_TRUE(IsBmpOf(old_file, image));
  EXPECT_TRUE(IsBmpOf(new_file, image));
}

// A process killed part-way through its save (by the file-size limit's
// SIGXFSZ) leaves nothing behind: the data went to an unnamed file.
TEST(BmpWriterFaults, KillDuringTheWriteLeavesNothing) {
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "replacing a file" : "a new file");
    ScratchDir dir;
    if (!TakesUnnamedFiles(dir.path())) GTEST_SKIP() << "no unnamed temporary files here";
    const fs::path old_file = dir.path() / "old.bmp";
    WriteAll(old_file, kOldContent);
    const fs::path target = replace ? old_file : dir.path() / "new.bmp";
    const IndexImage image = MakeImage(200, 100);
    const auto before = Listing(dir.path());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_DFL);
      rlimit limit{8192, 8192};
      setrlimit(RLIMIT_FSIZE, &limit);
      Save(target, image);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save was not killed part-way";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(CheckNothingLeft(dir.path(), before, old_file), "");
  }
}

#endif  // !_WIN32

}  // namespace
