#pragma once
// Two people on one real tovra-server: A joined by the owner link, B by the
// invite link, each with an engine in a data folder of its own.
#include <functional>
#include <optional>
#include <string>

#include "engine_fixture.h"

namespace tovra::enginetest {

// Two people on one real server: A the owner, B a member.
struct TwoPeople {
  ServerProcess server;
  TempDir tmp_a, tmp_b;
  Engine a = start_engine(options(tmp_a));
  Engine b = start_engine(options(tmp_b));
  std::string key;
  std::string id_a = a.record()->state.read()->own_id;
  std::string id_b = b.record()->state.read()->own_id;

  static EngineOptions options(TempDir& tmp) {
    auto o = test_options(tmp.path());
    o.session_timing.retry_delay = [](std::uint32_t) { return std::chrono::milliseconds(100); };
    return o;
  }

  TwoPeople() {
    auto ka = a.join(server.owner_link());
    EXPECT_TRUE(ka.ok()) << ka.message();
    key = ka.ok() ? *ka : "";
    auto kb = b.join(server.invite_link());
    EXPECT_TRUE(kb.ok()) << kb.message();
    EXPECT_TRUE(connected(a) && connected(b));
  }

  bool connected(const Engine& e) const {
    return eventually([&] { return is(status_of(e, key), state::ConnState::Connected); });
  }

  // Waits until `e`'s live view of the server satisfies `check`.
  bool until(Engine& e, const std::function<bool(const state::ServerState&)>& check) {
    return eventually([&] {
      auto st = e.record()->state.read();
      const auto* s = st->find_server(key);
      return s && check(*s);
    });
  }

  static bool has_notice(const Engine& e, const std::string& text, bool error) {
    auto st = e.record()->state.read();
    for (const auto& n : st->notices)
      if (n.text == text && n.error == error) return true;
    return false;
  }

  static std::optional<RelationKind> relation(const state::ServerState& s, const std::string& id) {
    auto it = s.relations.find(id);
    if (it == s.relations.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace tovra::enginetest
