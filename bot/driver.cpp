#include "bot/driver.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bot/home.h"
#include "bot/isolation_check.h"
#include "bot/tone_source.h"
#include "engine/call/frame_registry.h"
#include "engine/engine.h"

namespace tovra::bot {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPoll = 100ms;
constexpr auto kConnectLimit = 20s;
constexpr auto kDmLimit = 10s;
constexpr auto kLoopPause = 500ms;
constexpr auto kVoiceLimit = 10s;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Sleeps `seconds` (finite, not negative: the options reader sees to it).
// Anything beyond about thirty years is as good as forever.
void sleep_seconds(float seconds) {
  if (!(seconds > 0.0f)) return;
  std::this_thread::sleep_for(std::chrono::duration<double>(std::min<double>(seconds, 1e9)));
}

// Now plus `seconds`, or the latest time the clock holds when that is beyond it.
Clock::time_point deadline_after(std::uint64_t seconds) {
  const auto now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  if (seconds >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
  return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// Step 7: the server's status, looked at every 100 ms.
Status wait_connected(Engine& engine, const std::string& key, const Options& o, const Print& print) {
  const auto start = Clock::now();
  for (;;) {
    std::optional<state::ConnStatus> status;
    {
      auto st = engine.shared().read();
      if (const auto* s = st->find_server(key)) status = s->status;
    }
    if (status && status->state == state::ConnState::Connected) {
      print(fmt::format("{}: connected", o.name));
      return {};
    }
    if (status && status->state == state::ConnState::Failed)
      return make_error(fmt::format("couldn't join: {}", status->error));
    if (Clock::now() - start > kConnectLimit) return make_error("timed out connecting");
    std::this_thread::sleep_for(kPoll);
  }
}

// Why the server ended the bot's membership (a kick or a ban: the engine
// then stops reconnecting and keeps the server's words), or none.
std::optional<std::string> removal(Engine& engine, const std::string& key) {
  auto st = engine.shared().read();
  const auto* s = st->find_server(key);
  if (s && s->status.state == state::ConnState::Failed) return s->status.error;
  return std::nullopt;
}

// The text channel named `name` (ASCII case ignored, the server's order),
// else the voice channel of that name.
std::optional<std::int64_t> find_channel(Engine& engine, const std::string& key, std::string_view name) {
  auto st = engine.shared().read();
  const auto* s = st->find_server(key);
  if (!s) return std::nullopt;
  for (ChannelKind kind : {ChannelKind::Text, ChannelKind::Voice})
    for (const auto& c : s->channels)
      if (c.kind == kind && equal_ignoring_ascii_case(c.name, name)) return c.id;
  return std::nullopt;
}

// The first member (in user-id order) whose display name equals `name`
// ignoring ASCII case.
std::optional<std::string> find_member(Engine& engine, const std::string& key, std::string_view name) {
  auto st = engine.shared().read();
  const auto* s = st->find_server(key);
  if (!s) return std::nullopt;
  for (const auto& [id, m] : s->members)
    if (equal_ignoring_ascii_case(m.name, name)) return id;
  return std::nullopt;
}

// Step 8 with --dm: opens the conversation and waits up to 10 s for the
// engine to announce it.
Result<std::int64_t> open_dm(Engine& engine, const std::string& key, const std::string& who) {
  auto user = find_member(engine, key, who);
  if (!user) return make_error(fmt::format("nobody called {} here", who));
  engine.open_dm(key, *user);
  const auto start = Clock::now();
  for (;;) {
    std::optional<std::pair<std::string, std::int64_t>> opened;
    {
      opened = engine.take_dm_to_open();
    }
    if (opened) return opened->second;
    if (Clock::now() - start > kDmLimit) return make_error(fmt::format("couldn't open a direct message with {}", who));
    std::this_thread::sleep_for(kPoll);
  }
}

// Step 9: hands each message to the engine, in order.
void post_messages(Engine& engine, const std::string& key, std::int64_t channel, const Options& o,
                   const Print& print) {
  sleep_seconds(o.wait);
  for (const auto& text : o.say) {
    engine.send_message(key, channel, text, std::nullopt, {});
    print(fmt::format("{}: said {}", o.name, text));
    sleep_seconds(o.gap);
  }
}

// Step 10: the voice channel named `name` (ASCII case ignored, first match).
std::optional<std::int64_t> find_voice_channel(Engine& engine, const std::string& key, std::string_view name) {
  auto st = engine.shared().read();
  const auto* s = st->find_server(key);
  if (!s) return std::nullopt;
  for (const auto& c : s->channels)
    if (c.kind == ChannelKind::Voice && equal_ignoring_ascii_case(c.name, name)) return c.id;
  return std::nullopt;
}

bool in_call(Engine& engine) { return engine.shared().read()->voice.has_value(); }

// Step 12: the other participants of the call's channel who publish a
// screen; none without a call.
std::vector<std::uint32_t> screen_publishers(Engine& engine, const std::string& key) {
  std::vector<std::uint32_t> out;
  auto st = engine.shared().read();
  if (!st->voice || st->voice->server != key) return out;
  const auto* s = st->find_server(key);
  if (!s) return out;
  for (const auto& [session, p] : s->voice) {
    if (session == st->voice->session || p.channel_id != st->voice->channel_id) continue;
    if (std::any_of(p.tracks.begin(), p.tracks.end(), [](const TrackInfo& t) { return t.kind == TrackKind::Screen; }))
      out.push_back(session);
  }
  return out;
}

// Watches every new screen publisher (never dropping one) and, every 3 s,
// reports the newest picture of each watched screen.
class ScreenWatch {
 public:
  ScreenWatch(const Options& o, const Print& print) : o_(o), print_(print) {}

  void pass(Engine& engine, const std::string& key) {
    for (auto session : screen_publishers(engine, key)) {
      if (!watched_.insert(session).second) continue;
      print_(fmt::format("{}: watching screen share from session {}", o_.name, session));
      engine.set_track_wanted(session, TrackKind::Screen, true);
    }
    if (Clock::now() - last_report_ <= kReportGap) return;
    last_report_ = Clock::now();
    for (auto session : watched_) {
      auto frame = engine.remote_video_frame(session, TrackKind::Screen);
      if (frame)
        print_(fmt::format("{}: screen from {}: {}x{} (frame #{})", o_.name, session, frame->width, frame->height,
                           frame->serial));
    }
  }

 private:
  static constexpr std::chrono::seconds kReportGap{3};
  const Options& o_;
  const Print& print_;
  std::set<std::uint32_t> watched_;
  Clock::time_point last_report_ = Clock::now();
};

}  // namespace

Settings bot_settings(const Options& o) {
  Settings s = Settings::defaults();
  s.camera_device = "test:camera";
  s.vad_auto = false;
  s.vad_threshold_db = -45.0f;
  s.echo_cancellation = false;
  s.auto_gain = false;
  s.noise_suppression = NoiseSuppression::Off;
  s.share_audio = !o.no_sound;
  return s;
}

Status force_config(const std::filesystem::path& home, const Options& o) {
  Config config = Config::load(home);
  config.display_name = o.name;
  config.settings = bot_settings(o);
  return Config::save(home, config);
}

Status run(const Options& o, const Print& print, const Hooks& hooks) {
  if (o.check_isolation) return check_isolation(print);
  if (!o.join) return make_error("--join <invite link> is required");
  auto home = make_home(temp_root() / home_folder_name(o.name));
  if (!home) return home.error();
  if (auto st = force_config(*home, o); !st) return st;

  EngineOptions eo;
  eo.data_folder = *home;
  eo.repaint = [] {};
  eo.push_to_talk = false;
  // The bot's microphone is its tone; it plays no event sounds.
  eo.mic_source = tone_source_factory(o.tone, o.quiet);
  if (hooks.engine_options) hooks.engine_options(eo);
  auto started = Engine::start(std::move(eo));
  if (!started) return started.error();
  Engine& engine = *started;

  auto key = engine.join(*o.join);
  if (!key) return key.error();
  if (auto st = wait_connected(engine, *key, o, print); !st) return st;

  std::optional<std::int64_t> target;
  if (o.dm) {
    auto dm = open_dm(engine, *key, *o.dm);
    if (!dm) return dm.error();
    target = *dm;
  } else {
    target = find_channel(engine, *key, o.channel);
  }
  if (target) post_messages(engine, *key, *target, o, print);

  // Step 10: the in-voice line once a call shows; a warning after 10 s
  // without one, and the line whenever it comes.
  bool voice_line_due = false;
  if (o.voice) {
    auto channel = find_voice_channel(engine, *key, *o.voice);
    if (!channel) return make_error(fmt::format("no voice channel named {}", *o.voice));
    engine.join_voice(*key, *channel);
    voice_line_due = true;
    const auto start = Clock::now();
    while (!in_call(engine) && Clock::now() - start < kVoiceLimit) std::this_thread::sleep_for(kPoll);
    if (!in_call(engine) && hooks.warn) hooks.warn(fmt::format("Warning: not in voice channel {} yet", *o.voice));
  }
  auto print_voice_line = [&] {
    if (voice_line_due && in_call(engine)) {
      print(fmt::format("{}: in voice channel {}", o.name, *o.voice));
      voice_line_due = false;
    }
  };
  print_voice_line();
  if (o.voice) {
    if (o.camera) engine.start_camera();
    if (o.screen) engine.start_screen_share("test:pattern");
  }

  ScreenWatch watch(o, print);
  std::optional<Clock::time_point> deadline;
  if (o.seconds) deadline = deadline_after(*o.seconds);
  for (;;) {
    std::this_thread::sleep_for(kLoopPause);
    print_voice_line();
    if (o.watch) watch.pass(engine, *key);
    if (hooks.each_pass) hooks.each_pass(engine);
    // Removed from the community: nothing left to do there.
    if (auto why = removal(engine, *key)) {
      engine.shutdown();
      return make_error(*why);
    }
    if (deadline && Clock::now() > *deadline) {
      // Leaves the call (voice_leave queued); the engine's drop at the end
      // of this scope then waits at most 2 s for the sessions to deliver
      // what is queued and say "bye".
      engine.shutdown();
      return {};
    }
  }
}

}  // namespace tovra::bot
