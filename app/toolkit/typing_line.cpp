/*
 * Turns a channel's typing record into one drawn line per frame. typing_strip filters the record
 * with typers, swaps the ids for display names, has typing_text build the sentence, and draws it
 * beside three dots whose opacity comes from typing_dot_alpha. Nothing is stored between frames:
 * expiry depends on the `now` passed in, the pulse on the toolkit's clock.
 */
#include "app/toolkit/typing_line.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/theme.h"

namespace tovra::chat {

std::vector<std::string> typers(const state::ServerState& server, std::int64_t channel, std::string_view self,
                                TypingClock::time_point now) {
  std::vector<std::string> out;
  const auto record = server.typing.find(channel);
  if (record == server.typing.end()) return out;
  for (const auto& [user, arrived] : record->second) {
    if (user == self) continue;
    // Old signals are only skipped, since the record is read-only here. At 6.9 s a user still
    // counts, at exactly 7 s no longer.
    if (arrived <= now && now - arrived >= kTypingShownFor) continue;
    out.push_back(user);
  }
  return out;
}

std::string typing_text(const std::vector<std::string>& names) {
  switch (names.size()) {
    case 0: return {};
    case 1: return fmt::format("{} is typing\u2026", names[0]);
    case 2: return fmt::format("{} and {} are typing\u2026", names[0], names[1]);
    default: return "Several people are typing\u2026";
  }
}

float typing_dot_alpha(double t, int k) {
  // The sine is mapped to 0..1, then to 0.3..1, so a dot never vanishes. One pulse takes about
  // 1.26 s and each dot trails the previous by 0.16 s.
  const double wave = std::sin(5 * t - 0.8 * k) * 0.5 + 0.5;
  return static_cast<float>(wave * 0.7 + 0.3);
}

bool typing_strip(const state::ServerState& server, std::int64_t channel, std::string_view self,
                  TypingClock::time_point now) {
  const float s = app::fonts().scale();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  // Reserved before knowing whether anyone types, so the layout below does not jump when the line
  // comes and goes.
  ImGui::Dummy(ImVec2(width, 22 * s));
  std::vector<std::string> names = typers(server, channel, self, now);
  // Only after the filter, which compares user ids.
  for (auto& n : names) n = server.display_name(n);
  const std::string text = typing_text(names);
  if (text.empty()) return false;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float mid = at.y + 11 * s;
  const double t = ImGui::GetTime();
  for (int k = 0; k < 3; ++k) {
    const auto alpha = static_cast<std::uint8_t>(std::lround(typing_dot_alpha(t, k) * 255));
    const std::uint32_t c = app::colour::kSecondaryText;
    list->AddCircleFilled(ImVec2(at.x + (6 + 7 * k) * s, mid), 2.5f * s,
                          IM_COL32((c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff, alpha));
  }
  const app::TextStyle style{12.5f, app::Family::Proportional};
  const ImVec2 size = app::measure_text(style, text);
  app::draw_text(list, ImVec2(at.x + 28 * s, mid - size.y / 2), style, app::colour::kSecondaryText, text);
  return true;
}

}  // namespace tovra::chat
