#include "app/ui/app.h"
#include "app/ui/composer_state.h"
#include "app/ui/dropped_files.h"
#include "app/ui/gl_textures.h"
#include "app/images/file_choosers.h"
#include "app/images/portal_dialogs.h"

#include <imgui.h>

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "app/call/call_strips.h"
#include "app/chat/chat_groups.h"
#include "app/side/server_rail.h"
#include "app/ui/dialogs.h"
#include "app/toolkit/draw.h"
#include "app/text/emoji_text.h"
#include "app/ui/frame_views.h"
#include "app/call/full_screen_view.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/imgui_scope.h"
#include "app/base/log.h"
#include "app/toolkit/theme.h"
#include "app/ui/unread_summary.h"
#include "engine/bugs/target.h"

namespace tovra::app {
namespace {

constexpr auto kIdleRepaint = std::chrono::milliseconds(250);
// A resume whose server has not connected by then is dropped.
constexpr auto kResumeWindow = std::chrono::seconds(90);

}  // namespace

namespace {

// The check of attachments the composer performs: size, kind, pixel size,
// then at most 10 queued per conversation.
void queue_attachment(Drafts& drafts, const std::string& server, std::int64_t channel, std::string name,
                      std::vector<std::uint8_t> bytes, std::vector<UiAction>& actions) {
  chat::check_attachment(drafts.attachments, chat::ChatKey{server, channel}, std::move(name), std::move(bytes),
                         actions);
}

}  // namespace

App::App(std::shared_ptr<EngineApi> engine, AppStart start)
    : engine_(std::move(engine)),
      clock_(start.clock ? std::move(start.clock) : [] { return AppClock::now(); }),
      update_step_(std::move(start.update_step)),
      free_texture_(std::move(start.free_texture)),
      title_(std::move(start.title)),
      handoff_{std::move(start.data_dir), start.start_time},
      start_time_(start.start_time),
      update_(std::move(start.update)),
      pending_link_(std::move(start.link)),
      resume_(std::move(start.resume)),
      resume_read_at_(clock_()),
      pictures_(start.pictures ? std::move(*start.pictures) : default_picture_seams()),
      platform_(std::move(start.platform)),
      uploader_(start.uploader ? std::move(start.uploader) : std::make_shared<GlTextureUploader>()) {
  attachment_check_ = queue_attachment;
  composer_ = std::make_unique<chat::ComposerState>();
  images_ = std::make_unique<images::ImageCache>(*uploader_, [this](std::chrono::milliseconds delay) {
    if (repaint_) repaint_->request_after(delay);
  });
  video_uploader_ = start.video_uploader ? std::move(start.video_uploader) : gl_video_uploader();
  if (!free_texture_)
    free_texture_ = [this](const Texture& t) {
      if (t.id) uploader_->release(t.id);
    };
  engine_->spawn_device_scan();
}

App::~App() = default;

void App::on_exit() { engine_->shutdown(); }


void App::update(WindowControl& window) {
  repaint_ = &window.repaint();
  if (++frames_ == 1) {
    const std::chrono::duration<double, std::milli> since = std::chrono::steady_clock::now() - start_time_;
    logger("tovra::app")->info("first frame {:.1f} ms after start", since.count());
  }
  repaint_within_ = kIdleRepaint;
  keys_.new_frame();
  std::vector<UiAction> actions;
  // 1. The engine for the whole frame.
  const std::shared_ptr<EngineApi> engine = engine_;

  // 2. Notices that engine tasks queued: the queue first, then each notice
  // under its own short write lock.
  for (std::string& text : engine->take_pending_notices()) engine->push_notice_locked(std::move(text), true);

  // 3. The share picker's preview ends with its dialog.
  if (call_view_.preview_source && !(dialog_state_.dialog && std::holds_alternative<modal::ShareScreen>(*dialog_state_.dialog))) {
    call_view_.preview_source.reset();
    if (call_view_.preview_texture && free_texture_) free_texture_(*call_view_.preview_texture);
    call_view_.preview_texture.reset();
    engine->preview_source(std::nullopt);
  }

  // 4. The command line's link, once per run.
  if (pending_link_) {
    actions.push_back(action::OpenInviteLink{std::move(*pending_link_)});
    pending_link_.reset();
  }
  // 5. A second launch's hand-off.
  if (auto handed = instance::poll_handoff(handoff_)) {
    window.restore_and_focus();
    if (!handed->empty()) actions.push_back(action::OpenInviteLink{std::move(*handed)});
  }
  // 6. The update state.
  if (update_step_) update_step_(frame_context(), nav_, window);
  // 7. The call to get back into after an update.
  check_resume(actions);
  // 8.-10. Chooser results.
  if (pictures_.take_chooser_results) pictures_.take_chooser_results(frame_context(), dialog_state_, actions);
  // 11. A conversation the engine asked to open.
  if (auto dm = engine->take_dm_to_open()) {
    nav_.home_view = true;
    nav_.open_dm = std::move(dm);
    call_view_.stage_open = false;
  }

  // A dialog that waited for the busy wizard opens once it is idle or closed.
  if (dialog_state_.pending_dialog && !dialog_state_.wizard_busy()) {
    dialog_state_.dialog = std::move(*dialog_state_.pending_dialog);
    dialog_state_.pending_dialog.reset();
  }

  // 12.-19. Drawing under the read lock, with this frame's context; a
  // decoded emoji atlas becomes a texture first.
  emoji::prepare_atlas(platform_.upload_atlas);
  std::vector<SoundCue> cues;
  {
    auto s = engine->shared().read();
    cues = draw(window, *s, actions);
  }
  // 20. Sounds.
  for (SoundCue cue : cues) engine->play_sound(cue);
  last_cues_ = std::move(cues);
  // 21. Focus decides whether a new message pings.
  engine->set_window_focused(window.focused() && !window.minimised());
  // 22. The frame's actions.
  dispatch(window, actions);
  // 23. Native file dialogs asked for during the frame.
  if (pictures_.run_file_dialogs)
    for (std::string& text : pictures_.run_file_dialogs()) engine->push_notice_locked(std::move(text), true);
  // 24. Textures of tracks that ended.
  for (auto it = call_view_.video_textures.begin(); it != call_view_.video_textures.end();) {
    if (engine->video_track_received(it->first.first, it->first.second)) {
      ++it;
      continue;
    }
    if (free_texture_) free_texture_(it->second);
    it = call_view_.video_textures.erase(it);
  }
  // 25.
  window.repaint().request_after(repaint_within_);
  // A built-in emoji left blank while the atlas decodes: look again soon.
  if (emoji::take_atlas_waiting()) window.repaint().request_after(std::chrono::milliseconds(60));
}

void App::check_resume(std::vector<UiAction>& actions) {
  if (!resume_) return;
  if (clock_() - resume_read_at_ > kResumeWindow) {
    logger("tovra::app")->info("dropping the resume: its server did not connect in time");
    resume_.reset();
    return;
  }
  auto s = engine_->shared().read();
  const state::ServerState* server = s->find_server(resume_->server);
  if (!server || server->status.state != state::ConnState::Connected) return;
  nav_.select_server(server->key);
  if (resume_->channel && std::any_of(server->channels.begin(), server->channels.end(),
                                      [&](const Channel& c) { return c.id == *resume_->channel; }))
    actions.push_back(action::JoinVoice{server->key, *resume_->channel});
  resume_.reset();
}

std::vector<SoundCue> App::draw(WindowControl& window, const state::SharedState& s, std::vector<UiAction>& actions) {
  // 13. Sound cues against the previous frame.
  VoiceInputs voice;
  if (s.voice) {
    voice.call = CallIdentity{s.voice->server, s.voice->channel_id, s.voice->session};
    voice.wanted_tracks = s.voice->watching;
  }
  voice.voice_target_set = s.voice_target.has_value() || s.voice.has_value();
  voice.servers = &s.servers;
  std::vector<SoundCue> cues = sound_cues(voice_snapshot_, voice);
  const FrameContext ctx = frame_context();

  // 14. A stream over the whole window takes the frame.
  if (!full_screen_frame(window, ctx, s, actions)) {
    // 15. Keep the selection on a server that exists.
    if (!nav_.selected_server || !s.find_server(*nav_.selected_server))
      nav_.selected_server = s.servers.empty() ? std::nullopt : std::optional(s.servers.front().key);
    // The display-name field shows the current name: filled when empty, and
    // following a new name (set on the welcome screen, or by the engine)
    // while it still holds the one it was filled with.
    if (drafts_.display_name.empty() || drafts_.display_name == drafts_.display_name_shown) drafts_.display_name = s.display_name;
    drafts_.display_name_shown = s.display_name;
    // 16. The panels.
    panels(window, ctx, s, actions);
    // 17. The per-frame windows. The crop window sits above the dialog, so
    // Escape is its own while it shows.
    dialog_state_.crop_escape = dialog_state_.crop_job && keys_.take(ImGuiKey_Escape);
    modal_window(dialog_state_.dialog, dialog_state_.wizard && dialog_state_.wizard->busy(), s, actions, keys_,
                 [&](const ModalDialog& shown, bool& close) {
                   dialogs::DialogContext cx{actions, close, ctx, dialog_state_, lists_, drafts_, call_view_, s};
                   dialogs::draw_modal(shown, cx);
                 });
    // The wizard's record stays after its dialog closes (a late join failure
    // still lands in it); the next opening replaces it.
    image_viewer(ctx, dialog_state_, actions);
    image_crop_window(ctx, dialog_state_, actions);
    handle_dropped_files(ctx, nav_, call_view_, s, actions);
    profile_card(ctx, lists_, s, actions);
    notice_toasts(window, s);
  }
  // 18. The title.
  title(window, s);
  return cues;
}

void App::leave_full_screen(WindowControl& window) {
  call_view_.full_screen.reset();
  if (call_view_.window_full_screen) {
    window.set_fullscreen(false);
    call_view_.window_full_screen = false;
  }
}

bool App::full_screen_frame(WindowControl& window, const FrameContext& ctx, const state::SharedState& s,
                            std::vector<UiAction>& actions) {
  if (!call_view_.full_screen || !s.voice) {
    if (call_view_.window_full_screen) leave_full_screen(window);
    return false;
  }
  const std::optional<Texture> texture =
      upload_video_texture(ctx, call_view_, call_view_.full_screen->first, call_view_.full_screen->second);
  if (!texture || keys_.take(ImGuiKey_Escape)) {
    leave_full_screen(window);
    return false;
  }
  if (!call_view_.window_full_screen) {
    window.set_fullscreen(true);
    call_view_.window_full_screen = true;
  }
  // The streamer's name from the call's server.
  std::string streamer;
  if (const state::ServerState* server = s.find_server(s.voice->server)) {
    if (auto p = server->voice.find(call_view_.full_screen->first); p != server->voice.end())
      if (const Member* m = server->member(p->second.user_id)) streamer = m->name;
  }
  const ImGuiIO& io = ImGui::GetIO();
  const PanelRect whole{PanelRole::Central, ImVec2(0, 0), io.DisplaySize, 0x000000};
  bool leave = false;
  {
    PanelWindow panel(whole);
    leave = stage::full_screen_view(ctx, call_view_, *texture, call_view_.full_screen->second, streamer);
  }
  if (leave) leave_full_screen(window);
  notice_toasts(window, s);
  return true;
}

void App::panels(WindowControl& window, const FrameContext& ctx, const state::SharedState& s,
                 std::vector<UiAction>& actions) {
  const state::ServerState* server = nav_.selected_server ? s.find_server(*nav_.selected_server) : nullptr;
  const bool call_here = server && s.voice && s.voice->server == server->key;
  if (nav_.home_view && nav_.open_dm) {
    const auto& [key, id] = *nav_.open_dm;
    const state::ServerState* dm_server = s.find_server(key);
    const bool exists = dm_server && std::any_of(dm_server->dms.begin(), dm_server->dms.end(),
                                                  [&](const Dm& d) { return d.id == id; });
    if (!exists) nav_.open_dm.reset();
  }

  const ImGuiIO& io = ImGui::GetIO();
  LayoutInput in;
  in.size = io.DisplaySize;
  in.scale = window.scale();
  in.home_view = nav_.home_view;
  in.server_selected = server != nullptr;
  in.stage_open = call_here && call_view_.stage_open;
  in.chat_beside_stage = nav_.chat_beside_stage;
  in.member_list_shown = nav_.member_list_shown;
  panels_ = frame_panels(in);
  const chat::ChatGroups chat{nav_, dialog_state_, drafts_, lists_, *composer_, conversation_};

  for (const PanelRect& p : panels_) {
    PanelWindow panel(p);
    switch (p.role) {
      case PanelRole::Rail:
        server_rail(ctx, nav_, call_view_, dialog_state_, s, actions);
        break;
      case PanelRole::LeftColumn:
        if (nav_.home_view)
          home_sidebar_panel(ctx, nav_, call_view_, dialog_state_, drafts_, s, actions);
        else if (server)
          server_sidebar_panel(ctx, nav_, call_view_, dialog_state_, drafts_, lists_, *server, s, actions);
        break;
      case PanelRole::RightColumn:
        if (in.stage_open)
          stage_chat_panel(ctx, chat, *server, s, actions);
        else if (server)
          member_panel(ctx, *server, s, actions);
        break;
      case PanelRole::Central:
        if (nav_.home_view) {
          home_main_panel(ctx, chat, s, actions);
        } else if (!server) {
          if (nav_.viewed_channel) actions.push_back(action::ClearView{});
          welcome_screen(dialog_state_, drafts_, s, actions);
        } else if (in.stage_open) {
          if (!nav_.chat_beside_stage && nav_.viewed_channel) actions.push_back(action::ClearView{});
          stage_panel(ctx, nav_, call_view_, dialog_state_, *server, s, actions);
        } else {
          server_main_panel(ctx, chat, *server, s, actions);
        }
        break;
    }
  }
}

void App::title(WindowControl& window, const state::SharedState& s) {
  // The task bar shows unread mentions; the window hears of a change only.
  const std::string t = window_title(unread_summary(s), title_);
  if (t != last_title_) {
    window.set_title(t);
    last_title_ = t;
  }
}

void App::notice_toasts(WindowControl& window, const state::SharedState& s) {
  const auto now = clock_();
  const auto shown = visible_notices(s.notices, dismissed_notices_, now);
  if (shown.empty()) return;
  // A plain toast goes after 6 s even when nothing else happens.
  if (std::any_of(shown.begin(), shown.end(), [](const state::Notice* n) { return !n->error; }))
    window.repaint().request_after(std::chrono::milliseconds(500));
  ToastRequests req;
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  const float scale = window.scale();
  toast_stack(shown, last_copy_, now, bugs::server_target().has_value(),
              ImVec2(size.x - 20 * scale, size.y - 90 * scale), req);
  if (req.copy) {
    const auto it = std::find_if(s.notices.begin(), s.notices.end(), [&](const state::Notice& n) { return n.id == *req.copy; });
    if (it != s.notices.end()) {
      ImGui::SetClipboardText(copied_text(it->text, std::time(nullptr)).c_str());
      last_copy_ = LastCopy{it->id, now};
      window.repaint().request_after(kCopiedLabelLife);
    }
  }
  if (req.dismiss) dismissed_notices_.insert(*req.dismiss);
  if (req.report) {
    BugReportDraft d = report_draft(*req.report);
    dialog_state_.open_dialog(modal::ReportBug{std::move(d.title), std::move(d.description), d.include_log});
  }
}

}  // namespace tovra::app
