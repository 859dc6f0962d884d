// The call header's title row and the secure badge, headless: the second
// text only while more than 60 points remain, the 1 x 22 separator, names
// cut on one line with an ellipsis, the badge's green text and padlock.
#include <gtest/gtest.h>

#include "app/call/call_header.h"
#include "app/toolkit/draw.h"
#include "app/testing/headless.h"

namespace tovra::test {
namespace {

using namespace app;

// Checks the header through recorded draw items instead of pixels. tail() draws and records one
// row, then find() searches that last recorded frame by exact text.
class CallHeaderTail : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    DrawRecord::set_enabled(true);
  }
  // Undoes SetUp in reverse, so recording does not stay on for later tests in the same process.
  void TearDown() override {
    DrawRecord::set_enabled(false);
    Headless::TearDown();
  }
  // The default pointer position is off the window, so nothing is hovered unless a test passes a
  // point.
  void tail(std::string_view name, std::string_view second, float width, ImVec2 mouse = ImVec2(-100, -100)) {
    begin(mouse);
    DrawRecord::begin_frame();
    ImGui::SetCursorScreenPos(ImVec2(10, 10));
    // A row 32 high starting at y = 10 has its middle at 26, the value the separator check
    // expects.
    stage::call_header_tail(name, second, width, 32);
    DrawRecord::end_frame();
    end();
  }
  // The result points into the recorded frame, so read what is needed before drawing again.
  static const DrawnItem* find(std::string_view text) {
    for (const auto& d : DrawRecord::last_frame())
      if (d.text == text) return &d;
    return nullptr;
  }
  static float text_width(TextStyle style, std::string_view text) { return measure_text(style, text).x; }
};

TEST_F(CallHeaderTail, SecondTextOnlyWithRoomForIt) {
  const TextStyle name_style{15.5f, Family::Bold};
  const float name_w = text_width(name_style, "Lounge");
  // The boundary cases build the width from what is taken up (20, the name and two item spacings)
  // plus the remainder under test. A remainder of exactly 60 must still hide the second text,
  // while 61 shows it.
  const float spacing = 2 * ImGui::GetStyle().ItemSpacing.x;
  const struct {
    const char* name;
    float width;
    const char* second;
    bool second_shown;
  } cases[] = {
      {"wide", 600, "Friday games night", true},
      {"empty second text", 600, "", false},
      {"61 points left", 20 + name_w + spacing + 61, "Friday games night", true},
      {"60 points left", 20 + name_w + spacing + 60, "Friday games night", false},
  };
  for (const auto& c : cases) {
    tail("Lounge", c.second, c.width);
    const DrawnItem* name = find("Lounge");
    ASSERT_NE(name, nullptr) << c.name;
    EXPECT_EQ(name->colour, 0xeee6dfu) << c.name;
    EXPECT_FLOAT_EQ(name->size, 15.5f) << c.name;
    const DrawnItem* bar = find("call-header:separator");
    EXPECT_EQ(bar != nullptr, c.second_shown) << c.name;
    // Absence has already been judged by the line above; this only keeps the hidden cases from
    // dereferencing null.
    if (bar) {
      EXPECT_FLOAT_EQ(bar->max.x - bar->min.x, 1) << c.name;
      EXPECT_FLOAT_EQ(bar->max.y - bar->min.y, 22) << c.name;
      EXPECT_EQ(bar->colour, 0x3b322cu) << c.name;
      EXPECT_FLOAT_EQ((bar->min.y + bar->max.y) / 2, 10 + 16) << c.name;  // centred in the row
    }
  }
  // A second text cut short shows whole in its tooltip.
  tail("Lounge", "A very long topic that cannot possibly fit into the row", 20 + name_w + spacing + 120);
  const DrawnItem* cut = nullptr;
  // find() needs the exact text, and where the cut falls depends on the font, so this matches the
  // start and the ellipsis.
  for (const auto& d : DrawRecord::last_frame())
    if (d.text.starts_with("A very") && d.text.ends_with("\u2026")) cut = &d;
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->colour, 0xa8998cu);
  // Copied out as a point now, because the next tail() call records a new frame and cut must not
  // be used after it.
  const ImVec2 over((cut->min.x + cut->max.x) / 2, (cut->min.y + cut->max.y) / 2);
  // The first frame brings the pointer over the text; only the items of the second are searched.
  tail("Lounge", "A very long topic that cannot possibly fit into the row", 20 + name_w + spacing + 120, over);
  tail("Lounge", "A very long topic that cannot possibly fit into the row", 20 + name_w + spacing + 120, over);
  bool tooltip = false;
  for (const auto& d : DrawRecord::last_frame())
    tooltip |= d.kind == DrawnItem::Kind::Tooltip && d.text == "A very long topic that cannot possibly fit into the row";
  EXPECT_TRUE(tooltip);
}

TEST_F(CallHeaderTail, LongNameEndsWithAnEllipsisOnOneLine) {
  const TextStyle style{15.5f, Family::Bold};
  const std::string name = "The channel with a name far too long for any header row";
  EXPECT_EQ(stage::fit_one_line(style, name, 10000), name);
  const std::string cut = stage::fit_one_line(style, name, 150);
  EXPECT_TRUE(cut.ends_with("\u2026")) << cut;
  EXPECT_LE(text_width(style, cut), 150);
  // Twenty more points must give a longer text, which shows that the cut follows the room instead
  // of a fixed length.
  EXPECT_GT(text_width(style, stage::fit_one_line(style, name, 170)), text_width(style, cut));
  // Each of these letters takes two bytes in UTF-8, so a cut by bytes could leave half a letter
  // before the ellipsis.
  EXPECT_EQ(stage::fit_one_line(style, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 0), "\u2026");  // whole characters only
  tail(name, "topic", 200);
  const DrawnItem* shown = nullptr;
  for (const auto& d : DrawRecord::last_frame())
    if (d.text.starts_with("The channel")) shown = &d;
  ASSERT_NE(shown, nullptr);
  // Two lines of 15.5 text would need about 31, so 24 tells one line from two.
  EXPECT_LE(shown->max.y - shown->min.y, 24);  // one line
  EXPECT_EQ(find("call-header:separator"), nullptr);
}

TEST_F(CallHeaderTail, SecureBadgeIsGreenTextAndAPadlock) {
  begin();
  DrawRecord::begin_frame();
  // Called directly instead of through tail(), so the test brackets the recorded frame itself.
  const ImVec2 size = stage::badge_contents(ImGui::GetWindowDrawList(), ImVec2(10, 10),
                                            "End-to-end encrypted \u00b7 call code 1234");
  DrawRecord::end_frame();
  end();
  const DrawnItem* text = find("End-to-end encrypted \u00b7 call code 1234");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->colour, 0xbfe3bcu);
  EXPECT_FLOAT_EQ(text->size, 12.5f);
  const DrawnItem* lock = find("padlock");
  ASSERT_NE(lock, nullptr);
  EXPECT_FLOAT_EQ(lock->max.x - lock->min.x, 14);
  EXPECT_FLOAT_EQ(lock->max.y - lock->min.y, 14);
  EXPECT_GT(lock->min.x, text->max.x - 1);
  // The badge starts at x = 10, so taking 10 off the padlock's right edge gives the width the call
  // must return.
  EXPECT_FLOAT_EQ(size.x, lock->max.x - 10);
}

}  // namespace
}  // namespace tovra::test
