/*
 * Checks that load_or_create_identity turns a folder's identity.key into a key, or into an error
 * whose text tells what went wrong. Each test works in a temporary folder of its own, prepares
 * what lies at identity.key or identity.tmp, calls the loader and then looks at both the result
 * and the disk. A key file that was there beforehand has to come out byte for byte as it went in,
 * whether it loaded or not. A new key is made only where the file is missing.
 */
#include "engine/identity_file.h"

#include <gtest/gtest.h>

#include "engine/tests/temp_dir.h"
#include "proto/base64.h"

namespace tovra::state {
namespace {

using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A fixed seed's 43-character text and the user id it gives.
const std::string kSeedText = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

std::string corrupted(const std::filesystem::path& dir) {
  return (dir / "identity.key").string() + " is corrupted; move it away to create a new identity";
}

TEST(IdentityFile, AcceptedSpellingsLoadTheSameUser) {
  std::array<std::uint8_t, 32> seed{};
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(i);
  const std::string want = crypto::identity_from_seed(seed).user_id();
  // Unpadded base64 of 32 bytes takes 43 characters, and exact padding would be a single "=". The
  // loader is also expected to take two, and white space on either side.
  for (const std::string& text : {kSeedText, kSeedText + "\n", kSeedText + "=", " \t" + kSeedText + "==\r\n"}) {
    TempDir tmp;
    write_file(tmp / "identity.key", text);
    auto key = load_or_create_identity(tmp.path());
    ASSERT_TRUE(key.ok()) << key.message();
    EXPECT_EQ(key->user_id(), want);
    // Loading must not rewrite an accepted spelling into the plain 43 characters.
    EXPECT_EQ(read_file(tmp / "identity.key"), text);
  }
}

TEST(IdentityFile, BadContentIsCorruptedAndUntouched) {
  // 42 characters hold 252 bits, which is 31 bytes with 4 bits left over, and 44 data characters
  // decode to 33 bytes. An empty file counts as corrupted, not as missing, so no new key replaces
  // it.
  const std::string bad[] = {
      kSeedText.substr(0, 42),   // 31 bytes and a bit
      kSeedText + "A",           // 44 data characters
      kSeedText.substr(0, 40) + "\xff\xfe\xfd",  // not UTF-8
      "",
      "not base64 at all!",
  };
  for (const std::string& text : bad) {
    TempDir tmp;
    write_file(tmp / "identity.key", text);
    auto key = load_or_create_identity(tmp.path());
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.message(), corrupted(tmp.path()));
    EXPECT_EQ(read_file(tmp / "identity.key"), text);
  }
}

TEST(IdentityFile, FolderInItsPlaceIsAReadingErrorNamingIt) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "identity.key");
  auto key = load_or_create_identity(tmp.path());
  ASSERT_FALSE(key.ok());
  // rfind with position 0 tests for a prefix; the text after the colon is not compared.
  EXPECT_EQ(key.message().rfind("reading " + (tmp / "identity.key").string() + ": ", 0), 0u) << key.message();
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "identity.key"));
}

TEST(IdentityFile, MissingKeyIsMadeAndLoadedAgain) {
  TempDir tmp;
  const auto dir = tmp / "new" / "home";
  auto made = load_or_create_identity(dir);
  ASSERT_TRUE(made.ok()) << made.message();
  const std::string text = read_file(dir / "identity.key");
  EXPECT_EQ(text.size(), 43u);
  EXPECT_TRUE(base64::decode_strict(text).ok());
  EXPECT_EQ(mode_of(dir / "identity.key"), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  // The temporary file used for writing must not be left beside the finished key.
  EXPECT_FALSE(std::filesystem::exists(dir / "identity.tmp"));

  auto again = load_or_create_identity(dir);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->user_id(), made->user_id());
  EXPECT_EQ(again->seed(), made->seed());
}

TEST(IdentityFile, WriteFailureIsReturned) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "identity.tmp" / "x");  // cannot be removed or created over
  auto key = load_or_create_identity(tmp.path());
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.message().rfind("writing " + (tmp / "identity.tmp").string() + ": ", 0), 0u) << key.message();
  EXPECT_FALSE(std::filesystem::exists(tmp / "identity.key"));
}

}  // namespace
}  // namespace tovra::state
