// The text editor without a window: characters and keys injected by hand,
// the text checked byte for byte, the caret and selection in characters.
#include "app/text/text_editor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <imgui_internal.h>

#include "app/toolkit/char_input.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/modal_window.h"
#include "app/text/suggestion_box.h"
#include "app/testing/headless.h"
#include "app/text/text_edit_core.h"
#include "proto/text.h"

namespace tovra::test {
namespace {

using app::text_editor;
using app::TextEditorOptions;
using app::TextEditorResponse;

const std::string kMixed = "h\xC3\xA9llo \xF0\x9F\x98\x84\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";

std::u32string code_points(std::string_view s) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(*text::decode_utf8(s, pos));
  return out;
}

// Emoji as the composer lays them out: the first character a blank box,
// the rest of the emoji zero-width. Here an "emoji" is any run of
// characters past U+FFFF (good enough for the fixture's text).
std::vector<app::TextRun> emoji_runs(const std::string& utf8) {
  std::vector<app::TextRun> runs;
  std::size_t pos = 0;
  bool in_emoji = false;
  while (pos < utf8.size()) {
    const std::size_t start = pos;
    const char32_t c = *text::decode_utf8(utf8, pos);
    app::TextFormat f;
    if (c > 0xFFFF) {
      f.kind = in_emoji ? app::RunKind::EmojiZero : app::RunKind::EmojiBlank;
      f.style.size = 19.9375f;
      // A new emoji starts at each non-modifier, non-second-flag-letter.
      const bool joins = (c >= 0x1F3FB && c <= 0x1F3FF) || (c == 0x1F1F5);
      if (!joins) f.kind = app::RunKind::EmojiBlank;
      in_emoji = true;
    } else {
      in_emoji = false;
    }
    runs.push_back({utf8.substr(start, pos - start), f});
  }
  return runs;
}

class TextEditorTest : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    options.width = 400;
    ImGuiIO& io = ImGui::GetIO();
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    // The toolkit's built-in clipboard (no window here).
    ImGui::SetClipboardText("");
  }

  // One frame with the editor `id` over `text`.
  TextEditorResponse frame(ImGuiID id, std::string& text, ImVec2 mouse = ImVec2(-100, -100), bool down = false,
                           int right = 0) {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[1] = right != 0;
    begin(mouse, down);
    app::char_input().new_frame();
    TextEditorResponse r = text_editor(id, text, options);
    if (after_draw) after_draw();
    end();
    return r;
  }
  std::string& text() { return texts[current]; }
  TextEditorResponse draw() { return frame(current, text()); }

  void focus() {
    app::focus_text_editor(current);
    draw();
  }
  void type(std::string_view utf8) {
    for (char32_t c : code_points(utf8)) app::char_input().push(c);
    draw();
  }
  TextEditorResponse press(ImGuiKey key, bool shift = false, bool ctrl = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = shift;
    io.KeyCtrl = ctrl;
    io.KeysDown[key] = true;
    TextEditorResponse r = draw();
    io.KeysDown[key] = false;
    io.KeyShift = io.KeyCtrl = false;
    draw();
    return r;
  }
  app::EditorSelection sel() { return *app::text_editor_selection(current); }

  TextEditorOptions options;
  std::map<ImGuiID, std::string> texts;
  ImGuiID current = 11;
  std::function<void()> after_draw;
};

TEST_F(TextEditorTest, TypingAndPastingKeepTheBytes) {
  focus();
  type(kMixed);
  EXPECT_EQ(text(), kMixed);
  EXPECT_EQ(sel().caret, code_points(kMixed).size());

  // Pasted over a selection of everything.
  ImGui::SetClipboardText((kMixed + "!").c_str());
  press(ImGuiKey_A, false, true);
  EXPECT_EQ(sel().start, 0u);
  EXPECT_EQ(sel().end, code_points(kMixed).size());
  press(ImGuiKey_V, false, true);
  EXPECT_EQ(text(), kMixed + "!");

  // Copy and cut hand the selected characters out whole.
  press(ImGuiKey_Home);
  for (int i = 0; i < 2; ++i) press(ImGuiKey_RightArrow, true);
  press(ImGuiKey_X, false, true);
  EXPECT_STREQ(ImGui::GetClipboardText(), "h\xC3\xA9");
  EXPECT_EQ(text(), kMixed.substr(3) + "!");
  // Carriage returns from the clipboard become line breaks.
  ImGui::SetClipboardText("a\r\nb\rc");
  press(ImGuiKey_V, false, true);
  EXPECT_EQ(text(), "a\nb\nc" + kMixed.substr(3) + "!");
}

TEST_F(TextEditorTest, CaretAndSelectionMoveByCharacters) {
  focus();
  type("h\xC3\xA9llo");
  EXPECT_EQ(sel().caret, 5u);
  press(ImGuiKey_LeftArrow);
  press(ImGuiKey_LeftArrow);
  EXPECT_EQ(sel().caret, 3u);
  press(ImGuiKey_LeftArrow, true);
  press(ImGuiKey_LeftArrow, true);
  EXPECT_EQ(sel().start, 1u);
  EXPECT_EQ(sel().end, 3u);
  // Typing replaces the selection ("él" becomes "ö").
  type("\xC3\xB6");
  EXPECT_EQ(text(), "h\xC3\xB6lo");
  EXPECT_EQ(sel().caret, 2u);
  press(ImGuiKey_Backspace);
  EXPECT_EQ(text(), "hlo");
  press(ImGuiKey_Delete);
  EXPECT_EQ(text(), "ho");
  press(ImGuiKey_End);
  EXPECT_EQ(sel().caret, 2u);
  // Ctrl+Left goes to the start of the word.
  type(" w\xC3\xB6rd");
  press(ImGuiKey_LeftArrow, false, true);
  EXPECT_EQ(sel().caret, 3u);
}

TEST_F(TextEditorTest, EmojiMoveAndGoAsOne) {
  options.runs = emoji_runs;
  focus();
  type(kMixed);  // h é l l o ␠ 😄 👋 🏽 🇯 🇵
  ASSERT_EQ(sel().caret, 11u);
  press(ImGuiKey_LeftArrow);  // over the flag (two letters)
  EXPECT_EQ(sel().caret, 9u);
  press(ImGuiKey_LeftArrow);  // over the waving hand and its tone
  EXPECT_EQ(sel().caret, 7u);
  press(ImGuiKey_RightArrow);
  EXPECT_EQ(sel().caret, 9u);
  press(ImGuiKey_Backspace);  // the hand and its tone at once
  EXPECT_EQ(text(), "h\xC3\xA9llo \xF0\x9F\x98\x84\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5");
  press(ImGuiKey_Delete);  // the whole flag
  EXPECT_EQ(text(), "h\xC3\xA9llo \xF0\x9F\x98\x84");
  // A caret set inside an emoji is moved past it.
  type("\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD");
  app::set_text_editor_caret(current, 8);
  draw();
  EXPECT_EQ(sel().caret, 9u);
}

TEST_F(TextEditorTest, ShiftEnterBreaksTheLineAndEnterSubmits) {
  focus();
  type("one");
  const TextEditorResponse one_row = draw();
  TextEditorResponse r = press(ImGuiKey_Enter, true);
  EXPECT_FALSE(r.submitted);
  EXPECT_EQ(text(), "one\n");
  type("two");
  const TextEditorResponse two_rows = draw();
  EXPECT_GT(two_rows.max.y - two_rows.min.y, one_row.max.y - one_row.min.y + 10);
  EXPECT_EQ(two_rows.layout->rows().size(), 2u);

  r = press(ImGuiKey_Enter);
  EXPECT_TRUE(r.submitted);
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(text(), "one\ntwo");

  // A press another taker had is not seen.
  app::KeyGate gate;
  options.keys = &gate;
  after_draw = nullptr;
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[ImGuiKey_Enter] = true;
  begin();
  gate.new_frame();
  EXPECT_TRUE(gate.take(ImGuiKey_Enter));
  r = text_editor(current, text(), options);
  end();
  io.KeysDown[ImGuiKey_Enter] = false;
  EXPECT_FALSE(r.submitted);
}

TEST_F(TextEditorTest, LongTextWrapsAndGrows) {
  focus();
  const TextEditorResponse empty = draw();
  type(std::string(200, 'a') + " " + std::string(10, 'b'));
  const TextEditorResponse full = draw();
  EXPECT_GT(full.layout->rows().size(), 2u);
  EXPECT_GT(full.max.y - full.min.y, empty.max.y - empty.min.y);
  EXPECT_EQ(full.max.x - full.min.x, 400);
  for (const app::TextRow& row : full.layout->rows()) EXPECT_LE(row.width, 400 - 8);
  // Up and Down move between the wrapped rows.
  const std::size_t end = sel().caret;
  press(ImGuiKey_UpArrow);
  EXPECT_LT(sel().caret, end);
  press(ImGuiKey_DownArrow);
  EXPECT_EQ(sel().caret, end);
}

TEST_F(TextEditorTest, UndoAndRedo) {
  focus();
  ImGui::SetClipboardText("hello world");
  press(ImGuiKey_V, false, true);
  type("!");
  press(ImGuiKey_Z, false, true);
  EXPECT_EQ(text(), "hello world");
  press(ImGuiKey_Z, false, true);
  EXPECT_EQ(text(), "");
  press(ImGuiKey_Y, false, true);
  EXPECT_EQ(text(), "hello world");
  press(ImGuiKey_Z, true, true);
  EXPECT_EQ(text(), "hello world!");
}

TEST_F(TextEditorTest, EachIdKeepsItsCaret) {
  texts[1] = "first text";
  texts[2] = "second";
  current = 1;
  draw();
  app::set_text_editor_selection(1, 2, 5);
  current = 2;
  draw();
  app::set_text_editor_caret(2, 3);
  current = 1;
  draw();
  EXPECT_EQ(sel().start, 2u);
  EXPECT_EQ(sel().end, 5u);
  EXPECT_EQ(sel().caret, 5u);
  current = 2;
  draw();
  EXPECT_EQ(sel().caret, 3u);
  // Typing goes to the focused one only.
  focus();
  type("X");
  EXPECT_EQ(texts[2], "secXond");
  EXPECT_EQ(texts[1], "first text");
  EXPECT_FALSE(app::text_editor_selection(99));
}

TEST_F(TextEditorTest, CaretSetPastTheEndWaitsForTheText) {
  focus();
  type("ab");
  app::set_text_editor_caret(current, 1);
  draw();
  // The caller inserts at the caret and moves it after the insert.
  text().insert(1, "\xF0\x9F\x98\x84");
  app::set_text_editor_caret(current, 2);
  EXPECT_EQ(sel().caret, 2u);
  draw();
  type("c");
  EXPECT_EQ(text(), "a\xF0\x9F\x98\x84" "cb");
}

TEST_F(TextEditorTest, DisabledTakesNoInput) {
  focus();
  options.enabled = false;
  type("abc");
  EXPECT_EQ(text(), "");
  EXPECT_FALSE(app::text_editor_focused(current));
  options.enabled = true;
  focus();
  EXPECT_TRUE(app::text_editor_focused(current));
  EXPECT_FALSE(app::text_editor_focused(current + 1));
}

TEST_F(TextEditorTest, MouseClickAndDragSelect) {
  text() = "hello world";
  draw();
  const TextEditorResponse r = draw();
  auto at = [&](std::size_t i) {
    const ImVec2 p = r.layout->position_of(i);
    return ImVec2(r.text_origin.x + p.x + 1, r.text_origin.y + p.y + 5);
  };
  frame(current, text(), at(6), true);
  EXPECT_TRUE(app::text_editor_focused(current));
  EXPECT_EQ(sel().caret, 6u);
  frame(current, text(), at(9), true);
  EXPECT_EQ(sel().start, 6u);
  EXPECT_EQ(sel().end, 9u);
  frame(current, text(), at(9), false);
  // A right-click collapses the selection where it lands.
  frame(current, text(), at(2), false, 1);
  EXPECT_TRUE(sel().empty());
  EXPECT_EQ(sel().caret, 2u);
  frame(current, text(), at(2), false, 0);
  // A press outside takes the focus away.
  frame(current, text(), ImVec2(1000, 700), true);
  EXPECT_FALSE(app::text_editor_focused(current));
}

TEST_F(TextEditorTest, HintAndBlinkingCaret) {
  options.hint = "Message #general";
  app::DrawRecord::set_enabled(true);
  focus();
  bool hint = false;
  int caret_frames = 0, frames = 0;
  for (int i = 0; i < 60; ++i) {  // one second of frames at 60 a second
    app::DrawRecord::begin_frame();
    draw();
    app::DrawRecord::end_frame();
    ++frames;
    for (const app::DrawnItem& item : app::DrawRecord::last_frame()) {
      if (item.text == "Message #general" && item.colour == 0x7d7067) hint = true;
      if (item.text == "caret") {
        ++caret_frames;
        EXPECT_EQ(item.colour, 0xc0deffu);
        EXPECT_FLOAT_EQ(item.max.x - item.min.x, 2);
      }
    }
  }
  app::DrawRecord::set_enabled(false);
  EXPECT_TRUE(hint);
  // Shown for half a second, hidden for the other half.
  EXPECT_NEAR(caret_frames, frames / 2, 2);
}

TEST_F(TextEditorTest, SuggestionKeysWrapAndEnterCompletesInsteadOfSending) {
  app::KeyGate gate;
  options.keys = &gate;
  focus();
  type("@a");
  std::size_t index = 0;
  std::optional<std::size_t> accepted;
  TextEditorResponse r;
  // One frame as the composer runs it: the box takes its keys first.
  auto key_frame = [&](ImGuiKey key, bool down) {
    ImGui::GetIO().KeysDown[key] = down;
    begin();
    app::char_input().new_frame();
    gate.new_frame();
    accepted = chat::suggestion_keys(gate, index, 3);
    r = text_editor(current, text(), options);
    end();
  };
  auto tap = [&](ImGuiKey key) {
    key_frame(key, true);
    const auto got = accepted;
    const TextEditorResponse pressed = r;
    key_frame(key, false);
    accepted = got;
    r = pressed;
  };
  tap(ImGuiKey_UpArrow);  // from the first to the last
  EXPECT_EQ(index, 2u);
  tap(ImGuiKey_DownArrow);  // from the last to the first
  EXPECT_EQ(index, 0u);
  tap(ImGuiKey_DownArrow);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(sel().caret, 2u);  // the editor never saw the arrows
  tap(ImGuiKey_Enter);
  EXPECT_EQ(accepted, 1u);
  EXPECT_FALSE(r.submitted);
  tap(ImGuiKey_Tab);
  EXPECT_EQ(accepted, 1u);
  EXPECT_EQ(text(), "@a");
}

TEST(EditCore, ReplaceIsOneUndoStep) {
  // A layout needs fonts; plain text in a headless context is enough.
  ImGuiContext* ctx = ImGui::CreateContext();
  app::install_fonts(1.0f);
  unsigned char* px;
  int w, h;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  {
    app::EditCore c(false, {});
    c.set_text(U"héllo wörld");
    c.replace(6, 11, U"🌍");
    EXPECT_EQ(c.utf8(), "h\xC3\xA9llo \xF0\x9F\x8C\x8D");
    EXPECT_EQ(c.caret(), 7u);
    c.key(app::EditKey::Undo, false);
    EXPECT_EQ(c.utf8(), "h\xC3\xA9llo w\xC3\xB6rld");
    EXPECT_EQ(c.word_at(8), (std::pair<std::size_t, std::size_t>{6, 11}));
  }
  ImGui::DestroyContext(ctx);
}

}  // namespace
}  // namespace tovra::test
