// The desktop client's per-frame summaries of the shared state with 20
// servers of 2,000 members and 100 channels each: the unread summary and
// window title, the people list, and the sound cues of a call with 12
// people. Printed in microseconds per frame beside a bare walk over the
// same member maps (the floor of anything that looks at every member).
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "app/sound_cues.h"
#include "app/unread_summary.h"
#include "bench/random_user_id.h"
#include "bench/timing.h"

using namespace tovra;

int main() {
  std::mt19937 rng(7);
  state::SharedState s;
  s.own_id = bench::random_user_id(rng);
  std::vector<std::string> people;
  for (int i = 0; i < 6000; ++i) people.push_back(bench::random_user_id(rng));
  for (int k = 0; k < 20; ++k) {
    state::ServerState server("server-" + std::to_string(k), "Club " + std::to_string(k), "");
    server.status = state::ConnStatus::connected();
    for (int c = 0; c < 100; ++c) {
      Channel ch;
      ch.id = c + 1;
      ch.name = "channel-" + std::to_string(c);
      server.channels.push_back(ch);
      if (c % 7 == 0) server.unread.insert(ch.id);
      if (c % 13 == 0) server.mentions[ch.id] = 2;
    }
    for (int m = 0; m < 2000; ++m) {
      Member mem;
      mem.user_id = people[rng() % people.size()];
      mem.name = "Member " + std::to_string(rng() % 100000);
      mem.online = rng() % 3 == 0;
      server.members.emplace(mem.user_id, mem);
    }
    for (int d = 0; d < 20; ++d) server.dms.push_back(Dm{1000 + d, people[rng() % people.size()], std::nullopt, std::nullopt});
    s.servers.push_back(std::move(server));
  }
  // A call of 12 on the first server, one of them sharing a screen.
  for (std::uint32_t v = 1; v <= 12; ++v) {
    VoiceParticipant p;
    p.session = v;
    p.user_id = people[v];
    p.channel_id = 100;
    if (v == 3) p.tracks.push_back(TrackInfo{2, TrackKind::Screen, 1920, 1080, 30, {1, 5}});
    s.servers[0].voice[v] = p;
  }
  app::VoiceSnapshot snapshot;
  const app::VoiceInputs voice{app::CallIdentity{"server-0", 100, 1}, true, {{3, 2}}, &s.servers};

  const int frames = 200;
  std::string title;
  const double unread = bench::micros_per_call(frames, [&] { title = app::window_title(app::unread_summary(s), "Tovra"); });
  std::size_t n = 0;
  const double people_list = bench::micros_per_call(20, [&] { n += app::known_people(s).size(); });
  std::size_t cues = 0;
  const double sound = bench::micros_per_call(frames, [&] { cues += app::sound_cues(snapshot, voice).size(); });
  std::size_t online = 0;
  const double walk = bench::micros_per_call(frames, [&] {
    for (const auto& server : s.servers)
      for (const auto& [id, m] : server.members) online += m.online;
  });
  std::printf("unread summary + title:   %9.1f us/frame   (title \"%s\")\n", unread, title.c_str());
  std::printf("people list:              %9.1f us/frame   (%zu people a frame)\n", people_list, n / 20);
  std::printf("sound cues (12 in call):  %9.1f us/frame\n", sound);
  std::printf("steps together:           %9.1f us/frame   (bare walk over the 40,000 members: %.1f us)\n",
              unread + people_list + sound, walk);
  std::printf("(%zu cues, %zu members online over all frames)\n", cues, online);
  return 0;
}
