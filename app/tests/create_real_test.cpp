// The wizard's window over real parts: a token check against the local
// stand-in of the DigitalOcean API (TOVRA_DO_API on loopback) run on a
// "tovra-setup" thread preselects the size and the region of the time zone;
// a setup job that finishes with the owner link of a real tovra-server makes
// the real engine join it, once, as its owner.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "app/create_widgets.h"
#include "app/create_window.h"
#include "app/real_engine.h"
#include "app/tests/dialog_harness.h"
#include "engine/audio/audio_devices.h"
#include "engine/tests/engine_fixture.h"
#include "host/do_client.h"
#include "host/tests/fake_cloud/fake_cloud.h"
#include "proto/permissions.h"

namespace tovra::test {
namespace {

using namespace app;
using namespace std::chrono_literals;
using enginetest::eventually;
using enginetest::ServerProcess;
using host::fake_cloud::FakeCloud;
using host::fake_cloud::HttpResponse;

// The account the stand-in serves: four small sizes, three regions.
void serve_account(FakeCloud& fake) {
  std::string sizes;
  for (const auto& [slug, memory, price] : {std::tuple{"s-1vcpu-512mb", 512, 4}, std::tuple{"s-1vcpu-1gb", 1024, 6},
                                            std::tuple{"s-1vcpu-2gb", 2048, 12}, std::tuple{"s-2vcpu-2gb", 2048, 18}})
    sizes += fmt::format(
        R"({}{{"slug":"{}","memory":{},"vcpus":1,"disk":25,"transfer":1,"price_monthly":{},)"
        R"("regions":["lon1","fra1","nyc1"],"available":true,"description":"Basic"}})",
        sizes.empty() ? "" : ",", slug, memory, price);
  fake.on("GET", "/v2/sizes", HttpResponse(200, fmt::format(R"({{"sizes":[{}],"links":{{}}}})", sizes)));
  // nyc1 comes first in this list, which the offset 600 case below counts on: with no preferred
  // region it expects the first one.
  fake.on("GET", "/v2/regions",
          HttpResponse(200, R"({"regions":[{"slug":"nyc1","name":"New York 1","available":true},)"
                            R"({"slug":"lon1","name":"London 1","available":true},)"
                            R"({"slug":"fra1","name":"Frankfurt 1","available":true}],"links":{}})"));
  fake.on("GET", "/v2/account",
          HttpResponse(200, R"({"account":{"email":"you@example.com","status":"active","email_verified":true,)"
                            R"("droplet_limit":10}})"));
}

class CreateRealCloud : public DialogHarness {
 protected:
  void SetUp() override {
    DialogHarness::SetUp();
    serve_account(fake_);
    ASSERT_EQ(setenv(host::digitalocean::kApiEnv, fake_.base().c_str(), 1), 0);
    create::set_utc_offset_source([this] { return offset_; });
    start();
    app_->open_wizard(CreateWizard{});
    frames(2);
  }
  void TearDown() override {
    // The source holds this fixture's address and the variable names fake_'s; both are
    // process-wide and would otherwise outlive the test.
    create::set_utc_offset_source(nullptr);
    unsetenv(host::digitalocean::kApiEnv);
    DialogHarness::TearDown();
  }

  FakeCloud fake_;
  std::int32_t offset_ = 0;
};

TEST_F(CreateRealCloud, ATokenCheckPreselectsTheSizeAndTheRegionOfTheTimeZone) {
  const struct {
    std::int32_t offset;
    const char* region;
  } cases[] = {{60, "fra1"}, {0, "lon1"}, {-300, "nyc1"}, {600, "nyc1"}};  // 600: none preferred, the first
  for (const auto& c : cases) {
    offset_ = c.offset;
    CreateWizard& w = *app_->wizard();
    // No served region has this name, so the region expected below can only come from the new
    // check.
    w.region = "picked-before";
    auto slot = std::make_shared<ResultSlot<TokenCheck>>();
    w.token_check = slot;
    // The thread shares ownership of the slot and touches nothing of the wizard, so it takes a
    // frame to pick the result up; that is why the wait below draws while it polls.
    ASSERT_FALSE(create::start_setup_thread([slot] { slot->put(host::digitalocean::check_token(" dop_v1_test ")); }));
    ASSERT_TRUE(eventually([&] {
      frame();
      return !app_->wizard()->token_check;
    }, 60s));
    ASSERT_TRUE(w.offer) << (w.offer_error ? w.offer_error->message : "");
    // The second size served and not the cheapest, so taking the first entry would not pass.
    EXPECT_EQ(w.size, "s-1vcpu-1gb");
    EXPECT_EQ(w.region, c.region) << c.offset;
  }
  // The token went to the stand-in as the authorisation, trimmed.
  const auto requests = fake_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().header("Authorization"), "Bearer dop_v1_test");
}

// Puts a RealEngine under the app, with both audio devices off whatever the settings say. The
// fixture holds the engine too, so the test can read its shared state directly, and TearDown drops
// that hold only after the harness is torn down.
class CreateRealServer : public DialogHarness {
 protected:
  void SetUp() override {
    DialogHarness::SetUp();
    EngineOptions o = enginetest::test_options(dir_.path());
    o.mic_source = [](const Settings&) { return audio::AudioDevices{audio::OffChoice{}, audio::OffChoice{}}; };
    auto e = RealEngine::start(std::move(o));
    ASSERT_TRUE(e.ok()) << e.message();
    real_ = e.value();
    start_over(real_);
  }
  void TearDown() override {
    DialogHarness::TearDown();
    real_.reset();
  }

  ServerProcess server_;
  std::shared_ptr<RealEngine> real_;
};

TEST_F(CreateRealServer, AFinishedSetupJoinsTheRealServerOnceAsItsOwner) {
  ASSERT_FALSE(server_.owner_link().empty());
  app_->open_wizard(CreateWizard{});
  host::Job job([] {});
  // Copies of a Job share one state: the wizard holds one and the worker another, and what the
  // worker finishes shows up in the wizard.
  app_->wizard()->job = job;
  frames(3);
  EXPECT_TRUE(app_->wizard()->busy());
  // The setup ends on a worker, as a real one does.
  std::thread worker([job, link = server_.owner_link()]() mutable {
    job.step("Starting the server");
    host::SetupDone d;
    d.name = "Test Club";
    d.host = "127.0.0.1";
    d.owner_link = link;
    d.reachable = true;
    job.finish(std::move(d));
  });
  // Joined before drawing, so the result is there from the first of the 100 frames, and the many
  // frames after it give a repeated join room to show.
  worker.join();
  frames(100);
  ASSERT_TRUE(app_->wizard());
  EXPECT_TRUE(app_->wizard()->auto_joined);
  EXPECT_FALSE(app_->wizard()->join_error);
  EXPECT_FALSE(app_->wizard()->busy());
  std::string key;
  {
    auto s = real_->shared().read();
    ASSERT_EQ(s->servers.size(), 1u);
    key = s->servers[0].key;
  }
  EXPECT_EQ(app_->selected_server(), key);
  // auto_joined does not say that the connection is up, so the state and the owner's rank are
  // polled for, with a new read of the shared state after each frame.
  EXPECT_TRUE(eventually([&] {
    frame();
    auto s = real_->shared().read();
    const auto& server = s->servers[0];
    return server.status.state == state::ConnState::Connected && server.rank_of(s->own_id) == kOwnerRank;
  }, 60s));
  // A second join that started late gets these frames to add its server to the list.
  frames(50);
  auto s = real_->shared().read();
  EXPECT_EQ(s->servers.size(), 1u) << "joined once";
}

}  // namespace
}  // namespace tovra::test
