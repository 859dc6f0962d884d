// Message texts in the App's frame over the fake engine, headless, with
// pointer input: which characters show the hand, and what a click on a web
// link, an invite link, plain text, a mention, inline code or a link with a
// control character does.
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>

#include "app/app.h"
#include "app/draw.h"
#include "app/emoji_text.h"
#include "app/fake_engine.h"
#include "app/open_url.h"
#include "app/tests/headless.h"
#include "app/tests/test_util.h"

namespace tovra::test {
namespace {

using namespace app;

class FakeWindow final : public WindowControl {
 public:
  void set_title(const std::string&) override {}
  void restore_and_focus() override {}
  void close() override {}
  void set_fullscreen(bool) override {}
  bool focused() const override { return true; }
  bool minimised() const override { return false; }
  float scale() const override { return 1.0f; }
  RepaintSignal& repaint() override { return signal; }
  RepaintSignal signal;
};

const std::string kChannel = R"({"servers": [{"key": "k1", "name": "One", "status": "connected",
  "members": [{"user_id": "u1", "name": "Ann"}],
  "channels": [{"id": 5, "kind": "text", "name": "general"}],
  "history": [{"channel": 5, "complete": true, "messages": [
    {"id": 1, "author": "u1", "content": "see https://example.org/a now"},
    {"id": 2, "author": "u1", "content": "tovra://h.org/-/AAAAAAAAAAAA"},
    {"id": 3, "author": "u1", "content": "plain words `code` @ann"},
    {"id": 4, "author": "u1", "content": "bad https://example.org/\u0001x"}]}]}]})";

class MarkdownApp : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    ::tovra::emoji::set_atlas_uploader([](const ::tovra::emoji::ColourImage&) { return reinterpret_cast<ImTextureID>(1); });
    set_url_opener([this](const std::string& url) {
      opened_.push_back(url);
      return true;
    });
    engine_ = FakeEngine::from_json(kChannel, dir_.path()).value();
    AppStart s{dir_.path(), AppClock::now(), std::nullopt, "Tovra", {}};
    app_ = std::make_unique<App>(engine_, std::move(s));
    DrawRecord::set_enabled(true);
    frame();
    frame();
  }
  void TearDown() override {
    DrawRecord::set_enabled(false);
    set_url_opener(nullptr);
    app_.reset();
    Headless::TearDown();
  }
  // One frame with the pointer at `at`; returns the cursor it chose.
  ImGuiMouseCursor frame(ImVec2 at = ImVec2(-100, -100), bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    DrawRecord::begin_frame();
    app_->update(window_);
    DrawRecord::end_frame();
    const ImGuiMouseCursor cursor = ImGui::GetMouseCursor();
    ImGui::Render();
    return cursor;
  }
  // A primary click at `at` (the pointer rests there first).
  void click(ImVec2 at) {
    frame(at);
    frame(at, true);
    frame(at, false);
  }
  // The middle of the drawn text that starts with `text`, and a point just
  // inside its left end.
  ImVec2 spot(std::string_view text) {
    for (const auto& d : DrawRecord::last_frame())
      if (d.kind == DrawnItem::Kind::Text && d.text.starts_with(text))
        return ImVec2((d.min.x + d.max.x) / 2, (d.min.y + d.max.y) / 2);
    ADD_FAILURE() << "not drawn: " << text;
    return ImVec2(-100, -100);
  }
  ImVec2 left_end(std::string_view text) {
    for (const auto& d : DrawRecord::last_frame())
      if (d.kind == DrawnItem::Kind::Text && d.text.starts_with(text)) return ImVec2(d.min.x + 3, (d.min.y + d.max.y) / 2);
    ADD_FAILURE() << "not drawn: " << text;
    return ImVec2(-100, -100);
  }

  TempDir dir_;
  std::shared_ptr<FakeEngine> engine_;
  std::unique_ptr<App> app_;
  FakeWindow window_;
  std::vector<std::string> opened_;
};

TEST_F(MarkdownApp, TheHandOnlyOverLinkCharacters) {
  EXPECT_EQ(frame(spot("https://example.org/a")), ImGuiMouseCursor_Hand);
  EXPECT_EQ(frame(left_end("https://example.org/a")), ImGuiMouseCursor_Hand);
  EXPECT_EQ(frame(spot("tovra://")), ImGuiMouseCursor_Hand);
  EXPECT_EQ(frame(spot("see ")), ImGuiMouseCursor_Arrow);
  EXPECT_EQ(frame(spot(" now")), ImGuiMouseCursor_Arrow);
  EXPECT_EQ(frame(spot("plain words")), ImGuiMouseCursor_Arrow);
  EXPECT_EQ(frame(spot("code")), ImGuiMouseCursor_Arrow);
  EXPECT_EQ(frame(spot("@ann")), ImGuiMouseCursor_Arrow);
  // A link that would not open shows no hand.
  EXPECT_EQ(frame(spot("https://example.org/\x01")), ImGuiMouseCursor_Arrow);
}

TEST_F(MarkdownApp, ClicksFollowLinksAndNothingElse) {
  for (const char* text : {"see ", "plain words", "code", "@ann", "https://example.org/\x01"}) click(spot(text));
  EXPECT_TRUE(opened_.empty());
  EXPECT_FALSE(app_->dialog().has_value());

  click(spot("https://example.org/a"));
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.org/a"});
  EXPECT_FALSE(app_->dialog().has_value());

  // An invite link stays inside: it asks to join (no saved server has its
  // fingerprint) and reaches no browser.
  click(spot("tovra://"));
  EXPECT_EQ(opened_.size(), 1u);
  ASSERT_TRUE(app_->dialog().has_value());
  const auto* opened = std::get_if<modal::OpenedLink>(&*app_->dialog());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->link, "tovra://h.org/-/AAAAAAAAAAAA");
}

}  // namespace
}  // namespace tovra::test
