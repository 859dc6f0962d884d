// The composer while its server reconnects, in the whole App over the fake
// engine: typing goes into the draft, a send is refused with a notice and
// loses nothing, and the same Enter sends once the server is back.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/ui/composer_state.h"
#include "app/testing/app_driver.h"

namespace tovra::test {
namespace {

const std::string kFixture = R"({"own_id": "me", "servers": [{"key": "k1", "name": "One", "status": "connecting",
  "me": "me", "members": [{"user_id": "me", "name": "Ada", "role": "owner"}],
  "channels": [{"id": 5, "kind": "text", "name": "general"}],
  "history": [{"channel": 5, "complete": true, "messages": []}]}]})";

class ComposerOffline : public AppDriver {
 protected:
  void SetUp() override {
    AppDriver::SetUp();
    start(kFixture);
    frame();
  }
  std::string draft() { return app_->composer().drafts[chat::ChatKey{"k1", 5}]; }
  std::vector<std::string> calls_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& c : engine_->calls())
      if (c.starts_with(prefix)) out.push_back(c);
    return out;
  }
  void enter() {
    frame(FrameInput{{-100, -100}, false, {ImGuiKey_Enter}, {}});
    frame();
  }
};

TEST_F(ComposerOffline, TypingIsKeptAndSendingWaitsForTheServer) {
  ASSERT_NE(drawn("Reconnecting"), nullptr);
  frame(FrameInput{{-100, -100}, false, {}, U"see you at 8 \U0001F600"});
  frame();
  EXPECT_EQ(draft(), "see you at 8 \xF0\x9F\x98\x80");
  enter();
  EXPECT_TRUE(calls_starting("send_message").empty());
  EXPECT_EQ(draft(), "see you at 8 \xF0\x9F\x98\x80");
  const auto notices = calls_starting("push_notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("Not sent: the server isn't connected"), std::string::npos) << notices[0];
  // More typing after the refusal goes on the end.
  frame(FrameInput{{-100, -100}, false, {}, U"!"});
  frame();
  EXPECT_EQ(draft(), "see you at 8 \xF0\x9F\x98\x80!");

  engine_->shared().write()->find_server("k1")->status.state = state::ConnState::Connected;
  frame();
  enter();
  const auto sent = calls_starting("send_message");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].starts_with("send_message k1 5 see you at 8 \xF0\x9F\x98\x80!")) << sent[0];
  EXPECT_EQ(draft(), "");
}

}  // namespace
}  // namespace tovra::test
