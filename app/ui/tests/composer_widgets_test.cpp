// The composer's drawn pieces, headless: the tiles and their remove button,
// the reply bar, the blocked notice, the suggestion box and the menu marks.
#include "app/ui/composer_widgets.h"

#include <gtest/gtest.h>

#include "app/toolkit/draw.h"
#include "app/fixture/fake_engine.h"
#include "app/testing/test_util.h"
#include "app/testing/headless.h"
#include "engine/state/server_state.h"

namespace tovra::test {
namespace {

using namespace app;

// Stands in for the graphics side: uploads hand out 1, 2, 3 and so on without keeping the picture,
// and releasing does nothing.
class NoTextures final : public images::TextureUploader {
 public:
  images::TextureId upload(const std::string&, const images::RgbaImage&) override { return ++n; }
  void release(images::TextureId) override {}
  images::TextureId n = 0;
};

class ComposerWidgets : public Headless {
 protected:
  // Recording is switched on only after the base is ready and off again before it is torn down.
  // The switch is static, so leaving it on would carry over into other tests.
  void SetUp() override {
    Headless::SetUp();
    DrawRecord::set_enabled(true);
  }
  void TearDown() override {
    DrawRecord::set_enabled(false);
    Headless::TearDown();
  }
  // One frame of `body` with the pointer at `mouse`; `click` presses and
  // releases the primary button over two frames first.
  template <typename F>
  void frame(ImVec2 mouse, bool down, F&& body) {
    // The recording opens and closes inside the interface frame, so it holds what this body drew
    // and nothing else.
    begin(mouse, down);
    DrawRecord::begin_frame();
    body();
    DrawRecord::end_frame();
    end();
  }
  // Three frames: hover, press, release. The body is passed on as an lvalue because it runs once
  // in each of them.
  template <typename F>
  void click(ImVec2 at, F&& body) {
    frame(at, false, body);
    frame(at, true, body);
    frame(at, false, body);
  }
  // The first item whose text matches exactly, or null if none was drawn. Later duplicates are
  // reached by walking the list.
  static const DrawnItem* find(std::string_view text) {
    for (const auto& d : DrawRecord::last_frame())
      if (d.text == text) return &d;
    return nullptr;
  }
  static std::size_t count(std::string_view text) {
    std::size_t n = 0;
    for (const auto& d : DrawRecord::last_frame()) n += d.text == text;
    return n;
  }

  // Members are built in this order and destroyed in reverse: the engine needs the directory's
  // path, and the cache is given the uploader, so both must come first.
  TempDir dir_;
  std::shared_ptr<FakeEngine> engine_ = FakeEngine::from_json("{}", dir_.path()).value();
  NoTextures uploader_;
  images::ImageCache cache_{uploader_, [](std::chrono::milliseconds) {}};
};

TEST_F(ComposerWidgets, TilesAre110By96AndTheirCrossRemovesOne) {
  std::vector<OutgoingFile> list{{"one.png", {1, 2, 3}}, {"two.png", {4, 5}}, {"three.png", {6}}};
  std::optional<std::size_t> removed;
  auto body = [&] {
    PictureSource p{*engine_, cache_, 1, 0, {}};
    // Assigned only when a tile reports a removal, so the frames around the click can't wipe the
    // result.
    if (auto r = chat::attachment_tiles(list, p)) removed = r;
  };
  // The pointer is far outside the window, so no hover state affects the sizes and colours.
  frame(ImVec2(-100, -100), false, body);
  ASSERT_EQ(count("attachment:tile"), 3u);
  const DrawnItem& tile = *find("attachment:tile");
  EXPECT_EQ(tile.max.x - tile.min.x, 110);
  EXPECT_EQ(tile.max.y - tile.min.y, 96);
  EXPECT_EQ(tile.colour, 0x1e1916u);
  ASSERT_NE(find("two.png"), nullptr);
  EXPECT_EQ(find("two.png")->colour, 0xa8998cu);
  // The second tile's cross: 20 x 20, 4 points inside its top-right corner.
  std::vector<DrawnItem> crosses;
  // Copied by value, since the frames drawn below replace the recording.
  for (const auto& d : DrawRecord::last_frame())
    if (d.text == "attachment:remove") crosses.push_back(d);
  ASSERT_EQ(crosses.size(), 3u);
  EXPECT_EQ(crosses[1].max.x - crosses[1].min.x, 20);
  const ImVec2 c((crosses[1].min.x + crosses[1].max.x) / 2, (crosses[1].min.y + crosses[1].max.y) / 2);
  // Hovering alone brings up the tooltip; nothing is pressed yet.
  frame(c, false, body);
  EXPECT_NE(find("Remove"), nullptr);  // the tooltip
  click(c, body);
  // Indexes count from 0, so the second tile is 1.
  EXPECT_EQ(removed, 1u);
}

TEST_F(ComposerWidgets, ReplyBarNamesTheAuthorAndCancels) {
  std::optional<chat::ReplyTarget> reply = chat::ReplyTarget{42, "Bob"};
  // The bar gets the optional itself and cancels by emptying it, which the last expectation
  // checks.
  auto body = [&] { chat::reply_bar(reply); };
  frame(ImVec2(-100, -100), false, body);
  const DrawnItem* lead = find("Replying to ");
  const DrawnItem* name = find("Bob");
  ASSERT_TRUE(lead && name);
  EXPECT_EQ(lead->colour, 0xa8998cu);
  EXPECT_EQ(lead->size, 12.5f);
  EXPECT_EQ(name->font, "inter-semibold");
  EXPECT_EQ(name->colour, 0xeee6dfu);
  // The cross at the right end of the row.
  click(ImVec2(1280 - 18, name->min.y + 6), body);
  EXPECT_FALSE(reply);
}

TEST_F(ComposerWidgets, BlockedNoticeUnblocks) {
  std::vector<UiAction> actions;
  // The notice has no engine to call; it appends an action for the caller to carry out.
  auto body = [&] { chat::blocked_notice("u-bob", actions); };
  frame(ImVec2(-100, -100), false, body);
  const DrawnItem* text = find(chat::kBlockedText);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->colour, 0xa8998cu);
  const DrawnItem* button = find("Unblock");
  ASSERT_NE(button, nullptr);
  click(ImVec2((button->min.x + button->max.x) / 2, (button->min.y + button->max.y) / 2), body);
  // The click spans three frames but must queue a single action.
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(std::get<action::Unblock>(actions[0]).user, "u-bob");
}

TEST_F(ComposerWidgets, SuggestionRowsFollowThePointerAndClick) {
  std::vector<chat::Suggestion> rows(3);
  rows[0] = {"bob", "Bob", "online", "u-bob", std::nullopt, 0xeee6df};
  rows[1] = {"mods", "@mods", "role", std::nullopt, std::nullopt, 0x3366ff};
  rows[2] = {"everyone", "@everyone", "everyone in the server", std::nullopt, std::nullopt, 0xffa94d};
  // Shared with the popup, which both reads it to highlight a row and changes it as the pointer
  // moves.
  std::size_t index = 0;
  std::optional<std::size_t> clicked;
  auto body = [&] {
    // Only a click returns a value. Hovering shows up in the index alone.
    if (auto c = chat::suggestion_popup("MENTION", rows, index, {})) clicked = c;
  };
  frame(ImVec2(-100, -100), false, body);
  const DrawnItem* header = find("MENTION");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->size, 11);
  EXPECT_EQ(header->colour, 0x7d7067u);
  const DrawnItem* selected = find("suggestion:selected");
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(selected->max.y - selected->min.y, 32);
  EXPECT_EQ(selected->colour, 0x2a231fu);
  EXPECT_EQ(find("@mods")->colour, 0x3366ffu);
  EXPECT_EQ(find("role")->colour, 0x7d7067u);
  EXPECT_EQ(find("role")->size, 12.5f);
  // The third row under the pointer becomes the selection; a click picks it.
  const ImVec2 third(200, selected->min.y + 2 * 32 + 16);
  // Row 0 is selected at first, so its top plus two rows of 32 and half a row, 80 in all, is the
  // middle of the third row.
  frame(third, false, body);
  EXPECT_EQ(index, 2u);
  click(third, body);
  EXPECT_EQ(clicked, 2u);
}

// Two independent choices: circular picks the shape, selected picks the colour. The table covers
// the four combinations.
TEST_F(ComposerWidgets, MenuRowMarks) {
  struct Case {
    bool selected, circular;
    const char* role;
    std::uint32_t colour;
  } cases[] = {{true, true, "mark:circle", 0xff7a3d},
               {false, true, "mark:circle", 0xa8998c},
               {true, false, "mark:square", 0xff7a3d},
               {false, false, "mark:square", 0xa8998c}};
  for (const auto& c : cases) {
    frame(ImVec2(-100, -100), false, [&] { chat::selectable_row("Check spelling", c.selected, c.circular); });
    // Looked up by shape, so a mark drawn in the wrong shape comes back as null.
    const DrawnItem* mark = find(c.role);
    ASSERT_NE(mark, nullptr) << c.role;
    EXPECT_EQ(mark->colour, c.colour) << c.role << c.selected;
    EXPECT_EQ(mark->max.x - mark->min.x, 16);
  }
}

}  // namespace
}  // namespace tovra::test
