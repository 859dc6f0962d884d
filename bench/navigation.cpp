// Frame times of the navigation views over the fake engine, in a toolkit
// context without a window (layout and drawing, no GPU): a server of 1,000
// members, 200 channels and 12 roles, with 40 direct conversations, drawn
// as the rail, the server's left column, the member list, and the member
// list with a member's menu open (its Roles submenu built, not opened);
// beside an empty frame in the same run. Each figure is p50 and p99 of 300
// frames after one warm-up frame, in microseconds; a 60 Hz frame is
// 16,667 us.
#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/ui/app.h"
#include "app/fixture/fake_engine.h"
#include "app/side/member_list.h"
#include "app/side/member_menu.h"
#include "app/toolkit/menu_entries.h"
#include "app/side/server_column.h"
#include "app/side/server_rail.h"
#include "app/toolkit/toolkit_context.h"
#include "bench/random_user_id.h"

using namespace tovra;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
  double p50, p99;
};

// 300 frames of `body` in a panel at `x`, `width` wide and 800 high, after
// one warm-up frame.
Figures frames(float x, float width, const std::function<void(int)>& body) {
  std::vector<double> times;
  for (int i = 0; i <= 300; ++i) {
    const auto t0 = Clock::now();
    app::panel_frame([&] { body(i); }, ImVec2(x, 0), ImVec2(width, 800));
    if (i > 0) times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[times.size() * 99 / 100]};
}

void print(const char* what, Figures f) { std::printf("%-52s p50 %9.1f us   p99 %9.1f us\n", what, f.p50, f.p99); }

}  // namespace

int main() {
  app::start_toolkit_without_window();

  const auto dir = std::filesystem::temp_directory_path() / ("tovra-bench-nav-" + std::to_string(::getpid()));
  auto engine = app::FakeEngine::from_json("{}", dir).value();
  std::mt19937 rng(5);
  std::vector<std::string> people;
  for (int i = 0; i < 1000; ++i) people.push_back(bench::random_user_id(rng));
  {
    auto s = engine->shared().write();
    s->own_id = people[0];
    state::ServerState server("k", "Big Community Club", "");
    server.status = state::ConnStatus::connected();
    server.features = {"dms"};
    for (int r = 0; r < 12; ++r) {
      RoleDef role;
      role.id = 100 + r;
      role.name = "Role " + std::to_string(r);
      role.position = 20 - r;
      role.hoist = r < 4;
      role.color = r % 2 ? 0x4aa3ff : 0;
      role.perms = r == 0 ? 0x16 : 0;
      server.roles.push_back(role);
    }
    for (int i = 0; i < 1000; ++i) {
      Member m;
      m.user_id = people[i];
      m.name = "Member " + std::to_string(rng() % 100000);
      m.online = rng() % 3 == 0;
      if (i == 0) m.roles = {100};  // the own user manages roles, kicks and bans
      else if (rng() % 3 == 0) m.roles.push_back(100 + static_cast<std::int64_t>(rng() % 12));
      server.members.emplace(m.user_id, m);
    }
    server.me = server.members.at(people[0]);
    for (int c = 0; c < 200; ++c) {
      Channel ch;
      ch.id = c + 1;
      ch.kind = c % 5 == 4 ? ChannelKind::Voice : ChannelKind::Text;
      ch.name = "channel-" + std::to_string(c);
      ch.position = c;
      server.channels.push_back(ch);
      if (c % 7 == 0) {
        server.unread.insert(ch.id);
        server.mentions[ch.id] = 1 + c % 4;
      }
    }
    state::sort_channels(server.channels);
    for (int d = 0; d < 40; ++d) {
      Dm dm;
      dm.id = 5000 + d;
      dm.with = people[1 + d];
      dm.last_message = d + 1;
      server.dms.push_back(dm);
      if (d % 3 == 0) server.mentions[dm.id] = 2;
    }
    s->servers.push_back(server);
    for (int k = 1; k < 8; ++k) {
      state::ServerState other("k" + std::to_string(k), "Server " + std::to_string(k), "");
      other.status = k % 3 ? state::ConnStatus::connected() : state::ConnStatus::connecting();
      s->servers.push_back(other);
    }
  }
  app::App app(engine, app::AppStart{dir, Clock::now(), std::nullopt, "Tovra", {}});
  const app::FrameContext ctx = app.frame_context();
  app.nav().select_server(std::string("k"));
  auto st = engine->shared().read();
  const state::ServerState& server = st->servers.front();
  std::vector<app::UiAction> actions;
  const Member& target = server.members.at(people[7]);

  print("empty frame", frames(0, 240, [](int) {}));
  print("rail (8 servers, 14 unread conversations)", frames(0, 72, [&](int) {
          app::server_rail(ctx, app.nav(), app.call_view(), app.dialog_state(), *st, actions);
        }));
  print("server column (200 channels)", frames(72, 240, [&](int) {
          app::server_column(ctx, app.nav(), app.call_view(), app.dialog_state(), app.drafts(), app.lists(), server,
                             *st, actions);
        }));
  print("member list (1,000 members)",
        frames(1040, 240, [&](int) { app::member_list_area(ctx, server, *st, actions); }));
  print("member list with a member's menu open", frames(1040, 240, [&](int i) {
          app::member_list_area(ctx, server, *st, actions);
          app::context_menu("bench-member-menu", i == 0, [&] {
            return chat::member_menu(chat::member_menu_input(server, *st, target), actions);
          });
        }));
  print("member menu entries alone (built, not drawn)", frames(1040, 240, [&](int) {
          const auto entries = chat::member_menu(chat::member_menu_input(server, *st, target), actions);
          ImGui::Text("%zu", entries.size());
        }));
  std::filesystem::remove_all(dir);
  return 0;
}
