#pragma once
// Where the call stage puts its tiles: the grid view (every tile the same
// 16:9 size), the speaker view (one large tile over a strip of the others),
// the list of tiles other than the focused one, and the ring mesh that dims
// everything outside the image crop circle. Pure geometry.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "proto/enums.h"

namespace tovra::stage {

// One tile of the stage: a participant's session and the track kind shown
// (Screen: a screen share).
struct TileKey {
  std::uint32_t session = 0;
  TrackKind kind = TrackKind::Mic;
  bool operator==(const TileKey&) const = default;
};

// What a tile shows of a participant, for the volumes its menu keeps.
enum class TileKind : std::uint8_t { Person = 0, Stream = 1 };

struct TileRect {
  ImVec2 min, max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
};
using TileGrid = std::vector<TileRect>;

// N tiles in the area: the column count that gives the widest 16:9 tile
// (the fewest columns on a tie), every row centred on its own, the block
// centred vertically.
TileGrid grid_layout(std::size_t count, TileRect area, float gap);

// The focused tile large at the top (the first tile when none matches),
// then every other tile in one centred row along the bottom.
std::vector<std::pair<std::size_t, TileRect>> speaker_layout(const std::vector<TileKey>& tiles, TileKey focused,
                                                             TileRect area, float gap);

// The indices in [start, end) whose key differs from `focused`. An end past
// the list is clamped (and logged as an internal error).
std::vector<std::size_t> collect_tiles(const std::vector<TileKey>& tiles, std::size_t start, std::size_t end,
                                       TileKey focused);

// A ring of 97 vertex pairs between radius r1 and r2 (the last pair repeats
// the first) and 192 triangles, in one colour.
struct Mesh {
  std::vector<ImDrawVert> vertices;
  std::vector<std::uint32_t> indices;
  void add_to(ImDrawList* list) const;
};
Mesh ring_mesh(ImU32 colour, ImVec2 centre, float r1, float r2);

}  // namespace tovra::stage
