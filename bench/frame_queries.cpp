// One interface frame's queries of the client's shared state on a server of
// 5,000 members and 50 roles: display_name and member_color for 500 visible
// messages and mentions_me on 100 new messages of 200 characters. Printed in
// microseconds per frame beside as many bare std::map finds by user id in
// the same run (the floor any lookup-by-id design pays). Goal: well under
// 1 ms per frame.
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/random_user_id.h"
#include "engine/state/server_state.h"

using namespace tovra;
using Clock = std::chrono::steady_clock;

namespace {

// 200 characters of chat with a few mentions that do not name the reader.
std::string message_text(std::mt19937& rng) {
  static const char* words[] = {"hello", "@bob", "the", "build", "is", "green", "(@crew)", "again", "caf\xc3\xa9",
                                "Stra\xc3\x9f" "e", "ok", "@everyone?", "thanks", "see", "you", "soon"};
  std::string t;
  while (t.size() < 200) {
    t += words[rng() % std::size(words)];
    t += ' ';
  }
  t.resize(200);
  while (!t.empty() && (static_cast<unsigned char>(t.back()) & 0xC0) == 0x80) t.pop_back();
  return t;
}

template <class F>
double micros_per_frame(int frames, F&& frame) {
  frame();  // warm up
  auto start = Clock::now();
  for (int i = 0; i < frames; ++i) frame();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / frames;
}

}  // namespace

int main() {
  std::mt19937 rng(7);
  state::ServerState server("key", "Bench", "host:7766");
  for (int r = 0; r < 50; ++r) {
    RoleDef role;
    role.id = r + 1;
    role.name = fmt::format("Role {}", r);
    role.position = 100 - r;
    role.perms = r % 10 == 0 ? 0x40 : 0x01;
    role.color = r % 3 == 0 ? 0 : 0x100000u * static_cast<unsigned>(r);
    server.roles.push_back(role);
  }
  std::vector<std::string> ids;
  std::map<std::string, Member> bare;
  for (int i = 0; i < 5000; ++i) {
    Member m;
    m.user_id = bench::random_user_id(rng);
    m.name = fmt::format("Member {}", i);
    for (int k = 0; k < 3; ++k) m.roles.push_back(static_cast<std::int64_t>(rng() % 50 + 1));
    ids.push_back(m.user_id);
    bare.emplace(m.user_id, m);
    server.members.emplace(m.user_id, std::move(m));
  }
  server.me = server.members.begin()->second;
  server.me->name = "Reader";

  std::vector<std::string> authors;
  for (int i = 0; i < 500; ++i) authors.push_back(ids[rng() % ids.size()]);
  std::vector<std::string> texts;
  for (int i = 0; i < 100; ++i) texts.push_back(message_text(rng));

  const int frames = 2000;
  std::size_t sink = 0;

  const double queries = micros_per_frame(frames, [&] {
    for (const std::string& a : authors) {
      sink += server.display_name(a).size();
      sink += server.member_color(a).value_or(0);
    }
    for (int i = 0; i < 100; ++i) sink += server.mentions_me(authors[i], texts[i]) ? 1 : 0;
  });
  const double names_only = micros_per_frame(frames, [&] {
    for (const std::string& a : authors) {
      sink += server.display_name(a).size();
      sink += server.member_color(a).value_or(0);
    }
  });
  const double mentions_only = micros_per_frame(frames, [&] {
    for (int i = 0; i < 100; ++i) sink += server.mentions_me(authors[i], texts[i]) ? 1 : 0;
  });
  // As many finds as the frame makes lookups by id: two per visible message,
  // and for each mention test the reader and the author.
  const double map_finds = micros_per_frame(frames, [&] {
    for (const std::string& a : authors) {
      sink += bare.find(a)->second.name.size();
      sink += bare.find(a)->second.roles.size();
    }
    for (int i = 0; i < 100; ++i) {
      sink += bare.find(server.me->user_id)->second.name.size();
      sink += bare.find(authors[i])->second.roles.size();
    }
  });

  std::printf("frame of a 5,000-member, 50-role server (%d frames)\n", frames);
  std::printf("  whole frame's queries:                 %8.1f us/frame\n", queries);
  std::printf("    display_name + member_color x 500:   %8.1f us\n", names_only);
  std::printf("    mentions_me x 100 (200 chars):       %8.1f us\n", mentions_only);
  std::printf("  bare std::map finds x 1,200:           %8.1f us/frame\n", map_finds);
  std::printf("  goal: well under 1000 us/frame -> %s\n", queries < 1000 ? "met" : "NOT met");
  return sink == 42 ? 1 : 0;
}
