/*
 * Adapts the client engine to the interface the window code calls. A RealEngine owns one Engine by
 * value and is handed out in a shared_ptr: the start functions can fail and return a Result, while
 * over wraps an Engine the caller already has. The accessors defined here reach through the
 * engine's shared() to its state and data folder. The frame loop draws under that state's read
 * lock, and after releasing it plays the sounds, reports the focus and drops the textures of ended
 * tracks.
 */
#pragma once
// The window's engine: EngineApi over the client engine itself. Every call
// hands its arguments on to the engine's own (hours become seconds, numeric
// ids text).
//
// Thread: the interface thread, like the engine handle it wraps. The engine
// is dropped with this object: that closes every session (waiting at most
// 2 s) and stops the engine's threads.
#include <optional>

#include "app/engine_api.h"
#include "engine/engine.h"

namespace tovra::app {

// The constructor is private, so outside code begins with start or over and gets a shared_ptr. The
// frame loop copies its pointer at the start of a frame, which keeps the engine alive for the
// whole of it.
class RealEngine final : public EngineApi {
 public:
  // Engine::start with the profile (or the data folder as given), the
  // repaint callback and the push-to-talk watcher; its error unchanged.
  static Result<std::shared_ptr<RealEngine>> start(std::optional<std::string> profile,
                                                   std::optional<std::filesystem::path> data_folder,
                                                   std::function<void()> repaint);
  // Engine::start with the options as given (tests: their timing and audio).
  static Result<std::shared_ptr<RealEngine>> start(EngineOptions options);
  // Over an engine started elsewhere (with other devices or timings).
  static std::shared_ptr<RealEngine> over(Engine engine) {
    // std::make_shared cannot reach the private constructor, so the object is made with new inside
    // the class and handed to the shared_ptr at once.
    return std::shared_ptr<RealEngine>(new RealEngine(std::move(engine)));
  }

  // A reference into the engine's shared block, not a copy: it must not be kept longer than the
  // engine. Readers hold the result of read() for as long as they use the state.
  state::SharedStateLock& shared() override { return engine_.shared()->state; }
  std::filesystem::path data_dir() const override { return engine_.shared()->data_folder; }
  void shutdown() override;
  Result<std::string> join(std::string link) override;
  void remove_server(std::string server) override;
  void reconnect(std::string server) override;
  void send_message(std::string server, std::int64_t channel, std::string text, std::optional<std::int64_t> reply_to,
                    std::vector<DraftAttachment> attachments) override;
  void send(std::string server, Request request) override;
  void react(std::string server, std::int64_t message, std::string emoji, bool add) override;
  void fetch_history(std::string server, std::int64_t channel, bool older) override;
  void view_channel(std::string server, std::int64_t channel) override;
  void clear_view() override;
  void set_muted(std::string server, std::optional<std::int64_t> channel, bool muted) override;
  void set_server_icon(std::string server, std::optional<std::vector<std::uint8_t>> png) override;
  void add_emoji(std::string server, std::string name, std::vector<std::uint8_t> bytes, bool animated) override;
  void rename_emoji(std::string server, std::string emoji, std::string name) override;
  void list_bugs(std::string server) override;
  void set_bug_status(std::string server, std::int64_t report, BugStatus status) override;
  void set_bug_reports(std::string server, bool on) override;
  void report_bug(std::string title, std::string description, bool include_log) override;
  void set_giphy_key(std::string server, std::string key) override;
  void add_friend(std::string user) override;
  void accept_friend(std::string user) override;
  void remove_friend(std::string user) override;
  void block_user(std::string user) override;
  void unblock_user(std::string user) override;
  void set_avatar(std::optional<std::vector<std::uint8_t>> png) override;
  std::shared_ptr<const OwnPicture> own_avatar() override;
  void open_dm(std::string server, std::string user) override;
  void send_typing(std::string server, std::int64_t channel) override;
  void create_invite(std::string server, std::optional<std::uint32_t> max_uses,
                     std::optional<std::uint64_t> expires_hours) override;
  void update_profile(std::string display_name) override;
  void join_voice(std::string server, std::int64_t channel) override;
  void leave_voice() override;
  void start_camera() override;
  void start_screen_share(std::string source) override;
  void stop_video(TrackKind kind) override;
  void set_track_wanted(std::uint32_t session, TrackKind kind, bool wanted) override;
  void set_user_volume(std::string user, float volume) override;
  void set_stream_volume(std::string user, float volume) override;
  void apply_settings(Settings settings) override;
  void start_mic_test() override;
  void stop_mic_test() override;
  void edit_self_voice(const std::function<void(SelfVoice&)>& edit) override;
  void play_sound(std::uint8_t cue) override;
  void play_test_sound(float volume) override;
  // The frame loop asks this for each video texture it holds. On false it frees the texture and
  // erases the entry, so a false given too early drops a picture still on show.
  bool video_track_received(std::uint32_t session, std::uint8_t kind) override;
  void discard_pending(std::string server, std::int64_t channel, std::string nonce) override;
  // An empty source ends the preview: the frame loop passes nullopt once the share dialog is gone.
  void preview_source(std::optional<std::string> source) override;
  std::optional<video::RgbaPicture> source_preview_frame(std::uint32_t max_width) override;
  std::shared_ptr<const call::RemoteFrame> remote_video_frame(std::uint32_t session, std::uint8_t kind) override;
  SelfVoice self_voice() override;
  void set_backup_dir(std::filesystem::path folder) override;
  void back_up(std::string server) override;
  std::filesystem::path backup_root() override;
  std::filesystem::path backup_folder(std::string server) override;
  FileState fetch_file(std::string server, std::string file) override;
  void spawn_device_scan() override;
  // The frame loop calls this before and after drawing, outside its read lock, because each notice
  // goes in under a write lock of its own.
  void push_notice_locked(std::string text, bool error) override;
  // The pair is a server key and a conversation id. The frame loop switches to the home view with
  // it, and clears the choice if that server has no such conversation.
  std::optional<std::pair<std::string, std::int64_t>> take_dm_to_open() override;
  void set_window_focused(bool focused) override;
  // The frame loop takes the whole list first and then pushes each text as an error, ahead of
  // drawing, so the notices can show in the same frame.
  std::vector<std::string> take_pending_notices() override;

 private:
  explicit RealEngine(Engine engine) : engine_(std::move(engine)) {}
  Engine engine_;
};

}  // namespace tovra::app
