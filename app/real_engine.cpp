/*
 * Carries the window's calls to the Engine held in `engine_`. Many methods pass their arguments
 * straight on; others first turn the window's types into the engine's, such as attachments into
 * OutgoingFile, hours into seconds, or a track kind into a byte. Some go past the engine's methods
 * to its EngineShared, where the voice state, the shared state and the direct message to open each
 * sit behind a lock. Those methods hold a lock for as short as the read or change needs.
 */
#include "app/real_engine.h"

#include <limits>
#include <mutex>

#include "engine/call/frame_registry.h"
#include "engine/notices.h"

namespace tovra::app {

Result<std::shared_ptr<RealEngine>> RealEngine::start(std::optional<std::string> profile,
                                                      std::optional<std::filesystem::path> data_folder,
                                                      std::function<void()> repaint) {
  EngineOptions options;
  options.profile = std::move(profile);
  options.data_folder = std::move(data_folder);
  options.repaint = std::move(repaint);
  // Set in this overload alone; the one that takes EngineOptions passes on what its caller chose.
  options.push_to_talk = true;
  return start(std::move(options));
}

Result<std::shared_ptr<RealEngine>> RealEngine::start(EngineOptions options) {
  auto engine = Engine::start(std::move(options));
  // On a failed start the engine's error is returned as it is and no RealEngine is made.
  if (!engine) return engine.error();
  return std::shared_ptr<RealEngine>(new RealEngine(std::move(engine).value()));
}

void RealEngine::shutdown() { engine_.shutdown(); }
Result<std::string> RealEngine::join(std::string link) { return engine_.join(link); }
void RealEngine::remove_server(std::string server) { engine_.remove_server(server); }
void RealEngine::reconnect(std::string server) { engine_.reconnect(server); }

void RealEngine::send_message(std::string server, std::int64_t channel, std::string text,
                              std::optional<std::int64_t> reply_to, std::vector<DraftAttachment> attachments) {
  std::vector<OutgoingFile> files;
  files.reserve(attachments.size());
  // Moves each name and its bytes rather than copying whole files; the order of the attachments is
  // kept.
  for (auto& a : attachments) files.push_back(OutgoingFile{std::move(a.name), std::move(a.bytes)});
  engine_.send_message(server, channel, text, reply_to, std::move(files));
}

void RealEngine::send(std::string server, Request request) { engine_.send(server, std::move(request)); }
void RealEngine::react(std::string server, std::int64_t message, std::string emoji, bool add) {
  engine_.react(server, message, std::move(emoji), add);
}
void RealEngine::fetch_history(std::string server, std::int64_t channel, bool older) {
  engine_.fetch_history(server, channel, older);
}

void RealEngine::view_channel(std::string server, std::int64_t channel) { engine_.view_channel(server, channel); }
void RealEngine::clear_view() { engine_.clear_view(); }

void RealEngine::set_muted(std::string server, std::optional<std::int64_t> channel, bool muted) {
  engine_.set_muted(server, channel, muted);
}
void RealEngine::set_server_icon(std::string server, std::optional<std::vector<std::uint8_t>> png) {
  engine_.set_server_icon(server, std::move(png));
}
void RealEngine::add_emoji(std::string server, std::string name, std::vector<std::uint8_t> bytes, bool animated) {
  engine_.add_emoji(server, std::move(name), std::move(bytes), animated);
}
void RealEngine::rename_emoji(std::string server, std::string emoji, std::string name) {
  engine_.rename_emoji(server, emoji, name);
}
void RealEngine::list_bugs(std::string server) { engine_.list_bugs(server); }
void RealEngine::set_bug_status(std::string server, std::int64_t report, BugStatus status) {
  engine_.set_bug_status(server, report, status);
}
void RealEngine::set_bug_reports(std::string server, bool on) { engine_.set_bug_reports(server, on); }
void RealEngine::report_bug(std::string title, std::string description, bool include_log) {
  engine_.report_bug(title, description, include_log);
}
void RealEngine::set_giphy_key(std::string server, std::string key) { engine_.set_giphy_key(server, key); }
void RealEngine::add_friend(std::string user) { engine_.add_friend(user); }
void RealEngine::accept_friend(std::string user) { engine_.accept_friend(user); }
void RealEngine::remove_friend(std::string user) { engine_.remove_friend(user); }
void RealEngine::block_user(std::string user) { engine_.block_user(user); }
void RealEngine::unblock_user(std::string user) { engine_.unblock_user(user); }
void RealEngine::set_avatar(std::optional<std::vector<std::uint8_t>> png) { engine_.set_avatar(std::move(png)); }
std::shared_ptr<const OwnPicture> RealEngine::own_avatar() { return engine_.own_avatar(); }
void RealEngine::open_dm(std::string server, std::string user) { engine_.open_dm(server, user); }
void RealEngine::send_typing(std::string server, std::int64_t channel) { engine_.send_typing(server, channel); }

// Turns the lifetime from hours into seconds, so 24 hours become 86400. Without a lifetime `secs`
// stays empty, while 0 hours are passed on as 0 seconds, not as an empty value.
void RealEngine::create_invite(std::string server, std::optional<std::uint32_t> max_uses,
                               std::optional<std::uint64_t> expires_hours) {
  std::optional<std::uint64_t> secs;
  if (expires_hours) {
    // A lifetime too long to count in seconds is as good as none.
    constexpr std::uint64_t kMaxHours = std::numeric_limits<std::uint64_t>::max() / 3600;
    // The largest product that fits comes from 5124095576030431 hours; one hour more would wrap
    // round to a short lifetime, so `secs` is left empty instead.
    if (*expires_hours <= kMaxHours) secs = *expires_hours * 3600;
  }
  engine_.create_invite(server, max_uses, secs);
}

void RealEngine::update_profile(std::string display_name) { engine_.update_profile(display_name); }
void RealEngine::join_voice(std::string server, std::int64_t channel) { engine_.join_voice(server, channel); }
void RealEngine::leave_voice() { engine_.leave_voice(); }
void RealEngine::start_camera() { engine_.start_camera(); }
void RealEngine::start_screen_share(std::string source) { engine_.start_screen_share(source); }
void RealEngine::stop_video(TrackKind kind) { engine_.stop_video(static_cast<std::uint8_t>(kind)); }
void RealEngine::set_track_wanted(std::uint32_t session, TrackKind kind, bool wanted) {
  engine_.set_track_wanted(session, static_cast<std::uint8_t>(kind), wanted);
}
void RealEngine::set_user_volume(std::string user, float volume) { engine_.set_user_volume(user, volume); }
void RealEngine::set_stream_volume(std::string user, float volume) { engine_.set_stream_volume(user, volume); }
void RealEngine::apply_settings(Settings settings) { engine_.apply_settings(std::move(settings)); }
void RealEngine::start_mic_test() { engine_.start_mic_test(); }
void RealEngine::stop_mic_test() { engine_.stop_mic_test(); }

// `edit` runs while the voice lock is held, so it should be brief and mustn't call `self_voice` or
// this method, which take the same lock.
void RealEngine::edit_self_voice(const std::function<void(SelfVoice&)>& edit) {
  EngineShared& shared = *engine_.shared();
  {
    auto voice = shared.self_voice.lock();
    edit(*voice);
  }
  // Called after the block has released the lock, so that applying the new state doesn't run with
  // `self_voice` still held by this thread.
  shared.apply_self_voice();
}

void RealEngine::play_sound(std::uint8_t cue) { engine_.shared()->play_sound(cue); }

void RealEngine::play_test_sound(float volume) {
  EngineShared& shared = *engine_.shared();
  // Without a sound sender the test is silently skipped.
  if (!shared.sfx) return;
  // Copies the device name out, so the temporary that `read()` returns is gone at the end of this
  // statement and the state isn't held during the send.
  std::optional<std::string> device = shared.state.read()->settings.output_device;
  shared.sfx->send(sfx::SfxRequest{0, std::move(device), volume});
}

// True when the frame registry has a frame for this session and kind at this moment;
// `remote_video_frame` does the same lookup and returns the frame itself.
bool RealEngine::video_track_received(std::uint32_t session, std::uint8_t kind) {
  return call::remote_video_frame(*engine_.shared()->frames, session, kind) != nullptr;
}
void RealEngine::discard_pending(std::string server, std::int64_t channel, std::string nonce) {
  engine_.discard_pending(server, channel, nonce);
}
void RealEngine::preview_source(std::optional<std::string> source) { engine_.preview_source(source); }
std::optional<video::RgbaPicture> RealEngine::source_preview_frame(std::uint32_t max_width) {
  return engine_.source_preview_frame(max_width);
}
std::shared_ptr<const call::RemoteFrame> RealEngine::remote_video_frame(std::uint32_t session, std::uint8_t kind) {
  return call::remote_video_frame(*engine_.shared()->frames, session, kind);
}
// Returns a copy made while the lock is held, so the caller can read it freely, but later edits
// don't show in it. Changes go through `edit_self_voice`.
SelfVoice RealEngine::self_voice() {
  EngineShared& shared = *engine_.shared();
  auto voice = shared.self_voice.lock();
  return *voice;
}

// An empty path stands for no chosen folder and reaches the engine as an empty optional.
void RealEngine::set_backup_dir(std::filesystem::path folder) {
  engine_.set_backup_dir(folder.empty() ? std::nullopt : std::optional(std::move(folder)));
}
void RealEngine::back_up(std::string server) { engine_.back_up(server); }
std::filesystem::path RealEngine::backup_root() { return engine_.backup_root(); }
std::filesystem::path RealEngine::backup_folder(std::string server) { return engine_.backup_folder(server); }

// Translates the engine's file state into the window's variant, moving the bytes or the error text
// out of the local copy. Ready, Loading and Failed return inside the switch; Missing leaves it and
// becomes FileUnavailable.
FileState RealEngine::fetch_file(std::string server, std::string file) {
  state::FileState f = engine_.fetch_file(server, file);
  switch (f.kind) {
    case state::FileState::Kind::Ready:
      return FileBytes{std::move(f.bytes)};
    case state::FileState::Kind::Loading:
      return FileLoading{};
    case state::FileState::Kind::Failed:
      return FileFailed{std::move(f.error)};
    case state::FileState::Kind::Missing:
      break;
  }
  // Not connected yet: the window asks again on a later frame.
  return FileUnavailable{};
}

void RealEngine::spawn_device_scan() { engine_.spawn_device_scan(); }

// Takes the state's write lock itself for the length of the push, so the calling thread mustn't
// already hold that lock, not even for reading.
void RealEngine::push_notice_locked(std::string text, bool error) {
  engine_.shared()->state.write()->push_notice(std::move(text), error);
}

std::optional<std::pair<std::string, std::int64_t>> RealEngine::take_dm_to_open() {
  auto dm = engine_.shared()->dm_to_open.lock();
  // Reads and empties the slot in one step under the lock, so a target is handed out once; the
  // next call gets an empty value until a new one is stored.
  return std::exchange(*dm, std::nullopt);
}

void RealEngine::set_window_focused(bool focused) {
  // Relaxed order is enough for a flag that stands alone: the store promises nothing about when
  // other data written by this thread becomes visible.
  engine_.shared()->active.store(focused, std::memory_order_relaxed);
}

// Comes from the queue in `lib`, not from `engine_`, so the notices aren't tied to this one engine
// object.
std::vector<std::string> RealEngine::take_pending_notices() { return lib::take_queued_notices(); }

}  // namespace tovra::app
