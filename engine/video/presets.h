#pragma once
// The track settings of the camera's quality and the screen share's preset.
#include "engine/video/video_params.h"
#include "proto/enums.h"

namespace tovra::video {

// Quality q (Low 0, Standard 1, High 2): 640(q+1) × 360(q+1), 24 fps at Low
// and 30 above, 500 kbit/s, 1.5 and 3 Mbit/s.
VideoParams camera_params(CameraQuality quality);
// Preset p (Saver 0, Standard 1, Smooth 2, Sharp 3): heights 720, 1080, 1080,
// 1440, widths ⌊16 × height / 9⌋ + 8, 60 fps for Smooth and 30 otherwise,
// 2(p+1) Mbit/s.
VideoParams screen_params(ScreenPreset preset);

}  // namespace tovra::video
