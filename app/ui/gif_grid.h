#pragma once
// The GIF picker's result grid and what the picker keeps.
//
// `gif_grid` draws the tiles of a laid-out result list into a 460-point
// area: a #2f2823 rounded placeholder, the preview once it is downloaded
// and decoded, a 2-point #ff7a3d outline on the selected or hovered tile,
// the title as tooltip; a click writes the result's full address into the
// picked slot. Tiles outside the visible part cost nothing: no download, no
// decode, no paint.
//
// `GifPicker` is what the picker (gif_picker.h) keeps between frames.
//
// Thread: the interface thread, inside a toolkit window.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/gif/gif_fetch.h"
#include "app/gif/gif_search.h"
#include "app/images/image_cache.h"

namespace tovra::chat {

inline constexpr float kGifGridWidth = 460;
inline constexpr float kGifGap = 6;
inline constexpr float kGifColumnWidth = 227;
inline constexpr std::uint32_t kGifTileFill = 0x2f2823;
inline constexpr std::uint32_t kGifOutline = 0xff7a3d;

struct GifTile {
  int column = 0;
  float top = 0;  // from the grid's top edge
  float height = 0;
};

struct GifLayout {
  std::vector<GifTile> tiles;
  float height = 0;  // of the taller column, gap excluded
};

// Two columns 227 wide with 6-point gaps; a tile as high as its preview
// scaled to the column width, 60 to 360; each into the left column unless
// that one is strictly taller.
GifLayout gif_masonry(const std::vector<giphy::GifResult>& results);

struct GifGridInputs {
  float grid_height = 0;
  float column_width = kGifColumnWidth;
  const std::vector<giphy::GifResult>* results = nullptr;
  const std::vector<GifTile>* layout = nullptr;
  std::size_t selected = 0;
  bool scroll_to_selected = false;
  giphy::GifFetcher* fetcher = nullptr;
  images::ImageCache* cache = nullptr;  // previews decoded under "gif:" + address
  std::uint64_t frame = 0;              // the toolkit's frame count
  double time = 0;                      // the toolkit's clock, for animation
  std::string* picked = nullptr;
  app::RepaintCallback repaint;  // a download finished
  std::function<void(std::chrono::duration<double>)> repaint_after;  // the next animation frame
};

inline constexpr std::uint32_t kGifPreviewSide = 260;

void gif_grid(const GifGridInputs& in);

// What the picker keeps between frames.
struct GifPicker {
  explicit GifPicker(giphy::ServiceSettings settings) : context{settings, nullptr}, fetcher(std::move(settings)) {}
  std::string query;
  giphy::GifSearch search;
  giphy::SearchContext context;
  giphy::GifFetcher fetcher;
  std::string picked;
  bool focus_search = true;
  // The owner's draft of a new key, until "Turn on" sends it.
  std::string key_draft;
};

inline constexpr const char* kGifHint = "Click a GIF to send it  \u00b7  \u2191 \u2193 to choose, Enter to send  \u00b7  Esc to close";
inline constexpr const char* kGifSearching = "Searching GIPHY\u2026";
inline constexpr const char* kGifNothingFound = "No GIFs found. Try other words.";
inline constexpr const char* kGifNoKey =
    "GIF search isn't set up on this server yet. The server's owner can turn it on in Server settings.";

}  // namespace tovra::chat
