/*
 * Turns the call's state into placed tiles, draws them and applies what the pointer did to them.
 * stage_view collects the tiles, settles a waiting click, picks the big tile and a layout, and
 * hands each placed rectangle to draw_tile. That function measures its pieces, lets tile_pieces
 * position them, senses input, paints, and only then acts on clicks and the menu. Focus,
 * remembered volumes and the full-screen choice live in CallViewState and outlast the frame, while
 * requests to the rest of the app are appended to the actions vector.
 */
#include "app/call/stage_view.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/ui/call_view_state.h"
#include "app/ui/frame_context.h"
#include "app/ui/video_textures.h"
#include "app/call/call_header.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/icons.h"
#include "app/toolkit/imgui_scope.h"
#include "app/ui/picture_lookups.h"
#include "app/toolkit/stage_paint.h"
#include "app/toolkit/stage_rules.h"
#include "app/toolkit/tile_pieces.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"

namespace tovra::stage {
namespace {

using namespace app;

// The toolkit's fill functions take these values as they are; a direct ImDrawList call needs them
// passed through rgb() first, as the speaking ring does.
constexpr std::uint32_t kTileFill = 0x1d1815;
constexpr std::uint32_t kCardFill = 0x161210;
constexpr std::uint32_t kSpeakingRing = 0xffa94d;

// Built once per stage_view call and shared by its tiles. It holds references to that call's
// arguments, so it must not outlive it, and the single time stamp makes all tiles judge clicks by
// the same moment.
struct TileContext {
  const state::ServerState& server;
  const FrameContext& ctx;
  CallViewState& call_view;
  std::vector<UiAction>& actions;
  float k;
  Clock::time_point now;
};

// Records a red glyph's square, so tests can tell which one a plate shows.
void note_glyph(std::string_view role, ImVec2 min, ImVec2 max) {
  if (DrawRecord::enabled()) DrawRecord::note({DrawnItem::Kind::Rect, std::string(role), min, max, 0, colour::kRed, {}});
}


// The white tint leaves the texture's colours unchanged. Streams pass a default Uv, cameras the
// crop from cover_uv.
void textured_quad(ImDrawList* l, ImTextureID tex, ImVec2 min, ImVec2 max, Uv uv) {
  l->AddImage(tex, min, max, uv.uv0, uv.uv1, IM_COL32_WHITE);
}

// The own person tile reads "Ada (you)" but the own stream "Ada's screen". draw_tile measures this
// same text to size the plate, so both must keep using this function.
std::string plate_text(const Tile& t) {
  return t.is_me && !t.stream() ? t.name + " (you)" : t.stream() ? t.name + "'s screen" : t.name;
}
const TextStyle kPlateText{12.5f, Family::Bold};
const TextStyle kCardText{14, Family::Proportional};
const TextStyle kViewersText{12, Family::Bold};

// The stream card: "LIVE", who shares, and "Watch Stream" for others' streams,
// each where the tile's pieces put it.
void stream_card(TileContext& cx, const Tile& t, const TileRect& r, const TilePieces& p, bool watch_hovered) {
  ImDrawList* l = ImGui::GetWindowDrawList();
  const float k = cx.k;
  fill_rect(l, r.min, r.max, kCardFill, 12 * k, "stream-card");
  if (p.card_live) live_badge(l, p.card_live->min, k);
  if (p.card_text) {
    const std::string text = fit_one_line(kCardText, t.name + " is sharing their screen", p.card_text_room);
    const ImVec2 size = measure_text(kCardText, text);
    // Centres the text after cutting: in a box from 100 to 300, text 120 wide starts at 200 - 60 =
    // 140.
    const float cx_ = (p.card_text->min.x + p.card_text->max.x) / 2;
    draw_text(l, ImVec2(cx_ - size.x / 2, p.card_text->max.y - size.y), kCardText, colour::kText, text);
  }
  if (!p.watch) return;
  // Only painted here; draw_tile has already sensed the click. It also measures the button with
  // the same label and size, so change both places together.
  const FilledButton b = primary_button("Watch Stream", ImVec2(140, 34));
  b.paint(l, p.watch->min, watch_hovered ? WidgetState::Hovered : WidgetState::Inactive);
}

void name_plate(ImDrawList* l, const Tile& t, const TilePieces& p, float k) {
  if (!p.plate) return;
  const std::string text = fit_one_line(kPlateText, plate_text(t), p.plate_text_room);
  const ImVec2 ts = measure_text(kPlateText, text);
  // Must stay the same condition as sizes.plate_icon in draw_tile, which reserves the glyph's
  // width. Deafened wins over muted when both are set.
  const bool icon = !t.stream() && (t.deafened || t.muted);
  const ImVec2 p0 = p.plate->min, p1 = p.plate->max;
  fill_alpha(l, p0, p1, 0x000000, 150, 6 * k, "name-plate");
  float x = p0.x + 8 * k;
  if (icon) {
    const ImVec2 g0(p0.x + 6 * k, p0.y + 4 * k), g1(g0.x + 16 * k, g0.y + 16 * k);
    if (t.deafened)
      icons::headphones(l, g0, g1, rgb(colour::kRed), true);
    else
      icons::microphone(l, g0, g1, rgb(colour::kRed), true);
    note_glyph(t.deafened ? "glyph:headphones" : "glyph:microphone", g0, g1);
    // With a glyph the text starts 30 units in (6 + 16 + 8) instead of 8.
    x = p0.x + 6 * k + 16 * k + 8 * k;
  }
  draw_text(l, ImVec2(x, p0.y + (24 * k - ts.y) / 2), kPlateText, colour::kText, text);
}

// The order matters: hover results feed the painting, and changes to focus or full screen wait
// until the tile is painted, so one tile never mixes old and new state.
void draw_tile(TileContext& cx, const Tile& t, const TileRect& r) {
  const FrameContext& ctx = cx.ctx;
  CallViewState& call_view = cx.call_view;
  StageState& st = call_view.stage;
  const float k = cx.k;
  const ImGuiIO& io = ImGui::GetIO();
  // A person's camera and screen share a session, so the kind is needed as well; otherwise their
  // "tile", "watch" and "tile-menu" IDs would collide.
  IdScope session_id(static_cast<int>(t.key.session));
  IdScope kind_id(static_cast<int>(t.key.kind));

  // The picture, when this tile has one to show.
  std::optional<Texture> picture;
  // The upload may still yield nothing. A stream then falls back to its card, and a person to the
  // avatar with "starting video…".
  if ((!t.stream() && t.has_camera) || (t.stream() && t.watching))
    picture = upload_video_texture(ctx, call_view, t.key.session, t.key.kind);
  const bool card = t.stream() && !picture;
  // Stays empty for people, cards and the own stream, which also drops the badge. A stream without
  // a measured rate reads as zero, so a picture 720 high gives "720p · 0 fps".
  const std::string resolution =
      t.stream() && !t.is_me && picture
          ? fmt::format("{}p · {:.0f} fps", picture->height, [&] {
              const auto rate = st.video_rates.find({t.key.session, t.key.kind});
              return rate == st.video_rates.end() ? 0.0f : rate->second.fps;
            }())
          : std::string();
  const std::string viewer_count = std::to_string(t.viewers.size());

  // Where each piece goes, so that none covers another at this size.
  TilePieceSizes sizes;
  sizes.k = k;
  // The full, uncut width; name_plate later shortens the text to the room that tile_pieces
  // granted.
  sizes.plate_text = measure_text(kPlateText, plate_text(t)).x;
  sizes.plate_icon = !t.stream() && (t.deafened || t.muted);
  // In effect: the own stream in any case, someone else's only while it is watched and carries
  // sound.
  sizes.sound_badge = t.stream() && (t.is_me || t.watching) && (t.is_me || t.has_screen_sound);
  sizes.full_button = picture.has_value();
  // Only for a watched picture of someone else's; a card has its own badge through card_live.
  sizes.live = t.stream() && t.watching && !t.is_me && picture;
  if (t.stream() && !t.viewers.empty()) sizes.viewers = measure_text(kViewersText, viewer_count).x;
  if (!resolution.empty()) sizes.resolution = measure_text(kSmallText, resolution);
  sizes.card = card;
  sizes.card_text = measure_text(kCardText, t.name + " is sharing their screen");
  if (card && !t.is_me) sizes.watch_button = primary_button("Watch Stream", ImVec2(140, 34)).size();
  // Picture, card and avatar exclude each other, and exactly one of them holds for a tile.
  sizes.avatar = !picture && !card;
  if (sizes.avatar && t.has_camera) sizes.starting_video = measure_text(kSmallText, "starting video…");
  const TilePieces pieces = tile_pieces(r, sizes);

  // Buttons take the pointer before the tile's body, so they are sensed first
  // and painted in their place below.
  ClickResponse watch{}, full{};
  bool full_shown = false;
  if (pieces.watch) {
    ImGui::SetCursorScreenPos(pieces.watch->min);
    watch = click_sense(ImGui::GetID("watch"), pieces.watch->min, pieces.watch->max);
  }
  // Tests the rectangle instead of body.hovered, because it is needed before the body is sensed
  // and must stay true while the pointer is over a button on the tile.
  const bool pointer_in = ImGui::IsMouseHoveringRect(r.min, r.max) && ImGui::IsWindowHovered();
  const ImVec2 f0 = pieces.full ? pieces.full->min : ImVec2(), f1 = pieces.full ? pieces.full->max : ImVec2();
  if (pieces.full && pointer_in) {
    // Remembered so that the button is painted below in exactly the frames in which it was sensed.
    full_shown = true;
    ImGui::SetCursorScreenPos(f0);
    full = click_sense(ImGui::GetID(fmt::format("full-{}-{}", t.key.session, static_cast<int>(t.key.kind)).c_str()), f0, f1);
  }
  ImGui::SetCursorScreenPos(r.min);
  const ClickResponse body = click_sense(ImGui::GetID("tile"), r.min, r.max);

  ImDrawList* l = ImGui::GetWindowDrawList();
  DrawClipScope clip(l, r.min, r.max, true);
  fill_rect(l, r.min, r.max, kTileFill, 12 * k, t.stream() ? "tile:stream" : "tile:person");

  if (card) {
    stream_card(cx, t, r, pieces, watch.hovered);
    if (watch.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  } else if (picture) {
    const auto tex = reinterpret_cast<ImTextureID>(picture->id);
    const float pw = float(picture->width), ph = float(picture->height);
    // Both branches paint square corners, which the thick frame stroked afterwards covers. Its
    // 12-unit line runs 6 units outside the tile, so its inner edge has a radius of 18 - 6 = 12,
    // matching the tile's fill, and the clip removes what lies outside.
    if (t.stream()) {
      // Shows wherever the fitted picture leaves room: 1280 x 720 in a 400 x 400 tile becomes 400
      // x 225, with 87.5 of black above and below.
      fill_rect(l, r.min, r.max, 0x000000, 0, "stream-black");
      const TileRect fit = contain_rect(pw, ph, r);
      textured_quad(l, tex, fit.min, fit.max, {});
      if (DrawRecord::enabled()) DrawRecord::note({DrawnItem::Kind::Rect, "picture", fit.min, fit.max, 0, 0xffffff, {}});
    } else {
      // Covering crops instead of leaving bars: a square tile has room for only 360 of the 640
      // columns of a 640 x 360 picture.
      textured_quad(l, tex, r.min, r.max, cover_uv(pw, ph, r.width(), r.height()));
      if (DrawRecord::enabled()) DrawRecord::note({DrawnItem::Kind::Rect, "picture", r.min, r.max, 0, 0xffffff, {}});
    }
    // Rounds the picture's corners.
    l->AddRect(ImVec2(r.min.x - 6 * k, r.min.y - 6 * k), ImVec2(r.max.x + 6 * k, r.max.y + 6 * k),
               rgb(colour::kCallStage), 18 * k, 0, 12 * k);
    // The picture's size and rate, for someone else's stream, in the tile's
    // top row left of the other badges.
    if (pieces.resolution) {
      const ImVec2 b0 = pieces.resolution->min, b1 = pieces.resolution->max;
      const ImVec2 ts = measure_text(kSmallText, resolution);
      fill_alpha(l, b0, b1, 0x000000, 150, 5 * k, "resolution-badge");
      draw_text(l, ImVec2(b0.x + 6 * k, b0.y + (22 * k - ts.y) / 2), kSmallText, colour::kSecondaryText, resolution);
    }
  } else if (pieces.avatar_centre) {
    // No picture: the avatar.
    const auto avatar = member_avatar_texture(ctx, cx.server, t.user_id);
    paint_avatar(l, t.user_id, t.name, t.speaking, *pieces.avatar_centre, pieces.avatar_radius, kTileFill,
                 avatar ? std::optional<ImTextureID>(avatar->id) : std::nullopt);
    if (DrawRecord::enabled()) {
      const ImVec2 a = *pieces.avatar_centre;
      const float rr = pieces.avatar_radius;
      DrawRecord::note({DrawnItem::Kind::Rect, "avatar", ImVec2(a.x - rr, a.y - rr), ImVec2(a.x + rr, a.y + rr), 0, 0, {}});
    }
    if (pieces.starting_video)
      draw_text(l, pieces.starting_video->min, kSmallText, colour::kMutedText, "starting video…");
  }

  name_plate(l, t, pieces, k);

  // Stream badges, right to left from the top-right corner.
  if (pieces.live) live_badge(l, pieces.live->min, k);
  if (pieces.viewers) {
    const ImVec2 v0 = pieces.viewers->min, v1 = pieces.viewers->max;
    const ImVec2 cs = measure_text(kViewersText, viewer_count);
    fill_alpha(l, v0, v1, 0x000000, 170, 5 * k, "viewers-badge");
    icons::eye(l, ImVec2(v0.x + 6 * k, v0.y + 4 * k), ImVec2(v0.x + 22 * k, v0.y + 18 * k), IM_COL32_WHITE);
    draw_text(l, ImVec2(v0.x + 25 * k, v0.y + (22 * k - cs.y) / 2), kViewersText, 0xffffff, viewer_count);
    // A plain hover test rather than click_sense, so the badge does not take clicks away from the
    // tile beneath it.
    if (ImGui::IsMouseHoveringRect(v0, v1) && ImGui::IsWindowHovered()) {
      std::string tip = "Watching:";
      for (const std::string& v : t.viewers) tip += "\n" + v;
      IdScope id("viewers");
      tooltip(tip);
    }
  }
  // The sound badge beside the name plate.
  if (pieces.sound) {
    const ImVec2 s0 = pieces.sound->min, s1 = pieces.sound->max;
    fill_alpha(l, s0, s1, 0x000000, 150, 6 * k, "sound-badge");
    // The small threshold also counts a volume a rounding error above zero as silent. The own
    // stream never turns red, whatever its volume field holds.
    const bool silenced = !t.is_me && t.stream_volume <= 0.001f;
    icons::sound_waves(l, ImVec2(s0.x + 4 * k, s0.y + 4 * k), ImVec2(s1.x - 4 * k, s1.y - 4 * k),
                       rgb(silenced ? colour::kRed : colour::kText));
  }

  // A stroke is centred on its path, so insetting by half of its 3 units keeps the whole ring
  // inside the tile's clip.
  if (t.speaking) l->AddRect(ImVec2(r.min.x + 1.5f * k, r.min.y + 1.5f * k), ImVec2(r.max.x - 1.5f * k, r.max.y - 1.5f * k),
                             rgb(kSpeakingRing), 12 * k, 0, 3 * k);
  if (pointer_in) l->AddRect(r.min, r.max, rgb(colour::kLine), 12 * k, 0, 1 * k);

  if (full_shown) {
    fill_alpha(l, f0, f1, 0x000000, full.hovered ? 210 : 150, 6 * k, "full-screen-button");
    icons::fullscreen(l, ImVec2(f0.x + 9 * k, f0.y + 9 * k), ImVec2(f1.x - 9 * k, f1.y - 9 * k), rgb(colour::kText),
                      false);
    if (full.hovered) tooltip("Full screen (double-click)");
  }
  clip.pop();

  // What the pointer did.
  const TrackKey key{t.key.session, t.key.kind};
  // One chain, so a frame has at most one outcome per tile, with the buttons ahead of the body.
  // Watching is only requested through the action, but the tile takes the focus at once.
  if (watch.clicked) {
    cx.actions.push_back(action::SetTrackWanted{t.key.session, kScreenKind, true});
    st.focused_tile = t.key;
  } else if (full.clicked) {
    call_view.full_screen = key;
  } else if (body.hovered && picture && io.MouseDoubleClicked[0]) {
    // Full screen uses the key returned here, not t.key, so tile_double_clicked has the last word
    // on which tile is shown.
    const TileKey shown = tile_double_clicked(st, t.key);
    call_view.full_screen = TrackKey{shown.session, shown.kind};
  } else if (body.clicked && io.MouseClickedLastCount[0] < 2) {
    // Reached only when the click count is below two, so the second click of a double click is not
    // handled as a single one too.
    tile_clicked(st, t.key, picture.has_value(), cx.now);
  }

  // The tile's menu.
  if (body.secondary_clicked) ImGui::OpenPopup("tile-menu");
  if (PopupScope menu("tile-menu"); menu) {
    // The menu edits a flag and a tile instead of an optional. While the flag is false the tile is
    // just a default key; line up both conversions, here and after the menu, if the type changes.
    StageFocus focus{st.focused_tile.has_value(), st.focused_tile.value_or(TileKey{})};
    FullScreenRequest fs;
    // Filled by position, so the order here must follow the order of TileMenu's fields.
    TileMenu m{t.is_me,
               t.stream() ? kStreamTile : kPersonTile,
               t.user_volume,
               t.stream_volume,
               t.has_screen_sound,
               t.user_id,
               focus,
               st.remembered_volumes,
               fs,
               cx.actions,
               t.name,
               t.watching && !t.is_me,
               t.key,
               picture.has_value()};
    tile_menu(m);
    st.focused_tile = focus.active ? std::optional<TileKey>(focus.tile) : std::nullopt;
    if (fs.on) call_view.full_screen = TrackKey{fs.tile.session, fs.tile.kind};
  }
}

}  // namespace

// Needs a current ImGui window, since the tiles draw into its draw list and test its hover state.
void stage_view(const state::ServerState& server, const state::VoiceView& call, const FrameContext& ctx,
                CallViewState& call_view, const state::SharedState& s, TileRect ui, std::vector<UiAction>& actions) {
  const float k = fonts().scale();
  StageState& st = call_view.stage;
  const Clock::time_point now = ctx.now();
  const std::vector<Tile> tiles = stage_tiles(server, call, s);
  // Settling comes before big_tile, which reads the same state; swapped, a click that falls due
  // now would show a frame late. Rounding up turns 1.2 ms into 2 ms, as rounding down could wake
  // the window before the click is due.
  if (const auto wait = settle_click(st, now)) ctx.repaint_within(std::chrono::ceil<std::chrono::milliseconds>(*wait));
  const std::optional<TileKey> big = big_tile(st, tiles, now);

  const TileRect area{ImVec2(ui.min.x + 16 * k, ui.min.y + 8 * k), ImVec2(ui.max.x - 16 * k, ui.max.y - 8 * k)};
  std::vector<std::pair<std::size_t, TileRect>> placed;
  // A lone tile takes the grid even when it is focused, as there would be nothing to put in the
  // strip.
  if (big && tiles.size() > 1) {
    std::vector<TileKey> keys;
    // Keys keep the order of the tiles, because the indices in the layout's result are used to
    // look up tiles again.
    for (const Tile& t : tiles) keys.push_back(t.key);
    placed = speaker_layout(keys, *big, area, 10 * k);
  } else {
    const TileGrid grid = grid_layout(tiles.size(), area, 10 * k);
    // Each cell index later reads tiles[i], so the grid must not hold more cells than there are
    // tiles.
    for (std::size_t i = 0; i < grid.size(); ++i) placed.emplace_back(i, grid[i]);
  }
  TileContext cx{server, ctx, call_view, actions, k, now};
  for (const auto& [i, r] : placed) draw_tile(cx, tiles[i], r);

  // Counts tiles, not people: a lone user who also shares a screen has two tiles and does not get
  // this line.
  if (tiles.size() == 1) {
    const TextStyle style{13, Family::Proportional};
    const char* line = "You're the only one here. Invite a friend from the server menu.";
    const ImVec2 ts = measure_text(style, line);
    // Drawn after the tiles, so it lies over the lower part of the only one.
    draw_text(ImGui::GetWindowDrawList(), ImVec2((area.min.x + area.max.x - ts.x) / 2, area.max.y - 14 * k - ts.y),
              style, colour::kMutedText, line);
  }
}

}  // namespace tovra::stage
