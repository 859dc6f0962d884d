#include "app/frame_views.h"

#include "app/app.h"
#include "app/call_strips.h"
#include "app/draw.h"
#include "app/fonts.h"
#include "app/theme.h"

namespace tovra::app {

void placeholder(std::string_view name) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(draw_text(ImGui::GetWindowDrawList(), at, kBodyText, colour::kSecondaryText, name));
}

void server_rail(App&, const state::SharedState&, std::vector<UiAction>&) { placeholder("server_rail"); }

void welcome_screen(App&, const state::SharedState& s, std::vector<UiAction>&) {
  const float scale = fonts().scale();
  const float avail = ImGui::GetContentRegionAvail().y;
  ImGui::Dummy(ImVec2(0, std::max(30.0f * scale, avail * 0.18f)));
  centred_label({28, Family::Bold}, colour::kText, "Welcome to Tovra");
  ImGui::Dummy(ImVec2(0, 6 * scale));
  centred_label({15, Family::Proportional}, colour::kSecondaryText,
                "Voice, video, screen share and chat — end-to-end encrypted, no accounts, no ads.");
  if (!s.display_name.empty()) {
    ImGui::Dummy(ImVec2(0, 26 * scale));
    centred_label(kBodyText, colour::kSecondaryText, s.display_name);
  }
}

void home_sidebar_panel(App&, const state::SharedState&, std::vector<UiAction>&) {
  placeholder("home_sidebar_panel");
}

void home_main_panel(App& app, const state::SharedState&, std::vector<UiAction>&) {
  if (const auto& dm = app.open_dm())
    placeholder("home_main_panel " + std::to_string(dm->second));
  else
    placeholder("home_main_panel");
}

void server_sidebar_panel(App& app, const state::ServerState& server, const state::SharedState& s,
                          std::vector<UiAction>& actions) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(draw_text(ImGui::GetWindowDrawList(), ImVec2(at.x + 16 * fonts().scale(), at.y + 14 * fonts().scale()),
                         {15, Family::Bold}, colour::kText, server.name));
  placeholder("server_sidebar_panel");
  // The call's strips sit at the bottom of the column.
  const float bottom = ImGui::GetWindowPos().y + ImGui::GetWindowHeight() - 90 * fonts().scale();
  if (ImGui::GetCursorScreenPos().y < bottom) ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, bottom));
  voice_strip(app, s);
  if (s.voice) voice_panel(app, s.servers, *s.voice, actions);
}

void member_panel(App&, const state::ServerState&, const state::SharedState&, std::vector<UiAction>&) {
  placeholder("member_panel");
}
void server_main_panel(App&, const state::ServerState&, const state::SharedState&, std::vector<UiAction>&) {
  placeholder("server_main_panel");
}
void stage_panel(App&, const state::ServerState&, const state::SharedState&, std::vector<UiAction>&) {
  placeholder("stage_panel");
}
void stage_chat_panel(App&, const state::ServerState&, const state::SharedState&, std::vector<UiAction>&) {
  placeholder("stage_chat_panel");
}

void image_crop_window(App&, std::vector<UiAction>&) {}
void profile_card(App&, const state::SharedState&, std::vector<UiAction>&) {}

void voice_status_row(App&, const state::ServerState*, const state::VoiceView&, const std::string& channel_name,
                      std::vector<UiAction>&) {
  placeholder("voice_status_row " + channel_name);
}
void call_controls_row(App&, const state::VoiceView&, std::vector<UiAction>&) { placeholder("call_controls_row"); }
void voice_strip_row(const std::string& channel_name, App&) { placeholder("voice_strip_row " + channel_name); }

std::optional<Texture> upload_video_texture(App& app, std::uint32_t session, std::uint8_t kind) {
  // Nothing is uploaded yet: only a texture already held is returned.
  const auto it = app.video_textures().find({session, kind});
  if (it == app.video_textures().end()) return std::nullopt;
  return it->second;
}

namespace stage {
bool fullscreen_view(App&, const Texture&, const std::string& streamer, std::vector<UiAction>&) {
  placeholder("fullscreen_view " + streamer);
  return false;
}
}  // namespace stage

}  // namespace tovra::app
