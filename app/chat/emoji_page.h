#pragma once
// The emoji page of tovra-fixture (--emoji): a line of text with built-in
// emoji and a custom-emoji token laid out with blank room and painted over
// it, and the emoji picker of a community with a custom emoji and a recent
// emoji, its tone row open. The painted squares are named in the draw
// record ("emoji:square:N", "emoji:custom:N") so tests find them on screen.
//
// Thread: the GUI thread.
#include <string>

#include "app/text/emoji_picker.h"
#include "app/ui/window.h"
#include "engine/state/shared_state.h"

namespace tovra::app {

// The sample line the page draws.
inline constexpr const char* kEmojiSample = "hi 😄👋🏽🇯🇵 <:party:12345678>";

class EmojiPage final : public WindowApp {
 public:
  EmojiPage();
  void update(WindowControl& window) override;
  ImVec4 clear_color() const override;

 private:
  state::SharedState state_;
  emoji_picker::EmojiPicker picker_;
};

// Draws `text` at `pos` in the body family at `size`, its emoji pictures
// 1.375 times that size; names each picture's square in the draw record.
void draw_emoji_line(ImDrawList* list, ImVec2 pos, float size, std::string_view text,
                     const emoji::TextureLookup& lookup);

}  // namespace tovra::app
