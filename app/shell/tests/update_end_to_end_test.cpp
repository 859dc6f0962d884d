// Self-update from end to end: the App over the real engine sits in a voice
// channel of a real tovra-server, a local HTTP server offers a release
// signed with the test key, the user clicks the update button, the package
// is downloaded and installed through a stand-in pkexec, and the client
// reopened (the real tovra, same data folder) reads resume.json, selects the
// server and rejoins the channel, which a bot there sees.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/testing/headless.h"
#include "app/testing/test_util.h"
#include "app/testing/update_test_util.h"
#include "app/testing/x11_probe.h"
#include "app/update/update_check.h"
#include "app/shell/update_frame.h"
#include "app/update/update_install.h"
#include "engine/audio/audio_devices.h"
#include "engine/engine.h"
#include "engine/tests/engine_fixture.h"
#include "proto/crypto/digest.h"
#include "app/testing/fake_window.h"
#include "app/testing/silent_engine.h"

namespace tovra::test {
namespace {
namespace fs = std::filesystem;
using namespace app;
using namespace std::chrono_literals;
using enginetest::eventually;
using enginetest::ServerProcess;

// A child of this process running `program` (the reopened client), if any.
std::optional<pid_t> child_running(const std::string& program) {
  const std::string me = std::to_string(::getpid());
  std::error_code canon;
  const fs::path exe = fs::canonical(program, canon);
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::error_code ec;
    if (fs::read_symlink(e.path() / "exe", ec) != exe) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me) return static_cast<pid_t>(std::stoi(name));
  }
  return std::nullopt;
}

class UpdateEndToEnd : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // An empty address: the reopened client's own checks fail at once and
    // never leave this machine.
    ::setenv("TOVRA_UPDATE_URL", "", 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    // The reopened client finds the same data folder.
    ::setenv("TOVRA_HOME", home_.c_str(), 1);
    fs::create_directories(home_);
    // pkexec records its arguments and succeeds.
    fs::create_directories(bin_);
    write_file(bin_ / "pkexec", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                    (dir_.path() / "pkexec-args").string() + "'\nexit 0\n");
    fs::permissions(bin_ / "pkexec", fs::perms::owner_all);
    ::setenv("PATH", (bin_.string() + ":" + saved_path_).c_str(), 1);
    // The reopened client's GL driver unloads before a leak check could name
    // it (see with-xvfb): no leak check there. This process read its own
    // options at start and keeps its check.
    for (const char* name : {"LSAN_OPTIONS", "ASAN_OPTIONS"}) {
      const char* v = std::getenv(name);
      saved_env_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::setenv(name, (std::string(v ? v : "") + (v && *v ? ":" : "") + "detect_leaks=0").c_str(), 1);
    }

    auto e = Engine::start_shared(silent(home_));
    ASSERT_TRUE(e.ok()) << e.message();
    engine_ = e.value();
    update::FrameHooks hooks;
    hooks.install = [](const fs::path& p, std::string_view sha) {
      update::InstallOptions o;
      o.own_exe = [] { return std::optional<std::string>(tovra_program()); };
      return update::install(p, sha, o);
    };
    hooks.quit = [this] { quit_ = true; };
    AppStart start{home_, AppClock::now(), std::nullopt, "Tovra", handle_};
    start.update_step = update::frame_step(std::move(hooks));
    app_ = std::make_unique<App>(engine_, std::move(start));
    DrawRecord::set_enabled(true);
  }
  void TearDown() override {
    DrawRecord::set_enabled(false);
    if (app_ && !quit_) app_->on_exit();
    app_.reset();
    engine_.reset();
    if (auto pid = child_running(tovra_program())) {
      ::kill(*pid, SIGKILL);
      ::waitpid(*pid, nullptr, 0);
    }
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("TOVRA_HOME");
    ::setenv("TOVRA_UPDATE_URL", "", 1);
    for (const auto& [name, value] : saved_env_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    Headless::TearDown();
  }
  void frame(ImVec2 mouse = ImVec2(-100, -100), bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    DrawRecord::begin_frame();
    app_->update(window_);
    DrawRecord::end_frame();
    ImGui::Render();
  }
  std::optional<DrawnItem> drawn(std::string_view text) {
    for (const DrawnItem& d : DrawRecord::last_frame())
      if (d.text == text) return d;
    return std::nullopt;
  }
  // Whether the bot sees the user `me` in `channel`.
  bool bot_sees_in_voice(const std::string& me, std::int64_t channel) {
    auto s = bot_.shared().read();
    const auto* server = s->find_server(key_);
    return server && std::any_of(server->voice.begin(), server->voice.end(), [&](const auto& p) {
             return p.second.user_id == me && p.second.channel_id == channel;
           });
  }

  ServerProcess server_;
  TempDir dir_, runtime_, bot_home_;
  fs::path home_ = dir_.path() / "home";
  fs::path bin_ = dir_.path() / "bin";
  std::string saved_path_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  Engine bot_ = enginetest::start_engine(silent(bot_home_.path()));
  std::shared_ptr<Engine> engine_;
  update::UpdateHandle handle_;
  std::unique_ptr<App> app_;
  FakeWindow window_;
  std::string key_;
  bool quit_ = false;
};

TEST_F(UpdateEndToEnd, InstallsThenTheReopenedClientRejoinsTheCall) {
  // In a voice channel with a bot on the same server.
  auto b = bot_.join(server_.owner_link());
  ASSERT_TRUE(b.ok()) << b.message();
  key_ = *b;
  std::vector<UiAction> actions;
  actions.push_back(action::JoinServer{server_.invite_link()});
  app_->dispatch(window_, actions);
  ASSERT_EQ(app_->nav().selected_server, key_);
  ASSERT_TRUE(eventually([&] {
    auto s = engine_->shared().read();
    const auto* server = s->find_server(key_);
    return server && server->status.state == state::ConnState::Connected;
  }, 60s));
  std::int64_t lounge = 0;
  {
    auto s = engine_->shared().read();
    for (const auto& c : s->find_server(key_)->channels)
      if (c.name == "Lounge") lounge = c.id;
  }
  ASSERT_NE(lounge, 0);
  actions.push_back(action::JoinVoice{key_, lounge});
  app_->dispatch(window_, actions);
  const std::string me = engine_->shared().read()->own_id;
  // In the call on both sides: the server announces the member before the
  // client's own join has finished, and only then does it know its call.
  ASSERT_TRUE(eventually([&] {
    frame();
    return bot_sees_in_voice(me, lounge) && engine_->shared().read()->voice.has_value();
  }, 60s));

  // A release signed with the test key, found by a check.
  const std::string package = "a package the stand-in pkexec never opens";
  LocalHttp http;
  http.set("/tovra-0.9.0.deb", 200, package);
  http.set("/tovra/latest.json", 200,
           release_file(manifest_json("0.9.0", http.url("/tovra-0.9.0.deb"),
                                      crypto::digest_hex(crypto::ByteView(package)), package.size())));
  update::CheckConfig config = update::default_check_config();
  config.public_key = test_release_key().user_id();
  ::setenv("TOVRA_UPDATE_URL", http.url("/tovra/latest.json").c_str(), 1);
  update::check_once(handle_, config);
  ::setenv("TOVRA_UPDATE_URL", "", 1);
  ASSERT_TRUE(std::holds_alternative<update::Available>(update::snapshot(handle_)));
  frame();
  {
    auto s = engine_->shared().read();
    ASSERT_FALSE(s->notices.empty());
    EXPECT_EQ(s->notices.back().text, "Tovra 0.9.0 is out. Click the green arrow at the top left to update.");
  }

  // The click on the button at the top left.
  const auto button = drawn("update:button");
  ASSERT_TRUE(button);
  const ImVec2 on((button->min.x + button->max.x) / 2, (button->min.y + button->max.y) / 2);
  frame(on);
  frame(on, true);
  frame(on, false);
  ASSERT_FALSE(std::holds_alternative<update::Available>(update::snapshot(handle_)));
  ASSERT_TRUE(eventually([&] {
    frame();
    return quit_;
  }, 60s)) << "no install";

  // What was asked of the package manager, and where the user was.
  const std::string args = read_file(dir_.path() / "pkexec-args");
  EXPECT_TRUE(args.starts_with("apt-get\ninstall\n-y\n" + runtime_.path().string() + "/tovra-update-")) << args;
  EXPECT_TRUE(args.ends_with("/tovra-0.9.0.deb\n")) << args;
  const std::string resume = read_file(home_ / "resume.json");
  EXPECT_TRUE(resume.starts_with("{\"server_key\":\"" + key_ + "\",\"channel_id\":" + std::to_string(lounge) +
                                 ",\"saved_at\":"))
      << resume;
  // This client is gone from the call...
  EXPECT_TRUE(eventually([&] { return !bot_sees_in_voice(me, lounge); }, 60s));
  // ...and the reopened one comes back into it.
  X11Probe x;
  ASSERT_TRUE(x.ok());
  const auto window = x.wait_for("tovra", "Tovra", 60);
  ASSERT_TRUE(window) << "the client was not reopened";
  EXPECT_TRUE(eventually([&] { return bot_sees_in_voice(me, lounge); }, 90s)) << read_file(home_ / "tovra.log");
  EXPECT_FALSE(fs::exists(home_ / "resume.json"));
  if (std::getenv("TOVRA_TEST_SHOW_LOG")) std::cerr << read_file(home_ / "tovra.log");

  // The reopened client closes like any other.
  const auto pid = child_running(tovra_program());
  ASSERT_TRUE(pid);
  x.close(*window);
  int status = -1;
  const bool ended = eventually([&] { return ::waitpid(*pid, &status, WNOHANG) == *pid; }, 60s);
  EXPECT_TRUE(ended);
  if (ended) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

}  // namespace
}  // namespace tovra::test
