#pragma once
// One separable resampler with two kernels: triangle (bilinear), used when a
// picture is fitted to a size, and Lanczos with radius 3, used for cropped
// avatars (no packaged library offers Lanczos). Each pass weighs the source
// pixels under the kernel, widened by the shrink factor when shrinking,
// normalised to a sum of 1; the edges are not padded (weights outside the
// picture are left out). Results are rounded half away from zero and clamped
// to 0..255. Pure functions; any thread.
#include <cstdint>
#include <utility>

#include "app/images/rgba_image.h"
#include "proto/result.h"

namespace tovra::images {

enum class Filter { Triangle, Lanczos3 };

// Resamples to exactly width x height (each at least 1). Fails only when a
// buffer would pass the allocation bound.
Result<RgbaImage> resample(const RgbaImage& src, std::uint32_t width, std::uint32_t height, Filter filter);

// The size a w x h picture gets when fitted to `limit`: unchanged when its
// longer side is at most the limit; else factor = limit / longer side in
// single precision, each side times the factor rounded half away from zero,
// saturating, at least 1.
std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t w, std::uint32_t h, std::uint32_t limit);

// Fits the picture to `limit` with the triangle filter (moves it through
// unchanged when it already fits).
Result<RgbaImage> fit(RgbaImage img, std::uint32_t limit);

}  // namespace tovra::images
