// The logo without a window: its table, scale and centring, the hairline,
// the wood gradient and its band cuts, and the window icon rasterised from it.
#include "app/logo/logo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "app/logo/raster.h"

namespace tovra::icons {
namespace {

std::vector<ImDrawVert> vertices(const ImDrawList& l) {
  return std::vector<ImDrawVert>(l.VtxBuffer.Data, l.VtxBuffer.Data + l.VtxBuffer.Size);
}

TEST(Logo, TableOfPointsAndTriangles) {
  const LogoTable& t = logo_table();
  EXPECT_EQ(&t, &logo_table());  // built once
  struct Case {
    const LogoOutline* o;
    std::size_t points, triangles;
  } cases[] = {{&t.outer, 84, 82}, {&t.inner, 60, 58}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.o->points.size(), c.points);
    EXPECT_EQ(c.o->triangles.size(), c.triangles);
    std::set<std::uint32_t> used;
    for (const auto& tri : c.o->triangles)
      for (auto i : tri) {
        EXPECT_LT(i, c.points);
        used.insert(i);
      }
    EXPECT_EQ(used.size(), c.points);  // every point is used
  }
}

TEST(Logo, FlattenGivesTwelvePointsPerSegment) {
  const std::vector<Cubic> square = {{{0, 0}, {10, 0}, {10, 0}}, {{10, 10}, {10, 10}, {10, 10}}, {{0, 10}, {0, 10}, {0, 0}}};
  auto pts = flatten_beziers(ImVec2(0, 0), square);
  ASSERT_EQ(pts.size(), 36u);
  EXPECT_EQ(pts[0].x, 0);
  EXPECT_NEAR(pts[12].x, 10, 1e-5);  // the first segment's end
  EXPECT_NEAR(pts[6].x, 5, 1e-5);   // a straight cubic at t = 1/2
}

TEST(Logo, DesignUnitAndCentring) {
  // 0.96 points per design unit at a height of 389: the outer outline's points map by k.
  BareDrawList a, b, c;
  paint_logo(a.get(), ImVec2(0, 0), ImVec2(389, 389), 0);
  const auto va = vertices(*a.get());
  const LogoTable& t = logo_table();
  // The outer outline's mesh follows the two logs; find its first point.
  const ImVec2 want(389.0f / 2 + (t.outer.points[0].x - 256) * 0.96f, 389.0f / 2 + (t.outer.points[0].y - 260.5f) * 0.96f);
  bool found = false;
  for (const auto& v : va)
    if (std::fabs(v.pos.x - want.x) < 1e-3 && std::fabs(v.pos.y - want.y) < 1e-3) found = true;
  EXPECT_TRUE(found);
  // A 2:1 rectangle paints like the square of its height, centred.
  paint_logo(b.get(), ImVec2(0, 0), ImVec2(200, 100), 1);
  paint_logo(c.get(), ImVec2(50, 0), ImVec2(150, 100), 1);
  const auto vb = vertices(*b.get()), vc = vertices(*c.get());
  ASSERT_EQ(vb.size(), vc.size());
  for (std::size_t i = 0; i < vb.size(); ++i) {
    EXPECT_NEAR(vb[i].pos.x, vc[i].pos.x, 1e-3);
    EXPECT_NEAR(vb[i].pos.y, vc[i].pos.y, 1e-3);
    EXPECT_EQ(vb[i].col, vc[i].col);
  }
}

TEST(Logo, HairlineIsOnePixel) {
  // The last shape is the inner outline's closed stroke: 60 quads at 2 px/pt, 0.5 wide.
  BareDrawList l;
  paint_logo(l.get(), ImVec2(0, 0), ImVec2(100, 100), 2);
  const auto v = vertices(*l.get());
  const std::size_t n = v.size();
  ASSERT_GT(n, 240u);
  for (std::size_t q = n - 240; q < n; q += 4)
    EXPECT_NEAR(std::hypot(v[q].pos.x - v[q + 3].pos.x, v[q].pos.y - v[q + 3].pos.y), 0.5f, 1e-3);
  // Without pixels per point there is no stroke.
  BareDrawList none;
  paint_logo(none.get(), ImVec2(0, 0), ImVec2(100, 100), 0);
  EXPECT_EQ(vertices(*none.get()).size(), n - 240 - 84 * 4 - 2 * 34 * 4);
}

ImU32 stop(int i) {
  const unsigned c = kWoodColours[i];
  return IM_COL32((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, 255);
}

TEST(Logo, WoodGradientStopsOnTheEdgesAndCuts) {
  EXPECT_EQ(WoodGradient::at(-1), stop(0));
  EXPECT_EQ(WoodGradient::at(1), stop(3));
  EXPECT_EQ(WoodGradient::at(-0.56f), stop(1));  // u' = 0.22
  EXPECT_EQ(WoodGradient::at(0.16f), stop(2));   // u' = 0.58
  EXPECT_EQ(WoodGradient::at(-3), stop(0));      // clamped
  // Across a tilted log from its centre along v.
  const float a = 0.7f;
  const WoodGradient g{ImVec2(50, 50), ImVec2(std::sin(a), std::cos(a)), 10};
  EXPECT_EQ(g(ImVec2(50 - 10 * std::sin(a), 50 - 10 * std::cos(a))), stop(0));
  EXPECT_EQ(g(ImVec2(50 + 10 * std::sin(a), 50 + 10 * std::cos(a))), stop(3));
}

TEST(Logo, LogBandsMeetOnTheCutsInTheSecondStop) {
  BareDrawList l;
  const float r = 10;
  paint_log(l.get(), ImVec2(1, 0), ImVec2(0, 1), ImVec2(0, 0), 40, r, 0);
  const auto v = vertices(*l.get());
  // Band vertices on y = -0.56 r take the second stop, in both bands that share the cut.
  int on_cut = 0;
  for (const auto& x : v)
    if (std::fabs(x.pos.y + 0.56f * r) < 1e-4) {
      EXPECT_EQ(x.col, stop(1));
      ++on_cut;
    }
  EXPECT_EQ(on_cut, 4);  // two crossings, in two bands
  // The top edge takes the first stop and the bottom edge the last.
  // (The end ring also reaches both edges, in its own colour.)
  const ImU32 ring = IM_COL32(0x8a, 0x5a, 0x36, 255);
  for (const auto& x : v) {
    if (x.col == ring) continue;
    if (std::fabs(x.pos.y + r) < 1e-4) {
      EXPECT_EQ(x.col, stop(0));
    }
    if (std::fabs(x.pos.y - r) < 1e-4) {
      EXPECT_EQ(x.col, stop(3));
    }
  }
  std::vector<ImVec2> cap;
  log_cap_points(cap, 40, r, true);
  ASSERT_EQ(cap.size(), 17u);
  EXPECT_NEAR(cap.front().y, -r, 1e-4);
  EXPECT_NEAR(cap.back().y, r, 1e-4);
  EXPECT_NEAR(cap[8].x, 40 + 0.53f * r, 1e-4);
}

TEST(Logo, WindowIconIsTheLogoOnATransparentSquare) {
  BareDrawList l;
  paint_logo(l.get(), ImVec2(0, 0), ImVec2(128, 128), 1);
  const auto px = rasterise(*l.get(), 128, 128, 4);
  ASSERT_EQ(px.size(), 65536u);
  EXPECT_EQ(px[3], 0);  // a corner is clear
  // The flame's inner tongue lies on the centre line, a little above the middle.
  const std::uint8_t* p = &px[(60 * 128 + 64) * 4];
  EXPECT_EQ(p[3], 255);
  EXPECT_EQ(p[0], 0xff);
  EXPECT_EQ(p[1], 0xb3);
  EXPECT_EQ(p[2], 0x47);
}

}  // namespace
}  // namespace tovra::icons
