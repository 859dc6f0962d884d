#pragma once
// An engine stand-in for tests and the fixture program: it owns a real
// SharedState filled from a JSON fixture and records every call as one line
// ("join tovra://...", "send_message KEY 7 hello", "send KEY {request as
// JSON}"), in memory and, when a path is given, appended to a file. It
// connects to nothing (apply_settings stores the settings as the live ones,
// as the engine does); tests set what join answers, which video tracks the
// call receives and what the engine's queues hold. Backups go under the data
// folder's "Tovra Server Backups" until set_backup_dir names another root;
// back_up only records the call.
//
// Fixture (every key optional):
//   {"own_id": "...", "display_name": "Ada", "fail_start": "text",
//    "devices": {"inputs": [{"id": "...", "name": "..."}], "outputs": [...], "cameras": [...]},
//    "notices": [{"text": "...", "error": true}],
//    "voice_target": {"server": "...", "channel": 5},  (a join under way)
//    "servers": [{"key": "...", "name": "Friends", "address": "h:7766",
//                 "status": "connected" | "connecting" | "failed: text",
//                 "channels": [{"id": 1, "kind": "text", "name": "general", "topic": ""}],
//                 "members": [{"user_id": "...", "name": "Bob", "online": true}],
//                 "features": ["files"], "unread": [1], "mentions": [{"channel": 1, "count": 3}],
//                 "dms": [{"id": 900, "with": "user id", "last_message": 5}],
//                 (member records may add "role": "owner" | "admin", "roles": [ids], "joined_at": ms)
//                 "roles": [{"id": 1, "name": "Mods", "color": 16711680, "position": 2, "hoist": true, "perms": 1}],
//                 "me": "own user id", "bug_reports": true, "new_bug_reports": 3,
//                 "giphy_key": "key", "icon": "file id",
//                 "voice": [{"session": 4, "user_id": "...", "channel": 5, "mute": true, "deaf": false,
//                            "tracks": ["screen", "camera"]}],
//                 "relations": {"user id": "friend" | "incoming" | "outgoing" | "blocked"},
//                 "emojis": [{"id": "file id", "name": "party", "by": "user id"}],
//                 "backup": {"running": false, "last_done": ms, "last_error": "text"},
//                 "first_unread": [{"channel": 1, "id": 12}],
//                 "history": [{"channel": 1, "complete": true, "loading": false, "live": true,
//                              "messages": [{"id": 1, "author": "...", "content": "hi", "at": ms, "reply_to": 0}]}]}],
//    "blocked": ["user id"],
//    "call": {"server": "...", "channel": 5, "session": 4, "speaking": [4]}}
//
// Thread: calls from any thread; the call log has its own mutex.
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/engine_api.h"

namespace tovra::app {

class FakeEngine final : public EngineApi {
 public:
  // Reads the fixture text; an unreadable fixture is an error, and so is a
  // fixture whose "fail_start" is set (what a failed engine start returns).
  static Result<std::shared_ptr<FakeEngine>> from_json(std::string_view fixture, std::filesystem::path data_dir,
                                                       std::optional<std::filesystem::path> call_log = {});
  static Result<std::shared_ptr<FakeEngine>> from_file(const std::filesystem::path& fixture,
                                                       std::filesystem::path data_dir,
                                                       std::optional<std::filesystem::path> call_log = {});

  // What fetch_file answers for (server key, file id); unavailable for
  // anything not set. own_avatar answers with the picture set here.
  void set_file(std::string server, std::string file, FileState state);
  void set_own_avatar(std::optional<std::vector<std::uint8_t>> bytes);

  // Every call so far, one line each.
  std::vector<std::string> calls() const;
  // What join answers from now on: the new server's key, or the failure.
  void set_join_result(Result<std::string> result);
  // The remote video tracks the call receives: (session, kind).
  void set_received_tracks(std::set<std::pair<std::uint32_t, std::uint8_t>> tracks);
  // The conversation the next take_dm_to_open hands out.
  void set_dm_to_open(std::pair<std::string, std::int64_t> dm);
  // Texts the next take_pending_notices hands out, after the engine's own.
  void queue_pending_notices(std::vector<std::string> texts);
  // The picture remote_video_frame hands out for (session, kind) from now
  // on (the test picks its frame id); null removes it.
  void set_remote_frame(std::uint32_t session, std::uint8_t kind, std::shared_ptr<const call::RemoteFrame> frame);
  // The picture the next source_preview_frame hands out (taken once).
  void set_preview_frame(std::optional<video::RgbaPicture> picture);

  state::SharedStateLock& shared() override { return shared_; }
  std::filesystem::path data_dir() const override { return data_dir_; }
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
  bool video_track_received(std::uint32_t session, std::uint8_t kind) override;
  void discard_pending(std::string server, std::int64_t channel, std::string nonce) override;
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
  void push_notice_locked(std::string text, bool error) override;
  std::optional<std::pair<std::string, std::int64_t>> take_dm_to_open() override;
  void set_window_focused(bool focused) override;
  std::vector<std::string> take_pending_notices() override;

 private:
  FakeEngine(std::filesystem::path data_dir, std::optional<std::filesystem::path> call_log)
      : data_dir_(std::move(data_dir)), call_log_(std::move(call_log)) {}
  void record(std::string line);

  state::SharedStateLock shared_;
  std::filesystem::path data_dir_;
  std::optional<std::filesystem::path> call_log_;
  mutable std::mutex files_mu_;  // guards files_ and own_avatar_; a leaf lock
  std::map<std::pair<std::string, std::string>, FileState> files_;
  std::shared_ptr<const OwnPicture> own_avatar_;
  bool focused_ = false;  // only the interface thread touches it
  mutable std::mutex mu_;  // guards every field below and the log file's appends; a leaf lock
  std::vector<std::string> calls_;
  Result<std::string> join_result_{make_error("This build has no engine to join servers with.")};
  std::set<std::pair<std::uint32_t, std::uint8_t>> received_tracks_;
  std::map<std::pair<std::uint32_t, std::uint8_t>, std::shared_ptr<const call::RemoteFrame>> remote_frames_;
  std::optional<video::RgbaPicture> preview_frame_;
  std::optional<std::pair<std::string, std::int64_t>> dm_to_open_;
  std::vector<std::string> pending_notices_;
  SelfVoice self_voice_;
  std::filesystem::path backup_dir_;  // empty: data_dir_ / "Tovra Server Backups"
};

}  // namespace tovra::app
