/*
 * Reads one entry of a search answer into the addresses and preview size the picker needs.
 * `read_result` asks `pick_rendition` twice, once with the preview names and once with the names
 * for the full GIF, and gives nothing unless both find an entry. Absent or odd sizes fall back to
 * a default and never cost a result.
 */
#include "app/gif/gif_result.h"

#include <array>
#include <cstdlib>
#include <string>

namespace tovra::giphy {
namespace {

constexpr float kDefaultSize = 200;

float size_of(const json::Value* v) {
  if (!v) return kDefaultSize;
  double d = 0;
  switch (v->kind()) {
    case json::Kind::Unsigned: d = static_cast<double>(v->as_unsigned()); break;
    case json::Kind::Signed: d = static_cast<double>(v->as_signed()); break;
    case json::Kind::Float: d = v->as_float(); break;
    case json::Kind::Text: {
      const std::string text(v->as_text());
      char* end = nullptr;
      d = std::strtod(text.c_str(), &end);
      // The whole text has to be a number: "200" passes, while "200px" stops the parse early and
      // gives the default.
      if (text.empty() || end != text.c_str() + text.size()) return kDefaultSize;
      break;
    }
    default: return kDefaultSize;
  }
  // NaN fails both comparisons and so also ends up as the default.
  return d > 0 && d < 1e9 ? static_cast<float>(d) : kDefaultSize;
}

std::string cut_query(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

}  // namespace

std::optional<GifRendition> pick_rendition(std::span<const std::string_view> names, const json::Value& images) {
  for (const std::string_view name : names) {
    const json::Value* entry = images.find(name);
    if (!entry || !entry->is_object()) continue;
    const json::Value* url = entry->find("url");
    if (!url || url->kind() != json::Kind::Text || url->as_text().empty()) continue;
    return GifRendition{std::string(url->as_text()), size_of(entry->find("width")), size_of(entry->find("height"))};
  }
  return std::nullopt;
}

std::optional<GifResult> read_result(const json::Value& value) {
  // Both lists are in order of preference; the order of the entries in the JSON has no influence.
  static constexpr std::array<std::string_view, 4> kPreview = {"fixed_width_downsampled", "fixed_width",
                                                               "fixed_width_small", "downsized"};
  static constexpr std::array<std::string_view, 4> kFull = {"downsized", "downsized_medium", "fixed_height", "original"};
  if (!value.is_object()) return std::nullopt;
  const json::Value* images = value.find("images");
  if (!images || !images->is_object()) return std::nullopt;
  auto preview = pick_rendition(kPreview, *images);
  auto full = pick_rendition(kFull, *images);
  if (!preview || !full) return std::nullopt;
  GifResult r;
  // An id that isn't text, such as the number 7, leaves the field empty but keeps the result.
  if (const auto* id = value.find("id"); id && id->kind() == json::Kind::Text) r.id = id->as_text();
  if (const auto* t = value.find("title"); t && t->kind() == json::Kind::Text) r.title = t->as_text();
  r.preview_url = cut_query(preview->url);
  r.full_url = cut_query(full->url);
  r.preview_width = preview->width;
  r.preview_height = preview->height;
  return r;
}

}  // namespace tovra::giphy
