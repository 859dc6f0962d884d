/*
 * Turns scanned message text into widgets and paint in the current ImGui window. Paragraphs and
 * quotes take one path: layout_runs gives each run a format, the text layout wraps them, and
 * place_label adds the click area, paints the text, follows links and lays emoji pictures on top.
 * Links and emoji are found by character position, so the laid-out text must stay character for
 * character the text of the scanned runs. render_message works from one parse of the whole
 * message, while render_inline and quote_block scan the text they are given. Code blocks skip the
 * scan and sense no clicks.
 */
#include "app/text/markdown_render.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/toolkit/draw.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/open_url.h"
#include "app/toolkit/theme.h"
#include "proto/text.h"

namespace tovra::markdown {
namespace {

float point() { return app::fonts().scale(); }

// The kind is applied last, over the emphasis. Inline code swaps the whole font style, so bold is
// lost there, while italics, underline and strikethrough stay in the message colour. A link's own
// underline replaces the emphasis one.
app::TextFormat run_format(const InlineRun& run, std::uint32_t colour) {
  app::TextFormat f;
  f.style = {14.5f, run.style.bold ? app::Family::Bold : app::Family::Proportional};
  f.colour = colour;
  f.align = app::VAlign::Bottom;
  if (run.style.underline) f.underline = colour;
  if (run.style.strikethrough) f.strikethrough = colour;
  f.italics = run.style.italics;
  switch (run.kind) {
    case InlineKind::Code:
      f.style = kInlineCodeStyle;
      f.colour = kCodeText;
      f.background = kCodeBackground;
      break;
    case InlineKind::Link:
      f.colour = kLinkText;
      f.underline = kLinkText;
      break;
    case InlineKind::Mention:
      f.colour = kMentionText;
      f.background = kMentionBackground;
      break;
    case InlineKind::Plain:
    case InlineKind::Emoji: break;
  }
  return f;
}

// A scanned text laid out and added as one label at `origin` that senses
// clicks; emoji painted over their room inside the clip.
InlineResponse place_label(const InlineText& t, const app::TextLayout& layout, ImVec2 origin,
                           const emoji::TextureLookup& lookup, const app::Platform& platform,
                           std::vector<app::UiAction>& actions) {
  InlineResponse out;
  // ImGui asserts on an invisible button with a zero side, so an empty text still gets a 1 by 1
  // label.
  const ImVec2 size(std::max(layout.size().x, 1.0f), std::max(layout.size().y, 1.0f));
  ImGui::SetCursorScreenPos(origin);
  {
    // The id comes from the rounded screen position, so two labels with equal text stay apart: an
    // origin of (12.4, 80) gives "md:12:80".
    app::IdScope id(fmt::format("md:{:.0f}:{:.0f}", origin.x, origin.y));
    out.clicked = ImGui::InvisibleButton("label", size);
  }
  out.hovered = ImGui::IsItemHovered();
  out.min = origin;
  out.max = ImVec2(origin.x + size.x, origin.y + size.y);

  ImDrawList* list = ImGui::GetWindowDrawList();
  layout.paint(list, origin);

  // The link under the pointer: the hand only where a click would follow it.
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // Hover and click share this test, so the hand and the followed link cannot disagree. It gives
  // -1 when no character lies under the pointer, when that character is in no link, or when the
  // URL has no target to open.
  auto link_under_pointer = [&]() -> int {
    const auto at = layout.char_at(ImVec2(mouse.x - origin.x, mouse.y - origin.y));
    if (!at) return -1;
    const int k = t.link_at(*at);
    return k >= 0 && app::link_target(t.links[static_cast<std::size_t>(k)].url) != app::LinkTarget::None ? k : -1;
  };
  if (out.hovered) {
    out.hovered_link = link_under_pointer();
    if (out.hovered_link >= 0) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  // A click beside a link still leaves `clicked` set; only `followed` tells that a link was taken.
  if (out.clicked) {
    if (const int k = link_under_pointer(); k >= 0) {
      out.followed = t.links[static_cast<std::size_t>(k)].url;
      app::follow_link(platform, *out.followed, actions);
    }
  }

  if (!t.emoji.empty()) {
    std::vector<std::size_t> positions;
    positions.reserve(t.emoji.size());
    for (const EmojiSpot& s : t.emoji) positions.push_back(s.position);
    // The squares are relative to the layout's corner and hence shifted by `origin` below. Square
    // i is paired with emoji i, so the positions must keep the order of `t.emoji`.
    const auto squares = emoji::glyph_rects(layout.rows(), positions);
    const ImVec2 clip_min = list->GetClipRectMin(), clip_max = list->GetClipRectMax();
    for (std::size_t i = 0; i < squares.size(); ++i) {
      const ImVec2 min(squares[i].min.x + origin.x, squares[i].min.y + origin.y);
      const ImVec2 max(squares[i].max.x + origin.x, squares[i].max.y + origin.y);
      if (max.x <= min.x || max.y <= min.y) continue;
      // Drops pictures wholly outside the clip, before they are drawn or recorded; a partly
      // visible one goes on.
      if (max.x <= clip_min.x || min.x >= clip_max.x || max.y <= clip_min.y || min.y >= clip_max.y) continue;
      const emoji::EmojiGlyph& glyph = t.emoji[i].match.glyph;
      emoji::draw_emoji(list, min, max, glyph, lookup);
      const auto* custom = std::get_if<emoji::CustomGlyph>(&glyph);
      if (app::DrawRecord::enabled())
        app::DrawRecord::note({app::DrawnItem::Kind::Rect, custom ? "markdown:custom-emoji" : "markdown:emoji", min,
                               max, 0, 0, {}});
      // The label under it holds the pointer; the square itself needs no item.
      if (custom && out.hovered && ImGui::IsMouseHoveringRect(min, max)) app::tooltip(":" + custom->name + ":");
    }
  }
  return out;
}

InlineResponse paragraph(const InlineText& t, std::uint32_t colour, float wrap_width, float emoji_size,
                         const emoji::TextureLookup& lookup, const app::Platform& platform,
                         std::vector<app::UiAction>& actions) {
  const app::TextLayout layout = app::TextLayout::make(layout_runs(t, colour, emoji_size), wrap_width);
  return place_label(t, layout, ImGui::GetCursorScreenPos(), lookup, platform, actions);
}

// The layout comes first because its height places both the bar and the text. The 16 points taken
// off the wrap width leave room for the bar and the gap after it.
InlineResponse quote(const InlineText& t, float wrap_width, float emoji_size, const emoji::TextureLookup& lookup,
                     const app::Platform& platform, std::vector<app::UiAction>& actions) {
  const float pt = point();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const ImVec2 bar(4 * pt, 18 * pt);
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  const app::TextLayout layout =
      app::TextLayout::make(layout_runs(t, kQuoteText, emoji_size), wrap_width - 16 * pt);
  // One row with both items centred in its height.
  const float height = std::max(bar.y, layout.size().y);
  const ImVec2 bar_min(start.x, start.y + (height - bar.y) / 2);
  app::fill_rect(ImGui::GetWindowDrawList(), bar_min, ImVec2(bar_min.x + bar.x, bar_min.y + bar.y), kQuoteBar, 2 * pt,
                 "markdown:quote-bar");
  const ImVec2 text_at(start.x + bar.x + gap, start.y + (height - layout.size().y) / 2);
  InlineResponse out = place_label(t, layout, text_at, lookup, platform, actions);
  // The label left the cursor below the text alone. Going back and claiming the whole row makes
  // the next block start below the bar as well. The dummy is then ImGui's last item, so callers
  // must use the response, not item queries.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(bar.x + gap + layout.size().x, height));
  return out;
}

}  // namespace

std::vector<app::TextRun> layout_runs(const InlineText& text, std::uint32_t colour, float emoji_size) {
  std::vector<app::TextRun> runs;
  runs.reserve(text.runs.size());
  for (const InlineRun& r : text.runs) {
    if (r.kind != InlineKind::Emoji) {
      runs.push_back({r.text, run_format(r, colour)});
      continue;
    }
    // The first character keeps a square of the emoji size, the rest none.
    const auto [first, rest] = emoji::placeholder_formats(emoji_size);
    std::size_t pos = 0;
    // Undecodable text is cut after one byte, so the split still moves forward.
    if (!text::decode_utf8(r.text, pos)) pos = 1;
    runs.push_back({r.text.substr(0, pos), first});
    if (pos < r.text.size()) runs.push_back({r.text.substr(pos), rest});
  }
  return runs;
}

// The emoji size is the caller's choice; it is not worked out from this text.
InlineResponse render_inline(std::string_view text, std::uint32_t colour, const std::vector<std::string>& mention_names,
                             float wrap_width, float emoji_size, const emoji::TextureLookup& lookup,
                             const app::Platform& platform, std::vector<app::UiAction>& actions) {
  return paragraph(scan_inline(emoji::index(), text, mention_names), colour, wrap_width, emoji_size, lookup, platform,
                   actions);
}

void code_block(std::string_view code, float wrap_width) {
  const float pt = point();
  // The box ends up 4 points narrower than the wrap width: at 400 and a scale of 1 the text gets
  // 376 and the box 376 + 2 * 10 = 396. It keeps that width however short the code is.
  const float content_width = wrap_width - 24 * pt;
  const app::TextLayout layout =
      app::TextLayout::plain(std::string(code), app::TextFormat{kCodeBlockStyle, kCodeText}, content_width);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const ImVec2 margin(10 * pt, 8 * pt);
  const ImVec2 end(start.x + content_width + 2 * margin.x, start.y + layout.size().y + 2 * margin.y);
  ImDrawList* list = ImGui::GetWindowDrawList();
  app::fill_rect(list, start, end, kCodeBackground, 6 * pt, "markdown:code-box");
  list->AddRect(start, end, app::rgb(kCodeBorder), 6 * pt, 0, 1 * pt);
  layout.paint(list, ImVec2(start.x + margin.x, start.y + margin.y));
  // Painting into the draw list does not move the cursor; this claims the box's room.
  ImGui::Dummy(ImVec2(end.x - start.x, end.y - start.y));
}

// The text is scanned as it stands, so the "> " markers must already be gone.
InlineResponse quote_block(std::string_view text, const std::vector<std::string>& mention_names, float wrap_width,
                           float emoji_size, const emoji::TextureLookup& lookup, const app::Platform& platform,
                           std::vector<app::UiAction>& actions) {
  return quote(scan_inline(emoji::index(), text, mention_names), wrap_width, emoji_size, lookup, platform, actions);
}

void render_message(std::string_view text, std::uint32_t colour, const std::vector<std::string>& mention_names,
                    const emoji::TextureLookup& lookup, const app::Platform& platform,
                    std::vector<app::UiAction>& actions) {
  // Read once, before the first block, so the blocks share one width. `colour` reaches paragraphs
  // only, and the responses are dropped: a followed link shows up through `actions`.
  const float wrap_width = ImGui::GetContentRegionAvail().x;
  const ParsedMessage m = parse(emoji::index(), text, mention_names);
  for (const ParsedBlock& b : m.blocks) {
    switch (b.block.kind) {
      case TextBlock::Kind::Paragraph:
        paragraph(b.inline_text, colour, wrap_width, m.emoji_size, lookup, platform, actions);
        break;
      case TextBlock::Kind::Quote:
        quote(b.inline_text, wrap_width, m.emoji_size, lookup, platform, actions);
        break;
      case TextBlock::Kind::Code: code_block(b.block.text, wrap_width); break;
    }
  }
}

}  // namespace tovra::markdown
