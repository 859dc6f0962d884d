#pragma once
// What the App keeps for the composer between frames: the drafts per
// conversation, the reply target, which picker popup is open, the GIF
// search text handed to the picker, whether Ctrl+V was held, the right-click
// menu's state, the selected suggestion, the time of the last typing notice,
// the spell checker and the two pickers. The queued images stay in the
// App's attachment queues.
//
// Thread: the GUI thread only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/chat_key.h"
#include "app/ui/composer_widgets.h"
#include "app/text/emoji_picker.h"
#include "app/ui/gif_grid.h"
#include "app/images/clipboard_image.h"
#include "app/spell/spell_checker.h"

namespace tovra::chat {

// The composer's right-click menu: the selection and the rejected word
// under the pointer with its corrections, as they were at the click.
struct TextMenuWord {
  std::string text;
  std::size_t start = 0, end = 0;  // characters
  bool operator==(const TextMenuWord&) const = default;
};
struct TextMenuState {
  bool selection_valid = false;
  std::size_t selection_start = 0, selection_end = 0;  // characters
  std::optional<TextMenuWord> word;
  std::vector<std::string> suggestions;
};

// How the composer's worker threads (dictionary load, GIF searches) ask for
// a frame: through the App's repaint while the composer lives, and not at
// all after it has gone.
struct RepaintRelay {
  std::mutex mu;  // guards `repaint`
  std::function<void(std::chrono::duration<double>)> repaint;
  void operator()() {
    std::lock_guard lock(mu);
    if (repaint) repaint(std::chrono::duration<double>(0));
  }
};

struct ComposerState {
  ComposerState() = default;
  ~ComposerState() {
    std::lock_guard lock(relay->mu);
    relay->repaint = nullptr;
  }
  ComposerState(const ComposerState&) = delete;
  ComposerState& operator=(const ComposerState&) = delete;

  std::shared_ptr<RepaintRelay> relay = std::make_shared<RepaintRelay>();
  std::map<ChatKey, std::string> drafts;
  std::optional<ReplyTarget> reply_to;
  bool gif_picker_open = false;
  bool emoji_picker_open = false;
  std::string gif_query;
  bool gif_query_changed = false;
  bool paste_key_down = false;
  TextMenuState text_menu;
  std::size_t suggestion_index = 0;
  std::optional<std::chrono::steady_clock::time_point> last_typing;
  spell::SpellChecker spell;
  emoji_picker::EmojiPicker emoji_picker;
  // Made on first use with the service setting below.
  std::unique_ptr<GifPicker> gif_picker;
  giphy::ServiceSettings gif_service;
  // The composer's height in the last frame (the message list above it
  // takes the rest).
  float composer_height = 0;

  // The V key's probe and the clipboard's picture; tests put their own.
  std::function<bool()> paste_key_held;
  std::function<std::optional<images::ClipboardPicture>()> paste_clipboard_image;
  // The clipboard's text for the menu's Paste (the toolkit's clipboard when unset).
  std::function<std::optional<std::string>()> paste_clipboard_text;
};

}  // namespace tovra::chat
