/*
 * Checks how a signed release file is read, from its outer JSON through the signature to the
 * manifest's own fields. The helpers sign a manifest text in its labelled form, encode the
 * signature as base64 and put both into a release file as JSON strings. The tests hand that file
 * and the key's user_id to the verifier, or spoil one part and compare the error text. Signing and
 * checking share one fixed key pair.
 */
#include <gtest/gtest.h>

#include <array>

#include "proto/base64.h"
#include "proto/crypto/identity.h"
#include "proto/json_writer.h"
#include "proto/release/release_manifest.h"

using namespace tovra;

namespace {

// A key pair made for these tests only; the seed is not a release key.
crypto::IdentityKey test_key() {
  // Bytes 0xA0 to 0xBF, so each call gives the same pair and a signature made in one call can be
  // checked with the key from another.
  std::array<std::uint8_t, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0xA0 + i);
  return crypto::identity_from_seed(seed);
}

// The result includes the surrounding quotes, so callers paste it straight in as a JSON value.
std::string json_string(std::string_view s) {
  std::string out;
  json::Writer::append_string(out, s);
  return out;
}

std::string sig_text(std::string_view manifest) {
  auto sig = test_key().sign(update::signed_message(manifest));
  return base64::encode(std::span<const std::uint8_t>(sig.data(), sig.size()));
}

// The release file as the release tooling would write it.
std::string release_file(std::string_view manifest, std::string_view sig) {
  return "{\n  \"manifest\": " + json_string(manifest) + ",\n  \"sig\": " + json_string(sig) + "\n}\n";
}

std::string signed_file(std::string_view manifest) { return release_file(manifest, sig_text(manifest)); }

Result<update::Manifest> verify(std::string_view file) { return update::verify_signed_manifest(file, test_key().user_id()); }

// In this raw string the \n inside notes is a backslash and an n, a JSON escape that only the
// manifest reader turns into a line break. The text also carries a null asset and an unlisted key,
// "future", which must not stop the reading.
const std::string kManifest = R"({"version": "1.4.0", "notes": "Faster calls.\nFixes.",
  "windows": null,
  "linux_deb": {"url": "https://example.org/tovra_1.4.0_amd64.deb", "sha256": "AB12", "size": 123456},
  "released": ["2026-12-01"], "future": {"x": 1}})";

}  // namespace

TEST(ReleaseManifest, SignedManifestVerifiesAndReads) {
  auto m = verify(signed_file(kManifest));
  ASSERT_TRUE(m.ok()) << m.message();
  EXPECT_EQ(m->version, "1.4.0");
  EXPECT_EQ(m->notes, "Faster calls.\nFixes.");
  EXPECT_EQ(m->windows, std::nullopt);
  ASSERT_TRUE(m->linux_deb.has_value());
  // The hash text comes back as written: AB12 is neither checked for length nor changed in case.
  EXPECT_EQ(*m->linux_deb, (update::Asset{"https://example.org/tovra_1.4.0_amd64.deb", "AB12", 123456}));
  EXPECT_EQ(m->released, std::vector<std::string>{"2026-12-01"});

  // Only the manifest text is covered: the outer layout may change freely,
  // padding on the signature is tolerated, and the array form is read.
  std::string sig = sig_text(kManifest);
  EXPECT_TRUE(verify("{\"extra\":[1,{}],\"sig\":" + json_string("  " + sig + "==\n") + ",\"manifest\":" + json_string(kManifest) + "}").ok());
  // Here position replaces the key names: manifest first, then signature.
  EXPECT_TRUE(verify("[" + json_string(kManifest) + "," + json_string(sig) + "]").ok());
}

TEST(ReleaseManifest, MinimalManifest) {
  auto m = verify(signed_file(R"({"version":"2"})"));
  ASSERT_TRUE(m.ok()) << m.message();
  // With only a version given, notes is empty text, both assets are none and the released list is
  // empty.
  EXPECT_EQ(*m, (update::Manifest{"2", "", std::nullopt, std::nullopt, {}}));
  auto arr = verify(signed_file(R"(["3", "n"])"));
  ASSERT_TRUE(arr.ok()) << arr.message();
  EXPECT_EQ(arr->notes, "n");
}

TEST(ReleaseManifest, FailuresInCheckOrder) {
  const std::string not_signed = "the release isn't signed with the Zevrin release key";
  std::string tampered = signed_file(kManifest);
  // A change of equal length made after signing. The JSON stays valid, so the signature check has
  // to catch it.
  tampered.replace(tampered.find("1.4.0"), 5, "1.5.0");

  std::string sig = sig_text(kManifest);
  std::string sig_plus = sig;
  sig_plus[5] = '+';
  // Valid base64 of the wrong length gets past the encoding check and must fail as not signed.
  std::string short_sig = base64::encode(std::string(63, 'x'));
  std::string long_sig = base64::encode(std::string(65, 'x'));

  struct Case {
    std::string file;
    std::string key;
    std::string message;  // exact, or a prefix when ending in "..."
  };
  const std::string key = test_key().user_id();
  // Rows that expect "bad manifest" sign their faulty text, so the signature passes and the error
  // comes from reading the manifest. Columns count from 1: the closing brace of {"notes":"n"} is
  // character 13.
  const std::vector<Case> cases = {
      {tampered, key, not_signed},
      {release_file(kManifest, sig_plus), key, "bad signature encoding"},
      {release_file(kManifest, sig + "/"), key, "bad signature encoding"},
      {release_file(kManifest, short_sig), key, not_signed},
      {release_file(kManifest, long_sig), key, not_signed},
      {signed_file(kManifest), "", not_signed},
      {signed_file(kManifest), "not a key", not_signed},
      {signed_file(kManifest), base64::encode(std::string(32, '\0')), not_signed},
      {"{\"manifest\":" + json_string(kManifest) + "}", key, "not a release file: missing field `sig` at line 1 column ..."},
      {"{\"manifest\":1,\"sig\":\"\"}", key, "not a release file: invalid type: integer `1`, expected a string at line 1 column 13"},
      {signed_file(kManifest) + "x", key, "not a release file: trailing characters at line ..."},
      {"", key, "not a release file: ..."},
      {signed_file(R"({"notes":"n"})"), key, "bad manifest: missing field `version` at line 1 column 13"},
      {signed_file(R"({"version":"1","linux_deb":{"url":"u","sha256":"s"}})"), key,
       "bad manifest: missing field `size` at line ..."},
      {signed_file(R"({"version":"1","linux_deb":{"url":"u","sha256":"s","size":-1}})"), key,
       "bad manifest: invalid value: integer `-1`, expected u64 at line ..."},
      {signed_file(R"({"version":"1","version":"2"})"), key, "bad manifest: duplicate field `version` at line ..."},
      {signed_file(R"({"version":"1"} trailing)"), key, "bad manifest: trailing characters at line ..."},
      {signed_file(R"({"version":null})"), key, "bad manifest: invalid type: null, expected a string at line ..."},
  };
  for (const auto& c : cases) {
    auto r = update::verify_signed_manifest(c.file, c.key);
    // Stops the test at the first file accepted, as the comparison below needs a failed result.
    ASSERT_FALSE(r.ok()) << c.file;
    // The size test keeps a bare "..." from becoming an empty prefix, which would match any
    // message.
    if (c.message.size() > 3 && c.message.ends_with("...")) {
      auto prefix = c.message.substr(0, c.message.size() - 3);
      EXPECT_EQ(r.message().substr(0, prefix.size()), prefix) << c.file;
    } else {
      EXPECT_EQ(r.message(), c.message) << c.file;
    }
  }
}

TEST(ReleaseManifest, SignedMessageIsLabelThenManifest) {
  auto m = update::signed_message("{}");
  std::string text(m.begin(), m.end());
  // The label with its newline fills indexes 0 to 25, and the two bytes of "{}" bring the total to
  // 28.
  ASSERT_EQ(text.size(), 28u);
  EXPECT_EQ(text.substr(26), "{}");
  EXPECT_EQ(text[25], '\n');
}
