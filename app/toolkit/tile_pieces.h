#pragma once
// Where the pieces of one stage tile go: the name plate and sound badge at
// the bottom left, the full-screen button at the bottom right, the stream
// badges along the top from the right ("LIVE", viewers, resolution), and in
// the middle either the stream card ("LIVE", who shares, "Watch Stream") or
// the avatar with "starting video…". Big tiles get the stage's usual places;
// smaller ones keep the pieces apart: a text is cut to its room, the middle
// moves between the top and bottom rows, and what has no room is left out
// (least needed first), so no two pieces ever overlap.
//
// Pure: sizes in, rectangles out. Thread: any.
#include <imgui.h>

#include <optional>

#include "app/toolkit/stage_layout.h"

namespace tovra::stage {

// What a tile would show, measured in the window's points.
struct TilePieceSizes {
  float k = 1;  // points per design point
  // The bottom row.
  std::optional<float> plate_text;  // the name's width as it would be drawn
  bool plate_icon = false;          // the muted or deafened glyph
  bool sound_badge = false;
  bool full_button = false;
  // The top row, right to left.
  bool live = false;
  std::optional<float> viewers;     // the count's width
  std::optional<ImVec2> resolution;  // the text's size
  // The middle: a stream card, or an avatar.
  bool card = false;
  ImVec2 card_text{};                 // "… is sharing their screen"
  std::optional<ImVec2> watch_button;  // "Watch Stream", others' streams only
  bool avatar = false;
  std::optional<ImVec2> starting_video;  // the text's size
};

struct TilePieces {
  std::optional<TileRect> plate;
  float plate_text_room = 0;  // the width the name may take in the plate
  std::optional<TileRect> sound, full;
  std::optional<TileRect> live, viewers, resolution;
  std::optional<TileRect> card_live, card_text, watch;
  float card_text_room = 0;
  std::optional<ImVec2> avatar_centre;
  float avatar_radius = 0;
  std::optional<TileRect> starting_video;
};

TilePieces tile_pieces(const TileRect& tile, const TilePieceSizes& sizes);

}  // namespace tovra::stage
