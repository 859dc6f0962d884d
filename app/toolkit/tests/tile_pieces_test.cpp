// Where a stage tile's pieces go, over the tile sizes the two layouts make
// (a lone big tile down to the 40-point squares of a crowded strip) and the
// kinds of tile (a watched stream with every badge, a stream card, the own
// stream, people with and without a camera).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/toolkit/tile_pieces.h"

namespace tovra::stage {
namespace {

struct Named {
  std::string name;
  TileRect r;
};

std::vector<Named> shown(const TilePieces& p) {
  std::vector<Named> out;
  auto add = [&](const char* name, const std::optional<TileRect>& r) {
    if (r) out.push_back({name, *r});
  };
  add("plate", p.plate);
  add("sound", p.sound);
  add("full", p.full);
  add("live", p.live);
  add("viewers", p.viewers);
  add("resolution", p.resolution);
  add("card-live", p.card_live);
  add("card-text", p.card_text);
  add("watch", p.watch);
  add("starting-video", p.starting_video);
  if (p.avatar_centre) {
    const ImVec2 c = *p.avatar_centre;
    const float r = p.avatar_radius;
    out.push_back({"avatar", {ImVec2(c.x - r, c.y - r), ImVec2(c.x + r, c.y + r)}});
  }
  return out;
}

bool overlap(const TileRect& a, const TileRect& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

// Measured as the window measures them at scale 1.
TilePieceSizes watched_stream() {
  TilePieceSizes s;
  s.plate_text = 86;  // "Sam's screen"
  s.sound_badge = true;
  s.full_button = true;
  s.live = true;
  s.viewers = 8;
  s.resolution = ImVec2(82, 14);  // "1080p · 38 fps"
  return s;
}
TilePieceSizes stream_card(bool own) {
  TilePieceSizes s;
  s.plate_text = 86;
  s.card = true;
  s.card_text = ImVec2(170, 17);
  if (!own) s.watch_button = ImVec2(140, 34);
  s.viewers = 8;
  s.sound_badge = own;
  return s;
}
TilePieceSizes person(bool camera_starting, bool muted) {
  TilePieceSizes s;
  s.plate_text = 60;
  s.plate_icon = muted;
  s.avatar = true;
  if (camera_starting) s.starting_video = ImVec2(90, 14);
  return s;
}
TilePieceSizes camera() {
  TilePieceSizes s;
  s.plate_text = 60;
  s.full_button = true;
  return s;
}

const std::pair<const char*, TilePieceSizes> kKinds[] = {
    {"watched stream", watched_stream()},     {"stream card", stream_card(false)},
    {"own stream card", stream_card(true)},   {"person", person(false, true)},
    {"person starting video", person(true, false)}, {"camera", camera()},
};

TEST(TilePieces, NoTwoPiecesOverlapAtAnySize) {
  const ImVec2 sizes[] = {{1000, 562.5f}, {600, 337.5f}, {495, 278}, {320, 180}, {213.3f, 120}, {180, 101},
                          {160, 90},      {140, 79},     {120, 68},  {100, 56},  {80, 45},      {70, 70},
                          {60, 60},       {40, 40},      {30, 17},   {240, 40},  {40, 240}};
  for (const auto& [kind, in] : kKinds)
    for (ImVec2 size : sizes) {
      const TileRect tile{ImVec2(50, 30), ImVec2(50 + size.x, 30 + size.y)};
      const auto pieces = shown(tile_pieces(tile, in));
      const std::string where = fmt::format("{} at {}x{}", kind, size.x, size.y);
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        const TileRect& a = pieces[i].r;
        EXPECT_TRUE(a.min.x >= tile.min.x && a.max.x <= tile.max.x && a.min.y >= tile.min.y && a.max.y <= tile.max.y)
            << pieces[i].name << " outside the tile, " << where;
        for (std::size_t j = i + 1; j < pieces.size(); ++j)
          EXPECT_FALSE(overlap(a, pieces[j].r)) << pieces[i].name << " over " << pieces[j].name << ", " << where;
      }
    }
}

TEST(TilePieces, ABigTileKeepsTheStagesPlaces) {
  const TileRect tile{ImVec2(0, 0), ImVec2(1000, 562.5f)};
  const ImVec2 c(500, 281.25f);
  auto s = tile_pieces(tile, watched_stream());
  ASSERT_TRUE(s.plate && s.sound && s.full && s.live && s.viewers && s.resolution);
  EXPECT_FLOAT_EQ(s.plate->min.x, 10);
  EXPECT_FLOAT_EQ(s.plate->max.y, 552.5f);
  EXPECT_FLOAT_EQ(s.plate->max.x - s.plate->min.x, 86 + 16);
  EXPECT_FLOAT_EQ(s.sound->min.x, s.plate->max.x + 6);
  EXPECT_FLOAT_EQ(s.full->max.x, 990);
  EXPECT_FLOAT_EQ(s.live->max.x, 990);
  EXPECT_FLOAT_EQ(s.live->min.y, 10);
  EXPECT_FLOAT_EQ(s.viewers->max.x, s.live->min.x - 6);
  // Left of both, and never nearer the corner than 70 points.
  EXPECT_FLOAT_EQ(s.resolution->max.x, s.viewers->min.x - 6);
  EXPECT_FLOAT_EQ(s.resolution->min.y, 10);
  s = tile_pieces(tile, [] {
    auto in = watched_stream();
    in.viewers.reset();
    return in;
  }());
  ASSERT_TRUE(s.resolution);
  EXPECT_FLOAT_EQ(s.resolution->max.x, 930);

  const auto card = tile_pieces(tile, stream_card(false));
  ASSERT_TRUE(card.card_live && card.card_text && card.watch && card.plate);
  EXPECT_FLOAT_EQ(card.card_live->min.y, c.y - 45);
  EXPECT_FLOAT_EQ(card.card_text->max.y, c.y - 4);
  EXPECT_FLOAT_EQ((card.watch->min.y + card.watch->max.y) / 2, c.y + 32);
  EXPECT_FLOAT_EQ((card.watch->min.x + card.watch->max.x) / 2, c.x);

  const auto p = tile_pieces(tile, person(true, false));
  ASSERT_TRUE(p.avatar_centre && p.starting_video);
  EXPECT_FLOAT_EQ(p.avatar_centre->y, c.y);
  EXPECT_FLOAT_EQ(p.avatar_radius, 64);
  EXPECT_FLOAT_EQ((p.starting_video->min.y + p.starting_video->max.y) / 2, c.y + 64 + 16);
}

TEST(TilePieces, SmallTilesKeepWhatMattersMost) {
  // A speaker-view thumbnail: the name and "Watch Stream" both stay.
  const TileRect thumb{ImVec2(0, 0), ImVec2(213.3f, 120)};
  const auto card = tile_pieces(thumb, stream_card(false));
  EXPECT_TRUE(card.watch);
  EXPECT_TRUE(card.plate);
  // A small watched stream: "LIVE" before the count, the count before the
  // resolution; the name cut to its room.
  const TileRect small{ImVec2(0, 0), ImVec2(160, 90)};
  const auto s = tile_pieces(small, watched_stream());
  EXPECT_TRUE(s.live);
  EXPECT_TRUE(s.plate);
  EXPECT_FALSE(s.resolution);
  EXPECT_LE(s.plate_text_room, 86);
  // A crowded strip's square: the avatar alone.
  const auto square = tile_pieces({ImVec2(0, 0), ImVec2(40, 40)}, person(false, true));
  EXPECT_TRUE(square.avatar_centre);
  EXPECT_GT(square.avatar_radius, 10);
  EXPECT_FALSE(square.plate);
  // A narrow card: no button that would stick out; the click on the tile
  // still focuses it.
  const auto narrow = tile_pieces({ImVec2(0, 0), ImVec2(120, 68)}, stream_card(false));
  EXPECT_FALSE(narrow.watch);
}

}  // namespace
}  // namespace tovra::stage
