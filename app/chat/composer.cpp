/*
 * Draws the row under a conversation in which a message is written, and turns what happens there
 * into edits of the draft, changes of the composer state and queued actions. One call per frame
 * runs from left to right: keys for open popups, the attach button, the text editor, spelling and
 * the right-click menu, then the GIF, emoji and send buttons, the send step and the picker popups.
 * Buttons only set flags in ComposerState, and the popup blocks at the end act on them in the same
 * frame. Positions in the text are code point indices and become byte offsets only when the draft
 * is edited.
 */
#include "app/chat/composer.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/ui/composer_state.h"
#include "app/ui/conversation_state.h"
#include "app/ui/dialog_state.h"
#include "app/ui/drafts.h"
#include "app/ui/frame_context.h"
#include "app/ui/list_state.h"
#include "app/ui/nav_state.h"
#include "app/base/char_range.h"
#include "app/chat/clipboard_picture.h"
#include "app/chat/composer_menu.h"
#include "app/chat/composer_panel.h"
#include "app/chat/composer_rules.h"
#include "app/ui/composer_state.h"
#include "app/toolkit/draw.h"
#include "app/chat/gif_picker.h"
#include "app/chat/editor_emoji.h"
#include "app/text/emoji_suggest.h"
#include "app/toolkit/icons.h"
#include "app/images/clipboard_image.h"
#include "app/images/file_choosers.h"
#include "app/toolkit/imgui_scope.h"
#include "app/text/mentions.h"
#include "app/chat/message_list.h"
#include "app/text/spell_underline.h"
#include "app/text/suggestion_box.h"
#include "app/base/text_case.h"
#include "app/text/text_editor.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/typing_line.h"
#include "proto/text.h"

namespace tovra::chat {
namespace {

using app::rgb;
namespace colour = app::colour;
using namespace std::chrono_literals;

constexpr float kButton = 30;
constexpr float kInputSize = kEmojiTextSize;
constexpr std::string_view kNotSentOffline =
    "Not sent: the server isn't connected right now. Your message stays in the box; send it again once it's back.";

float pt() { return app::fonts().scale(); }

bool connected(const state::ServerState& server) { return server.status.state == state::ConnState::Connected; }

// Searches the server's feature list for the exact name "files"; an empty list means no attach
// button and no pasting of pictures.
bool files_allowed(const state::ServerState& server) {
  return std::find(server.features.begin(), server.features.end(), "files") != server.features.end();
}

// The callback may run after this frame, so it keeps its own copy of the relay pointer and does
// not hold the frame context. The relay's target is replaced under its mutex each time this is
// called, and the lock is released before the callback is returned.
app::RepaintCallback repaint_of(const app::FrameContext& ctx, ComposerState& composer) {
  auto relay = composer.relay;
  {
    std::lock_guard lock(relay->mu);
    relay->repaint = ctx.pictures().repaint_after;
  }
  return [relay] { (*relay)(); };
}

// A 30-point square button of the row: its fill by state, the glyph's
// colour returned through `glyph`.
struct RowButton {
  app::ClickResponse r;
  ImVec2 min, max;
};
RowButton row_button(const char* id, bool open) {
  const float s = pt();
  const ImVec2 min = ImGui::GetCursorScreenPos(), max(min.x + kButton * s, min.y + kButton * s);
  // The click area is registered before anything is painted because the fill depends on its hover
  // result.
  RowButton b{app::click_sense(ImGui::GetID(id), min, max), min, max};
  ImDrawList* list = ImGui::GetWindowDrawList();
  // An open button keeps its fill even while hovered. With neither state there is nothing to fill,
  // but the rectangle is still noted while recording is on, so the button can be found in the
  // record.
  if (open)
    app::fill_rect(list, min, max, 0x3a2a20, 6 * s, id);
  else if (b.r.hovered)
    app::fill_rect(list, min, max, colour::kHoverFill, 6 * s, id);
  else if (app::DrawRecord::enabled())
    app::DrawRecord::note({app::DrawnItem::Kind::Rect, id, min, max, 0, 0, {}});
  return b;
}
std::uint32_t glyph_colour(bool open, bool hovered) {
  return open ? colour::kAccent : hovered ? colour::kText : colour::kSecondaryText;
}

// The popup above the row whose bottom-right corner is `corner`; `body`
// draws into it. True when it should close (Escape, or a press outside it
// that is not on `button`).
template <typename Body>
bool composer_popup(const std::string& id, ImVec2 corner, ImVec2 button_min, ImVec2 button_max, app::KeyGate& keys,
                    Body&& body) {
  // The pivot (1, 1) pins the window's bottom-right corner to `corner`, so an auto-sized popup
  // grows up and to the left as its content changes and does not cover the row.
  ImGui::SetNextWindowPos(corner, ImGuiCond_Always, ImVec2(1, 1));
  ImVec2 min, max;
  {
    app::StyleColours fill(ImGuiCol_WindowBg, app::rgb_vec(colour::kSidePanel));
    app::StyleVars rounding(ImGuiStyleVar_WindowRounding, 8 * pt());
    app::WindowScope window(id.c_str(), nullptr,
                            ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    body();
    // Position and size belong to the current window, so they must be read before the scope ends.
    // The outside-press test below needs them.
    min = ImGui::GetWindowPos();
    max = ImVec2(min.x + ImGui::GetWindowWidth(), min.y + ImGui::GetWindowHeight());
  }
  if (app::DrawRecord::enabled()) app::DrawRecord::note({app::DrawnItem::Kind::Rect, id, min, max, 0, 0, {}});
  const ImGuiIO& io = ImGui::GetIO();
  const auto inside = [&](ImVec2 a, ImVec2 b) {
    return io.MousePos.x >= a.x && io.MousePos.x < b.x && io.MousePos.y >= a.y && io.MousePos.y < b.y;
  };
  bool pressed = false;
  for (int b = 0; b < 5; ++b) pressed |= ImGui::IsMouseClicked(b);
  // Escape is taken from the gate first, so a later taker in this frame does not act on the same
  // key press.
  if (keys.take(ImGuiKey_Escape)) return true;
  // A press on the popup's own button does not count as outside. Otherwise the press would close
  // the popup and the button's click could open it again at once.
  return pressed && !inside(min, max) && !inside(button_min, button_max);
}

}  // namespace

// The channel number comes first and a control character separates it from the server key, so two
// different pairs do not build the same seed. ImGui uses 0 for "no item", and the autofocus test
// relies on that, so a hash of 0 becomes 1.
ImGuiID composer_id(const ChatKey& key) {
  const std::string seed = fmt::format("composer\x1f{}\x1f{}", key.channel, key.server);
  const ImGuiID id = ImHashStr(seed.c_str());
  return id == 0 ? 1 : id;
}

// Asks the X server directly over a connection opened and closed within the call. That is a round
// trip, so the caller tests Ctrl first and calls this only while it is down.
bool paste_key_held() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  char keys[32] = {};
  XQueryKeymap(d, keys);
  const KeyCode code = XKeysymToKeycode(d, XK_v);
  // The key map has one bit per key code, 256 bits in 32 bytes. Key code 55, for example, is bit 7
  // of byte 6. Code 0 means the keysym is mapped to no key, which counts as not held.
  const bool held = code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
  XCloseDisplay(d);
  return held;
}

// The lookup owns its server key but refers to `ctx`, so it must not be kept beyond the frame
// context's life. A picture that is not available gives nullopt.
emoji::TextureLookup custom_emoji_texture(const app::FrameContext& ctx, std::string server) {
  return [&ctx, server = std::move(server)](const std::string& id) -> std::optional<ImTextureID> {
    if (auto t = app::image_texture(ctx, server, id)) return t->id;
    return std::nullopt;
  };
}

SendButton send_button(bool enabled) {
  const float s = pt();
  SendButton out;
  out.min = ImGui::GetCursorScreenPos();
  out.max = ImVec2(out.min.x + kButton * s, out.min.y + kButton * s);
  ImDrawList* list = ImGui::GetWindowDrawList();
  bool hovered;
  if (enabled) {
    const app::ClickResponse r = app::click_sense(ImGui::GetID("send"), out.min, out.max);
    hovered = r.hovered;
    out.clicked = r.clicked;
  } else {
    // A disabled button still takes its place in the layout and can be hovered for its tooltip,
    // but has no click handling, so `clicked` stays false.
    ImGui::ItemSize(ImRect(out.min, out.max));
    ImGui::ItemAdd(ImRect(out.min, out.max), ImGui::GetID("send"));
    hovered = ImGui::IsItemHovered();
  }
  out.hovered = hovered;
  std::uint32_t glyph = colour::kMutedText;
  if (enabled && hovered) {
    app::fill_rect(list, out.min, out.max, 0x3a312b, 6 * s, "send");
    glyph = colour::kAccent;
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  } else if (enabled) {
    glyph = colour::kCallToAction;
  }
  // The paper plane: two triangles sharing the tip and the notch.
  const float w = (kButton - 14) * s;
  // At scale 1 `w` is 16: the tip lies 7.04 right of the centre, the notch 2.56 left of it, and
  // the two tail corners 6.4 left and 6.08 above and below.
  const float cx = (out.min.x + out.max.x) / 2, cy = (out.min.y + out.max.y) / 2;
  const ImVec2 tip(cx + 0.44f * w, cy), notch(cx - 0.16f * w, cy);
  list->AddTriangleFilled(tip, ImVec2(cx - 0.4f * w, cy + 0.38f * w), notch, rgb(glyph));
  list->AddTriangleFilled(tip, notch, ImVec2(cx - 0.4f * w, cy - 0.38f * w), rgb(glyph));
  if (app::DrawRecord::enabled())
    app::DrawRecord::note({app::DrawnItem::Kind::Rect, "send:glyph", out.min, out.max, 0, glyph, {}});
  if (hovered) app::tooltip(enabled ? "Send message (Enter)" : "Send message");
  return out;
}

// The order of the steps matters. Escape goes to open popups before the editor runs, the selection
// is saved before the editor handles a right-click, and the paste and menu steps come before the
// send step, so that one sees the draft as they left it.
void composer_input_row(const ComposerInputs& in, std::string& draft, ImGuiID id) {
  const app::FrameContext& ctx = in.ctx;
  const ChatGroups& g = in.groups;
  ComposerState& c = g.composer;
  const float s = pt();
  const ChatKey key{in.conversation.server_key, in.conversation.channel};
  const bool online = connected(in.server);
  const bool allowed = files_allowed(in.server);
  const ImGuiIO& io = ImGui::GetIO();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 row_start = ImGui::GetCursorScreenPos();
  const float row_width = ImGui::GetContentRegionAvail().x;

  // Escape belongs to an open popup before the input sees it.
  const bool close_menu = ImGui::IsPopupOpen(kComposerMenu) && ctx.keys.take(ImGuiKey_Escape);
  if ((c.gif_picker_open || c.emoji_picker_open) && ctx.keys.take(ImGuiKey_Escape)) {
    if (c.gif_picker_open) app::focus_text_editor(id);
    c.gif_picker_open = c.emoji_picker_open = false;
  }

  // Attach button.
  if (allowed) {
    RowButton b = row_button("attach", false);
    const ImVec2 c0((b.min.x + b.max.x) / 2, (b.min.y + b.max.y) / 2);
    // The plus sign's half length: 0.32 of 18 is 5.76 at scale 1, so each stroke is 11.52 long.
    const float arm = 0.32f * (kButton - 12) * s;
    const ImU32 ink = rgb(b.r.hovered ? colour::kText : colour::kSecondaryText);
    list->AddLine(ImVec2(c0.x - arm, c0.y), ImVec2(c0.x + arm, c0.y), ink, 2 * s);
    list->AddLine(ImVec2(c0.x, c0.y - arm), ImVec2(c0.x, c0.y + arm), ink, 2 * s);
    if (b.r.hovered) app::tooltip("Attach images (or paste or drop them here)");
    if (b.r.clicked)
      images::request_image_pick(images::pick::Attachments{key.server, key.channel}, true, repaint_of(ctx, g.composer));
    ImGui::SameLine();
  }

  // The input.
  const std::optional<app::EditorSelection> before = app::text_editor_selection(id);
  const bool secondary = ImGui::IsMouseClicked(1);
  std::optional<std::pair<std::size_t, std::size_t>> kept;
  if (secondary && before && !before->empty()) kept = std::pair{before->start, before->end};
  // A dialog or the image viewer over the window has the keys: the input
  // lets go of them (typing there must not reach the draft).
  const bool overlays = g.dialog_state.dialog.has_value() || g.dialog_state.open_image.has_value();
  // This must happen before the editor is drawn, or text typed in this frame would still go into
  // the draft.
  if (overlays && app::text_editor_focused(id)) ImGui::ClearActiveID();
  // Autofocus while nothing else wants the keys. The input stays editable
  // while the server reconnects: what is typed then is kept for later.
  if (!overlays && !c.gif_picker_open && !c.emoji_picker_open && !app::text_editor_focused(id) &&
      ImGui::GetActiveID() == 0)
    app::focus_text_editor(id);

  app::TextEditorOptions o;
  // Leaves 114 points to the right for the three 30-point buttons and the gaps between them. At
  // scale 1 a row of 600 without the attach button gives an input of 486; a row of 130 would give
  // 16 and is raised to 40.
  o.width = std::max(40 * s, row_start.x + row_width - ImGui::GetCursorScreenPos().x - 114 * s);
  o.style = {kInputSize, app::Family::Proportional};
  o.hint = composer_placeholder(online, in.conversation.name, in.conversation.direct_message);
  o.hint_colour = colour::kMutedText;
  // The editor shares the frame's key gate, so keys already taken for a popup above are not
  // handled a second time.
  o.keys = &ctx.keys;
  o.min_rows = 4;
  // Laid out as messages lay out text, so emoji show as pictures while typed.
  o.runs = message_editor_runs();
  const app::TextEditorResponse r = app::text_editor(id, draft, o);
  const app::TextLayout* layout = r.layout;
  const ImVec2 input_min = r.min, input_max = r.max;
  const auto index_under_pointer = [&] {
    return layout ? layout->index_at(ImVec2(io.MousePos.x - r.text_origin.x, io.MousePos.y - r.text_origin.y))
                  : std::size_t{0};
  };
  // Right-click keeps the selection it landed in.
  if (secondary && kept && r.hovered) {
    const std::size_t at = index_under_pointer();
    // Both ends count as inside: with 3 to 7 selected, a right-click at index 7 still restores the
    // selection, and one at 8 leaves the caret where the editor put it.
    if (at >= kept->first && at <= kept->second) app::set_text_editor_selection(id, kept->first, kept->second);
  }

  // Clipping of what is painted over the input.
  const ImVec2 clip_min(input_min.x - 3 * s, input_min.y - 3 * s), clip_max(input_max.x + 3 * s, input_max.y + 3 * s);
  // Spelling.
  const Settings& settings = in.shared.settings;
  bool spelling = false;
  // The dictionary is not asked for while spellcheck is off. `spelling` becomes true only when a
  // dictionary is ready and there is laid-out text, and the right-click step below relies on it
  // before it checks a word.
  if (settings.spellcheck && spell::select_dictionary(c.spell, settings.spell_language, repaint_of(ctx, g.composer)) &&
      !draft.empty() && layout) {
    spelling = true;
    // Runs before the underlining and before the menu's word check, since both use the same
    // speller state.
    spell::accepted_words(c.spell, &in.server, settings.spell_words);
    std::optional<std::size_t> cursor;
    // The caret is passed on only while the input has focus; without focus the underlining gets no
    // caret position.
    if (r.focused)
      if (auto sel = app::text_editor_selection(id)) cursor = sel->caret;
    app::DrawClipScope clip(list, clip_min, clip_max, true);
    spell::underline_misspellings(c.spell, list, *layout, draft, cursor, r.text_origin);
  }
  // The right-click menu's state.
  if (r.right_clicked) {
    // Cleared first, so a click on a correct word or on empty space does not show the previous
    // click's word and suggestions.
    c.text_menu = {};
    if (auto sel = app::text_editor_selection(id)) {
      const std::size_t n = text::count_code_points(draft);
      // The end is compared with the count of code points, not bytes: "héllo" has 5 code points in
      // 6 bytes, so 0 to 5 is valid and 0 to 6 is not.
      c.text_menu.selection_valid = sel->start < sel->end && sel->end <= n;
      c.text_menu.selection_start = sel->start;
      c.text_menu.selection_end = sel->end;
    }
    if (spelling) {
      const std::size_t at = index_under_pointer();
      for (const auto& range : spell::word_ranges(draft)) {
        // A word's end is exclusive: for a word at 4 to 9, index 8 hits it and 9 does not. The
        // loop stops at the first hit, whether or not that word is misspelled.
        if (at < range.first || at >= range.second) continue;
        const std::string word = spell::substring(draft, range);
        if (!spell::check_word(c.spell, word)) {
          c.text_menu.word = TextMenuWord{word, range.first, range.second};
          c.text_menu.suggestions = spell::suggestions(c.spell, word);
        }
        break;
      }
    }
  }
  // Inline emoji over their boxes.
  paint_editor_emoji(list, r, draft, custom_emoji_texture(ctx, key.server), "composer:emoji");
  if (app::DrawRecord::enabled())
    app::DrawRecord::note({app::DrawnItem::Kind::Rect, "composer:input", input_min, input_max, 0, 0, {}});

  // Ctrl+V with a picture on the clipboard queues it once per press.
  if (allowed && r.focused) {
    const bool held = io.KeyCtrl && (c.paste_key_held ? c.paste_key_held() : paste_key_held());
    // Acts only when the key goes from up to down. Without the remembered state, a key held for
    // several frames would queue the picture in each of them.
    if (held && !c.paste_key_down) {
      if (auto picture = clipboard_picture(g.composer))
        paste_clipboard_picture(ctx, key, std::move(*picture), in.actions);
    }
    c.paste_key_down = held;
  }

  // The right-click menu, on what was recorded at the click.
  if (r.right_clicked) ImGui::OpenPopup(kComposerMenu);
  if (app::PopupScope menu(kComposerMenu); menu) {
    if (close_menu)
      ImGui::CloseCurrentPopup();
    else
      composer_context_menu(ctx, g.composer, id, draft, in.shared, in.actions, allowed, key);
  }

  // GIF, emoji and send buttons.
  ImGui::SameLine();
  RowButton gif = row_button("gif", c.gif_picker_open);
  icons::composer_glyph(list, ImVec2(gif.min.x + 7 * s, gif.min.y + 7 * s), ImVec2(gif.max.x - 7 * s, gif.max.y - 7 * s),
                        rgb(glyph_colour(c.gif_picker_open, gif.r.hovered)));
  if (gif.r.hovered) app::tooltip("Search GIFs (or type /giphy)");
  if (gif.r.clicked) {
    if (c.gif_picker_open) {
      c.gif_picker_open = false;
    } else {
      c.emoji_picker_open = false;
      c.gif_picker_open = true;
      c.gif_query.clear();
      // The flag makes the popup block below copy the emptied query into the picker; without it
      // the picker would keep its earlier text.
      c.gif_query_changed = true;
    }
  }
  ImGui::SameLine();
  RowButton emo = row_button("emoji", c.emoji_picker_open);
  icons::smiley(list, ImVec2(emo.min.x + 6 * s, emo.min.y + 6 * s), ImVec2(emo.max.x - 6 * s, emo.max.y - 6 * s),
                rgb(glyph_colour(c.emoji_picker_open, emo.r.hovered)));
  if (emo.r.hovered) app::tooltip("Emoji");
  if (emo.r.clicked) {
    // Only one picker is open at a time, so this button closes the GIF picker whichever way it
    // toggles its own. Search and jump are reset so that the next opening starts fresh.
    c.emoji_picker_open = !c.emoji_picker_open;
    c.gif_picker_open = false;
    c.emoji_picker.search.clear();
    c.emoji_picker.jump.reset();
    c.emoji_picker.focus_search = true;
  }
  ImGui::SameLine();
  const DraftAttachments& queues = g.drafts.attachments;
  // The iterator is used again when sending, so nothing between here and there may erase this
  // entry from the map.
  const auto queued = queues.find(key);
  const bool images_queued = queued != queues.end() && !queued->second.empty();
  const SendButton send = send_button(can_send(online, draft, images_queued));

  // Sending.
  const bool triggered = (r.submitted && r.focused) || (send.clicked && online);
  // A copy of its own, because the draft is cleared further down while this text is still needed.
  const std::string trimmed(text::trim_white_space(draft));
  // A GIF command is let through while offline because it only opens the picker. A blank draft
  // with no queued images gives neither a notice nor a message.
  if (triggered && !online && !parse_gif_command(trimmed) && (!trimmed.empty() || images_queued)) {
    // Nothing goes out while the server is away; the draft stays as it is.
    in.actions.push_back(app::action::ShowNotice{std::string(kNotSentOffline), true});
  } else if (triggered) {
    // The command's words become the picker's query and the draft is emptied, so the command
    // itself is not sent as a message.
    if (auto query = parse_gif_command(trimmed)) {
      c.emoji_picker_open = false;
      c.gif_picker_open = true;
      c.gif_query = std::move(*query);
      c.gif_query_changed = true;
      draft.clear();
    } else if (!trimmed.empty() || images_queued) {
      std::optional<std::int64_t> reply;
      if (c.reply_to) reply = c.reply_to->message;
      // The reply's id was copied just above, so the reply can be dropped here and does not stick
      // to the next message.
      c.reply_to.reset();
      std::string text = expand_emoji_shortcodes(in.server, trimmed, settings.emoji_tone);
      std::vector<OutgoingFile> attachments;
      if (queued != queues.end()) {
        // The files move into the action and the queue entry is erased, so they go out with this
        // message alone. `queued` is invalid after the erase.
        attachments = std::move(queued->second);
        g.drafts.attachments.erase(key);
      }
      in.actions.push_back(app::action::SendMessage{key.server, key.channel, std::move(text), reply, std::move(attachments)});
      draft.clear();
      app::focus_text_editor(id);
    }
  }
  if (send.clicked) app::focus_text_editor(id);
  // The menu, the pickers and the editor have had their chance at Escape by now. With a picker
  // open, the first press closes it and the next one drops the reply.
  if (r.focused && ctx.keys.take(ImGuiKey_Escape)) c.reply_to.reset();

  // The popups above the row.
  const ImVec2 corner_x(send.max.x + 6 * s, 0);
  if (c.gif_picker_open) {
    GifPicker& picker = gif_picker_state(ctx, g.composer);
    // Copied in only when a button or the command changed the query. In other frames the picker's
    // own text rules and is copied back after the popup is drawn, so typing there is not
    // overwritten.
    if (c.gif_query_changed) {
      picker.query = c.gif_query;
      picker.focus_search = true;
      // More typing goes after the command's words.
      app::set_text_editor_caret(gif_search_box_id(), text::count_code_points(picker.query));
      c.gif_query_changed = false;
    }
    std::optional<std::string> chosen;
    const bool close = composer_popup(fmt::format("composer-gif\x1f{}\x1f{}", key.server, key.channel),
                                      ImVec2(corner_x.x, gif.min.y - 12 * s), gif.min, gif.max, ctx.keys,
                                      [&] { chosen = gif_picker(ctx, g.composer, in.server, in.actions); });
    c.gif_query = picker.query;
    // A choice wins over a close request in the same frame. The GIF goes out as a message of its
    // own with the pending reply, and the draft and its queued files stay as they are.
    if (chosen) {
      std::optional<std::int64_t> reply;
      if (c.reply_to) reply = c.reply_to->message;
      c.reply_to.reset();
      in.actions.push_back(app::action::SendMessage{key.server, key.channel, std::move(*chosen), reply, {}});
      c.gif_picker_open = false;
      app::focus_text_editor(id);
    } else if (close) {
      c.gif_picker_open = false;
      app::focus_text_editor(id);
    }
  }
  if (c.emoji_picker_open) {
    std::optional<std::string> chosen;
    emoji_picker::Requests requests;
    const bool close = composer_popup(fmt::format("composer-emoji\x1f{}\x1f{}", key.server, key.channel),
                                      ImVec2(corner_x.x, emo.min.y - 12 * s), emo.min, emo.max, ctx.keys, [&] {
                                        chosen = emoji_picker::show(c.emoji_picker, in.shared, key.server, requests,
                                                                    custom_emoji_texture(ctx, key.server));
                                      });
    if (requests.apply_settings) in.actions.push_back(app::action::ApplySettings{std::move(*requests.apply_settings)});
    if (chosen) {
      const std::size_t n = text::count_code_points(draft);
      const auto sel = app::text_editor_selection(id);
      // Without a known selection the emoji goes at the end, and a caret beyond the text is pulled
      // back to it.
      const std::size_t at = std::min(sel ? sel->caret : n, n);
      // The caret is a code point index but the insert needs bytes: in "é!" caret 1 is byte 2.
      // After a one-code-point emoji the caret becomes 2.
      draft.insert(char_to_byte(draft, at), *chosen);
      app::set_text_editor_caret(id, at + text::count_code_points(*chosen));
      // Holding Shift keeps the picker open, so several emoji can be inserted in a row.
      if (!io.KeyShift) c.emoji_picker_open = false;
      app::focus_text_editor(id);
    } else if (close) {
      c.emoji_picker_open = false;
    }
  }
}

}  // namespace tovra::chat
