/*
 * Draws the rows of the composer's right-click menu and carries out the one picked. The word,
 * suggestions and selection come from the state saved at the click, while the draft is the live
 * one, so saved positions are checked against it before use. Edits change the draft directly and
 * then move the caret; settings changes, copied text and notices leave as actions.
 */
#include "app/chat/composer_menu.h"

#include <algorithm>

#include "app/ui/composer_state.h"
#include "app/ui/frame_context.h"
#include "app/chat/composer_menu_rules.h"
#include "app/ui/composer_state.h"
#include "app/base/char_range.h"
#include "app/ui/composer_widgets.h"
#include "app/toolkit/draw.h"
#include "app/chat/clipboard_picture.h"
#include "app/toolkit/imgui_scope.h"
#include "app/spell/spell_languages.h"
#include "app/text/text_editor.h"
#include "app/toolkit/theme.h"
#include "proto/text.h"

namespace tovra::chat {
namespace {

// Splits 0xRRGGBB into channels from 0 to 1 with full opacity: 0xff8000 gives 1, about 0.5 and 0.
ImVec4 rgb_vec(std::uint32_t c) {
  return ImVec4(((c >> 16) & 0xff) / 255.f, ((c >> 8) & 0xff) / 255.f, (c & 0xff) / 255.f, 1);
}

// Each row in the frame's record as "menu:<label>", for tests to find.
void note(std::string_view label) {
  if (app::DrawRecord::enabled())
    app::DrawRecord::note({app::DrawnItem::Kind::Rect, "menu:" + std::string(label), ImGui::GetItemRectMin(),
                           ImGui::GetItemRectMax(), 0, 0, {}});
}

// The shared settings are read-only here, so the change is made on a copy and the action carries
// the whole of it, not just the changed field.
void apply(const state::SharedState& shared, std::vector<app::UiAction>& actions, auto&& change) {
  Settings copy = shared.settings;
  change(copy);
  actions.push_back(app::action::ApplySettings{std::move(copy)});
}

}  // namespace

void place_composer_cursor(ImGuiID id, std::size_t index) {
  app::set_text_editor_caret(id, index);
  app::focus_text_editor(id);
}

void spell_language_menu(const state::SharedState& shared, std::vector<app::UiAction>& actions) {
  const float s = app::fonts().scale();
  // An empty item of 200 points that sets the menu's least width.
  ImGui::Dummy(ImVec2(200 * s, 0));
  const std::string_view current = menu_spell_language(shared.settings.spell_language);
  for (const auto& lang : spell::LANGUAGES) {
    const bool picked = selectable_row(lang.display_name, lang.code == current, true);
    note(lang.display_name);
    if (picked) {
      apply(shared, actions, [&](Settings& st) {
        st.spell_language = std::string(lang.code);
        // Picking a language also turns spellcheck on, even if it was off.
        st.spellcheck = true;
      });
      ImGui::CloseCurrentPopup();
    }
  }
}

void composer_context_menu(const app::FrameContext& ctx, ComposerState& c, ImGuiID id, std::string& draft,
                           const state::SharedState& shared, std::vector<app::UiAction>& actions,
                           bool attachments_allowed, const ChatKey& key) {
  const float s = app::fonts().scale();
  const TextMenuState& menu = c.text_menu;
  ImGui::Dummy(ImVec2(220 * s, 0));
  if (menu.word) {
    if (menu.suggestions.empty()) {
      ImGui::TextColored(rgb_vec(app::colour::kMutedText), "No spelling suggestions");
    } else {
      for (const auto& suggestion : menu.suggestions) {
        const bool picked = ImGui::Button(suggestion.c_str());
        note(suggestion);
        if (!picked) continue;
        // A word that is no longer where it was: the click does nothing.
        if (auto cursor = apply_spelling_fix(draft, *menu.word, suggestion)) {
          place_composer_cursor(id, *cursor);
          ImGui::CloseCurrentPopup();
        }
      }
    }
    const bool add = ImGui::Button("Add to dictionary");
    note("Add to dictionary");
    if (add) {
      // The word is copied out of the saved menu state before the settings change uses it.
      const std::string word = menu.word->text;
      apply(shared, actions, [&](Settings& st) { add_spell_word(st.spell_words, word); });
      ImGui::CloseCurrentPopup();
    }
    ImGui::Separator();
  }
  const bool flip = selectable_row("Spellcheck", shared.settings.spellcheck, false);
  note("Spellcheck");
  if (flip) {
    apply(shared, actions, [](Settings& st) { st.spellcheck = !st.spellcheck; });
    ImGui::CloseCurrentPopup();
  }
  // This `menu` hides the saved state of the same name only within this statement; the selection
  // test below reads the saved state again.
  if (app::MenuScope menu("Languages"); menu) spell_language_menu(shared, actions);
  ImGui::Separator();
  // Cut and Copy are left out when the saved selection yields no text from the current draft.
  if (auto selected = menu_selection_text(draft, menu)) {
    const bool cut = ImGui::MenuItem("Cut", "Ctrl+X");
    note("Cut");
    if (cut) {
      // The text is queued for copying before it is removed. Cutting 5 to 11 from "hello world"
      // leaves "hello" with the caret at 5.
      actions.push_back(app::action::CopyText{*selected});
      replace_char_range(draft, menu.selection_start, menu.selection_end, "");
      place_composer_cursor(id, menu.selection_start);
      ImGui::CloseCurrentPopup();
    }
    const bool copy = ImGui::MenuItem("Copy", "Ctrl+C");
    note("Copy");
    if (copy) {
      actions.push_back(app::action::CopyText{*selected});
      ImGui::CloseCurrentPopup();
    }
  }
  const bool paste = ImGui::MenuItem("Paste", "Ctrl+V");
  note("Paste");
  if (paste) {
    std::optional<std::string> clip;
    // A text source set in the composer state replaces ImGui's clipboard, even when it returns
    // nothing. ImGui may return null, which leaves `clip` empty.
    if (c.paste_clipboard_text) {
      clip = c.paste_clipboard_text();
    } else if (const char* t = ImGui::GetClipboardText()) {
      clip = std::string(t);
    }
    // Text wins over a picture: the picture is read only when there is no text and attachments are
    // allowed.
    if (clip && !clip->empty()) {
      std::optional<std::pair<std::size_t, std::size_t>> range;
      // Pasting uses the editor's present selection, not the one saved at the click.
      if (auto sel = app::text_editor_selection(id)) range = std::pair{sel->start, sel->end};
      place_composer_cursor(id, paste_text(draft, range, *clip));
    } else if (attachments_allowed) {
      if (auto picture = clipboard_picture(c)) paste_clipboard_picture(ctx, key, std::move(*picture), actions);
      app::focus_text_editor(id);
    }
    ImGui::CloseCurrentPopup();
  }
}

}  // namespace tovra::chat
