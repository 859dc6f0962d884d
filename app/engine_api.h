#pragma once
// What the window asks of the engine: the engine handle's methods and the
// shared pieces the interface reads. RealEngine adapts the engine itself;
// FakeEngine serves tests and the fixture program from a JSON fixture.
//
// Methods hand their work to the engine and return at once; unless a method
// returns something, the effect reaches the window through the shared state
// on a later frame. Thread: the interface thread, except where a comment says.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/call/frame_registry.h"
#include "engine/own_picture.h"
#include "engine/shared_state.h"
#include "engine/video/frame_convert.h"
#include "proto/config.h"
#include "proto/enums.h"
#include "proto/request.h"
#include "proto/result.h"

namespace tovra::app {

// One image queued in the composer.
struct DraftAttachment {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// A server file as the picture lookups see it, never waiting for it.
struct FileBytes {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};
struct FileLoading {};
struct FileFailed {
  std::string error;
};
struct FileUnavailable {};
using FileState = std::variant<FileBytes, FileLoading, FileFailed, FileUnavailable>;

class EngineApi {
 public:
  virtual ~EngineApi() = default;

  // The shared state: the frame holds its read lock while drawing.
  virtual state::SharedStateLock& shared() = 0;
  // The engine's data folder.
  virtual std::filesystem::path data_dir() const = 0;

  // Leaves any call, stops the microphone test, closes every connection and
  // saves the configuration; returns when done.
  virtual void shutdown() = 0;

  // The new or existing server's key, or the failure to show.
  virtual Result<std::string> join(std::string link) = 0;
  virtual void remove_server(std::string server) = 0;
  virtual void reconnect(std::string server) = 0;
  virtual void send_message(std::string server, std::int64_t channel, std::string text,
                            std::optional<std::int64_t> reply_to, std::vector<DraftAttachment> attachments) = 0;
  virtual void send(std::string server, Request request) = 0;
  virtual void react(std::string server, std::int64_t message, std::string emoji, bool add) = 0;
  virtual void fetch_history(std::string server, std::int64_t channel, bool older) = 0;
  virtual void view_channel(std::string server, std::int64_t channel) = 0;
  virtual void clear_view() = 0;
  virtual void set_muted(std::string server, std::optional<std::int64_t> channel, bool muted) = 0;
  virtual void set_server_icon(std::string server, std::optional<std::vector<std::uint8_t>> png) = 0;
  virtual void add_emoji(std::string server, std::string name, std::vector<std::uint8_t> bytes, bool animated) = 0;
  virtual void rename_emoji(std::string server, std::string emoji, std::string name) = 0;
  virtual void list_bugs(std::string server) = 0;
  virtual void set_bug_status(std::string server, std::int64_t report, BugStatus status) = 0;
  virtual void set_bug_reports(std::string server, bool on) = 0;
  virtual void report_bug(std::string title, std::string description, bool include_log) = 0;
  virtual void set_giphy_key(std::string server, std::string key) = 0;
  virtual void add_friend(std::string user) = 0;
  virtual void accept_friend(std::string user) = 0;
  virtual void remove_friend(std::string user) = 0;
  virtual void block_user(std::string user) = 0;
  virtual void unblock_user(std::string user) = 0;
  virtual void set_avatar(std::optional<std::vector<std::uint8_t>> png) = 0;
  // The own profile picture, kept by the engine (null: none); cheap to ask
  // every frame.
  virtual std::shared_ptr<const OwnPicture> own_avatar() = 0;
  virtual void open_dm(std::string server, std::string user) = 0;
  virtual void send_typing(std::string server, std::int64_t channel) = 0;
  virtual void create_invite(std::string server, std::optional<std::uint32_t> max_uses,
                             std::optional<std::uint64_t> expires_hours) = 0;
  virtual void update_profile(std::string display_name) = 0;
  virtual void join_voice(std::string server, std::int64_t channel) = 0;
  virtual void leave_voice() = 0;
  virtual void start_camera() = 0;
  virtual void start_screen_share(std::string source) = 0;
  virtual void stop_video(TrackKind kind) = 0;
  virtual void set_track_wanted(std::uint32_t session, TrackKind kind, bool wanted) = 0;
  virtual void set_user_volume(std::string user, float volume) = 0;
  virtual void set_stream_volume(std::string user, float volume) = 0;
  virtual void apply_settings(Settings settings) = 0;
  virtual void start_mic_test() = 0;
  virtual void stop_mic_test() = 0;
  // Changes the user's own muted and deafened flags under the engine's
  // self-voice lock, then makes the config, the server and the call agree.
  virtual void edit_self_voice(const std::function<void(SelfVoice&)>& edit) = 0;
  // Queues a sound cue (0: the message ping) unless sounds are off.
  virtual void play_sound(std::uint8_t cue) = 0;
  // Queues the message ping at `volume` on the settings' output device,
  // even while sounds are off.
  virtual void play_test_sound(float volume) = 0;
  // Whether the call still receives that remote video track.
  virtual bool video_track_received(std::uint32_t session, std::uint8_t kind) = 0;
  virtual void discard_pending(std::string server, std::int64_t channel, std::string nonce) = 0;
  virtual void preview_source(std::optional<std::string> source) = 0;
  // The share preview's newest picture since the last call, at most about
  // `max_width` wide; none when there is none.
  virtual std::optional<video::RgbaPicture> source_preview_frame(std::uint32_t max_width) = 0;
  // The newest decoded picture of a received video track, or null when the
  // track has no picture slot. Any thread; never blocks on the decoders.
  virtual std::shared_ptr<const call::RemoteFrame> remote_video_frame(std::uint32_t session, std::uint8_t kind) = 0;
  // The user's own muted and deafened flags, read together under the
  // engine's self-voice lock (held for the two reads only).
  virtual SelfVoice self_voice() = 0;
  virtual void set_backup_dir(std::filesystem::path folder) = 0;
  // Starts a backup of the server in the background (owner only); its
  // progress and failure show in the shared state's backup status.
  virtual void back_up(std::string server) = 0;
  // The folder every server's backups live in (the chosen one, else the
  // default), and the server's own folder inside it. Both may be asked for
  // under the frame's read lock.
  virtual std::filesystem::path backup_root() = 0;
  virtual std::filesystem::path backup_folder(std::string server) = 0;
  // Never blocks: the bytes, or where their download stands.
  virtual FileState fetch_file(std::string server, std::string file) = 0;
  // Lists audio devices, cameras and screens into the shared state in the
  // background.
  virtual void spawn_device_scan() = 0;

  // The shared pieces:
  // Takes the write lock, adds the notice, releases it; asks for no repaint.
  virtual void push_notice_locked(std::string text, bool error) = 0;
  // The conversation an open-direct-message reply asked to show (taken once).
  virtual std::optional<std::pair<std::string, std::int64_t>> take_dm_to_open() = 0;
  // The window's keyboard focus, stored every frame.
  virtual void set_window_focused(bool focused) = 0;
  // Texts queued by engine tasks for the next frame (taken all at once).
  virtual std::vector<std::string> take_pending_notices() = 0;
};

}  // namespace tovra::app
