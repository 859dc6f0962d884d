/*
 * Turns a picked file into a crop's starting state, or an error when it can't be decoded.
 */
#include "app/images/picked_image.h"

#include <algorithm>

#include "app/images/decode.h"
#include "proto/crypto/digest.h"

namespace tovra::images {

Result<CropEdit> decode_picked_image(PickedFile file, std::optional<std::string> target) {
  auto img = decode_still(file.bytes);
  if (!img) return make_error(std::string(kPickedUnreadableText));
  CropEdit edit;
  // Hashed before file.bytes is moved away below; equal bytes give the same key whatever the
  // file's name.
  edit.key = "crop:" + crypto::digest_hex(file.bytes);
  edit.target = std::move(target);
  edit.width = float(std::max<std::uint32_t>(img->width, 1));
  edit.height = float(std::max<std::uint32_t>(img->height, 1));
  edit.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(file.bytes));
  return edit;
}

}  // namespace tovra::images
