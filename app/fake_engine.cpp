/*
 * Builds a shared state from a JSON fixture, then answers the interface without any network, audio
 * or video. A request becomes one line of text in a call log, which tests compare word for word,
 * and a few requests also change what later questions return. What the engine would report back is
 * planted beforehand by setters and handed out from memory. The shared state has its own lock, mu_
 * guards the log and the planted answers, and files_mu_ guards the own picture and the server
 * files. The log function takes mu_ itself, so methods here call it before taking mu_ or after
 * releasing it.
 */
#include "app/fake_engine.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "engine/backup/folders.h"
#include "proto/crypto/digest.h"
#include "proto/json_value.h"
#include "proto/json_writer.h"
#include "proto/request_codec.h"

namespace tovra::app {
namespace {

// Returns an own copy, so the text may outlive the parsed document. A missing value and one of
// another kind both give the fallback, but an empty text is kept: "status": "" stays empty, while
// no status at all gives the caller's default.
std::string text_of(const json::Value* v, std::string_view fallback = {}) {
  return v && v->kind() == json::Kind::Text ? std::string(v->as_text()) : std::string(fallback);
}

// The parser keeps unsigned and signed numbers as separate kinds, so both are tried. Fractions,
// texts and missing values give 0, which makes an absent key look like a real 0; callers that must
// tell them apart test find() first.
std::int64_t int_of(const json::Value* v) {
  if (!v) return 0;
  if (v->kind() == json::Kind::Unsigned) return static_cast<std::int64_t>(v->as_unsigned());
  if (v->kind() == json::Kind::Signed) return v->as_signed();
  return 0;
}

// The prefixes are 8 and 14 characters long, space included, and the rest is the reason: "failed:
// no route" gives failed with "no route". The space is part of the match, so "failed:x", like any
// unknown text, falls through to connecting.
state::ConnStatus status_of(std::string_view s) {
  if (s == "connected") return state::ConnStatus::connected();
  if (s.starts_with("failed: ")) return state::ConnStatus::failed(std::string(s.substr(8)));
  if (s.starts_with("reconnecting: ")) return state::ConnStatus::reconnecting(std::string(s.substr(14)), 1);
  return state::ConnStatus::connecting();
}

// The log form of an optional number: unset gives "none", so it stays distinct from a present 0.
std::string opt(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "none"; }

// True for the JSON value true alone; 1, "true" and a missing key are all false.
bool bool_of(const json::Value* v) { return v && v->kind() == json::Kind::Bool && v->as_bool(); }

// A missing key or a value that is no array counts as an empty list, so fixtures may leave out
// what they don't need and callers need no check.
template <typename F>
void each(const json::Value* v, F f) {
  if (v && v->is_array())
    for (const json::Value& x : v->items()) f(x);
}

// An unknown word gives nothing rather than a default, and the caller then leaves that user
// without a relation.
std::optional<RelationKind> relation_of(std::string_view s) {
  if (s == "friend") return RelationKind::Friend;
  if (s == "incoming") return RelationKind::Incoming;
  if (s == "outgoing") return RelationKind::Outgoing;
  if (s == "blocked") return RelationKind::Blocked;
  return std::nullopt;
}

// What the side lists and message lists show of a server: roles, the own
// membership, the voice room, relations, bug reports, custom emoji, the
// new-messages markers and message histories.
void read_list_fields(const json::Value& sv, state::ServerState& s) {
  each(sv.find("roles"), [&](const json::Value& rv) {
    RoleDef r;
    r.id = int_of(rv.find("id"));
    r.name = text_of(rv.find("name"));
    // Colours are written in the fixture as plain numbers; only the low 32 bits are kept.
    r.color = static_cast<std::uint32_t>(int_of(rv.find("color")));
    r.position = static_cast<std::int32_t>(int_of(rv.find("position")));
    // The bits pass through a signed number and back unchanged, so a mask with the top bit set
    // still arrives whole.
    r.perms = static_cast<std::uint64_t>(int_of(rv.find("perms")));
    r.hoist = bool_of(rv.find("hoist"));
    s.roles.push_back(std::move(r));
  });
  // Sorted once after the last role is in, so the fixture may list roles in any order.
  state::sort_roles(s.roles);
  // Looks the own user up among the members already read, so the caller must fill s.members first.
  // An id that isn't there leaves s.me as it was.
  if (auto me = s.members.find(text_of(sv.find("me"))); me != s.members.end()) s.me = me->second;
  each(sv.find("voice"), [&](const json::Value& pv) {
    VoiceParticipant p;
    p.session = static_cast<std::uint32_t>(int_of(pv.find("session")));
    p.user_id = text_of(pv.find("user_id"));
    p.channel_id = int_of(pv.find("channel"));
    p.self_mute = bool_of(pv.find("mute"));
    p.self_deaf = bool_of(pv.find("deaf"));
    each(pv.find("tracks"), [&](const json::Value& t) {
      const std::string kind = text_of(&t);
      // Any word other than "screen" or "camera" becomes a microphone track, a misspelt one
      // included.
      p.tracks.push_back(TrackInfo{.kind = kind == "screen" ? TrackKind::Screen : kind == "camera" ? TrackKind::Camera
                                                                                                  : TrackKind::Mic});
    });
    // Keyed by session, so of two entries with the same session the later one stays, and one user
    // may appear in several sessions. std::move only casts here, which is why p.session can still
    // be read for the key.
    s.voice[p.session] = std::move(p);
  });
  // An object from user id to relation word, such as {"u2": "friend"}, unlike the arrays around
  // it.
  if (const json::Value* rel = sv.find("relations"); rel && rel->is_object())
    for (const json::Pair& e : rel->members())
      if (auto k = relation_of(text_of(&e.value))) s.relations[std::string(e.key)] = *k;
  s.info.bug_reports = bool_of(sv.find("bug_reports"));
  s.info.new_bug_reports = static_cast<std::uint64_t>(int_of(sv.find("new_bug_reports")));
  s.info.giphy_key = text_of(sv.find("giphy_key"));
  // Assigned only when the key is present, so a server without an icon keeps the field's initial
  // value.
  if (const json::Value* icon = sv.find("icon")) s.info.icon = text_of(icon);
  each(sv.find("emojis"), [&](const json::Value& ev) {
    s.info.emojis.push_back(
        CustomEmoji{text_of(ev.find("id")), text_of(ev.find("name")), bool_of(ev.find("animated")), text_of(ev.find("by"))});
  });
  // One marker per channel: a second entry for the same channel replaces the first.
  each(sv.find("first_unread"),
       [&](const json::Value& f) { s.first_unread[int_of(f.find("channel"))] = int_of(f.find("id")); });
  each(sv.find("history"), [&](const json::Value& hv) {
    const std::int64_t channel = int_of(hv.find("channel"));
    // A reference into the server state: the flags and messages below are written in place, with
    // nothing to store at the end.
    state::ChannelView& view = s.view(channel);
    view.complete = bool_of(hv.find("complete"));
    view.loading = bool_of(hv.find("loading"));
    // The one flag that defaults to true: without "live" the history counts as live, and a fixture
    // must write "live": false to change that.
    view.live = !hv.find("live") || bool_of(hv.find("live"));
    each(hv.find("messages"), [&](const json::Value& mv) {
      Message m;
      m.id = int_of(mv.find("id"));
      // Comes from the enclosing history entry; a channel written on the message itself is not
      // read.
      m.channel_id = channel;
      m.author = text_of(mv.find("author"));
      m.content = text_of(mv.find("content"));
      m.created_at = int_of(mv.find("at"));
      // Set only when the key exists, so a message without it is no reply, rather than a reply to
      // message 0.
      if (mv.find("reply_to")) m.reply_to = int_of(mv.find("reply_to"));
      view.messages.upsert(std::move(m));
    });
    // Messages still being sent; a "failure" text marks one that failed.
    each(hv.find("pending"), [&](const json::Value& pv) {
      state::PendingMessage p;
      p.nonce = text_of(pv.find("nonce"));
      p.text = text_of(pv.find("text"));
      // Needs a text: "failure": null is treated like no key and the message still counts as being
      // sent.
      if (const json::Value* f = pv.find("failure"); f && f->kind() == json::Kind::Text) p.failure = text_of(f);
      view.pending.push_back(std::move(p));
    });
  });
}

}  // namespace

// Reads the whole fixture or returns an error before any engine exists. Past the first three
// checks nothing fails: absent or mistyped keys fall back to empty values, so {} gives a working
// engine with no servers.
Result<std::shared_ptr<FakeEngine>> FakeEngine::from_json(std::string_view fixture, std::filesystem::path data_dir,
                                                          std::optional<std::filesystem::path> call_log) {
  // Declared before root so that it is destroyed after it, since the parsed values live in the
  // arena. Whatever the engine keeps is copied out through text_of.
  json::Arena arena;
  json::Value root;
  // Broken JSON and valid JSON of another shape, such as [], give the same message.
  if (auto st = json::parse(fixture, arena, root); !st.ok() || !root.is_object())
    return make_error("the fixture is not a JSON object");
  // Lets a fixture play a failed start. It is checked before the rest of the fixture is looked at,
  // and a value that isn't text, such as true, gives the default message.
  if (const json::Value* fail = root.find("fail_start")) return make_error(text_of(fail, "engine start failed"));
  std::shared_ptr<FakeEngine> e(new FakeEngine(std::move(data_dir), std::move(call_log)));
  // The write lock is held until the function returns, so nothing below may lock the shared state
  // again. It is declared after e and so is released before e goes away.
  auto w = e->shared_.write();
  w->own_id = text_of(root.find("own_id"));
  w->display_name = text_of(root.find("display_name"));
  if (const json::Value* notices = root.find("notices"); notices && notices->is_array()) {
    for (const json::Value& nv : notices->items()) {
      const json::Value* error = nv.find("error");
      w->push_notice(text_of(nv.find("text")), error && error->kind() == json::Kind::Bool && error->as_bool());
    }
  }
  // The device scan's lists: {"inputs": [{"id": "...", "name": "..."}], "outputs": [...], "cameras": [...]}.
  if (const json::Value* devices = root.find("devices"); devices && devices->is_object()) {
    // Pairs each JSON key with the list it fills, so one loop serves all three kinds of device.
    const std::pair<const char*, std::vector<state::DeviceName>*> lists[] = {
        {"inputs", &w->input_devices}, {"outputs", &w->output_devices}, {"cameras", &w->cameras}};
    for (const auto& [name, list] : lists)
      if (const json::Value* l = devices->find(name); l && l->is_array())
        for (const json::Value& d : l->items())
          list->push_back(state::DeviceName{text_of(d.find("id")), text_of(d.find("name"))});
  }
  if (const json::Value* target = root.find("voice_target"); target && target->is_object())
    w->voice_target = std::pair(text_of(target->find("server")), int_of(target->find("channel")));
  each(root.find("blocked"), [&](const json::Value& b) { w->blocked.insert(text_of(&b)); });
  // A running call: its server, channel, own session and who is speaking.
  if (const json::Value* call = root.find("call"); call && call->is_object()) {
    // Filled aside and stored as a whole; a fixture without "call" leaves w->voice untouched,
    // which means no call is running.
    state::VoiceView v;
    v.server = text_of(call->find("server"));
    v.channel_id = int_of(call->find("channel"));
    v.session = static_cast<std::uint32_t>(int_of(call->find("session")));
    each(call->find("speaking"), [&](const json::Value& x) { v.speaking.insert(static_cast<std::uint32_t>(int_of(&x))); });
    w->voice = std::move(v);
  }
  if (const json::Value* servers = root.find("servers"); servers && servers->is_array()) {
    for (const json::Value& sv : servers->items()) {
      state::ServerState s(text_of(sv.find("key")), text_of(sv.find("name")), text_of(sv.find("address")));
      // A missing status gives connecting, the same result as an unknown one.
      s.status = status_of(text_of(sv.find("status"), "connecting"));
      if (const json::Value* chans = sv.find("channels"); chans && chans->is_array()) {
        for (const json::Value& cv : chans->items()) {
          Channel c;
          c.id = int_of(cv.find("id"));
          // Anything but "voice", a missing kind included, is a text channel.
          c.kind = text_of(cv.find("kind")) == "voice" ? ChannelKind::Voice : ChannelKind::Text;
          c.name = text_of(cv.find("name"));
          c.topic = text_of(cv.find("topic"));
          s.channels.push_back(std::move(c));
        }
      }
      if (const json::Value* members = sv.find("members"); members && members->is_array()) {
        for (const json::Value& mv : members->items()) {
          Member m;
          m.user_id = text_of(mv.find("user_id"));
          m.name = text_of(mv.find("name"));
          const json::Value* online = mv.find("online");
          m.online = online && online->kind() == json::Kind::Bool && online->as_bool();
          const std::string role = text_of(mv.find("role"));
          // An unknown or missing role gets the least rank, Member.
          m.role = role == "owner" ? MemberRole::Owner : role == "admin" ? MemberRole::Admin : MemberRole::Member;
          each(mv.find("roles"), [&](const json::Value& r) { m.roles.push_back(int_of(&r)); });
          m.joined_at = int_of(mv.find("joined_at"));
          // emplace keeps the first entry when a user id occurs twice, unlike the voice list,
          // where the last one stays.
          s.members.emplace(m.user_id, m);
        }
      }
      if (const json::Value* features = sv.find("features"); features && features->is_array())
        for (const json::Value& f : features->items()) s.features.push_back(text_of(&f));
      if (const json::Value* unread = sv.find("unread"); unread && unread->is_array())
        for (const json::Value& id : unread->items()) s.unread.insert(int_of(&id));
      if (const json::Value* mentions = sv.find("mentions"); mentions && mentions->is_array())
        for (const json::Value& m : mentions->items())
          s.mentions[int_of(m.find("channel"))] = static_cast<std::uint32_t>(int_of(m.find("count")));
      if (const json::Value* dms = sv.find("dms"); dms && dms->is_array()) {
        for (const json::Value& dv : dms->items()) {
          Dm d;
          d.id = int_of(dv.find("id"));
          d.with = text_of(dv.find("with"));
          // Left unset without the key, so a conversation with no message yet differs from one
          // whose last message is 0.
          if (dv.find("last_message")) d.last_message = int_of(dv.find("last_message"));
          s.dms.push_back(std::move(d));
        }
      }
      // Has to follow the members loop, because the own membership is looked up there.
      read_list_fields(sv, s);
      if (const json::Value* b = sv.find("backup"); b && b->is_object()) {
        // Backup status sits beside the servers, keyed by server key, not inside the server. The
        // key is read from s, so this must come before s is moved into the list.
        backup::BackupStatus& status = w->backups[s.key];
        status.running = bool_of(b->find("running"));
        if (b->find("last_done")) status.last_done = int_of(b->find("last_done"));
        if (b->find("last_error")) status.last_error = text_of(b->find("last_error"));
      }
      w->servers.push_back(std::move(s));
    }
  }
  return e;
}

// Only a file that can't be opened is reported as a reading error; an empty one reaches from_json
// and fails there as no JSON object. The temporary text lives until that call returns, long enough
// for the view passed in.
Result<std::shared_ptr<FakeEngine>> FakeEngine::from_file(const std::filesystem::path& fixture,
                                                          std::filesystem::path data_dir,
                                                          std::optional<std::filesystem::path> call_log) {
  std::ifstream in(fixture, std::ios::binary);
  if (!in) return make_error(fmt::format("reading {}", fixture.string()));
  std::ostringstream text;
  text << in.rdbuf();
  return from_json(text.str(), std::move(data_dir), std::move(call_log));
}

// Takes mu_, so it must not be called with mu_ held. The file, when there is one, is opened for
// appending and closed again for every line, so another process can read the line as soon as the
// call returns.
void FakeEngine::record(std::string line) {
  std::lock_guard lock(mu_);
  if (call_log_) {
    std::ofstream out(*call_log_, std::ios::binary | std::ios::app);
    out << line << '\n';
  }
  // Comes last because it moves the line away after the file has had it.
  calls_.push_back(std::move(line));
}

// Returns a copy taken under the lock, so a test can walk it while further calls are logged.
std::vector<std::string> FakeEngine::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void FakeEngine::shutdown() { record("shutdown"); }
// Logs before locking, since record takes the same mutex. The planted result is copied, not used
// up: repeated joins get the same answer until it is replaced.
Result<std::string> FakeEngine::join(std::string link) {
  record("join " + link);
  std::lock_guard lock(mu_);
  return join_result_;
}
void FakeEngine::set_join_result(Result<std::string> result) {
  std::lock_guard lock(mu_);
  join_result_ = std::move(result);
}
void FakeEngine::set_received_tracks(std::set<std::pair<std::uint32_t, std::uint8_t>> tracks) {
  std::lock_guard lock(mu_);
  received_tracks_ = std::move(tracks);
}
// Holds one conversation; a second call before it is taken replaces the first.
void FakeEngine::set_dm_to_open(std::pair<std::string, std::int64_t> dm) {
  std::lock_guard lock(mu_);
  dm_to_open_ = std::move(dm);
}
// Adds to the texts still waiting instead of replacing them.
void FakeEngine::queue_pending_notices(std::vector<std::string> texts) {
  std::lock_guard lock(mu_);
  for (auto& t : texts) pending_notices_.push_back(std::move(t));
}
// A null frame removes the entry, and remote_video_frame then returns null as for a track never
// set.
void FakeEngine::set_remote_frame(std::uint32_t session, std::uint8_t kind,
                                  std::shared_ptr<const call::RemoteFrame> frame) {
  std::lock_guard lock(mu_);
  if (frame)
    remote_frames_[{session, kind}] = std::move(frame);
  else
    remote_frames_.erase({session, kind});
}
void FakeEngine::set_preview_frame(std::optional<video::RgbaPicture> picture) {
  std::lock_guard lock(mu_);
  preview_frame_ = std::move(picture);
}
// Hands the picture out once and leaves none behind, as the interface promises for "since the last
// call". The width limit is ignored, so the picture comes back at the size it was set.
std::optional<video::RgbaPicture> FakeEngine::source_preview_frame(std::uint32_t) {
  std::lock_guard lock(mu_);
  return std::exchange(preview_frame_, std::nullopt);
}
// The caller shares ownership, so a frame being drawn stays alive when a test replaces it.
std::shared_ptr<const call::RemoteFrame> FakeEngine::remote_video_frame(std::uint32_t session, std::uint8_t kind) {
  std::lock_guard lock(mu_);
  const auto it = remote_frames_.find({session, kind});
  return it == remote_frames_.end() ? nullptr : it->second;
}
SelfVoice FakeEngine::self_voice() {
  std::lock_guard lock(mu_);
  return self_voice_;
}
void FakeEngine::remove_server(std::string server) { record("remove_server " + server); }
void FakeEngine::reconnect(std::string server) { record("reconnect " + server); }
void FakeEngine::send_message(std::string server, std::int64_t channel, std::string text,
                              std::optional<std::int64_t> reply_to, std::vector<DraftAttachment> attachments) {
  // Logs how many attachments there are, not their names or bytes: "send_message k1 7 hi
  // reply=none attachments=2".
  record(fmt::format("send_message {} {} {} reply={} attachments={}", server, channel, text, opt(reply_to),
                     attachments.size()));
}
// Logs the request as the JSON its codec writes, so a test sees every field the codec puts out.
void FakeEngine::send(std::string server, Request request) {
  json::Writer w;
  write_request(w, request);
  record(fmt::format("send {} {}", server, w.text()));
}
void FakeEngine::react(std::string server, std::int64_t message, std::string emoji, bool add) {
  record(fmt::format("react {} {} {} {}", server, message, emoji, add));
}
void FakeEngine::fetch_history(std::string server, std::int64_t channel, bool older) {
  record(fmt::format("fetch_history {} {} {}", server, channel, older));
}
void FakeEngine::view_channel(std::string server, std::int64_t channel) {
  record(fmt::format("view_channel {} {}", server, channel));
}
void FakeEngine::clear_view() { record("clear_view"); }
void FakeEngine::set_muted(std::string server, std::optional<std::int64_t> channel, bool muted) {
  record(fmt::format("set_muted {} {} {}", server, opt(channel), muted));
}
void FakeEngine::set_server_icon(std::string server, std::optional<std::vector<std::uint8_t>> png) {
  // Pictures are logged by their size in bytes, and "none" stands for taking the icon away.
  record(fmt::format("set_server_icon {} {}", server, png ? std::to_string(png->size()) : "none"));
}
void FakeEngine::add_emoji(std::string server, std::string name, std::vector<std::uint8_t> bytes, bool animated) {
  record(fmt::format("add_emoji {} {} {} {}", server, name, bytes.size(), animated));
}
void FakeEngine::rename_emoji(std::string server, std::string emoji, std::string name) {
  record(fmt::format("rename_emoji {} {} {}", server, emoji, name));
}
void FakeEngine::list_bugs(std::string server) { record("list_bugs " + server); }
void FakeEngine::set_bug_status(std::string server, std::int64_t report, BugStatus status) {
  record(fmt::format("set_bug_status {} {} {}", server, report, static_cast<int>(status)));
}
void FakeEngine::set_bug_reports(std::string server, bool on) { record(fmt::format("set_bug_reports {} {}", server, on)); }
// The description is left out of the log line; tests see the title and whether the log was to be
// included.
void FakeEngine::report_bug(std::string title, std::string, bool include_log) {
  record(fmt::format("report_bug {} {}", title, include_log));
}
// Only the key's length: the call log never holds the key.
void FakeEngine::set_giphy_key(std::string server, std::string key) {
  record(fmt::format("set_giphy_key {} {}", server, key.size()));
}
void FakeEngine::add_friend(std::string user) { record("add_friend " + user); }
void FakeEngine::accept_friend(std::string user) { record("accept_friend " + user); }
void FakeEngine::remove_friend(std::string user) { record("remove_friend " + user); }
void FakeEngine::block_user(std::string user) { record("block_user " + user); }
void FakeEngine::unblock_user(std::string user) { record("unblock_user " + user); }
// Only logs: own_avatar keeps returning the old picture until set_own_avatar is called.
void FakeEngine::set_avatar(std::optional<std::vector<std::uint8_t>> png) {
  record(fmt::format("set_avatar {}", png ? std::to_string(png->size()) : "none"));
}
std::shared_ptr<const OwnPicture> FakeEngine::own_avatar() {
  std::lock_guard lock(files_mu_);
  return own_avatar_;
}

// Prepares the picture before taking the lock, so the digest isn't computed while a reader waits.
// The digest must come first, because the next line moves the bytes away. No bytes means a null
// picture, which is how own_avatar says there is none.
void FakeEngine::set_own_avatar(std::optional<std::vector<std::uint8_t>> bytes) {
  std::shared_ptr<OwnPicture> picture;
  if (bytes) {
    picture = std::make_shared<OwnPicture>();
    picture->digest = crypto::digest_hex(crypto::ByteView(std::span(*bytes)));
    picture->bytes = std::move(*bytes);
  }
  std::lock_guard lock(files_mu_);
  own_avatar_ = std::move(picture);
}

void FakeEngine::set_file(std::string server, std::string file, FileState state) {
  std::lock_guard lock(files_mu_);
  files_[{std::move(server), std::move(file)}] = std::move(state);
}
void FakeEngine::open_dm(std::string server, std::string user) { record(fmt::format("open_dm {} {}", server, user)); }
void FakeEngine::send_typing(std::string server, std::int64_t channel) {
  record(fmt::format("send_typing {} {}", server, channel));
}
void FakeEngine::create_invite(std::string server, std::optional<std::uint32_t> max_uses,
                               std::optional<std::uint64_t> expires_hours) {
  record(fmt::format("create_invite {} {} {}", server, max_uses ? std::to_string(*max_uses) : "none",
                     expires_hours ? std::to_string(*expires_hours) : "none"));
}
void FakeEngine::update_profile(std::string display_name) { record("update_profile " + display_name); }
void FakeEngine::join_voice(std::string server, std::int64_t channel) {
  record(fmt::format("join_voice {} {}", server, channel));
}
void FakeEngine::leave_voice() { record("leave_voice"); }
void FakeEngine::start_camera() { record("start_camera"); }
void FakeEngine::start_screen_share(std::string source) { record("start_screen_share " + source); }
void FakeEngine::stop_video(TrackKind kind) { record(fmt::format("stop_video {}", static_cast<int>(kind))); }
void FakeEngine::set_track_wanted(std::uint32_t session, TrackKind kind, bool wanted) {
  record(fmt::format("set_track_wanted {} {} {}", session, static_cast<int>(kind), wanted));
}
void FakeEngine::set_user_volume(std::string user, float volume) {
  record(fmt::format("set_user_volume {} {}", user, volume));
}
void FakeEngine::set_stream_volume(std::string user, float volume) {
  record(fmt::format("set_stream_volume {} {}", user, volume));
}
// Replaces the settings as a whole, so the caller must pass current values for the keys it didn't
// mean to change. The line is logged even when nothing differs, which lets tests count how often
// the window applies. It takes the write lock, so the caller must not be holding the shared state.
void FakeEngine::apply_settings(Settings settings) {
  record("apply_settings");
  shared_.write()->settings = std::move(settings);  // as the engine stores them
}
void FakeEngine::start_mic_test() { record("start_mic_test"); }
void FakeEngine::stop_mic_test() { record("stop_mic_test"); }
// Runs the edit on the live flags under mu_, so the edit must not call back into methods that take
// mu_. The result is copied out and logged after the block, because record needs the same mutex.
void FakeEngine::edit_self_voice(const std::function<void(SelfVoice&)>& edit) {
  SelfVoice now;
  {
    std::lock_guard lock(mu_);
    edit(self_voice_);
    now = self_voice_;
  }
  record(fmt::format("self_voice muted={} deafened={}", now.muted, now.deafened));
}
void FakeEngine::play_sound(std::uint8_t cue) { record(fmt::format("play_sound {}", cue)); }
void FakeEngine::play_test_sound(float volume) { record(fmt::format("play_test_sound {}", volume)); }
bool FakeEngine::video_track_received(std::uint32_t session, std::uint8_t kind) {
  std::lock_guard lock(mu_);
  return received_tracks_.count({session, kind}) > 0;
}
void FakeEngine::discard_pending(std::string server, std::int64_t channel, std::string nonce) {
  record(fmt::format("discard_pending {} {} {}", server, channel, nonce));
}
void FakeEngine::preview_source(std::optional<std::string> source) {
  record("preview_source " + source.value_or("none"));
}
// Takes effect at once for backup_root and backup_folder; an empty path goes back to the default
// folder.
void FakeEngine::set_backup_dir(std::filesystem::path folder) {
  record("set_backup_dir " + folder.string());
  std::lock_guard lock(mu_);
  backup_dir_ = std::move(folder);
}
void FakeEngine::back_up(std::string server) { record("back_up " + server); }
std::filesystem::path FakeEngine::backup_root() {
  std::lock_guard lock(mu_);
  return backup_dir_.empty() ? data_dir_ / backup::ROOT_FOLDER_NAME : backup_dir_;
}
// An unknown server still gets a folder, built with an empty name. The read of the shared state
// ends with the inner block, before backup_root takes mu_, so the two locks are never held
// together here.
std::filesystem::path FakeEngine::backup_folder(std::string server) {
  std::string name;
  {
    // Recursive: the frame holds a read while it asks.
    auto st = shared_.read_recursive();
    // The name in the server's info wins; the name stored with the connection serves while that
    // one is empty.
    if (const auto* s = st->find_server(server)) name = s->info.name.empty() ? s->name : s->info.name;
  }
  return backup::server_folder(backup_root(), server, name);
}
// Files nobody planted are unavailable, not loading, so a test must set a loading or failed state
// itself.
FileState FakeEngine::fetch_file(std::string server, std::string file) {
  std::lock_guard lock(files_mu_);
  auto it = files_.find({std::move(server), std::move(file)});
  return it == files_.end() ? FileState{FileUnavailable{}} : it->second;
}
void FakeEngine::spawn_device_scan() { record("spawn_device_scan"); }
// Logs first, because the text is moved into the notice afterwards. It takes the write lock
// itself, so call it with no lock on the shared state held.
void FakeEngine::push_notice_locked(std::string text, bool error) {
  record(fmt::format("push_notice {} {}", error, text));
  shared_.write()->push_notice(std::move(text), error);
}
// Empties the slot while reading it, so the conversation is opened on one frame and not again on
// the next.
std::optional<std::pair<std::string, std::int64_t>> FakeEngine::take_dm_to_open() {
  std::lock_guard lock(mu_);
  return std::exchange(dm_to_open_, std::nullopt);
}
void FakeEngine::set_window_focused(bool focused) {
  if (focused != focused_) record(fmt::format("window_focused {}", focused));  // only changes: one line per frame is noise
  focused_ = focused;
}
// Texts from the library's own queue come first, then those queued by tests, each group in its
// order. Both are emptied, so a notice is handed out once.
std::vector<std::string> FakeEngine::take_pending_notices() {
  std::vector<std::string> out = lib::take_queued_notices();
  std::lock_guard lock(mu_);
  for (auto& t : pending_notices_) out.push_back(std::move(t));
  pending_notices_.clear();
  return out;
}

}  // namespace tovra::app
