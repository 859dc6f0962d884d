// The shared widgets' rules: meter geometry and colours, avatar colours,
// letters and picture rounding, the drop-down's face and highlight, upper
// case, the connection status line; and the buttons and labels as drawn.
#include "app/toolkit/widgets.h"

#include <gtest/gtest.h>

#include "app/toolkit/draw.h"
#include "app/testing/headless.h"

namespace tovra::test {
namespace {

using namespace app;

// The track runs from 0 to 320 for levels from -80 to 0, so one unit of level is 4 wide: -12 gives
// (-12 + 80) * 4 = 272. Levels outside the range are clamped to its ends. The bar turns red above
// -12 whatever the threshold: -40 over a threshold of -100 stays green.
TEST(Widgets, LevelMeter) {
  struct Case {
    float level, threshold;
    bool marker;
    float bar_right;
    std::uint32_t colour;
    std::optional<float> marker_x;
  } cases[] = {
      {-80, -40, false, 0, 0x6cc070, std::nullopt},  // no visible bar
      {-95, -40, false, 0, 0x6cc070, std::nullopt},
      {0, -40, true, 320, 0xe54d48, 160},   // fills the track
      {6, -40, true, 320, 0xe54d48, 160},
      {-12, -12, true, 272, 0x6cc070, 272},  // exactly -12 stays green
      {-11.9f, -12, false, 272.4f, 0xe54d48, std::nullopt},
      {-40, -100, true, 160, 0x6cc070, 0},    // a marker below the range sits on the left edge
      {-40, 10, true, 160, 0x6cc070, 320},    // above it on the right edge
  };
  for (const auto& c : cases) {
    MeterShapes m = meter_shapes(0, 320, c.level, c.threshold, c.marker);
    EXPECT_NEAR(m.bar_right, c.bar_right, 1e-3) << c.level;
    EXPECT_EQ(m.bar_colour, c.colour) << c.level;
    // An assertion, since the comparison below dereferences both optionals.
    ASSERT_EQ(m.marker_x.has_value(), c.marker_x.has_value()) << c.level;
    if (m.marker_x) {
      EXPECT_NEAR(*m.marker_x, *c.marker_x, 1e-3) << c.threshold;
    }
  }
}

TEST(Widgets, AvatarColourLetterAndRounding) {
  EXPECT_EQ(avatar_colour(""), 0xffb347u);
  // h = 'a' = 97: entry 1.
  EXPECT_EQ(avatar_colour("a"), 0x7fc8a9u);
  // h = 97 * 31 + 98 = 3105: entry 1.
  EXPECT_EQ(avatar_colour("ab"), 0x7fc8a9u);
  // The colour depends on the id alone, so a user looks the same each time.
  EXPECT_EQ(avatar_colour("user-id-1"), avatar_colour("user-id-1"));
  // The letter is the first character, not the first byte, in upper case. It may grow to two
  // letters (ß gives SS), a script without case passes through, and an empty name gives "?".
  struct Case {
    std::string name, letter;
  } letters[] = {{"éclair", "É"}, {"ßtraße", "SS"}, {"", "?"}, {"alice", "A"}, {"日本", "日"}, {"ǆ", "Ǆ"}};
  for (const auto& c : letters) EXPECT_EQ(avatar_letter(c.name), c.letter) << c.name;
  // The radius is capped at 255 and its fraction dropped: 16.7 gives 16, not 17.
  EXPECT_EQ(avatar_picture_rounding(300), 255);
  EXPECT_EQ(avatar_picture_rounding(16.7f), 16);
}

TEST(Widgets, UpperCase) {
  EXPECT_EQ(upper_case("Screens"), "SCREENS");
  // The result can have more characters than the input: six become seven here.
  EXPECT_EQ(upper_case("straße"), "STRASSE");
  EXPECT_EQ(upper_case("ïnput dévices"), "ÏNPUT DÉVICES");
}

// Row 0 of the drop-down is "Default" and the devices follow, so the device at index 1 lights row
// 2. A vanished device shows the same face as no choice at all, but only the latter lights row 0.
TEST(Widgets, ChoiceFaceAndHighlight) {
  const std::vector<Choice> devices = {{"hw:0", "Built-in"}, {"hw:1", "USB headset"}};
  struct Case {
    std::optional<std::string> current;
    std::string face;
    std::optional<std::size_t> lit;
  } cases[] = {
      {std::nullopt, "Default", 0},
      {"hw:1", "USB headset", 2},
      {"hw:9", "Default", std::nullopt},  // a vanished device: nothing highlighted
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choice_face(c.current, devices), c.face);
    EXPECT_EQ(choice_highlight(c.current, devices), c.lit);
  }
}

// No text means no status line, as when connected. A reconnect reason is turned into a sentence
// with the try number, while a failure's text is shown as given; the flag is true just for the
// failure.
TEST(Widgets, ConnectionStatusText) {
  using state::ConnStatus;
  struct Case {
    ConnStatus status;
    std::optional<std::pair<std::string, bool>> text;
  } cases[] = {
      {ConnStatus::connecting(), std::pair<std::string, bool>{"Connecting…", false}},
      {ConnStatus::connected(), std::nullopt},
      {ConnStatus::reconnecting("timed out", 3),
       std::pair<std::string, bool>{"Reconnecting (try 3): The connection timed out.", false}},
      {ConnStatus::failed("You were banned."), std::pair<std::string, bool>{"You were banned.", true}},
  };
  for (const auto& c : cases) EXPECT_EQ(connection_status_text(c.status), c.text);
}

// The tests above call plain functions; drawing widgets needs the ImGui context this fixture
// brings.
class WidgetFrames : public Headless {};

// Draws four widgets in one recorded frame, then looks each up by its recorded text. A button
// leaves two items, its fill as "button:Save" and its label as "Save", so the two colours can be
// checked apart.
TEST_F(WidgetFrames, ButtonsAndLabelsAsDrawn) {
  DrawRecord::set_enabled(true);
  DrawRecord::begin_frame();
  begin();
  primary_button("Save").add();
  danger_button("Delete").add();
  page_title("Voice");
  section_label("Screens");
  end();
  DrawRecord::end_frame();
  DrawRecord::set_enabled(false);
  const auto& items = DrawRecord::last_frame();
  // Matches the whole text and returns the first hit, or null. The pointer leads into `items`, so
  // use it before another frame is recorded.
  auto find = [&](const std::string& text) -> const DrawnItem* {
    for (const auto& d : items)
      if (d.text == text) return &d;
    return nullptr;
  };
  const DrawnItem* save_fill = find("button:Save");
  ASSERT_NE(save_fill, nullptr);
  EXPECT_EQ(save_fill->colour, 0xff7a3du);
  const DrawnItem* save = find("Save");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->colour, 0x1b1411u);
  EXPECT_EQ(save->font, "inter-semibold");
  EXPECT_EQ(save->size, 14);
  ASSERT_NE(find("button:Delete"), nullptr);
  EXPECT_EQ(find("button:Delete")->colour, 0xe54d48u);
  EXPECT_EQ(find("Delete")->colour, 0xffffffu);
  ASSERT_NE(find("Voice"), nullptr);
  EXPECT_EQ(find("Voice")->size, 20);
  // Looked up in capitals, because section_label draws its text in upper case.
  const DrawnItem* label = find("SCREENS");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->colour, 0xa8998cu);
  EXPECT_EQ(label->size, 11.5f);
  // The label sits 8 below the title's 4 points of space.
  EXPECT_GE(label->min.y, find("Voice")->max.y + 12 - 0.01f);
}

}  // namespace
}  // namespace tovra::test
