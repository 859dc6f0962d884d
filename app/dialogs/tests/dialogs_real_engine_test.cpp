// The dialogs over the real engine in this process and a real tovra-server
// on loopback: joining through "Join a server" (typed link, Enter) lists
// the server and closes the dialog; a link with another fingerprint reopens
// the dialog with the engine's text; the settings' output volume reaches
// config.json through the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/testing/dialog_harness.h"
#include "app/testing/real_dialog_harness.h"
#include "engine/audio/audio_devices.h"
#include "engine/engine.h"
#include "engine/tests/engine_fixture.h"

namespace tovra::test {
namespace {

using namespace app;
using namespace std::chrono_literals;
using enginetest::eventually;
using enginetest::ServerProcess;

class DialogsEngine : public RealDialogHarness {
 protected:
  // Types `link` into the join dialog and presses Enter.
  void join_through_dialog(const std::string& link) {
    open(modal::JoinServer{});
    type(link);
    press_enter();
  }
  std::string config_text() {
    std::ifstream in(dir_.path() / "config.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  ServerProcess server_;
};

TEST_F(DialogsEngine, JoinThroughTheDialogListsTheServerAndCloses) {
  join_through_dialog(server_.invite_link());
  EXPECT_FALSE(app_->dialog_state().dialog);
  ASSERT_TRUE(app_->nav().selected_server);
  {
    auto s = real_->shared().read();
    ASSERT_EQ(s->servers.size(), 1u);
    EXPECT_EQ(s->servers[0].key, *app_->nav().selected_server);
  }
  EXPECT_TRUE(eventually([&] {
    auto s = real_->shared().read();
    return s->servers[0].status.state == state::ConnState::Connected;
  }, 60s));
}

TEST_F(DialogsEngine, AnotherFingerprintReopensTheDialogWithTheEnginesText) {
  std::string link = server_.invite_link();
  const std::size_t cut = link.rfind('/');
  ASSERT_NE(cut, std::string::npos);
  // Another server's fingerprint: the connection is refused as an impostor.
  link = link.substr(0, cut + 1) + (link.substr(cut + 1, 1) == "A" ? "BBBBBBBBBBBB" : "AAAAAAAAAAAA");
  join_through_dialog(link);
  const auto* d = dialog<modal::JoinServer>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->link, link);
  ASSERT_TRUE(d->error);
  EXPECT_FALSE(d->error->empty());
  frame();
  EXPECT_NE(text(*d->error), nullptr) << *d->error;
  EXPECT_TRUE(real_->shared().read()->servers.empty());
}

TEST_F(DialogsEngine, OutputVolumeReachesConfigThroughTheEngine) {
  app_->dialog_state().settings_draft = real_->shared().read()->settings;
  open(modal::Settings{1});
  frames(2);
  const DrawnItem* slider = rect("slider:out-vol");
  ASSERT_NE(slider, nullptr);
  // A press near the left end sets a low volume.
  const ImVec2 at(slider->min.x + 12, centre(*slider).y);
  click_at(at);
  float stored = 1.0f;
  ASSERT_TRUE(eventually([&] {
    stored = real_->shared().read()->settings.output_volume;
    return stored < 0.5f;
  }, 30s));
  EXPECT_TRUE(eventually([&] {
    auto c = Config::parse(config_text());
    return c.ok() && c->settings.output_volume == stored;
  }, 30s)) << config_text();
}

}  // namespace
}  // namespace tovra::test
