// Calls through the real tovra-server on loopback: three members keeping one
// safety code while sound keeps opening, the way back into the call after
// the server restarts, and the call status.
#include <gtest/gtest.h>

#include <cmath>

#include "desk_devices.h"
#include "engine/call_media.h"
#include "call_people.h"
#include "engine/state/notices.h"

namespace tovra::enginetest {
namespace {

// A steady tone as the microphone.
class ToneMic final : public audio::MicSource {
 public:
  void peek(std::span<float> b) override { fill(b, n_); }
  void read(std::span<float> b) override {
    fill(b, n_);
    n_ += b.size();
  }

 private:
  static void fill(std::span<float> b, std::uint64_t from) {
    for (std::size_t i = 0; i < b.size(); ++i)
      b[i] = 0.2f * std::sin(2.0f * float(M_PI) * 440.0f * float((from + i) % 48'000) / 48'000.0f);
  }
  std::uint64_t n_ = 0;
};

// Settings under which a steady tone is always sent: a fixed gate, nothing
// that adapts to it.
void tone_settings(Engine& e) {
  Settings s = e.record()->state.read()->settings;
  s.vad_auto = false;
  s.vad_threshold_db = -45.0f;
  s.echo_cancellation = false;
  s.auto_gain = false;
  s.noise_suppression = NoiseSuppression::Off;
  e.apply_settings(s);
}

EngineOptions tone_options(TempDir& tmp) {
  auto o = TwoPeople::options(tmp);
  o.mic_source = [](const Settings&) { return audio::AudioDevices{std::make_unique<ToneMic>(), audio::OffChoice{}}; };
  return o;
}

std::uint16_t epoch_of(const Engine& e) {
  std::lock_guard l(e.record()->call_mu);
  return e.record()->call ? e.record()->call->keys->lock()->epoch() : 0;
}

bool connected(const Engine& e, const std::string& key) { return is(status_of(e, key), state::ConnState::Connected); }

// Sound from a member keeps arriving and opening at `listener`. A key
// change can cost a few packets: the sender switches 300 ms after it wraps
// the new key, and a listener that gets the key later than that (or joined
// after the key in use was made) can't open what was sealed in between.
// More than half a second of them would be a fault.
constexpr std::uint64_t kKeyChangeLoss = 25;

void keeps_hearing(const Engine& listener) {
  const auto before = *view_of(listener);
  EXPECT_TRUE(eventually([&] {
    auto v = view_of(listener);
    return v && v->audio_received > before.audio_received + 20;
  })) << "no more sound";
  EXPECT_LE(view_of(listener)->undecryptable, before.undecryptable + kKeyChangeLoss);
}

TEST(VoiceCall, ThreeMembersShareOneSafetyCodeAndKeepHearing) {
  ServerProcess server;
  TempDir ta, tb, tc;
  Engine a = start_engine(tone_options(ta));
  Engine b = start_engine(silent_options(tb));
  Engine c = start_engine(silent_options(tc));
  auto key = a.join(server.owner_link());
  ASSERT_TRUE(key.ok()) << key.message();
  ASSERT_TRUE(b.join(server.invite_link()).ok());
  ASSERT_TRUE(c.join(server.invite_link()).ok());
  for (Engine* e : {&a, &b, &c}) ASSERT_TRUE(eventually([&] { return connected(*e, *key); }));
  tone_settings(a);
  const auto room = lounge(a, *key);

  // B first: A's sound is then always sealed under keys B holds.
  b.join_voice(*key, room);
  // The target is there from the join's start, before the call is.
  EXPECT_EQ(b.record()->state.read()->voice_target, std::pair(*key, room));
  ASSERT_TRUE(eventually([&] { return view_of(b).has_value(); }));
  a.join_voice(*key, room);
  auto secured_pair = [&] {
    auto va = view_of(a), vb = view_of(b);
    return va && vb && va->secured && vb->secured && va->safety_code == vb->safety_code &&
           vb->audio_received > 0;
  };
  ASSERT_TRUE(eventually(secured_pair));
  EXPECT_EQ(view_of(a)->safety_code.size(), 29u);
  keeps_hearing(b);
  EXPECT_LE(view_of(b)->undecryptable, kKeyChangeLoss);
  const auto two_code = view_of(a)->safety_code;

  // A third member: new call keys all round, one code for all three.
  const auto epoch_before = epoch_of(a);
  c.join_voice(*key, room);
  ASSERT_TRUE(eventually([&] {
    auto va = view_of(a), vb = view_of(b), vc = view_of(c);
    return va && vb && vc && va->secured && vb->secured && vc->secured && va->safety_code == vb->safety_code &&
           vb->safety_code == vc->safety_code && va->safety_code != two_code;
  }));
  EXPECT_TRUE(eventually([&] { return epoch_of(a) != epoch_before; }));
  keeps_hearing(b);
  std::this_thread::sleep_for(400ms);  // the new keys have taken over
  keeps_hearing(c);

  // It leaves: A's key changes again, the code is the pair's again.
  const auto epoch_three = epoch_of(a);
  c.leave_voice();
  EXPECT_FALSE(view_of(c).has_value());
  EXPECT_FALSE(c.record()->state.read()->voice_target.has_value());
  ASSERT_TRUE(eventually([&] {
    auto va = view_of(a), vb = view_of(b);
    return va && vb && va->safety_code == two_code && vb->safety_code == two_code && epoch_of(a) != epoch_three;
  }));
  keeps_hearing(b);
}

TEST(VoiceCall, BackIntoTheCallAfterTheServerRestarts) {
  ServerProcess server;
  TempDir ta;
  Engine a = start_engine(silent_options(ta));
  auto key = a.join(server.owner_link());
  ASSERT_TRUE(key.ok()) << key.message();
  ASSERT_TRUE(eventually([&] { return connected(a, *key); }));
  const auto room = lounge(a, *key);
  auto& shared = *a.record();
  auto rejoin = [&] { return shared.state.read()->rejoin; };
  auto restart_until_lost = [&] {
    server.stop();
    ASSERT_TRUE(eventually([&] { return rejoin().has_value() && !view_of(a); }));
    EXPECT_FALSE(shared.state.read()->voice_target.has_value());
  };

  a.join_voice(*key, room);
  ASSERT_TRUE(eventually([&] { return view_of(a).has_value(); }));

  // Lost, then back within 180 s: the same channel again.
  restart_until_lost();
  EXPECT_EQ(rejoin()->channel_id, room);
  EXPECT_EQ(threads_named("tovra-audio"), 0);
  server.start(server.port());
  ASSERT_TRUE(eventually([&] {
    auto v = view_of(a);
    return v && v->channel_id == room && !rejoin().has_value();  // the rejoin task clears it once done
  }));

  // Lost for more than 180 s: forgotten at the next login.
  restart_until_lost();
  shared.state.write()->rejoin->lost_at -= std::chrono::seconds(181);
  server.start(server.port());
  ASSERT_TRUE(eventually([&] { return connected(a, *key) && !rejoin().has_value(); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(view_of(a).has_value());

  // Leaving while lost: nothing to get back into.
  a.join_voice(*key, room);
  ASSERT_TRUE(eventually([&] { return view_of(a).has_value(); }));
  restart_until_lost();
  a.leave_voice();
  EXPECT_FALSE(rejoin().has_value());
  server.start(server.port());
  ASSERT_TRUE(eventually([&] { return connected(a, *key); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(view_of(a).has_value());

  // The channel went away meanwhile.
  a.join_voice(*key, room);
  ASSERT_TRUE(eventually([&] { return view_of(a).has_value(); }));
  restart_until_lost();
  shared.state.write()->rejoin->channel_id = 987'654;
  server.start(server.port());
  ASSERT_TRUE(eventually([&] {
    auto st = shared.state.read();
    return std::any_of(st->notices.begin(), st->notices.end(), [](const auto& n) {
      return n.text == "Couldn't get back into voice: the channel is gone";
    });
  }));
  EXPECT_FALSE(rejoin().has_value());
  EXPECT_FALSE(view_of(a).has_value());
}

TEST(CallStatus, StreamFigures) {
  auto stream = [](float jitter, std::size_t queued, std::size_t decoded, int channels) {
    call::StreamSample s;
    s.stats.jitter_ms = jitter;
    s.stats.received = 5;
    s.queued_packets = queued;
    s.decoded_samples = decoded;
    s.channels = channels;
    return s;
  };
  EXPECT_EQ(call::playout_delay_ms(3, 960, 1), 80u);
  EXPECT_EQ(call::playout_delay_ms(3, 960, 2), 70u);
  EXPECT_EQ(call::playout_delay_ms(0, 0, 1), 0u);
  const std::vector<call::StreamSample> two{stream(10.0f, 3, 960, 1), stream(30.0f, 1, 0, 2)};
  auto f = call::stream_figures(two);
  EXPECT_FLOAT_EQ(f.jitter_ms, 20.0f);
  EXPECT_EQ(f.latency_ms, 80u);
  EXPECT_EQ(f.received, 10u);
  auto none = call::stream_figures({});
  EXPECT_EQ(none.jitter_ms, 0.0f);
  EXPECT_EQ(none.latency_ms, 0u);
}

// Each new sound problem of the call is announced once; the status ticker
// and every hold on the call's keys end with the call.
TEST(CallStatus, EachNewSoundProblemIsAnnouncedOnce) {
  auto backend = desk_devices();
  auto script = std::make_shared<VoiceRoomScript>();
  ScriptedServer server(voice_room(script));
  Joined j(server, [&](EngineOptions& o) { o.audio_backend = backend; });
  ASSERT_TRUE(eventually([&] { return is(j.status(), state::ConnState::Connected); }));
  std::vector<std::string> seen;
  auto announced = [&](const std::string& problem) {
    for (auto& n : lib::take_queued_notices()) seen.push_back(std::move(n));
    return std::count(seen.begin(), seen.end(), "Sound problem in the call: " + problem);
  };
  auto problem = [&] {
    auto v = view_of(j.engine);
    return v ? v->problem : std::optional<std::string>("<no call>");
  };
  auto unplug = [&](const std::string& id) {
    backend->edit(id, [](audio::FakeDevice& d) { d.present = false; });
    backend->fail(id, audio::StreamErrorKind::DeviceNotAvailable, "unplugged");
  };

  j.engine.join_voice(j.key, kRoomA);
  ASSERT_TRUE(eventually([&] { return view_of(j.engine).has_value() && backend->live("mic") == 1; }));
  EXPECT_EQ(problem(), std::nullopt);

  // The microphone goes: its problem shows, announced once.
  unplug("mic");
  ASSERT_TRUE(eventually([&] { return problem() && problem()->find("microphone") != std::string::npos; }));
  const auto mic_problem = *problem();
  std::this_thread::sleep_for(500ms);  // a few more refreshes
  EXPECT_EQ(announced(mic_problem), 1);

  // It comes back and the speakers go: their problem is the new one.
  backend->edit("mic", [](audio::FakeDevice& d) { d.present = true; });
  ASSERT_TRUE(eventually([&] { return problem() == std::nullopt; }));
  unplug("spk");
  ASSERT_TRUE(eventually([&] { return problem() && *problem() != mic_problem; }));
  const auto speaker_problem = *problem();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(announced(speaker_problem), 1);
  EXPECT_EQ(announced(mic_problem), 1);

  std::weak_ptr<call::SharedCallKeys> keys;
  {
    std::lock_guard l(j.engine.record()->call_mu);
    keys = j.engine.record()->call->keys;
  }
  EXPECT_EQ(call::refresh_tickers(), 1);
  j.engine.leave_voice();
  EXPECT_TRUE(eventually([&] { return keys.expired(); }));
  EXPECT_TRUE(eventually([] { return call::refresh_tickers() == 0; }));
}

}  // namespace
}  // namespace tovra::enginetest
