// Frame times of the conversation views over the fake engine, in a toolkit
// context without a window (layout and drawing, no GPU): a channel of
// 10,000 messages at the bottom and scrolled to the middle, and a member
// list of 5,000 members; beside a channel of 50 messages and an empty frame.
// Each figure is p50 and p99 of 300 frames, after the first (which measures
// the rows it shows), in microseconds; a 60 Hz frame is 16,667 us.
#include <imgui.h>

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
#include "app/chat/message_list.h"
#include "app/base/message_texts.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/toolkit_context.h"
#include "bench/random_user_id.h"

using namespace tovra;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
  double p50, p99;
};

// 300 frames of `body` in a 728 x 800 panel after one warm-up frame.
Figures frames(const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i <= 300; ++i) {
    const auto t0 = Clock::now();
    app::panel_frame(body);
    if (i > 0) times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[times.size() * 99 / 100]};
}

void print(const char* what, Figures f) { std::printf("%-44s p50 %9.1f us   p99 %9.1f us\n", what, f.p50, f.p99); }

}  // namespace

int main() {
  app::start_toolkit_without_window();

  const auto dir = std::filesystem::temp_directory_path() / ("tovra-bench-lists-" + std::to_string(::getpid()));
  auto engine = app::FakeEngine::from_json("{}", dir).value();
  std::mt19937 rng(11);
  std::vector<std::string> people;
  for (int i = 0; i < 5000; ++i) people.push_back(bench::random_user_id(rng));
  {
    auto s = engine->shared().write();
    s->own_id = people[0];
    state::ServerState server("k", "Club", "");
    server.status = state::ConnStatus::connected();
    server.features = {"dms"};
    for (int r = 0; r < 8; ++r) {
      RoleDef role;
      role.id = 100 + r;
      role.name = "Role " + std::to_string(r);
      role.position = 10 - r;
      role.hoist = r < 3;
      role.color = r % 2 ? 0x4aa3ff : 0;
      server.roles.push_back(role);
    }
    for (int i = 0; i < 5000; ++i) {
      Member m;
      m.user_id = people[i];
      m.name = "Member " + std::to_string(rng() % 100000);
      m.online = rng() % 3 == 0;
      if (rng() % 4 == 0) m.roles.push_back(100 + static_cast<std::int64_t>(rng() % 8));
      server.members.emplace(m.user_id, m);
    }
    for (std::int64_t c : {1, 2}) {
      Channel ch;
      ch.id = c;
      ch.name = c == 1 ? "big" : "small";
      server.channels.push_back(ch);
      state::ChannelView& view = server.view(c);
      view.live = true;
      const int count = c == 1 ? 10000 : 50;
      std::int64_t at = chat::now_ms() - std::int64_t(count) * 180'000;
      for (int i = 0; i < count; ++i) {
        Message m;
        m.id = c * 1'000'000 + i;
        m.channel_id = c;
        m.author = people[rng() % 20];
        const int words = 3 + static_cast<int>(rng() % 40);
        for (int k = 0; k < words; ++k) m.content += (k ? " " : "") + std::string(1 + rng() % 9, char('a' + rng() % 26));
        m.created_at = at;
        at += 60'000 + static_cast<std::int64_t>(rng() % 300'000);
        view.messages.upsert(std::move(m));
      }
    }
    s->servers.push_back(std::move(server));
  }
  app::App app(engine, app::AppStart{dir, Clock::now(), std::nullopt, "Tovra", {}});
  const app::FrameContext ctx = app.frame_context();
  const chat::ChatGroups groups{app.nav(),   app.dialog_state(), app.drafts(),
                                app.lists(), app.composer(),     app.conversation()};
  auto st = engine->shared().read();
  const state::ServerState& server = st->servers.front();
  std::vector<app::UiAction> actions;

  print("empty frame", frames([] {}));
  print("channel of 50 messages",
        frames([&] { chat::message_list(ctx, groups, *st, server, 2, std::nullopt, actions); }));
  print("channel of 10,000 messages, at the bottom",
        frames([&] { chat::message_list(ctx, groups, *st, server, 1, std::nullopt, actions); }));
  // The middle: asked of the scroll area, which then keeps that row in place.
  app::MessageListMemory& memory = app.lists().message_lists[chat::ChatKey{"k", 1}];
  chat::scroll_list_to(memory, memory.total / 2);
  print("channel of 10,000 messages, in the middle",
        frames([&] { chat::message_list(ctx, groups, *st, server, 1, std::nullopt, actions); }));
  if (memory.anchor) std::printf("  (top row: message %lld of 10,000)\n", static_cast<long long>(*memory.anchor - 1'000'000));
  print("member list of 5,000 members", frames([&] {
          ImGui::BeginChild("members", ImVec2(240, 0));
          app::member_list(server, app.picture_source(), *st, actions);
          ImGui::EndChild();
        }));
  std::printf("%-44s %9.1f us\n", "a 60 Hz frame", 1e6 / 60);
  std::filesystem::remove_all(dir);
  return 0;
}
