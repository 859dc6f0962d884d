/*
 * Collects the paths dropped on the window and offers each file that loads to the conversation on
 * screen. drop_callback appends to a mutex-guarded queue, and handle_dropped_files empties that
 * queue, asks drop_target where files would go now and passes each loaded file to the frame's
 * attachment check. The target is worked out when the queue is emptied, not when the drop
 * happened.
 */
#include "app/ui/dropped_files.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "app/ui/call_view_state.h"
#include "app/ui/frame_context.h"
#include "app/ui/nav_state.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/images/file_choosers.h"
#include "fmt/format.h"

namespace tovra::app {
namespace {

std::mutex drops_mu;  // guards drops; a leaf lock
std::vector<std::string> drops;

const state::ServerState* find_server(const state::SharedState& s, const std::string& key) {
  for (const auto& server : s.servers)
    if (server.key == key) return &server;
  return nullptr;
}

}  // namespace

// The paths are copied because GLFW's array and strings are only valid until the callback returns.
// Null entries are skipped.
void drop_callback(GLFWwindow*, int count, const char** paths) {
  std::lock_guard lock(drops_mu);
  for (int i = 0; i < count; ++i)
    if (paths[i]) drops.emplace_back(paths[i]);
}

// Swapping in an empty list under the lock hands each path out once and keeps the later file
// reading outside the lock.
std::vector<std::string> take_dropped_paths() {
  std::lock_guard lock(drops_mu);
  return std::exchange(drops, {});
}

std::optional<DropTarget> drop_target(NavState& nav, const CallViewState& call_view, const state::SharedState& s) {
  std::string key;
  std::optional<std::int64_t> dm;
  if (nav.home_view) {
    if (!nav.open_dm) return std::nullopt;
    key = nav.open_dm->first;
    dm = nav.open_dm->second;
  } else {
    if (!nav.selected_server) return std::nullopt;
    key = *nav.selected_server;
  }
  const state::ServerState* server = find_server(s, key);
  if (!server) return std::nullopt;
  // A server that does not list "files" among its features gives no target at all, so the overlay
  // stays hidden for it too.
  if (std::find(server->features.begin(), server->features.end(), "files") == server->features.end())
    return std::nullopt;
  std::int64_t channel = 0;
  // An open direct conversation wins over the call stage, so the stage checks apply only in a
  // server view.
  if (dm) {
    channel = *dm;
  } else if (call_view.stage_open) {
    // With the stage open, the only chat that can be on screen is the one beside it, which belongs
    // to the call's channel. A call on another server, or a hidden chat, therefore gives no
    // target.
    if (!s.voice || s.voice->server != key || !nav.chat_beside_stage) return std::nullopt;
    channel = s.voice->channel_id;
  } else {
    auto current = nav.current_channel(*server);
    if (!current) return std::nullopt;
    channel = *current;
  }
  DropTarget t{key, channel, {}};
  for (const auto& c : server->channels)
    if (c.id == channel) t.place = "#" + c.name;
  // An id found in neither list still yields a target with an empty place; only the overlay's
  // wording depends on the name.
  if (t.place.empty()) {
    for (const auto& d : server->dms)
      if (d.id == channel) t.place = fmt::format("your chat with {}", server->display_name(d.with));
  }
  return t;
}

void handle_dropped_files(const FrameContext& ctx, NavState& nav, const CallViewState& call_view,
                          const state::SharedState& s, std::vector<UiAction>& actions) {
  // The queue is emptied before the target is checked, so files dropped where nothing can take
  // them do not turn up later in another conversation.
  std::vector<std::string> paths = take_dropped_paths();
  const auto target = drop_target(nav, call_view, s);
  if (!target) return;  // dropped files go nowhere

  if (ctx.platform.files_hovering) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImDrawList* list = ImGui::GetForegroundDrawList();
    list->AddRectFilled(ImVec2(0, 0), display, IM_COL32(0, 0, 0, 160));
    const ImVec2 centre(display.x / 2, display.y / 2);
    fill_rect(list, ImVec2(centre.x - 210, centre.y - 60), ImVec2(centre.x + 210, centre.y + 60), 0xff7a3d, 14,
              "drop:card");
    const TextStyle title{20, Family::Bold};
    const ImVec2 t = measure_text(title, "Drop images to send");
    draw_text(list, ImVec2(centre.x - t.x / 2, centre.y - 12 - t.y / 2), title, 0x1b1411, "Drop images to send");
    const TextStyle place{14, Family::Proportional};
    const std::string where = fmt::format("in {}", target->place);
    const ImVec2 p = measure_text(place, where);
    draw_text(list, ImVec2(centre.x - p.x / 2, centre.y + 18 - p.y / 2), place, 0x3a2214, where);
  }

  for (const std::string& path : paths) {
    // Loading one path per call lets a file that yields nothing be skipped without affecting the
    // rest.
    const std::filesystem::path one[] = {path};
    auto files = images::load_files(one, images::kAttachmentReadLimit);
    if (files.empty()) continue;
    ctx.check_attachment(target->server, target->channel, std::move(files.front().name), std::move(files.front().bytes),
                         actions);
  }
}

}  // namespace tovra::app
