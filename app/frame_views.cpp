/*
 * Links the panels of a frame to the code that draws them. The home, server, member, welcome and
 * profile functions pass App, the const shared state and the caller's action list straight on, so
 * drawing reads the state and can hand requests back through that list. The stage and voice
 * functions draw just a text label through placeholder and leave the list untouched. Video
 * textures are looked up in the map that App holds.
 */
#include "app/frame_views.h"

#include <algorithm>

#include "app/app.h"
#include "app/call_strips.h"
#include "app/channel_sidebar.h"
#include "app/dm_lists.h"
#include "app/composer.h"
#include "app/draw.h"
#include "app/fonts.h"
#include "app/friends_page.h"
#include "app/member_list.h"
#include "app/message_list.h"
#include "app/profile_card.h"
#include "app/server_column.h"
#include "app/welcome_screen.h"
#include "app/theme.h"
#include "app/unread_summary.h"
#include "app/widgets.h"
#include "app/update_banner.h"

namespace tovra::app {

// Text put straight on the draw list does not move the ImGui cursor, so Dummy reserves the size
// draw_text returns. Without it the next item would be laid over the label.
void placeholder(std::string_view name) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(draw_text(ImGui::GetWindowDrawList(), at, kBodyText, colour::kSecondaryText, name));
}

// Resolves to the five-argument overload, which takes the pieces of App it needs, so this is not a
// recursive call.
void welcome_screen(App& app, const state::SharedState& s, std::vector<UiAction>& actions) {
  welcome_screen(app.dialog_slot(), app.welcome_name_draft(), app.wizard(), s, actions);
}

void home_sidebar_panel(App& app, const state::SharedState& s, std::vector<UiAction>& actions) {
  home_left_column(app, s, actions);
}

void home_main_panel(App& app, const state::SharedState& s, std::vector<UiAction>& actions) {
  HomeConversation conversation;
  // The conversation stays empty both when no direct message is open and when the open one names a
  // server that s no longer holds; home_central is called either way and has to handle an empty
  // one.
  if (const auto& dm = app.open_dm())
    if (const state::ServerState* server = s.find_server(dm->first)) conversation = std::pair(server, dm->second);
  home_central(conversation, app, s, actions);
}

void server_sidebar_panel(App& app, const state::ServerState& server, const state::SharedState& s,
                          std::vector<UiAction>& actions) {
  server_column(app, server, s, actions);
}

void member_panel(App& app, const state::ServerState& server, const state::SharedState& s,
                  std::vector<UiAction>& actions) {
  member_list_area(app, server, s, actions);
}

void server_main_panel(App& app, const state::ServerState& server, const state::SharedState& s,
                       std::vector<UiAction>& actions) {
  server_central(app, server, s, actions);
}

void stage_panel(App&, const state::ServerState&, const state::SharedState&, std::vector<UiAction>&) {
  placeholder("stage_panel");
}
void stage_chat_panel(App&, const state::ServerState&, const state::SharedState&, std::vector<UiAction>&) {
  placeholder("stage_chat_panel");
}

void profile_card(App& app, const state::SharedState& s, std::vector<UiAction>& actions) {
  profile_card_window(app, s, actions);
}

// The server pointer is never read here, so null is harmless. A channel named "general" gives the
// label "voice_status_row general".
void voice_status_row(App&, const state::ServerState*, const state::VoiceView&, const std::string& channel_name,
                      std::vector<UiAction>&) {
  placeholder("voice_status_row " + channel_name);
}
void call_controls_row(App&, const state::VoiceView&, std::vector<UiAction>&) { placeholder("call_controls_row"); }
void voice_strip_row(const std::string& channel_name, App&) { placeholder("voice_strip_row " + channel_name); }

// The key pairs session with kind, so one session can hold a separate texture for each kind of
// track.
std::optional<Texture> upload_video_texture(App& app, std::uint32_t session, std::uint8_t kind) {
  // Nothing is uploaded yet: only a texture already held is returned.
  const auto it = app.video_textures().find({session, kind});
  // Uses find rather than operator[], so asking for a missing texture does not add an empty entry
  // to the map.
  if (it == app.video_textures().end()) return std::nullopt;
  return it->second;
}

namespace stage {
// Returns false on every call, whatever the texture or streamer.
bool fullscreen_view(App&, const Texture&, const std::string& streamer, std::vector<UiAction>&) {
  placeholder("fullscreen_view " + streamer);
  return false;
}
}  // namespace stage

}  // namespace tovra::app
