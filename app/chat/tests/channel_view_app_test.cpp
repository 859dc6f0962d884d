// The conversation area in the App's frame over the fake engine, headless:
// "Loading…" and no request while not connected, the first page asked once
// per connection, switching back and forth asking nothing more, and the
// engine told which conversation is on screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/testing/app_driver.h"

namespace tovra::test {
namespace {

const std::string kFixture = R"({"own_id": "me", "servers": [{"key": "k1", "name": "One", "status": "connecting",
  "me": "me", "members": [{"user_id": "me", "name": "Ada", "role": "owner"}],
  "channels": [{"id": 5, "kind": "text", "name": "general"}, {"id": 6, "kind": "text", "name": "random"}]}]})";

class ChannelViewApp : public AppDriver {
 protected:
  void SetUp() override {
    AppDriver::SetUp();
    start(kFixture);
  }
  std::size_t count(const std::string& line) {
    const auto c = engine_->calls();
    return static_cast<std::size_t>(std::count(c.begin(), c.end(), line));
  }
  void set_status(state::ConnStatus status) { engine_->shared().write()->servers.front().status = std::move(status); }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
};

TEST_F(ChannelViewApp, FirstPageOncePerConnectionAndNotWhileDisconnected) {
  frames(3);
  EXPECT_NE(drawn("Loading\u2026"), nullptr);
  EXPECT_EQ(count("fetch_history k1 5 false"), 0u);

  set_status(state::ConnStatus::connected());
  frames(5);
  EXPECT_EQ(count("fetch_history k1 5 false"), 1u);

  // The page never came and the connection dropped: asked again once back.
  set_status(state::ConnStatus::reconnecting("lost", 1));
  frames(2);
  set_status(state::ConnStatus::connected());
  frames(5);
  EXPECT_EQ(count("fetch_history k1 5 false"), 2u);
}

TEST_F(ChannelViewApp, SwitchingBackAsksNothingOnceLoaded) {
  set_status(state::ConnStatus::connected());
  frames(2);
  {
    auto w = engine_->shared().write();
    w->servers.front().view(5).live = true;
  }
  frames(2);
  EXPECT_EQ(drawn("Loading\u2026"), nullptr);
  app_->nav().select_channel("k1", 6);
  frames(2);
  app_->nav().select_channel("k1", 5);
  frames(2);
  EXPECT_EQ(count("fetch_history k1 5 false"), 1u);
  EXPECT_EQ(count("fetch_history k1 6 false"), 1u);
}

TEST_F(ChannelViewApp, TheEngineHearsWhatIsOnScreenAndEveryFrameWhileUnread) {
  set_status(state::ConnStatus::connected());
  frames(4);
  EXPECT_EQ(count("view_channel k1 5"), 1u) << "once while nothing is unread";
  app_->nav().select_channel("k1", 6);
  frames(2);
  EXPECT_EQ(count("view_channel k1 6"), 1u);
  // A new message while shown: reported again until the mark is gone.
  engine_->shared().write()->servers.front().unread.insert(6);
  frames(3);
  EXPECT_EQ(count("view_channel k1 6"), 4u);
}

}  // namespace
}  // namespace tovra::test
