// The built-in emoji set in the desktop client: one frame of the emoji
// picker with every section rebuilt (browsing, and a search), one call of
// the composer's emoji suggestions, beside a bare walk over every item's
// shortcodes (the floor of anything that looks at each item); and the
// atlas: decode time and the memory its pixels take.
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/text/emoji_picker.h"
#include "app/text/emoji_suggest.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/toolkit_context.h"
#include "bench/timing.h"

using namespace tovra;
using Clock = std::chrono::steady_clock;

namespace {

double resident_mib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

}  // namespace

int main() {
  // The atlas: decoded on this thread for the timing.
  const double before = resident_mib();
  const auto t0 = Clock::now();
  auto image = emoji::decode_png(emoji::atlas_png());
  const double decode_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const double after = resident_mib();
  if (!image) {
    std::fprintf(stderr, "the atlas did not decode\n");
    return 1;
  }
  std::printf("atlas decode:             %9.1f ms      (%u x %u, %.1f MiB of pixels; resident +%.1f MiB)\n",
              decode_ms, image->width, image->height, double(image->rgba.size()) / (1 << 20), after - before);
  image.reset();

  const auto& ix = emoji::index();
  std::size_t items = 0;
  for (const auto& g : ix.groups) items += g.items.size();

  // A bare walk: every item's shortcodes searched once.
  std::size_t hits = 0;
  const double walk = bench::micros_per_call(2000, [&] {
    for (const auto& g : ix.groups)
      for (const auto& item : g.items)
        for (const auto& s : item.s) hits += s.find("sm") != std::string::npos;
  });
  state::ServerState server("bench", "Club", "");
  for (int i = 0; i < 50; ++i) server.info.emojis.push_back({std::to_string(10000000 + i), "custom" + std::to_string(i), false, "u"});
  std::size_t rows = 0;
  const double suggest = bench::micros_per_call(2000, [&] { rows += emoji::suggestions(server, "hello :sm", 3, ix).size(); });
  std::printf("emoji::suggestions(:sm):  %9.1f us/call  (bare walk over %zu items' shortcodes: %.1f us)\n", suggest,
              items, walk);

  // Picker frames in a toolkit context without a window; the atlas counts as
  // uploaded, so every visible cell is a textured quad.
  app::start_toolkit_without_window();
  const emoji::AtlasUploader stand_in = [](const emoji::ColourImage&) {
    return reinterpret_cast<ImTextureID>(std::intptr_t{1});
  };
  while (!emoji::atlas()->texture) {
    emoji::prepare_atlas(stand_in);
    ImGui::NewFrame();
    emoji::draw_emoji(ImGui::GetForegroundDrawList(), ImVec2(0, 0), ImVec2(10, 10), emoji::AtlasGlyph{0}, {}, ix);
    ImGui::Render();
  }
  state::SharedState state;
  state.servers.push_back(server);
  state.settings.recent_emoji = {"😄", "👍", "<:custom1:10000001>"};
  emoji_picker::EmojiPicker picker;
  auto frame = [&](const std::string& search) {
    picker.search = search;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("picker", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    emoji_picker::Requests requests;
    emoji_picker::show(picker, state, "bench", requests, {}, ix);
    ImGui::End();
    ImGui::Render();
  };
  for (int i = 0; i < 20; ++i) frame("");
  const double browse = bench::micros_per_call(300, [&] { frame(""); });
  const double search = bench::micros_per_call(300, [&] { frame("smile"); });
  std::printf("picker frame (browse):    %9.1f us/frame (every section rebuilt: %zu items, 50 custom)\n", browse, items);
  std::printf("picker frame (\"smile\"):   %9.1f us/frame\n", search);
  std::printf("(%zu shortcode hits, %zu suggestion rows)\n", hits, rows);
  ImGui::DestroyContext();
  return 0;
}
