// The message rows in the App's frame over the fake engine, headless, with
// pointer and key input: the hover bar's width by rights, the reaction
// popup opening, closing and moving, Reply, Edit with its keys, Delete at
// once, the mention's tint, and Retry and Discard of a failed message.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/ui/composer_state.h"
#include "app/ui/image_viewer.h"
#include "app/chat/message_body.h"
#include "app/base/message_texts.h"
#include "app/testing/app_driver.h"

namespace tovra::test {
namespace {

const std::string kFixture = R"({"own_id": "me", "servers": [{"key": "k1", "name": "One", "status": "connected",
  "me": "me",
  "members": [{"user_id": "me", "name": "Ada", "role": "owner"}, {"user_id": "bob", "name": "Bob"}],
  "channels": [{"id": 5, "kind": "text", "name": "general"}],
  "history": [{"channel": 5, "complete": true, "messages": [
    {"id": 1, "author": "bob", "content": "hello there", "at": 1700000000000},
    {"id": 2, "author": "me", "content": "mine", "at": 1700000600000},
    {"id": 3, "author": "bob", "content": "hey @Ada look", "at": 1700001200000},
    {"id": 4, "author": "bob", "content": "a reply", "at": 1700001800000, "reply_to": 1}],
    "pending": [{"nonce": "n1", "text": "lost words", "failure": "boom"}]}]}]})";

class MessageRows : public AppDriver {
 protected:
  void SetUp() override {
    AppDriver::SetUp();
    start(kFixture);
  }

  // The last frame's first shape named `role`.
  const app::DrawnItem* shape(std::string_view role) const {
    for (const auto& d : app::DrawRecord::last_frame())
      if (d.kind == app::DrawnItem::Kind::Rect && d.text == role) return &d;
    return nullptr;
  }
  ImVec2 centre(const app::DrawnItem* d) const {
    EXPECT_NE(d, nullptr);
    return d ? ImVec2((d->min.x + d->max.x) / 2, (d->min.y + d->max.y) / 2) : ImVec2(-100, -100);
  }
  // Rests the pointer on the text and returns the bar's width (0: no bar).
  float bar_width_over(std::string_view text) {
    frame(middle_of(text));
    frame(middle_of(text));
    const app::DrawnItem* bar = shape("bar");
    return bar ? bar->max.x - bar->min.x : 0;
  }
  // Hovers the row of `text`, then clicks its bar's `button`.
  void click_bar(std::string_view text, std::string_view button) {
    const ImVec2 row = middle_of(text);
    frame(row);
    frame(row);
    click(centre(shape(std::string("bar:") + std::string(button))));
  }
  std::vector<std::string> calls_after(std::size_t from) const {
    const auto all = engine_->calls();
    return std::vector<std::string>(all.begin() + std::min(from, all.size()), all.end());
  }
  bool sent(std::string_view part) const {
    const auto all = engine_->calls();
    return std::any_of(all.begin(), all.end(), [&](const std::string& c) { return c.find(part) != std::string::npos; });
  }
};

TEST_F(MessageRows, TheBarShowsWhatTheOwnerMayDo) {
  EXPECT_EQ(bar_width_over("hello there"), 98);  // another's message: Delete for the owner
  EXPECT_EQ(bar_width_over("mine"), 128);        // the own: Edit and Delete
  frame();
  frame();
  EXPECT_EQ(shape("bar"), nullptr);  // nothing under the pointer, no bar
}

TEST_F(MessageRows, TheMentionKeepsItsTintAndLine) {
  frame();
  const app::DrawnItem* tint = shape("row:mention");
  ASSERT_NE(tint, nullptr);
  const app::DrawnItem* text = drawn("hey ");
  ASSERT_NE(text, nullptr);
  EXPECT_LE(tint->min.y, text->min.y);
  EXPECT_GE(tint->max.y, text->max.y);
  const app::DrawnItem* line = shape("row:mention-line");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->colour, 0xffa94du);
  EXPECT_FLOAT_EQ(line->max.x - line->min.x, 2);
  // Only one row is tinted: the own message and the others are not.
  int tints = 0;
  for (const auto& d : app::DrawRecord::last_frame()) tints += d.text == "row:mention";
  EXPECT_EQ(tints, 1);
}

TEST_F(MessageRows, TheReplyLineNamesTheRepliedAuthor) {
  frame();
  EXPECT_NE(drawn("Bob  hello there"), nullptr);
}

TEST_F(MessageRows, AddReactionTogglesAndMovesThePopup) {
  chat::ConversationState& cs = app_->conversation();
  click_bar("hey ", "Add reaction");
  EXPECT_EQ(cs.reaction.message, std::optional<std::int64_t>(3));
  EXPECT_TRUE(cs.reaction.picker.focus_search || cs.reaction.picker.search.empty());
  frame(ImVec2(-100, -100));
  const app::DrawnItem* popup = shape("reaction:popup");
  ASSERT_NE(popup, nullptr);
  // The popup stays open without the pointer on the row, under the bar.
  const app::DrawnItem* bar = shape("bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_NEAR(popup->max.x, bar->max.x, 0.5f);
  EXPECT_NEAR(popup->min.y, bar->max.y + 4, 0.5f);

  // A second click on the button closes it.
  click(centre(shape("bar:Add reaction")));
  EXPECT_FALSE(cs.reaction.message.has_value());

  // Open again, then on another message: it moves there with an empty search.
  click_bar("hey ", "Add reaction");
  ASSERT_EQ(cs.reaction.message, std::optional<std::int64_t>(3));
  cs.reaction.picker.search = "cat";
  click_bar("hello there", "Add reaction");
  EXPECT_EQ(cs.reaction.message, std::optional<std::int64_t>(1));
  EXPECT_EQ(cs.reaction.picker.search, "");

  // A press elsewhere in the list (left of the popup) closes it.
  frame();
  frame();
  const app::DrawnItem* popup_now = shape("reaction:popup");
  ASSERT_NE(popup_now, nullptr);
  ASSERT_LT(middle_of("mine").x, popup_now->min.x);
  click(middle_of("mine"));
  EXPECT_FALSE(cs.reaction.message.has_value());
}

TEST_F(MessageRows, ReplySetsTheComposersTarget) {
  click_bar("hello there", "Reply");
  ASSERT_TRUE(app_->composer().reply_to.has_value());
  EXPECT_EQ(app_->composer().reply_to->message, 1);
  EXPECT_EQ(app_->composer().reply_to->author, "Bob");
}

TEST_F(MessageRows, ABarButtonsTooltipCoversNoneOfTheBar) {
  const ImVec2 row = middle_of("hello there");
  frame(row);
  frame(row);
  const app::DrawnItem* bar = shape("bar");
  const ImVec2 reply = centre(shape("bar:Reply"));
  ASSERT_TRUE(bar);
  const app::DrawnItem bar_rect = *bar;
  frame(reply);
  frame(reply);
  bool shown = false;
  for (const auto& d : app::DrawRecord::last_frame()) shown |= d.kind == app::DrawnItem::Kind::Tooltip && d.text == "Reply";
  ASSERT_TRUE(shown);
  ImGuiWindow* tip = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) tip = w;
  ASSERT_NE(tip, nullptr);
  EXPECT_LE(tip->Pos.y + tip->Size.y, bar_rect.min.y);
}

TEST_F(MessageRows, DeleteGoesAtOnce) {
  const std::size_t before = engine_->calls().size();
  click_bar("hello there", "Delete");
  EXPECT_TRUE(sent(R"(send k1 {"op":"delete_message","message_id":1})"));
  EXPECT_FALSE(calls_after(before).empty());
}

TEST_F(MessageRows, EditSendsTheChangedTextWithEnter) {
  click_bar("mine", "Edit");
  ASSERT_TRUE(app_->conversation().editing.has_value());
  frame();
  frame();
  EXPECT_NE(drawn(chat::kEditHint), nullptr);
  EXPECT_EQ(shape("bar"), nullptr);  // no bar over the message being edited
  frame(FrameInput{ImVec2(-100, -100), false, {}, U" more"});
  EXPECT_EQ(app_->conversation().editing->text, "mine more");
  frame(FrameInput{ImVec2(-100, -100), false, {ImGuiKey_Enter}, {}});
  frame();
  EXPECT_FALSE(app_->conversation().editing.has_value());
  EXPECT_TRUE(sent(R"("op":"edit_message","message_id":2,"content":"mine more")")) << ::testing::PrintToString(engine_->calls());
}

// The inline editor lays emoji out as message text does and paints each
// over its square (the toolkit's font has no emoji: it would show "�").
TEST_F(MessageRows, TheEditBoxDrawsEmojiAsPictures) {
  click_bar("mine", "Edit");
  frame();
  frame(FrameInput{ImVec2(-100, -100), false, {}, U" \U0001F600\U0001F44D"});
  frame();
  EXPECT_EQ(app_->conversation().editing->text, "mine \xF0\x9F\x98\x80\xF0\x9F\x91\x8D");
  int squares = 0;
  for (const auto& d : app::DrawRecord::last_frame()) squares += d.kind == app::DrawnItem::Kind::Rect && d.text == "edit:emoji";
  EXPECT_EQ(squares, 2);
  for (const auto& d : app::DrawRecord::last_frame())
    EXPECT_EQ(d.text.find("\xEF\xBF\xBD"), std::string::npos) << "a replacement character is drawn: " << d.text;
}

TEST_F(MessageRows, EscapeWinsOverEnterAndSendsNothing) {
  click_bar("mine", "Edit");
  frame();
  frame();
  frame(FrameInput{ImVec2(-100, -100), false, {}, U" more"});
  frame(FrameInput{ImVec2(-100, -100), false, {ImGuiKey_Escape, ImGuiKey_Enter}, {}});
  frame();
  EXPECT_FALSE(app_->conversation().editing.has_value());
  EXPECT_FALSE(sent("edit_message"));
  EXPECT_FALSE(sent("send_message"));
}

TEST_F(MessageRows, TheImageViewerOverAnEditKeepsItsEscape) {
  click_bar("mine", "Edit");
  frame();
  app_->dialog_state().open_image = app::ViewerImage{"k1", "file", "pic.png", 10, 4, 4};
  frame();
  frame(FrameInput{ImVec2(-100, -100), false, {ImGuiKey_Escape}, {}});
  frame();
  EXPECT_FALSE(app_->dialog_state().open_image.has_value());
  EXPECT_TRUE(app_->conversation().editing.has_value());
}

TEST_F(MessageRows, RetryDiscardsThenSendsAgain) {
  frame();
  EXPECT_NE(drawn("Not sent: boom"), nullptr);
  const std::size_t before = engine_->calls().size();
  click(middle_of("Retry"));
  const auto calls = calls_after(before);
  std::vector<std::string> ours;
  for (const auto& c : calls)
    if (c.starts_with("discard_pending") || c.starts_with("send_message")) ours.push_back(c);
  ASSERT_EQ(ours.size(), 2u) << ::testing::PrintToString(calls);
  EXPECT_EQ(ours[0], "discard_pending k1 5 n1");
  EXPECT_TRUE(ours[1].starts_with("send_message k1 5 lost words")) << ours[1];
}

TEST_F(MessageRows, DiscardOnlyDiscards) {
  frame();
  const std::size_t before = engine_->calls().size();
  click(middle_of("Discard"));
  const auto calls = calls_after(before);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "discard_pending k1 5 n1"), calls.end());
  EXPECT_FALSE(sent("send_message"));
}

TEST_F(MessageRows, AChipAddsOrTakesBackTheOwnReaction) {
  {
    auto w = engine_->shared().write();
    Message* m = w->servers.front().view(5).messages.find(1);
    m->reactions = {Reaction{"yay", {"bob", "me"}}, Reaction{"boo", {"bob"}}};
  }
  frame();
  frame();
  // Texts no emoji matches are written in the chip; the hover text names who reacted.
  frame(middle_of("yay"));
  frame(middle_of("yay"));
  bool tooltip = false;
  for (const auto& d : app::DrawRecord::last_frame())
    tooltip = tooltip || (d.kind == app::DrawnItem::Kind::Tooltip && d.text == "Bob, Ada reacted with yay");
  EXPECT_TRUE(tooltip);
  click(middle_of("yay"));
  click(middle_of("boo"));
  EXPECT_TRUE(sent("react k1 1 yay false"));
  EXPECT_TRUE(sent("react k1 1 boo true"));
}

TEST_F(MessageRows, AContinuedRowShowsItsTimeOnlyOnItsFirstLine) {
  {
    auto w = engine_->shared().write();
    Message m;
    m.id = 6;
    m.channel_id = 5;
    m.author = "bob";
    m.content = "first line\nsecond\nthird\nfourth";
    m.created_at = 1700001800000 + 60'000;
    w->servers.front().view(5).messages.upsert(m);
  }
  frame();
  frame();
  const std::string time = chat::short_time_text(1700001800000 + 60'000);
  frame(middle_of("first line"));
  frame(middle_of("first line"));
  EXPECT_NE(drawn(time), nullptr) << time;
  frame(middle_of("fourth"));
  frame(middle_of("fourth"));
  EXPECT_EQ(drawn(time), nullptr);
}

// The viewer's buttons, drawn alone: "Save as…" only with the bytes, and
// it hands on the very buffer.
TEST_F(MessageRows, SaveAsOnlyWithBytes) {
  for (bool with_bytes : {false, true}) {
    const app::SharedBytes bytes = with_bytes ? std::make_shared<const std::vector<std::uint8_t>>(3, 7) : nullptr;
    std::vector<app::UiAction> actions;
    bool close = false;
    ImGui::NewFrame();
    app::DrawRecord::begin_frame();
    ImGui::Begin("controls");
    app::image_viewer_controls(close, actions, "pic.png", bytes);
    ImGui::End();
    app::DrawRecord::end_frame();
    ImGui::Render();
    EXPECT_EQ(drawn("Save as") != nullptr, with_bytes);
    EXPECT_NE(drawn("Close"), nullptr);
    EXPECT_TRUE(actions.empty());
    EXPECT_FALSE(close);
  }
}

}  // namespace
}  // namespace tovra::test
