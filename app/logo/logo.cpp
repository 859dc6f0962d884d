/*
 * Paints the logo in two stages. The flame outlines are flattened and triangulated once in design
 * units and kept in a shared table; a paint then only maps those points to the screen, so a new
 * size needs no new triangles. The logs are computed afresh on each paint in a frame of their own,
 * with x along the log and y across it. paint_logo works back to front: two logs, the outer flame,
 * then the inner one.
 */
#include "app/logo/logo.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tovra::icons {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDesignCentreX = 256.0f, kDesignCentreY = 260.5f;

// The flame, in a box 100 units wide: the outer outline with a small flick
// on its left, the inner one a plain tongue.
const ImVec2 kOuterStart{50, 128};
// The last segment must end on the start point, because flatten_beziers drops that final point as
// a duplicate. Seven segments give 7 * 12 = 84 points.
const std::vector<Cubic> kOuter = {
    {{22, 128}, {8, 108}, {10, 86}},  {{12, 66}, {24, 52}, {30, 36}}, {{33, 46}, {38, 52}, {42, 54}},
    {{40, 34}, {46, 14}, {58, 0}},    {{62, 20}, {80, 36}, {86, 58}}, {{94, 84}, {92, 112}, {74, 124}},
    {{66, 128}, {58, 128}, {50, 128}},
};
const ImVec2 kInnerStart{50, 122};
const std::vector<Cubic> kInner = {
    {{38, 122}, {29, 112}, {29, 100}}, {{29, 88}, {38, 80}, {44, 68}}, {{47, 62}, {48, 56}, {47, 50}},
    {{60, 62}, {71, 80}, {71, 98}},    {{71, 112}, {62, 122}, {50, 122}},
};

constexpr unsigned kOuterColour = 0xff7a3d;
constexpr unsigned kInnerColour = 0xffb347;
constexpr unsigned kEndRing = 0x8a5a36;
constexpr unsigned kEndFace = 0xe8c49a;

// The logs, in design units: both centred below the flame, crossing.
constexpr float kLogCentreX = 256, kLogCentreY = 392;
constexpr float kLogHalfLength = 140, kLogHalfThickness = 22, kLogTilt = 0.32f;

ImU32 packed(unsigned rrggbb) {
  return IM_COL32((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF, 255);
}

LogoOutline outline(ImVec2 start, const std::vector<Cubic>& segments) {
  LogoOutline o;
  // The factor and offsets put x = 50 on the design centre, 256, and stretch y from 0..128 to
  // about 66..340.3.
  for (ImVec2 p : flatten_beziers(start, segments))
    o.points.emplace_back((p.x - 50) * 2.142857f + 256, p.y * 2.142857f + 66);
  o.triangles = triangulate(o.points);
  return o;
}

// Keeps the side of the line y = at where (y - at) * keep >= 0.
std::vector<ImVec2> clip(const std::vector<ImVec2>& poly, float at, float keep) {
  std::vector<ImVec2> out;
  const std::size_t n = poly.size();
  for (std::size_t i = 0; i < n; ++i) {
    const ImVec2 a = poly[i], b = poly[(i + 1) % n];
    const bool ina = (a.y - at) * keep >= 0, inb = (b.y - at) * keep >= 0;
    if (ina) out.push_back(a);
    if (ina != inb) {
      // The ends lie on opposite sides, so b.y - a.y is not 0. Writing the cut line itself as the
      // y gives neighbouring bands the same edge, with no rounding gap between them.
      const float t = (at - a.y) / (b.y - a.y);
      out.emplace_back(a.x + t * (b.x - a.x), at);
    }
  }
  return out;
}

// A filled convex shape as a fan from its first point, one colour.
void fan(ImDrawList* l, const std::vector<ImVec2>& pts, ImU32 colour) {
  if (pts.size() < 3) return;
  std::vector<Triangle> tris;
  for (std::uint32_t i = 1; i + 1 < pts.size(); ++i) tris.push_back({0, i, i + 1});
  add_mesh(l, pts, tris, colour);
}

}  // namespace

std::vector<ImVec2> flatten_beziers(ImVec2 start, const std::vector<Cubic>& segments) {
  std::vector<ImVec2> out{start};
  ImVec2 p0 = start;
  for (const Cubic& s : segments) {
    // Starts at 1 because t = 0 is the previous segment's end, already stored.
    for (int k = 1; k <= 12; ++k) {
      const float t = static_cast<float>(k) / 12, u = 1 - t;
      const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
      out.emplace_back(a * p0.x + b * s.c1.x + c * s.c2.x + d * s.end.x, a * p0.y + b * s.c1.y + c * s.c2.y + d * s.end.y);
    }
    p0 = s.end;
  }
  if (!segments.empty()) out.pop_back();
  return out;
}

LogoTable build_logo_table() { return LogoTable{outline(kOuterStart, kOuter), outline(kInnerStart, kInner)}; }

const LogoTable& logo_table() {
  static std::once_flag once;
  static LogoTable table;
  std::call_once(once, [] { table = build_logo_table(); });
  return table;
}

ImU32 WoodGradient::operator()(ImVec2 p) const {
  return at(((p.x - origin.x) * direction.x + (p.y - origin.y) * direction.y) / extent);
}

ImU32 WoodGradient::at(float t) {
  const float u = std::clamp((t + 1) / 2, 0.0f, 1.0f);
  // A value on a stop falls in the lower segment with f = 1, the colour the next segment starts
  // with. For t = 0, u = 0.5 picks segment 1 and f = 0.28 / 0.36 = 0.78, so red is 168 - 46 * 0.78
  // = 132.
  const int seg = u <= kWoodStops[1] ? 0 : u <= kWoodStops[2] ? 1 : 2;
  const float f = (u - kWoodStops[seg]) / (kWoodStops[seg + 1] - kWoodStops[seg]);
  auto channel = [&](int shift) {
    const float lo = static_cast<float>((kWoodColours[seg] >> shift) & 0xFF);
    const float hi = static_cast<float>((kWoodColours[seg + 1] >> shift) & 0xFF);
    return static_cast<unsigned>(std::clamp(std::round(lo + (hi - lo) * f), 0.0f, 255.0f));
  };
  return IM_COL32(channel(16), channel(8), channel(0), 255);
}

void log_cap_points(std::vector<ImVec2>& out, float L, float r, bool plus_end) {
  for (int i = 0; i <= 16; ++i) {
    // Runs from -pi / 2 to pi / 2. Negating both coordinates for the -u end keeps the direction of
    // travel, so the two ends appended in turn close into one convex outline.
    const float th = static_cast<float>(i) * kPi / 16 - kPi / 2;
    if (plus_end)
      out.emplace_back(L + 0.53f * r * std::cos(th), r * std::sin(th));
    else
      out.emplace_back(-L - 0.53f * r * std::cos(th), -r * std::sin(th));
  }
}

void paint_log(ImDrawList* l, ImVec2 u, ImVec2 v, ImVec2 c, float L, float r, float hairline) {
  auto screen = [&](ImVec2 p) { return ImVec2(c.x + p.x * u.x + p.y * v.x, c.y + p.x * u.y + p.y * v.y); };
  std::vector<ImVec2> frame;
  log_cap_points(frame, L, r, true);
  log_cap_points(frame, L, r, false);

  // The body in three bands cut where the gradient passes its inner stops.
  const WoodGradient wood{c, v, r};
  // The inner stops moved to the -1..1 scale: 2 * 0.22 - 1 = -0.56 and 2 * 0.58 - 1 = 0.16. Change
  // them together with kWoodStops. Vertex colours blend linearly, so a band that spanned a stop
  // would lose that stop's colour.
  const float cut1 = -0.56f * r, cut2 = 0.16f * r;
  const std::vector<ImVec2> bands[3] = {clip(frame, cut1, -1), clip(clip(frame, cut1, 1), cut2, -1),
                                        clip(frame, cut2, 1)};
  const ImVec2 uv = l->_Data->TexUvWhitePixel;
  for (const auto& band : bands) {
    if (band.size() < 3) continue;
    const int tris = static_cast<int>(band.size()) - 2;
    l->PrimReserve(tris * 3, static_cast<int>(band.size()));
    // Read after PrimReserve, which may start a new vertex offset and reset this index, and before
    // PrimWriteVtx, which advances it.
    const auto base = static_cast<ImDrawIdx>(l->_VtxCurrentIdx);
    for (const ImVec2& p : band) l->PrimWriteVtx(screen(p), uv, WoodGradient::at(p.y / r));
    for (int i = 1; i <= tris; ++i) {
      l->PrimWriteIdx(base);
      l->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
      l->PrimWriteIdx(static_cast<ImDrawIdx>(base + i + 1));
    }
  }

  std::vector<ImVec2> outline;
  for (const ImVec2& p : frame) outline.push_back(screen(p));
  stroke_coloured(l, outline, true, hairline, wood);

  std::vector<ImVec2> ring, face;
  for (int k = 0; k < 32; ++k) {
    const float a = static_cast<float>(k) * 2 * kPi / 32;
    // The ring repeats the ellipse of the +u cap, so it covers that end of the body.
    ring.push_back(screen(ImVec2(L + 0.53f * r * std::cos(a), r * std::sin(a))));
    face.push_back(screen(ImVec2(L + 0.8f * 0.53f * r * std::cos(a), 0.84f * r * std::sin(a))));
  }
  fan(l, ring, packed(kEndRing));
  fan(l, face, packed(kEndFace));
}

void paint_logo(ImDrawList* l, ImVec2 min, ImVec2 max, float pixels_per_point) {
  const LogoTable& table = logo_table();
  const float k = (max.y - min.y) * 0.96f / 389;
  const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
  const float hairline = pixels_per_point > 0 ? 1 / pixels_per_point : 0;

  auto to_screen = [&](ImVec2 p) {
    return ImVec2(centre.x + (p.x - kDesignCentreX) * k, centre.y + (p.y - kDesignCentreY) * k);
  };
  const ImVec2 log_centre = to_screen(ImVec2(kLogCentreX, kLogCentreY));
  const float ca = std::cos(kLogTilt), sa = std::sin(kLogTilt);
  // The first log mirrors the second: u points down and left in one, down and right in the other,
  // so both end faces show at the lower ends. v points downward in both, which puts the light side
  // of the wood on top.
  paint_log(l, ImVec2(-ca, sa), ImVec2(sa, ca), log_centre, kLogHalfLength * k, kLogHalfThickness * k, hairline);
  paint_log(l, ImVec2(ca, sa), ImVec2(-sa, ca), log_centre, kLogHalfLength * k, kLogHalfThickness * k, hairline);

  for (const auto& [o, colour] : {std::pair{&table.outer, kOuterColour}, std::pair{&table.inner, kInnerColour}}) {
    std::vector<ImVec2> pts;
    pts.reserve(o->points.size());
    for (const ImVec2& p : o->points) pts.push_back(to_screen(p));
    add_mesh(l, pts, o->triangles, packed(colour));
    if (hairline > 0) l->AddPolyline(pts.data(), static_cast<int>(pts.size()), packed(colour), ImDrawFlags_Closed, hairline);
  }
}

}  // namespace tovra::icons
