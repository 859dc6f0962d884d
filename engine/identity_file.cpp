/*
 * Turns the key file in the data folder into an identity, or makes and stores a new one when there
 * is none. On both paths the seed's text is wiped from memory once it has been used.
 */
#include "engine/identity_file.h"

#include <fmt/format.h>

#include "proto/base64.h"
#include "proto/private_files.h"
#include "proto/read_file.h"
#include "proto/text.h"

namespace tovra::state {

Result<crypto::IdentityKey> load_or_create_identity(const std::filesystem::path& data_dir) {
  const auto path = data_dir / "identity.key";
  auto bytes = read_file_if_exists(path);
  if (!bytes) return bytes.error();

  // Two layers: an error means the read failed, an empty optional means no file. Only the latter
  // may create a key.
  if (!bytes->has_value()) {
    if (auto made = create_private_folder(data_dir); !made) return made.error();
    crypto::IdentityKey key = crypto::new_identity();
    std::string seed_text = base64::encode(std::span<const std::uint8_t>(key.seed().view()));
    auto written = write_atomic(path, seed_text);
    // Wiped before the write's result is checked, so the error return leaves no seed text either.
    crypto::wipe(seed_text.data(), seed_text.size());
    if (!written) return written.error();
    return key;
  }

  std::string& text = **bytes;
  std::optional<crypto::PublicKey> seed;
  if (text::is_valid_utf8(text)) seed = crypto::key_bytes_from_text(text);
  crypto::wipe(text.data(), text.size());
  if (!seed) return make_error(fmt::format("{} is corrupted; move it away to create a new identity", path.string()));
  auto key = crypto::identity_from_seed(*seed);
  crypto::wipe(seed->data(), seed->size());
  return key;
}

}  // namespace tovra::state
