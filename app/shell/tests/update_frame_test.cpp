// The frame's reactions to the update state over the fake engine: a release
// is announced once per version; a stored package is installed after
// resume.json is written, and the client quits having let go of its
// instance lock before the engine shuts down; a failed download or install
// becomes "Update failed: ..." and the offer comes back.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/fixture/fake_engine.h"
#include "app/testing/headless.h"
#include "app/testing/test_util.h"
#include "app/shell/update_frame.h"
#include "app/update/update_install.h"
#include "proto/crypto/digest.h"
#include "app/testing/fake_window.h"

namespace tovra::test {
namespace {
namespace fs = std::filesystem;
using namespace app;

// "k1" comes first on purpose: the resume test relies on the first server being selected. Its
// voice channel 5 is the call that gets saved.
const std::string kServers =
    R"({"servers": [{"key": "k1", "name": "One", "status": "connected",
                     "channels": [{"id": 5, "kind": "voice", "name": "Lounge"}]},
                    {"key": "k2", "name": "Two", "status": "connected"}]})";

// Everything but the version is fixed, so two manifests made for the same version compare equal.
update::Manifest manifest(std::string version) {
  update::Manifest m;
  m.version = std::move(version);
  m.linux_deb = update::Asset{"http://127.0.0.1:9/p.deb", "ab", 10};
  return m;
}

// Tests play the updater's part: they put a state into the shared handle with set(), run frame(),
// and then look at the hooks' record, the notices and the state left behind.
class UpdateFrame : public Headless {
 protected:
  // Some tests call this twice. Engine and App are replaced, while the folder, the update handle,
  // `events_` and `install_` carry over.
  void start(const std::string& fixture = kServers) {
    engine_ = FakeEngine::from_json(fixture, dir_.path()).value();
    update::FrameHooks hooks;
    // Succeeds unless a test has set `install_`. The event and the resume.json check are recorded
    // first, so they hold for failing installs too.
    hooks.install = [this](const fs::path& p, std::string_view sha) -> Result<void> {
      events_.push_back("install " + p.string() + " " + std::string(sha));
      // What was on disk when the package manager was asked.
      resume_at_install_ = fs::exists(dir_.path() / "resume.json");
      if (install_) return install_(p, sha);
      return {};
    };
    // Counts the engine's shutdown calls at the moment of release: 0 means the lock went first.
    hooks.release_instance_lock = [this] {
      events_.push_back("release lock");
      const auto c = engine_->calls();
      lock_released_before_shutdown_ = std::count(c.begin(), c.end(), "shutdown") == 0;
    };
    hooks.quit = [this] {
      events_.push_back("quit");
      // The engine was shut down before.
      const auto c = engine_->calls();
      // Exactly one shutdown must have been recorded, so a missing or repeated one fails the test.
      shut_down_before_quit_ = std::count(c.begin(), c.end(), "shutdown") == 1;
    };
    // Without a delay, install, lock release and quit all fit in the single frame the test runs.
    hooks.quit_delay = std::chrono::milliseconds(0);
    AppStart s{dir_.path(), AppClock::now(), std::nullopt, "Tovra", handle_};
    s.update_step = update::frame_step(std::move(hooks));
    app_ = std::make_unique<App>(engine_, std::move(s));
  }
  // The state is shared through the handle, so it is replaced under the handle's mutex.
  void set(update::UpdateState st) {
    std::lock_guard lock(handle_.shared->mu);
    handle_.shared->state = std::move(st);
  }
  update::UpdateState state() { return update::snapshot(handle_); }
  // Dear ImGui needs each NewFrame closed before the next one, so every call runs a whole frame,
  // with the draw record bracketing the App's part.
  void frame() {
    ImGui::NewFrame();
    DrawRecord::begin_frame();
    app_->update(window_);
    DrawRecord::end_frame();
    ImGui::Render();
  }
  std::vector<std::pair<std::string, bool>> notices() {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& n : engine_->shared().read()->notices) out.emplace_back(n.text, n.error);
    return out;
  }

  TempDir dir_;
  update::UpdateHandle handle_;
  std::shared_ptr<FakeEngine> engine_;
  std::unique_ptr<App> app_;
  FakeWindow window_;
  std::vector<std::string> events_;
  std::function<Result<void>(const fs::path&, std::string_view)> install_;
  // These start false and are set only inside the hooks, so a hook that never runs fails the
  // expectation as well.
  bool resume_at_install_ = false;
  bool shut_down_before_quit_ = false;
  bool lock_released_before_shutdown_ = false;
};

using Notices = std::vector<std::pair<std::string, bool>>;

TEST_F(UpdateFrame, EachReleaseIsAnnouncedOnce) {
  start();
  frame();
  EXPECT_TRUE(notices().empty());
  set(update::Available{manifest("0.7.0")});
  frame();
  frame();
  // A later check finds the same release again.
  set(update::Available{manifest("0.7.0")});
  frame();
  const std::string out070 = "Tovra 0.7.0 is out. Click the green arrow at the top left to update.";
  EXPECT_EQ(notices(), (Notices{{out070, false}}));
  set(update::Available{manifest("0.8.0")});
  frame();
  EXPECT_EQ(notices(), (Notices{{out070, false},
                                {"Tovra 0.8.0 is out. Click the green arrow at the top left to update.", false}}));
  // Announcing a release calls none of the hooks.
  EXPECT_TRUE(events_.empty());
}

TEST_F(UpdateFrame, FailedDownloadShowsTheTextAndOffersAgain) {
  start();
  set(update::Failed{"the download broke off: timeout"});
  frame();
  // Nothing was offered in this run: back to Idle.
  EXPECT_TRUE(std::holds_alternative<update::Idle>(state()));
  EXPECT_EQ(notices(), (Notices{{"Update failed: the download broke off: timeout", true}}));

  set(update::Available{manifest("0.7.0")});
  frame();
  set(update::Failed{"couldn't start the download"});
  frame();
  // Kept in a local because get_if returns a pointer into it; a temporary would be gone by the
  // next line.
  const update::UpdateState now = state();
  const auto* a = std::get_if<update::Available>(&now);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->manifest, manifest("0.7.0"));
  frame();  // the offer returning is not announced again
  EXPECT_EQ(notices().back(), (std::pair<std::string, bool>{"Update failed: couldn't start the download", true}));
  // The three are the first failure, the announcement of 0.7.0 and the second failure.
  EXPECT_EQ(notices().size(), 3u);
}

TEST_F(UpdateFrame, ReadyPackageIsInstalledAfterSavingTheCallThenTheClientQuits) {
  start();
  {
    // The inner scope ends the write access before frame() reads the same shared state.
    auto w = engine_->shared().write();
    w->voice = state::VoiceView{};
    w->voice->server = "k1";
    w->voice->channel_id = 5;
  }
  set(update::Available{manifest("0.7.0")});
  frame();
  set(update::Ready{"/tmp/x/tovra-0.7.0.deb", "ab"});
  frame();
  EXPECT_EQ(events_, (std::vector<std::string>{"install /tmp/x/tovra-0.7.0.deb ab", "release lock", "quit"}));
  EXPECT_TRUE(resume_at_install_);
  EXPECT_TRUE(lock_released_before_shutdown_);
  EXPECT_TRUE(shut_down_before_quit_);
  const std::string saved = read_file(dir_.path() / "resume.json");
  // Compares only up to "saved_at", because the time after it differs with every run.
  EXPECT_TRUE(saved.starts_with(R"({"server_key":"k1","channel_id":5,"saved_at":)")) << saved;
}

TEST_F(UpdateFrame, ButtonInTheRailAsksForFramesWhileDownloading) {
  using Clock = RepaintSignal::Clock;
  start();
  set(update::Downloading{1, 4});
  // Drops earlier repaint requests, so the deadline measured below comes from this frame alone.
  window_.signal.clear();
  DrawRecord::set_enabled(true);
  frame();
  DrawRecord::set_enabled(false);
  EXPECT_LE(window_.signal.deadline(), Clock::now() + std::chrono::milliseconds(200));
  // The button sits in the rail, under the home button's separator.
  const auto& items = DrawRecord::last_frame();
  // Downloading{1, 4} is one part of four, so the button reads "25%".
  const auto it = std::find_if(items.begin(), items.end(), [](const DrawnItem& d) { return d.text == "25%"; });
  ASSERT_NE(it, items.end());
  const auto sep = std::find_if(items.begin(), items.end(), [](const DrawnItem& d) { return d.text == "rail:separator"; });
  ASSERT_NE(sep, items.end());
  EXPECT_LT(it->max.x, 72);
  EXPECT_GT(it->min.y, sep->max.y);

  // Nothing under way: the frame's own 250 ms.
  set(update::Idle{});
  window_.signal.clear();
  // Taken before the frame, so a deadline 250 ms from within it lies beyond `before` + 200 ms. A
  // leftover 200 ms download request would be hard to mistake for it.
  const Clock::time_point before = Clock::now();
  frame();
  EXPECT_GT(window_.signal.deadline(), before + std::chrono::milliseconds(200));
}

TEST_F(UpdateFrame, ResumeNamesTheSelectedServerOrNothing) {
  start();
  frame();  // selects the first server
  ASSERT_EQ(app_->nav().selected_server, "k1");
  // A refused install keeps the client running, and shows that resume.json is written before the
  // outcome is known. With no call under way, the channel is null.
  install_ = [](const fs::path&, std::string_view) -> Result<void> { return make_error("no"); };
  set(update::Ready{"/p.deb", "ab"});
  frame();
  EXPECT_TRUE(read_file(dir_.path() / "resume.json").starts_with(R"({"server_key":"k1","channel_id":null,"saved_at":)"));

  // Removed so that the second half can tell whether a new file is written. With no servers there
  // is nothing to select, hence nothing to resume.
  fs::remove(dir_.path() / "resume.json");
  start("{}");
  frame();
  set(update::Ready{"/p.deb", "ab"});
  frame();
  EXPECT_FALSE(fs::exists(dir_.path() / "resume.json"));
}

TEST_F(UpdateFrame, FailedInstallShowsThePartsTextAndOffersAgain) {
  // The real installer with no pkexec anywhere on PATH, and with one that
  // refuses.
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  write_file(dir_.path() / "tovra-0.7.0.deb", "package");
  // Computed from the bytes just written, so a digest mismatch can't be what makes the install
  // fail.
  const std::string sha = crypto::digest_hex(crypto::ByteView(std::string("package")));
  install_ = [](const fs::path& p, std::string_view s) { return update::install(p, s); };
  struct Case {
    bool pkexec;
    std::string expected;
  };
  // The order matters: the second case puts a pkexec into the same folder and leaves it there, so
  // the case without one has to run first.
  for (const Case& c : {Case{false, std::string(update::kNoPkexec) + "No such file or directory"},
                        Case{true, std::string(update::kNotInstalled)}}) {
    if (c.pkexec) {
      // Works with PATH reduced to this folder, as the shell is named by its full path and exit is
      // built in.
      write_file(bin / "pkexec", "#!/bin/sh\nexit 1\n");
      fs::permissions(bin / "pkexec", fs::perms::owner_all);
    }
    ::setenv("PATH", bin.string().c_str(), 1);
    // A fresh App and engine for each case, so the last notice belongs to this case.
    start();
    set(update::Available{manifest("0.7.0")});
    frame();
    set(update::Ready{dir_.path() / "tovra-0.7.0.deb", sha});
    frame();
    ::setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(notices().back(), (std::pair<std::string, bool>{"Update failed: " + c.expected, true}));
    const update::UpdateState now = state();
  const auto* a = std::get_if<update::Available>(&now);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->manifest.version, "0.7.0");
    // `events_` isn't cleared between cases, so this covers the earlier ones too. A failed install
    // must leave both client and engine running.
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "quit"), 0);
    const auto calls = engine_->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "shutdown"), 0);
  }
}

}  // namespace
}  // namespace tovra::test
