#pragma once
// The picture being placed under the round frame of the crop window: its
// centre and zoom, and the rules that move them (drag, wheel, clamp, reset,
// apply). Pure; the window is crop_window.h.
#include <cstdint>
#include <optional>
#include <string>

#include "app/images/picked_image.h"
#include "app/toolkit/ui_action.h"

namespace tovra::app {

// Cache key, bytes, the server key for an icon (none for the own picture),
// the picture's size in pixels, zoom 1..5 and the centre as fractions.
using CropJob = images::CropEdit;

namespace crop {
inline constexpr float kArea = 320;        // the crop area's side
inline constexpr float kRadius = 130;      // the frame circle: 260 across
inline constexpr float kShadeOuter = 320;  // the shade's outer radius
inline constexpr float kMinZoom = 1, kMaxZoom = 5;
inline constexpr float kWheelFactor = 0.002f;  // per point of scroll
inline constexpr float kPointsPerNotch = 50;   // a wheel notch as points

// Points of the area per picture pixel: the shorter side is 260 at zoom 1.
float scale(const CropJob& job);
// The picture follows the pointer by `dx`, `dy` points.
void drag(CropJob& job, float dx, float dy);
// The wheel turned by `notches` (up is positive), zooming in by 0.002 per point.
void wheel(CropJob& job, float notches);
// Keeps the frame circle inside the picture.
void clamp_centre(CropJob& job);
// Zoom 1, centred.
void reset(CropJob& job);

// What "Apply" sends: the clamped centre and the part of the shorter side
// kept (1 / zoom).
struct Placement {
  float centre_x = 0.5f, centre_y = 0.5f, keep = 1.0f;
};
Placement apply(const CropJob& job);
// The command for the job's kind: the own picture or the server's icon.
UiAction apply_action(const CropJob& job);
}  // namespace crop

}  // namespace tovra::app
