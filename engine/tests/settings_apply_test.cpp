// Applying settings: what is saved, and which changes restart the audio.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "engine/settings_apply.h"
#include "engine_fixture.h"

namespace tovra::enginetest {
namespace {

// Every row starts from default settings, applies one change and says whether the running audio
// has to restart for it. A new setting needs a row here, whichever way it falls.
TEST(SettingsApply, RestartTable) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
    bool restart;
  };
  // The two float fields are compared with a tolerance, so rows sit on both sides of it: a
  // threshold of -50.005 counts as unchanged but -50.02 restarts, and a gain step of 0.0005 passes
  // but 0.002 restarts. The last three rows differ from the defaults and still need no restart.
  const std::vector<Case> cases = {
      {"nothing", [](Settings&) {}, false},
      {"vad -50.005", [](Settings& s) { s.vad_threshold_db = -50.005f; }, false},
      {"vad -50.02", [](Settings& s) { s.vad_threshold_db = -50.02f; }, true},
      {"gain +0.0005", [](Settings& s) { s.input_gain += 0.0005f; }, false},
      {"gain +0.002", [](Settings& s) { s.input_gain += 0.002f; }, true},
      {"ptt key", [](Settings& s) { s.ptt_key = "F8"; }, true},
      {"ptt release", [](Settings& s) { s.ptt_release_ms = 300; }, true},
      {"input device", [](Settings& s) { s.input_device = "hw:1"; }, true},
      {"output device", [](Settings& s) { s.output_device = "hw:2"; }, true},
      {"noise", [](Settings& s) { s.noise_suppression = NoiseSuppression::Isolation; }, true},
      {"echo", [](Settings& s) { s.echo_cancellation = false; }, true},
      {"gain control", [](Settings& s) { s.auto_gain = false; }, true},
      {"bitrate", [](Settings& s) { s.voice_bitrate_kbps = 32; }, true},
      {"input mode", [](Settings& s) { s.input_mode = InputMode::PushToTalk; }, true},
      {"vad auto", [](Settings& s) { s.vad_auto = false; }, true},
      {"sound volume", [](Settings& s) { s.sound_volume = 0.2f; }, false},
      {"output volume", [](Settings& s) { s.output_volume = 0.5f; }, false},
      {"voice priority", [](Settings& s) { s.voice_priority = false; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings after;
    c.change(after);
    EXPECT_EQ(lib::audio_restart_needed(Settings{}, after), c.restart);
    // The answer must not depend on which side is the old settings, so the pair is also checked
    // swapped.
    EXPECT_EQ(lib::audio_restart_needed(after, Settings{}), c.restart);
  }
}

TEST(SettingsApply, EqualSettingsSaveNothing) {
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  const auto path = tmp.path() / "config.json";
  // Defaults equal what a fresh folder starts with, so applying them must not even create the
  // file.
  e.apply_settings(Settings{});
  EXPECT_FALSE(std::filesystem::exists(path));

  Settings s;
  s.sound_volume = 0.2f;
  s.voice_priority = false;
  e.apply_settings(s);
  EXPECT_EQ(Config::load(tmp.path()).settings, s);
  EXPECT_EQ(e.record()->state.read()->settings, s);

  // These are asserts because two failed calls would leave both structs zeroed, and the equal
  // inode numbers would then pass for an unchanged file.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  e.apply_settings(s);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // a save replaces the file
}

}  // namespace
}  // namespace tovra::enginetest
