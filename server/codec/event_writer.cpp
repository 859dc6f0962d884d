/*
 * Turns one event into a JSON object with two lookups on the variant: its index picks the type
 * word, and std::visit picks the overload that adds the fields. Both write into the caller's
 * json::Writer, so the order of the calls is the order of the keys in the output. Nested records,
 * enumerations and lists go through serialize overloads, which each write one complete value after
 * a key.
 */
#include "server/codec/event_writer.h"

#include <type_traits>
#include <variant>

#include "proto/event_reader.h"
#include "server/codec/record_writer.h"

namespace tovra {
namespace {

// Writes the members of one variant (the object and "type" are open).
struct Members {
  // Refers to the caller's writer; the overloads add keys to an object that serialize opened and
  // will close, so none of them may end it.
  json::Writer& w;

  void operator()(const ev::Hello& e) {
    w.key("proto");
    w.unsigned_integer(e.proto);
    w.key("server_name");
    w.string(e.server_name);
    w.key("nonce");
    // This nonce goes through bytes(), as the one in E2eeKey does; the nonce of MessageCreated is
    // text and goes through string().
    w.bytes(e.nonce);
  }
  void operator()(const ev::Ready& e) {
    w.key("me");
    serialize(w, e.me);
    w.key("server");
    serialize(w, e.server);
    w.key("channels");
    // serialize_list turns an empty list into [], so these keys need no test.
    serialize_list(w, e.channels);
    w.key("members");
    serialize_list(w, e.members);
    w.key("voice");
    serialize_list(w, e.voice);
    if (!e.roles.empty()) {
      w.key("roles");
      serialize_list(w, e.roles);
    }
    if (!e.features.empty()) {
      w.key("features");
      w.begin_array();
      // Features are plain strings rather than records, so the array is written here instead of
      // through serialize_list, which calls serialize on each item.
      for (const std::string& f : e.features) w.string(f);
      w.end_array();
    }
    if (!e.dms.empty()) {
      w.key("dms");
      serialize_list(w, e.dms);
    }
    if (!e.relations.empty()) {
      w.key("relations");
      serialize_list(w, e.relations);
    }
  }
  // The empty overload is still needed: std::visit compiles only if Members accepts each
  // alternative of the variant.
  void operator()(const ev::Ok&) {}
  void operator()(const ev::Bugs& e) {
    w.key("reports");
    serialize_list(w, e.reports);
  }
  void operator()(const ev::Error& e) {
    w.key("code");
    serialize(w, e.code);
    w.key("message");
    w.string(e.message);
  }
  void operator()(const ev::History& e) {
    w.key("channel_id");
    w.signed_integer(e.channel_id);
    w.key("messages");
    serialize_list(w, e.messages);
    w.key("complete");
    w.boolean(e.complete);
  }
  void operator()(const ev::InviteCreated& e) {
    w.key("code");
    w.string(e.code);
    w.key("link");
    w.string(e.link);
  }
  void operator()(const ev::VoiceReady& e) {
    w.key("session");
    w.unsigned_integer(e.session);
    w.key("participants");
    serialize_list(w, e.participants);
    if (e.before) {
      w.key("before");
      serialize(w, *e.before);
    }
  }
  void operator()(const ev::MessageCreated& e) {
    w.key("message");
    serialize(w, e.message);
    w.key("nonce");
    // Both arms are views, so a nonce that is present is written without copying it. An absent
    // nonce and an empty one give the same output.
    w.string(e.nonce ? std::string_view(*e.nonce) : std::string_view());
  }
  void operator()(const ev::MessageUpdated& e) {
    w.key("message");
    serialize(w, e.message);
  }
  void operator()(const ev::MessageDeleted& e) {
    w.key("channel_id");
    w.signed_integer(e.channel_id);
    w.key("message_id");
    w.signed_integer(e.message_id);
  }
  void operator()(const ev::Typing& e) {
    w.key("channel_id");
    w.signed_integer(e.channel_id);
    w.key("user_id");
    w.string(e.user_id);
  }
  void operator()(const ev::ChannelUpserted& e) {
    w.key("channel");
    serialize(w, e.channel);
  }
  void operator()(const ev::ChannelDeleted& e) {
    w.key("channel_id");
    w.signed_integer(e.channel_id);
  }
  void operator()(const ev::MemberUpserted& e) {
    w.key("member");
    serialize(w, e.member);
  }
  void operator()(const ev::MemberRemoved& e) {
    w.key("user_id");
    w.string(e.user_id);
  }
  void operator()(const ev::ServerUpdated& e) {
    w.key("server");
    serialize(w, e.server);
  }
  void operator()(const ev::RelationUpdated& e) {
    w.key("user_id");
    w.string(e.user_id);
    w.key("kind");
    // The key is already written, so both branches must supply exactly one value.
    if (e.kind) serialize(w, *e.kind);
    else w.null();
  }
  void operator()(const ev::VoiceUpserted& e) {
    w.key("participant");
    serialize(w, e.participant);
  }
  void operator()(const ev::VoiceRemoved& e) {
    w.key("session");
    w.unsigned_integer(e.session);
    w.key("user_id");
    w.string(e.user_id);
    w.key("channel_id");
    w.signed_integer(e.channel_id);
  }
  void operator()(const ev::KeyframeRequested& e) {
    w.key("track");
    w.unsigned_integer(e.track);
  }
  void operator()(const ev::E2eeKey& e) {
    w.key("from");
    w.unsigned_integer(e.from);
    w.key("epoch");
    w.unsigned_integer(e.epoch);
    w.key("nonce");
    w.bytes(e.nonce);
    w.key("ct");
    w.bytes(e.ct);
  }
  void operator()(const ev::Kicked& e) {
    w.key("reason");
    w.string(e.reason);
  }
  void operator()(const ev::Pong& e) {
    w.key("t");
    w.unsigned_integer(e.t);
  }
  void operator()(const ev::RoleUpserted& e) {
    w.key("role");
    serialize(w, e.role);
  }
  void operator()(const ev::RoleDeleted& e) {
    w.key("role_id");
    w.signed_integer(e.role_id);
  }
  void operator()(const ev::DmOpened& e) {
    w.key("dm");
    serialize(w, e.dm);
  }
  void operator()(const ev::Unknown&) {}
};

// Stops the build when an alternative is added without a tag, or the reverse. It compares counts
// only: the tags must also stand in the order of the alternatives, because event_type looks them
// up by variant index.
static_assert(std::variant_size_v<Event> == kEventTags.size() + 1, "one tag per event, plus the catch-all");

}  // namespace

std::string_view event_type(const Event& ev) {
  std::size_t i = ev.index();
  // With N tags, indexes 0 to N-1 have a word, and index N, the last alternative, falls through to
  // the catch-all word.
  return i < kEventTags.size() ? kEventTags[i] : std::string_view("unknown");
}

void serialize(json::Writer& w, const Event& ev) {
  w.begin_object();
  w.key("type");
  w.string(event_type(ev));
  // Runs between the type key and the closing brace, so the fields land in the same object as the
  // type.
  std::visit(Members{w}, ev);
  w.end_object();
}

}  // namespace tovra
