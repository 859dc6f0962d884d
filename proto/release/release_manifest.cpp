/*
 * Turns the bytes of a release file into a manifest, but only after its signature has verified.
 * The text passes through two JSON reads: the outer object yields the manifest as a string, and
 * that string is parsed separately once the key check succeeds. The field tables below drive both
 * reads, and each failing step returns its own error prefix or text.
 */
#include "proto/release/release_manifest.h"

#include "proto/base64.h"
#include "proto/crypto/constants.h"
#include "proto/crypto/identity.h"
#include "proto/json_codec.h"

namespace tovra {
namespace json {

// Both fields are required, so a file without "sig" fails as not a release file, before any
// signature work.
template <>
struct RecordInfo<update::Signed> {
  static constexpr std::string_view name = "Signed";
  static constexpr std::array fields{
      field<&update::Signed::manifest>("manifest"),
      field<&update::Signed::sig>("sig"),
  };
};

template <>
struct RecordInfo<update::Asset> {
  static constexpr std::string_view name = "Asset";
  static constexpr std::array fields{
      field<&update::Asset::url>("url"),
      field<&update::Asset::sha256>("sha256"),
      field<&update::Asset::size>("size"),
  };
};

// Only the version is required; a release for one platform can leave out the other package, whose
// optional then stays empty. The order here is also the order of values in array form.
template <>
struct RecordInfo<update::Manifest> {
  static constexpr std::string_view name = "Manifest";
  static constexpr std::array fields{
      field<&update::Manifest::version>("version"),
      field<&update::Manifest::notes>("notes", Default),
      field<&update::Manifest::windows>("windows", Default),
      field<&update::Manifest::linux_deb>("linux_deb", Default),
      field<&update::Manifest::released>("released", Default),
  };
};

}  // namespace json

namespace update {
namespace {

// One whole document as record R; the fault text (with its place) on failure.
template <class R>
Result<R> read_document(std::string_view text) {
  json::Reader reader(text);
  R out;
  json::Status status = json::read_record(reader, out);
  // finish runs only after the record was read, so an earlier fault is the one reported.
  if (status) status = reader.finish();
  if (!status) return make_error(status.error().text());
  return out;
}

}  // namespace

// Joins label and text with no separator or length between them: the 26-byte label and a 100-byte
// manifest give 126 bytes. Changing either part makes existing signatures fail.
std::vector<std::uint8_t> signed_message(std::string_view manifest_text) {
  std::vector<std::uint8_t> message;
  message.reserve(crypto::labels::RELEASE.size() + manifest_text.size());
  message.insert(message.end(), crypto::labels::RELEASE.begin(), crypto::labels::RELEASE.end());
  message.insert(message.end(), manifest_text.begin(), manifest_text.end());
  return message;
}

Result<Manifest> verify_signed_manifest(crypto::ByteView bytes, std::string_view public_key_text) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto file = read_document<Signed>(text);
  if (!file.ok()) return make_error(std::string(kNotAReleaseFile) + file.message());

  auto signature = base64::decode_lenient(file->sig);
  if (!signature.ok()) return make_error(std::string(kBadSignatureEncoding));

  // The check uses the unescaped string from the outer read, not the raw file bytes. It must stay
  // ahead of the manifest parse, so that unsigned content is never interpreted.
  if (!crypto::verify_signature(public_key_text, signed_message(file->manifest), *signature)) {
    return make_error(std::string(kNotSigned));
  }

  auto manifest = read_document<Manifest>(file->manifest);
  if (!manifest.ok()) return make_error(std::string(kBadManifest) + manifest.message());
  return std::move(*manifest);
}

// Our release key; its private half stays with the release tooling.
constexpr std::string_view kBuiltInReleaseKey = "eJWiVU48H5CxVxRmoNDLwpW8_EgOQb05VHlcx-W2I0c";

std::string_view release_public_key() {
  // The macro must expand to a string constant, since the choice between it and the built-in key
  // starts from a constexpr view.
  constexpr std::string_view from_build = TOVRA_RELEASE_PUBLIC_KEY;
  return from_build.empty() ? kBuiltInReleaseKey : from_build;
}

}  // namespace update
}  // namespace tovra
