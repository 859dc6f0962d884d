/*
 * Paints small vector glyphs into a rectangle the caller gives, by adding strokes and fills to a
 * draw list. Most painters first turn the rectangle into a frame, then place points and lengths as
 * fractions of its width, so one set of numbers serves different sizes. The small helpers at the
 * top do the stroking and filling, and curves come from sampled arc points. Order matters inside a
 * painter, since what is added later covers what came before: slashes, ink and lamps follow the
 * shapes they lie on. The chain-link mark differs: its outline is first built as a list of points,
 * then added to the list.
 */
#include "app/toolkit/icons.h"

#include <algorithm>
#include <cmath>

#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/theme.h"
#include "app/logo/triangulate.h"

namespace tovra::icons {
namespace {

constexpr float kPi = 3.14159265358979f;
using app::rgb;

// The glyph frame: fractions of the side s from the rectangle's top-left.
struct Frame {
  ImVec2 o;
  float s;
  // A position includes the origin, while len() is a bare distance: with o = (10, 20) and s = 20,
  // at(0.5, 0.5) is (20, 30) and len(0.5) is 10.
  ImVec2 at(float fx, float fy) const { return ImVec2(o.x + fx * s, o.y + fy * s); }
  float len(float f) const { return f * s; }
};
// Only the width sets the scale. A rectangle 20 wide and 30 high gives s = 20, so at(1, 1) lies 20
// below the top, not at the bottom edge.
Frame frame_of(ImVec2 min, ImVec2 max) { return Frame{min, max.x - min.x}; }

// Goes through AddPolyline because AddLine moves both ends by half a pixel, which would put
// straight strokes out of step with the arcs and outlines.
void line(ImDrawList* l, ImVec2 a, ImVec2 b, ImU32 c, float w) {
  const ImVec2 pts[2] = {a, b};
  l->AddPolyline(pts, 2, c, ImDrawFlags_None, w);
}

void polyline(ImDrawList* l, const std::vector<ImVec2>& pts, ImU32 c, float w, bool closed = false) {
  l->AddPolyline(pts.data(), static_cast<int>(pts.size()), c, closed ? ImDrawFlags_Closed : ImDrawFlags_None, w);
}

// A circle stroked on its radius (the toolkit's own circle sits half a pixel in).
void ring(ImDrawList* l, ImVec2 c, float r, ImU32 col, float w) {
  // 48 steps return 49 points. Once the duplicate is gone, the closed flag supplies the 48th edge,
  // so the joint is mitred like the others.
  std::vector<ImVec2> pts = arc_points(48, c, r, 0, 2 * kPi);
  pts.pop_back();  // the last point repeats the first
  polyline(l, pts, col, w, true);
}

void rounded_fill(ImDrawList* l, ImVec2 a, ImVec2 b, ImU32 c, float radius) {
  l->AddRectFilled(a, b, c, whole_radius(radius));
}

// An outline drawn inside the rectangle.
void outline_inside(ImDrawList* l, ImVec2 a, ImVec2 b, ImU32 c, float radius, float w) {
  // The path is pulled in by half the stroke so that the stroke's outer edge lands on the
  // rectangle. The corner radius shrinks by the same amount to keep the outer corner at its whole
  // radius: radius 3 with width 1.6 gives a path radius of 2.2. A thick stroke can exceed the
  // radius: in screen_share at side 24, 1 - 1.08 is negative and becomes 0.
  const float h = w / 2;
  l->PathRect(ImVec2(a.x + h, a.y + h), ImVec2(b.x - h, b.y - h), std::max(0.0f, whole_radius(radius) - h));
  // PathStroke also empties the list's current path, so the next outline starts from nothing.
  l->PathStroke(c, ImDrawFlags_Closed, w);
}

// Drawn last on slashed glyphs: a dark edge, then the red line.
void slash(ImDrawList* l, const Frame& f) {
  // Both strokes share their end points; the wider one shows 0.035 of the side along each flank of
  // the red, (0.16 - 0.09) / 2.
  line(l, f.at(0.18f, 0.18f), f.at(0.82f, 0.82f), rgb(kSlashOutline), f.len(0.16f));
  line(l, f.at(0.18f, 0.18f), f.at(0.82f, 0.82f), rgb(kSlashRed), f.len(0.09f));
}

std::vector<ImVec2> arc(const Frame& f, int points, float cx, float cy, float r, float a0, float a1) {
  // Callers count points, arc_points counts steps: 21 points are 20 steps. The painters that pass
  // the count on to a fill rely on this.
  return arc_points(points - 1, f.at(cx, cy), f.len(r), a0, a1);
}

}  // namespace

// Expects a length already scaled by the side. It drops the fraction and does not round: 0.06 of
// side 24 is 1.44 and gives 1; negative values give 0 and anything above 255 gives 255.
float whole_radius(float value) { return std::trunc(std::clamp(value, 0.0f, 255.0f)); }

// Screen y grows downwards, so rising angles run clockwise: pi to 2 pi goes from the left over the
// top to the right, and 0 to pi passes through the bottom.
std::vector<ImVec2> arc_points(int n, ImVec2 centre, float radius, float a0, float a1) {
  std::vector<ImVec2> out;
  // Keeps the division below from dividing by zero; the result therefore has at least two points,
  // even for zero or negative n.
  if (n < 1) n = 1;
  out.reserve(static_cast<std::size_t>(n) + 1);
  for (int k = 0; k <= n; ++k) {
    const float a = a0 + static_cast<float>(k) * (a1 - a0) / static_cast<float>(n);
    out.emplace_back(centre.x + radius * std::cos(a), centre.y + radius * std::sin(a));
  }
  return out;
}

void fullscreen(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c, bool exit) {
  const Frame f = frame_of(min, max);
  constexpr float w = 2.0f;
  // Entering puts the corners of the four brackets on the rectangle's corners with arms running
  // inwards along the edges. Leaving puts them at 0.32 and 0.68 with arms running out to the
  // edges. The stroke stays 2 wide at any size.
  if (!exit) {
    line(l, f.at(0, 0), f.at(0.32f, 0), c, w), line(l, f.at(0, 0), f.at(0, 0.32f), c, w);
    line(l, f.at(1, 0), f.at(0.68f, 0), c, w), line(l, f.at(1, 0), f.at(1, 0.32f), c, w);
    line(l, f.at(0, 1), f.at(0.32f, 1), c, w), line(l, f.at(0, 1), f.at(0, 0.68f), c, w);
    line(l, f.at(1, 1), f.at(0.68f, 1), c, w), line(l, f.at(1, 1), f.at(1, 0.68f), c, w);
  } else {
    line(l, f.at(0.32f, 0.32f), f.at(0, 0.32f), c, w), line(l, f.at(0.32f, 0.32f), f.at(0.32f, 0), c, w);
    line(l, f.at(0.68f, 0.32f), f.at(1, 0.32f), c, w), line(l, f.at(0.68f, 0.32f), f.at(0.68f, 0), c, w);
    line(l, f.at(0.32f, 0.68f), f.at(0, 0.68f), c, w), line(l, f.at(0.32f, 0.68f), f.at(0.32f, 1), c, w);
    line(l, f.at(0.68f, 0.68f), f.at(1, 0.68f), c, w), line(l, f.at(0.68f, 0.68f), f.at(0.68f, 1), c, w);
  }
}

void headphones(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c, bool slashed) {
  const Frame f = frame_of(min, max);
  // The band's ends fall at x = 0.16 and 0.84, y = 0.55, inside the two cups filled next, which
  // hide the cut ends.
  polyline(l, arc(f, 21, 0.5f, 0.55f, 0.34f, kPi, 2 * kPi), c, f.len(0.09f));
  rounded_fill(l, f.at(0.115f, 0.51f), f.at(0.285f, 0.81f), c, f.len(0.06f));
  rounded_fill(l, f.at(0.715f, 0.51f), f.at(0.885f, 0.81f), c, f.len(0.06f));
  if (slashed) slash(l, f);
}

void microphone(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c, bool slashed) {
  const Frame f = frame_of(min, max);
  // The radius is half of the 0.30 width, so the ends come out round, apart from the fraction that
  // whole_radius drops.
  rounded_fill(l, f.at(0.35f, 0.13f), f.at(0.65f, 0.59f), c, f.len(0.15f));
  // The lower half circle bottoms out at 0.42 + 0.27 = 0.69, exactly where the stem starts. Moving
  // one means moving the other.
  polyline(l, arc(f, 17, 0.5f, 0.42f, 0.27f, 0, kPi), c, f.len(0.088f));
  line(l, f.at(0.5f, 0.69f), f.at(0.5f, 0.86f), c, f.len(0.088f));
  line(l, f.at(0.34f, 0.87f), f.at(0.66f, 0.87f), c, f.len(0.088f));
  if (slashed) slash(l, f);
}

void camera(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c, bool slashed) {
  const Frame f = frame_of(min, max);
  rounded_fill(l, f.at(0.10f, 0.28f), f.at(0.66f, 0.72f), c, f.len(0.08f));
  // Listed clockwise on screen, the order the toolkit's convex fill needs for its smoothed edge.
  const ImVec2 lens[4] = {f.at(0.70f, 0.44f), f.at(0.90f, 0.30f), f.at(0.90f, 0.70f), f.at(0.70f, 0.56f)};
  l->AddConvexPolyFilled(lens, 4, c);
  if (slashed) slash(l, f);
}

void eye(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c) {
  // Width and height scale separately here, so the eye stretches with a rectangle that is not
  // square.
  const float w = max.x - min.x, h = max.y - min.y;
  const ImVec2 ctr((min.x + max.x) / 2, (min.y + max.y) / 2);
  std::vector<ImVec2> upper, lower;
  for (int k = 0; k <= 12; ++k) {
    // The sine is zero or negative over this range, so adding it goes up and subtracting it goes
    // down. At k = 6 the lids are 0.425 h above and below the centre; at both ends they meet.
    const float a = kPi + static_cast<float>(k) * kPi / 12;  // left, over the top, right
    upper.emplace_back(ctr.x + 0.5f * w * std::cos(a), ctr.y + 0.425f * h * std::sin(a));
    lower.emplace_back(ctr.x + 0.5f * w * std::cos(a), ctr.y - 0.425f * h * std::sin(a));
  }
  polyline(l, upper, c, 1.6f);
  polyline(l, lower, c, 1.6f);
  l->AddCircleFilled(ctr, 0.225f * h, c);
}

void composer_glyph(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c) {
  const ImVec2 a(min.x + 1, min.y + 1), b(max.x - 1, max.y - 1);
  outline_inside(l, a, b, c, 3, 1.6f);
  const float h = max.y - min.y;
  const app::TextStyle style{0.42f * h, app::Family::Bold};
  const ImVec2 size = app::measure_text(style, "GIF");
  // Centres the measured text. Measuring and picking the font must use the same style, or the
  // letters would sit off centre.
  const ImVec2 at((min.x + max.x - size.x) / 2, (min.y + max.y - size.y) / 2);
  const app::Fonts::Pick p = app::fonts().pick(style);
  l->AddText(p.font, p.pixel_size, at, c, "GIF");
}

void chat_bubble(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c) {
  const Frame f = frame_of(min, max);
  rounded_fill(l, f.at(0.12f, 0.16f), f.at(0.88f, 0.70f), c, f.len(0.16f));
  ImVec2 a = f.at(0.30f, 0.70f), b = f.at(0.24f, 0.88f), d = f.at(0.48f, 0.70f);
  // Lifts the tail's base one pixel into the bubble, so that no seam shows between the two
  // smoothed edges.
  a.y -= 1, d.y -= 1;
  l->AddTriangleFilled(a, b, d, c);
}

void check_mark(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c) {
  const Frame f = frame_of(min, max);
  l->AddCircleFilled(f.at(0.5f, 0.5f), f.len(0.45f), c);
  polyline(l, {f.at(0.28f, 0.52f), f.at(0.44f, 0.67f), f.at(0.72f, 0.36f)}, rgb(kCheckInk), f.len(0.11f));
}

void gear(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c) {
  const Frame f = frame_of(min, max);
  // The true middle of the rectangle, which differs from f.at(0.5, 0.5) when height and width
  // differ: for 20 by 30 it is 15 down instead of 10.
  const ImVec2 ctr((min.x + max.x) / 2, (min.y + max.y) / 2);
  for (int k = 0; k < 8; ++k) {
    const float a = static_cast<float>(k) * kPi / 4;
    const ImVec2 dir(std::cos(a), std::sin(a));
    // The teeth start at 0.26, under the ring, whose stroke covers 0.19 to 0.31; the ring is drawn
    // afterwards and hides their inner ends.
    line(l, ImVec2(ctr.x + dir.x * f.len(0.26f), ctr.y + dir.y * f.len(0.26f)),
         ImVec2(ctr.x + dir.x * f.len(0.42f), ctr.y + dir.y * f.len(0.42f)), c, f.len(0.13f));
  }
  ring(l, ctr, f.len(0.25f), c, f.len(0.12f));
}

void text_channel(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c) {
  const Frame f = frame_of(min, max);
  const float w = f.len(0.09f);
  line(l, f.at(0.42f, 0.15f), f.at(0.32f, 0.85f), c, w);
  line(l, f.at(0.70f, 0.15f), f.at(0.60f, 0.85f), c, w);
  line(l, f.at(0.18f, 0.37f), f.at(0.86f, 0.37f), c, w);
  line(l, f.at(0.14f, 0.63f), f.at(0.82f, 0.63f), c, w);
}

void picker_glyph(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c) {
  const ImVec2 ctr((min.x + max.x) / 2, (min.y + max.y) / 2);
  // Half the shorter side keeps the circle inside a rectangle of any proportion. For 20 by 16, r
  // is 8, the ring's path is at 7 and its outer edge at 7.9.
  const float r = std::min(max.x - min.x, max.y - min.y) / 2;
  ring(l, ctr, r - 1, c, 1.8f);
  line(l, ctr, ImVec2(ctr.x, ctr.y - 0.55f * r), c, 1.8f);
  line(l, ctr, ImVec2(ctr.x + 0.45f * r, ctr.y + 0.20f * r), c, 1.8f);
}

void crown(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c) {
  const Frame f = frame_of(min, max);
  // The radius truncates to 0 for sides below 100, leaving square corners. The band starts at 0.55
  // while the points above have their feet at 0.58, so they overlap without a gap.
  rounded_fill(l, f.at(0.15f, 0.55f), f.at(0.85f, 0.82f), c, f.len(0.01f));
  l->AddTriangleFilled(f.at(0.15f, 0.58f), f.at(0.30f, 0.22f), f.at(0.45f, 0.58f), c);
  l->AddTriangleFilled(f.at(0.35f, 0.58f), f.at(0.50f, 0.22f), f.at(0.65f, 0.58f), c);
  l->AddTriangleFilled(f.at(0.55f, 0.58f), f.at(0.70f, 0.22f), f.at(0.85f, 0.58f), c);
}

void reply_arrow(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c) {
  const Frame f = frame_of(min, max);
  polyline(l, {f.at(0.85f, 0.78f), f.at(0.80f, 0.55f), f.at(0.62f, 0.42f), f.at(0.22f, 0.42f)}, c, f.len(0.10f));
  polyline(l, {f.at(0.42f, 0.22f), f.at(0.20f, 0.42f), f.at(0.42f, 0.62f)}, c, f.len(0.10f));
}

void smiley(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c) {
  const Frame f = frame_of(min, max);
  const ImVec2 ctr((min.x + max.x) / 2, (min.y + max.y) / 2);
  ring(l, ctr, f.len(0.36f), c, f.len(0.08f));
  l->AddCircleFilled(ImVec2(ctr.x - f.len(0.12f), ctr.y - f.len(0.08f)), f.len(0.05f), c);
  l->AddCircleFilled(ImVec2(ctr.x + f.len(0.12f), ctr.y - f.len(0.08f)), f.len(0.05f), c);
  // The mouth is the lower half circle with 0.4 radians, about 23 degrees, cut from each end.
  polyline(l, arc_points(10, ImVec2(ctr.x, ctr.y + f.len(0.02f)), f.len(0.18f), 0.4f, kPi - 0.4f), c,
           f.len(0.07f));
}

void hang_up(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c) {
  const Frame f = frame_of(min, max);
  const ImVec2 ctr((min.x + max.x) / 2, (min.y + max.y) / 2);
  // The arch is centred below the middle, so its top is 0.16 above it. Its ends come down near
  // 0.145 and 0.855 across, over the two end pieces drawn next.
  polyline(l, arc_points(16, ImVec2(ctr.x, ctr.y + f.len(0.26f)), f.len(0.42f), 1.18f * kPi, 1.82f * kPi), c,
           f.len(0.16f));
  const float top = ctr.y + f.len(0.07f), bottom = ctr.y + f.len(0.21f);
  rounded_fill(l, ImVec2(min.x + f.len(0.08f), top), ImVec2(min.x + f.len(0.26f), bottom), c, f.len(0.05f));
  rounded_fill(l, ImVec2(min.x + f.len(0.74f), top), ImVec2(min.x + f.len(0.92f), bottom), c, f.len(0.05f));
}

void people(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c) {
  const Frame f = frame_of(min, max);
  l->AddCircleFilled(f.at(0.38f, 0.32f), f.len(0.14f), c);
  // The fill joins the last point to the first, which makes a half disc with a flat base. The
  // count must equal the one given to arc(); the temporary vector lives until the call returns.
  l->AddConvexPolyFilled(arc(f, 13, 0.38f, 0.82f, 0.26f, kPi, 2 * kPi).data(), 13, c);
  l->AddCircleFilled(f.at(0.70f, 0.36f), f.len(0.11f), c);
  l->AddConvexPolyFilled(arc(f, 11, 0.72f, 0.80f, 0.19f, kPi, 2 * kPi).data(), 11, c);
}

void screen_share(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c) {
  const Frame f = frame_of(min, max);
  outline_inside(l, f.at(0.10f, 0.18f), f.at(0.90f, 0.70f), c, f.len(0.06f), f.len(0.09f));
  line(l, f.at(0.5f, 0.70f), f.at(0.5f, 0.82f), c, f.len(0.09f));
  line(l, f.at(0.30f, 0.84f), f.at(0.70f, 0.84f), c, f.len(0.09f));
  line(l, f.at(0.5f, 0.56f), f.at(0.5f, 0.34f), c, f.len(0.07f));
  polyline(l, {f.at(0.40f, 0.44f), f.at(0.50f, 0.33f), f.at(0.60f, 0.44f)}, c, f.len(0.07f));
}

void accent_glyph(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c) {
  const Frame f = frame_of(min, max);
  outline_inside(l, f.at(0.14f, 0.20f), f.at(0.86f, 0.46f), c, f.len(0.05f), f.len(0.07f));
  l->AddCircleFilled(f.at(0.72f, 0.33f), f.len(0.045f), rgb(kLampGreen));
  line(l, f.at(0.26f, 0.33f), f.at(0.48f, 0.33f), c, f.len(0.06f));
  // The second row repeats the first 0.32 lower; only its lamp differs, taking the caller's colour
  // instead of the fixed green.
  outline_inside(l, f.at(0.14f, 0.52f), f.at(0.86f, 0.78f), c, f.len(0.05f), f.len(0.07f));
  l->AddCircleFilled(f.at(0.72f, 0.65f), f.len(0.045f), c);
  line(l, f.at(0.26f, 0.65f), f.at(0.48f, 0.65f), c, f.len(0.06f));
}

void sound_waves(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c) {
  const Frame f = frame_of(min, max);
  // The loudspeaker is concave: filled through the ear-clipping fill.
  fill_polygon(l,
               {f.at(0.12f, 0.38f), f.at(0.30f, 0.38f), f.at(0.52f, 0.18f), f.at(0.52f, 0.82f), f.at(0.30f, 0.62f),
                f.at(0.12f, 0.62f)},
               c);
  // Both waves share a centre on the loudspeaker's right edge and open about 52 degrees up and
  // down. With strokes of 0.08, radii 0.18 and 0.32 leave a gap of 0.06.
  polyline(l, arc(f, 11, 0.52f, 0.5f, 0.18f, -0.9f, 0.9f), c, f.len(0.08f));
  polyline(l, arc(f, 13, 0.52f, 0.5f, 0.32f, -0.9f, 0.9f), c, f.len(0.08f));
}

void cross(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c) {
  const Frame f = frame_of(min, max);
  line(l, f.at(0.24f, 0.24f), f.at(0.76f, 0.76f), c, f.len(0.1f));
  line(l, f.at(0.24f, 0.76f), f.at(0.76f, 0.24f), c, f.len(0.1f));
}

void plus(ImDrawList* l, ImVec2 min, ImVec2 max, ImU32 c, float stroke_pt) {
  const Frame f = frame_of(min, max);
  // The stroke width is used as given, not scaled by the side, so a larger plus does not get
  // thicker arms.
  line(l, f.at(0.18f, 0.5f), f.at(0.82f, 0.5f), c, stroke_pt);
  line(l, f.at(0.5f, 0.18f), f.at(0.5f, 0.82f), c, stroke_pt);
}

void waste_bin(ImDrawList* l, ImVec2 min, ImVec2 max) {
  const Frame f = frame_of(min, max);
  const ImU32 red = rgb(kSlashRed);
  rounded_fill(l, f.at(0.28f, 0.34f), f.at(0.72f, 0.86f), red, 2);
  line(l, f.at(0.2f, 0.26f), f.at(0.8f, 0.26f), red, f.len(0.08f));
  line(l, f.at(0.42f, 0.18f), f.at(0.58f, 0.18f), red, f.len(0.08f));
}

void PathShape::add_to(ImDrawList* list) const {
  // The vertices are written to the list during this call, so the shape may be a temporary, as in
  // chain_link_tile.
  list->AddPolyline(points.data(), static_cast<int>(points.size()), stroke_colour,
                    closed ? ImDrawFlags_Closed : ImDrawFlags_None, stroke_width);
}

PathShape capsule_outline(float d, float stroke_width, ImU32 stroke_colour, ImVec2 p) {
  // Unit vector along the capsule's axis, up and to the right because y grows downwards.
  const ImVec2 a(1 / std::sqrt(2.0f), -1 / std::sqrt(2.0f));
  // A right angle before the axis direction: -135 degrees for an axis at -45. A half turn from
  // there sweeps the upper right cap to 45 degrees, and the second half continues from 45 to 225
  // round the lower left one.
  const float start = std::atan2(-a.x, a.y);
  const float r = 0.15f * d;
  PathShape shape;
  shape.stroke_width = stroke_width;
  shape.stroke_colour = stroke_colour;
  for (int half = 0; half < 2; ++half) {
    const float sign = half == 0 ? 1.0f : -1.0f;
    // Cap centres lie 0.17 d either side of p. With radius 0.15 d the path is 0.64 d long and 0.30
    // d wide: 16.64 by 7.8 for d = 26.
    const ImVec2 c(p.x + sign * 0.17f * d * a.x, p.y + sign * 0.17f * d * a.y);
    const float a0 = start + static_cast<float>(half) * kPi;
    // Thirteen points per cap. The straight sides are never computed: one is the step from the
    // first cap's last point to the second cap's first, the other is the closing edge.
    for (int k = 0; k <= 12; ++k) {
      const float t = a0 + static_cast<float>(k) * kPi / 12;
      shape.points.emplace_back(c.x + r * std::cos(t), c.y + r * std::sin(t));
    }
  }
  return shape;
}

void chain_link_tile(ImDrawList* l, ImVec2 min) {
  l->AddRectFilled(min, ImVec2(min.x + 40, min.y + 40), rgb(0x1e1916), 10);
  const float d = 26;
  const ImVec2 ctr(min.x + 20, min.y + 20);
  // The links are shifted 3.38 left and down, then right and up, along their own axis. Their
  // centres are about 9.6 apart and each is 16.64 long, so they overlap by about 7 and read as
  // joined.
  capsule_outline(d, 0.1f * d, rgb(app::colour::kCallToAction), ImVec2(ctr.x - 0.13f * d, ctr.y + 0.13f * d))
      .add_to(l);
  capsule_outline(d, 0.1f * d, rgb(app::colour::kCallToAction), ImVec2(ctr.x + 0.13f * d, ctr.y - 0.13f * d))
      .add_to(l);
}

}  // namespace tovra::icons
