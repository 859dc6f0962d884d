/*
 * Runs the GIF search popup and the GIFs shown inside messages on one GifPicker, made at first use
 * and kept in the composer's state. In each frame gif_picker takes its keys, draws the search box
 * and stops at the first obstacle: no key, a one-character query, a search that is running or
 * failed, or no results. Past these it moves the selection, draws the grid and returns the link of
 * a chosen GIF. gif_embed uses the same fetcher and the frame's image cache, and draws what the
 * download and the decoding have reached so far.
 */
#include "app/chat/gif_picker.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>

#include "app/ui/composer_state.h"
#include "app/ui/frame_context.h"
#include "app/ui/composer_state.h"
#include "app/ui/dialog_widgets.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/ui/gif_grid.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/modal_window.h"
#include "app/toolkit/open_url.h"
#include "app/ui/picture_lookups.h"
#include "app/base/text_case.h"
#include "app/text/text_editor.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"
#include "proto/text.h"

namespace tovra::chat {
namespace {

namespace colour = app::colour;
using app::Family;
using namespace std::chrono_literals;

constexpr std::uint32_t kInlineGifSide = 480;
constexpr float kEmbedLoadingWidth = 200, kEmbedLoadingHeight = 120;

float pt() { return app::fonts().scale(); }

// A line of text as a layout item.
void line(app::TextStyle style, std::uint32_t rrggbb, std::string_view text) {
  // The text is drawn at the cursor first; the size it returns then becomes an item, which moves
  // the cursor on.
  ImGui::Dummy(app::draw_text(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), style, rrggbb, text));
}

// The owner's key row under the "off" text.
void owner_key_row(GifPicker& p, const state::ServerState& server, std::vector<app::UiAction>& actions) {
  const float s = pt();
  app::IdScope id("giphy-key-setup");
  app::dialogs::text_box("key", p.key_draft, "GIPHY API key", kGifKeyBoxWidth * s);
  ImGui::SameLine();
  const std::string trimmed(text::trim_white_space(p.key_draft));
  // The text is tested again beside the button's result, so an empty key is not sent whatever the
  // button returns. A key of spaces alone counts as empty.
  if (app::dialogs::primary("Turn on", ImVec2(100, 34), !trimmed.empty()) && !trimmed.empty()) {
    actions.push_back(app::action::SetGiphyKey{server.key, trimmed});
    p.key_draft.clear();
  }
}

}  // namespace

// Hashed from a fixed string and not through the window's id stack, so the id is the same wherever
// it is asked for, also before the box is drawn.
ImGuiID gif_search_box_id() {
  static const ImGuiID id = ImHashStr("gif-picker\x1fsearch");
  return id;
}

std::string gif_title(std::string_view normalised_query) {
  if (normalised_query.empty()) return "TRENDING GIFS";
  return fmt::format("GIFS FOR \u201c{}\u201d", app::upper_case(normalised_query));
}

GifKeyState gif_key_state(const state::ServerState& server) {
  // The missing feature is tested before the role, so even an owner is told about the update and
  // gets no key row. When the own member is not known, the answer is AskOwner.
  if (std::find(server.features.begin(), server.features.end(), "giphy") == server.features.end())
    return GifKeyState::NeedsUpdate;
  if (server.me && server.me->role == MemberRole::Owner) return GifKeyState::OwnerSetup;
  return GifKeyState::AskOwner;
}

GifMoves gif_picker_keys(app::KeyGate& keys, bool search_focused, bool shift) {
  GifMoves m;
  if (!search_focused) return m;
  // Each key is taken into a variable first. Inside the || below, a pressed Down would skip the
  // call for Tab and leave that key to the text box.
  const bool down = keys.take(ImGuiKey_DownArrow), up = keys.take(ImGuiKey_UpArrow);
  const bool tab = keys.take(ImGuiKey_Tab);
  m.next = down || (tab && !shift);
  m.previous = up || (tab && shift);
  m.send = keys.take(ImGuiKey_Enter);
  return m;
}

std::size_t gif_step_selection(std::size_t stored, std::size_t n, const GifMoves& moves) {
  // Needs n > 0: with 0, `n - 1` wraps round and the % divides by zero; gif_picker returns on
  // empty results before it calls this. A stored 7 with 5 results becomes 4, and a next move then
  // wraps to 0. From 0, a previous move gives (0 + 5 - 1) % 5 = 4. Both moves at once cancel out.
  std::size_t s = std::min(stored, n - 1);
  if (moves.next) s = (s + 1) % n;
  if (moves.previous) s = (s + n - 1) % n;
  return s;
}

ImVec2 gif_embed_size(float w, float h) {
  if (w <= 0 || h <= 0) return ImVec2(0, 0);
  // The smallest factor wins, so the shape is kept, the result fits 320 by 240 and small pictures
  // grow to at most twice their size: 640 by 480 gives 0.5 and 320 by 240, 100 by 100 gives 2 and
  // 200 by 200. The sizes are points, before the font scale.
  const float scale = std::min({320.0f / w, 240.0f / h, 2.0f});
  return ImVec2(w * scale, h * scale);
}

std::vector<std::string> message_gif_links(std::string_view content, const giphy::ServiceSettings& settings) {
  std::vector<std::string> out;
  std::string word;
  const auto flush = [&] {
    // A link written twice is listed twice, in the order of the text; gif_only relies on this to
    // see that a message holds more than one link.
    if (!word.empty() && giphy::is_gif_link(word, settings)) out.push_back(word);
    word.clear();
  };
  for (std::size_t pos = 0; pos < content.size();) {
    const std::size_t start = pos;
    const auto cp = text::decode_utf8(content, pos);
    if (cp && text::is_white_space(*cp)) {
      flush();
      continue;
    }
    if (!cp && pos == start) ++pos;  // never stuck on a broken byte
    // The original bytes are copied, broken ones included, so a word equals its piece of the
    // message exactly.
    word.append(content.substr(start, pos - start));
  }
  // The last word has no white space after it to end it.
  flush();
  return out;
}

bool gif_only(std::string_view content, const std::vector<std::string>& links) {
  // The one link must also be the whole trimmed text: a link with a word beside it fails the
  // comparison, and the same link twice fails the count.
  return links.size() == 1 && text::trim_white_space(content) == links.front();
}

GifPicker& gif_picker_state(const app::FrameContext& ctx, ComposerState& c) {
  if (!c.gif_picker) {
    // Made only once. The repaint function is put into the relay under its mutex, before the
    // context that searches and downloads use gets a callback that goes through the relay. That
    // callback holds its own copy of the relay pointer and refers to neither the frame's context
    // nor the picker.
    c.gif_picker = std::make_unique<GifPicker>(c.gif_service);
    auto relay = c.relay;
    {
      std::lock_guard lock(relay->mu);
      relay->repaint = ctx.pictures().repaint_after;
    }
    c.gif_picker->context.repaint = [relay] { (*relay)(); };
  }
  return *c.gif_picker;
}

std::optional<std::string> gif_picker(const app::FrameContext& ctx, ComposerState& composer,
                                      const state::ServerState& server, std::vector<app::UiAction>& actions) {
  const float s = pt();
  GifPicker& p = gif_picker_state(ctx, composer);
  const float width = kGifPickerWidth * s;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // An item without height claims the full width, so the popup keeps it on the early returns below
  // too; the cursor then goes back for the search row.
  ImGui::Dummy(ImVec2(width, 0));
  ImGui::SetCursorScreenPos(top);

  // Keys first, so that no text box sees them.
  const ImGuiID box = gif_search_box_id();
  const GifMoves moves = gif_picker_keys(ctx.keys, app::text_editor_focused(box), ImGui::GetIO().KeyShift);

  // The search row.
  if (p.focus_search || ImGui::GetActiveID() == 0) {
    // With no active item the search box takes the focus, because gif_picker_keys gives no moves
    // without it. While something else is active, such as the owner's key box, the focus stays
    // there. The keys were read above, so a focus set here counts for them from the next frame.
    app::focus_text_editor(box);
    p.focus_search = false;
  }
  app::TextEditorOptions o;
  o.width = kGifSearchWidth * s;
  o.multiline = false;
  o.hint = "Search GIPHY";
  o.hint_colour = colour::kMutedText;
  o.keys = &ctx.keys;
  // The box's field fill goes under the text once its height is known.
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImDrawListSplitter splitter;
  splitter.Split(list, 2);
  splitter.SetCurrentChannel(list, 1);
  const app::TextEditorResponse field = app::text_editor(box, p.query, o);
  splitter.SetCurrentChannel(list, 0);
  list->AddRectFilled(field.min, field.max, ImGui::GetColorU32(ImGuiCol_FrameBg), ImGui::GetStyle().FrameRounding);
  splitter.Merge(list);
  {
    const app::TextStyle style{10.5f, Family::Bold};
    const ImVec2 size = app::measure_text(style, "Powered by GIPHY");
    const float y = (field.min.y + field.max.y - size.y) / 2;
    app::draw_text(ImGui::GetWindowDrawList(), ImVec2(top.x + width - size.x, y), style, colour::kSecondaryText,
                   "Powered by GIPHY");
  }
  ImGui::Dummy(ImVec2(0, 8 * s));

  // The title, the length test and the search all use this normalised form, so they agree on what
  // was asked.
  const std::string q = giphy::normalize_query(p.query);
  line({11, Family::Bold}, colour::kMutedText, gif_title(q));
  ImGui::Dummy(ImVec2(0, 4 * s));

  const std::string key(text::trim_white_space(server.info.giphy_key));
  if (key.empty()) {
    switch (gif_key_state(server)) {
      case GifKeyState::NeedsUpdate:
        app::dialogs::wrapped(app::kBodyText, colour::kSecondaryText, kGifNeedsUpdate, width);
        break;
      case GifKeyState::OwnerSetup:
        app::dialogs::wrapped(app::kBodyText, colour::kSecondaryText, kGifOwnerSetup, width);
        owner_key_row(p, server, actions);
        break;
      case GifKeyState::AskOwner:
        app::dialogs::wrapped(app::kBodyText, colour::kSecondaryText, kGifNoKey, width);
        break;
    }
    return std::nullopt;
  }
  // Exactly one: an empty query goes on and shows the trending GIFs. Code points are counted, so
  // one accented letter is still one character.
  if (text::count_code_points(q) == 1) {
    line(app::kBodyText, colour::kSecondaryText, kGifOneCharacter);
    return std::nullopt;
  }
  // Reached again in each frame, with the current query and key; the status is read afterwards, so
  // it can already reflect a search begun here.
  giphy::spawn_search(p.search, q, key, p.context);
  const auto state = giphy::search_status(p.search, p.context);
  // No status yet is treated like loading. The repaint request keeps the spinner turning and the
  // status being read while there is no input.
  if (!state || std::holds_alternative<giphy::SearchLoading>(*state)) {
    app::dialogs::spinner();
    ImGui::SameLine();
    line(app::kBodyText, colour::kSecondaryText, kGifSearching);
    ctx.repaint_within(100ms);
    return std::nullopt;
  }
  if (const auto* failed = std::get_if<giphy::SearchFailed>(&*state)) {
    app::dialogs::wrapped(app::kBodyText, colour::kRed, failed->message, width);
    return std::nullopt;
  }
  const auto& results = std::get<giphy::SearchResults>(*state).results;
  if (results.empty()) {
    line(app::kBodyText, colour::kSecondaryText, kGifNothingFound);
    return std::nullopt;
  }
  // Limited again in each frame, since a new search can bring fewer results than the stored index.
  // The moved index is stored before Enter is looked at, so an arrow and Enter in the same frame
  // send the GIF the arrow reached.
  const std::size_t sel = gif_step_selection(p.search.selected.load(), results.size(), moves);
  p.search.selected = sel;
  std::optional<std::string> chosen;
  if (moves.send) chosen = results[sel].full_url;

  const GifLayout layout = gif_masonry(results);
  {
    app::StyleVars padding(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // The scrollbar's width is added outside the grid's, so the tiles keep their full width when
    // it shows. A grid lower than the limit gets a child of just its own height.
    app::ChildScope child("gif-picker-results",
                          ImVec2(width + ImGui::GetStyle().ScrollbarSize, std::min(kGifScrollHeight, layout.height) * s));
    GifGridInputs in;
    in.grid_height = layout.height;
    in.results = &results;
    in.layout = &layout.tiles;
    in.selected = sel;
    // Only a key move scrolls to the selection; doing it in each frame would undo the user's own
    // scrolling.
    in.scroll_to_selected = moves.next || moves.previous;
    in.fetcher = &p.fetcher;
    in.cache = &ctx.image_cache;
    in.frame = static_cast<std::uint64_t>(ImGui::GetFrameCount());
    in.time = ImGui::GetTime();
    in.picked = &p.picked;
    in.repaint = p.context.repaint;
    in.repaint_after = ctx.pictures().repaint_after;
    gif_grid(in);
  }
  ImGui::Dummy(ImVec2(0, kGifGap * s));
  line({11, Family::Proportional}, colour::kMutedText, kGifHint);
  // Enter's pick wins over a click in the same frame.
  if (!p.picked.empty()) {
    if (!chosen) chosen = std::move(p.picked);
    // Cleared even when Enter won; otherwise the click's pick would be returned in the next frame
    // as a second choice.
    p.picked.clear();
  }
  return chosen;
}

void gif_embed(const app::FrameContext& ctx, ComposerState& composer, const std::string& url) {
  const float s = pt();
  GifPicker& p = gif_picker_state(ctx, composer);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const auto loading_box = [&](bool with_text) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + kEmbedLoadingWidth * s, min.y + kEmbedLoadingHeight * s);
    // The box is a layout item of fixed size, since the GIF's own size is not known yet; the
    // message's height changes once the picture replaces it.
    ImGui::ItemSize(ImRect(min, max));
    ImGui::ItemAdd(ImRect(min, max), ImGui::GetID(url.c_str()));
    app::fill_rect(list, min, max, kGifTileFill, 8 * s, "gif-embed:loading");
    if (!with_text) return;
    const app::TextStyle style{12.5f, Family::Proportional};
    const ImVec2 size = app::measure_text(style, kGifEmbedLoading);
    app::draw_text(list, ImVec2((min.x + max.x - size.x) / 2, (min.y + max.y - size.y) / 2), style,
                   colour::kMutedText, kGifEmbedLoading);
  };
  // fetch_gif refuses anything but the service's media links: those are
  // never downloaded and count as failed.
  const giphy::FetchState st = giphy::fetch_gif(p.fetcher, url, p.context.repaint);
  // A refused or failed download draws nothing and takes no room, and so does a picture that fails
  // to decode below.
  if (std::holds_alternative<giphy::FetchUnavailable>(st)) return;
  const auto* ready = std::get_if<giphy::FetchReady>(&st);
  if (!ready) {
    loading_box(true);
    return;
  }
  // The prefix sets the entry apart from one stored under the bare link. The bytes belong to `st`,
  // which has to stay alive through this call.
  const images::ImageEntry& e = ctx.image_cache.get(static_cast<std::uint64_t>(ImGui::GetFrameCount()), "gif:" + url,
                                                    ready->bytes, kInlineGifSide);
  if (std::holds_alternative<images::ImageFailed>(e)) return;
  const auto tex = app::shown_texture(e, ImGui::GetTime(), ctx.pictures().repaint_after);
  if (!tex) {
    // The download is done and only the picture is not ready, so the box appears without its
    // loading text.
    loading_box(false);
    return;
  }
  // Sized from the shown texture; the result is in points, and the font scale is applied on the
  // next line.
  const ImVec2 size = gif_embed_size(tex->size.x, tex->size.y);
  const ImVec2 min = ImGui::GetCursorScreenPos(), max(min.x + size.x * s, min.y + size.y * s);
  const app::ClickResponse r = app::click_sense(ImGui::GetID(url.c_str()), min, max);
  list->AddImageRounded(tex->id, min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 8 * s);
  if (app::DrawRecord::enabled()) app::DrawRecord::note({app::DrawnItem::Kind::Rect, "gif-embed", min, max, 0, 0, {}});
  if (r.hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    app::tooltip(kGifEmbedTooltip);
  }
  if (r.clicked) app::open_url(ctx.platform, url);
}

}  // namespace tovra::chat
