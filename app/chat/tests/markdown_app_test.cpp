// Message texts in the App's frame over the fake engine, headless, with
// pointer input: which characters show the hand, and what a click on a web
// link, an invite link, plain text, a mention, inline code or a link with a
// control character does.
#include <vector>

#include "app/toolkit/open_url.h"
#include "app/testing/app_driver.h"

namespace tovra::test {
namespace {

const std::string kChannel = R"({"servers": [{"key": "k1", "name": "One", "status": "connected",
  "members": [{"user_id": "u1", "name": "Ann"}],
  "channels": [{"id": 5, "kind": "text", "name": "general"}],
  "history": [{"channel": 5, "complete": true, "messages": [
    {"id": 1, "author": "u1", "content": "see https://example.org/a now"},
    {"id": 2, "author": "u1", "content": "tovra://h.org/-/AAAAAAAAAAAA"},
    {"id": 3, "author": "u1", "content": "plain words `code` @ann"},
    {"id": 4, "author": "u1", "content": "bad https://example.org/\u0001x"}]}]}]})";

class MarkdownApp : public AppDriver {
 protected:
  void SetUp() override {
    AppDriver::SetUp();
    platform_.open_url = [this](const std::string& url) {
      opened_.push_back(url);
      return true;
    };
    start(kChannel);
  }
  // A point just inside the left end of the drawn text.
  ImVec2 left_end(std::string_view text) {
    const app::DrawnItem* d = drawn(text);
    EXPECT_NE(d, nullptr) << text;
    return d ? ImVec2(d->min.x + 3, (d->min.y + d->max.y) / 2) : ImVec2(-100, -100);
  }

  std::vector<std::string> opened_;
};

TEST_F(MarkdownApp, TheHandOnlyOverLinkCharacters) {
  EXPECT_EQ(frame(middle_of("https://example.org/a")), ImGuiMouseCursor_Hand);
  EXPECT_EQ(frame(left_end("https://example.org/a")), ImGuiMouseCursor_Hand);
  EXPECT_EQ(frame(middle_of("tovra://")), ImGuiMouseCursor_Hand);
  EXPECT_EQ(frame(middle_of("see ")), ImGuiMouseCursor_Arrow);
  EXPECT_EQ(frame(middle_of(" now")), ImGuiMouseCursor_Arrow);
  EXPECT_EQ(frame(middle_of("plain words")), ImGuiMouseCursor_Arrow);
  EXPECT_EQ(frame(middle_of("code")), ImGuiMouseCursor_Arrow);
  EXPECT_EQ(frame(middle_of("@ann")), ImGuiMouseCursor_Arrow);
  // A link that would not open shows no hand.
  EXPECT_EQ(frame(middle_of("https://example.org/\x01")), ImGuiMouseCursor_Arrow);
}

TEST_F(MarkdownApp, ClicksFollowLinksAndNothingElse) {
  for (const char* text : {"see ", "plain words", "code", "@ann", "https://example.org/\x01"}) click(middle_of(text));
  EXPECT_TRUE(opened_.empty());
  EXPECT_FALSE(app_->dialog_state().dialog.has_value());

  click(middle_of("https://example.org/a"));
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.org/a"});
  EXPECT_FALSE(app_->dialog_state().dialog.has_value());

  // An invite link stays inside: it asks to join (no saved server has its
  // fingerprint) and reaches no browser.
  click(middle_of("tovra://"));
  EXPECT_EQ(opened_.size(), 1u);
  ASSERT_TRUE(app_->dialog_state().dialog.has_value());
  const auto* opened = std::get_if<app::modal::OpenedLink>(&*app_->dialog_state().dialog);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->link, "tovra://h.org/-/AAAAAAAAAAAA");
  // Escape puts the question away.
  frame(FrameInput{ImVec2(-100, -100), false, {ImGuiKey_Escape}, {}});
  frame();
  EXPECT_FALSE(app_->dialog_state().dialog.has_value());
}

}  // namespace
}  // namespace tovra::test
