// The desktop client's per-frame summaries of the shared state with 20
// servers of 2,000 members and 100 channels each: the unread summary and
// window title, the people list, and the sound cues of a call with 12
// people. Printed in microseconds per frame beside a bare walk over the
// same member maps (the floor of anything that looks at every member).
// The people list is timed three ways: the first way it was worked out (a
// map of everyone, each name lowered through ICU), worked out afresh as
// the frame does after the engine wrote the state, and taken from the
// frame's cache while nothing was written.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "app/ui/sound_cues.h"
#include "app/ui/unread_summary.h"
#include "bench/random_user_id.h"
#include "bench/timing.h"
#include "engine/state/shared_state.h"

using namespace tovra;

namespace {

// The first people list: a map keyed by user id, then a stable sort on the
// names lowered through ICU.
std::vector<app::KnownPerson> map_people(const state::SharedState& s) {
  std::map<std::string, app::KnownPerson, std::less<>> by_id;
  for (const state::ServerState& server : s.servers) {
    const bool connected = server.status.state == state::ConnState::Connected;
    for (const auto& [id, member] : server.members) {
      if (id == s.own_id) continue;
      auto [it, added] = by_id.try_emplace(id);
      app::KnownPerson& p = it->second;
      if (added) {
        p.user_id = id;
        p.name = server.display_name(id);
      }
      p.servers.push_back(server.key);
      if (member.online && connected) p.online = true;
    }
  }
  std::vector<std::pair<std::string, app::KnownPerson>> keyed;
  keyed.reserve(by_id.size());
  for (auto& [id, p] : by_id) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(p.name.data(), static_cast<int32_t>(p.name.size())));
    std::string lowered;
    u.toLower(icu::Locale::getRoot()).toUTF8String(lowered);
    keyed.emplace_back(std::move(lowered), std::move(p));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.online != b.second.online) return a.second.online;
    return a.first < b.first;
  });
  std::vector<app::KnownPerson> out;
  for (auto& [name, p] : keyed) out.push_back(std::move(p));
  return out;
}

bool same_people(const std::vector<app::KnownPerson>& a, const std::vector<app::KnownPerson>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.user_id == y.user_id && x.name == y.name && x.servers == y.servers && x.online == y.online;
  });
}

}  // namespace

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
  const app::VoiceInputs voice{app::CallIdentity{"server-0", 100, 1}, true, {{3, TrackKind::Screen}}, &s.servers};

  const int frames = 200;
  std::string title;
  const double unread = bench::micros_per_call(frames, [&] { title = app::window_title(app::unread_summary(s), "Tovra"); });
  std::size_t n = 0;
  const double people_before = bench::micros_per_call(20, [&] { n += map_people(s).size(); });
  const double people_afresh = bench::micros_per_call(20, [&] { n += app::known_people(s).size(); });
  if (!same_people(map_people(s), app::known_people(s))) {
    std::printf("the people lists differ\n");
    return 1;
  }
  std::size_t cues = 0;
  const double sound = bench::micros_per_call(frames, [&] { cues += app::sound_cues(snapshot, voice).size(); });
  std::size_t online = 0;
  const double walk = bench::micros_per_call(frames, [&] {
    for (const auto& server : s.servers)
      for (const auto& [id, m] : server.members) online += m.online;
  });
  // The frame's cache over the engine's lock: one write, then frames that
  // find nothing written.
  state::SharedStateLock lock(std::move(s));
  app::KnownPeopleCache cache;
  { auto w = lock.write(); }
  const double people_miss = bench::micros_per_call(1, [&] {
    auto r = lock.read();
    n += cache.get(*r, lock.generation()).size();
  });
  const double people_cached = bench::micros_per_call(frames, [&] {
    auto r = lock.read();
    n += cache.get(*r, lock.generation()).size();
  });

  std::printf("unread summary + title:   %9.1f us/frame   (title \"%s\")\n", unread, title.c_str());
  std::printf("people list, before:      %9.1f us/frame   (%zu people; a map of everyone, names lowered through ICU)\n",
              people_before, n / (40 + 1 + frames));
  std::printf("people list, afresh:      %9.1f us/frame   (one hash lookup per member; as after the engine wrote the state)\n",
              people_afresh);
  std::printf("people list, cached:      %9.1f us/frame   (nothing written since the last frame; %.1f us after a write)\n",
              people_cached, people_miss);
  std::printf("sound cues (12 in call):  %9.1f us/frame\n", sound);
  std::printf("steps together:           %9.1f us/frame afresh, %.1f cached, %.1f before\n",
              unread + people_afresh + sound, unread + people_cached + sound, unread + people_before + sound);
  std::printf("bare walk over the 40,000 members: %.1f us/frame\n", walk);
  std::printf("(%zu cues, %zu members online over all frames)\n", cues, online);
  return 0;
}
