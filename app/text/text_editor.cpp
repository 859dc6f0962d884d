/*
 * Draws a text field in immediate mode and turns the frame's mouse, key and character input into
 * calls on an EditCore kept per id. Each call of text_editor first takes over outside changes to
 * the caller's string and any pending selection, then reserves the rectangle, handles focus, mouse
 * and keys, writes edits back, and paints from the resulting layout. That order matters because an
 * edit invalidates the layout and because positions set from outside refer to the new text. The
 * functions at the end read the kept state or leave requests in it for a later frame.
 */
#include "app/text/text_editor.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "app/toolkit/char_input.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/modal_window.h"
#include "app/text/text_edit_core.h"
#include "app/toolkit/theme.h"
#include "proto/text.h"

namespace tovra::app {
namespace {

struct EditorState {
  EditCore core{false, {}};
  bool multiline = true;
  // The first call compares unequal, as the computed wrap is either 0 or at least 1, and so
  // installs the layout function.
  float wrap = -1;
  TextStyle style{0, Family::Proportional};
  std::uint32_t colour = 0;
  bool dragging = false;
  bool want_focus = false;
  std::optional<std::pair<std::size_t, std::size_t>> pending;  // anchor, caret
  double blink_start = 0;
  // Impossible starting values, so the first drawn frame starts the blink.
  std::uint64_t seen_version = ~0ull;
  std::size_t seen_caret = ~std::size_t{0};
  float scroll_x = 0;
  // Tells an outside change from the editor's own: after an edit both this and the caller's string
  // are written, so the next frame finds them equal and keeps the undo history.
  std::string synced;  // the caller's text as last seen or written
};

// The states of the current toolkit context.
struct Registry {
  ImGuiContext* context = nullptr;
  std::unordered_map<ImGuiID, std::unique_ptr<EditorState>> states;
};

// The stored states hold ids and times of one toolkit context, so they are cleared before anything
// is looked up under another.
Registry& registry() {
  static Registry r;
  if (r.context != ImGui::GetCurrentContext()) {
    r.states.clear();
    r.context = ImGui::GetCurrentContext();
  }
  return r;
}

// Creates the state on first use, so a caret or focus can be requested before the first draw. The
// pointer indirection keeps each state in place when the map grows.
EditorState& state_of(ImGuiID id) {
  auto& slot = registry().states[id];
  if (!slot) slot = std::make_unique<EditorState>();
  return *slot;
}

EditorState* find_state(ImGuiID id) {
  auto& states = registry().states;
  auto it = states.find(id);
  return it == states.end() ? nullptr : it->second.get();
}

// Clipboard text as characters the editor keeps: CR LF and CR become LF
// (a space on one line), other control characters but tab are dropped.
std::u32string clean_paste(std::string_view utf8, bool multiline) {
  std::u32string in = text::to_code_points(utf8), out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c == U'\r') {
      // Skips the LF of a CR LF pair so that it makes one break: "a\r\nb" becomes "a\nb", or "a b"
      // on a single line.
      if (i + 1 < in.size() && in[i + 1] == U'\n') ++i;
      c = U'\n';
    }
    if (c == U'\n') {
      out.push_back(multiline ? U'\n' : U' ');
      continue;
    }
    if ((c < 0x20 && c != U'\t') || c == 0x7F) continue;
    out.push_back(c);
  }
  return out;
}

// Also keeps out surrogates and anything above the last code point, so values passed to
// EditCore::type stay below its command range.
bool typable(char32_t c) {
  return c >= 0x20 && c != 0x7F && !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF;
}

struct Keys {
  const KeyGate* gate;
  bool pressed(ImGuiKey key) const {
    const int index = ImGui::GetKeyIndex(key);
    // Repeats of a held key count as presses. A missing gate means that no press is taken.
    if (index < 0 || !ImGui::IsKeyPressed(index, true)) return false;
    return !(gate && gate->taken(key));
  }
};

// Scales the alpha of every vertex added since `first`.
void fade(ImDrawList* list, int first, float alpha) {
  for (int i = first; i < list->VtxBuffer.Size; ++i) {
    ImU32& col = list->VtxBuffer[i].col;
    // Only the alpha byte is scaled and the colour channels are kept: alpha 200 at 0.5 becomes
    // 100.
    const auto a = static_cast<ImU32>(static_cast<float>((col >> IM_COL32_A_SHIFT) & 0xFF) * alpha);
    col = (col & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
  }
}

void handle_keys(EditorState& st, const TextEditorOptions& o, TextEditorResponse& r) {
  const ImGuiIO& io = ImGui::GetIO();
  const Keys k{o.keys};
  const bool shift = io.KeyShift;
  // Ctrl together with Alt is how AltGr arrives on some keyboards, so that pair must not set off
  // shortcuts.
  const bool ctrl = io.KeyCtrl && !io.KeyAlt;
  EditCore& c = st.core;

  // Characters go in before the keys are looked at, so text typed in the same frame as Enter is
  // part of what is submitted.
  for (char32_t ch : char_input().take())
    if (typable(ch)) c.type(ch);

  auto copy = [&] {
    if (!c.has_selection()) return;
    const auto [lo, hi] = c.selection();
    ImGui::SetClipboardText(text::to_utf8(std::u32string_view(c.text()).substr(lo, hi - lo)).c_str());
  };
  auto paste = [&] {
    if (const char* clip = ImGui::GetClipboardText()) {
      const std::u32string t = clean_paste(clip, st.multiline);
      // A clipboard with nothing usable is ignored here because EditCore::paste with empty text
      // would delete the selection.
      if (!t.empty()) c.paste(t);
    }
  };

  if (k.pressed(ImGuiKey_LeftArrow)) c.key(ctrl ? EditKey::WordLeft : EditKey::Left, shift);
  if (k.pressed(ImGuiKey_RightArrow)) c.key(ctrl ? EditKey::WordRight : EditKey::Right, shift);
  if (st.multiline && k.pressed(ImGuiKey_UpArrow)) c.key(ctrl ? EditKey::TextStart : EditKey::Up, shift);
  if (st.multiline && k.pressed(ImGuiKey_DownArrow)) c.key(ctrl ? EditKey::TextEnd : EditKey::Down, shift);
  if (st.multiline && k.pressed(ImGuiKey_PageUp)) c.key(EditKey::PageUp, shift);
  if (st.multiline && k.pressed(ImGuiKey_PageDown)) c.key(EditKey::PageDown, shift);
  if (k.pressed(ImGuiKey_Home)) c.key(ctrl ? EditKey::TextStart : EditKey::LineStart, shift);
  if (k.pressed(ImGuiKey_End)) c.key(ctrl ? EditKey::TextEnd : EditKey::LineEnd, shift);
  if (k.pressed(ImGuiKey_Delete)) {
    // Shift+Delete cuts only when there is a selection; otherwise it deletes forward like plain
    // Delete.
    if (shift && c.has_selection()) copy(), c.cut();
    else c.key(EditKey::Delete, false);
  }
  if (k.pressed(ImGuiKey_Backspace)) {
    // Selects back to the word's start, and the Backspace that follows removes that selection. An
    // existing selection is removed alone.
    if (ctrl && !c.has_selection()) c.key(EditKey::WordLeft, true);
    c.key(EditKey::Backspace, false);
  }
  if (k.pressed(ImGuiKey_Insert)) {
    if (ctrl) copy();
    else if (shift) paste();
  }
  if (ctrl && k.pressed(ImGuiKey_A)) c.select_all();
  if (ctrl && k.pressed(ImGuiKey_C)) copy();
  if (ctrl && k.pressed(ImGuiKey_X)) copy(), c.cut();
  if (ctrl && k.pressed(ImGuiKey_V)) paste();
  if (ctrl && k.pressed(ImGuiKey_Z)) c.key(shift ? EditKey::Redo : EditKey::Undo, false);
  if (ctrl && k.pressed(ImGuiKey_Y)) c.key(EditKey::Redo, false);
  if (k.pressed(ImGuiKey_Enter) || k.pressed(ImGuiKey_KeyPadEnter)) {
    // Shift+Enter on a single line does nothing: it neither inserts nor submits.
    if (st.multiline && shift) c.type(U'\n');
    else if (!shift) r.submitted = true;
  }
}

// The selection's band on each row.
void paint_selection(ImDrawList* list, const TextLayout& l, ImVec2 origin, std::size_t lo, std::size_t hi,
                     ImU32 colour) {
  // The index of the row's first character; end also counts the newline. For rows "abc\n" and "de"
  // with [1, 5) selected, the first band runs from b to the row's width plus 4, and the second
  // from 0 to the x of e.
  std::size_t at = 0;
  for (const TextRow& row : l.rows()) {
    const std::size_t n = row.glyphs.size();
    const std::size_t end = at + n + (row.ends_with_newline ? 1 : 0);
    if (hi > at && lo < end) {
      const float left = lo <= at ? 0 : row.glyphs[lo - at].x;
      float right;
      if (hi >= at + n) {
        // No glyph starts at the row's end, so the row's width stands in for the missing x.
        right = row.width;
        if (row.ends_with_newline && hi >= end) right += 4;  // the newline shows as a sliver
      } else {
        right = row.glyphs[hi - at].x;
      }
      if (right > left)
        list->AddRectFilled(ImVec2(origin.x + row.x + left, origin.y + row.y),
                            ImVec2(origin.x + row.x + right, origin.y + row.y + row.height), colour);
    }
    at = end;
  }
}

}  // namespace

TextEditorResponse text_editor(ImGuiID id, std::string& text, const TextEditorOptions& o) {
  TextEditorResponse r;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiIO& io = ImGui::GetIO();
  EditorState& st = state_of(id);

  const float width = o.width > 0 ? o.width : std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const float wrap = o.multiline ? std::max(1.0f, width - 2 * o.padding.x - 2) : 0;
  // Replacing the layout function discards the layout, so it is done when these settings differ,
  // not on each frame.
  if (st.multiline != o.multiline || st.wrap != wrap || st.style.size != o.style.size ||
      st.style.family != o.style.family || st.colour != o.colour) {
    st.multiline = o.multiline;
    st.wrap = wrap;
    st.style = o.style;
    st.colour = o.colour;
    const TextFormat plain{o.style, o.colour, RunKind::Plain};
    auto runs = o.runs;
    // Captures copies, because the function is stored in the state and runs after this call's
    // options are gone.
    st.core.set_layout([runs, plain, wrap](const std::string& utf8) {
      if (runs) return TextLayout::make(runs(utf8), wrap);
      return TextLayout::plain(utf8, plain, wrap);
    });
  }
  if (text != st.synced) {
    st.core.set_text(text::to_code_points(text));
    st.synced = text;
  }
  // Taken after the outside text is applied, so only edits made in this frame are reported as
  // changed.
  const std::uint64_t version_before = st.core.version();
  if (st.pending) {
    st.core.set_selection(st.pending->first, st.pending->second);
    st.pending.reset();
  }

  // The rectangle: the text's rows (at least one) plus padding.
  const TextLayout& before = st.core.layout();
  float text_h = std::max(before.size().y, 1.0f);
  if (o.min_rows > 1) {
    // One row of the style, as an empty text lays it out.
    const float row = TextLayout::plain("", TextFormat{o.style, o.colour, RunKind::Plain}).size().y;
    // With rows 18 high and min_rows 3 the text area is at least 54 high, and it grows once the
    // text needs more.
    text_h = std::max(text_h, row * static_cast<float>(o.min_rows));
  }
  const ImVec2 size(width, text_h + 2 * o.padding.y);
  const ImVec2 min = window->DC.CursorPos;
  const ImRect rect(min, ImVec2(min.x + size.x, min.y + size.y));
  ImGui::ItemSize(rect);
  // A clipped editor handles no input, but its id is kept alive, otherwise scrolling it out of
  // view would lose the focus. A waiting focus request stays until it is visible.
  if (!ImGui::ItemAdd(rect, id)) {
    r.min = rect.Min, r.max = rect.Max;
    r.focused = g.ActiveId == id;
    if (r.focused) ImGui::KeepAliveID(id);
    r.layout = &st.core.layout();
    return r;
  }
  r.hovered = ImGui::ItemHoverable(rect, id);
  if (r.hovered && o.enabled) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);

  bool focused = g.ActiveId == id;
  // Disabling gives up the focus and also drops a focus request or drag, so neither resumes when
  // the editor is enabled again.
  if (!o.enabled) {
    if (focused) ImGui::ClearActiveID();
    focused = false;
    st.want_focus = false;
    st.dragging = false;
  } else {
    if (st.want_focus) {
      ImGui::SetActiveID(id, window);
      ImGui::SetFocusID(id, window);
      st.want_focus = false;
      focused = true;
    }
    // Uses the scroll offset of the previous frame, the one the user saw when aiming the pointer.
    const ImVec2 origin0(rect.Min.x + o.padding.x - st.scroll_x, rect.Min.y + o.padding.y);
    auto index_at_mouse = [&] {
      return st.core.layout().index_at(ImVec2(io.MousePos.x - origin0.x, io.MousePos.y - origin0.y));
    };
    if (r.hovered && (ImGui::IsMouseClicked(0) || ImGui::IsMouseClicked(1))) {
      ImGui::SetActiveID(id, window);
      ImGui::SetFocusID(id, window);
      focused = true;
      const std::size_t at = index_at_mouse();
      if (ImGui::IsMouseClicked(1)) {
        r.right_clicked = true;
        st.core.set_caret(at);
      } else if (io.MouseDoubleClicked[0]) {
        // No drag starts here, so small movements with the button still down do not shrink the
        // selected word.
        const auto [lo, hi] = st.core.word_at(at);
        st.core.set_selection(lo, hi);
      } else if (io.KeyShift) {
        // Keeps the existing anchor when extending a selection; without one the old caret becomes
        // the anchor.
        st.core.set_selection(st.core.select_start() == st.core.select_end() ? st.core.caret() : st.core.select_start(), at);
        st.dragging = true;
      } else {
        st.core.set_caret(at);
        st.dragging = true;
      }
    } else if (focused && !r.hovered && (ImGui::IsMouseClicked(0) || ImGui::IsMouseClicked(1))) {
      // A press elsewhere takes the focus away.
      ImGui::ClearActiveID();
      focused = false;
    }
    if (st.dragging) {
      if (focused && io.MouseDown[0]) {
        // select_start is the anchor, not the lower end, so dragging back across it flips the
        // selection around the same point. Before there is a selection, the caret left by the
        // press serves as the anchor.
        const std::size_t anchor = st.core.has_selection() ? st.core.select_start() : st.core.caret();
        const std::size_t at = index_at_mouse();
        if (at != st.core.caret()) st.core.set_selection(anchor, at);
      } else {
        st.dragging = false;
      }
    }
    if (focused) {
      ImGui::KeepAliveID(id);
      handle_keys(st, o, r);
      // Holding the focus must not keep the pointer from other widgets (the
      // send button, a picker's grid); only a drag in the text does.
      g.ActiveIdAllowOverlap = !io.MouseDown[0];
    }
  }
  r.focused = focused;

  if (st.core.version() != version_before) {
    text = st.synced = st.core.utf8();
    r.changed = true;
  }
  // Fetched again because the edits above may have discarded the layout that gave the height.
  // Nothing below changes the text, so the pointer returned in the response matches what is
  // painted.
  const TextLayout& l = st.core.layout();

  // Blinking starts over whenever the text or the caret moves.
  if (st.seen_version != st.core.version() || st.seen_caret != st.core.caret()) {
    st.seen_version = st.core.version();
    st.seen_caret = st.core.caret();
    st.blink_start = ImGui::GetTime();
  }

  // One line scrolls sideways to keep the caret in view.
  const float inner_w = rect.GetWidth() - 2 * o.padding.x;
  if (!o.multiline) {
    const float cx = l.position_of(st.core.caret()).x;
    // Leaves 2 units for the caret: with an inner width of 100 and the caret at 150, the offset
    // becomes 52. The last clamp pulls the view back when the text has become shorter.
    if (cx - st.scroll_x > inner_w - 2) st.scroll_x = cx - inner_w + 2;
    if (cx < st.scroll_x) st.scroll_x = cx;
    st.scroll_x = std::max(0.0f, std::min(st.scroll_x, std::max(0.0f, l.size().x - inner_w + 2)));
  } else {
    st.scroll_x = 0;
  }
  const ImVec2 origin(rect.Min.x + o.padding.x - st.scroll_x, rect.Min.y + o.padding.y);
  r.min = rect.Min, r.max = rect.Max, r.text_origin = origin, r.layout = &l;

  ImDrawList* list = window->DrawList;
  const int first = list->VtxBuffer.Size;
  DrawClipScope clip(list, rect.Min, rect.Max, true);
  if (focused && st.core.has_selection()) {
    const auto [lo, hi] = st.core.selection();
    paint_selection(list, l, origin, lo, hi, ImGui::GetColorU32(ImGuiCol_TextSelectedBg));
  }
  if (text.empty() && !o.hint.empty()) {
    TextLayout::plain(o.hint, TextFormat{o.style, o.hint_colour, RunKind::Plain}, wrap).paint(list, origin);
  } else {
    l.paint(list, origin);
  }
  if (focused) {
    const double t = ImGui::GetTime() - st.blink_start;
    // Shown for the first half of each second counted from blink_start, so a caret that has just
    // moved is visible at once.
    if (std::fmod(t, 1.0) < 0.5) {
      const ImVec2 at = l.position_of(st.core.caret());
      float h = 0;
      for (const TextRow& row : l.rows())
        if (row.y == at.y) h = row.height;
      const float x = std::round(origin.x + at.x);
      const ImVec2 a(x - 1, origin.y + at.y), b(x + 1, origin.y + at.y + h);
      list->AddRectFilled(a, b, rgb(kCaretColour));
      if (DrawRecord::enabled()) DrawRecord::note({DrawnItem::Kind::Rect, "caret", a, b, 0, kCaretColour, {}});
    }
  }
  clip.pop();
  // Works on vertices already in the list, so it must follow all the painting; first marks where
  // this editor's own begin.
  if (!o.enabled) fade(list, first, ImGui::GetStyle().DisabledAlpha);
  return r;
}

std::optional<EditorSelection> text_editor_selection(ImGuiID id) {
  EditorState* st = find_state(id);
  if (!st) return std::nullopt;
  // A waiting selection is reported before the core's, so a caller reads back what it has just
  // set. Its indices are not yet clamped or snapped.
  if (st->pending) {
    const auto [a, c] = *st->pending;
    return EditorSelection{c, std::min(a, c), std::max(a, c)};
  }
  const auto [lo, hi] = st->core.selection();
  return EditorSelection{st->core.caret(), lo, hi};
}

void set_text_editor_caret(ImGuiID id, std::size_t caret) { state_of(id).pending = std::pair{caret, caret}; }

void set_text_editor_selection(ImGuiID id, std::size_t anchor, std::size_t caret) {
  state_of(id).pending = std::pair{anchor, caret};
}

// The request is dropped if the editor is next drawn disabled.
void focus_text_editor(ImGuiID id) { state_of(id).want_focus = true; }

// The context is tested first because GetActiveID reads from it.
bool text_editor_focused(ImGuiID id) { return ImGui::GetCurrentContext() && ImGui::GetActiveID() == id; }

}  // namespace tovra::app
