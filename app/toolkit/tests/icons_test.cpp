// Painted glyphs read back as vertices of a draw list (no GL): stroke widths
// that stay in points, radii that scale, the slash drawn last, the shared
// arc and capsule routines, the concave fill and the icon buttons' colours.
#include "app/toolkit/icons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "app/toolkit/icon_buttons.h"
#include "app/testing/headless.h"
#include "app/logo/triangulate.h"

namespace tovra::test {
namespace {

using app::rgb;
using Painter = std::function<void(ImDrawList*, ImVec2, ImVec2, ImU32)>;

class Icons : public Headless {
 protected:
  // The vertices `paint` adds for a glyph in (10, 10)-(10 + w, 10 + h).
  Vertices paint(const Painter& p, float w, float h = 0) {
    ImDrawList* l = begin();
    const int first = l->VtxBuffer.Size;
    p(l, ImVec2(10, 10), ImVec2(10 + w, 10 + (h > 0 ? h : w)), rgb(0xeee6df));
    Vertices v = Vertices::since(l, first);
    end();
    return v;
  }
};

TEST_F(Icons, StrokesInPointsKeepTheirWidthAtEverySize) {
  struct Case {
    const char* name;
    Painter painter;
    float width;
  } cases[] = {
      {"fullscreen", [](ImDrawList* l, ImVec2 a, ImVec2 b, ImU32 c) { icons::fullscreen(l, a, b, c, false); }, 2.0f},
      {"fullscreen exit", [](ImDrawList* l, ImVec2 a, ImVec2 b, ImU32 c) { icons::fullscreen(l, a, b, c, true); },
       2.0f},
      {"eye", icons::eye, 1.6f},
      {"gif badge", icons::composer_glyph, 1.6f},
      {"clock", icons::picker_glyph, 1.8f},
  };
  for (const auto& c : cases) {
    for (float s : {16.0f, 40.0f, 100.0f}) {
      Vertices v = paint(c.painter, s);
      ASSERT_GE(v.size(), 4u) << c.name;
      EXPECT_NEAR(stroke_width(v, 0), c.width, 1e-3) << c.name << " at " << s;
    }
  }
}

TEST_F(Icons, EarPadRadiusIsWholePoints) {
  EXPECT_EQ(icons::whole_radius(0.96f), 0);
  EXPECT_EQ(icons::whole_radius(6.0f), 6);
  EXPECT_EQ(icons::whole_radius(300.0f), 255);
  EXPECT_EQ(icons::whole_radius(-1.0f), 0);
  auto headphones = [](ImDrawList* l, ImVec2 a, ImVec2 b, ImU32 c) { icons::headphones(l, a, b, c, false); };
  // The band is 20 segments of 4 vertices; then the left ear pad.
  Vertices small = paint(headphones, 16);
  Vertices large = paint(headphones, 100);
  const std::size_t band = 20 * 4;
  // A square-cornered pad is a plain quad; a rounded one has arcs.
  EXPECT_EQ((small.size() - band) / 2, 4u);
  EXPECT_GT((large.size() - band) / 2, 4u);
  // The rounded pad's first vertex starts the top-left arc 6 below the corner.
  const ImVec2 corner(10 + 11.5f, 10 + 51);
  EXPECT_NEAR(large.pos(band).x, corner.x, 1e-3);
  EXPECT_NEAR(large.pos(band).y, corner.y + 6, 1e-3);
}

TEST_F(Icons, SlashIsDrawnLastOutlineFirst) {
  for (auto painter : {icons::headphones, icons::microphone, icons::camera}) {
    for (float s : {16.0f, 64.0f}) {
      Vertices v = paint([&](ImDrawList* l, ImVec2 a, ImVec2 b, ImU32 c) { painter(l, a, b, c, true); }, s);
      const std::size_t n = v.size();
      ASSERT_GE(n, 8u);
      EXPECT_EQ(v.col(n - 8), rgb(icons::kSlashOutline));
      EXPECT_NEAR(stroke_width(v, n - 8), 0.16f * s, 2e-4f * s);  // the toolkit normalises roughly
      EXPECT_EQ(v.col(n - 4), rgb(icons::kSlashRed));
      EXPECT_NEAR(stroke_width(v, n - 4), 0.09f * s, 2e-4f * s);
      // From (0.18, 0.18) to (0.82, 0.82).
      const ImVec2 mid((v.pos(n - 4).x + v.pos(n - 1).x) / 2, (v.pos(n - 4).y + v.pos(n - 1).y) / 2);
      EXPECT_NEAR(mid.x, 10 + 0.18f * s, 1e-3);
      EXPECT_NEAR(mid.y, 10 + 0.18f * s, 1e-3);
      Vertices plain = paint([&](ImDrawList* l, ImVec2 a, ImVec2 b, ImU32 c) { painter(l, a, b, c, false); }, s);
      EXPECT_EQ(plain.size(), n - 8);
    }
  }
}

TEST_F(Icons, ClockUsesTheSmallerSide) {
  Vertices v = paint(icons::picker_glyph, 60, 30);
  const ImVec2 centre(40, 25);
  // The ring: 48 closed segments of 4 vertices, centred on radius 14.
  for (std::size_t seg = 0; seg < 48; ++seg) {
    const ImVec2 outer = v.pos(seg * 4), inner = v.pos(seg * 4 + 3);
    EXPECT_NEAR(dist(outer, centre), 14 + 0.9f, 0.05f);
    EXPECT_NEAR(dist(inner, centre), 14 - 0.9f, 0.05f);
  }
  // The long hand: from the centre straight up 0.55 R.
  const std::size_t hand = 48 * 4;
  const ImVec2 tip((v.pos(hand + 1).x + v.pos(hand + 2).x) / 2, (v.pos(hand + 1).y + v.pos(hand + 2).y) / 2);
  EXPECT_NEAR(tip.x, 40, 1e-3);
  EXPECT_NEAR(centre.y - tip.y, 8.25f, 1e-3);
}

TEST_F(Icons, ArcPointsIncludeBothEnds) {
  for (int n : {1, 10, 20}) {
    auto pts = icons::arc_points(n, ImVec2(5, 5), 2, 0.5f, 2.5f);
    ASSERT_EQ(pts.size(), static_cast<std::size_t>(n + 1));
    EXPECT_NEAR(pts.front().x, 5 + 2 * std::cos(0.5f), 1e-5);
    EXPECT_NEAR(pts.back().y, 5 + 2 * std::sin(2.5f), 1e-5);
  }
}

TEST_F(Icons, CapsuleIsOneClosedPathOfTwentySixPoints) {
  const float d = 26;
  icons::PathShape s = icons::capsule_outline(d, 2.6f, rgb(0xff7a3d), ImVec2(100, 100));
  ASSERT_EQ(s.points.size(), 26u);
  EXPECT_TRUE(s.closed);
  EXPECT_EQ(s.stroke_width, 2.6f);
  // Every point lies 0.15 d from one of the two centres along the rising diagonal.
  const float k = 0.17f * d / std::sqrt(2.0f);
  const ImVec2 c1(100 + k, 100 - k), c2(100 - k, 100 + k);
  for (std::size_t i = 0; i < 13; ++i) EXPECT_NEAR(dist(s.points[i], c1), 0.15f * d, 1e-3);
  for (std::size_t i = 13; i < 26; ++i) EXPECT_NEAR(dist(s.points[i], c2), 0.15f * d, 1e-3);
  // The first half starts at -3/4 pi.
  EXPECT_NEAR(s.points[0].x, c1.x + 0.15f * d * std::cos(-0.75f * 3.14159265f), 1e-3);
}

TEST_F(Icons, ConcaveLoudspeakerIsCoveredByItsTriangles) {
  // The loudspeaker outline, and the area of the triangles against the shoelace area.
  const std::vector<ImVec2> pts = {{12, 38}, {30, 38}, {52, 18}, {52, 82}, {30, 62}, {12, 62}};
  auto tris = icons::triangulate(pts);
  ASSERT_EQ(tris.size(), 4u);
  auto area = [](ImVec2 a, ImVec2 b, ImVec2 c) { return std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2; };
  float sum = 0;
  for (const auto& t : tris) sum += area(pts[t[0]], pts[t[1]], pts[t[2]]);
  float shoelace = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const ImVec2 a = pts[i], b = pts[(i + 1) % pts.size()];
    shoelace += a.x * b.y - a.y * b.x;
  }
  EXPECT_NEAR(sum, std::fabs(shoelace) / 2, 1e-3);
  // Same result walked the other way round.
  std::vector<ImVec2> reversed(pts.rbegin(), pts.rend());
  EXPECT_EQ(icons::triangulate(reversed).size(), 4u);
  EXPECT_TRUE(icons::triangulate({{0, 0}, {1, 1}}).empty());
}

TEST_F(Icons, ButtonGlyphColours) {
  EXPECT_EQ(icons::glyph_colour(true, false), 0xffb347u);
  EXPECT_EQ(icons::glyph_colour(true, true), 0xffb347u);
  EXPECT_EQ(icons::glyph_colour(false, true), 0xeee6dfu);
  EXPECT_EQ(icons::glyph_colour(false, false), 0xa8998cu);

  struct Case {
    const char* name;
    std::function<app::ClickResponse()> button;
    bool hover;
    ImU32 fill;  // 0: none
    ImU32 glyph;
  };
  const bool muted = true;
  Case cases[] = {
      {"disconnect away", [] { return icons::disconnect_button("Disconnect", false, 32); }, false, 0, rgb(0xeee6df)},
      {"settings away", [] { return icons::settings_button("User settings", false, 32); }, false, 0, rgb(0xa8998c)},
      {"settings hovered", [] { return icons::settings_button("User settings", false, 32); }, true, rgb(0x2f2823),
       rgb(0xeee6df)},
      {"members active", [] { return icons::members_button("Hide member list", true, 30); }, false, rgb(0x3a2a20),
       rgb(0xffb347)},
      {"muted hovered", [&] { return icons::mute_button("Unmute", false, 32, muted); }, true, rgb(0x2f2823),
       rgb(0xe5484d)},
      {"remove away", [] { return icons::remove_button("Remove", false, 26); }, false, 0, rgb(0xe5484d)},
  };
  for (const auto& c : cases) {
    const ImVec2 at(200, 200);
    // Two frames: the toolkit learns the hover on the first.
    for (int i = 0; i < 2; ++i) {
      ImDrawList* l = begin(c.hover ? ImVec2(210, 210) : ImVec2(-100, -100));
      ImGui::SetCursorScreenPos(at);
      const int first = l->VtxBuffer.Size;
      app::ClickResponse r = c.button();
      Vertices v = Vertices::since(l, first);
      end();
      if (i == 0) continue;
      EXPECT_EQ(r.hovered, c.hover) << c.name;
      ASSERT_GT(v.size(), 0u);
      std::size_t glyph_from = 0;
      if (c.fill) {
        EXPECT_EQ(v.col(0), c.fill) << c.name;
        while (glyph_from < v.size() && v.col(glyph_from) == c.fill) ++glyph_from;
      } else {
        EXPECT_NE(v.col(0), rgb(0x2f2823)) << c.name;
      }
      ASSERT_LT(glyph_from, v.size());
      EXPECT_EQ(v.col(glyph_from), c.glyph) << c.name;
    }
  }
}

TEST_F(Icons, CrossScalesPlusKeepsItsStroke) {
  // At size 20 the glyph square is 12 wide: cross strokes 1.2, plus strokes fixed.
  for (float size : {20.0f, 40.0f}) {
    const float g = 0.6f * size;
    Vertices cross = paint(icons::cross, g);
    EXPECT_NEAR(stroke_width(cross, 0), 0.1f * g, 1e-3);
    Vertices plus = paint([](ImDrawList* l, ImVec2 a, ImVec2 b, ImU32 c) { icons::plus(l, a, b, c, 1.8f); }, g);
    EXPECT_NEAR(stroke_width(plus, 0), 1.8f, 1e-3);
  }
}

}  // namespace
}  // namespace tovra::test
