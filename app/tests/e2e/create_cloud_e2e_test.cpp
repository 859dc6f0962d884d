// The DigitalOcean road of the wizard end to end inside the hosting tests'
// sandbox, against the API's local stand-in: the pasted token checked on a
// "tovra-setup" thread, the size and region preselected, "Create my server"
// orders the droplet; when the stand-in's droplet turns active, the host key
// of its cloud-init text and the posted account key serve a real sshd on
// 127.0.0.1:22, and the real setup runs there to the success page with the
// droplet's cost line.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <mutex>

#include "app/create/create_pages.h"
#include "app/create/create_window.h"
#include "app/testing/dialog_harness.h"
#include "engine/audio/audio_devices.h"
#include "engine/engine.h"
#include "engine/tests/engine_fixture.h"
#include "host/do_client.h"
#include "host/tests/e2e/service_stand_ins.h"
#include "host/tests/e2e/sshd_fixture.h"
#include "host/tests/fake_cloud/droplet_world.h"
#include "host/tests/fake_cloud/fake_cloud.h"
#include "proto/json_value.h"

namespace tovra::test {
namespace {

using namespace app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using enginetest::eventually;
using host::fake_cloud::DropletWorld;
using host::fake_cloud::FakeCloud;
using host::fake_cloud::HttpResponse;

const fs::path kHostKey = "/run/droplet/host_ed25519";

// What a droplet's first boot takes from its cloud-init text: the host key.
constexpr const char* kTakeHostKey = R"PY(
import sys, yaml
data = yaml.safe_load(open(sys.argv[1]))
open(sys.argv[2], "w").write(data["ssh_keys"]["ed25519_private"])
)PY";

// The text of a top-level member, or an empty string when the JSON can't be parsed, the member is
// absent or it isn't text. The result is a copy because the arena behind the parsed value ends
// with the call.
std::string member(const std::string& json_text, const std::string& key) {
  json::Arena arena;
  json::Value v;
  if (!json::parse(json_text, arena, v).ok()) return "";
  const json::Value* m = v.find(key);
  return m != nullptr && m->kind() == json::Kind::Text ? std::string(m->as_text()) : std::string();
}

void serve_account(FakeCloud& fake) {
  // lon1 is listed first in both the sizes and the regions, so fra1 in the test shows a choice by
  // UTC offset and not just the first entry.
  std::string sizes;
  for (const auto& [slug, memory, price] : {std::tuple{"s-1vcpu-512mb", 512, 4}, std::tuple{"s-1vcpu-1gb", 1024, 6}})
    sizes += fmt::format(
        R"({}{{"slug":"{}","memory":{},"vcpus":1,"disk":25,"transfer":1,"price_monthly":{},)"
        R"("regions":["lon1","fra1"],"available":true,"description":"Basic"}})",
        sizes.empty() ? "" : ",", slug, memory, price);
  fake.on("GET", "/v2/sizes", HttpResponse(200, fmt::format(R"({{"sizes":[{}],"links":{{}}}})", sizes)));
  fake.on("GET", "/v2/regions",
          HttpResponse(200, R"({"regions":[{"slug":"lon1","name":"London 1","available":true},)"
                            R"({"slug":"fra1","name":"Frankfurt 1","available":true}],"links":{}})"));
  fake.on("GET", "/v2/account",
          HttpResponse(200, R"({"account":{"email":"ana@example.com","status":"active","email_verified":true,)"
                            R"("droplet_limit":10}})"));
}

// Plays a droplet's first boot on this machine. The order's request body goes through first_boot,
// which leaves the host key and the authorised account key on disk; when the droplet turns active,
// sshd starts on port 22 with that host key. The order has to come first, since the key file is
// written by it.
class CreateOnDigitalOcean : public DialogHarness {
 protected:
  void SetUp() override {
    DialogHarness::SetUp();
    host::e2e::install_service_stand_ins();
    // World-writable with the sticky bit: any user may add files here but not delete another
    // user's.
    fs::permissions("/run/shim", fs::perms(01777));
    programs_ = host::e2e::temp_dir();
    host::e2e::put(TOVRA_SERVER_PROGRAM, programs_ / "tovra-server-linux-x86_64", 0755);
    ASSERT_EQ(setenv("TOVRA_VPS_DIR", programs_.c_str(), 1), 0);
    ASSERT_EQ(setenv(host::digitalocean::kApiEnv, fake_.base().c_str(), 1), 0);
    fs::create_directories(kHostKey.parent_path());
    fs::create_directories("/root/.ssh");
    serve_account(fake_);
    {
      std::lock_guard lock(world_.mu);
      world_.polls_before_active = 1;
      world_.on_order = [this](const std::string& body) { first_boot(body); };
      world_.on_active = [this] {
        // first_boot holds the same mutex to its end, so a boot in progress has finished the key
        // file before sshd starts with it.
        std::lock_guard l(mu_);
        sshd_ = std::make_unique<host::e2e::Sshd>(host::e2e::SshdLogin::Password, 22, kHostKey);
      };
    }
    // One hour ahead of UTC, for which the test expects fra1 to be preselected.
    platform_.utc_offset = [] { return 60; };

    EngineOptions o = enginetest::test_options(dir_.path());
    o.mic_source = [](const Settings&) { return audio::AudioDevices{audio::OffChoice{}, audio::OffChoice{}}; };
    auto e = Engine::start_shared(std::move(o));
    ASSERT_TRUE(e.ok()) << e.message();
    real_ = e.value();
    start_over(real_);
  }
  // The harness goes first, while the engine it was started over is still held here; the variables
  // are unset once this hold is gone.
  void TearDown() override {
    DialogHarness::TearDown();
    real_.reset();
    unsetenv(host::digitalocean::kApiEnv);
    unsetenv("TOVRA_VPS_DIR");
  }

  void first_boot(const std::string& body) {
    std::lock_guard lock(mu_);
    const fs::path file = host::e2e::temp_dir() / "user-data";
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // script opens it.
    std::ofstream(file) << member(body, "user_data");
    const fs::path script = host::e2e::temp_dir() / "take.py";
    std::ofstream(script) << kTakeHostKey;
    host::e2e::sh(fmt::format("python3 {} {} {}", script.string(), file.string(), kHostKey.string()));
    // sshd refuses a host key file that other users can read.
    fs::permissions(kHostKey, fs::perms(0600));
    std::string posted;
    {
      // mu_ is already held here, so code that needs both mutexes has to take mu_ before
      // world_.mu.
      std::lock_guard wl(world_.mu);
      if (!world_.posted_keys.empty()) posted = world_.posted_keys.back();
    }
    // Appending keeps the keys already in the file. With no posted key, member returns an empty
    // string and only a blank line is added, which sshd skips.
    std::ofstream("/root/.ssh/authorized_keys", std::ios::app) << member(posted, "public_key") << "\n";
  }

  FakeCloud fake_;
  // Built from fake_, so it has to stay declared after it.
  DropletWorld world_{fake_};
  std::mutex mu_;  // guards sshd_ (the stand-in's thread starts it)
  std::unique_ptr<host::e2e::Sshd> sshd_;
  fs::path programs_;
  std::shared_ptr<Engine> real_;
};

TEST_F(CreateOnDigitalOcean, TheTokenTheOrderAndTheSetupReachSuccessWithTheCost) {
  // The name given here is where "Ana's Server" and the droplet name "tovra-ana-s-server" checked
  // at the end come from.
  app_->dialog_state().open_wizard(create::new_ssh_form("Ana"));
  frames(2);
  CreateWizard& w = *app_->dialog_state().wizard;
  w.page = WizardPage::DigitalOcean;
  w.token.text = " dop_v1_tok ";
  ASSERT_TRUE(click("Continue"));
  ASSERT_TRUE(eventually([&] {
    frame();
    return !app_->dialog_state().wizard->token_check;
  }, 60s));
  ASSERT_TRUE(w.offer) << (w.offer_error ? w.offer_error->message : "");
  EXPECT_EQ(w.size, "s-1vcpu-1gb");
  EXPECT_EQ(w.region, "fra1");
  frames(2);
  EXPECT_TRUE(shows("Connected to your DigitalOcean account (ana@example.com)"));

  // The price in the label follows the preselected size: price_monthly 6 of s-1vcpu-1gb is shown
  // as $6.00.
  ASSERT_TRUE(click("Create my server ($6.00/month)"));
  ASSERT_EQ(w.page, WizardPage::Progress);
  // The job's presence is tested before its snapshot is taken, so the wait also holds while the
  // wizard has no job yet.
  ASSERT_TRUE(eventually([&] {
    frame();
    return app_->dialog_state().wizard->job && app_->dialog_state().wizard->job->snapshot().result.has_value();
  }, 170s));
  const host::JobSnapshot snap = app_->dialog_state().wizard->job->snapshot();
  // std::get would throw on a successful result, but the streamed part is evaluated only when the
  // assertion fails, and then the variant holds the error.
  ASSERT_TRUE(std::holds_alternative<host::SetupDone>(*snap.result))
      << std::get<host::HostError>(*snap.result).message << "\n" << ::testing::PrintToString(snap.log);
  frames(3);
  EXPECT_TRUE(text("Ana's Server is ready"));
  EXPECT_TRUE(shows("On DigitalOcean it's the droplet \"tovra-ana-s-server\""));
  EXPECT_TRUE(shows("costs $6.00 a month"));
  EXPECT_TRUE(app_->dialog_state().wizard->auto_joined);
  // The order went out with the trimmed token and the chosen slugs.
  std::lock_guard lock(world_.mu);
  // Exactly one order shows that the frames drawn during the setup did not send it again, and it
  // makes the index 0 below valid.
  ASSERT_EQ(world_.orders.size(), 1u);
  EXPECT_EQ(member(world_.orders[0], "region"), "fra1");
  EXPECT_EQ(member(world_.orders[0], "size"), "s-1vcpu-1gb");
}

}  // namespace
}  // namespace tovra::test
