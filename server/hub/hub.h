#pragma once
// Hub: the in-memory state of one running community, shared (by
// shared_ptr) between the accept loop, every connection task and the
// background tasks. It owns the store, the facts invite links need, the
// live-session table with every connection's outbound queue, the voice
// participants, and admission and login throttles.
//
// Locks (see README.md), each held only for one synchronous operation and
// never across a wait:
//   live_mu_      guards LiveState, and the swaps of the fan-out list. Store
//                 calls made under it take the store's lock inside it (live
//                 first, store last).
// Fan-out to every session reads the fan-out list (an immutable snapshot
// behind an atomic pointer) and takes no hub lock.
//   admission_    the admission counts (its own lock, server/rules).
//   throttle_mu_  the wrong-invite table and the join bucket.
// live_mu_, the admission lock and throttle_mu_ are never held together.
#include <asio.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

#include "proto/event.h"
#include "proto/records.h"
#include "quic/connection.h"
#include "server/hub/bug_inbox.h"
#include "server/hub/client.h"
#include "server/hub/quotas.h"
#include "server/hub/shard_packing.h"
#include "server/hub/token_bucket.h"
#include "server/hub/voice_state.h"
#include "server/hub/wire.h"
#include "server/rules/admission.h"
#include "server/store/db.h"

namespace tovra::hub {

// A refused operation: the code and text of the `error` reply.
struct Refusal {
  ErrorCode code = ErrorCode::Internal;
  std::string message;
};

// The pauses and limits of a connection's life. The defaults are the
// server's; tests shorten them.
struct ConnTimeouts {
  std::chrono::milliseconds control_stream{10'000};  // client opens the control stream
  std::chrono::milliseconds preamble{10'000};        // the 4 preamble bytes arrive
  std::chrono::milliseconds first_frame{20'000};     // the first request frame arrives
  std::chrono::milliseconds final_pause{300};        // after a last error reply
  std::chrono::milliseconds writer_drain{1'000};     // writer flushes at the end
};

struct HubOptions {
  std::shared_ptr<spdlog::logger> hub_log;   // target tovra_server::hub; null: none
  std::shared_ptr<spdlog::logger> conn_log;  // target tovra_server::conn; null: none
  ConnTimeouts timeouts;
  MonoClock clock = steady_now;
  // Logged-in connections a shard takes before the next is filled
  // (shard_packing.h).
  std::size_t members_per_shard = kMembersPerShard;
  // A fan-out's write to a member this soon after its last write waits
  // until this long after it (client.h, kWriteHold); zero: never.
  std::chrono::nanoseconds write_hold = kWriteHold;
  // On a shard whose members were sent at least `busy_shard_events`
  // fan-out frames in the last `shard_load_window`, the hold is this
  // instead, when longer (client.h, kBusyWriteHold).
  std::chrono::nanoseconds busy_write_hold = kBusyWriteHold;
  std::uint64_t busy_shard_events = kBusyShardEvents;
  std::chrono::nanoseconds shard_load_window = kShardLoadWindow;
  WriteHold write_holds() const {
    return WriteHold{write_hold, busy_write_hold, busy_shard_events, shard_load_window, kPacketRoom};
  }
};

// One logged-in connection.
struct HubSession {
  std::uint64_t session = 0;
  std::string user_id;
  std::optional<std::uint32_t> voice;  // voice session number while in a room
  quic::Connection connection;
  Client client;
  std::shared_ptr<std::atomic<std::uint32_t>> voice_slot;  // 0 when not in voice
  std::map<std::int64_t, MonoTime> typing;                // last relayed typing per channel
};

// A member's mute and deafen state when it left voice, and when.
struct RecentVoiceState {
  SelfVoiceState state;
  MonoTime left{};
};

struct LiveState {
  std::map<std::uint64_t, HubSession> sessions;
  std::map<std::uint32_t, Participant> participants;  // by voice session number (voice_rooms.h)
  std::map<std::string, RecentVoiceState, std::less<>> recent_voice_states;
};

// One session as fan-out sees it. On lines of its own: every fan-out on
// every runtime thread reads it, and a neighbour written per frame on the
// same line would take it out of all their caches.
struct alignas(64) AudienceMember {
  std::uint64_t session = 0;
  std::string user_id;
  Client client;  // a sender clone: it does not keep the queue open
};
// Every registered session; replaced whole (never changed) when one comes
// or goes.
using Audience = std::vector<std::shared_ptr<const AudienceMember>>;

// One session's outbound handle with its connection, for removals.
struct UserConnection {
  quic::Connection connection;
  std::uint64_t session = 0;
  Client client;
};

// The decision on a connection attempt.
struct Admission {
  enum class Kind { Accept, Retry, Refuse };
  Kind kind = Kind::Refuse;
  std::optional<AdmissionSlot> slot;  // set for Accept
};

// The feature words of `ready`, in order.
inline constexpr std::array<std::string_view, 11> kFeatures{
    "roles", "files", "avatars", "dms", "server_icon", "custom_emoji",
    "friends", "backup", "giphy", "bug_reports", "channel_newest"};

// Largest `ready` frame, length prefix included.
inline constexpr std::size_t kMaxReadyFrame = 1'048'576;
// Connections one member may have at once.
inline constexpr std::size_t kMaxSessionsPerMember = 6;

class Hub {
 public:
  // Creates `files_dir` with missing parents (mode 0777 before the umask; a
  // failure is ignored: stored-file writes fail later instead). Thread: any.
  static std::shared_ptr<Hub> create(db::Db db, const std::array<std::uint8_t, 32>& fingerprint, std::string host,
                                     std::uint16_t port, std::filesystem::path files_dir, HubOptions options = {});

  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // ---- Facts ----
  db::Db& db() { return db_; }
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  const std::array<std::uint8_t, 32>& fingerprint() const { return fingerprint_; }
  const std::filesystem::path& files_dir() const { return files_dir_; }
  const HubOptions& options() const { return options_; }
  MonoTime now() const { return options_.clock(); }
  const std::shared_ptr<spdlog::logger>& hub_log() const { return options_.hub_log; }
  const std::shared_ptr<spdlog::logger>& conn_log() const { return options_.conn_log; }

  // The community as members see it: meta "name" (else "Tovra Server"),
  // "description", the fingerprint in URL-safe Base64 (43 characters),
  // "icon" when not empty, the emoji, bug-report settings and count, and
  // "giphy_key". Takes no hub lock.
  ServerInfo server_info();
  // The community's name alone, as server_info() gives it (the hello of
  // every connection). Takes no hub lock.
  std::string community_name();

  // "tovra://host[:port]/code/fp" with the first 9 fingerprint bytes.
  std::string invite_link(std::string_view code) const;

  // The path of a stored file: files_dir / id, for an id of exactly 32
  // hexadecimal digits (the server makes lower-case ones; 'A' to 'F' pass
  // too); none otherwise, so no other name under files_dir is reachable.
  std::optional<std::filesystem::path> file_path(std::string_view id) const;
  // Overwrites and deletes each valid id's file (invalid ids skipped). Takes
  // no hub lock; blocking file work.
  void shred_files(const std::vector<std::string>& ids) const;
  // The community's upload accounting, which file-stream uploads reserve
  // against (quotas.h). Thread: any.
  const std::shared_ptr<UploadTally>& uploads() const { return uploads_; }

  // ---- Session ids ----
  // The next connection session id (1 first); never reused.
  std::uint64_t take_session_id() { return next_session_.fetch_add(1); }
  std::uint32_t take_voice_session() { return next_voice_session_.fetch_add(1); }

  // ---- Live sessions ----
  // Runs `f(LiveState&)` under the live lock and returns its result. `f`
  // must not wait, and must not take the admission or throttle locks.
  template <class F>
  decltype(auto) with_live(F&& f) {
    std::lock_guard lock(live_mu_);
    return f(live_);
  }

  // Rebuilds the fan-out list from LiveState: for sessions added or removed
  // through with_live (tests, benchmarks); register_session and
  // unregister_session keep it current themselves. Thread: any; takes the
  // live lock.
  void sessions_changed() {
    std::lock_guard lock(live_mu_);
    publish_audience_locked();
  }

  // Registers a logged-in connection and queues `ready` (the reply to the
  // login request `login_id`) on its client; announces the member online
  // (member_upserted) to everyone else when this is its first session.
  // Refusals: (banned, "You are not a member of this server."),
  // (rate_limited, "You're connected from too many places at once.") when
  // the member already has 6 sessions; (internal, "That reply was too big
  // to send.") when `ready` exceeds 1 MiB even without offline members.
  // Nothing stays registered on a refusal. Result: the refusal, or none.
  std::optional<Refusal> register_session(std::uint64_t session, const std::string& user_id,
                                         quic::Connection connection, Client client,
                                         std::shared_ptr<std::atomic<std::uint32_t>> voice_slot,
                                         std::uint64_t login_id);

  // Removes a session (leaving its voice room first); when it was the
  // member's last one, announces the member offline. Unknown ids: nothing.
  void unregister_session(std::uint64_t session);

  // ---- Fan-out: encode once, queue everywhere, never block ----
  // broadcast, send_to_user and broadcast_to_channel read the fan-out list
  // without the live lock, so fan-outs of many connections run side by
  // side; each one's frame reaches its targets in the order it was sent by
  // that connection. _locked: the caller holds the live lock (voice,
  // removals), and the targets come from LiveState.
  static void broadcast_locked(LiveState& live, const Frame& frame);
  void broadcast(const Event& ev);
  void send_to_user(std::string_view user_id, const Event& ev);
  // To every session, or only to the two members' sessions of a
  // direct-message channel; never to `skip`.
  void broadcast_to_channel(std::int64_t channel_id, std::optional<std::uint64_t> skip, const Event& ev);
  // The same with the channel already read (Db::message_target), so the
  // store is not asked again. A target that is neither a channel nor a
  // direct message (unknown, or the read failed) gets nothing.
  void broadcast_to_channel(const db::MessageTarget& target, std::optional<std::uint64_t> skip, const Event& ev);
  static std::vector<UserConnection> connections_of_user(const LiveState& live, std::string_view user_id);

  // The member's record (online from the live table), none when there is no
  // row or it is banned. _locked: the caller holds the live lock.
  std::optional<Member> member_locked(const LiveState& live, std::string_view user_id);
  std::optional<Member> member(std::string_view user_id);

  // Takes a participant out of its voice room and tells the room's members
  // (voice_removed). The caller holds the live lock.
  void leave_voice_locked(LiveState& live, std::uint64_t session);

  // ---- Bug reports handed in without a login ----
  // Accepts one report from `remote`, or gives the refusal text (sent with
  // code rate_limited whatever the reason).
  std::optional<std::string> receive_bug_report(const IpAddress& remote, const BugReport& report);

  // ---- Admission and login ----
  // Accept, Retry or Refuse one attempt (total limit TOVRA_MAX_CONNECTIONS,
  // re-read each time, default 4000; 32 validated or established per
  // address; an unvalidated attempt retries while its address has 4
  // unvalidated attempts in handshake or 32 handshakes are open). Thread:
  // the accept loop.
  Admission admit(const IpAddress& remote, bool validated);
  AdmissionCounts admission_counts() const { return admission_->snapshot(); }

  // The membership step of a verified login: bans, invites (with the
  // wrong-invite throttle and the join bucket), name and role updates.
  // Refusal texts are the ones the client shows. Result: the refusal, or
  // none when the member may go on.
  std::optional<Refusal> login(const std::string& user_id, const std::string& name,
                              const std::optional<std::string>& invite, const IpAddress& remote);

 private:
  Hub(db::Db db, const std::array<std::uint8_t, 32>& fingerprint, std::string host, std::uint16_t port,
      std::filesystem::path files_dir, HubOptions options);

  std::optional<Refusal> join(const std::string& user_id, const std::string& name, const std::string& code,
                             const IpAddress& remote);
  bool wrong_invites_blocked(const IpAddress& remote);
  void record_wrong_invite(const IpAddress& remote);
  bool take_join_token();
  void give_back_join_token();

  db::Db db_;
  const std::array<std::uint8_t, 32> fingerprint_;
  const std::string host_;
  const std::uint16_t port_;
  const std::filesystem::path files_dir_;
  const HubOptions options_;

  std::atomic<std::uint64_t> next_session_{1};
  std::atomic<std::uint32_t> next_voice_session_{1};

  // Replaces the fan-out list with the sessions of live_ (live lock held).
  void publish_audience_locked();

  std::mutex live_mu_;  // guards live_; taken before the store's lock, never with another hub lock
  LiveState live_;
  // The fan-out list: swapped under live_mu_, read by fan-out without it.
  std::atomic<std::shared_ptr<const Audience>> audience_{std::make_shared<const Audience>()};

  std::shared_ptr<AdmissionState> admission_;
  const std::shared_ptr<UploadTally> uploads_;  // its own upload lock, taken alone (quotas.h)

  struct WrongInvites {
    std::uint32_t count = 0;
    MonoTime first{};
  };
  struct JoinBucket {
    double tokens = 0;
    MonoTime last{};
  };
  std::mutex throttle_mu_;  // guards wrong_invites_ and join_; taken alone
  std::map<IpAddress, WrongInvites> wrong_invites_;
  std::optional<JoinBucket> join_;

  BugReportLimits bug_limits_;  // has its own lock, taken alone
};

}  // namespace tovra::hub
