/*
 * Draws the composer's smaller pieces: tiles for queued images, the reply and blocked bars, the
 * suggestion list and menu rows with selection marks. Positions are worked out by hand in screen
 * pixels, and the bars and tiles then submit an item so that whatever follows starts below them.
 * Clicks are handed back as an index, a flag or a pushed action, while the reply bar clears its
 * target itself. Previews go through the picture cache under a key made from the image's content,
 * which is remembered between frames.
 */
#include "app/ui/composer_widgets.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <map>

#include "app/toolkit/draw.h"
#include "app/toolkit/icon_buttons.h"
#include "app/toolkit/imgui_scope.h"
#include "app/text/text_layout.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"
#include "engine/state/server_state.h"
#include "proto/crypto/digest.h"

namespace tovra::chat {
namespace {

using app::rgb;
using app::TextStyle;
using app::Family;
namespace colour = app::colour;

// Turns points into pixels: at a scale of 1.5, a 20-point button is 30 pixels wide.
float pt() { return app::fonts().scale(); }

// Digests of queued images: hashing up to 10 MB each frame would cost more
// than the frame, so the key is kept per buffer and checked by its size and
// a sample of its bytes.
struct KeyMemo {
  std::size_t size;
  std::uint64_t sample;
  std::string key;
};
std::uint64_t sample_of(const std::vector<std::uint8_t>& b) {
  std::uint64_t h = 1469598103934665603ull;
  // The stride limits the work to about 64 bytes: a 6400-byte buffer is read at every 100th byte.
  // The minimum of 1 keeps the loop advancing for buffers under 64 bytes.
  const std::size_t step = std::max<std::size_t>(1, b.size() / 64);
  for (std::size_t i = 0; i < b.size(); i += step) h = (h ^ b[i]) * 1099511628211ull;
  // The stride can step over the last byte, so it is mixed in separately; an empty buffer has no
  // last byte to read.
  if (!b.empty()) h = (h ^ b.back()) * 1099511628211ull;
  return h;
}
// The address serves only as a map key and is never dereferenced. An entry can outlive its buffer
// and the address can be used again, which is why the size and sample are checked too.
std::map<const void*, KeyMemo>& key_memo() {
  static std::map<const void*, KeyMemo> memo;
  return memo;
}

const std::string& memo_key(const std::vector<std::uint8_t>& bytes) {
  auto& memo = key_memo();
  // Clearing comes before the lookup, so the reference returned below points to a live entry. A
  // later call may clear the map or replace that entry, so callers must not keep the reference.
  if (memo.size() > 64) memo.clear();
  const std::uint64_t sample = sample_of(bytes);
  KeyMemo& m = memo[bytes.data()];
  // A new entry has an empty key, which forces the first computation; a computed key is never
  // empty because it starts with "draft:".
  if (m.key.empty() || m.size != bytes.size() || m.sample != sample)
    m = KeyMemo{bytes.size(), sample, attachment_cache_key(bytes)};
  return m.key;
}

// The preview's frame, scaled to fit `min`..`max` and centred.
void paint_preview(ImDrawList* list, const OutgoingFile& a, const app::PictureSource& p, ImVec2 min,
                   ImVec2 max) {
  const std::string& key = memo_key(a.bytes);
  images::SharedBytes bytes;
  // The image is copied only when the cache has no entry for the key; in other frames the pointer
  // passed on stays null.
  if (!p.cache.find(key)) bytes = std::make_shared<const std::vector<std::uint8_t>>(a.bytes);
  const images::ImageEntry& e = p.cache.get(p.frame, key, bytes, 400);
  const auto shown = app::shown_texture(e, p.time, p.repaint_after);
  // Nothing is painted until there is a texture with a positive size, which also keeps the
  // divisions below valid.
  if (!shown || shown->size.x <= 0 || shown->size.y <= 0) return;
  const float w = max.x - min.x, h = max.y - min.y;
  // The smaller ratio fits both sides and keeps the proportions: a 400 by 200 picture in a 100 by
  // 100 area gets 0.25, so it is drawn 100 by 50 and starts 25 down. Small pictures are enlarged
  // the same way.
  const float k = std::min(w / shown->size.x, h / shown->size.y);
  const ImVec2 size(shown->size.x * k, shown->size.y * k);
  const ImVec2 a0(min.x + (w - size.x) / 2, min.y + (h - size.y) / 2);
  const ImVec2 a1(a0.x + size.x, a0.y + size.y);
  list->AddImage(shown->id, a0, a1);
  if (app::DrawRecord::enabled()) app::DrawRecord::note({app::DrawnItem::Kind::Rect, "attachment:preview", a0, a1, 0, 0, {}});
}

// The round remove button in the tile's top-right corner.
bool remove_button(ImDrawList* list, ImVec2 tile_max_x_min_y, std::size_t index) {
  const float s = pt();
  const float side = 20 * s;
  const ImVec2 max(tile_max_x_min_y.x - 4 * s, tile_max_x_min_y.y + 4 * s + side);
  const ImVec2 min(max.x - side, max.y - side);
  const ImGuiID id = ImGui::GetID(fmt::format("unattach{}", index).c_str());
  // The cursor is put back after the click area is placed, because the tile layout measures its
  // height from the cursor's original position.
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(min);
  const app::ClickResponse r = app::click_sense(id, min, max);
  ImGui::SetCursorScreenPos(cursor);
  const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
  list->AddCircleFilled(c, 10 * s, r.hovered ? rgb(colour::kRed) : IM_COL32(0, 0, 0, 170), 24);
  const float arm = 0.2f * side, width = 0.1f * side;
  list->AddLine(ImVec2(c.x - arm, c.y - arm), ImVec2(c.x + arm, c.y + arm), IM_COL32_WHITE, width);
  list->AddLine(ImVec2(c.x - arm, c.y + arm), ImVec2(c.x + arm, c.y - arm), IM_COL32_WHITE, width);
  if (app::DrawRecord::enabled())
    app::DrawRecord::note({app::DrawnItem::Kind::Rect, "attachment:remove", min, max, 0,
                           r.hovered ? colour::kRed : 0x000000u, {}});
  if (r.hovered) app::tooltip("Remove");
  return r.clicked;
}

}  // namespace

// The key depends on content alone, so the same image queued twice shares one cache entry.
std::string attachment_cache_key(const std::vector<std::uint8_t>& bytes) {
  return fmt::format("draft:{}:{}", bytes.size(), crypto::digest_hex(bytes));
}

// Returns the index of the tile whose remove button was clicked and leaves the list unchanged; the
// caller does the removal.
std::optional<std::size_t> attachment_tiles(const std::vector<OutgoingFile>& list,
                                            const app::PictureSource& pictures) {
  const float s = pt();
  std::optional<std::size_t> removed;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float gap = 8 * s;
  const float left = ImGui::GetCursorScreenPos().x;
  const float right = left + ImGui::GetContentRegionAvail().x;
  ImVec2 at = ImGui::GetCursorScreenPos();
  for (std::size_t i = 0; i < list.size(); ++i) {
    // If tiles were 100 wide with a gap of 8 in a 300-wide area, the third would end at 316 and
    // wrap. The first tile never wraps, so a very narrow window doesn't begin with an empty row.
    if (i > 0 && at.x + kTileWidth * s > right) at = ImVec2(left, at.y + kTileHeight * s + gap);
    const ImVec2 min = at, max(at.x + kTileWidth * s, at.y + kTileHeight * s);
    app::IdScope id(static_cast<int>(i));
    app::fill_rect(draw, min, max, kTileFill, 6 * s, "attachment:tile");
    // The larger inset at the bottom leaves room for the name under the picture.
    paint_preview(draw, list[i], pictures, ImVec2(min.x + 6 * s, min.y + 6 * s), ImVec2(max.x - 6 * s, max.y - 20 * s));
    // The name, cut to the tile's width less 10 points.
    const app::TextFormat format{{11, Family::Proportional}, colour::kSecondaryText, app::RunKind::Plain};
    const app::TextLayout name = app::TextLayout::plain(list[i].name, format);
    const ImVec2 name_at(min.x + 5 * s, max.y - 17 * s);
    {
      app::DrawClipScope clip(draw, name_at, ImVec2(name_at.x + (kTileWidth - 10) * s, max.y), true);
      name.paint(draw, name_at);
    }
    if (app::DrawRecord::enabled())
      app::DrawRecord::note({app::DrawnItem::Kind::Text, list[i].name, name_at,
                             ImVec2(name_at.x + name.size().x, name_at.y + name.size().y), 11, colour::kSecondaryText,
                             "inter"});
    // Drawing goes on after a click, so the remaining tiles don't vanish for a frame.
    if (remove_button(draw, ImVec2(max.x, min.y), i)) removed = i;
    at.x = max.x + gap;
  }
  // The tiles take their rows in the layout.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Here `at.y` is still the top of the last row: two rows of 100 with a gap of 8 give 108 + 100 =
  // 208.
  const float height = list.empty() ? 0 : at.y + kTileHeight * s - start.y;
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(std::max(1.0f, right - left), height));
  return removed;
}

bool cancel_reply_button() { return icons::close_button("Cancel reply", false, 20).clicked; }

void reply_bar(std::optional<ReplyTarget>& reply_to) {
  if (!reply_to) return;
  const float s = pt();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Matches the size of 20 passed to the close button, so the cross fills the row's height; change
  // the two together.
  const float row = 20 * s;
  const TextStyle plain{12.5f, Family::Proportional}, bold{12.5f, Family::Bold};
  const ImVec2 first = app::measure_text(plain, "Replying to ");
  const float y = at.y + (row - first.y) / 2;
  app::draw_text(list, ImVec2(at.x, y), plain, colour::kSecondaryText, "Replying to ");
  app::draw_text(list, ImVec2(at.x + first.x, y), bold, colour::kText, reply_to->author);
  // The cross sits at the right end.
  ImGui::SetCursorScreenPos(ImVec2(at.x + ImGui::GetContentRegionAvail().x - row, at.y));
  // The author has already been drawn by now, so clearing the target here can't affect this
  // frame's text.
  if (cancel_reply_button()) reply_to.reset();
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + row));
  // An empty item after moving the cursor makes ImGui count the new position in the window's
  // content size.
  ImGui::Dummy(ImVec2(0, 0));
}

void unblock_button(const std::string& user, std::vector<app::UiAction>& actions) {
  if (app::plain_button("Unblock").clicked) actions.push_back(app::action::Unblock{user});
}

void blocked_notice(const std::string& user, std::vector<app::UiAction>& actions) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 button = app::plain_button_size("Unblock");
  const ImVec2 text = app::measure_text(app::kBodyText, kBlockedText);
  // The taller of the two sets the row and the other is centred in it: with a button of 34 and
  // text of 18, the text starts 8 lower.
  const float row = std::max(button.y, text.y);
  app::draw_text(list, ImVec2(at.x, at.y + (row - text.y) / 2), app::kBodyText, colour::kSecondaryText, kBlockedText);
  ImGui::SetCursorScreenPos(ImVec2(at.x + ImGui::GetContentRegionAvail().x - button.x, at.y + (row - button.y) / 2));
  unblock_button(user, actions);
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + row));
  ImGui::Dummy(ImVec2(0, 0));
}

std::optional<std::size_t> suggestion_popup(std::string_view header, const std::vector<Suggestion>& rows,
                                            std::size_t& index, const SuggestionPictures& pictures) {
  const float s = pt();
  ImDrawList* list = ImGui::GetWindowDrawList();
  {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Drawing the header returns its size, which the dummy item reserves so the first row starts
    // beneath it.
    ImGui::Dummy(app::draw_text(list, at, {11, Family::Bold}, colour::kMutedText, header));
  }
  std::optional<std::size_t> clicked;
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Suggestion& row = rows[i];
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + kSuggestionRowHeight * s);
    const app::ClickResponse r = app::click_sense(ImGui::GetID(fmt::format("suggestion{}", i).c_str()), min, max);
    // Hovering moves the caller's selection before the highlight is drawn, and the selection stays
    // there once the pointer leaves. An index beyond the rows highlights nothing.
    if (r.hovered) index = i;
    if (r.clicked) clicked = i;
    if (i == index) app::fill_rect(list, min, max, kSuggestionSelectedFill, 5 * s, "suggestion:selected");
    const float cy = (min.y + max.y) / 2;
    // `x` moves right past each part that is present: 30 for a glyph (22 plus a gap of 8), 28 for
    // an avatar (20 plus 8). With neither, the label starts at the left margin.
    float x = min.x + 8 * s;
    if (row.glyph) {
      const ImVec2 g0(x, cy - 11 * s), g1(x + 22 * s, cy + 11 * s);
      emoji::draw_emoji(list, g0, g1, *row.glyph, pictures.custom_emoji);
      if (app::DrawRecord::enabled())
        app::DrawRecord::note({app::DrawnItem::Kind::Rect, "suggestion:glyph", g0, g1, 0, 0, {}});
      x += 30 * s;
    }
    if (row.user) {
      std::optional<ImTextureID> picture;
      // Both pointers are needed to look up a picture; otherwise the avatar is painted with none.
      if (pictures.server && pictures.pictures)
        if (auto t = app::member_avatar_texture(*pictures.pictures, *pictures.server, *row.user)) picture = t->id;
      app::paint_avatar(list, *row.user, row.label, false, ImVec2(x + 10 * s, cy), 10 * s, colour::kHoverFill,
                        picture);
      x += 28 * s;
    }
    const app::TextStyle label_style{14, Family::Bold};
    const ImVec2 label = app::measure_text(label_style, row.label);
    app::draw_text(list, ImVec2(x, cy - label.y / 2), label_style, row.colour, row.label);
    x += label.x + 10 * s;
    if (!row.detail.empty()) {
      const app::TextStyle detail_style{12.5f, Family::Proportional};
      const ImVec2 d = app::measure_text(detail_style, row.detail);
      // The detail is cut at 256 points or at the row's right edge, whichever comes first.
      app::DrawClipScope clip(list, ImVec2(x, min.y), ImVec2(std::min(max.x, x + 256 * s), max.y), true);
      app::draw_text(list, ImVec2(x, cy - d.y / 2), detail_style, colour::kMutedText, row.detail);
    }
  }
  return clicked;
}

void paint_selection_mark(ImDrawList* list, ImVec2 c, bool selected, bool circular) {
  const float s = pt();
  const ImU32 accent = rgb(colour::kCallToAction), grey = rgb(colour::kSecondaryText);
  const float side = 16 * s;
  const ImVec2 min(c.x - side / 2, c.y - side / 2), max(c.x + side / 2, c.y + side / 2);
  if (app::DrawRecord::enabled())
    app::DrawRecord::note({app::DrawnItem::Kind::Rect, circular ? "mark:circle" : "mark:square", min, max, 0,
                           selected ? colour::kCallToAction : colour::kSecondaryText, {}});
  if (circular) {
    list->AddCircle(c, 7 * s, selected ? accent : grey, 24, 1.5f * s);
    if (selected) list->AddCircleFilled(c, 3.8f * s, accent, 16);
    return;
  }
  if (selected) {
    list->AddRectFilled(min, max, accent, 4 * s);
    // The tick's corners are fractions of the box's side, so it keeps its shape at any scale.
    const ImVec2 pts[3] = {ImVec2(min.x + 0.22f * side, min.y + 0.52f * side),
                           ImVec2(min.x + 0.42f * side, min.y + 0.72f * side),
                           ImVec2(min.x + 0.78f * side, min.y + 0.30f * side)};
    list->AddPolyline(pts, 3, IM_COL32_WHITE, 0, 0.14f * side);
  } else {
    // The inset is half the 1.5-point stroke, which keeps the outline within the same 16-point box
    // as the filled mark.
    list->AddRect(ImVec2(min.x + 0.75f * s, min.y + 0.75f * s), ImVec2(max.x - 0.75f * s, max.y - 0.75f * s), grey,
                  4 * s, 0, 1.5f * s);
  }
}

bool selectable_row(std::string_view text, bool selected, bool circular) {
  // The trailing spaces widen the menu item, leaving room at the right for the mark painted over
  // it.
  const std::string label = std::string(text) + "      ";
  const bool clicked = ImGui::MenuItem(label.c_str());
  // The rectangle is that of the last item, so it must be read before anything else is submitted.
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  paint_selection_mark(ImGui::GetWindowDrawList(), ImVec2(max.x - 16 * pt(), (min.y + max.y) / 2), selected,
                       circular);
  return clicked;
}

}  // namespace tovra::chat
