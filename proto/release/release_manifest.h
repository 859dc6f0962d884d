#pragma once
// The signed release file from which the client updates itself: a small JSON
// object holding the manifest of the latest release as text ("manifest") and
// an Ed25519 signature over it ("sig"). The manifest is read only after its
// signature verified, and the signature covers the manifest text exactly as
// the file carries it (after JSON unescaping), so spacing and key order of
// the outer object do not matter.
//
// Signed message: the 26-byte release label (crypto::labels::RELEASE, ending
// in a line feed) followed directly by the manifest's UTF-8 bytes. The
// release tooling must sign exactly that.
//
// Pure functions; any thread (the updater calls them on its check thread).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/crypto/bytes.h"
#include "proto/result.h"

namespace tovra::update {

// One downloadable package.
struct Asset {
  std::string url;
  std::string sha256;  // hexadecimal; compare lower-cased
  std::uint64_t size = 0;

  bool operator==(const Asset&) const = default;
};

// The description of a release.
struct Manifest {
  std::string version;                  // required
  std::string notes;                    // shown to the user
  std::optional<Asset> windows;         // none when absent or null
  std::optional<Asset> linux_deb;       // none when absent or null
  std::vector<std::string> released;    // not interpreted

  bool operator==(const Manifest&) const = default;
};

// The release file as read, before any check.
struct Signed {
  std::string manifest;  // the manifest JSON as text
  std::string sig;       // URL-safe Base64 of the 64-byte signature

  bool operator==(const Signed&) const = default;
};

// The failure texts, in the order of the checks.
inline constexpr std::string_view kNotAReleaseFile = "not a release file: ";  // + the JSON fault
inline constexpr std::string_view kBadSignatureEncoding = "bad signature encoding";
inline constexpr std::string_view kNotSigned = "the release isn't signed with the Zevrin release key";
inline constexpr std::string_view kBadManifest = "bad manifest: ";  // + the JSON fault

// Reads the release file `bytes` and checks it against `public_key_text`
// (43 characters of URL-safe Base64 of an Ed25519 public key). Steps, the
// first failure ending them:
//   1. read as Signed ("manifest" and "sig" strings; unknown keys skipped;
//      array form accepted) -> "not a release file: {fault}";
//   2. decode "sig" (white space trimmed, trailing "=" dropped, strict
//      URL-safe Base64) -> "bad signature encoding";
//   3. verify (a key text that is no valid key, or a signature that is not
//      64 bytes, does not verify) -> the not-signed text above;
//   4. read the manifest text as Manifest -> "bad manifest: {fault}".
Result<Manifest> verify_signed_manifest(crypto::ByteView bytes, std::string_view public_key_text);

// The bytes a release signature covers: label, then the manifest text.
std::vector<std::uint8_t> signed_message(std::string_view manifest_text);

// The release public key of this program: the CMake cache variable
// TOVRA_RELEASE_PUBLIC_KEY when the build sets one, else our built-in key.
std::string_view release_public_key();

}  // namespace tovra::update
