/*
 * Computes how a picture sits under the round crop frame and turns the result into a command. The
 * edits change the job in place; drag and wheel leave the centre unclamped, so a caller that wants
 * the circle kept inside calls clamp_centre after them.
 */
#include "app/ui/crop_job.h"

#include <algorithm>

namespace tovra::app::crop {

float scale(const CropJob& job) { return kRadius * 2 * job.zoom / std::min(job.width, job.height); }

void drag(CropJob& job, float dx, float dy) {
  const float s = scale(job);
  job.centre_x -= dx / (s * job.width);
  job.centre_y -= dy / (s * job.height);
}

void wheel(CropJob& job, float notches) {
  const float d = notches * kPointsPerNotch;
  if (d != 0) job.zoom = std::clamp((d * kWheelFactor + 1) * job.zoom, kMinZoom, kMaxZoom);
}

// At 400 x 200 and zoom 2, r is 50 pixels, so x stays within 0.125..0.875 and y within 0.25..0.75.
void clamp_centre(CropJob& job) {
  const float r = std::min(job.width, job.height) / job.zoom / 2;
  // A circle wider than the picture (never at zoom 1 or more) stays centred.
  const auto fit = [](float v, float lo, float hi) { return lo <= hi ? std::clamp(v, lo, hi) : 0.5f; };
  job.centre_x = fit(job.centre_x, r / job.width, 1 - r / job.width);
  job.centre_y = fit(job.centre_y, r / job.height, 1 - r / job.height);
}

void reset(CropJob& job) {
  job.zoom = 1;
  job.centre_x = job.centre_y = 0.5f;
}

Placement apply(const CropJob& job) {
  // Clamps a copy, so the job keeps its own centre.
  CropJob j = job;
  clamp_centre(j);
  return {j.centre_x, j.centre_y, 1 / j.zoom};
}

UiAction apply_action(const CropJob& job) {
  const Placement p = apply(job);
  if (job.target) return action::SetServerIcon{*job.target, job.bytes, p.centre_x, p.centre_y, p.keep};
  return action::SetAvatarFromCrop{job.bytes, p.centre_x, p.centre_y, p.keep};
}

}  // namespace tovra::app::crop
