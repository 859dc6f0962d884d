// Frame times of a whole conversation area (header, message list and
// composer) over the fake engine, in a toolkit context without a window
// (layout and drawing, no GPU): channels of 50, 1,000 and 10,000 messages of
// mixed markdown, one in a hundred with an image attachment, at rest at the
// bottom (the newest 50 messages are the same in each) and while scrolling
// through the history. Beside: the 50-message
// channel (frame time must not grow with the history) and an empty frame.
// Each figure is p50 and p99 of 300 frames after a warm-up frame, in
// microseconds; a 60 Hz frame is 16,667 us. Also the CPU time of an idle
// frame and the resident memory once the 10,000 messages are loaded.
// Pictures are not fetched here (no engine, no GPU): attachments draw their
// boxes and spinners, and no texture is made.
#include <imgui.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/composer.h"
#include "app/fake_engine.h"
#include "app/message_texts.h"
#include "app/toolkit_context.h"
#include "bench/random_user_id.h"

using namespace tovra;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
  double p50, p99, cpu_p50;
};

double cpu_micros() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// 300 frames of `body` in a 728 x 800 panel after one warm-up frame;
// `before` runs ahead of each frame (outside the timing).
Figures frames(const std::function<void()>& body, const std::function<void(int)>& before = {}) {
  std::vector<double> times, cpu;
  for (int i = 0; i <= 300; ++i) {
    if (before) before(i);
    const auto t0 = Clock::now();
    const double c0 = cpu_micros();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(312, 0));
    ImGui::SetNextWindowSize(ImVec2(728, 800));
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
    ImGui::Render();
    if (i > 0) {
      times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      cpu.push_back(cpu_micros() - c0);
    }
  }
  std::sort(times.begin(), times.end());
  std::sort(cpu.begin(), cpu.end());
  return {times[times.size() / 2], times[times.size() * 99 / 100], cpu[cpu.size() / 2]};
}

void print(const char* what, Figures f) {
  std::printf("%-50s p50 %8.1f us   p99 %8.1f us   cpu p50 %8.1f us\n", what, f.p50, f.p99, f.cpu_p50);
}

long resident_kib() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Mixed markdown: plain words, bold, italics, inline code, a link, an
// emoji by name, now and then a quote or a code fence.
std::string message_text(std::mt19937& rng) {
  static const char* pieces[] = {"**bold words**", "*leaning*", "`inline code`", "https://example.org/page",
                                 ":smile:", "~~struck~~", "__underlined__"};
  std::string out;
  if (rng() % 20 == 0) out += "> a quoted line\n";
  const int words = 3 + static_cast<int>(rng() % 30);
  for (int k = 0; k < words; ++k) {
    if (k) out += ' ';
    if (rng() % 6 == 0)
      out += pieces[rng() % std::size(pieces)];
    else
      out += std::string(1 + rng() % 9, char('a' + rng() % 26));
  }
  if (rng() % 40 == 0) out += "\n```\nint main() { return 0; }\n```";
  return out;
}

}  // namespace

int main() {
  app::start_toolkit_without_window();

  const auto dir = std::filesystem::temp_directory_path() / ("tovra-bench-conversation-" + std::to_string(::getpid()));
  auto engine = app::FakeEngine::from_json("{}", dir).value();
  std::mt19937 rng(23);
  std::vector<std::string> people;
  for (int i = 0; i < 20; ++i) people.push_back(bench::random_user_id(rng));
  const long before_kib = resident_kib();
  {
    auto s = engine->shared().write();
    s->own_id = people[0];
    state::ServerState server("k", "Club", "");
    server.status = state::ConnStatus::connected();
    for (const auto& p : people) {
      Member m;
      m.user_id = p;
      m.name = "Member " + p.substr(0, 4);
      server.members.emplace(m.user_id, m);
    }
    const std::pair<std::int64_t, int> channels[] = {{1, 50}, {2, 1000}, {3, 10000}};
    for (const auto& [c, count] : channels) {
      Channel ch;
      ch.id = c;
      ch.name = "channel-" + std::to_string(count);
      ch.topic = "What this channel is for";
      server.channels.push_back(ch);
      state::ChannelView& view = server.view(c);
      view.live = true;
      view.complete = true;
      std::int64_t at = chat::now_ms() - std::int64_t(count) * 180'000;
      // The newest 50 are the same in every channel, so the rows on screen
      // at the bottom are too and only the history behind them differs.
      std::mt19937 tail(29);
      for (int i = 0; i < count; ++i) {
        std::mt19937& r = i >= count - 50 ? tail : rng;
        Message m;
        m.id = c * 1'000'000 + i;
        m.channel_id = c;
        m.author = people[r() % people.size()];
        m.content = message_text(r);
        m.created_at = at;
        if ((count - 1 - i) % 100 == 50) {
          Attachment a;
          a.id = "file-" + std::to_string(m.id);
          a.name = "picture.png";
          a.mime = "image/png";
          a.size = 400'000;
          a.width = 1200;
          a.height = 800;
          m.attachments.push_back(a);
        }
        at += 60'000 + static_cast<std::int64_t>(r() % 300'000);
        view.messages.upsert(std::move(m));
      }
    }
    s->servers.push_back(std::move(server));
  }
  const long loaded_kib = resident_kib();
  app::App app(engine, app::AppStart{dir, Clock::now(), std::nullopt, "Tovra", {}});
  auto st = engine->shared().read();
  const state::ServerState& server = st->servers.front();
  std::vector<app::UiAction> actions;

  auto conversation = [&](std::int64_t channel) {
    const Channel* ch = nullptr;
    for (const Channel& c : server.channels)
      if (c.id == channel) ch = &c;
    return chat::Conversation{server.key, channel, ch->name, false, std::nullopt};
  };
  auto view = [&](const chat::Conversation& c) {
    return [&app, &st, &server, &actions, c] {
      actions.clear();
      chat::channel_view({app, *st, server, c, actions});
    };
  };
  // Scrolling: each frame asks the list for a new offset, walking from the
  // top of the history down in steps of 120 points.
  auto scrolling = [&](std::int64_t channel) {
    return [&app, channel](int i) {
      app::MessageListMemory& m = app.lists().message_lists[chat::ChatKey{"k", channel}];
      m.follow_bottom = false;
      m.anchor.reset();
      m.scroll_target = 120.0f * static_cast<float>(i);
      m.target_frames = 0;
    };
  };

  print("empty frame", frames([] {}));
  for (std::int64_t c : {1, 2, 3}) {
    const chat::Conversation conv = conversation(c);
    const std::string rest = conv.name + ", at rest at the bottom";
    print(rest.c_str(), frames(view(conv)));
  }
  for (std::int64_t c : {1, 2, 3}) {
    const chat::Conversation conv = conversation(c);
    const std::string moving = conv.name + ", scrolling";
    print(moving.c_str(), frames(view(conv), scrolling(c)));
  }
  std::printf("%-50s %8.1f us\n", "a 60 Hz frame", 1e6 / 60);
  std::printf("resident memory: %ld KiB before loading, %ld KiB with the 11,050 messages (+%ld KiB)\n", before_kib,
              loaded_kib, loaded_kib - before_kib);
  std::printf("resident memory after the frames: %ld KiB; textures: none (no GPU here)\n", resident_kib());
  std::filesystem::remove_all(dir);
  return 0;
}
