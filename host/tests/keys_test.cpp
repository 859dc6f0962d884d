// The program's own SSH key, droplet host keys and the default key path,
// checked against OpenSSH's own ssh-keygen.
#include "host/keys.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/ssh_connect.h"
#include "host/tests/test_files.h"

namespace tovra::host::keys {
namespace {

namespace fs = std::filesystem;

using testing_files::read_all;
using testing_files::temp_dir;

using testing_files::sh;

// Returns the permission bits along with the setuid, setgid and sticky bits; the mask removes the
// file type that st_mode also holds.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Each test works in a temporary folder of its own, which is removed afterwards with everything in
// it.
class Keys : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = temp_dir(); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Keys, OwnKeyIsMadeOnceAndReadsBackInOpenSsh) {
  ::umask(022);
  // The data folder does not exist yet, so the call has to make it and the ssh folder inside. The
  // mask set above removes write access for group and others, which fits the 0644 expected of the
  // public file; the private one must be 0600.
  auto first = load_or_create_own_key(dir_ / "data");
  ASSERT_TRUE(first.ok()) << first.error().full();
  const fs::path key = dir_ / "data" / "ssh" / "tovra_ed25519";
  EXPECT_EQ(first->path, key);
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(mode_of(key.string() + ".pub"), 0644u);
  EXPECT_EQ(first->public_line.rfind("ssh-ed25519 ", 0), 0u);
  EXPECT_EQ(first->public_line.substr(first->public_line.size() - 6), " tovra");
  EXPECT_EQ(read_all(key.string() + ".pub"), first->public_line + "\n");
  // ssh-keygen works out the public line from the private file alone, so a match shows that the
  // two files belong together and that the comment is stored in the private one as well.
  EXPECT_EQ(sh("ssh-keygen -y -f " + key.string()), first->public_line + "\n");

  const std::string text = read_all(key);
  auto second = load_or_create_own_key(dir_ / "data");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->public_line, first->public_line);
  EXPECT_EQ(read_all(key), text);
  // Zero means equal; this mode compares the private parts too, so the second call must have
  // loaded the stored key, not made a new one.
  EXPECT_EQ(ssh_key_cmp(first->key.get(), second->key.get(), SSH_KEY_CMP_PRIVATE), 0);
}

TEST_F(Keys, GarbageIsKeptAndReported) {
  const fs::path key = dir_ / "ssh" / "tovra_ed25519";
  fs::create_directories(key.parent_path());
  std::ofstream(key) << "garbage\n";
  auto r = load_or_create_own_key(dir_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), fmt::format("reading {}", key.string()));
  // A file that can't be read as a key is left as it was, never replaced by a new key, and no
  // public file appears beside it.
  EXPECT_EQ(read_all(key), "garbage\n");
  EXPECT_FALSE(fs::exists(key.string() + ".pub"));
}

TEST_F(Keys, UnreadableKeyCreatesNothing) {
  const fs::path key = dir_ / "ssh" / "tovra_ed25519";
  fs::create_directories(key);  // a folder in its place
  auto r = load_or_create_own_key(dir_);
  ASSERT_FALSE(r.ok());
  // Only the start of the text is compared, so more may follow the path.
  EXPECT_EQ(r.error().text().rfind(fmt::format("reading {}", key.string()), 0), 0u) << r.error().full();
}

TEST_F(Keys, DropletHostKeyMatchesSshKeygen) {
  auto a = new_droplet_host_key();
  auto b = new_droplet_host_key();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->fingerprint, b->fingerprint);
  EXPECT_EQ(a->fingerprint.rfind("SHA256:", 0), 0u);
  // Seven characters for "SHA256:" and 43 for the digest: 32 bytes are 256 bits, which at 6 bits a
  // character need 43 when the padding is left off.
  EXPECT_EQ(a->fingerprint.size(), 7u + 43u);
  // "ssh-ed25519 " is 12 characters long, so the search starts at the key data; another blank from
  // there on would begin a comment.
  EXPECT_EQ(a->public_line.find(' ', 12), std::string::npos) << "no comment";

  const fs::path file = dir_ / "host_key";
  // write_key_file takes raw bytes, hence the cast. The new file has to be closed to other users,
  // because ssh-keygen refuses private keys that others can read.
  ASSERT_TRUE(write_key_file(file, std::span(reinterpret_cast<const std::uint8_t*>(a->private_key.reveal().data()),
                                             a->private_key.reveal().size()))
                  .ok());
  EXPECT_EQ(mode_of(file), 0600u);
  std::istringstream lf(sh("ssh-keygen -lf " + file.string()));
  std::string bits, fp;
  // The listing starts with the key size, then the fingerprint; the rest of the line is not
  // needed.
  lf >> bits >> fp;
  EXPECT_EQ(fp, a->fingerprint);
  EXPECT_EQ(sh("ssh-keygen -y -f " + file.string()), a->public_line + "\n");

  // The same key through libssh: the fingerprint a login would see.
  ssh_key parsed = nullptr;
  ASSERT_EQ(ssh_pki_import_privkey_base64(a->private_key.reveal().c_str(), nullptr, nullptr, nullptr, &parsed), SSH_OK);
  EXPECT_EQ(ssh::fingerprint(parsed), a->fingerprint);
  // The imported key is a separate object that libssh allocated for the test, so the test frees
  // it.
  ssh_key_free(parsed);
}

TEST_F(Keys, WriteKeyFileKeepsAnExistingMode) {
  const fs::path file = dir_ / "f";
  std::ofstream(file) << "old old old";
  fs::permissions(file, fs::perms(0640));
  const std::string text = "new";
  ASSERT_TRUE(write_key_file(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())).ok());
  // The new text is shorter than the old one, so this also shows that nothing of the old contents
  // is left behind it.
  EXPECT_EQ(read_all(file), "new");
  EXPECT_EQ(mode_of(file), 0640u);
  // The parent folder is missing. It is not created; the call fails and names the path.
  auto r = write_key_file(dir_ / "no" / "f", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), fmt::format("writing {}", (dir_ / "no" / "f").string()));
}

TEST_F(Keys, DefaultKeyPathOrder) {
  const char* old_home = std::getenv("HOME");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv
  // changes the variable.
  const std::string saved = old_home ? old_home : "";
  const fs::path ssh_dir = dir_ / ".ssh";
  fs::create_directories(ssh_dir / "id_ed25519");  // a folder: skipped
  std::ofstream(ssh_dir / "id_rsa") << "x";
  std::ofstream(ssh_dir / "id_ecdsa") << "x";
  ::setenv("HOME", dir_.c_str(), 1);
  // id_ed25519 is a folder and doesn't count as a key. Of the two files left, id_ecdsa is chosen
  // over id_rsa, although id_rsa was written first.
  EXPECT_EQ(default_key_path(), ssh_dir / "id_ecdsa");
  ::unsetenv("HOME");
  ::setenv("USERPROFILE", dir_.c_str(), 1);
  // With HOME unset, USERPROFILE takes its place; with neither of them there is no default path.
  EXPECT_EQ(default_key_path(), ssh_dir / "id_ecdsa");
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(default_key_path(), std::nullopt);
  // The environment belongs to the whole process, so later tests would otherwise run without HOME.
  if (old_home) ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace tovra::host::keys
