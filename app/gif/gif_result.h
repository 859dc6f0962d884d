#pragma once
// One result of the GIF service's answer: which renditions it offers and
// the preview and full addresses the picker uses. Pure, any thread.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "proto/json_value.h"

namespace tovra::giphy {

struct GifRendition {
  std::string url;
  float width = 0;
  float height = 0;
};

struct GifResult {
  std::string id;     // empty when absent
  std::string title;  // empty when absent
  std::string preview_url;  // both addresses cut before the first "?"
  std::string full_url;
  float preview_width = 0;
  float preview_height = 0;
  bool operator==(const GifResult&) const = default;
};

// The first named entry of "images" that is an object with a non-empty
// "url"; a width or height that is missing, not above 0 or not a number
// (also as text) is 200.
std::optional<GifRendition> pick_rendition(std::span<const std::string_view> names, const json::Value& images);

// A result with a usable preview and full rendition, else none.
std::optional<GifResult> read_result(const json::Value& value);

}  // namespace tovra::giphy
