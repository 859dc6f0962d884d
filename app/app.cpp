/*
 * Runs one frame of the window for each call of update. Queued notices, links and a waiting dialog
 * are taken in first. Then draw lays out the panels and overlays against the read-locked engine
 * state and appends engine commands to a list, which dispatch performs after the lock is gone. The
 * selection, the dialog and the dismissed notices are members of App, so drawing can change them
 * while the engine's state stays const.
 */
#include "app/app.h"
#include "app/dropped_files.h"
#include "app/gl_textures.h"
#include "app/images/file_choosers.h"
#include "app/images/portal_dialogs.h"

#include <imgui.h>

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "app/draw.h"
#include "app/fonts.h"
#include "app/log.h"
#include "app/theme.h"
#include "app/unread_summary.h"
#include "engine/bugs/target.h"

namespace tovra::app {
namespace {

constexpr auto kIdleRepaint = std::chrono::milliseconds(250);

// A fixed, undecorated toolkit window filling one panel with its colour.
class PanelWindow {
 public:
  // The fill goes to the background draw list, behind the toolkit windows, so the window itself
  // can be transparent. The style values stay pushed until the destructor, so anything drawn while
  // this object lives is drawn under them.
  explicit PanelWindow(const PanelRect& p) {
    fill_rect(ImGui::GetBackgroundDrawList(), p.min, p.max, p.fill, 0, panel_name(p.role));
    ImGui::SetNextWindowPos(p.min);
    ImGui::SetNextWindowSize(ImVec2(p.max.x - p.min.x, p.max.y - p.min.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));  // the fill is drawn above
    const std::string id(panel_name(p.role));
    ImGui::Begin(id.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
  }
  // The pops must match the constructor's pushes: one colour and two style variables. End is due
  // whatever Begin returned.
  ~PanelWindow() {
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
  }
  PanelWindow(const PanelWindow&) = delete;
  PanelWindow& operator=(const PanelWindow&) = delete;
};

void space(float points) { ImGui::Dummy(ImVec2(0, points * fonts().scale())); }

void welcome_screen(const state::SharedState& s) {
  const float avail = ImGui::GetContentRegionAvail().y;
  // The available height is in pixels while space takes points and multiplies by the font scale,
  // hence the division. With 1000 px at scale 2 this gives 90 points, drawn as 180 px; with 300 px
  // it gives 27, so the minimum of 30 points applies.
  space(std::max(30.0f, avail * 0.18f / fonts().scale()));
  centred_label({28, Family::Bold}, colour::kText, "Welcome to Tovra");
  space(6);
  centred_label({15, Family::Proportional}, colour::kSecondaryText,
                "Voice, video, screen share and chat — end-to-end encrypted, no accounts, no ads.");
  if (!s.display_name.empty()) {
    space(26);
    centred_label(kBodyText, colour::kSecondaryText, s.display_name);
  }
}

}  // namespace

namespace {

// The check of attachments the composer performs: size, kind, pixel size,
// then at most 10 queued per conversation.
void queue_attachment(App& app, const std::string& server, std::int64_t channel, std::string name,
                      std::vector<std::uint8_t> bytes, std::vector<UiAction>& actions) {
  // The queue is keyed by server and channel together, since the same channel id can occur on two
  // servers.
  chat::check_attachment(app.draft_attachments(), chat::ChatKey{server, channel}, std::move(name), std::move(bytes),
                         actions);
}

}  // namespace

App::App(std::shared_ptr<EngineApi> engine, AppStart start)
    : engine_(std::move(engine)),
      title_(std::move(start.title)),
      handoff_{std::move(start.data_dir), start.start_time},
      start_time_(start.start_time),
      update_(std::move(start.update)),
      pending_link_(std::move(start.link)),
      pictures_(start.pictures ? std::move(*start.pictures) : default_picture_seams()),
      uploader_(std::make_unique<GlTextureUploader>()) {
  attachment_check_ = queue_attachment;
  // The callback keeps `this` and can run before the first update has set repaint_, hence the null
  // test. The cache refers to the uploader, so uploader_ must exist before it and outlive it.
  images_ = std::make_unique<images::ImageCache>(*uploader_, [this](std::chrono::milliseconds delay) {
    if (repaint_) repaint_->request_after(delay);
  });
  engine_->spawn_device_scan();
}


// A remembered id whose channel is gone falls through and is overwritten by the new pick. With
// channels voice 4, text 7 and text 9 and nothing remembered, the result is 7; with voice 4 alone
// it is 4. A server without channels gives none and remembers nothing.
std::optional<std::int64_t> App::current_channel(const state::ServerState& server) {
  if (auto it = channel_selection_.find(server.key); it != channel_selection_.end()) {
    for (const auto& c : server.channels)
      if (c.id == it->second) return c.id;
  }
  if (server.channels.empty()) return std::nullopt;
  const Channel* pick = &server.channels.front();
  for (const auto& c : server.channels)
    if (c.kind == ChannelKind::Text) {
      pick = &c;
      break;
    }
  channel_selection_[server.key] = pick->id;
  return pick->id;
}

void App::on_exit() { engine_->shutdown(); }

void App::update(WindowControl& window) {
  repaint_ = &window.repaint();
  if (++frames_ == 1) {
    const std::chrono::duration<double, std::milli> since = std::chrono::steady_clock::now() - start_time_;
    logger("tovra::app")->info("first frame {:.1f} ms after start", since.count());
  }
  // Filled in the order things happen in the frame, so links taken in below come before the
  // commands that drawing adds.
  std::vector<UiAction> actions;

  // Notices that engine tasks queued, each under its own short write lock.
  for (std::string& text : engine_->take_pending_notices()) engine_->push_notice_locked(std::move(text), true);

  if (pending_link_) {
    actions.push_back(action::OpenInviteLink{std::move(*pending_link_)});
    // Moving the string out leaves the optional engaged, so without the reset the next frame would
    // queue another link.
    pending_link_.reset();
  }
  if (auto handed = instance::poll_handoff(handoff_)) {
    window.restore_and_focus();
    // An empty text means that another copy was started without a link: the window still comes to
    // the front, but nothing is opened.
    if (!handed->empty()) actions.push_back(action::OpenInviteLink{std::move(*handed)});
  }
  if (auto dm = engine_->take_dm_to_open()) {
    home_view_ = true;
    stage_open_ = false;
  }

  // A dialog that waited for the busy wizard opens once it is idle or closed.
  if (pending_dialog_ && !(dialog_ && std::holds_alternative<modal::CreateServer>(*dialog_) && wizard_ &&
                           wizard_->busy())) {
    // Takes the place of any dialog still open, since only a busy wizard holds the waiting one
    // back.
    dialog_ = std::move(*pending_dialog_);
    pending_dialog_.reset();
  }

  {
    // The lock lives only as long as this block. The notices above need the write lock and the
    // commands below run without a lock, so both must stay outside it.
    auto s = engine_->shared().read();
    draw(window, *s, actions);
  }

  engine_->set_window_focused(window.focused());
  dispatch(window, actions);
  window.repaint().request_after(kIdleRepaint);
}

void App::draw(WindowControl& window, const state::SharedState& s, std::vector<UiAction>& actions) {
  // Keep the selection on a server that exists.
  if (!selected_server_ || !s.find_server(*selected_server_)) {
    if (s.servers.empty()) selected_server_.reset();
    else selected_server_ = s.servers.front().key;
  }
  // Points into the locked state, so it must not be kept beyond this call; the selection is stored
  // as a key instead.
  const state::ServerState* server = selected_server_ ? s.find_server(*selected_server_) : nullptr;

  const ImGuiIO& io = ImGui::GetIO();
  LayoutInput in;
  in.size = io.DisplaySize;
  in.scale = window.scale();
  in.home_view = home_view_;
  in.server_selected = server != nullptr;
  in.stage_open = stage_open_;
  in.chat_beside_stage = chat_beside_stage_;
  in.member_list_shown = member_list_shown_;
  panels_ = frame_panels(in);

  for (const PanelRect& p : panels_) {
    // Lives for one turn of the loop, so each panel's window is ended before the next one begins;
    // the breaks below leave only the switch.
    PanelWindow panel(p);
    switch (p.role) {
      case PanelRole::Rail:
        break;
      case PanelRole::LeftColumn:
        if (server) {
          space(14);
          ImGui::Indent(16 * window.scale());
          draw_text(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), {15, Family::Bold}, colour::kText,
                    server->name);
          ImGui::Unindent(16 * window.scale());
        }
        break;
      case PanelRole::RightColumn:
        break;
      case PanelRole::Central:
        if (!server && !home_view_) {
          if (viewed_channel_) actions.push_back(action::ClearView{});
          welcome_screen(s);
        }
        break;
    }
  }

  // Has to come before modal_window, which is given the gate and would otherwise work with the
  // previous frame's presses.
  keys_.new_frame();
  modal_window(dialog_, wizard_ && wizard_->busy(), s, actions, keys_);
  // The wizard's state goes with its dialog.
  if (!dialog_ || !std::holds_alternative<modal::CreateServer>(*dialog_)) wizard_.reset();
  image_viewer(*this, actions);
  handle_dropped_files(*this, s, actions);
  notice_toasts(window, s);

  // The task bar shows unread mentions; the window hears of a change only.
  const std::string title = window_title(unread_summary(s), title_);
  if (title != last_title_) {
    window.set_title(title);
    last_title_ = title;
  }
}

// The toasts only fill in a request; it is carried out after the whole stack has been drawn. The
// notices shown are pointers into the shared state, valid while the caller holds the read lock.
void App::notice_toasts(WindowControl& window, const state::SharedState& s) {
  const auto now = ToastClock::now();
  const auto shown = visible_notices(s.notices, dismissed_notices_, now);
  if (shown.empty()) return;
  // A plain toast goes after 6 s even when nothing else happens.
  if (std::any_of(shown.begin(), shown.end(), [](const state::Notice* n) { return !n->error; }))
    window.repaint().request_after(std::chrono::milliseconds(500));
  ToastRequests req;
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  const float scale = window.scale();
  // The last point is inset from the bottom right corner by 20 and 90 scaled units: in a 1280 by
  // 720 window it is (1260, 630) at scale 1 and (1240, 540) at scale 2.
  toast_stack(shown, last_copy_, now, bugs::server_target().has_value(),
              ImVec2(size.x - 20 * scale, size.y - 90 * scale), req);
  if (req.copy) {
    const auto it = std::find_if(s.notices.begin(), s.notices.end(), [&](const state::Notice& n) { return n.id == *req.copy; });
    if (it != s.notices.end()) {
      ImGui::SetClipboardText(copied_text(it->text, std::time(nullptr)).c_str());
      last_copy_ = LastCopy{it->id, now};
      // Asks for a frame when the label's time is up, so that it can change back without any
      // input.
      window.repaint().request_after(kCopiedLabelLife);
    }
  }
  // The state is const here, so a dismissal is remembered by id and visible_notices is given the
  // set on later frames.
  if (req.dismiss) dismissed_notices_.insert(*req.dismiss);
  if (req.report) {
    BugReportDraft d = report_draft(*req.report);
    open_dialog(modal::ReportBug{std::move(d.title), std::move(d.description), d.include_log});
  }
}

}  // namespace tovra::app
