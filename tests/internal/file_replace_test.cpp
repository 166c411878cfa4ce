// The BMP writer where no unnamed temporary file can be had: the named
// temporary beside the target replaces it just the same, and a failure
// part-way removes it.
#if !defined(_WIN32)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bitmap/file_posix.h"
#include "mqxReduce.h"

namespace fs = std::filesystem;

namespace {

// Named temporaries for the length of a test.
struct NamedTemporaries {
  NamedTemporaries() { mqx::testing::RefuseUnnamedTemporary(true); }
  // Runs on an early return from a failed ASSERT as well, so the refusal does not reach later
  // tests.
  ~NamedTemporaries() { mqx::testing::RefuseUnnamedTemporary(false); }
};

fs::path MakeScratchDir() {
  std::random_device seed;
  for (;;) {
    const fs::path dir = fs::temp_directory_path() / ("mqx_named_temp_" + std::to_string(seed()));
    // create_directory returns false when the name is taken, so the loop draws another and the
    // test starts in an empty directory of its own.
    if (fs::create_directory(dir)) return dir;
  }
}

std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int32_t Save(const fs::path& path, int32_t width, int32_t height) {
  // Rows are padded to four bytes: width 100 needs none, so 100 x 100 gives 10000 bytes.
  const std::vector<uint8_t> rows(static_cast<std::size_t>((width + 3) / 4 * 4) * height, 3);
  const std::vector<uint32_t> table(256, 0x123456);
  return VRAMSaveFileBMPW(path.u16string().c_str(), rows.data(), width, height, table.data(), 8);
}

TEST(NamedTemporary, ReplacesKeepingModeAndLinks) {
  NamedTemporaries named;
  const fs::path dir = MakeScratchDir();
  fs::create_directory(dir / "sub");
  std::ofstream(dir / "sub" / "old.bmp") << "old";
  // Set after creation, since the umask would filter a mode given at creation. Under the common
  // umask 022 a new file gets 0644, so a lost mode shows.
  chmod((dir / "sub" / "old.bmp").c_str(), 0604);
  fs::create_symlink("sub/old.bmp", dir / "link.bmp");
  EXPECT_EQ(Save(dir / "link.bmp", 8, 8), 1);
  EXPECT_TRUE(fs::is_symlink(dir / "link.bmp"));
  EXPECT_EQ(Listing(dir), (std::set<std::string>{"link.bmp", "sub"}));
  EXPECT_EQ(Listing(dir / "sub"), std::set<std::string>{"old.bmp"});
  // Headers of 14 + 40 bytes, 256 table entries of 4 bytes, and 8 rows of 8 bytes.
  EXPECT_EQ(fs::file_size(dir / "sub" / "old.bmp"), 54u + 1024 + 64);
  EXPECT_EQ(fs::status(dir / "sub" / "old.bmp").permissions() & fs::perms::mask,
            static_cast<fs::perms>(0604));
  fs::remove_all(dir);
}

TEST(NamedTemporary, FailurePartWayRemovesIt) {
  NamedTemporaries named;
  const fs::path dir = MakeScratchDir();
  std::ofstream(dir / "old.bmp") << "old";
  // The file size limit binds the whole process and a lowered hard limit cannot normally be raised
  // again, so only a child takes it on. It inherits the refusal of unnamed temporaries.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);  // the write past the limit fails with EFBIG instead
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Each file would take 54 + 1024 + 10000 = 11078 bytes, so the limit of 4096 strikes part-way
    // through.
    const bool refused =
        Save(dir / "old.bmp", 100, 100) == 0 && Save(dir / "new.bmp", 100, 100) == 0;
    // Leaves without running destructors or exit handlers, so the child neither continues the test
    // run nor reports results.
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save past the limit succeeded";
  EXPECT_EQ(Listing(dir), std::set<std::string>{"old.bmp"});
  EXPECT_EQ(ReadAll(dir / "old.bmp"), "old");
  fs::remove_all(dir);
}

// The kernel follows 40 links in a row and refuses the 41st: so does the
// writer, with the same errno, whichever temporary it takes.
TEST(FileReplace, FollowsLinkChainsAsFarAsTheKernel) {
  for (const bool named : {false, true}) {
    mqx::testing::RefuseUnnamedTemporary(named);
    const fs::path dir = MakeScratchDir();
    std::ofstream(dir / "file.bmp") << "old";
    std::string next = "file.bmp";
    for (int i = 40; i >= 1; --i) {
      fs::create_symlink(next, dir / ("l" + std::to_string(i)));
      next = "l" + std::to_string(i);
    }
    EXPECT_EQ(Save(dir / "l1", 8, 8), 1) << "named: " << named;
    EXPECT_EQ(fs::file_size(dir / "file.bmp"), 54u + 1024 + 64);
    EXPECT_TRUE(fs::is_symlink(dir / "l1"));
    fs::create_symlink("l1", dir / "l0");
    errno = 0;
    EXPECT_EQ(Save(dir / "l0", 8, 8), 0);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(Listing(dir).size(), 42u);  // nothing new beside the chain
    fs::remove_all(dir);
  }
  mqx::testing::RefuseUnnamedTemporary(false);
}

// Root replacing another user's setuid file must not leave a root-owned
// setuid file behind; the permission bits themselves stay.
TEST(FileReplace, ReplacementOfAnotherOwnerDropsSetIdAndSticky) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file another owner";
  for (const bool named : {false, true}) {
    mqx::testing::RefuseUnnamedTemporary(named);
    const fs::path dir = MakeScratchDir();
    const fs::path file = dir / "tool.bmp";
    std::ofstream(file) << "old";
    ASSERT_EQ(chown(file.c_str(), 12345, 12345), 0);
    ASSERT_EQ(chmod(file.c_str(), 07755), 0);
    EXPECT_EQ(Save(file, 8, 8), 1);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "named: " << named;
    EXPECT_EQ(st.st_uid, 0u);
    // The same owner keeps every bit.
    ASSERT_EQ(chmod(file.c_str(), 06755), 0);
    EXPECT_EQ(Save(file, 8, 8), 1);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 06755u);
    fs::remove_all(dir);
  }
  mqx::testing::RefuseUnnamedTemporary(false);
}

std::string TemporaryName(const char* target, unsigned number) {
  char name[64];
  mqx::PutTemporaryName(name, target, number);
  return name;
}

// Holds the file at path locked, as a writer at work holds its temporary.
struct LiveWriter {
  explicit LiveWriter(const fs::path& path) {
    std::ofstream(path) << "a save in progress";
    fd = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(flock(fd, LOCK_EX), 0);
  }
  ~LiveWriter() { close(fd); }
  int fd;
};

// A save killed between naming its temporary and the rename leaves it under
// one of the target's names; the next save of the target removes it, but
// never one that a live writer holds locked, another target's, nor a file
// that only looks alike.
TEST(FileReplace, NextSaveOfTheTargetRemovesWhatKilledSavesLeft) {
  for (const bool named : {false, true}) {
    mqx::testing::RefuseUnnamedTemporary(named);
    const fs::path dir = MakeScratchDir();
    std::ofstream(dir / TemporaryName("out.bmp", 0)) << "left by a killed save";
    std::ofstream(dir / TemporaryName("out.bmp", 5)) << "left while another save ran";
    std::ofstream(dir / TemporaryName("other.bmp", 0)) << "another target's";
    std::ofstream(dir / ".mqx-1f2e-00000000deadbeef.tmp") << "no name of a target";
    const std::set<std::string> others = {TemporaryName("other.bmp", 0),
                                          ".mqx-1f2e-00000000deadbeef.tmp", "out.bmp"};
    {
      const LiveWriter live(dir / TemporaryName("out.bmp", 1));
      EXPECT_EQ(Save(dir / "out.bmp", 8, 8), 1);
      std::set<std::string> expected = others;
      expected.insert(TemporaryName("out.bmp", 1));
      EXPECT_EQ(Listing(dir), expected) << "named: " << named;
    }
    EXPECT_EQ(Save(dir / "out.bmp", 8, 8), 1);
    EXPECT_EQ(Listing(dir), others) << "named: " << named;
    fs::remove_all(dir);
  }
  mqx::testing::RefuseUnnamedTemporary(false);
}

// With every name of the target held by live writers, a save takes a name
// of its own and still leaves nothing behind.
TEST(FileReplace, SavesPastTheTargetsNamesTakeNamesOfTheirOwn) {
  for (const bool named : {false, true}) {
    mqx::testing::RefuseUnnamedTemporary(named);
    const fs::path dir = MakeScratchDir();
    EXPECT_EQ(Save(dir / "out.bmp", 4, 4), 1);  // an existing target: a named temporary
    std::vector<std::unique_ptr<LiveWriter>> live;
    for (unsigned n = 0; n < mqx::TARGET_TEMPORARY_NAMES; ++n) {
      live.push_back(std::make_unique<LiveWriter>(dir / TemporaryName("out.bmp", n)));
    }
    const std::set<std::string> before = Listing(dir);
    EXPECT_EQ(Save(dir / "out.bmp", 8, 8), 1);
    EXPECT_EQ(ReadAll(dir / "out.bmp").size(), 54u + 1024u + 8u * 8u) << "named: " << named;
    EXPECT_EQ(Listing(dir), before) << "named: " << named;
    live.clear();
    fs::remove_all(dir);
  }
  mqx::testing::RefuseUnnamedTemporary(false);
}

}  // namespace
#endif
