#include "app/chat/message_list.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <utility>

#include "app/ui/frame_context.h"
#include "app/ui/list_state.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/imgui_scope.h"
#include "app/chat/message_inserts.h"
#include "app/base/message_plan.h"
#include "app/text/mentions.h"
#include "app/chat/message_rows.h"
#include "app/base/message_texts.h"
#include "app/toolkit/theme.h"
#include "proto/text.h"

namespace tovra::chat {
using app::Family;
using app::fonts;
using app::rgb;

namespace {

constexpr float kFetchZonePt = 40;

// A row's key in the height memory: kind, id (or pending index), grouping
// and, for a message, its edit time and reaction and attachment counts, so
// a height remembered before an edit or a new reaction is not used again.
std::uint64_t row_key(const PlanRow& r, const state::ChannelView& view) {
  const std::uint64_t who = r.kind == RowKind::Pending ? r.index : static_cast<std::uint64_t>(r.id);
  std::uint64_t h = who * 0x9E3779B97F4A7C15ull;
  auto mix = [&h](std::uint64_t v) { h ^= v + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2); };
  mix(static_cast<std::uint64_t>(r.kind) << 1 | (r.grouped ? 1 : 0) | (r.expanded ? 0x100 : 0));
  if (r.kind == RowKind::Message && r.index < view.messages.size()) {
    const Message& m = view.messages.messages()[r.index];
    mix(static_cast<std::uint64_t>(m.edited_at.value_or(0)));
    mix(m.reactions.size() << 32 | m.attachments.size());
  }
  return h;
}

// Points a row takes before it was ever drawn.
float estimate(const PlanRow& r) {
  switch (r.kind) {
    case RowKind::Intro: return 190;
    case RowKind::LoadingOlder: return 20;
    case RowKind::DayDivider: return 28;
    case RowKind::NewDivider: return 22;
    case RowKind::BlockedRun: return 22;
    case RowKind::Message: return r.grouped ? 22 : 46;
    case RowKind::Pending: return 26;
  }
  return 24;
}

struct BodyInputs {
  const app::FrameContext& ctx;
  const ChatGroups& groups;
  const state::SharedState& s;
  const state::ServerState& server;
  const state::ChannelView& view;
  const Channel* channel;
  const std::optional<std::string>& dm_with;
  ChatKey key;
  const std::vector<std::string>& mention_names;
  std::vector<app::UiAction>& actions;
};

void draw_row(const BodyInputs& in, const PlanRow& r) {
  const float k = fonts().scale();
  const auto& msgs = in.view.messages.messages();
  switch (r.kind) {
    case RowKind::Intro:
      ImGui::Dummy(ImVec2(0, 20 * k));
      {
        // In line with the messages' avatars.
        const app::IndentScope indented(16 * k);
        app::GroupScope group;
        if (in.channel)
          channel_start_block(*in.channel);
        else if (in.dm_with) {
          ImGui::Dummy(ImVec2(0, 16 * k));
          app::GroupScope opening;
          dm_opening(in.ctx, in.server, *in.dm_with, in.server.display_name(*in.dm_with));
        }
      }
      ImGui::Dummy(ImVec2(0, 12 * k));
      break;
    case RowKind::LoadingOlder: loading_older_line(); break;
    case RowKind::DayDivider: day_divider(day_label(r.time)); break;
    case RowKind::NewDivider: new_divider(); break;
    case RowKind::BlockedRun:
      blocked_run_row(r.run, r.expanded, r.id, in.groups.lists.expanded_blocked_runs);
      break;
    case RowKind::Message:
      message_row(in.ctx, in.groups, in.s, in.server, in.view.messages, msgs[r.index], r.grouped, in.key,
                  in.mention_names, in.actions);
      break;
    case RowKind::Pending:
      ImGui::Dummy(ImVec2(0, 4 * k));
      {
        app::GroupScope group;
        pending_row(in.ctx, in.server, in.view.pending[r.index], in.key, in.mention_names, in.actions);
      }
      break;
  }
}

}  // namespace

void scroll_list_to(app::MessageListMemory& memory, float y) {
  ImGuiWindow* window = ImGui::FindWindowByID(memory.window_id);
  if (!window) return;
  memory.follow_bottom = false;
  memory.anchor.reset();
  ImGui::SetScrollY(window, y);
}

bool wants_older_page(const state::ChannelView& view, float scroll_from_top_pt, float content_height,
                      float visible_height) {
  return scroll_from_top_pt < kFetchZonePt && view.live && !view.complete && !view.loading &&
         content_height > visible_height;
}

namespace {
// A full-width row of `height` after a gap of `gap`, taken in the layout;
// its corners.
std::pair<ImVec2, ImVec2> divider_row(float gap, float height) {
  ImGui::Dummy(ImVec2(0, gap));
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + ImGui::GetContentRegionAvail().x, min.y + height);
  ImGui::ItemSize(ImRect(min, max));
  ImGui::ItemAdd(ImRect(min, max), 0);
  return {min, max};
}
}  // namespace

void day_divider(std::string_view label) {
  const float k = fonts().scale();
  const auto [min, max] = divider_row(12 * k, 16 * k);
  ImDrawList* l = ImGui::GetWindowDrawList();
  const app::TextStyle style{11.5f, Family::Bold};
  const ImVec2 size = app::measure_text(style, label);
  const float cy = (min.y + max.y) / 2;
  const float left = (min.x + max.x - size.x) / 2;
  app::draw_text(l, ImVec2(left, cy - size.y / 2), style, app::colour::kMutedText, label);
  const ImU32 line = rgb(app::colour::kLine);
  if (left - 8 * k > min.x + 16 * k) l->AddLine(ImVec2(min.x + 16 * k, cy), ImVec2(left - 8 * k, cy), line, 1 * k);
  if (left + size.x + 8 * k < max.x - 16 * k)
    l->AddLine(ImVec2(left + size.x + 8 * k, cy), ImVec2(max.x - 16 * k, cy), line, 1 * k);
}

void new_divider() {
  const float k = fonts().scale();
  const auto [min, max] = divider_row(8 * k, 14 * k);
  ImDrawList* l = ImGui::GetWindowDrawList();
  const app::TextStyle style{10, Family::Bold};
  const ImVec2 size = app::measure_text(style, "NEW");
  const float cy = (min.y + max.y) / 2;
  const ImVec2 tag_max(max.x - 16 * k, cy + 7 * k);
  const ImVec2 tag_min(tag_max.x - size.x - 10 * k, cy - 7 * k);
  const ImU32 red = rgb(app::colour::kRed);
  app::fill_rect(l, tag_min, tag_max, app::colour::kRed, 3 * k, "new:tag");
  l->AddTriangleFilled(ImVec2(tag_min.x - 5 * k, cy), ImVec2(tag_min.x + 1 * k, tag_min.y),
                       ImVec2(tag_min.x + 1 * k, tag_max.y), red);
  app::draw_text(l, ImVec2((tag_min.x + tag_max.x - size.x) / 2, cy - size.y / 2), style, 0xffffff, "NEW");
  l->AddLine(ImVec2(min.x + 16 * k, cy), ImVec2(tag_min.x, cy), red, 1 * k);
}

std::vector<app::TextRun> emoji_text_runs(std::string_view text, std::vector<emoji::FoundEmoji>* found) {
  const app::TextFormat plain{{kEmojiTextSize, Family::Proportional}, app::colour::kText, app::RunKind::Plain};
  return emoji::text_runs(text, plain, kEmojiTextSize, found);
}

EmojiTextJob emoji_text_job(std::string_view text, float width) {
  EmojiTextJob job;
  job.layout = app::TextLayout::make(emoji_text_runs(text, &job.emoji), width);
  std::vector<std::size_t> positions;
  for (const auto& f : job.emoji) positions.push_back(f.start);
  job.squares = emoji::glyph_rects(job.layout.rows(), positions);
  return job;
}

void message_list(const app::FrameContext& ctx, const ChatGroups& groups, const state::SharedState& s,
                  const state::ServerState& server, std::int64_t channel, const std::optional<std::string>& dm_with,
                  std::vector<app::UiAction>& actions, ImVec2 size) {
  const state::ChannelView* view = server.find_view(channel);
  if (!view) return;
  const float k = fonts().scale();
  const Channel* record = nullptr;
  for (const Channel& c : server.channels)
    if (c.id == channel) record = &c;

  app::ListState& lists = groups.lists;
  const ChatKey key{server.key, channel};
  app::MessageListMemory& memory = lists.message_lists[key];

  std::optional<std::int64_t> marker;
  if (auto it = server.first_unread.find(channel); it != server.first_unread.end()) marker = it->second;
  // The plan only changes with what it is made from: the engine's writes
  // (generation), the minute (day labels), the App's open blocked runs; the
  // sizes and the view's address guard against a state that is not the
  // engine's own.
  const std::int64_t now = now_ms();
  std::uint64_t fingerprint = 0x9E3779B97F4A7C15ull;
  const auto mix = [&fingerprint](std::uint64_t v) {
    fingerprint ^= v + 0x632BE59BD9B4E019ull + (fingerprint << 6) + (fingerprint >> 2);
  };
  mix(ctx.engine.shared().generation());
  mix(static_cast<std::uint64_t>(now / 60'000));
  mix(reinterpret_cast<std::uintptr_t>(view));
  mix(view->messages.size() << 20 ^ view->pending.size() << 4 ^ (view->complete ? 1 : 0) ^ (view->loading ? 2 : 0) ^
      (view->live ? 4 : 0));
  mix(static_cast<std::uint64_t>(marker.value_or(-1)));
  mix(s.blocked.size());
  mix(lists.expanded_blocked_runs.size());
  for (std::int64_t run : lists.expanded_blocked_runs) mix(static_cast<std::uint64_t>(run));
  if (!memory.plan_made || memory.plan_fingerprint != fingerprint) {
    memory.plan = message_list_plan({*view, marker, s.own_id, s.blocked, lists.expanded_blocked_runs, now});
    memory.keys.resize(memory.plan.size());
    for (std::size_t i = 0; i < memory.plan.size(); ++i) memory.keys[i] = row_key(memory.plan[i], *view);
    memory.plan_fingerprint = fingerprint;
    memory.plan_made = true;
    memory.tops_stale = true;
  }
  const std::vector<PlanRow>& plan = memory.plan;

  // The list's id: from ("msgs", server key, channel id), never 0.
  ImGuiID id = ImHashStr(fmt::format("msgs\x1f{}\x1f{}", server.key, channel).c_str());
  if (id == 0) id = 1;

  // Row tops from the remembered heights (estimates for rows never drawn).
  const ImVec2 space = ImGui::GetContentRegionAvail();
  const ImVec2 avail(size.x > 0 ? size.x : space.x, size.y > 0 ? size.y : space.y);
  const float width = avail.x - ImGui::GetStyle().ScrollbarSize;
  if (std::abs(width - memory.width) > 0.5f) {
    memory.heights.clear();
    memory.width = width;
    memory.tops_stale = true;
  }
  // The scroll area's own padding (none for a child without a border); the
  // content's height is counted with it.
  ImGuiWindow* last = memory.window_id ? ImGui::FindWindowByID(memory.window_id) : nullptr;
  const float pad = last ? last->WindowPadding.y : 0.0f;
  if (memory.tops_stale || memory.tops_scale != k || memory.tops.size() != plan.size() + 1) {
    memory.tops.resize(plan.size() + 1);
    float y = pad + 8 * k;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      memory.tops[i] = y;
      const auto it = memory.heights.find(memory.keys[i]);
      y += it != memory.heights.end() ? it->second : estimate(plan[i]) * k;
    }
    memory.tops[plan.size()] = y;
    memory.tops_scale = k;
    memory.tops_stale = false;
  }
  const std::vector<float>& tops = memory.tops;
  const float total = tops[plan.size()] + 6 * k + pad;

  // Where the list is put this frame: at the bottom while it follows the
  // newest message, else, when the content changed size, where the row that
  // was at the top stays in place. The scroll area is told this frame's
  // content height, so the position is reached in this frame whatever the
  // last frame drew; a row drawn for the first time is placed by its real
  // height on the next frame. Only the user stops the following (wheel,
  // keys or the scroll bar), never a change of heights.
  const float max_scroll = std::max(0.0f, total - avail.y);
  // A scroll asked of the area since its last frame: the wheel or the keys.
  bool user_scrolled = last && last->ScrollTarget.y != FLT_MAX;
  std::optional<float> place;
  if (!user_scrolled) {
    if (memory.follow_bottom) {
      place = max_scroll;
    } else if (std::abs(total - memory.total) > 0.5f && memory.anchor) {
      for (std::size_t i = 0; i < plan.size(); ++i)
        if (plan[i].kind == RowKind::Message && plan[i].id == *memory.anchor) {
          place = std::clamp(tops[i] - memory.anchor_offset, 0.0f, max_scroll);
          break;
        }
    }
  }
  ImGui::SetNextWindowContentSize(ImVec2(0, std::max(0.0f, total - 2 * pad)));
  if (place) ImGui::SetNextWindowScroll(ImVec2(-1, *place));

  app::StyleVars spacing(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  if (app::ChildScope list(id, avail, false, ImGuiWindowFlags_AlwaysVerticalScrollbar); list) {
    memory.window_id = ImGui::GetCurrentWindow()->ID;
    const float scroll = ImGui::GetScrollY(), visible = ImGui::GetWindowHeight();
    // The scroll bar, held, moves the area after it was placed.
    if (ImGui::GetActiveID() == ImGui::GetWindowScrollbarID(ImGui::GetCurrentWindow(), ImGuiAxis_Y))
      user_scrolled = true;
    const std::vector<std::string> names = mentionable_names(server);
    const BodyInputs in{ctx, groups, s, server, *view, record, dm_with, key, names, actions};
    ImGui::Dummy(ImVec2(0, 8 * k));
    float skipped = 0;
    std::optional<std::int64_t> anchor;
    float anchor_offset = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const float h = tops[i + 1] - tops[i];
      if (tops[i] + h < scroll || tops[i] > scroll + visible) {
        skipped += h;
        continue;
      }
      if (skipped > 0) {
        ImGui::Dummy(ImVec2(0, skipped));
        skipped = 0;
      }
      const float before = ImGui::GetCursorPosY();
      draw_row(in, plan[i]);
      const float drawn = ImGui::GetCursorPosY() - before;
      auto [height, added] = memory.heights.try_emplace(memory.keys[i], drawn);
      if (added || std::abs(height->second - drawn) > 0.01f) {
        height->second = drawn;
        memory.tops_stale = true;  // the next frame places the rows again
      }
      if (!anchor && plan[i].kind == RowKind::Message && before >= scroll) {
        anchor = plan[i].id;
        anchor_offset = before - scroll;
      }
    }
    if (skipped > 0) ImGui::Dummy(ImVec2(0, skipped));
    ImGui::Dummy(ImVec2(0, 6 * k));
    const float content = ImGui::GetCursorPosY() + pad;
    memory.total = total;
    if (user_scrolled) memory.follow_bottom = scroll >= max_scroll - 2 * k;
    memory.anchor = anchor;
    memory.anchor_offset = anchor_offset;
    // Not on a frame whose place the user overrode (the first frame is at the bottom already).
    if (!(place && user_scrolled) && wants_older_page(*view, scroll / k, content, visible))
      actions.push_back(app::action::FetchHistory{server.key, channel, true});
  }
}

}  // namespace tovra::chat
