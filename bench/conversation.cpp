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
// The timed frames run before any picture has arrived (attachments draw
// their boxes and spinners). Then every attachment's file arrives (1200 x 800
// PNGs, decoded by the picture cache's worker as on screen) and the whole
// 10,000-message history is scrolled through: the texture bytes the cache
// holds, its uploads, and beside them the bytes of the pictures in view at
// the size they are drawn at (the least a texture per picture could be).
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
#include <thread>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/ui/app.h"
#include "app/chat/composer.h"
#include "app/fixture/fake_engine.h"
#include "app/images/codecs.h"
#include "app/images/image_cache.h"
#include "app/chat/message_list.h"
#include "app/base/message_texts.h"
#include "app/toolkit/toolkit_context.h"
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
    app::panel_frame(body);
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

// Stands in for the GPU: keeps each texture's byte count.
class CountingUploader final : public images::TextureUploader {
 public:
  images::TextureId upload(const std::string&, const images::RgbaImage& image) override {
    const std::uint64_t bytes = std::uint64_t(image.width) * image.height * 4;
    live_[++next_] = bytes;
    held_ += bytes;
    peak_ = std::max(peak_, held_);
    ++uploads_;
    return next_;
  }
  void release(images::TextureId id) override {
    if (auto it = live_.find(id); it != live_.end()) {
      held_ -= it->second;
      live_.erase(it);
    }
  }
  std::uint64_t held() const { return held_; }
  std::uint64_t peak() const { return peak_; }
  std::size_t uploads() const { return uploads_; }
  std::size_t textures() const { return live_.size(); }
  bool holds(ImTextureID id) const { return live_.count(images::TextureId(reinterpret_cast<std::uintptr_t>(id))) != 0; }

 private:
  std::unordered_map<images::TextureId, std::uint64_t> live_;
  images::TextureId next_ = 0;
  std::uint64_t held_ = 0, peak_ = 0;
  std::size_t uploads_ = 0;
};

double mib(std::uint64_t bytes) { return double(bytes) / 1048576.0; }

}  // namespace

int main() {
  app::start_toolkit_without_window();

  const auto dir = std::filesystem::temp_directory_path() / ("tovra-bench-conversation-" + std::to_string(::getpid()));
  auto engine = app::FakeEngine::from_json("{}", dir).value();
  std::mt19937 rng(23);
  std::vector<std::string> people;
  for (int i = 0; i < 20; ++i) people.push_back(bench::random_user_id(rng));
  const long before_kib = resident_kib();
  std::vector<std::string> files;  // the 10,000-message channel's pictures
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
          if (c == 3) files.push_back(a.id);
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
  auto uploader = std::make_shared<CountingUploader>();
  app::AppStart start{dir, Clock::now(), std::nullopt, "Tovra", {}};
  start.uploader = uploader;
  app::App app(engine, std::move(start));
  const app::FrameContext ctx = app.frame_context();
  const chat::ChatGroups groups{app.nav(),   app.dialog_state(), app.drafts(),
                                app.lists(), app.composer(),     app.conversation()};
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
    return [&ctx, &groups, &st, &server, &actions, c] {
      actions.clear();
      chat::channel_view({ctx, groups, *st, server, c, actions});
    };
  };
  // Scrolling: each frame asks the list for a new offset, walking from the
  // top of the history down in steps of 120 points.
  auto scrolling = [&](std::int64_t channel) {
    return [&app, channel](int i) {
      app::MessageListMemory& m = app.lists().message_lists[chat::ChatKey{"k", channel}];
      chat::scroll_list_to(m, 120.0f * static_cast<float>(i));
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
  std::printf("resident memory after the frames: %ld KiB\n", resident_kib());

  // The pictures arrive; the 10,000-message channel is walked from the top
  // in steps of 400 points, each step given frames until its pictures have
  // decoded.
  {
    images::RgbaImage picture{1200, 800, std::vector<std::uint8_t>(1200 * 800 * 4)};
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = std::uint8_t(i % 4 == 3 ? 255 : i / 4 % 251);
    const auto png = std::make_shared<const std::vector<std::uint8_t>>(images::encode_png(picture).value());
    for (const auto& f : files) engine->set_file("k", f, state::FileState::ready(png));
    const chat::Conversation conv = conversation(3);
    const auto body = view(conv);
    std::uint64_t in_view_max = 0;
    for (int step = 0;; ++step) {
      app::MessageListMemory& m = app.lists().message_lists[chat::ChatKey{"k", 3}];
      chat::scroll_list_to(m, 400.0f * static_cast<float>(step));
      for (int settle = 0; settle < 40; ++settle) {
        app::panel_frame(body);
        bool loading = false;
        std::uint64_t in_view = 0;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l) {
          const ImDrawList* list = data->CmdLists[l];
          for (const ImDrawCmd& cmd : list->CmdBuffer)
            if (uploader->holds(cmd.TextureId) && cmd.ElemCount >= 6) {
              // A picture is one shape (rounded corners): its drawn size
              // is its vertices' bounds.
              ImVec2 lo(1e9f, 1e9f), hi(-1e9f, -1e9f);
              for (unsigned e = 0; e < cmd.ElemCount; ++e) {
                const ImVec2 p = list->VtxBuffer[int(list->IdxBuffer[int(cmd.IdxOffset + e)] + cmd.VtxOffset)].pos;
                lo = ImVec2(std::min(lo.x, p.x), std::min(lo.y, p.y));
                hi = ImVec2(std::max(hi.x, p.x), std::max(hi.y, p.y));
              }
              in_view += std::uint64_t((hi.x - lo.x) * (hi.y - lo.y) * 4);
            }
        }
        for (const auto& f : files)
          if (const images::ImageEntry* e = app.image_cache().find(f); e && std::holds_alternative<images::ImageLoading>(*e))
            loading = true;
        in_view_max = std::max(in_view_max, in_view);
        if (!loading) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (400.0f * static_cast<float>(step) > m.total) break;
    }
    std::printf("pictures: %zu attachments of 1200 x 800 scrolled through; %zu uploads, %zu textures held\n",
                files.size(), uploader->uploads(), uploader->textures());
    std::printf("texture bytes: %.1f MiB held at the end, %.1f MiB at the peak (cache budget %.0f MiB)\n",
                mib(uploader->held()), mib(uploader->peak()), mib(images::ImageCache::kHighBytes));
    std::printf("beside: the pictures in view at their drawn size, at most %.1f MiB in one frame\n", mib(in_view_max));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
