/*
 * Lays out a card on the current window's draw list, paints it and reports whether it was clicked.
 * The background depends on the card's height and on whether it is hovered, which are known only
 * after the content has been measured, so the content is painted first on an upper channel and the
 * background afterwards on a lower one. Merging the channels puts them in the right order. Card
 * lengths are multiplied by the font scale, while glyphs are built from plain shapes placed at
 * fractions of their square's side.
 */
#include "app/create/choice_card.h"

#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/text/text_layout.h"
#include "app/toolkit/theme.h"

namespace tovra::app {
namespace {

constexpr std::uint32_t kCardAccent = colour::kCallToAction;  // #ff7a3d
constexpr std::uint32_t kCardFill = 0x2f2823, kCardHover = 0x3a312b;
constexpr std::uint32_t kIconBox = 0x1e1916;
constexpr TextStyle kTitle{15, Family::Bold};
constexpr TextStyle kBadge{10.5f, Family::Bold};

}  // namespace

// The point o is the square's top left corner and s its side. Offsets, radii and stroke widths are
// all fractions of s, so a glyph keeps its proportions at any size: with s = 26 the link's arcs
// have a radius of 3.9.
void paint_card_glyph(ImDrawList* l, ImVec2 o, float s, CardGlyph glyph) {
  const ImU32 accent = rgb(kCardAccent);
  switch (glyph) {
    case CardGlyph::Link: {
      // Two half circles facing each other: two chain links.
      const ImVec2 mid(o.x + s / 2, o.y + s / 2);
      const float r = 0.15f * s;
      // With y pointing down, the arc from 90 to 270 degrees runs through the left side and the
      // one below, from -90 to 90, through the right, so their open ends face each other.
      // PathStroke clears the path, which keeps the two arcs from being joined.
      l->PathArcTo(ImVec2(mid.x - 0.13f * s, mid.y), r, IM_PI / 2, IM_PI * 3 / 2, 12);
      l->PathStroke(accent, 0, 0.1f * s);
      l->PathArcTo(ImVec2(mid.x + 0.13f * s, mid.y), r, -IM_PI / 2, IM_PI / 2, 12);
      l->PathStroke(accent, 0, 0.1f * s);
      break;
    }
    case CardGlyph::Cloud: {
      // The base line that the cloud's parts hang from. Both outer circles reach 0.05 * s below it
      // (-0.12 + 0.17 and -0.10 + 0.15), level with the bottom of the bar that joins them into a
      // flat base.
      const float b = o.y + 0.68f * s;
      l->AddCircleFilled(ImVec2(o.x + 0.34f * s, b - 0.12f * s), 0.17f * s, accent, 24);
      l->AddCircleFilled(ImVec2(o.x + 0.55f * s, b - 0.22f * s), 0.23f * s, accent, 24);
      l->AddCircleFilled(ImVec2(o.x + 0.74f * s, b - 0.10f * s), 0.15f * s, accent, 24);
      l->AddRectFilled(ImVec2(o.x + 0.20f * s, b - 0.14f * s), ImVec2(o.x + 0.86f * s, b + 0.05f * s), accent,
                       0.09f * s);
      break;
    }
    case CardGlyph::Server: {
      // Two boxes, each 0.26 * s tall with 0.06 * s between them. Each has a line and a light at
      // mid-height, green in the upper box and the accent colour in the lower.
      const float tops[2] = {0.20f, 0.52f}, bottoms[2] = {0.46f, 0.78f};
      const std::uint32_t lights[2] = {0x6cc070, kCardAccent};
      for (int i = 0; i < 2; ++i) {
        const float t = o.y + tops[i] * s, btm = o.y + bottoms[i] * s, mid = (t + btm) / 2;
        l->AddRect(ImVec2(o.x + 0.14f * s, t), ImVec2(o.x + 0.86f * s, btm), accent, 0.05f * s, 0, 0.07f * s);
        l->AddLine(ImVec2(o.x + 0.26f * s, mid), ImVec2(o.x + 0.48f * s, mid), accent, 0.06f * s);
        l->AddCircleFilled(ImVec2(o.x + 0.72f * s, mid), 0.045f * s, rgb(lights[i]), 12);
      }
      break;
    }
  }
}

bool choice_card(std::string_view id_source, std::optional<std::string_view> badge, std::string_view title,
                 std::string_view description, CardGlyph glyph) {
  const float k = fonts().scale();
  const float margin = 14 * k, box = 40 * k, gap = 6 * k;
  ImDrawList* l = ImGui::GetWindowDrawList();
  // The background is reserved first and painted once the card's size is known.
  ImDrawListSplitter split;
  split.Split(l, 2);
  split.SetCurrentChannel(l, 1);

  const ImVec2 min = ImGui::GetCursorScreenPos();
  // In a very narrow window the card keeps room for both margins, the icon box, the gap and one
  // pixel of text: at scale 1 that is 28 + 40 + 6 + 1 = 75. It then sticks out of the window
  // rather than giving the text a negative width.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 2 * margin + box + gap + 1);
  const float inner = width - 2 * margin;  // the content fills the card's width
  const float column = std::max(inner - box - gap, 1.0f);

  // The column: the title row (title, then the badge) over the description.
  const ImVec2 title_size = measure_text(kTitle, title);
  ImVec2 badge_size(0, 0);
  if (badge) {
    const ImVec2 t = measure_text(kBadge, *badge);
    // Padding of 5 on the left and right and 1 above and below. The badge text's offset further
    // down must match it.
    badge_size = ImVec2(t.x + 10 * k, t.y + 2 * k);
  }
  const float title_h = std::max(title_size.y, badge_size.y);
  const TextLayout desc =
      TextLayout::plain(std::string(description), TextFormat{kBodyText, colour::kSecondaryText}, column);
  const float column_h = title_h + desc.size().y;
  // The icon box and the text column are each centred in the taller of the two. At scale 1 a
  // column 60 high puts the 40 high box 10 below the top, and the card becomes 60 + 28 = 88 high.
  const float row_h = std::max(box, column_h);
  const ImVec2 top(min.x + margin, min.y + margin);

  const float box_y = top.y + (row_h - box) / 2;
  fill_rect(l, ImVec2(top.x, box_y), ImVec2(top.x + box, box_y + box), kIconBox, 10 * k, "card-icon");
  paint_card_glyph(l, ImVec2(top.x + 7 * k, box_y + 7 * k), box - 14 * k, glyph);

  const float cx = top.x + box + gap, cy = top.y + (row_h - column_h) / 2;
  draw_text(l, ImVec2(cx, cy + (title_h - title_size.y) / 2), kTitle, colour::kText, title);
  if (badge) {
    const ImVec2 b0(cx + title_size.x + gap, cy + (title_h - badge_size.y) / 2);
    fill_rect(l, b0, ImVec2(b0.x + badge_size.x, b0.y + badge_size.y), kCardAccent, 4 * k, "card-badge");
    draw_text(l, ImVec2(b0.x + 5 * k, b0.y + 1 * k), kBadge, 0x1b1411, *badge);
  }
  desc.paint(l, ImVec2(cx, cy + title_h));

  const ImVec2 max(min.x + width, top.y + row_h + margin);
  const std::string id(id_source);
  // The click area is the whole card, so it can be set up only now that max is known. Its id comes
  // from id_source, so cards in the same window need different ones.
  const ClickResponse r = click_sense(ImGui::GetID(id.c_str()), min, max);

  split.SetCurrentChannel(l, 0);
  fill_rect(l, min, max, r.hovered ? kCardHover : kCardFill, 10 * k, "card:" + id);
  l->AddRect(min, max, rgb(r.hovered ? kCardAccent : colour::kLine), 10 * k, 0, 1 * k);
  // The outline goes straight to the draw list, so it is noted here by hand. The check avoids
  // building the string when nothing is being recorded.
  if (DrawRecord::enabled())
    DrawRecord::note({DrawnItem::Kind::Rect, "card-outline:" + id, min, max, 0,
                      r.hovered ? kCardAccent : colour::kLine, {}});
  split.Merge(l);

  ImGui::Dummy(ImVec2(0, 8 * k));
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return r.clicked;
}

}  // namespace tovra::app
