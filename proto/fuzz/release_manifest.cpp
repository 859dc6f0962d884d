// Release files from the update endpoint: the outer reader on hostile bytes,
// and the manifest reader on hostile manifest text that a key made here has
// signed (the only way past the signature check to the manifest reader).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "proto/base64.h"
#include "proto/crypto/identity.h"
#include "proto/json_writer.h"
#include "proto/release/release_manifest.h"

using namespace tovra;

namespace {

const crypto::IdentityKey& key() {
  static const crypto::IdentityKey k = crypto::new_identity();
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string public_key = key().user_id();
  (void)update::verify_signed_manifest(std::span(data, size), public_key);

  const std::string_view manifest(reinterpret_cast<const char*>(data), size);
  const auto message = update::signed_message(manifest);
  const crypto::Signature sig = key().sign(message);
  json::Writer w;
  w.begin_object();
  w.key("manifest");
  w.string(manifest);
  w.key("sig");
  w.string(base64::encode(std::span<const std::uint8_t>(sig)));
  w.end_object();
  const std::string& file = w.text();
  auto read = update::verify_signed_manifest(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()),
                                             public_key);
  // A valid UTF-8 manifest signed with the key must get past the signature.
  if (!read && read.message() == "the release isn't signed with the Zevrin release key") {
    bool utf8 = true;
    for (unsigned char c : manifest) utf8 = utf8 && c < 0x80;
    if (utf8) std::abort();
  }
  return 0;
}
