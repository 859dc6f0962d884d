#pragma once
// The window's application object: each frame it takes in what workers left
// (pending notices, the command line's link, a handed-over link, the update
// state, a pending resume, chooser results, a conversation to open), draws
// the panels from the engine's shared state under its read lock, releases
// the lock, plays the frame's sound cues, and only then performs the frame's
// actions on the engine. It asks for the next frame within 0.25 s, so the
// hand-off poll and clocks run even when nothing happens.
//
// Locks a frame takes, in order: the pending-notices queue, the shared
// state's write lock once per notice, the update state's mutex, a brief read
// lock for the resume, the conversation-to-open slot, then the read lock for
// the whole drawing; none is held while the actions run.
//
// Thread: the GUI thread only; the engine changes the shared state from its
// own threads under the write lock and asks for repaints.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/attachment_check.h"
#include "app/backups_tab.h"
#include "app/image_viewer.h"
#include "app/conversation_state.h"
#include "app/crop_job.h"
#include "app/images/image_cache.h"
#include "app/images/picked_image.h"
#include "app/sound_cues.h"
#include "app/stage_rules.h"
#include "app/video_textures.h"
#include "app/instance.h"
#include "app/layout.h"
#include "app/list_state.h"
#include "app/modal_window.h"
#include "app/notice_toasts.h"
#include "app/picture_lookups.h"
#include "app/picture_seams.h"
#include "app/role_list.h"
#include "app/ui_action.h"
#include "app/unread_summary.h"
#include "app/update_state.h"
#include "app/window.h"
#include "engine/engine_api.h"

namespace tovra::chat {
struct ComposerState;
}

namespace tovra::app {

using AppClock = std::chrono::steady_clock;

// The call to get back into after an update restarted the client.
struct PendingResume {
  std::string server;
  std::optional<std::int64_t> channel;
};

// A texture the renderer holds (a remote video track's picture).
struct Texture {
  images::TextureId id = 0;
  int width = 0, height = 0;
  std::uint64_t frame = 0;  // the id of the picture it holds (moving pictures)
};
using TrackKey = std::pair<std::uint32_t, std::uint8_t>;  // (session, track kind)

class App;

struct AppStart {
  std::filesystem::path data_dir;
  std::chrono::steady_clock::time_point start_time;
  std::optional<std::string> link;
  std::string title;
  // The update checker's state and repaint callback (Idle without a checker).
  update::UpdateHandle update;
  // Picture preparation and the save dialog; none: the client's own.
  std::optional<PictureSeams> pictures = {};
  // The resume record start-up read, if any.
  std::optional<PendingResume> resume = {};
  // The monotonic clock; none: steady_clock.
  std::function<AppClock::time_point()> clock = {};
  // Reacts to the update state once a frame (may install and quit).
  std::function<void(App&, WindowControl&)> update_step = {};
  // Frees a texture the App lets go of; none: the window's uploader.
  std::function<void(const Texture&)> free_texture = {};
  // Makes the picture cache's textures; none: the window's OpenGL context.
  std::shared_ptr<images::TextureUploader> uploader = {};
  // Where video and preview pictures are uploaded; none: the window's GL.
  std::shared_ptr<VideoUploader> video_uploader = {};
};

class App final : public WindowApp {
 public:
  App(std::shared_ptr<EngineApi> engine, AppStart start);
  ~App() override;

  void update(WindowControl& window) override;
  // Shuts the engine down (returns when it is done).
  void on_exit() override;

  // The window's picture cache, and what the picture lookups need of this
  // frame (picture_lookups.h).
  images::ImageCache& image_cache() { return *images_; }
  PictureSource picture_source();
  EngineApi& engine() { return *engine_; }
  // Performs the commands in order, emptying the list; each command's
  // payload is released once it has been performed, and a failing command
  // never stops the rest. Runs with no lock of the shared state held.
  void dispatch(WindowControl& window, std::vector<UiAction>& actions);

  // The picture the image viewer shows (none: closed).
  std::optional<ViewerImage>& open_image() { return open_image_; }
  // The picture in the crop window (none: closed); a chosen profile picture
  // or server icon replaces it.
  std::optional<CropJob>& crop_job() { return crop_job_; }
  // The channel to show on `server`: the remembered one while it exists,
  // else the first text channel (or the first of any kind), remembered.
  std::optional<std::int64_t> current_channel(const state::ServerState& server);
  // The direct conversation open in the direct-message home (server key, id).
  const std::optional<std::pair<std::string, std::int64_t>>& open_dm() const { return open_dm_; }
  void set_open_dm(std::optional<std::pair<std::string, std::int64_t>> dm) { open_dm_ = std::move(dm); }
  bool member_list_shown() const { return member_list_shown_; }
  void set_member_list_shown(bool on) { member_list_shown_ = on; }
  bool chat_beside_stage() const { return chat_beside_stage_; }
  void set_chat_beside_stage(bool on) { chat_beside_stage_ = on; }
  // Files hovering over the window: GLFW reports only drops, so only the
  // fixture program sets this.
  bool files_hovering() const { return files_hovering_; }
  void set_files_hovering(bool on) { files_hovering_ = on; }

  // The check an image offered for sending passes (chosen, pasted or
  // dropped): queued for the conversation, or a notice saying why not.
  using AttachmentCheck = std::function<void(App&, const std::string& server, std::int64_t channel, std::string name,
                                             std::vector<std::uint8_t> bytes, std::vector<UiAction>& actions)>;
  void set_attachment_check(AttachmentCheck check) { attachment_check_ = std::move(check); }
  void check_attachment(const std::string& server, std::int64_t channel, std::string name,
                        std::vector<std::uint8_t> bytes, std::vector<UiAction>& actions) {
    attachment_check_(*this, server, channel, std::move(name), std::move(bytes), actions);
  }
  // Images queued per conversation by the built-in check.
  chat::DraftAttachments& draft_attachments() { return draft_attachments_; }
  // The composer's drafts, reply target, popups and spell checker.
  chat::ComposerState& composer() { return *composer_; }
  // This frame's key presses and who took them.
  KeyGate& keys() { return keys_; }

  // State the views and tests read.
  const std::optional<std::string>& selected_server() const { return selected_server_; }
  void select_server(std::optional<std::string> key);
  // The open dialog, when it is the opened-link one.
  const modal::OpenedLink* opened_link() const { return dialog_ ? std::get_if<modal::OpenedLink>(&*dialog_) : nullptr; }
  const std::optional<ModalDialog>& dialog() const { return dialog_; }
  // Opens `d`, or keeps it waiting while the create-a-server wizard is busy
  // (the newest waiting dialog wins).
  void open_dialog(ModalDialog d);
  void close_dialog() { dialog_.reset(); }
  const std::optional<ModalDialog>& pending_dialog() const { return pending_dialog_; }
  // The create-a-server wizard: its dialog and its state.
  void open_wizard(CreateWizard w);
  const std::optional<CreateWizard>& wizard() const { return wizard_; }
  std::optional<CreateWizard>& wizard() { return wizard_; }
  const std::vector<PanelRect>& last_panels() const { return panels_; }
  std::uint64_t frames() const { return frames_; }
  bool home_view() const { return home_view_; }
  void set_home_view(bool on) { home_view_ = on; }
  bool stage_open() const { return stage_open_; }
  void set_stage_open(bool on) { stage_open_ = on; }
  const std::optional<TrackKey>& watched_stream() const { return watched_stream_; }
  const std::optional<std::pair<std::string, std::int64_t>>& viewed_channel() const { return viewed_channel_; }
  const std::optional<PendingResume>& pending_resume() const { return resume_; }
  // The stream shown over the whole window, and whether the window is.
  const std::optional<TrackKey>& full_screen_stream() const { return full_screen_; }
  void set_full_screen_stream(std::optional<TrackKey> k) { full_screen_ = k; }
  bool window_full_screen() const { return window_full_screen_; }
  std::map<TrackKey, Texture>& video_textures() { return video_textures_; }
  VideoUploader& video_uploader() { return *video_uploader_; }
  void free_texture(const Texture& t) {
    if (free_texture_) free_texture_(t);
  }
  // The call stage's memory: focus, grid view, spotlight, waiting click,
  // picture rates.
  stage::StageState& stage() { return stage_; }
  // The share picker's preview picture.
  std::optional<Texture>& preview_texture() { return preview_texture_; }
  // The share picker's previewed source.
  void set_preview_source(std::optional<std::string> source) { preview_source_ = std::move(source); }
  const std::optional<std::string>& preview_source() const { return preview_source_; }
  std::string& display_name_draft() { return display_name_draft_; }
  // The navigation views' own fields: the friends home's tab (0 Online,
  // 1 All, 2 Pending, 3 Blocked, 4 Add Friend) and search, and the welcome
  // screen's name field.
  std::uint8_t& friends_tab() { return friends_tab_; }
  std::string& friend_search() { return friend_search_; }
  std::string& welcome_name_draft() { return welcome_name_draft_; }
  // The role the server settings' Roles tab edits (kept when the dialog closes).
  std::optional<dialogs::RoleDraft>& role_draft() { return role_draft_; }
  // What the server settings' Backups tab read of its folder, and when.
  std::optional<dialogs::BackupTabMemory>& backup_tab() { return backup_tab_; }
  // The open dialog itself, for the dialogs' write-back.
  std::optional<ModalDialog>& dialog_slot() { return dialog_; }
  // The settings window's working copy (it outlives the window).
  std::optional<Settings>& settings_draft() { return settings_draft_; }
  // Escape pressed this frame while the crop window shows (the crop window,
  // above the dialog, has it first).
  bool crop_escape() const { return crop_escape_; }
  // Whether reports have somewhere to go (the settings' "Report a bug").
  bool bug_target_available() const;
  AppClock::time_point now() const { return clock_(); }
  // A text just copied through a button, so the button can say "Copied"
  // for a moment (kCopiedLabelLife).
  void note_copied(std::string what) { copied_ = {std::move(what), now()}; }
  bool recently_copied(std::string_view what) const {
    return copied_ && copied_->first == what && now() - copied_->second < std::chrono::seconds(2);
  }
  // The people the user shares a server with (unread_summary.h), worked
  // out again only after the engine wrote the state. Under the frame's read.
  const std::vector<KnownPerson>& known_people(const state::SharedState& s) {
    return known_people_.get(s, engine_->shared().generation());
  }
  // The cues the last frame played.
  const std::vector<SoundCue>& last_cues() const { return last_cues_; }
  // Asks for the next frame within `d` (the frame's own request is 0.25 s).
  void repaint_within(std::chrono::milliseconds d) { repaint_within_ = std::min(repaint_within_, d); }
  const update::UpdateHandle& update_handle() const { return update_; }
  // The window's repaint signal of this frame (none before the first).
  RepaintSignal* repaint_signal() const { return repaint_; }
  // The side lists' and message lists' memory between frames.
  ListState& lists() { return lists_; }
  // The conversations' first-page requests, reaction popup, edit and hover bar.
  chat::ConversationState& conversation() { return conversation_; }
  // The channel chosen on a server (none: never chosen), and choosing one.
  std::optional<std::int64_t> selected_channel(std::string_view server) const;
  void select_channel(const std::string& server, std::int64_t channel) { channel_selection_[server] = channel; }

 private:
  // Steps under the read lock; returns the frame's sound cues.
  std::vector<SoundCue> draw(WindowControl& window, const state::SharedState& s, std::vector<UiAction>& actions);
  // The full-screen stream; true when it took the frame.
  bool full_screen_frame(WindowControl& window, const state::SharedState& s, std::vector<UiAction>& actions);
  void panels(WindowControl& window, const state::SharedState& s, std::vector<UiAction>& actions);
  void leave_full_screen(WindowControl& window);
  void check_resume(std::vector<UiAction>& actions);
  // One command of the list.
  void perform(WindowControl& window, UiAction& a);
  void open_invite_link(const std::string& link);
  // A failure sentence for the user, as an error notice.
  void error_notice(std::string text);
  // Shows the notices as toasts and does what their buttons ask.
  void notice_toasts(WindowControl& window, const state::SharedState& s);
  void title(WindowControl& window, const state::SharedState& s);

  std::shared_ptr<EngineApi> engine_;
  std::function<AppClock::time_point()> clock_;
  std::optional<std::pair<std::string, AppClock::time_point>> copied_;
  std::function<void(App&, WindowControl&)> update_step_;
  std::function<void(const Texture&)> free_texture_;
  std::string title_;
  std::string last_title_;
  instance::HandoffPoll handoff_;
  std::chrono::steady_clock::time_point start_time_;
  update::UpdateHandle update_;
  std::optional<std::string> pending_link_;
  std::optional<PendingResume> resume_;
  AppClock::time_point resume_read_at_;
  PictureSeams pictures_;
  std::optional<std::string> selected_server_;
  bool home_view_ = false;
  std::optional<std::pair<std::string, std::int64_t>> viewed_channel_;  // last reported as on screen
  bool stage_open_ = false;
  bool member_list_shown_ = true;
  bool chat_beside_stage_ = false;
  std::optional<TrackKey> watched_stream_;
  std::optional<TrackKey> full_screen_;
  bool window_full_screen_ = false;
  std::map<TrackKey, Texture> video_textures_;
  std::shared_ptr<VideoUploader> video_uploader_;
  stage::StageState stage_;
  std::optional<std::string> preview_source_;  // the share picker's
  std::optional<Texture> preview_texture_;
  std::string display_name_draft_;
  std::string display_name_shown_;  // the name the draft was last filled with
  std::uint8_t friends_tab_ = 0;
  std::string friend_search_;
  std::string welcome_name_draft_;
  std::optional<dialogs::RoleDraft> role_draft_;
  std::optional<dialogs::BackupTabMemory> backup_tab_;
  std::optional<Settings> settings_draft_;
  bool crop_escape_ = false;
  VoiceSnapshot voice_snapshot_;
  KnownPeopleCache known_people_;
  std::vector<SoundCue> last_cues_;
  std::chrono::milliseconds repaint_within_{250};
  std::optional<ModalDialog> dialog_;
  std::optional<CreateWizard> wizard_;
  std::optional<ModalDialog> pending_dialog_;  // waits while the wizard is busy
  KeyGate keys_;
  std::set<std::uint64_t> dismissed_notices_;
  std::optional<LastCopy> last_copy_;
  std::vector<PanelRect> panels_;
  std::uint64_t frames_ = 0;
  std::optional<ViewerImage> open_image_;
  std::optional<CropJob> crop_job_;
  std::map<std::string, std::int64_t> channel_selection_;  // server key -> channel shown there
  std::optional<std::pair<std::string, std::int64_t>> open_dm_;
  bool files_hovering_ = false;
  AttachmentCheck attachment_check_;
  chat::DraftAttachments draft_attachments_;
  ListState lists_;
  chat::ConversationState conversation_;
  std::unique_ptr<chat::ComposerState> composer_;
  RepaintSignal* repaint_ = nullptr;  // the window's, set at the start of each frame
  // Declared last: the cache releases its textures on the uploader when it goes.
  std::shared_ptr<images::TextureUploader> uploader_;
  std::unique_ptr<images::ImageCache> images_;
};

}  // namespace tovra::app
