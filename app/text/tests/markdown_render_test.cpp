// Message text drawn headless: the run table (faces, sizes, colours,
// backgrounds grown by 1, strokes, italics), code boxes, quote bars and the
// emoji squares at both sizes, read back from the draw record and the
// draw list.
#include "app/text/markdown_render.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/toolkit/draw.h"
#include "app/testing/headless.h"

namespace tovra::test {
namespace {

using app::DrawnItem;

// Each test draws a message through one headless ImGui frame and then searches the recorded items
// by text or by role. Tests that need geometry the record lacks read the draw list kept from the
// latest frame.
class MarkdownRender : public Headless {
 protected:
  // Replaces the texture upload with one that needs no graphics context. It returns a non-zero id,
  // so the atlas counts as uploaded.
  void SetUp() override {
    Headless::SetUp();
    // No GL here: the atlas, should it arrive, becomes a stand-in texture.
    platform_.upload_atlas = [](const emoji::ColourImage&) { return reinterpret_cast<ImTextureID>(1); };
  }
  // One frame drawing `text` at (20, 20) in a 600-wide column; returns the
  // record.
  std::vector<DrawnItem> draw(const std::string& text, std::uint32_t colour = markdown::kStoredText,
                              std::vector<std::string> names = {"ann"}) {
    // Recording has to be on before the frame starts, and the atlas is prepared outside the frame.
    // The record's own begin and end sit inside the ImGui frame, so it holds just what this
    // message drew.
    app::DrawRecord::set_enabled(true);
    emoji::prepare_atlas(platform_.upload_atlas);
    begin(mouse_);
    app::DrawRecord::begin_frame();
    ImGui::SetCursorScreenPos(ImVec2(20, 20));
    ImGui::BeginChild("column", ImVec2(600, 700));
    // A child window has its own draw list, so it must be fetched after BeginChild. The vertex
    // count at this point separates the message's vertices from those already in the list.
    list_ = ImGui::GetWindowDrawList();
    first_vertex_ = list_->VtxBuffer.Size;
    markdown::render_message(text, colour, names, lookup_, platform_, actions_);
    ImGui::EndChild();
    app::DrawRecord::end_frame();
    end();
    app::DrawRecord::set_enabled(false);
    // Returned by value, so the caller's items stay as they are when a later frame is drawn.
    return app::DrawRecord::last_frame();
  }

  // Gives the first match, or null. The pointer goes into the caller's vector, so it is only good
  // until that vector is assigned again or destroyed.
  static const DrawnItem* find(const std::vector<DrawnItem>& items, std::string_view text,
                               DrawnItem::Kind kind = DrawnItem::Kind::Text) {
    for (const auto& d : items)
      if (d.kind == kind && d.text == text) return &d;
    return nullptr;
  }
  // Rectangles keep their role in the text field, so the same comparison works for them. The order
  // is that of drawing, which later checks use to tell first from second.
  static std::vector<const DrawnItem*> all(const std::vector<DrawnItem>& items, std::string_view role) {
    std::vector<const DrawnItem*> out;
    for (const auto& d : items)
      if (d.kind == DrawnItem::Kind::Rect && d.text == role) out.push_back(&d);
    return out;
  }
  // The rectangle of `role` whose span covers the text item `d` (a line
  // under or through it, or its background).
  static const DrawnItem* covering(const std::vector<DrawnItem>& items, std::string_view role, const DrawnItem& d) {
    // Across, the rectangle must span the whole text, give or take 0.01 for rounding. Down, any
    // overlap is enough, because an underline is only one point high and can't cover the text.
    for (const DrawnItem* r : all(items, role))
      if (r->min.x <= d.min.x + 0.01f && r->max.x >= d.max.x - 0.01f && r->min.y < d.max.y && r->max.y > d.min.y)
        return r;
    return nullptr;
  }

  // Finds no texture for any custom emoji, so these tests see the placeholder drawn in its place.
  emoji::TextureLookup lookup_ = [](const std::string&) { return std::nullopt; };
  app::Platform platform_;
  std::vector<app::UiAction> actions_;
  ImDrawList* list_ = nullptr;
  int first_vertex_ = 0;
  // Far outside the window, so nothing is hovered unless a test moves the mouse.
  ImVec2 mouse_{-100, -100};
};

TEST_F(MarkdownRender, RunTable) {
  // One run of each kind in a single row. Spaces between runs belong to the plain runs, which is
  // why the last item is looked up as " plain" with its leading space.
  const auto items = draw("**bold** *it* __under__ ~~gone~~ `code` @ann https://a.org/x plain");
  struct Want {
    std::string text, font;
    float size;
    std::uint32_t colour;
  } wants[] = {
      {"bold", "inter-semibold", 14.5f, markdown::kStoredText},
      {"it", "inter:italic", 14.5f, markdown::kStoredText},
      {"under", "inter", 14.5f, markdown::kStoredText},
      {"gone", "inter", 14.5f, markdown::kStoredText},
      {"code", "monospace", 13.5f, markdown::kCodeText},
      {"@ann", "inter", 14.5f, markdown::kMentionText},
      {"https://a.org/x", "inter", 14.5f, markdown::kLinkText},
      {" plain", "inter", 14.5f, markdown::kStoredText},
  };
  for (const auto& w : wants) {
    const DrawnItem* d = find(items, w.text);
    // Stops the test here on a missing run, so the lookups further down can dereference what find
    // returns for these texts.
    ASSERT_NE(d, nullptr) << w.text;
    EXPECT_EQ(d->font, w.font) << w.text;
    EXPECT_FLOAT_EQ(d->size, w.size) << w.text;
    EXPECT_EQ(d->colour, w.colour) << w.text;
  }
  // Lines: 1 point, in the text colour, the link's in its own.
  const DrawnItem* under = covering(items, "text:underline", *find(items, "under"));
  ASSERT_NE(under, nullptr);
  EXPECT_EQ(under->colour, markdown::kStoredText);
  EXPECT_FLOAT_EQ(under->max.y - under->min.y, 1);
  const DrawnItem* strike = covering(items, "text:strikethrough", *find(items, "gone"));
  ASSERT_NE(strike, nullptr);
  EXPECT_EQ(strike->colour, markdown::kStoredText);
  EXPECT_FLOAT_EQ(strike->max.y - strike->min.y, 1);
  const DrawnItem* link_line = covering(items, "text:underline", *find(items, "https://a.org/x"));
  ASSERT_NE(link_line, nullptr);
  EXPECT_EQ(link_line->colour, markdown::kLinkText);
  // Guards against lines drawn under or through every run: the bold run must have no underline and
  // the plain one no strikethrough.
  EXPECT_EQ(covering(items, "text:underline", *find(items, "bold")), nullptr);
  EXPECT_EQ(covering(items, "text:strikethrough", *find(items, " plain")), nullptr);
  // Backgrounds grown by 1 point on each side.
  for (const auto& [text, colour] : {std::pair<std::string, std::uint32_t>{"code", markdown::kCodeBackground},
                                     {"@ann", markdown::kMentionBackground}}) {
    const DrawnItem* d = find(items, text);
    const DrawnItem* bg = covering(items, "text:background", *d);
    ASSERT_NE(bg, nullptr) << text;
    EXPECT_EQ(bg->colour, colour) << text;
    EXPECT_FLOAT_EQ(bg->min.x, d->min.x - 1) << text;
    EXPECT_FLOAT_EQ(bg->max.x, d->max.x + 1) << text;
  }
  // Only the code and mention runs have a background; a third one would mean that another kind of
  // run got one too.
  EXPECT_EQ(all(items, "text:background").size(), 2u);
  // Every run of the row sits on the row's bottom: the code run (smaller)
  // shares the row with the others.
  EXPECT_FLOAT_EQ(find(items, "code")->max.y, find(items, "bold")->max.y);
}

TEST_F(MarkdownRender, ItalicGlyphsLeanRight) {
  draw("*l*");
  // The glyph's quad: top-left, top-right, bottom-right, bottom-left.
  const Vertices v = Vertices::since(list_, first_vertex_);
  // A glyph is one quad of four vertices, and the checks below index up to the fourth.
  ASSERT_GE(v.size(), 4u);
  const float height = v.pos(3).y - v.pos(0).y;
  EXPECT_GT(height, 0);
  // The top edge is moved right by a fifth of the glyph's height: a quad 10 points high leans by
  // about 2 points. Comparing the two left corners leaves the glyph's width out of it.
  EXPECT_NEAR(v.pos(0).x - v.pos(3).x, 0.2f * height, 0.3f);
  draw("l");
  // The second draw has replaced list_ and first_vertex_, so this reads the upright glyph, whose
  // left corners must line up exactly.
  const Vertices upright = Vertices::since(list_, first_vertex_);
  EXPECT_FLOAT_EQ(upright.pos(0).x, upright.pos(3).x);
}

TEST_F(MarkdownRender, CodeBoxesAndQuoteBars) {
  // Drawn in the failed colour on purpose, so that parts with a colour of their own, the quote and
  // the code, can be told from those that take the message's.
  const auto items = draw("> quoted *text*\n```js\nlet x = 1;\n```\n``````\nafter", markdown::kFailedText);
  const auto bars = all(items, "markdown:quote-bar");
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0]->colour, markdown::kQuoteBar);
  EXPECT_FLOAT_EQ(bars[0]->max.x - bars[0]->min.x, 4);
  EXPECT_FLOAT_EQ(bars[0]->max.y - bars[0]->min.y, 18);
  // A quote is always in its own grey, whatever the message's colour.
  ASSERT_NE(find(items, "quoted "), nullptr);
  EXPECT_EQ(find(items, "quoted ")->colour, markdown::kQuoteText);
  EXPECT_EQ(find(items, "text")->colour, markdown::kQuoteText);
  // The quote's text must begin to the right of its bar, not on top of it.
  EXPECT_GT(find(items, "quoted ")->min.x, bars[0]->max.x);

  const auto boxes = all(items, "markdown:code-box");
  ASSERT_EQ(boxes.size(), 2u);  // the empty pair still shows its box
  for (const DrawnItem* b : boxes) {
    EXPECT_EQ(b->colour, markdown::kCodeBackground);
    // The box is 596 wide: the 600 column less 24, plus 10 of padding on both sides. The code text
    // below starts 10 in and 8 down from the box's corner.
    EXPECT_FLOAT_EQ(b->max.x - b->min.x, 600 - 24 + 20);
  }
  const DrawnItem* code = find(items, "let x = 1;");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->font, "monospace");
  EXPECT_FLOAT_EQ(code->size, 13);
  EXPECT_EQ(code->colour, markdown::kCodeText);
  EXPECT_FLOAT_EQ(code->min.x, boxes[0]->min.x + 10);
  EXPECT_FLOAT_EQ(code->min.y, boxes[0]->min.y + 8);
  // The language word is dropped by the parser and must not show up as drawn text.
  EXPECT_EQ(find(items, "js"), nullptr);
  // Blocks are stacked in message order without overlapping: the first box, the empty box, then
  // the paragraph.
  EXPECT_LT(boxes[0]->max.y, boxes[1]->min.y);
  ASSERT_NE(find(items, "after"), nullptr);
  EXPECT_EQ(find(items, "after")->colour, markdown::kFailedText);
  EXPECT_GT(find(items, "after")->min.y, boxes[1]->max.y);
}

TEST_F(MarkdownRender, EmojiSquaresAtTheMessagesSize) {
  auto side = [](const DrawnItem* d) { return d->max.x - d->min.x; };
  // Only emoji and white space, so the 48 size applies, to the custom emoji as well. The painted
  // square is 0.91 of that, about 43.68 points a side.
  auto items = draw("😄 <:party:12345678>\n👋");
  auto squares = all(items, "markdown:emoji");
  auto custom = all(items, "markdown:custom-emoji");
  ASSERT_EQ(squares.size(), 2u);
  ASSERT_EQ(custom.size(), 1u);
  for (const DrawnItem* d : {squares[0], squares[1], custom[0]}) EXPECT_NEAR(side(d), 48 * 0.91f, 0.01f);

  // Assigning items invalidates the pointers in squares and custom, so both lists are collected
  // again. With a word in the message each square is 19.9375 * 0.91, about 18.14 points.
  items = draw("hi 😄 <:party:12345678>");
  squares = all(items, "markdown:emoji");
  custom = all(items, "markdown:custom-emoji");
  ASSERT_EQ(squares.size(), 1u);
  ASSERT_EQ(custom.size(), 1u);
  EXPECT_NEAR(side(squares[0]), 19.9375f * 0.91f, 0.01f);
  // Centred in the row of the text beside them.
  const DrawnItem* hi = find(items, "hi ");
  ASSERT_NE(hi, nullptr);
  EXPECT_NEAR((squares[0]->min.y + squares[0]->max.y) / 2, (hi->min.y + hi->max.y) / 2, 0.01f);
  // The placeholder's characters stay out of the drawn text.
  for (const auto& d : items) EXPECT_EQ(d.text.find("party"), std::string::npos) << d.text;
}

TEST_F(MarkdownRender, ACustomEmojiNamesItselfOnHover) {
  auto items = draw("look <:party:12345678> here");
  const auto custom = all(items, "markdown:custom-emoji");
  ASSERT_EQ(custom.size(), 1u);
  // Copied, not pointed to, because items is assigned again below while the square is still needed
  // to place the mouse.
  const DrawnItem square = *custom[0];
  mouse_ = ImVec2((square.min.x + square.max.x) / 2, (square.min.y + square.max.y) / 2);
  // The first frame with the mouse over the square is not looked at; the tooltip is searched for
  // in the one after it, once hovering has had a frame to settle.
  draw("look <:party:12345678> here");
  items = draw("look <:party:12345678> here");
  EXPECT_NE(find(items, ":party:", DrawnItem::Kind::Tooltip), nullptr);
  // Moves 30 points past the square's right edge but stays in the same row, so the tooltip must
  // belong to the square and not to the line.
  mouse_ = ImVec2(square.max.x + 30, square.min.y + 2);
  items = draw("look <:party:12345678> here");
  EXPECT_EQ(find(items, ":party:", DrawnItem::Kind::Tooltip), nullptr);
}

// Sets up its own frame because draw() uses a column 700 points high, where both emoji would fit.
// Here the child is 40 high and the blank lines push the second emoji below it, while the first
// still shows in part and must be painted.
TEST_F(MarkdownRender, EmojiOutsideTheClipArePaintedNowhere) {
  app::DrawRecord::set_enabled(true);
  emoji::prepare_atlas(platform_.upload_atlas);
  begin();
  app::DrawRecord::begin_frame();
  ImGui::SetCursorScreenPos(ImVec2(20, 20));
  ImGui::BeginChild("short", ImVec2(600, 40));
  markdown::render_message("😄\n\n\n\n\n\n\n\n😄", markdown::kStoredText, {}, lookup_, platform_, actions_);
  ImGui::EndChild();
  app::DrawRecord::end_frame();
  end();
  app::DrawRecord::set_enabled(false);
  EXPECT_EQ(all(app::DrawRecord::last_frame(), "markdown:emoji").size(), 1u);
}

}  // namespace
}  // namespace tovra::test
