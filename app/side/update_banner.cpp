/*
 * Turns the current update state into a clickable button in the rail: an arrow with an optional
 * count while a release is offered, a percentage afterwards. The frame works from one snapshot of
 * the shared state, so what is drawn, what the hover text says and what a click does agree even if
 * the state moves on meanwhile. Text and counts come from small functions without drawing, and the
 * anonymous helpers paint them around a given point. A click hands the offered manifest to the
 * download, whose progress later frames pick up through new snapshots.
 */
#include "app/side/update_banner.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "app/ui/frame_context.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/theme.h"
#include "app/update/update_check.h"
#include "app/update/update_download.h"
#include "proto/release/version.h"

namespace tovra::update {
namespace {

constexpr std::uint32_t kWhite = 0xffffff;
constexpr auto kProgressRepaint = std::chrono::milliseconds(200);

// The four white strokes of the arrow around the centre.
void arrow(ImDrawList* l, ImVec2 c, float pt) {
  const ImU32 white = app::rgb(kWhite);
  const float w = 3 * pt;
  auto at = [&](float dx, float dy) { return ImVec2(c.x + dx * pt, c.y + dy * pt); };
  l->AddLine(at(0, -11), at(0, 5), white, w);
  l->AddLine(at(-7, -2), at(0, 5), white, w);
  l->AddLine(at(7, -2), at(0, 5), white, w);
  l->AddLine(at(-10, 11), at(10, 11), white, w);
}

// The count of releases behind, in a red pill near the bottom-right corner.
void badge(ImDrawList* l, ImVec2 corner, float pt, const std::string& text) {
  // The pill overhangs the button: with the corner at (48, 48) and scale 1 the centre is (42, 42),
  // so a one-digit pill spans 32 to 52 both ways and its ring 29 to 55.
  const ImVec2 c(corner.x - 6 * pt, corner.y - 6 * pt);
  const float half_w = (text.size() > 1 ? 24 : 20) * pt / 2, half_h = 10 * pt;
  const float ring = 3 * pt;
  // The ring goes first, 3 points larger on each side, so the red fill leaves it visible as a
  // border.
  app::fill_rect(l, ImVec2(c.x - half_w - ring, c.y - half_h - ring), ImVec2(c.x + half_w + ring, c.y + half_h + ring),
                 kBadgeRing, 13 * pt, "update:badge-ring");
  app::fill_rect(l, ImVec2(c.x - half_w, c.y - half_h), ImVec2(c.x + half_w, c.y + half_h), kBadgeFill, 10 * pt,
                 "update:badge");
  const app::TextStyle style{12, app::Family::Bold};
  const ImVec2 size = app::measure_text(style, text);
  app::draw_text(l, ImVec2(c.x - size.x / 2, c.y - size.y / 2), style, kWhite, text);
}

void centred_text(ImDrawList* l, ImVec2 c, const std::string& text) {
  const app::TextStyle style{13, app::Family::Bold};
  const ImVec2 size = app::measure_text(style, text);
  app::draw_text(l, ImVec2(c.x - size.x / 2, c.y - size.y / 2), style, kWhite, text);
}

}  // namespace

// The manifest's own version acts as a floor of 1, so an offer counts even when the list is empty.
// A version listed twice counts twice.
int versions_behind(const Manifest& m) {
  const int listed = static_cast<int>(std::count_if(m.released.begin(), m.released.end(), [](const std::string& v) {
    return is_newer_version(v, kRunningVersion);
  }));
  return std::max(listed, is_newer_version(m.version, kRunningVersion) ? 1 : 0);
}

std::string badge_text(int behind) {
  if (behind < 2) return {};
  if (behind > 9) return "9+";
  return std::to_string(behind);
}

std::string percent_text(std::uint64_t received, std::uint64_t total) {
  // Raising a total of 0 to 1 avoids the division by zero before the size is known. 1 of 8 is 12.5
  // and prints as "13%", since llround rounds halves away from zero.
  const double share = static_cast<double>(received) / static_cast<double>(std::max<std::uint64_t>(total, 1));
  return fmt::format("{}%", static_cast<std::uint64_t>(std::llround(share * 100)));
}

std::string hover_text(const UpdateState& state) {
  if (const auto* a = std::get_if<Available>(&state)) {
    const int behind = versions_behind(a->manifest);
    const std::string extra = behind >= 2 ? fmt::format(" ({} updates behind)", behind) : std::string();
    return fmt::format("Update to Tovra {}{} (restarts Tovra and puts you back where you were)", a->manifest.version,
                       extra);
  }
  if (std::holds_alternative<Downloading>(state)) return "Downloading the update…";
  if (std::holds_alternative<Ready>(state)) return "Installing…";
  return {};
}

void banner(const app::FrameContext& ctx) {
  const UpdateHandle& handle = ctx.update;
  if (!handle.shared) return;
  const UpdateState state = snapshot(handle);
  if (std::holds_alternative<Idle>(state) || std::holds_alternative<Failed>(state)) return;

  const float pt = app::fonts().scale();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + kButtonSize * pt, min.y + kButtonSize * pt);
  const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
  // The response is needed before painting, because hovering changes both the fill and the corner
  // radius: 24 of 48 points makes a circle, 16 a rounded square.
  const app::ClickResponse r = app::click_sense(ImGui::GetID("update-button"), min, max);
  ImDrawList* l = ImGui::GetWindowDrawList();
  app::fill_rect(l, min, max, r.hovered ? kButtonHoverFill : kButtonFill,
                 (r.hovered ? kButtonHoverRadius : kButtonRadius) * pt, "update:button");

  if (const auto* a = std::get_if<Available>(&state)) {
    arrow(l, centre, pt);
    if (const std::string b = badge_text(versions_behind(a->manifest)); !b.empty()) badge(l, max, pt, b);
  } else if (const auto* d = std::get_if<Downloading>(&state)) {
    centred_text(l, centre, percent_text(d->received, d->total));
    // Progress arrives without any input event, so another frame is requested within 200 ms to
    // keep the number moving.
    ctx.repaint_within(kProgressRepaint);
  } else {
    centred_text(l, centre, percent_text(100, 100));
    ctx.repaint_within(kProgressRepaint);
  }
  if (r.hovered) app::tooltip(hover_text(state));
  // Clicks during the download or the installation do nothing, so a second download can't be
  // started from here.
  if (r.clicked)
    if (const auto* a = std::get_if<Available>(&state)) start_download(handle, a->manifest);
  ImGui::Dummy(ImVec2(0, kSpaceAfter * pt));
}

}  // namespace tovra::update
