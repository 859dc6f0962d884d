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

#include "app/ui/call_view_state.h"
#include "app/ui/dialog_state.h"
#include "app/ui/drafts.h"
#include "app/ui/frame_context.h"
#include "app/ui/conversation_state.h"
#include "app/images/image_cache.h"
#include "app/images/picked_image.h"
#include "app/ui/sound_cues.h"
#include "app/toolkit/stage_rules.h"
#include "app/ui/video_textures.h"
#include "app/base/instance.h"
#include "app/toolkit/layout.h"
#include "app/ui/list_state.h"
#include "app/toolkit/modal_window.h"
#include "app/toolkit/platform.h"
#include "app/ui/nav_state.h"
#include "app/ui/notice_toasts.h"
#include "app/ui/picture_lookups.h"
#include "app/ui/picture_seams.h"
#include "app/toolkit/ui_action.h"
#include "app/ui/unread_summary.h"
#include "app/update/update_state.h"
#include "app/ui/window.h"
#include "engine/engine_api.h"

namespace tovra::chat {
struct ComposerState;
}

namespace tovra::app {

// The call to get back into after an update restarted the client.
struct PendingResume {
  std::string server;
  std::optional<std::int64_t> channel;
};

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
  // Reacts to the update state once a frame (may install and quit); it is
  // handed the frame and where the user is (for the resume record).
  std::function<void(const FrameContext&, const NavState&, WindowControl&)> update_step = {};
  // Frees a texture the App lets go of; none: the window's uploader.
  std::function<void(const Texture&)> free_texture = {};
  // Makes the picture cache's textures; none: the window's OpenGL context.
  std::shared_ptr<images::TextureUploader> uploader = {};
  // Where video and preview pictures are uploaded; none: the window's GL.
  std::shared_ptr<VideoUploader> video_uploader = {};
  // The desktop's services (links, folders, threads, time zone, atlas).
  Platform platform = {};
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
  PictureSource picture_source() { return frame_context().pictures(); }
  EngineApi& engine() { return *engine_; }
  // Performs the commands in order, emptying the list; each command's
  // payload is released once it has been performed, and a failing command
  // never stops the rest. Runs with no lock of the shared state held.
  void dispatch(WindowControl& window, std::vector<UiAction>& actions);

  // The App's state, grouped by what it serves; each view is handed the
  // groups it uses (const where it only reads).
  NavState& nav() { return nav_; }
  const NavState& nav() const { return nav_; }
  CallViewState& call_view() { return call_view_; }
  const CallViewState& call_view() const { return call_view_; }
  DialogState& dialog_state() { return dialog_state_; }
  const DialogState& dialog_state() const { return dialog_state_; }
  Drafts& drafts() { return drafts_; }
  const Drafts& drafts() const { return drafts_; }
  // The composer's drafts, reply target, popups and spell checker.
  chat::ComposerState& composer() { return *composer_; }
  // The side lists' and message lists' memory between frames.
  ListState& lists() { return lists_; }
  // The conversations' first-page requests, reaction popup, edit and hover bar.
  chat::ConversationState& conversation() { return conversation_; }
  // This frame's key presses and who took them.
  KeyGate& keys() { return keys_; }

  // What this frame's views are handed besides the state groups; the frame
  // loop builds one per frame, a test drawing one view builds its own.
  FrameContext frame_context();
  const Platform& platform() const { return platform_; }
  // Files hovering over the window (Platform::files_hovering).
  void set_files_hovering(bool on) { platform_.files_hovering = on; }

  // The check an image offered for sending passes (chosen, pasted or
  // dropped): queued in the drafts for the conversation, or a notice saying
  // why not.
  using AttachmentCheck = std::function<void(Drafts&, const std::string& server, std::int64_t channel,
                                             std::string name, std::vector<std::uint8_t> bytes,
                                             std::vector<UiAction>& actions)>;
  void set_attachment_check(AttachmentCheck check) { attachment_check_ = std::move(check); }
  void check_attachment(const std::string& server, std::int64_t channel, std::string name,
                        std::vector<std::uint8_t> bytes, std::vector<UiAction>& actions) {
    attachment_check_(drafts_, server, channel, std::move(name), std::move(bytes), actions);
  }

  const std::vector<PanelRect>& last_panels() const { return panels_; }
  std::uint64_t frames() const { return frames_; }
  const std::optional<PendingResume>& pending_resume() const { return resume_; }
  VideoUploader& video_uploader() { return *video_uploader_; }
  void free_texture(const Texture& t) {
    if (free_texture_) free_texture_(t);
  }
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

 private:
  // Steps under the read lock; returns the frame's sound cues.
  std::vector<SoundCue> draw(WindowControl& window, const state::SharedState& s, std::vector<UiAction>& actions);
  // The full-screen stream; true when it took the frame.
  bool full_screen_frame(WindowControl& window, const FrameContext& ctx, const state::SharedState& s,
                         std::vector<UiAction>& actions);
  void panels(WindowControl& window, const FrameContext& ctx, const state::SharedState& s,
              std::vector<UiAction>& actions);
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
  CopiedNote copied_;
  std::function<void(const FrameContext&, const NavState&, WindowControl&)> update_step_;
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
  NavState nav_;
  CallViewState call_view_;
  DialogState dialog_state_;
  Drafts drafts_;
  std::shared_ptr<VideoUploader> video_uploader_;
  VoiceSnapshot voice_snapshot_;
  KnownPeopleCache known_people_;
  std::vector<SoundCue> last_cues_;
  std::chrono::milliseconds repaint_within_{250};
  KeyGate keys_;
  std::set<std::uint64_t> dismissed_notices_;
  std::optional<LastCopy> last_copy_;
  std::vector<PanelRect> panels_;
  std::uint64_t frames_ = 0;
  AttachmentCheck attachment_check_;
  ListState lists_;
  chat::ConversationState conversation_;
  std::unique_ptr<chat::ComposerState> composer_;
  Platform platform_;
  RepaintSignal* repaint_ = nullptr;  // the window's, set at the start of each frame
  // Declared last: the cache releases its textures on the uploader when it goes.
  std::shared_ptr<images::TextureUploader> uploader_;
  std::unique_ptr<images::ImageCache> images_;
};

}  // namespace tovra::app
