#pragma once
// The client engine's handle (Engine, the engine side of EngineApi) and the
// record every engine task shares (EngineShared, private to the engine).
//
// The interface and the bot call Engine methods on their own thread; each
// returns without waiting on the network, except Engine::join while it
// probes a server's fingerprint. Background work runs on the engine's
// asynchronous runtime (two threads named "tovra-net", or the executor the
// host gave) and holds a counted pointer to the one EngineShared.
//
// Locks are taken one at a time: `config`, `sessions` and `state` are never
// held together, except that the session task reads `state` while holding
// `config` after a login (config first, state second). EngineShared's
// guarded fields say the whole order.
#include <asio.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/backup/timing.h"
#include "engine/blocking_jobs.h"
#include "engine/call/frame_registry.h"
#include "engine/call/media_context.h"
#include "engine/call_media.h"
#include "engine/audio/audio_devices.h"
#include "engine/audio/audio_thread.h"
#include "engine/audio/cue_channel.h"
#include "engine/audio/device_backend.h"
#include "engine/engine_api.h"
#include "engine/guarded.h"
#include "engine/session.h"
#include "engine/state/file_cache.h"
#include "engine/state/own_picture.h"
#include "engine/state/pending_message.h"
#include "engine/state/shared_state.h"
#include "engine/state/thread_safety.h"
#include "engine/video/share_preview.h"
#include "engine/video/video_params.h"
#include "engine/voice_update.h"
#include "proto/config.h"
#include "proto/crypto/identity.h"
#include "proto/request.h"
#include "proto/result.h"
#include "quic/connect.h"

namespace tovra {

// What the host passes to Engine::start.
struct EngineOptions {
  // A named profile: its own folder under the data folder. Ignored when
  // data_folder is given.
  std::optional<std::string> profile;
  // The data folder, used as given.
  std::optional<std::filesystem::path> data_folder;
  // Asks the host to redraw; called from any thread, any number of times.
  std::function<void()> repaint;
  // Start the push-to-talk key watcher (the desktop client; not the bot).
  bool push_to_talk = false;
  // Run inside this runtime: the engine then starts no threads of its own
  // and owns no runtime.
  std::optional<asio::any_io_executor> executor;
  // The sessions' time limits and retry schedule (tests shorten them).
  SessionTiming session_timing;
  // The backups' schedule, clock and fetch limits (tests shorten them).
  backup::BackupTiming backup_timing;
  // Replaces the microphone with the host's own samples (the bot); such a
  // host gets no sound effects.
  std::optional<audio::MicSourceFactory> mic_source;
  // The audio system; none: ALSA.
  std::shared_ptr<audio::DeviceBackend> audio_backend;
};

// Shared by the handle and every engine task.
struct EngineShared {
  EngineShared(asio::any_io_executor executor, std::filesystem::path data_folder, std::function<void()> repaint,
               crypto::IdentityKey identity, Config config, ::tovra::state::SharedState initial, SessionTiming timing);

  asio::any_io_executor executor;     // where every engine task runs
  const std::filesystem::path data_folder;
  const std::function<void()> repaint;  // never empty
  const crypto::IdentityKey identity;
  const SessionTiming timing;

  // Lock order of the guarded fields below (each is reachable only under
  // its own lock, state::Guarded): take them one at a time, except
  // - `config`, then `state` (the session task after a login);
  // - `state`'s write lock, then `files` (event hooks) or the call keys;
  // - `refresh_mu`, then `call`, `bitrate_sample` and `state` (one at a time);
  // - `call`, then the call keys, `config`, the mixer or the audio status
  //   (one at a time); the mixer is never held while taking `call`, and the
  //   audio thread never takes `call`.
  // `config`, `sessions` and `state` are never held together otherwise. No
  // lock is held across a network wait, and `repaint` runs with none held.

  ::tovra::state::SharedStateLock state;  // what the interface draws

  // The in-memory config.json; lib::save_config runs under its lock.
  ::tovra::state::Guarded<Config> config;

  ::tovra::state::Guarded<std::map<std::string, SessionHandle, std::less<>>> sessions;  // by server key

  // The client endpoints, made on first use and shared by every connection.
  // Never null while the runtime runs (an owning Engine drops it last).
  std::unique_ptr<net::ClientEndpoints> endpoints;

  // (server key, channel id) on screen.
  ::tovra::state::Guarded<std::optional<std::pair<std::string, std::int64_t>>> viewed_channel;

  // Server files by (server key, file id); a leaf lock, held for one cache call.
  ::tovra::state::Guarded<state::FileCache> files;

  // avatar.png as last read (null: none), with what the file looked like
  // then; unset until the first look and after set_avatar.
  struct OwnAvatarRead {
    std::optional<std::tuple<std::uintmax_t, std::int64_t, std::uint64_t>> file;  // size, mtime ns, inode
    std::shared_ptr<const OwnPicture> picture;
  };
  ::tovra::state::Guarded<std::optional<OwnAvatarRead>> own_avatar;  // a leaf lock

  // The conversation to open (server key, DM channel id), filled by an
  // open-DM reply and taken by the host.
  ::tovra::state::Guarded<std::optional<std::pair<std::string, std::int64_t>>> dm_to_open;

  // Focused and not minimised; written by the interface once a frame.
  std::atomic<bool> active{true};
  // The config has changes not yet on disk; the periodic saver clears it.
  std::atomic<bool> config_dirty{false};
  // The push-to-talk key is held: written by the key watcher, read by the
  // transmit gate.
  std::atomic<bool> ptt_pressed{false};
  // Set by Engine::start before any task runs; read-only afterwards.
  backup::BackupTiming backup_timing;

  // Audio; the first three are set by Engine::start before any task runs
  // and read-only afterwards.
  std::optional<audio::MicSourceFactory> mic_source;
  std::shared_ptr<audio::DeviceBackend> audio_backend;  // never null after start
  std::optional<sfx::CueSender> sfx;                    // none with mic_source
  // The microphone test's own audio thread; taken alone (stop joins under it).
  ::tovra::state::Guarded<std::optional<audio::AudioHandle>> mic_test;

  // Plays sound cue `cue` unless sounds are off; never blocks. Any thread,
  // no lock held.
  void play_sound(sfx::SoundCue cue);

  // The voice call (call_media.h for the record and its lock order).
  // From a completed join to the call's end; lock order above.
  ::tovra::state::Guarded<std::optional<call::CallMedia>> call;
  ::tovra::state::Guarded<std::optional<call::VoiceRoute>> voice_route;  // taken alone
  ::tovra::state::Guarded<SelfVoice> self_voice;  // as the user set it; taken alone
  const std::shared_ptr<call::CallTraffic> traffic = std::make_shared<call::CallTraffic>();
  const std::shared_ptr<call::FrameRegistry> frames = std::make_shared<call::FrameRegistry>(repaint);
  // Held through a whole refresh_call_status, so that an older snapshot of the
  // call never overwrites a newer one in the shared state. Taken before
  // `call`, `bitrate_sample` and the state's write lock.
  ::tovra::state::Mutex refresh_mu;
  // The outgoing video bytes at the last rate sample; taken alone.
  ::tovra::state::Guarded<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> bitrate_sample{
      std::chrono::steady_clock::now(), std::uint64_t{0}};
  // Taken by each join, advanced by every leave: a join whose number is no
  // longer current installs nothing.
  std::atomic<std::uint64_t> voice_generation{0};
  call::JoinLane join_lane;
  call::ReceiverFactory receiver_factory;  // remote video decoders; none: frames are dropped
  // Every join takes the next number; a call keeps its own, so a start job
  // can tell the call it started in from a later one.
  std::atomic<std::uint64_t> join_numbers{0};

  // Video (video_commands.cpp, video_start_task.cpp). The start generations
  // of the camera [0] and the screen [1]: every start and stop of a kind
  // adds one, and a start job whose number is no longer current neither
  // publishes nor reports.
  std::array<std::atomic<std::uint64_t>, 2> video_starts{};
  // The last source passed to a screen share; taken alone.
  ::tovra::state::Guarded<std::optional<std::string>> screen_source;
  // The share picker's preview; set by Engine::start, never null after it.
  std::unique_ptr<video::SharePreview> preview;
  // Slow starts and releases (start jobs, track teardowns), counted so the
  // engine's drop waits for them while the runtime still runs.
  lib::BlockingJobs jobs;

  // Makes the config, the server, the call audio and the view agree with
  // self_voice. Thread: any, no lock held.
  void apply_self_voice();
  // The call ends: removed by the server (a notice with `text`), or its
  // connection lost (a rejoin recorded). Called with no lock held.
  void end_call(std::string text);
  void call_lost();
  // Copies the running call's state into the VoiceView; nothing without a call.
  void refresh_call_status();

  bool window_active() const { return active.load(std::memory_order_relaxed); }

  // Raises the read mark of (server, channel) to `message_id`; a mark that
  // is already as high changes nothing. Saves at once with `save_now`,
  // otherwise marks the config dirty for the periodic saver.
  void set_last_read(const std::string& server_key, std::int64_t channel_id, std::int64_t message_id,
                     bool save_now);

  // Hands `update` of server `key` to the call (or the join) on that
  // server; dropped otherwise. Never blocks. Any thread, no lock held.
  void forward_to_call(const std::string& key, VoiceUpdate update);
  // Drops the files `ids` of server `key` from the file cache. Called with
  // the shared state's write lock held (state, then cache).
  void forget_cached_files(const std::string& key, const std::vector<std::string>& ids);
  // The channel stops being the one on screen: its first-unread entry goes
  // unless it is still unread or counted, so the new-messages mark is gone
  // when it is shown again. No repaint.
  void leave_channel_view(const std::string& key, std::int64_t channel_id);

  // Session tasks alive, for a bounded wait when an owning Engine is dropped.
  void session_started();
  void session_ended();
  // Waits until no session runs, at most `limit`; true when none runs.
  bool wait_sessions_ended(std::chrono::milliseconds limit);

 private:
  ::tovra::state::Mutex running_mu_;  // guards running_; a leaf lock
  std::condition_variable_any running_cv_;
  int running_ TOVRA_GUARDED_BY(running_mu_) = 0;
};

namespace lib {

// Writes `config` to the data folder now. A failure is logged as the warning
// "couldn't save settings: {error}" and queued as the notice "Couldn't save
// your settings: {error}"; it never stops the engine. Callers hold `config`'s lock
// (except Engine::shutdown, which saves a copy). Leaves config_dirty alone.
void save_config(EngineShared& shared, const Config& config);

// The periodic saver: every 15 s (first tick at once), while the engine
// lives, saves the config when config_dirty was set (clearing it).
asio::awaitable<void> config_save_task(std::weak_ptr<EngineShared> engine,
                                       std::chrono::milliseconds period = std::chrono::seconds(15));

// The apply step of a request task: runs with the answer when it is not an
// `error` event.
using ApplyStep = std::function<void(EngineShared&, Event)>;

// Queues `req` with a reply slot on the caller's thread (so requests keep
// the order of the calls), then, on the runtime, waits for the answer: an
// `error` answer becomes an error notice with its message and a repaint; a
// slot closed unanswered does nothing; any other answer goes to `apply`
// (none: dropped).
void request_task(std::shared_ptr<EngineShared> shared, const SessionHandle& session, Request req,
                  ApplyStep apply = {});

// The video commands on the shared record, for the Engine methods of the
// same names and the call's rejoin.
void start_camera(const std::shared_ptr<EngineShared>& shared);
void start_screen_share(const std::shared_ptr<EngineShared>& shared, std::string_view source_id);
void start_video_source(const std::shared_ptr<EngineShared>& shared, std::uint8_t kind, std::string_view source_id,
                        const video::VideoParams& params);
void stop_video(EngineShared& shared, std::uint8_t kind);

// The blocking start job of a camera (kind 1) or screen share (kind 2) with
// its start number: the old track of the kind out of the call, the new one
// started, published and stored when it is still wanted in the same call,
// the test pattern's sound added, the call status refreshed. Failures become
// notices "Couldn't start your camera: ..." / "Couldn't share your screen: ...".
void start_video_task(std::shared_ptr<EngineShared> shared, std::uint8_t kind, std::string source_id,
                      std::uint64_t start_number, video::VideoParams params);
// The blocking start job of the share picker's preview (`start`, made by the
// preview), then a repaint.
void preview_task(const EngineShared& shared, const std::function<void()>& start);
// Lists the microphones, speakers and cameras into the shared state, then a
// repaint. Blocks (the audio system and the kernel are asked).
void device_scan(EngineShared& shared);

}  // namespace lib

class Runtime;
namespace hotkey {
class PttWatcher;
}

// The engine handle: one per process, not copyable. The contracts of the
// EngineApi methods are at their declarations in engine_api.h; the rest are
// here.
class Engine final : public EngineApi {
 public:
  // Starts the engine: data folder, identity, config, display name,
  // runtime, shared state, the periodic saver and one session per saved
  // server. Errors: the data folder's creation error, the identity's error
  // (a corrupted identity.key included), the runtime's error. A damaged
  // config.json never fails the start (defaults, a notice).
  static Result<Engine> start(EngineOptions options);
  // The same, the handle shared (a window keeps it by its interface).
  static Result<std::shared_ptr<Engine>> start_shared(EngineOptions options);

  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) = delete;
  // With a runtime of its own: closes every session, waits at most 2 s for
  // them to end, then stops the runtime's threads.
  ~Engine() override;

  // Saves the config (always) and puts a close command on every session's
  // queue; waits for nothing. The engine stays usable: requests then get
  // "not connected". Thread: the host's.
  void shutdown() override;

  // A copy of the server's handle; none without a session.
  static std::optional<SessionHandle> session(EngineShared& shared, std::string_view key);
  std::optional<SessionHandle> session(std::string_view key) const { return session(*shared_, key); }

  // Sends `req` through a request task: an `error` answer becomes a notice,
  // anything else is dropped. Without a session nothing happens.
  void send(std::string_view key, Request req) override;
  // A `typing` request without reply slot; nothing without a session.
  void send_typing(std::string_view key, std::int64_t channel_id) override;

  // Restarts the server's session now (status Connecting); nothing for a
  // key without a saved entry.
  void reconnect(std::string_view key) override;
  // Forgets the server: closes its session, removes its saved entry and read
  // marks (saving config.json) and its state.
  void remove_server(std::string_view key) override;

  // Sends a message: trimmed text (empty text and no files: nothing), a
  // pending echo in the channel's view at once, then the request, queued on
  // this thread when there are no files; files are uploaded first by
  // lib::send_message_task. Without a session the echo stays, unsent.
  void send_message(std::string_view key, std::int64_t channel_id, std::string_view text,
                    std::optional<std::int64_t> reply_to, std::vector<OutgoingFile> attachments) override;
  // Asks for the newest page (older false) or the page before the oldest
  // held message (older true) of 50 messages; one fetch per channel at a
  // time, none older once complete. A refusal becomes a notice.
  void fetch_history(std::string_view key, std::int64_t channel_id, bool older) override;
  // Adds or removes a reaction; without a live connection the notice
  // "Couldn't react: not connected to that server right now.".
  void react(std::string_view key, std::int64_t message_id, std::string emoji, bool add) override;
  // Removes the channel's pending echoes with `nonce`; no request.
  void discard_pending(std::string_view key, std::int64_t channel_id, std::string_view nonce) override;
  // The channel on screen: the previous one is left; with the window active
  // the channel's unread marks go and its newest held message counts read.
  void view_channel(std::string_view key, std::int64_t channel_id) override;
  // No channel on screen any more.
  void clear_view() override;
  // An error notice with `text`, and a repaint.
  void notice(std::string text);

  // Joins by invite link; the server key, or the error text to show. Blocks
  // the caller while it probes the server's fingerprint (a link with fewer
  // than 32 fingerprint bytes for a server not saved under its host and
  // port). Never call it on a "tovra-net" thread.
  Result<std::string> join(std::string_view link) override;

  // Friends, blocks and direct messages (friends.cpp). A server counts for
  // servers_shared_with, block_user and unblock_user only while Connected
  // with the "friends" feature; accept and remove look at the relation maps.
  // Refusals become error notices; a server without a session gets nothing.

  // The connected "friends" servers where the user is a member: those with a
  // relation first, then the others, each group by key (byte order).
  std::vector<std::string> servers_shared_with(std::string_view user_id) const;
  // friend_request to the first of servers_shared_with; none: the notice
  // "You need to share a server with them (and be connected) to add them.".
  void add_friend(std::string_view user_id) override;
  // friend_accept to every server where the relation is incoming.
  void accept_friend(std::string_view user_id) override;
  // friend_remove to every server with a relation other than blocked.
  void remove_friend(std::string_view user_id) override;
  // The local block list only: config.json (saved at once), then the mirror.
  void set_blocked(std::string_view user_id, bool blocked);
  // set_blocked(true), then block to every server of servers_shared_with.
  void block_user(std::string_view user_id) override;
  // set_blocked(false), then unblock to every connected "friends" server.
  void unblock_user(std::string_view user_id) override;
  // Selects the existing conversation with the user (dm_to_open) or asks
  // the server to open one; the answer selects it.
  void open_dm(std::string_view key, std::string_view user_id) override;

  // Profile, mutes and volumes (profile.cpp). Each change is saved at once.

  // The name cleaned (invisible characters out, white space folded, at most
  // 32 characters); nothing left: no change. Saved, mirrored, then sent as
  // update_profile to every server with a session.
  void update_profile(std::string_view name) override;
  // Writes avatar.png whole (0600), or deletes it (none), puts the picture
  // in the file cache under every saved server, then starts the picture
  // sync of every server with a session. A failed write: the notice
  // "Couldn't save your picture: {error}" and no server is told.
  void set_avatar(std::optional<Bytes> png) override;
  // The picture in avatar.png (null when there is none or it can't be
  // read). Views ask every frame, so the file is read once and again only
  // when it changed (its size, time or inode, one stat a call); the same
  // picture is handed out meanwhile. Any thread.
  std::shared_ptr<const OwnPicture> own_avatar() const override;
  // A server mute (no channel) or a channel mute; unmuting a channel leaves
  // its server's (maybe empty) set in "muted_channels".
  void set_muted(std::string_view key, std::optional<std::int64_t> channel_id, bool muted) override;
  // The factor clamped to 0..2, saved and mirrored; a non-finite one is
  // ignored.
  void set_user_volume(std::string_view user_id, float volume) override;
  void set_stream_volume(std::string_view user_id, float volume) override;

  // Server administration (admin.cpp). Without a session nothing is sent or
  // shown; a refusal becomes an error notice.

  // The answer's link, in canonical form when it parses, becomes the
  // server's last_invite.
  void create_invite(std::string_view key, std::optional<std::uint32_t> max_uses,
                     std::optional<std::uint64_t> expires_secs) override;
  // Sends the key trimmed; success says whether GIF search is now on or off.
  // The key never reaches a log.
  void set_giphy_key(std::string_view key, std::string_view giphy_key) override;
  // The answer, in bug-list order, replaces the server's entry of `bugs`.
  void list_bugs(std::string_view key) override;
  // Changes the local entry at once (a refusal leaves it), then asks.
  void set_bug_status(std::string_view key, std::int64_t report, BugStatus status) override;
  void set_bug_reports(std::string_view key, bool on) override;
  void rename_emoji(std::string_view key, std::string_view emoji_id, std::string_view name) override;
  // The backups root (none: the default folder), saved at once.
  void set_backup_dir(std::optional<std::filesystem::path> dir) override;

  // Settings (settings_apply.cpp): stores and saves `settings` unless equal
  // to the current ones, gives the push-to-talk watcher its key, repaints.
  void apply_settings(Settings settings) override;

  // Backs the server up in a task; its outcome becomes a notice ("Backed
  // up {name} ({n} files)." or "Couldn't back up the server: {error}").
  void back_up(std::string_view key) override;
  // The folder every server's backup folder is in: the chosen backup_dir,
  // else the default one. Takes the config lock only.
  std::filesystem::path backup_root() const override;
  // The folder that holds the server's backups (named after its community
  // as the client knows it), for the interface's open-the-folder action.
  // Reads the shared state recursively, so a caller may hold a read.
  std::filesystem::path backup_folder(std::string_view key) const override;

  // Sends a bug report (trimmed title and description, version, platform
  // and, with `include_log`, the log excerpt) in a task; its outcome
  // becomes a notice.
  void report_bug(std::string_view title, std::string_view description, bool include_log) override;

  // The push-to-talk key from the next poll on (apply_settings passes a
  // changed ptt_key here); nothing without a watcher.
  void set_ptt_key(std::string name);
  // Server files (fetch_file.cpp, picture_tasks.cpp).

  // The file (server key, file id) as the interface should draw it now:
  // the cached state, or, for a file not cached, Loading once a download
  // has started, Missing while the server has no session or live connection
  // (ask again on a later frame). Thread: the interface's.
  state::FileState fetch_file(std::string_view key, std::string_view id) override;
  // Uploads `bytes` as the server's icon and sets it; none removes it.
  void set_server_icon(std::string_view key, std::optional<Bytes> png) override;
  // Uploads an emoji picture and adds it under `name` (already cleaned).
  void add_emoji(std::string_view key, std::string name, Bytes bytes, bool animated) override;
  // The settings page's microphone test: the processed microphone played
  // back and its level in SharedState::mic_level_db. Start puts a test
  // audio thread in EngineShared::mic_test (an older one is dropped); stop
  // takes it out and joins it. Thread: the interface's.
  void start_mic_test() override;
  void stop_mic_test() override;

  // Voice (voice_call.cpp, voice_leave.cpp, call_media.cpp). Joining
  // returns at once and leaves any other call first; a failure becomes the
  // notice "Couldn't join voice: {}". Leaving sends voice_leave, cancels a
  // pending rejoin and waits for the call's audio thread.
  void join_voice(std::string_view key, std::int64_t channel_id) override;
  void leave_voice() override;
  // Watches (or stops watching) a remote video track of the running call.
  void set_track_wanted(std::uint32_t session, TrackKind kind, bool wanted) override;

  // Video (video_commands.cpp). Each returns at once; the slow start runs as
  // lib::start_video_task, whose failures become notices. The kind is the
  // camera or the screen.
  // The camera of the settings (or the first listed) at the chosen quality.
  void start_camera() override;
  // Remembers `source_id` and shares it at the chosen screen preset.
  void start_screen_share(std::string_view source_id) override;
  void start_video_source(TrackKind kind, std::string_view source_id, const video::VideoParams& params);
  // Overtakes a start in progress and takes the kind's track out of the call
  // (unpublishing it), released on "tovra-teardown".
  void stop_video(TrackKind kind) override;
  // The share picker's preview: starts, switches or (none) stops it; the
  // same source again changes nothing.
  void preview_source(const std::optional<std::string>& source_id) override;
  // The preview's newest picture since the last call, at most about
  // `max_width` wide; nothing when there is none.
  std::optional<video::RgbaPicture> source_preview_frame(std::uint32_t max_width) override;
  // Starts lib::device_scan as a blocking job; nobody waits for it.
  void spawn_device_scan() override;

  state::SharedStateLock& shared() override { return shared_->state; }
  std::filesystem::path data_dir() const override { return shared_->data_folder; }
  void edit_self_voice(const std::function<void(SelfVoice&)>& edit) override;
  SelfVoice self_voice() override;
  void play_sound(sfx::SoundCue cue) override { shared_->play_sound(cue); }
  void play_test_sound(float volume) override;
  bool video_track_received(std::uint32_t session, TrackKind kind) override;
  std::shared_ptr<const call::RemoteFrame> remote_video_frame(std::uint32_t session, TrackKind kind) override;
  void push_notice_locked(std::string text, bool error) override;
  std::optional<std::pair<std::string, std::int64_t>> take_dm_to_open() override;
  void set_window_focused(bool focused) override;
  std::vector<std::string> take_pending_notices() override;

  // The record the engine's tasks share; for the engine's own code and
  // tests only (the client and the bot go through EngineApi).
  const std::shared_ptr<EngineShared>& record() const { return shared_; }

 private:
  Engine(std::unique_ptr<Runtime> runtime, std::shared_ptr<EngineShared> shared);
  // Overtakes video starts in progress, leaves the call, stops the preview.
  void stop_media();
  std::unique_ptr<Runtime> runtime_;  // none when started inside a runtime
  std::shared_ptr<EngineShared> shared_;
  std::unique_ptr<hotkey::PttWatcher> ptt_;  // with EngineOptions::push_to_talk
};

namespace server {

// Starts the session task of `entry` on the engine's runtime and returns its
// handle; the caller inserts it into `sessions`.
SessionHandle start_session(std::shared_ptr<EngineShared> shared, ServerEntry entry);

// The session task (started by start_session): connects, logs in, serves
// the queue and the server's frames, reconnects with back-off, and ends on a
// close command, when every handle is gone, or after a kick.
asio::awaitable<void> run_session(ServerEntry entry, std::shared_ptr<EngineShared> shared,
                                  std::shared_ptr<CommandQueue> queue, std::shared_ptr<ConnectionSlot> slot);

// Sets the server's status and asks for a repaint (also when the server is
// unknown, whose status is then dropped).
void set_status(EngineShared& shared, std::string_view key, state::ConnStatus status);

// Makes the server's state match the `ready` of a login (a non-ready event
// is dropped): snapshot, unread marks from the saved read positions, first
// read positions of unseen channels; status Connected; then a repaint.
void apply_ready(EngineShared& shared, const std::string& key, Event event);

// Applies one server event that answers no waiting request: the change
// under the write lock (apply_event_locked, event_effects.h), then, in this
// order, the last read, the first-unread persistence, sound cue 0, the
// voice update to the call, and a repaint. An event for an unknown server
// changes nothing and asks for no repaint.
void apply_event(EngineShared& shared, const std::string& key, Event event);

// Saves message_id - 1 as the read position of a channel that has none, so
// the unread mark survives a restart; marks the config dirty.
void persist_first_unread(EngineShared& shared, const std::string& key, std::int64_t channel_id,
                          std::int64_t message_id);

// Queues `block` requests for the locally blocked users who are members of
// the server and not blocked there (servers with the "friends" feature),
// and of those only the ones blocked while this server could not be told
// (`blocks_owed`) or who wrote here (ServerState::wrote_here).
void sync_blocks(EngineShared& shared, const std::string& key);

}  // namespace server
}  // namespace tovra
