/*
 * Drives click_sense, the theme, the font set and the draw record through real ImGui frames in a
 * headless context. No test installs the theme or fonts itself: they read the live style, IO and
 * fonts() as the Headless fixture left them. The click tests build a press out of single frames,
 * since ImGui works out hover, hold time and drag distance from one frame to the next. The other
 * tests call the toolkit directly and check exact sizes, colours and recorded items.
 */
#include "app/toolkit/theme.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/testing/headless.h"

namespace tovra::app {
namespace {

class ThemeTest : public test::Headless {
 protected:
  // One frame with the pointer at `pos` and the primary button `down`,
  // `dt` seconds after the last; returns the response of a 100 x 40 widget
  // at (100, 100).
  ClickResponse frame(ImVec2 pos, bool down, float dt = 1.0f / 60) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = dt;
    io.MousePos = pos;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    // The window is pinned at the origin and covers the widget's rectangle, since ItemAdd drops an
    // item that lies outside the window's clip area.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 800));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorScreenPos(ImVec2(100, 100));
    ClickResponse r = click_sense(ImGui::GetID("widget"), ImVec2(100, 100), ImVec2(200, 140));
    ImGui::End();
    ImGui::Render();
    return r;
  }

  // Presses at (150, 120), holds `seconds` while moving `dx`, releases.
  bool click(float seconds, float dx) {
    // Two frames with the button up: ImGui finds the hovered window from the windows of the
    // previous frame, so the first frame creates it and the second sees the pointer over it.
    // Without them the press could land on nothing.
    frame(ImVec2(150, 120), false);
    frame(ImVec2(150, 120), false);
    frame(ImVec2(150, 120), true);
    const int steps = 4;
    // The hold is split into four frames that add up to `seconds`, and the last one already
    // reaches the full `dx`, because ImGui only updates the drag distance while the button is
    // down. For 4 s and 0 that is four frames of 1 s at x = 150.
    for (int i = 1; i <= steps; ++i) frame(ImVec2(150 + dx * i / steps, 120), true, seconds / steps);
    return frame(ImVec2(150 + dx, 120), false).clicked;
  }
};

// Brackets both limits: the hold time lies between 4 and 6 s, the distance between 9.5 and 11.
// Even the drag ends at x = 161, still over the widget, so it is the distance that refuses it.
TEST_F(ThemeTest, ClickTolerances) {
  EXPECT_TRUE(click(0.1f, 0));
  EXPECT_TRUE(click(4.0f, 0));    // a long press still clicks
  EXPECT_FALSE(click(6.0f, 0));   // held too long
  EXPECT_TRUE(click(0.2f, 9.5f));  // a shaky press still clicks
  EXPECT_FALSE(click(0.2f, 11));  // a drag
  // Released outside the widget.
  frame(ImVec2(150, 120), true);
  EXPECT_FALSE(frame(ImVec2(300, 300), false).clicked);
}

TEST_F(ThemeTest, ThemeValues) {
  const ImGuiStyle& s = ImGui::GetStyle();
  EXPECT_EQ(s.ItemSpacing.x, 8);
  EXPECT_EQ(s.ItemSpacing.y, 6);
  EXPECT_EQ(s.FramePadding.x, 12);
  EXPECT_EQ(s.FramePadding.y, 6);
  EXPECT_EQ(s.ScrollbarSize, 8);
  EXPECT_EQ(s.WindowRounding, 10);
  EXPECT_EQ(s.FrameRounding, 6);
  EXPECT_EQ(s.IndentSpacing, 18);
  struct Case {
    ImGuiCol col;
    std::uint32_t rgb;
  } cases[] = {{ImGuiCol_WindowBg, 0x1e1916}, {ImGuiCol_Text, 0xeee6df},        {ImGuiCol_Border, 0x3b322c},
               {ImGuiCol_Button, 0x2f2823},   {ImGuiCol_ButtonHovered, 0x3a312b}, {ImGuiCol_ButtonActive, 0x4a3a30},
               {ImGuiCol_FrameBg, 0x1a1512},  {ImGuiCol_TextSelectedBg, 0x8a401c}};
  for (const auto& c : cases) {
    // The style holds floats; converting back rounds to the same byte, e.g. 0x1e is 30 / 255 and
    // returns as 30, so exact comparison works.
    const ImU32 got = ImGui::ColorConvertFloat4ToU32(s.Colors[c.col]);
    EXPECT_EQ(got, rgb(c.rgb)) << ImGui::GetStyleColorName(c.col);
  }
  EXPECT_EQ(ImGui::GetIO().MouseDragThreshold, 10);

  // A style of its own, so the live context keeps its sizes while 8 becomes 16 at scale 2.
  ImGuiStyle scaled;
  theme(scaled, 2.0f);
  EXPECT_EQ(scaled.ItemSpacing.x, 16);
  EXPECT_EQ(scaled.ScrollbarSize, 16);
}

TEST_F(ThemeTest, FontsPickTheNearestBakedSize) {
  const Fonts& f = fonts();
  struct Case {
    TextStyle style;
    float baked;
  } cases[] = {{kBodyText, 14.5f}, {kHeadingText, 19}, {{17.0f, Family::Proportional}, 16}, {{40, Family::Bold}, 32},
               {{9, Family::Proportional}, 10}};
  for (const auto& c : cases) {
    Fonts::Pick p = f.pick(c.style);
    EXPECT_EQ(p.font->FontSize, c.baked) << c.style.size;
    // The asked size is kept beside the baked font: 17 is drawn from the 16 bake but still at 17.
    EXPECT_EQ(p.pixel_size, c.style.size);
  }
  // Same size, different family, so the pick can't go by size alone.
  EXPECT_NE(f.pick(kHeadingText).font, f.pick({19, Family::Proportional}).font);
  EXPECT_TRUE(f.has_glyph(U'é'));
  EXPECT_TRUE(f.has_glyph(0xFFFD));  // what characters beyond 16 bits show
}

TEST_F(ThemeTest, MissingCharactersAreAddedOnTheNextRebuild) {
  Fonts& f = fonts();
  const ImWchar snowman = 0x2603;  // not in Inter; DejaVu Sans has it
  ASSERT_FALSE(f.has_glyph(snowman));
  // The plain letters are already baked and the emoji is passed over, which leaves one character
  // waiting.
  f.note_text("Let it snow \xe2\x98\x83 \xf0\x9f\x98\x80");  // plus an emoji beyond 16 bits: not asked for
  EXPECT_EQ(f.waiting(), 1u);
  // The time is passed in, so the test steps over the one-second limit without sleeping.
  const auto now = std::chrono::steady_clock::now();
  EXPECT_FALSE(f.rebuild_if_due(now));  // at most once a second
  EXPECT_TRUE(f.rebuild_if_due(now + std::chrono::seconds(2)));
  EXPECT_TRUE(f.has_glyph(snowman));
  EXPECT_NE(f.pick(kHeadingText).font->FindGlyphNoFallback(snowman), nullptr);  // bold text too
  EXPECT_EQ(f.waiting(), 0u);
  // A character that is now baked must not be queued again, or the same text would ask for a
  // rebuild each time.
  f.note_text("\xe2\x98\x83");
  EXPECT_EQ(f.waiting(), 0u);
}

TEST_F(ThemeTest, DrawRecordKeepsTextAndShapes) {
  DrawRecord::set_enabled(true);
  ImGui::NewFrame();
  DrawRecord::begin_frame();
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  fill_rect(list, ImVec2(0, 0), ImVec2(72, 800), 0x15110f, 0, "panel:rail");
  draw_text(list, ImVec2(10, 10), kHeadingText, 0xeee6df, "Hello");
  ImGui::Render();
  DrawRecord::end_frame();
  // The switch outlives the test, so it is turned off again; the finished frame can still be read
  // afterwards.
  DrawRecord::set_enabled(false);
  const auto& items = DrawRecord::last_frame();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "panel:rail");
  EXPECT_EQ(items[0].colour, 0x15110fu);
  EXPECT_EQ(items[0].max.x, 72);
  EXPECT_EQ(items[1].text, "Hello");
  EXPECT_EQ(items[1].font, "inter-semibold");
  EXPECT_EQ(items[1].size, 19);
  EXPECT_GT(items[1].max.x, items[1].min.x);
  EXPECT_NE(DrawRecord::last_frame_json().find(R"("text":"Hello")"), std::string::npos);
}

}  // namespace
}  // namespace tovra::app
