// The own-server road of the wizard end to end inside the hosting tests'
// sandbox: the form filled for root at 127.0.0.1:2222 with a key file, the
// real setup on its "tovra-setup" thread (the built tovra-server uploaded,
// the install script run as root, the service started by the stand-ins,
// the real probe), the progress page's success, "Copy invite link", and the
// real engine joined as the new server's owner.
#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>

#include "app/create/create_pages.h"
#include "app/testing/dialog_harness.h"
#include "engine/audio/audio_devices.h"
#include "engine/engine.h"
#include "engine/tests/engine_fixture.h"
#include "host/tests/e2e/service_stand_ins.h"
#include "host/tests/e2e/sshd_fixture.h"
#include "proto/invite_link.h"
#include "proto/permissions.h"

namespace tovra::test {
namespace {

using namespace app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using enginetest::eventually;

class CreateOverSsh : public DialogHarness {
 protected:
  void SetUp() override {
    DialogHarness::SetUp();
    host::e2e::install_service_stand_ins();
    fs::permissions("/run/shim", fs::perms(01777));
    programs_ = host::e2e::temp_dir();
    host::e2e::put(TOVRA_SERVER_PROGRAM, programs_ / "tovra-server-linux-x86_64", 0755);
    ASSERT_EQ(setenv("TOVRA_VPS_DIR", programs_.c_str(), 1), 0);
    key_ = host::e2e::temp_dir() / "id_ed25519";
    host::e2e::sh("ssh-keygen -q -t ed25519 -N '' -C '' -f " + key_.string());
    fs::create_directories("/root/.ssh");
    std::ofstream("/root/.ssh/authorized_keys", std::ios::app) << host::e2e::read_all(key_.string() + ".pub");

    EngineOptions o = enginetest::test_options(dir_.path());
    o.mic_source = [](const Settings&) { return audio::AudioDevices{audio::OffChoice{}, audio::OffChoice{}}; };
    auto e = Engine::start_shared(std::move(o));
    ASSERT_TRUE(e.ok()) << e.message();
    real_ = e.value();
    start_over(real_);
  }
  void TearDown() override {
    DialogHarness::TearDown();
    real_.reset();
    unsetenv("TOVRA_VPS_DIR");
  }

  host::e2e::Sshd sshd_;
  fs::path programs_, key_;
  std::shared_ptr<Engine> real_;
};

TEST_F(CreateOverSsh, TheFormSetsUpTheServerAndTheClientJoinsAsItsOwner) {
  app_->dialog_state().open_wizard(create::new_ssh_form("Ana"));
  frames(2);
  CreateWizard& w = *app_->dialog_state().wizard;
  w.own_server = true;
  w.page = WizardPage::OwnServer;
  w.address = "127.0.0.1";
  w.ssh_port = "2222";
  w.user = "root";
  w.use_key_file = true;
  w.key_file = key_.string();
  frames(2);
  ASSERT_TRUE(click("Set it up"));
  ASSERT_EQ(app_->dialog_state().wizard->page, WizardPage::Progress) << app_->dialog_state().wizard->form_error.value_or("");

  // The setup runs on its own thread; the page follows it frame by frame.
  ASSERT_TRUE(eventually([&] {
    frame();
    return app_->dialog_state().wizard->job && app_->dialog_state().wizard->job->snapshot().result.has_value();
  }, 150s));
  const host::JobSnapshot snap = app_->dialog_state().wizard->job->snapshot();
  ASSERT_TRUE(std::holds_alternative<host::SetupDone>(*snap.result))
      << std::get<host::HostError>(*snap.result).message << "\n"
      << [&] {
           std::string all;
           for (const auto& l : snap.log) all += l + "\n";
           return all;
         }();
  const host::SetupDone& done = std::get<host::SetupDone>(*snap.result);
  frames(3);
  EXPECT_TRUE(text("Ana's Server is ready"));
  EXPECT_TRUE(app_->dialog_state().wizard->auto_joined);

  ASSERT_TRUE(click("Copy invite link"));
  const auto parsed = invite::parse(done.invite_link);
  ASSERT_TRUE(parsed.ok()) << done.invite_link;
  EXPECT_STREQ(ImGui::GetClipboardText(), invite::format(*parsed).c_str());

  // The owner link made this client the owner.
  EXPECT_TRUE(eventually([&] {
    frame();
    auto s = real_->shared().read();
    return s->servers.size() == 1 && s->servers[0].status.state == state::ConnState::Connected &&
           s->servers[0].rank_of(s->own_id) == kOwnerRank;
  }, 60s));
  EXPECT_FALSE(app_->dialog_state().wizard->join_error);
}

}  // namespace
}  // namespace tovra::test
