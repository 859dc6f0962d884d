#pragma once
// Check boxes, radio buttons and sliders in the theme's look: an unchecked
// box or radio is the idle widget fill with the theme's outline, so it can
// be seen on any panel; a slider keeps its value to the right of its track,
// where the grab never covers it.
//
// Thread: the GUI thread, inside a frame.
#include <string_view>

namespace tovra::app {

// As the toolkit's own, outlined.
bool checkbox_control(const char* label, bool* value);
bool radio_control(const char* label, bool active);
bool radio_control(const char* label, int* value, int button_value);

// A slider whose value text (`format`, printf style) stands after the track;
// the width the next item was given covers both. `id` draws no label.
bool slider_control(const char* id, float* value, float min, float max, const char* format);
bool slider_control(const char* id, int* value, int min, int max, const char* format);

}  // namespace tovra::app
