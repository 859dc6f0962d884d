#include "server/hub/wire.h"

#include <string>
#include <string_view>
#include <variant>

#include "proto/enum_names.h"
#include "proto/event_reader.h"
#include "proto/frame_records.h"
#include "proto/json_codec.h"
#include "proto/json_reader.h"
#include "proto/json_writer.h"

namespace tovra::hub {
namespace {

// The event writer of the hub: the events a logged-in connection and its
// login produce so far. Other events are written as their "type" alone
// until the server codec takes over encoding.
class EventWriter {
 public:
  explicit EventWriter(json::Writer& w) : w_(w) {}

  void channel(const Channel& c) {
    w_.begin_object();
    w_.key("id"); w_.signed_integer(c.id);
    w_.key("kind"); w_.string(json::enum_name(c.kind));
    w_.key("name"); w_.string(c.name);
    w_.key("topic"); w_.string(c.topic);
    w_.key("position"); w_.signed_integer(c.position);
    if (c.last_message) { w_.key("last_message"); w_.signed_integer(*c.last_message); }
    if (c.last_from) { w_.key("last_from"); w_.string(*c.last_from); }
    w_.end_object();
  }
  void member(const Member& m) {
    w_.begin_object();
    w_.key("user_id"); w_.string(m.user_id);
    w_.key("name"); w_.string(m.name);
    w_.key("role"); w_.string(json::enum_name(m.role));
    w_.key("online"); w_.boolean(m.online);
    w_.key("joined_at"); w_.signed_integer(m.joined_at);
    if (!m.roles.empty()) {
      w_.key("roles");
      w_.begin_array();
      for (auto r : m.roles) w_.signed_integer(r);
      w_.end_array();
    }
    if (m.avatar) { w_.key("avatar"); w_.string(*m.avatar); }
    w_.end_object();
  }
  void role(const RoleDef& r) {
    w_.begin_object();
    w_.key("id"); w_.signed_integer(r.id);
    w_.key("name"); w_.string(r.name);
    w_.key("color"); w_.unsigned_integer(r.color);
    w_.key("position"); w_.signed_integer(r.position);
    w_.key("perms"); w_.unsigned_integer(r.perms);
    w_.key("hoist"); w_.boolean(r.hoist);
    w_.end_object();
  }
  void track(const TrackInfo& t) {
    w_.begin_object();
    w_.key("id"); w_.unsigned_integer(t.id);
    w_.key("kind"); w_.string(json::enum_name(t.kind));
    w_.key("width"); w_.unsigned_integer(t.width);
    w_.key("height"); w_.unsigned_integer(t.height);
    w_.key("fps"); w_.unsigned_integer(t.fps);
    if (!t.viewers.empty()) {
      w_.key("viewers");
      w_.begin_array();
      for (auto v : t.viewers) w_.unsigned_integer(v);
      w_.end_array();
    }
    w_.end_object();
  }
  void participant(const VoiceParticipant& p) {
    w_.begin_object();
    w_.key("session"); w_.unsigned_integer(p.session);
    w_.key("user_id"); w_.string(p.user_id);
    w_.key("channel_id"); w_.signed_integer(p.channel_id);
    w_.key("self_mute"); w_.boolean(p.self_mute);
    w_.key("self_deaf"); w_.boolean(p.self_deaf);
    w_.key("tracks");
    list(p.tracks, [&](const TrackInfo& t) { track(t); });
    w_.key("e2ee_pub"); w_.string(p.e2ee_pub);
    w_.key("e2ee_sig"); w_.string(p.e2ee_sig);
    w_.end_object();
  }
  void dm(const Dm& d) {
    w_.begin_object();
    w_.key("id"); w_.signed_integer(d.id);
    w_.key("with"); w_.string(d.with);
    w_.key("last_message");
    if (d.last_message) w_.signed_integer(*d.last_message); else w_.null();
    if (d.last_from) { w_.key("last_from"); w_.string(*d.last_from); }
    w_.end_object();
  }
  void relation(const Relation& r) {
    w_.begin_object();
    w_.key("user_id"); w_.string(r.user_id);
    w_.key("kind"); w_.string(json::enum_name(r.kind));
    w_.end_object();
  }
  void emoji(const CustomEmoji& e) {
    w_.begin_object();
    w_.key("id"); w_.string(e.id);
    w_.key("name"); w_.string(e.name);
    w_.key("animated"); w_.boolean(e.animated);
    w_.key("by"); w_.string(e.by);
    w_.end_object();
  }
  void server(const ServerInfo& s) {
    w_.begin_object();
    w_.key("name"); w_.string(s.name);
    w_.key("description"); w_.string(s.description);
    w_.key("fingerprint"); w_.string(s.fingerprint);
    if (s.icon) { w_.key("icon"); w_.string(*s.icon); }
    if (!s.emojis.empty()) { w_.key("emojis"); list(s.emojis, [&](const CustomEmoji& e) { emoji(e); }); }
    if (s.bug_reports) { w_.key("bug_reports"); w_.boolean(true); }
    if (s.new_bug_reports != 0) { w_.key("new_bug_reports"); w_.unsigned_integer(s.new_bug_reports); }
    if (!s.giphy_key.empty()) { w_.key("giphy_key"); w_.string(s.giphy_key); }
    w_.end_object();
  }

  void event(const Event& ev) {
    w_.begin_object();
    w_.key("type");
    w_.string(kEventTags[ev.index() < kEventTags.size() ? ev.index() : 0]);
    std::visit([&](const auto& e) { fields(e); }, ev);
    w_.end_object();
  }

 private:
  template <class T, class F>
  void list(const std::vector<T>& items, F&& one) {
    w_.begin_array();
    for (const auto& i : items) one(i);
    w_.end_array();
  }

  void fields(const ev::Hello& e) {
    w_.key("proto"); w_.unsigned_integer(e.proto);
    w_.key("server_name"); w_.string(e.server_name);
    w_.key("nonce"); w_.bytes(e.nonce);
  }
  void fields(const ev::Ready& e) {
    w_.key("me"); member(e.me);
    w_.key("server"); server(e.server);
    w_.key("channels"); list(e.channels, [&](const Channel& c) { channel(c); });
    w_.key("members"); list(e.members, [&](const Member& m) { member(m); });
    w_.key("voice"); list(e.voice, [&](const VoiceParticipant& p) { participant(p); });
    if (!e.roles.empty()) { w_.key("roles"); list(e.roles, [&](const RoleDef& r) { role(r); }); }
    if (!e.features.empty()) {
      w_.key("features");
      list(e.features, [&](const std::string& f) { w_.string(f); });
    }
    if (!e.dms.empty()) { w_.key("dms"); list(e.dms, [&](const Dm& d) { dm(d); }); }
    if (!e.relations.empty()) { w_.key("relations"); list(e.relations, [&](const Relation& r) { relation(r); }); }
  }
  void fields(const ev::Error& e) {
    w_.key("code"); w_.string(json::enum_name(e.code));
    w_.key("message"); w_.string(e.message);
  }
  void fields(const ev::MemberUpserted& e) { w_.key("member"); member(e.member); }
  void fields(const ev::MemberRemoved& e) { w_.key("user_id"); w_.string(e.user_id); }
  void fields(const ev::Pong& e) { w_.key("t"); w_.unsigned_integer(e.t); }
  void fields(const ev::VoiceRemoved& e) {
    w_.key("channel_id"); w_.signed_integer(e.channel_id);
    w_.key("session"); w_.unsigned_integer(e.session);
    w_.key("user_id"); w_.string(e.user_id);
  }
  template <class E>
  void fields(const E&) {}

  json::Writer& w_;
};

}  // namespace

Frame encode_frame(std::uint64_t re, const Event& ev) {
  json::Writer w;
  w.begin_object();
  w.key("re");
  w.unsigned_integer(re);
  w.key("ev");
  EventWriter(w).event(ev);
  w.end_object();
  return std::make_shared<const std::vector<std::uint8_t>>(framing::make_frame(w.text()));
}

Result<ClientFrame, FrameError> decode_request(std::span<const std::uint8_t> body) {
  json::Reader r(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  ClientFrame out{};
  json::Status s = json::read_record(r, out);
  if (s) s = r.finish();
  if (!s) return FrameError::from_json(s.take());
  return out;
}

}  // namespace tovra::hub
