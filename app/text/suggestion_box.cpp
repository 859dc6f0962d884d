/*
 * Pulls a stale selection back into the current rows, moves it by the arrow keys, then returns it
 * if Enter or Tab was pressed.
 */
#include "app/text/suggestion_box.h"

#include "app/toolkit/modal_window.h"

namespace tovra::chat {

std::optional<std::size_t> suggestion_keys(app::KeyGate& keys, std::size_t& index, std::size_t rows) {
  if (rows == 0) return std::nullopt;
  if (index >= rows) index = rows - 1;
  if (keys.take(ImGuiKey_DownArrow)) index = (index + 1) % rows;
  if (keys.take(ImGuiKey_UpArrow)) index = (rows + index - 1) % rows;
  // `|` does not short-circuit, so both Enter keys are taken from the gate.
  const bool enter = keys.take(ImGuiKey_Enter) | keys.take(ImGuiKey_KeyPadEnter);
  if (enter) return index;
  if (keys.take(ImGuiKey_Tab)) return index;
  return std::nullopt;
}

}  // namespace tovra::chat
