// The wizard's window and widgets over real parts: a token check against
// the local stand-in of the DigitalOcean API (TOVRA_DO_API on loopback) run
// on a "tovra-setup" thread preselects the size and the region of the time
// zone; a setup job that finishes with the owner link of a real tovra-server
// makes the real engine join it, once, as its owner; "Delete the server"
// deletes the stand-in's droplet and "Check again" probes the real server,
// each on its own thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "app/create/create_widgets.h"
#include "app/create/create_window.h"
#include "app/testing/dialog_harness.h"
#include "app/testing/real_dialog_harness.h"
#include "app/testing/widget_frames.h"
#include "engine/audio/audio_devices.h"
#include "engine/engine.h"
#include "engine/tests/engine_fixture.h"
#include "host/do_client.h"
#include "host/tests/fake_cloud/droplet_world.h"
#include "host/tests/fake_cloud/fake_cloud.h"
#include "proto/permissions.h"

namespace tovra::test {
namespace {

using namespace app;
using namespace std::chrono_literals;
using enginetest::eventually;
using enginetest::ServerProcess;
using host::fake_cloud::DropletWorld;
using host::fake_cloud::FakeCloud;
using host::fake_cloud::HttpResponse;

// The account the stand-in serves: four small sizes, three regions.
void serve_account(FakeCloud& fake) {
  std::string sizes;
  // The default size is second in the list, so a pick of the first offered size would give
  // s-1vcpu-512mb and fail the test.
  for (const auto& [slug, memory, price] : {std::tuple{"s-1vcpu-512mb", 512, 4}, std::tuple{"s-1vcpu-1gb", 1024, 6},
                                            std::tuple{"s-1vcpu-2gb", 2048, 12}, std::tuple{"s-2vcpu-2gb", 2048, 18}})
    sizes += fmt::format(
        R"({}{{"slug":"{}","memory":{},"vcpus":1,"disk":25,"transfer":1,"price_monthly":{},)"
        R"("regions":["lon1","fra1","nyc1"],"available":true,"description":"Basic"}})",
        sizes.empty() ? "" : ",", slug, memory, price);
  // fmt needs doubled braces for literal ones. The empty "links" object tells the client that
  // there is no further page to fetch.
  fake.on("GET", "/v2/sizes", HttpResponse(200, fmt::format(R"({{"sizes":[{}],"links":{{}}}})", sizes)));
  // The order here differs from the one in the sizes on purpose of the fallback: with no preferred
  // region the pick is the first of this list, nyc1, and not lon1, which the sizes name first.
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
    // The hook reads offset_ when it is called, so a test can move to another time zone between
    // checks without restarting the app.
    platform_.utc_offset = [this] { return offset_; };
    start();
    app_->dialog_state().open_wizard(CreateWizard{});
    frames(2);
  }
  void TearDown() override {
    unsetenv(host::digitalocean::kApiEnv);
    DialogHarness::TearDown();
  }

  FakeCloud fake_;
  std::int32_t offset_ = 0;
};

TEST_F(CreateRealCloud, ATokenCheckPreselectsTheSizeAndTheRegionOfTheTimeZone) {
  // Offsets are minutes east of UTC: 60 is one hour ahead and gives Frankfurt, 0 gives London, and
  // -300 is five hours behind and gives New York.
  const struct {
    std::int32_t offset;
    const char* region;
  } cases[] = {{60, "fra1"}, {0, "lon1"}, {-300, "nyc1"}, {600, "nyc1"}};  // 600: none preferred, the first
  for (const auto& c : cases) {
    offset_ = c.offset;
    CreateWizard& w = *app_->dialog_state().wizard;
    // A region no offer contains shows that the intake overwrites an earlier choice.
    w.region = "picked-before";
    // The worker and the wizard share this slot: the worker puts its answer in, and the intake of
    // a later frame takes it out and clears token_check.
    auto slot = std::make_shared<ResultSlot<TokenCheck>>();
    w.token_check = slot;
    // An empty return means that the thread started. The default Platform has no starter of its
    // own, so this runs on a real thread.
    ASSERT_FALSE(create::start_setup_thread(Platform{},
                                            [slot] { slot->put(host::digitalocean::check_token(" dop_v1_test ")); }));
    // Frames have to run inside the wait, because the answer is taken in while a frame is drawn.
    ASSERT_TRUE(eventually([&] {
      frame();
      return !app_->dialog_state().wizard->token_check;
    }, 60s));
    ASSERT_TRUE(w.offer) << (w.offer_error ? w.offer_error->message : "");
    EXPECT_EQ(w.size, "s-1vcpu-1gb");
    EXPECT_EQ(w.region, c.region) << c.offset;
  }
  // The token went to the stand-in as the authorisation, trimmed.
  const auto requests = fake_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().header("Authorization"), "Bearer dop_v1_test");
}

class CreateRealServer : public RealDialogHarness {
 protected:

  ServerProcess server_;
};

TEST_F(CreateRealServer, AFinishedSetupJoinsTheRealServerOnceAsItsOwner) {
  ASSERT_FALSE(server_.owner_link().empty());
  app_->dialog_state().open_wizard(CreateWizard{});
  // Unfinished until the worker below ends it, so the wizard counts as busy. The worker's copy and
  // the wizard's share one state.
  host::Job job([] {});
  app_->dialog_state().wizard->job = job;
  frames(3);
  EXPECT_TRUE(app_->dialog_state().wizard->busy());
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
  // The result is in before the next frame. The hundred frames after it give a repeated join
  // request plenty of chances to show.
  worker.join();
  frames(100);
  ASSERT_TRUE(app_->dialog_state().wizard);
  EXPECT_TRUE(app_->dialog_state().wizard->auto_joined);
  EXPECT_FALSE(app_->dialog_state().wizard->join_error);
  EXPECT_FALSE(app_->dialog_state().wizard->busy());
  std::string key;
  {
    // The read lock is held in a scope of its own, so that the engine can write again while the
    // following frames run.
    auto s = real_->shared().read();
    ASSERT_EQ(s->servers.size(), 1u);
    key = s->servers[0].key;
  }
  EXPECT_EQ(app_->nav().selected_server, key);
  // Joining lists the server first and connects afterwards, so the connection and the owner's rank
  // are waited for. Each round releases its read lock when it returns.
  EXPECT_TRUE(eventually([&] {
    frame();
    auto s = real_->shared().read();
    const auto& server = s->servers[0];
    return server.status.state == state::ConnState::Connected && server.rank_of(s->own_id) == kOwnerRank;
  }, 60s));
  // More frames after the connection, so that a late second join would be counted too.
  frames(50);
  auto s = real_->shared().read();
  EXPECT_EQ(s->servers.size(), 1u) << "joined once";
}


class CreateRealWidgets : public WidgetFrames {
 protected:
  void SetUp() override {
    WidgetFrames::SetUp();
    ASSERT_EQ(setenv(host::digitalocean::kApiEnv, fake_.base().c_str(), 1), 0);
  }
  void TearDown() override {
    unsetenv(host::digitalocean::kApiEnv);
    WidgetFrames::TearDown();
  }
  // Frames until the wizard's intake took the deletion's outcome.
  std::optional<DeleteOutcome> delete_through_the_button(const std::string& token) {
    // A fresh record for each call, so an earlier outcome can't pass for this one. An empty return
    // means that the button wasn't drawn or that no outcome came.
    CreateWizard w;
    bool retry = false;
    host::CreatedDroplet d;
    d.name = "tovra-test-club";
    // The id has to be the one DropletWorld knows, as the deletion is sent for this id.
    d.id = DropletWorld::kDropletId;
    auto draw = [&] { create::droplet_failure_actions(d, token, retry, w.delete_, data_.path(), nullptr, w.platform); };
    frame(draw);
    const app::DrawnItem* del = rect("button:Delete the server");
    if (!del) return std::nullopt;
    click(draw, centre(*del));
    EXPECT_TRUE(w.delete_);
    std::vector<UiAction> actions;
    EXPECT_TRUE(eventually([&] {
      frame(draw);
      dialogs::take_wizard_results(w, 0, actions);
      return !w.delete_;
    }, 60s));
    // The record has no job, so the intake has no finished server to join and must push nothing.
    EXPECT_TRUE(actions.empty());
    return w.delete_outcome;
  }

  FakeCloud fake_;
  // Built on fake_ and so declared after it: members are constructed in this order and destroyed
  // in the reverse.
  DropletWorld world_{fake_};
  TempDir data_;
};

TEST_F(CreateRealWidgets, DeleteTheServerDeletesTheDropletOnItsOwnThread) {
  // The spaces and the newline around the token must be gone from the Authorization header checked
  // below.
  const auto deleted = delete_through_the_button("  dop_v1_tok \n");
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(std::holds_alternative<Deleted>(*deleted));
  const auto requests = fake_.requests();
  // Looks for the first DELETE and not the first request, so the test doesn't depend on what is
  // asked before it.
  const auto del = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.method == "DELETE"; });
  ASSERT_NE(del, requests.end());
  EXPECT_EQ(del->path(), fmt::format("/v2/droplets/{}", DropletWorld::kDropletId));
  EXPECT_EQ(del->header("Authorization"), "Bearer dop_v1_tok");

  {
    // The fake cloud answers on another thread, so its settings are changed under its lock. With
    // status 500 the same press must end as DeleteFailed with a message to show.
    std::lock_guard lock(world_.mu);
    world_.delete_status = 500;
  }
  const auto failed = delete_through_the_button("dop_v1_tok");
  ASSERT_TRUE(failed);
  ASSERT_TRUE(std::holds_alternative<DeleteFailed>(*failed));
  EXPECT_FALSE(std::get<DeleteFailed>(*failed).error.message.empty());
}

TEST_F(CreateRealWidgets, CheckAgainProbesTheRealServer) {
  ServerProcess server;
  // `want` is the probe's byte: 1 when the server answered, 0 when it didn't.
  const struct {
    std::string link;
    std::uint8_t want;
  } cases[] = {{server.owner_link(), 1},
               // Nothing listens on port 9 of loopback.
               {"tovra://127.0.0.1:9/-/AAAAAAAAAAAA", 0}};
  for (const auto& c : cases) {
    CreateWizard w;
    auto draw = [&] { create::recheck_button(c.link, w.probe, nullptr, w.platform); };
    frame(draw);
    const app::DrawnItem* button = rect("button:Check again");
    ASSERT_TRUE(button);
    click(draw, centre(*button));
    ASSERT_TRUE(w.probe);
    std::vector<UiAction> actions;
    // While the byte is 2 the intake keeps the probe, so a cleared probe means that 0 or 1 has
    // arrived in probe_result.
    ASSERT_TRUE(eventually([&] {
      frame(draw);
      dialogs::take_wizard_results(w, 0, actions);
      return !w.probe;
    }, 60s));
    EXPECT_EQ(w.probe_result, c.want) << c.link;
  }
}

}  // namespace
}  // namespace tovra::test
