#pragma once
// The text editor every emoji-capable field uses: the toolkit's own text
// input stores 16-bit characters, so this one keeps code points (EditCore)
// and lays its text out with TextLayout, whose blank boxes the caller paints
// emoji over, and whose rows give wrapping, growth and hit-testing.
//
// Each id keeps its own state (text copy, caret, selection, undo) across
// frames even while it is not drawn, so every conversation keeps its caret.
// Keyboard focus is the toolkit's active item. Typed characters come from
// CharInput; key presses another taker had this frame (a KeyGate) are left
// alone. Shift+Enter inserts a line break in a multi-line editor; a plain
// Enter inserts nothing and is reported as `submitted`.
//
// Thread: the GUI thread only; the states belong to the current toolkit
// context and are dropped when another context appears.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/fonts.h"
#include "app/text/text_layout.h"

namespace tovra::app {

class KeyGate;

// Colours of the editor.
inline constexpr std::uint32_t kCaretColour = 0xc0deff;
inline constexpr std::uint32_t kHintColour = 0x7d7067;

struct TextEditorOptions {
  float width = 0;  // <= 0: the width left in the layout
  TextStyle style = kBodyText;
  std::uint32_t colour = 0xeee6df;
  std::string hint;  // drawn while the text is empty
  std::uint32_t hint_colour = kHintColour;
  bool multiline = true;  // wraps and grows a row at a time
  int min_rows = 1;       // the height it keeps while the text is shorter
  bool enabled = true;    // disabled: takes no input, drawn faded
  ImVec2 padding{4, 4};   // around the text
  // Splits the text into runs (emoji get blank boxes); empty: one plain run
  // in `style` and `colour`. The runs must hold the text unchanged.
  std::function<std::vector<TextRun>(const std::string&)> runs;
  // Presses taken by someone else this frame are not seen.
  const KeyGate* keys = nullptr;
};

struct TextEditorResponse {
  bool changed = false;    // the text changed this frame
  bool submitted = false;  // a plain Enter while focused (nothing inserted)
  bool focused = false;    // holds the keyboard focus after this frame
  bool hovered = false;
  bool right_clicked = false;
  ImVec2 min, max;         // the editor's rectangle
  ImVec2 text_origin;      // where the layout's top-left is drawn
  // The laid-out text as drawn; valid until the next call for this id.
  const TextLayout* layout = nullptr;
};

TextEditorResponse text_editor(ImGuiID id, std::string& text, const TextEditorOptions& options);

// The caret and the selection, in characters; start <= end.
struct EditorSelection {
  std::size_t caret = 0, start = 0, end = 0;
  bool empty() const { return start == end; }
};
// None before the editor with that id was drawn or set.
std::optional<EditorSelection> text_editor_selection(ImGuiID id);
// Written into the state; applied to the text the next frame draws (so a
// caret past the current text's end, after an insert, survives).
void set_text_editor_caret(ImGuiID id, std::size_t caret);
void set_text_editor_selection(ImGuiID id, std::size_t anchor, std::size_t caret);
// Gives the editor the keyboard focus when it is next drawn.
void focus_text_editor(ImGuiID id);
bool text_editor_focused(ImGuiID id);

}  // namespace tovra::app
