// Call stage pieces: the grid and speaker layouts, the tiles beside the
// focused one, the ring mesh, the call control buttons, the header's badge
// and chat toggle, and the tile menu's remembered volumes.
#include "app/toolkit/stage_layout.h"

#include <gtest/gtest.h>

#include "app/toolkit/call_controls.h"
#include "app/call/call_header.h"
#include "app/toolkit/draw.h"
#include "app/testing/headless.h"

namespace tovra::test {
namespace {

using namespace stage;

// The layout tests share this area, 1000 by 600 at the origin, so expected edges can be worked out
// by hand.
const TileRect kArea{ImVec2(0, 0), ImVec2(1000, 600)};

// Compares corner and size to within 0.05, since many expected values come from divisions that
// floats cannot hold exactly. `what` names the tile when a check fails.
void expect_rect(const TileRect& r, float x, float y, float w, float h, const std::string& what) {
  EXPECT_NEAR(r.min.x, x, 0.05f) << what;
  EXPECT_NEAR(r.min.y, y, 0.05f) << what;
  EXPECT_NEAR(r.width(), w, 0.05f) << what;
  EXPECT_NEAR(r.height(), h, 0.05f) << what;
}

TEST(StageLayout, Grid) {
  EXPECT_TRUE(grid_layout(0, kArea, 10).empty());
  // One tile: the full width, centred vertically.
  TileGrid one = grid_layout(1, kArea, 10);
  ASSERT_EQ(one.size(), 1u);
  // A width of 1000 at 16:9 is 562.5 high, which fits in 600. The 37.5 left over is halved, so the
  // tile starts at 18.75.
  expect_rect(one[0], 0, (600 - 562.5f) / 2, 1000, 562.5f, "one");
  // Two tiles: one column wins (524.4 from the height against 495), stacked and centred.
  TileGrid two = grid_layout(2, kArea, 10);
  ASSERT_EQ(two.size(), 2u);
  // One column leaves (600 - 10) / 2 = 295 of height per tile, which at 16:9 is 524.4 wide; two
  // columns would give (1000 - 10) / 2 = 495. Both tiles and the gap fill the height, so only the
  // left edge, about 237.8, shows the centring.
  const float w = 295.0f * 16 / 9, h = 295;
  expect_rect(two[0], (1000 - w) / 2, 0, w, h, "two, first");
  expect_rect(two[1], (1000 - w) / 2, h + 10, w, h, "two, second");
  // Three tiles: two columns; the third alone in its row, centred.
  TileGrid three = grid_layout(3, kArea, 10);
  ASSERT_EQ(three.size(), 3u);
  // Two columns give tiles 495 wide, against 326.7 for three columns and 343.7 for one.
  EXPECT_NEAR(three[0].min.y, three[1].min.y, 1e-3);
  EXPECT_GT(three[2].min.y, three[0].max.y);
  EXPECT_NEAR((three[2].min.x + three[2].max.x) / 2, 500, 1e-3);
  EXPECT_NEAR(three[1].min.x - three[0].max.x, 10, 1e-3);
  EXPECT_NEAR(three[0].width() * 9 / 16, three[0].height(), 1e-3);
}

TEST(StageLayout, Speaker) {
  const std::vector<TileKey> tiles = {{1, TrackKind::Mic}, {2, TrackKind::Mic}, {3, TrackKind::Screen}};
  auto r = speaker_layout(tiles, {2, TrackKind::Mic}, kArea, 10);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].first, 1u);  // the focused tile first
  // The strip's 120 and the gap of 10 come off the 600. The large tile takes all the rest and is
  // not held to 16:9.
  expect_rect(r[0].second, 0, 0, 1000, 470, "large");
  // A thumbnail 120 high is 213.3 wide. Two with their gap make 436.7, so the strip starts at
  // 281.7 and the second one at 505. The strip keeps the list's order, hence indices 0 and 2.
  const float t = 16.0f * 120 / 9;
  EXPECT_EQ(r[1].first, 0u);
  EXPECT_EQ(r[2].first, 2u);
  expect_rect(r[1].second, 500 - (2 * t + 10) / 2, 480, t, 120, "thumb 0");
  expect_rect(r[2].second, 500 - (2 * t + 10) / 2 + t + 10, 480, t, 120, "thumb 1");

  // Twelve tiles: the width limits the 11 thumbnails, which become squares.
  std::vector<TileKey> many;
  for (std::uint32_t i = 0; i < 12; ++i) many.push_back({i, TrackKind::Mic});
  auto m = speaker_layout(many, {0, TrackKind::Mic}, kArea, 10);
  ASSERT_EQ(m.size(), 12u);
  // Eleven thumbnails of 213.3 would not fit in 1000. Ten gaps take 100, leaving 900 / 11 = 81.8
  // for each. The strip is then only 81.8 high, so the large tile gains height: 508.2 instead of
  // 470.
  const float side = (1000.0f - 10 * 10) / 11;
  expect_rect(m[0].second, 0, 0, 1000, 600 - side - 10, "large of twelve");
  EXPECT_NEAR(m[1].second.width(), side, 1e-3);
  EXPECT_NEAR(m[1].second.height(), side, 1e-3);

  // A focused key that matches nothing: the first tile large, and every tile in the strip.
  auto none = speaker_layout(tiles, {9, static_cast<TrackKind>(9)}, kArea, 10);
  // Tile 0 appears twice here, so a result can hold one entry more than the list passed in.
  ASSERT_EQ(none.size(), 4u);
  EXPECT_EQ(none[0].first, 0u);
  EXPECT_EQ(none[1].first, 0u);
  EXPECT_EQ(none[3].first, 2u);
  // Alone: the large tile keeps the strip's room.
  auto alone = speaker_layout({{1, TrackKind::Mic}}, {1, TrackKind::Mic}, kArea, 10);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_NEAR(alone[0].second.height(), 470, 1e-3);
}

TEST(StageLayout, CollectTiles) {
  const std::vector<TileKey> tiles = {{1, TrackKind::Mic}, {1, TrackKind::Screen}, {2, TrackKind::Mic}, {3, TrackKind::Mic}};
  // The results are positions in the whole list. Session 1 has two tiles and only its screen is
  // left out, so both halves of the key must match.
  EXPECT_EQ(collect_tiles(tiles, 0, 4, {1, TrackKind::Screen}), (std::vector<std::size_t>{0, 2, 3}));
  // The end is exclusive: 1 to 3 gives 1 and 2, and 2 to 2 gives nothing.
  EXPECT_EQ(collect_tiles(tiles, 1, 3, {9, TrackKind::Mic}), (std::vector<std::size_t>{1, 2}));
  EXPECT_TRUE(collect_tiles(tiles, 2, 2, {9, TrackKind::Mic}).empty());
  // An end past the list is clamped instead of stopping the client.
  EXPECT_EQ(collect_tiles(tiles, 2, 40, {2, TrackKind::Mic}), (std::vector<std::size_t>{3}));
}

TEST(StageLayout, RingMesh) {
  // Vertices come in pairs, inner then outer. 97 pairs bound 96 segments of two triangles each,
  // which makes 192 triangles. The first pair lies at angle 0, at x = 50 + 130 and 50 + 320.
  Mesh m = ring_mesh(IM_COL32(0, 0, 0, 160), ImVec2(50, 50), 130, 320);
  ASSERT_EQ(m.vertices.size(), 194u);
  ASSERT_EQ(m.indices.size(), 192u * 3);
  EXPECT_NEAR(m.vertices[0].pos.x, 180, 1e-3);
  EXPECT_NEAR(m.vertices[1].pos.x, 370, 1e-3);
  EXPECT_NEAR(m.vertices[192].pos.x, m.vertices[0].pos.x, 1e-3);  // the last pair repeats the first
  EXPECT_NEAR(m.vertices[193].pos.y, m.vertices[1].pos.y, 1e-3);
  for (const auto& v : m.vertices) EXPECT_EQ(v.col, IM_COL32(0, 0, 0, 160));
  // The first segment's second triangle joins outer 1, outer 3 and inner 2. The last segment
  // starts at vertex 190, so its final index is 192, the repeated inner vertex, and not 0.
  EXPECT_EQ(m.indices[3], 1u);
  EXPECT_EQ(m.indices[4], 3u);
  EXPECT_EQ(m.indices[5], 2u);
  EXPECT_EQ(m.indices.back(), 192u);
}

TEST(CallControls, HoverFill) {
  // The expected colours raise each channel by a quarter, rounded: 0x2a is 42, and 52.5 becomes
  // 53, or 0x35. In the last case 240 would become 300, so it has to stop at 255 and not carry
  // into the next channel.
  EXPECT_EQ(hover_fill(0x2a231f), 0x352c27u);
  EXPECT_EQ(hover_fill(0x4a1f1f), 0x5d2727u);
  EXPECT_EQ(hover_fill(0xf0f0f0), 0xffffffu);
}

// TEST_F needs a fixture class and uses its name for the suite, so this one adds nothing of its
// own.
class StageFrames : public Headless {};

TEST_F(StageFrames, ButtonsAlongTheRow) {
  const float g = 12;
  // Dear ImGui picks the window under the pointer as a frame starts, when a window first drawn in
  // that frame is not yet known. The checks read the second frame.
  for (int frame = 0; frame < 2; ++frame) {
    app::DrawRecord::set_enabled(true);
    app::DrawRecord::begin_frame();
    begin(ImVec2(54 + g + 20, 100));  // over the second button
    ButtonRow row{0, 100, 54, g};
    call_control_button(row, 0x2a231f, "Mute", false, mic_glyph);
    call_control_button(row, 0x2a231f, "Turn on camera", false, camera_glyph);
    call_control_button(row, 0x4a1f1f, "Leave call", false, headphones_glyph);
    // Each button moves row.x by its size plus the gap, so the 198 includes a gap after the last
    // one.
    EXPECT_NEAR(row.x, 3 * (54 + g), 1e-3);
    end();
    app::DrawRecord::end_frame();
  }
  app::DrawRecord::set_enabled(false);
  std::vector<app::DrawnItem> buttons;
  // A match at position 0 means the text starts with the prefix. The checks below rely on the
  // items being in drawing order.
  for (const auto& d : app::DrawRecord::last_frame())
    if (d.text.rfind("call-button:", 0) == 0) buttons.push_back(d);
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons[0].min.x, 0);
  EXPECT_EQ(buttons[1].min.x, 54 + g);
  EXPECT_EQ(buttons[2].min.x, 108 + 2 * g);
  EXPECT_EQ(buttons[0].colour, 0x2a231fu);
  EXPECT_EQ(buttons[1].colour, 0x352c27u);  // hovered
  EXPECT_EQ(buttons[2].colour, 0x4a1f1fu);
  // The row's y is the centre line of the buttons, so a button of 54 starts 27 above it.
  EXPECT_EQ(buttons[0].min.y, 100 - 27);
}

// Puts `in_channel` people into channel 7. The voice map is keyed by session, so the sessions must
// differ; otherwise one person would overwrite another and the badge would count too few.
state::ServerState call_server(int in_channel) {
  state::ServerState s("key", "Club", "127.0.0.1:1");
  for (int i = 0; i < in_channel; ++i) {
    VoiceParticipant p;
    p.user_id = "u" + std::to_string(i);
    p.channel_id = 7;
    p.session = static_cast<std::uint32_t>(i + 1);
    s.voice[p.session] = p;
  }
  return s;
}

TEST(CallHeaderText, BadgeAndToggle) {
  const CallRecord waiting{7, "1234 5678", false};
  const CallRecord ready{7, "1234 5678", true};
  struct Case {
    int people;
    const CallRecord* call;
    bool wide;
    std::string text;
    bool secure;
  } cases[] = {
      {2, &waiting, true, "Exchanging encryption keys…", false},
      {2, &waiting, false, "Keys…", false},
      {2, &ready, true, "End-to-end encrypted · call code 1234 5678", true},
      {2, &ready, false, "1234 5678", true},
      {1, &waiting, true, "End-to-end encrypted · call code 1234 5678", true},  // nobody else yet
  };
  for (const auto& c : cases) {
    // `wide` changes the wording alone; `secure` follows from the head count and the keys.
    Badge b = encryption_badge(call_server(c.people), *c.call, c.wide);
    EXPECT_EQ(b.text, c.text);
    EXPECT_EQ(b.secure, c.secure) << c.text;
  }
  state::ServerState s = call_server(2);
  EXPECT_EQ(chat_toggle_tooltip(false, s, 7), "Show chat");
  s.unread.insert(7);
  EXPECT_EQ(chat_toggle_tooltip(false, s, 7), "Show chat (new messages)");
  // Channel 7 is still unread here, which shows that a visible chat ignores the mark.
  EXPECT_EQ(chat_toggle_tooltip(true, s, 7), "Hide chat");
}

TEST(TileMenuVolumes, MuteRemembersAndRestores) {
  RememberedVolumes remembered;
  const std::pair<std::string, TileKind> alice{"alice", kPersonTile};
  // The first argument is the state before the click, the result the volume to set. Muting stores
  // 0.7, and the next call finds it.
  EXPECT_EQ(toggle_mute(false, 0.7f, remembered, alice), 0.0f);
  EXPECT_FLOAT_EQ(toggle_mute(true, 0.0f, remembered, alice), 0.7f);
  // Never muted through the menu: back to 1.0; a remembered silence counts as none.
  EXPECT_FLOAT_EQ(toggle_mute(true, 0.0f, remembered, {"bob", kPersonTile}), 1.0f);
  remembered[{"carol", kStreamTile}] = 0.0005f;
  EXPECT_FLOAT_EQ(toggle_mute(true, 0.0f, remembered, {"carol", kStreamTile}), 1.0f);
  // A person's and a stream's volumes are kept apart.
  EXPECT_FLOAT_EQ(toggle_mute(true, 0.0f, remembered, {"alice", kStreamTile}), 1.0f);
}

TEST_F(StageFrames, BadgeClickCopiesTheCallCode) {
  state::ServerState s = call_server(2);
  const CallRecord call{7, "4321 8765", true};
  bool chat = false;
  std::uint32_t value = 5;
  std::uint8_t mode = kGridView;
  std::vector<app::UiAction> actions;
  bool tail = false;
  // Find where the badge lands, then press and release over it.
  ImVec2 badge_at;
  // Frames 0 and 1 keep the pointer away and record where the badge is. Frame 2 presses at its
  // centre and frame 3 releases there.
  for (int frame = 0; frame < 4; ++frame) {
    app::DrawRecord::set_enabled(true);
    app::DrawRecord::begin_frame();
    const bool press = frame == 2;
    begin(frame >= 2 ? badge_at : ImVec2(-100, -100), press);
    ImGui::SetCursorScreenPos(ImVec2(10, 10));
    CallHeader h{chat, value, mode, s, call, true, actions, [&] { tail = true; }};
    call_header(h);
    end();
    app::DrawRecord::end_frame();
    for (const auto& d : app::DrawRecord::last_frame())
      if (d.text.rfind("badge:", 0) == 0) badge_at = ImVec2((d.min.x + d.max.x) / 2, (d.min.y + d.max.y) / 2);
  }
  app::DrawRecord::set_enabled(false);
  EXPECT_TRUE(tail);
  // Press and release together queue a single action. It carries the bare code, although the wide
  // badge shows it inside a longer text.
  ASSERT_EQ(actions.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<app::action::CopyText>(actions[0]));
  EXPECT_EQ(std::get<app::action::CopyText>(actions[0]).text, "4321 8765");
  EXPECT_FALSE(chat);
}

}  // namespace
}  // namespace tovra::test
