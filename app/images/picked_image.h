#pragma once
// A file the user chose or dropped, and the crop editor's starting state for
// a picture chosen as a profile picture or server icon.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proto/result.h"

namespace tovra::images {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

struct PickedFile {
  std::string name;  // the path's last component
  std::vector<std::uint8_t> bytes;
};

struct CropEdit {
  std::string key;                    // "crop:" + SHA-256 hex of the bytes
  std::optional<std::string> target;  // the server key for an icon, none for the own picture
  SharedBytes bytes;
  float width = 1, height = 1;        // decoded size, each at least 1
  float zoom = 1.0f;
  float centre_x = 0.5f, centre_y = 0.5f;
};

inline constexpr std::string_view kPickedUnreadableText =
    "That file isn't an image Tovra can read (or it's too large).";

// Decodes the picture once to learn its size (the pixels are dropped) and
// starts a crop at full zoom in the middle. Interface thread.
Result<CropEdit> decode_picked_image(PickedFile file, std::optional<std::string> target);

}  // namespace tovra::images
