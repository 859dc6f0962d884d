// The restore archive: headers checked byte by byte, and the whole archive
// listed and unpacked by GNU tar and by bsdtar.
#include "host/restore_tar.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>

#include "host/tests/test_files.h"

namespace tovra::host::install {
namespace {

namespace fs = std::filesystem;
using testing_files::read_all;
using testing_files::sh;
using testing_files::temp_dir;
using testing_files::write_file;

// Each byte is derived from its index and the seed, so a run can be repeated and compared exactly.
// The i / 13 term breaks the 256-byte cycle of i * 31: bytes 512 apart differ by 39 or 40, so a
// swapped or repeated tar block shows up as a mismatch.
std::string pattern(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + i / 13) & 0xFF);
  return s;
}

// The explicit length keeps NUL bytes in the result, so comparisons also cover a field's
// terminator. The caller keeps offset + len inside the block.
std::string field(const std::uint8_t* h, std::size_t offset, std::size_t len) {
  return std::string(reinterpret_cast<const char*>(h + offset), len);
}

// The checksum as a reader computes it: the field counted as spaces.
unsigned checksum_of(const std::uint8_t* h) {
  // The eight spaces count for 256 in total, whatever the field holds, so the sum can be checked
  // against the header that stores it. Bytes are added unsigned, and the largest sum stays well
  // below 262144, the first value that needs a seventh octal digit.
  unsigned sum = 0;
  for (std::size_t i = 0; i < kTarBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  return sum;
}

// The backup, the archive and the unpack folders are siblings under one temporary folder, so no
// test packs its own output and one remove_all clears everything.
class RestoreTar : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = temp_dir(); }
  void TearDown() override { fs::remove_all(dir_); }

  // Only a path: nothing exists there until a test writes into it, which lets each test choose
  // which parts of a backup are there.
  fs::path backup() const { return dir_ / "backup"; }

  // Writes the archive beside the backup and returns its path.
  fs::path write_archive(const std::vector<std::uint8_t>& bytes) const {
    const fs::path p = dir_ / "restore.tar";
    write_file(p, std::string(bytes.begin(), bytes.end()));
    return p;
  }

  fs::path dir_;
};

TEST(TarHeader, FieldsAndChecksum) {
  // Taken before the headers are built, because tar_header stamps them with the current time; the
  // check below allows 5 seconds of drift.
  const auto before = std::chrono::system_clock::now();
  const auto h = tar_header("files/", 0, '5', "0000700");
  // The size is an octal literal (342391 in decimal), so its digits reappear unchanged in the size
  // field, padded to 11 digits.
  const auto f = tar_header("tovra.db", 01234567, '0', "0000600");
  EXPECT_EQ(field(h.data(), 0, 7), std::string("files/\0", 7));
  EXPECT_EQ(field(h.data(), 100, 8), std::string("0000700\0", 8));
  EXPECT_EQ(field(f.data(), 100, 8), std::string("0000600\0", 8));
  // Owner and group are both 0. The literal is split after \0 because a digit right behind it
  // would be read as part of the octal escape; the magic and version check below is split for the
  // same reason.
  EXPECT_EQ(field(h.data(), 108, 16), std::string("0000000\0" "0000000\0", 16));
  EXPECT_EQ(field(f.data(), 124, 12), std::string("00001234567\0", 12));
  EXPECT_EQ(field(h.data(), 124, 12), std::string("00000000000\0", 12));
  const long mtime = std::stol(field(f.data(), 136, 11), nullptr, 8);
  EXPECT_NEAR(mtime, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count(), 5);
  // The time field is 11 octal digits from 136, so byte 147 is its closing NUL.
  EXPECT_EQ(h[147], 0);
  EXPECT_EQ(h[156], '5');
  EXPECT_EQ(f[156], '0');
  EXPECT_EQ(field(h.data(), 257, 8), std::string("ustar\0" "00", 8));
  for (const auto* hdr : {h.data(), f.data()}) {
    // The checksum field ends differently from the other numbers: six octal digits, a NUL, then a
    // space.
    EXPECT_EQ(hdr[154], 0);
    EXPECT_EQ(hdr[155], ' ');
    EXPECT_EQ(std::stoul(field(hdr, 148, 6), nullptr, 8), checksum_of(hdr));
    // Everything outside the listed fields stays zero.
    for (std::size_t i = 157; i < 257; ++i) EXPECT_EQ(hdr[i], 0) << i;
    // With no user or group name stored here, a listing has to show the numbers, hence the 0/0 in
    // the verbose listing test.
    for (std::size_t i = 265; i < kTarBlock; ++i) EXPECT_EQ(hdr[i], 0) << i;
  }
}

TEST(TarFile, PaddingAndRefusedNames) {
  std::vector<std::uint8_t> archive;
  const std::vector<std::uint8_t> data(1024, 'x');
  ASSERT_TRUE(add_tar_file(archive, "exact", data).ok());
  EXPECT_EQ(archive.size(), 512u + 1024u);  // a whole number of blocks: no padding
  ASSERT_TRUE(add_tar_file(archive, "one", std::vector<std::uint8_t>(1, 'y')).ok());
  // One byte of data still takes a whole block, after a header block of its own.
  EXPECT_EQ(archive.size(), 512u + 1024u + 512u + 512u);

  // The name field is 100 bytes and keeps a closing NUL, so 99 characters is the longest name that
  // fits.
  const std::string name99(99, 'n');
  EXPECT_TRUE(add_tar_file(archive, name99, {}).ok());
  const std::size_t size = archive.size();
  const std::string name100(100, 'n');
  auto refused = add_tar_file(archive, name100, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full(), "name too long for the archive: " + name100);
  // A refused name adds nothing, not even a header, so the archive built so far stays usable.
  EXPECT_EQ(archive.size(), size);
}

TEST_F(RestoreTar, OnlyTheDatabase) {
  write_file(backup() / "database" / "latest.db", pattern(700, 1));
  auto tar = build_restore_tar(backup());
  ASSERT_TRUE(tar.ok()) << tar.error().full();
  // A header block, 700 bytes rounded up to 1024, and the two zero blocks that end a tar archive.
  // The absent identity and files folders are no error and leave no entries.
  EXPECT_EQ(tar->size(), 512u + 1024u + 1024u);
  EXPECT_EQ(field(tar->data(), 0, 9), std::string("tovra.db\0", 9));
  EXPECT_EQ(field(tar->data(), 512, 700), pattern(700, 1));
  // From byte 1212 on there are 324 bytes of padding and the 1024-byte end mark, all zero.
  for (std::size_t i = 512 + 700; i < tar->size(); ++i) ASSERT_EQ((*tar)[i], 0) << i;
}

TEST_F(RestoreTar, DatabaseOf1024BytesIsUnpadded) {
  write_file(backup() / "database" / "latest.db", pattern(1024, 2));
  auto tar = build_restore_tar(backup());
  ASSERT_TRUE(tar.ok());
  // The same total as for 700 bytes: 1024 fills its two blocks exactly, and one block more here
  // would mean needless padding.
  EXPECT_EQ(tar->size(), 512u + 1024u + 1024u);
}

TEST_F(RestoreTar, MissingDatabaseIsNotABackup) {
  fs::create_directories(backup() / "database" / "latest.db");  // a folder, not a file
  auto tar = build_restore_tar(backup());
  ASSERT_FALSE(tar.ok());
  EXPECT_EQ(tar.error().full(),
            backup().string() + " isn't a Tovra server backup (it has no database/latest.db).");
}

// The stored files fixture: only exact 32-digit hex names of regular files.
TEST_F(RestoreTar, StandardTarProgramsListAndUnpackIt) {
  // Hex digits of either case are accepted in a stored file's name, so there is one name of each.
  const std::string lower = "0123456789abcdef0123456789abcdef";
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789";
  write_file(backup() / "database" / "latest.db", pattern(5000, 3));
  write_file(backup() / "identity" / "server-cert.der", pattern(300, 4));
  write_file(backup() / "identity" / "server-key.der", pattern(48, 5));
  write_file(backup() / "files" / lower, pattern(513, 6));
  write_file(backup() / "files" / upper, "");
  write_file(backup() / "files" / "notes.txt", "not stored");
  write_file(backup() / "files" / lower.substr(1), "31 digits");
  // A proper name isn't enough: this one is a folder, so it must stay out of the archive, like the
  // two badly named files above and server.json below.
  fs::create_directories(backup() / "files" / "fedcba9876543210fedcba9876543210");
  write_file(backup() / "server.json", "{}");

  auto tar = build_restore_tar(backup());
  ASSERT_TRUE(tar.ok()) << tar.error().full();
  const fs::path archive = write_archive(*tar);

  // The order matters, since the listings are compared as whole texts. The files/ entry comes
  // before what it holds, so unpacking makes the folder first.
  std::vector<std::string> expected = {"tovra.db", "server-cert.der", "server-key.der", "files/"};
  // A directory iterator promises no sorted order, so the expected names are gathered by walking
  // the same unchanged folder instead of being written out in a fixed order.
  for (const auto& e : fs::directory_iterator(backup() / "files")) {
    const auto name = e.path().filename().string();
    if (name == lower || name == upper) expected.push_back("files/" + name);
  }
  std::string listing;
  for (const auto& e : expected) listing += e + "\n";
  EXPECT_EQ(sh(fmt::format("tar -tf '{}'", archive.string())), listing);
  EXPECT_EQ(sh(fmt::format("bsdtar -tf '{}'", archive.string())), listing);
  // GNU tar's verbose listing: modes and types as written.
  const std::string verbose = sh(fmt::format("tar -tvf '{}'", archive.string()));
  std::size_t at = 0;
  for (const auto& e : expected) {
    const std::size_t nl = verbose.find('\n', at);
    ASSERT_NE(nl, std::string::npos) << verbose;
    const std::string line = verbose.substr(at, nl - at);
    // Fifteen characters cover the type and permissions (10), a space, and the owner and group
    // with the space after them (4).
    EXPECT_EQ(line.substr(0, 15), e == "files/" ? "drwx------ 0/0 " : "-rw------- 0/0 ") << line;
    at = nl + 1;
  }

  for (const char* program : {"tar", "bsdtar"}) {
    const fs::path out = dir_ / program;
    fs::create_directories(out);
    sh(fmt::format("{} -xf '{}' -C '{}' 2>&1", program, archive.string(), out.string()));
    EXPECT_EQ(read_all(out / "tovra.db"), pattern(5000, 3)) << program;
    EXPECT_EQ(read_all(out / "server-cert.der"), pattern(300, 4)) << program;
    EXPECT_EQ(read_all(out / "server-key.der"), pattern(48, 5)) << program;
    EXPECT_EQ(read_all(out / "files" / lower), pattern(513, 6)) << program;
    // An empty file has no content to compare, so its presence is checked instead.
    EXPECT_TRUE(fs::is_regular_file(out / "files" / upper)) << program;
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(out)) ++count;
    // The count catches extras that the checks by name would miss, such as notes.txt.
    EXPECT_EQ(count, 6u) << program;  // 3 files, files/, 2 stored files
  }
}

TEST_F(RestoreTar, EmptyFilesFolderStillGivesItsEntry) {
  write_file(backup() / "database" / "latest.db", "db");
  fs::create_directories(backup() / "files");
  auto tar = build_restore_tar(backup());
  ASSERT_TRUE(tar.ok());
  // An existing but empty folder is still listed, while a backup without the folder gets no files/
  // entry.
  EXPECT_EQ(sh(fmt::format("bsdtar -tf '{}'", write_archive(*tar).string())), "tovra.db\nfiles/\n");
}

TEST_F(RestoreTar, LinksToStoredFilesAreFollowed) {
  const std::string name = "00000000000000000000000000000001";
  write_file(backup() / "database" / "latest.db", "db");
  // The link's target lies outside the backup, so the bytes can only arrive by following the link.
  write_file(dir_ / "elsewhere", "linked bytes");
  fs::create_directories(backup() / "files");
  fs::create_symlink(dir_ / "elsewhere", backup() / "files" / name);
  auto tar = build_restore_tar(backup());
  ASSERT_TRUE(tar.ok());
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  sh(fmt::format("tar -xf '{}' -C '{}'", write_archive(*tar).string(), out.string()));
  EXPECT_FALSE(fs::is_symlink(out / "files" / name));
  EXPECT_EQ(read_all(out / "files" / name), "linked bytes");
}

// A sparse file of 8 GiB: the size field can't hold it, and reading it would
// take 8 GiB of memory. It is refused from its size alone.
TEST_F(RestoreTar, FileOf8GiBIsRefusedUnread) {
  write_file(backup() / "database" / "latest.db", "db");
  fs::create_directories(backup() / "files");
  const fs::path big = backup() / "files" / "ffffffffffffffffffffffffffffffff";
  write_file(big, "");
  // The limit itself is the first refused size: 11 octal digits end at 8589934591, one byte below
  // 8 GiB. Resizing an empty file sets the size without writing the data.
  fs::resize_file(big, kTarSizeLimit);
  auto tar = build_restore_tar(backup());
  ASSERT_FALSE(tar.ok());
  EXPECT_EQ(tar.error().full(), "A file in this backup is too large to restore (over 8 GB).");

  // With the stored file gone, the second refusal can only come from the database, so the limit is
  // shown to hold for both.
  fs::remove(big);
  fs::resize_file(backup() / "database" / "latest.db", kTarSizeLimit);
  tar = build_restore_tar(backup());
  ASSERT_FALSE(tar.ok());
  EXPECT_EQ(tar.error().full(), "A file in this backup is too large to restore (over 8 GB).");
}

}  // namespace
}  // namespace tovra::host::install
