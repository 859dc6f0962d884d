#pragma once
// What the client asks of the engine: one interface, implemented by Engine
// and by the test fixture's stand-in. Its reads come from engine/state (no
// runtime, no network) and two picture records (header only), so a stand-in
// links nothing else of the engine.
//
// Methods hand their work to the engine and return at once, except join
// while it probes a fingerprint and shutdown; unless a method returns
// something, its effect reaches the caller through the shared state on a
// later frame, and its failures become notices there. Without a session for
// the server key a server method does nothing (or shows the notice it
// names). Thread: the caller's one thread (the window's, the bot's), except
// where a comment says any; never a "tovra-net" thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/audio/sound_cues.h"
#include "engine/call/frame_registry.h"
#include "engine/state/file_cache.h"
#include "engine/state/own_picture.h"
#include "engine/state/pending_message.h"
#include "engine/state/shared_state.h"
#include "engine/video/frame_convert.h"
#include "proto/config.h"
#include "proto/enums.h"
#include "proto/request.h"
#include "proto/result.h"

namespace tovra {

class EngineApi {
 public:
  virtual ~EngineApi() = default;

  // The state the window draws; the frame holds its read lock while drawing.
  virtual state::SharedStateLock& shared() = 0;
  // The data folder, as the engine uses it.
  virtual std::filesystem::path data_dir() const = 0;

  // Saves the config (always) and puts a close command on every session's
  // queue; the engine stays usable (requests then get "not connected").
  virtual void shutdown() = 0;

  // Joins by invite link: the new or existing server's key, or the error
  // text to show. Blocks while it probes the server's fingerprint.
  virtual Result<std::string> join(std::string_view link) = 0;
  // Forgets the server: its session, saved entry, read marks and state.
  virtual void remove_server(std::string_view key) = 0;
  // Restarts the server's session now (status Connecting).
  virtual void reconnect(std::string_view key) = 0;
  // Trimmed text (empty text and no files: nothing); a pending echo in the
  // channel's view at once, then the request (files uploaded first).
  virtual void send_message(std::string_view key, std::int64_t channel_id, std::string_view text,
                            std::optional<std::int64_t> reply_to, std::vector<OutgoingFile> attachments) = 0;
  // Sends `req`; an `error` answer becomes a notice, anything else is dropped.
  virtual void send(std::string_view key, Request req) = 0;
  // Without a live connection: the notice "Couldn't react: not connected to
  // that server right now.".
  virtual void react(std::string_view key, std::int64_t message_id, std::string emoji, bool add) = 0;
  // The newest page (older false) or the page before the oldest held message
  // (older true); one fetch per channel at a time.
  virtual void fetch_history(std::string_view key, std::int64_t channel_id, bool older) = 0;
  // The channel on screen; with the window focused its unread marks go.
  virtual void view_channel(std::string_view key, std::int64_t channel_id) = 0;
  // No channel on screen any more.
  virtual void clear_view() = 0;
  // A server mute (no channel) or a channel mute, saved at once.
  virtual void set_muted(std::string_view key, std::optional<std::int64_t> channel_id, bool muted) = 0;
  // Uploads the picture as the server's icon; none removes it.
  virtual void set_server_icon(std::string_view key, std::optional<Bytes> png) = 0;
  // Uploads an emoji picture and adds it under `name` (already cleaned).
  virtual void add_emoji(std::string_view key, std::string name, Bytes bytes, bool animated) = 0;
  virtual void rename_emoji(std::string_view key, std::string_view emoji_id, std::string_view name) = 0;
  // The answer replaces the server's entry of the shared state's bug lists.
  virtual void list_bugs(std::string_view key) = 0;
  // Changes the local entry at once (a refusal leaves it), then asks.
  virtual void set_bug_status(std::string_view key, std::int64_t report, BugStatus status) = 0;
  virtual void set_bug_reports(std::string_view key, bool on) = 0;
  // Sends a bug report in the background; its outcome becomes a notice.
  virtual void report_bug(std::string_view title, std::string_view description, bool include_log) = 0;
  // The key is sent trimmed and never reaches a log.
  virtual void set_giphy_key(std::string_view key, std::string_view giphy_key) = 0;
  // Friends and blocks, by user id; refusals become notices.
  virtual void add_friend(std::string_view user_id) = 0;
  virtual void accept_friend(std::string_view user_id) = 0;
  virtual void remove_friend(std::string_view user_id) = 0;
  virtual void block_user(std::string_view user_id) = 0;
  virtual void unblock_user(std::string_view user_id) = 0;
  // Writes the own picture (none deletes it) and tells every server.
  virtual void set_avatar(std::optional<Bytes> png) = 0;
  // The own profile picture (null: none); cheap to ask every frame. Any
  // thread.
  virtual std::shared_ptr<const OwnPicture> own_avatar() const = 0;
  // Shows the conversation with the user, opening one on the server if
  // needed (the answer comes back through take_dm_to_open).
  virtual void open_dm(std::string_view key, std::string_view user_id) = 0;
  virtual void send_typing(std::string_view key, std::int64_t channel_id) = 0;
  // A new invite: at most `max_uses` joins, valid for `expires_secs`
  // seconds (none: no limit); the link becomes the server's last invite.
  virtual void create_invite(std::string_view key, std::optional<std::uint32_t> max_uses,
                             std::optional<std::uint64_t> expires_secs) = 0;
  // The display name, cleaned (nothing left: no change), saved and sent.
  virtual void update_profile(std::string_view name) = 0;
  // Leaves any other call first; a failure becomes the notice "Couldn't
  // join voice: {}".
  virtual void join_voice(std::string_view key, std::int64_t channel_id) = 0;
  // Sends voice_leave, cancels a pending rejoin, waits for the call's audio.
  virtual void leave_voice() = 0;
  // The camera of the settings (or the first listed); the slow start runs
  // in the background and its failure becomes a notice.
  virtual void start_camera() = 0;
  virtual void start_screen_share(std::string_view source_id) = 0;
  // Overtakes a start in progress and takes the kind's track out of the call.
  virtual void stop_video(TrackKind kind) = 0;
  // Watches (or stops watching) a remote video track of the running call.
  virtual void set_track_wanted(std::uint32_t session, TrackKind kind, bool wanted) = 0;
  // The factor clamped to 0..2 and saved; a non-finite one is ignored.
  virtual void set_user_volume(std::string_view user_id, float volume) = 0;
  virtual void set_stream_volume(std::string_view user_id, float volume) = 0;
  // Stores and saves the settings unless equal to the current ones.
  virtual void apply_settings(Settings settings) = 0;
  // The settings page's microphone test (its level in the shared state).
  virtual void start_mic_test() = 0;
  virtual void stop_mic_test() = 0;
  // Changes the user's own muted and deafened flags under the engine's
  // self-voice lock, then makes the config, the server and the call agree.
  virtual void edit_self_voice(const std::function<void(SelfVoice&)>& edit) = 0;
  // The own muted and deafened flags, read together.
  virtual SelfVoice self_voice() = 0;
  // Queues a sound cue unless sounds are off; never blocks.
  virtual void play_sound(sfx::SoundCue cue) = 0;
  // Queues the message ping at `volume` on the settings' output device,
  // even while sounds are off.
  virtual void play_test_sound(float volume) = 0;
  // Whether the call still receives that remote video track.
  virtual bool video_track_received(std::uint32_t session, TrackKind kind) = 0;
  // The newest decoded picture of a received video track, or null when the
  // track has no picture slot. Any thread; never blocks on the decoders.
  virtual std::shared_ptr<const call::RemoteFrame> remote_video_frame(std::uint32_t session, TrackKind kind) = 0;
  // Removes the channel's pending echoes with `nonce`; no request.
  virtual void discard_pending(std::string_view key, std::int64_t channel_id, std::string_view nonce) = 0;
  // The share picker's preview: starts, switches or (none) stops it.
  virtual void preview_source(const std::optional<std::string>& source_id) = 0;
  // The preview's newest picture since the last call, at most about
  // `max_width` wide; none when there is none.
  virtual std::optional<video::RgbaPicture> source_preview_frame(std::uint32_t max_width) = 0;
  // The backups root (none: the default folder), saved at once.
  virtual void set_backup_dir(std::optional<std::filesystem::path> dir) = 0;
  // Backs the server up in the background (owner only); its progress and
  // failure show in the shared state's backup status.
  virtual void back_up(std::string_view key) = 0;
  // The folder every server's backups live in (the chosen one, else the
  // default), and the server's own folder inside it. Both may be asked for
  // under the frame's read lock.
  virtual std::filesystem::path backup_root() const = 0;
  virtual std::filesystem::path backup_folder(std::string_view key) const = 0;
  // Never blocks: the cached bytes, Loading once a download has started,
  // Failed with why, or Missing while the server has no live connection
  // (ask again on a later frame).
  virtual state::FileState fetch_file(std::string_view key, std::string_view id) = 0;
  // Lists audio devices, cameras and screens into the shared state in the
  // background.
  virtual void spawn_device_scan() = 0;

  // Takes the write lock, adds the notice, releases it; asks for no repaint.
  virtual void push_notice_locked(std::string text, bool error) = 0;
  // The conversation an open-direct-message answer asked to show (taken
  // once).
  virtual std::optional<std::pair<std::string, std::int64_t>> take_dm_to_open() = 0;
  // The window's keyboard focus, stored every frame.
  virtual void set_window_focused(bool focused) = 0;
  // Texts queued by engine tasks for the next frame (taken all at once).
  virtual std::vector<std::string> take_pending_notices() = 0;
};

}  // namespace tovra
