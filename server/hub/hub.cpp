#include "server/hub/hub.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>
#include <unordered_set>

#include "proto/base64.h"
#include "proto/invite_link.h"
#include "server/rules/wipe_file.h"

namespace tovra::hub {
namespace {

constexpr const char* kDefaultCommunityName = "Tovra Server";

bool is_file_id(std::string_view id) {
  if (id.size() != 32) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

}  // namespace

Hub::Hub(db::Db db, const std::array<std::uint8_t, 32>& fingerprint, std::string host, std::uint16_t port,
         std::filesystem::path files_dir, HubOptions options)
    : db_(std::move(db)),
      fingerprint_(fingerprint),
      host_(std::move(host)),
      port_(port),
      files_dir_(std::move(files_dir)),
      options_(std::move(options)),
      admission_(std::make_shared<AdmissionState>()),
      uploads_(std::make_shared<UploadTally>(options_.clock)) {}

std::shared_ptr<Hub> Hub::create(db::Db db, const std::array<std::uint8_t, 32>& fingerprint, std::string host,
                                 std::uint16_t port, std::filesystem::path files_dir, HubOptions options) {
  if (!options.clock) options.clock = steady_now;
  std::error_code ec;
  std::filesystem::create_directories(files_dir, ec);  // a failure shows later, when a file is stored
  return std::shared_ptr<Hub>(
      new Hub(std::move(db), fingerprint, std::move(host), port, std::move(files_dir), std::move(options)));
}

std::string Hub::community_name() { return db_.get_meta("name").value_or(kDefaultCommunityName); }

ServerInfo Hub::server_info() {
  ServerInfo info;
  info.name = community_name();
  info.description = db_.get_meta("description").value_or("");
  info.fingerprint = base64::encode(std::span<const std::uint8_t>(fingerprint_));
  if (auto icon = db_.get_meta("icon"); icon && !icon->empty()) info.icon = std::move(*icon);
  info.emojis = db_.list_emojis();
  info.bug_reports = db_.get_meta("bug_reports") == std::optional<std::string>("1");
  info.new_bug_reports = static_cast<std::uint64_t>(std::max<std::int64_t>(0, db_.count_new_bug_reports()));
  info.giphy_key = db_.get_meta("giphy_key").value_or("");
  return info;
}

std::string Hub::invite_link(std::string_view code) const {
  InviteLink link;
  link.host = host_;
  link.port = port_;
  link.code = std::string(code);
  link.fingerprint = fingerprint_;
  link.fp_len = 32;
  return invite::format(link);
}

std::optional<std::filesystem::path> Hub::file_path(std::string_view id) const {
  if (!is_file_id(id)) return std::nullopt;
  return files_dir_ / std::string(id);
}

void Hub::shred_files(const std::vector<std::string>& ids) const {
  for (const auto& id : ids)
    if (auto p = file_path(id)) wipe_file(*p);
}

// ---- Fan-out ----

// Under the live lock (voice, removals): each frame is queued on every
// target at once; the writers are woken in one hand-off per shard when the
// batch goes out of scope.
void Hub::broadcast_locked(LiveState& live, const Frame& frame) {
  WakeBatch batch;
  for (auto& [id, s] : live.sessions) s.client.send_frame(frame, batch);
}

void Hub::publish_audience_locked() {
  auto list = std::make_shared<Audience>();
  list->reserve(live_.sessions.size());
  const auto old = audience_.load();
  // Members that stay are shared with the old list, so a swap copies
  // pointers, not sessions.
  auto it = old->begin();
  for (const auto& [id, s] : live_.sessions) {
    while (it != old->end() && (*it)->session < id) ++it;
    if (it != old->end() && (*it)->session == id) {
      list->push_back(*it);
    } else {
      list->push_back(std::make_shared<const AudienceMember>(AudienceMember{id, s.user_id, s.client.sender()}));
    }
  }
  audience_.store(std::move(list));
}

namespace {

// Calls f on every member of the list, in order. Each member's entry and
// its queue's fan-out line are two dependent loads from anywhere in the
// heap, and with fan-outs spread over every runtime thread they have
// usually left this thread's cache since its last fan-out: asking for them
// a few members ahead overlaps those misses instead of waiting out each.
template <class F>
void for_each_member(const Audience& audience, F&& f) {
  constexpr std::size_t kAhead = 8;
  const std::size_t n = audience.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 2 * kAhead < n) {
      const auto* entry = reinterpret_cast<const char*>(audience[i + 2 * kAhead].get());
      __builtin_prefetch(entry);
      __builtin_prefetch(entry + sizeof(AudienceMember) - 1);
    }
    if (i + kAhead < n) audience[i + kAhead]->client.prefetch_for_fanout();
    f(*audience[i]);
  }
}

}  // namespace

// The fan-outs of requests read the list without the live lock. A session
// registering is in the list before its `ready` is built from the store
// (its queue holds what arrives meanwhile behind `ready`), so a change
// stored before this read is in `ready` and one stored after it reaches
// the session as an event.
void Hub::broadcast(const Event& ev) {
  const Frame frame = encode_frame(0, ev);
  const auto audience = audience_.load();
  WakeBatch batch(audience->size() <= kEarlyHandOverMostTargets, audience);
  for_each_member(*audience, [&](const AudienceMember& m) { m.client.send_frame(frame, batch); });
}

void Hub::send_to_user(std::string_view user_id, const Event& ev) {
  const Frame frame = encode_frame(0, ev);
  const auto audience = audience_.load();
  WakeBatch batch(false, audience);
  for (const auto& m : *audience)
    if (m->user_id == user_id) m->client.send_frame(frame, batch);
}

void Hub::broadcast_to_channel(std::int64_t channel_id, std::optional<std::uint64_t> skip, const Event& ev) {
  broadcast_to_channel(db_.message_target(channel_id), skip, ev);
}

void Hub::broadcast_to_channel(const db::MessageTarget& target, std::optional<std::uint64_t> skip,
                               const Event& ev) {
  // A read that fails says neither "channel" nor "direct message": such an
  // event goes to nobody rather than every member, since it may belong to
  // two members' private conversation.
  if (!target.channel && !target.dm) return;
  const std::optional<db::DmPair>& pair = target.dm;
  const Frame frame = encode_frame(0, ev);
  const auto audience = audience_.load();
  // The list keeps every receiver alive until its shard has queued the
  // frame: one reference for the whole fan-out.
  WakeBatch batch(audience->size() <= kEarlyHandOverMostTargets, audience);
  for_each_member(*audience, [&](const AudienceMember& m) {
    if (skip && m.session == *skip) return;
    if (pair && m.user_id != pair->a && m.user_id != pair->b) return;
    m.client.send_frame(frame, batch);
  });
}

std::vector<UserConnection> Hub::connections_of_user(const LiveState& live, std::string_view user_id) {
  std::vector<UserConnection> out;
  for (const auto& [id, s] : live.sessions)
    if (s.user_id == user_id) out.push_back(UserConnection{s.connection, id, s.client});
  return out;
}

std::optional<Member> Hub::member_locked(const LiveState& live, std::string_view user_id) {
  auto row = db_.get_user(user_id);
  if (!row || row->banned) return std::nullopt;
  Member m;
  m.user_id = std::string(user_id);
  m.name = row->name;
  m.role = row->role;
  m.joined_at = row->joined_at;
  m.avatar = row->avatar;
  m.roles = db_.member_role_ids(user_id);
  m.online = std::any_of(live.sessions.begin(), live.sessions.end(),
                         [&](const auto& e) { return e.second.user_id == user_id; });
  return m;
}

std::optional<Member> Hub::member(std::string_view user_id) {
  std::lock_guard lock(live_mu_);
  return member_locked(live_, user_id);
}

// Hub::leave_voice_locked lives with the voice rooms (voice_rooms.cpp).

// ---- Registration ----

std::optional<Refusal> Hub::register_session(std::uint64_t session, const std::string& user_id,
                                             quic::Connection connection, Client client,
                                             std::shared_ptr<std::atomic<std::uint32_t>> voice_slot,
                                             std::uint64_t login_id) {
  // Under the live lock only what must agree with the live state: the
  // checks, the entry, the fan-out list, who is online and in voice, and the
  // online announcement. `ready` is read and encoded after it, so logins
  // don't queue behind one another's reads of every member.
  std::shared_ptr<const Audience> present;  // the registered sessions, this one included
  std::vector<VoiceParticipant> voice;
  {
    std::lock_guard lock(live_mu_);
    auto row = db_.get_user(user_id);
    if (!row || row->banned) return Refusal{ErrorCode::Banned, "You are not a member of this server."};

    std::size_t existing = 0;
    for (const auto& [id, s] : live_.sessions)
      if (s.user_id == user_id) ++existing;
    if (existing >= kMaxSessionsPerMember)
      return Refusal{ErrorCode::RateLimited, "You're connected from too many places at once."};

    HubSession entry;
    entry.session = session;
    entry.user_id = user_id;
    entry.connection = connection;
    entry.client = client;
    entry.voice_slot = std::move(voice_slot);
    live_.sessions.insert_or_assign(session, std::move(entry));
    // In the fan-out list before the store is read for `ready`; what is
    // queued for it from now on (fan-out, voice, presence) waits behind
    // `ready`, so its online flags and voice list are taken now, with the
    // list.
    client.hold();
    publish_audience_locked();
    present = audience_.load();
    voice.reserve(live_.participants.size());
    for (const auto& [n, p] : live_.participants) voice.push_back(p);

    if (existing == 0) {
      Member announced;
      announced.user_id = user_id;
      announced.name = row->name;
      announced.role = row->role;
      announced.joined_at = row->joined_at;
      announced.avatar = row->avatar;
      announced.roles = db_.member_role_ids(user_id);
      announced.online = true;
      const Frame up = encode_frame(0, Event{ev::MemberUpserted{std::move(announced)}});
      WakeBatch batch;
      for (auto& [id, s] : live_.sessions)
        if (id != session) s.client.send_frame(up, batch);
    }
  }
  // A refusal from here on undoes the registration as a departure would
  // (the offline announcement when no other session of the member is left).
  auto refuse = [&](Refusal r) {
    unregister_session(session);
    client.drop_held();
    return r;
  };

  std::unordered_set<std::string_view> online;
  online.reserve(present->size());
  for (const auto& m : *present) online.insert(m->user_id);
  std::vector<Member> members = db_.load_members();
  for (auto& m : members) m.online = online.contains(m.user_id);
  auto me = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.user_id == user_id; });
  if (me == members.end()) {
    // The row vanished between the two reads (a concurrent kick).
    return refuse(Refusal{ErrorCode::Banned, "You are not a member of this server."});
  }

  ev::Ready ready;
  ready.me = *me;
  ready.server = server_info();
  ready.channels = db_.list_channels();
  ready.members = std::move(members);
  ready.voice = std::move(voice);
  ready.roles = db_.list_roles();
  ready.features.assign(kFeatures.begin(), kFeatures.end());
  ready.dms = db_.list_dms(user_id);
  ready.relations = db_.related_user_ids(user_id);

  Event ev{std::move(ready)};
  Frame frame = encode_frame(login_id, ev);
  while (frame.size() > kMaxReadyFrame) {
    auto& list = std::get<ev::Ready>(ev).members;
    std::vector<std::size_t> offline;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (!list[i].online && list[i].user_id != user_id) offline.push_back(i);
    if (offline.empty()) {
      // Even the online members alone do not fit: refuse rather than leave
      // the client waiting for a `ready` that never comes.
      return refuse(Refusal{ErrorCode::Internal, "That reply was too big to send."});
    }
    const std::size_t drop = (offline.size() + 1) / 2;
    std::set<std::size_t> gone(offline.begin(), offline.begin() + static_cast<std::ptrdiff_t>(drop));
    std::vector<Member> kept;
    kept.reserve(list.size() - drop);
    for (std::size_t i = 0; i < list.size(); ++i)
      if (!gone.count(i)) kept.push_back(std::move(list[i]));
    list = std::move(kept);
    frame = encode_frame(login_id, ev);
  }
  client.release_after(frame);
  return std::nullopt;
}

void Hub::unregister_session(std::uint64_t session) {
  std::lock_guard lock(live_mu_);
  auto it = live_.sessions.find(session);
  if (it == live_.sessions.end()) return;
  if (it->second.voice) leave_voice_locked(live_, session);
  it = live_.sessions.find(session);
  if (it == live_.sessions.end()) return;
  const std::string user_id = it->second.user_id;
  live_.sessions.erase(it);
  publish_audience_locked();
  for (const auto& [id, s] : live_.sessions)
    if (s.user_id == user_id) return;
  if (auto m = member_locked(live_, user_id))
    broadcast_locked(live_, encode_frame(0, Event{ev::MemberUpserted{std::move(*m)}}));
}

// ---- Admission ----

namespace {

constexpr std::uint64_t kDefaultMaxConnections = 4000;
constexpr std::uint32_t kMaxPerAddress = 32;
constexpr std::uint64_t kMaxHandshakesBeforeRetry = 32;
// Unvalidated attempts of one address in handshake at once; more must prove
// the address first (a Retry), so spoofed first packets can't lock it out.
constexpr std::uint32_t kMaxUnvalidatedPerAddress = 4;

// TOVRA_MAX_CONNECTIONS: an optional "+" then ASCII digits fitting 64 bits;
// anything else is the default.
std::uint64_t max_connections() {
  const char* v = std::getenv("TOVRA_MAX_CONNECTIONS");
  if (!v) return kDefaultMaxConnections;
  std::string_view s(v);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return kDefaultMaxConnections;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return kDefaultMaxConnections;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return kDefaultMaxConnections;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

Admission Hub::admit(const IpAddress& remote, bool validated) {
  const std::uint64_t limit = max_connections();
  bool retry = false;
  // Only validated attempts and finished handshakes count toward an
  // address's 32; unvalidated ones in handshake are counted apart.
  auto decide = [&](const AdmissionCounts& c, const IpAddress& a) {
    if (c.connections >= limit) return false;
    if (c.count_for(a) >= kMaxPerAddress) return false;
    if (!validated &&
        (c.half_open_for(a) >= kMaxUnvalidatedPerAddress || c.handshakes >= kMaxHandshakesBeforeRetry)) {
      retry = true;
      return false;
    }
    return true;
  };
  auto slot = validated ? AdmissionSlot::admit_if(admission_, remote, decide)
                        : AdmissionSlot::admit_half_open_if(admission_, remote, decide);
  if (slot) return Admission{Admission::Kind::Accept, std::move(slot)};
  return Admission{retry ? Admission::Kind::Retry : Admission::Kind::Refuse, std::nullopt};
}

}  // namespace tovra::hub
