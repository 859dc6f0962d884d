/*
 * Turns the emoji index text and the PNG atlas linked into the program into lookup tables and
 * pixels. index() parses once, on first use, through load_index(), and keeps the result. atlas()
 * returns its holder without waiting and leaves the decoding to a background thread, which stores
 * the picture under the holder's mutex, so a reader must take that lock and be ready to find no
 * picture. started_atlas() gives the same holder without starting that work, or null before
 * atlas() has run.
 */
#include "app/text/emoji_index.h"

#include <png.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "app/base/background.h"

namespace tovra::emoji {
namespace {

// Drops each "fe0f" part: "2764-fe0f-200d-1f525" becomes "2764-200d-1f525".
std::string strip_fe0f(std::string_view key) {
  std::string out;
  std::size_t from = 0;
  while (from <= key.size()) {
    std::size_t dash = key.find('-', from);
    if (dash == std::string_view::npos) dash = key.size();
    const std::string_view part = key.substr(from, dash - from);
    if (part != "fe0f") {
      if (!out.empty()) out += '-';
      out += part;
    }
    from = dash + 1;
  }
  return out;
}

std::optional<char32_t> first_code_point(std::string_view key) {
  std::string_view part = key.substr(0, key.find('-'));
  // from_chars() accepts no plus sign, so it is removed first.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v, 16);
  if (ec != std::errc() || end != part.data() + part.size() || part.empty()) return std::nullopt;
  // Surrogates and values past the end of Unicode are no characters.
  if (v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return std::nullopt;
  return static_cast<char32_t>(v);
}

}  // namespace

Result<EmojiIndex> load_index(std::string_view text) {
  RawIndex raw;
  json::Reader reader(text);
  json::Status status = json::read_record(reader, raw);
  if (status) status = reader.finish();
  if (!status) return make_error(status.error().text());
  if (raw.cols == 0) return make_error("cols is 0");
  // Positions are stored as uint16_t, so 65535 is the highest that fits.
  if (raw.files.size() > 65536) return make_error("more than 65536 files");
  for (const auto& g : raw.groups)
    for (const auto& item : g.items)
      if (!item.t.empty() && item.t.size() != 5) return make_error("tones of " + item.k + " are not five");

  EmojiIndex ix;
  ix.by_key.reserve(raw.files.size() * 2);
  for (std::size_t i = 0; i < raw.files.size(); ++i) {
    const std::string& key = raw.files[i];
    // An exact key replaces an alias made earlier, while try_emplace() below never lets an alias
    // replace an exact key.
    ix.by_key.insert_or_assign(key, static_cast<std::uint16_t>(i));
    if (key.find("fe0f") != std::string::npos) ix.by_key.try_emplace(strip_fe0f(key), static_cast<std::uint16_t>(i));
    if (auto cp = first_code_point(key)) ix.starters.insert(*cp);
  }
  for (std::size_t g = 0; g < raw.groups.size(); ++g)
    for (std::size_t j = 0; j < raw.groups[g].items.size(); ++j)
      for (const auto& code : raw.groups[g].items[j].s) ix.by_shortcode.try_emplace(code, g, j);
  ix.text_default.insert(raw.text_default.begin(), raw.text_default.end());
  // Rounds up: 10 files in 4 columns give 13 / 4 = 3 rows. The check for zero columns above keeps
  // this division valid.
  ix.rows = static_cast<std::uint32_t>((raw.files.size() + raw.cols - 1) / raw.cols);
  ix.cell = raw.cell;
  ix.cols = raw.cols;
  // Moved last because the loops above read the groups; by_shortcode holds positions, which stay
  // right after the move.
  ix.groups = std::move(raw.groups);
  return ix;
}

const EmojiIndex& index() {
  static const EmojiIndex built = [] {
    auto ix = load_index(index_text());
    // Callers get a plain reference with no way to see an error, so a broken index ends the
    // process.
    if (!ix) {
      std::fprintf(stderr, "emoji index is valid: %s\n", ix.message().c_str());
      std::abort();
    }
    return std::move(ix).value();
  }();
  return built;
}

std::optional<ColourImage> decode_png(std::span<const std::uint8_t> png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  ColourImage out;
  out.width = image.width;
  out.height = image.height;
  // The size depends on the format, so the format is set before this.
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

void decode_atlas(AtlasHolder& holder, std::span<const std::uint8_t> png) {
  auto image = decode_png(png);
  if (!image) return;
  // Decoding is finished before the lock is taken, so readers wait only for the move.
  std::lock_guard lock(holder.mu);
  holder.image = std::move(*image);
}

namespace {
std::atomic<AtlasHolder*> g_started{nullptr};  // the holder, once atlas() made it
}  // namespace

AtlasHolder* started_atlas() { return g_started.load(); }

std::shared_ptr<AtlasHolder> atlas() {
  static const std::shared_ptr<AtlasHolder> holder = [] {
    auto h = std::make_shared<AtlasHolder>();
    g_started = h.get();
    try {
      // The thread holds its own share of the holder and drops it when the decoding is done.
      app::start_background("tovra-emoji", [h]() mutable {
        decode_atlas(*h, atlas_png());
        h.reset();
      });
    } catch (const std::system_error&) {
      // No decoder: built-in emoji stay blank.
    }
    return h;
  }();
  return holder;
}

}  // namespace tovra::emoji

extern "C" {
extern const unsigned char tovra_emoji_index[];
extern const unsigned long long tovra_emoji_index_size;
extern const unsigned char tovra_emoji_atlas[];
extern const unsigned long long tovra_emoji_atlas_size;
}

namespace tovra::emoji {
std::string_view index_text() {
  return {reinterpret_cast<const char*>(tovra_emoji_index), static_cast<std::size_t>(tovra_emoji_index_size)};
}
std::span<const std::uint8_t> atlas_png() { return {tovra_emoji_atlas, static_cast<std::size_t>(tovra_emoji_atlas_size)}; }
}  // namespace tovra::emoji
