/*
 * Tests wipe_file on real files in a temporary folder that is made for each test and removed
 * afterwards. To see what was written before the name vanished, a test opens the file first and
 * reads it back through that descriptor, since an unlinked file lives on while it is open. The
 * remaining cases cover paths that must lose their name without any overwriting.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/rules/wipe_file.h"

namespace fs = std::filesystem;
using namespace tovra;

namespace {

class WipeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "tovra-wipe-XXXXXX").string();
    // mkdtemp replaces the X characters inside templ itself, so the folder's real name can be read
    // from it afterwards.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, std::size_t size, char fill) {
    fs::path p = dir_ / name;
    // The stream is a temporary, so it is flushed and closed before the path is returned.
    std::ofstream(p, std::ios::binary) << std::string(size, fill);
    return p;
  }

  fs::path dir_;
};

// Reads the whole file behind an open descriptor (it survives the unlink).
std::string read_fd(int fd) {
  std::string out;
  char buf[8192];
  ::lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

}  // namespace

TEST_F(WipeFile, OverwritesWithZerosThenRemoves) {
  // The sizes sit around the 65536-byte piece: nothing, less than one, exactly one, one byte over,
  // and three pieces plus 3392 bytes.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537}, std::size_t{200000}}) {
    fs::path p = write("f" + std::to_string(size), size, 'x');
    int keep = ::open(p.c_str(), O_RDONLY);
    ASSERT_GE(keep, 0);
    hub::wipe_file(p);
    EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << size;
    std::string left = read_fd(keep);
    ::close(keep);
    EXPECT_EQ(left, std::string(size, '\0')) << size;
  }
}

TEST_F(WipeFile, MissingPathIsNoOp) {
  hub::wipe_file(dir_ / "nothing-here");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(WipeFile, SymbolicLinkIsRemovedTargetUntouched) {
  fs::path target = write("target", 70000, 't');
  fs::path link = dir_ / "planted";
  fs::create_symlink(target, link);
  hub::wipe_file(link);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  ASSERT_TRUE(fs::exists(target));
  std::ifstream in(target, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string(70000, 't'));

  // A dangling link goes as well.
  fs::path dangling = dir_ / "dangling";
  fs::create_symlink(dir_ / "gone", dangling);
  hub::wipe_file(dangling);
  // exists() on the path itself would follow the link and report false even if the link were still
  // there; symlink_status looks at the link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dangling)));
}

TEST_F(WipeFile, FifoIsRemovedWithoutBlocking) {
  fs::path fifo = dir_ / "fifo";
  // Nothing reads this FIFO, so a plain open for writing would wait for a reader and hang the
  // test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  hub::wipe_file(fifo);
  EXPECT_FALSE(fs::exists(fs::symlink_status(fifo)));
}

TEST_F(WipeFile, UnwritableFileIsRemovedWithoutOverwrite) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write a read-only file";
  fs::path p = write("ro", 100, 'r');
  // Deleting needs write permission on the folder, not on the file, so the unlink still works.
  fs::permissions(p, fs::perms::owner_read);
  int keep = ::open(p.c_str(), O_RDONLY);
  ASSERT_GE(keep, 0);
  hub::wipe_file(p);
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(read_fd(keep), std::string(100, 'r'));
  ::close(keep);
}
