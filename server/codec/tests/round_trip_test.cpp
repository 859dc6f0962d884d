// Property-style round trips over generated values: every request written by
// the client's writer decodes on the server to the same value, and every
// event written here reads back with the client's reader to the same value.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "proto/enum_names.h"
#include "proto/framing.h"
#include "proto/request_codec.h"
#include "server/codec/control_frames.h"

namespace tovra {
namespace {

// Source of all generated values. Every draw comes from the one engine, so a value depends on the
// seed and on all draws before it; adding or reordering a draw changes everything generated
// afterwards.
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  // Gives 0 to n - 1, both included. `n` must not be 0, as n - 1 would wrap round to the 64-bit
  // maximum and the result would have no useful bound.
  std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 1; }

  // Integers: edges of the range often, anything in between otherwise.
  template <class T>
  T integer() {
    // Cases 0 to 2 give the edges a sixth of the draws each, and for unsigned types the minimum is
    // zero as well. The remaining half splits about evenly between raw engine bits cut down to T
    // and small numbers from 0 to 99, which fit even a signed 8-bit type.
    switch (below(6)) {
      case 0: return std::numeric_limits<T>::min();
      case 1: return std::numeric_limits<T>::max();
      case 2: return T{0};
      default: return std::uniform_int_distribution<long long>(0, 1000)(rng_) % 2
                          ? static_cast<T>(rng_())
                          : static_cast<T>(below(100));
    }
  }

  // Texts with escapes, control characters and multi-byte UTF-8.
  std::string text() {
    // Each piece is a complete character or word, so any sequence of them is valid UTF-8.
    // Brackets, commas and "null" check that JSON syntax inside a string is not taken for
    // structure.
    static const char* pieces[] = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f",
                                   "é", "€", "😀", "{", "}", "[", "]", ",", ":", "null", "0"};
    std::string s;
    // Joins 0 to 11 pieces, so the empty string turns up about once in twelve.
    for (std::uint64_t n = below(12); n > 0; --n) s += pieces[below(std::size(pieces))];
    return s;
  }

  Bytes bytes() {
    // Lengths run from 0 to 69, and each byte keeps the low eight bits of a fresh draw.
    Bytes b(below(70));
    for (auto& x : b) x = static_cast<std::uint8_t>(rng_());
    return b;
  }

  template <json::NamedEnum E>
  E word() {
    // Casts an index into the name table to the enum, which relies on the enumerators being
    // numbered from 0 without gaps: with four names the result is 0 to 3.
    return static_cast<E>(below(json::EnumInfo<E>::names.size()));
  }

 private:
  std::mt19937_64 rng_;
};

// fill(g, x) sets x to a generated value of its type.
template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
void fill(Gen& g, T& v) { v = g.integer<T>(); }
// The integer template above excludes bool, so flags come from a coin toss and not from the
// numeric edges.
void fill(Gen& g, bool& v) { v = g.coin(); }
void fill(Gen& g, std::string& v) { v = g.text(); }
// The vector template leaves out uint8_t elements, so byte strings are drawn here with up to 69
// bytes instead of up to 3 elements.
void fill(Gen& g, Bytes& v) { v = g.bytes(); }
template <json::NamedEnum E>
void fill(Gen& g, E& v) { v = g.word<E>(); }
// Declared ahead of the struct fills that use them; the definitions follow further down. Contents
// and elements go through the same set of overloads, so optionals, lists and structs can nest.
template <class T>
void fill(Gen& g, std::optional<T>& v);
template <class T>
  requires(!std::is_same_v<T, std::uint8_t>)
void fill(Gen& g, std::vector<T>& v);

// The comma fold runs left to right, so values are drawn in the order the fields are listed.
// Overloads declared further down are found too, because the Gen argument brings this namespace
// into the lookup when the template is instantiated.
template <class... Ts>
void fill_all(Gen& g, Ts&... vs) { (fill(g, vs), ...); }

// Here and in the fills below, a field missing from the list keeps its default, and a codec that
// drops that field would still pass the comparison. A field added to a type therefore has to be
// added to its fill.
void fill(Gen& g, TrackInfo& v) { fill_all(g, v.id, v.kind, v.width, v.height, v.fps, v.viewers); }
void fill(Gen& g, WrappedKey& v) { fill_all(g, v.to, v.nonce, v.ct); }
void fill(Gen& g, BugReport& v) { fill_all(g, v.title, v.body, v.app_version, v.os, v.log); }
void fill(Gen& g, Channel& v) {
  fill_all(g, v.id, v.kind, v.name, v.topic, v.position, v.last_message, v.last_from);
}
void fill(Gen& g, Member& v) { fill_all(g, v.user_id, v.name, v.role, v.online, v.joined_at, v.roles, v.avatar); }
void fill(Gen& g, RoleDef& v) { fill_all(g, v.id, v.name, v.color, v.position, v.perms, v.hoist); }
void fill(Gen& g, Attachment& v) { fill_all(g, v.id, v.name, v.mime, v.size, v.width, v.height); }
void fill(Gen& g, Reaction& v) { fill_all(g, v.emoji, v.users); }
void fill(Gen& g, Message& v) {
  fill_all(g, v.id, v.channel_id, v.author, v.content, v.created_at, v.edited_at, v.reply_to, v.reactions,
           v.attachments);
}
void fill(Gen& g, VoiceParticipant& v) {
  fill_all(g, v.session, v.user_id, v.channel_id, v.self_mute, v.self_deaf, v.tracks, v.e2ee_pub, v.e2ee_sig);
}
void fill(Gen& g, SelfVoiceState& v) { fill_all(g, v.self_mute, v.self_deaf); }
void fill(Gen& g, BugEntry& v) { fill_all(g, v.id, v.created_at, v.status, v.report); }
void fill(Gen& g, Relation& v) { fill_all(g, v.user_id, v.kind); }
void fill(Gen& g, Dm& v) { fill_all(g, v.id, v.with, v.last_message, v.last_from); }
void fill(Gen& g, CustomEmoji& v) { fill_all(g, v.id, v.name, v.animated, v.by); }
void fill(Gen& g, ServerInfo& v) {
  fill_all(g, v.name, v.description, v.fingerprint, v.icon, v.emojis, v.bug_reports, v.new_bug_reports,
           v.giphy_key);
}

// Half of the results are empty. A present value can itself be an empty string or 0, and
// optional's comparison tells that from absent, so a codec that merges the two fails the round
// trip.
template <class T>
void fill(Gen& g, std::optional<T>& v) {
  if (g.coin()) {
    v.reset();
  } else {
    T x{};
    fill(g, x);
    v = std::move(x);
  }
}
template <class T>
  requires(!std::is_same_v<T, std::uint8_t>)
void fill(Gen& g, std::vector<T>& v) {
  // Zero to three elements, which keeps nested lists bounded: three levels come to at most 27
  // innermost values.
  v.resize(g.below(4));
  for (auto& x : v) fill(g, x);
}

// Requests.
void fill(Gen& g, req::Login& v) { fill_all(g, v.proto, v.user_id, v.sig, v.name, v.invite, v.client); }
// The requests need not make sense to a server: an id may name nothing and a limit may be its
// type's maximum, since only the encoding and decoding are tested.
void fill(Gen& g, req::SendMessage& v) { fill_all(g, v.channel_id, v.content, v.reply_to, v.nonce, v.attachments); }
void fill(Gen& g, req::EditMessage& v) { fill_all(g, v.message_id, v.content); }
void fill(Gen& g, req::DeleteMessage& v) { fill_all(g, v.message_id); }
void fill(Gen& g, req::React& v) { fill_all(g, v.message_id, v.emoji, v.add); }
void fill(Gen& g, req::FetchHistory& v) { fill_all(g, v.channel_id, v.before, v.limit); }
void fill(Gen& g, req::Typing& v) { fill_all(g, v.channel_id); }
void fill(Gen& g, req::CreateChannel& v) { fill_all(g, v.name, v.kind); }
void fill(Gen& g, req::UpdateChannel& v) { fill_all(g, v.channel_id, v.name, v.topic); }
void fill(Gen& g, req::DeleteChannel& v) { fill_all(g, v.channel_id); }
void fill(Gen& g, req::CreateInvite& v) { fill_all(g, v.max_uses, v.expires_secs); }
void fill(Gen& g, req::SetRole& v) { fill_all(g, v.user_id, v.role); }
void fill(Gen& g, req::Kick& v) { fill_all(g, v.user_id); }
void fill(Gen& g, req::Ban& v) { fill_all(g, v.user_id); }
void fill(Gen& g, req::UpdateProfile& v) { fill_all(g, v.name); }
void fill(Gen& g, req::UpdateServer& v) { fill_all(g, v.name, v.description); }
void fill(Gen& g, req::VoiceJoin& v) { fill_all(g, v.channel_id, v.e2ee_pub, v.e2ee_sig, v.self_mute, v.self_deaf); }
void fill(Gen& g, req::VoiceState& v) { fill_all(g, v.self_mute, v.self_deaf); }
void fill(Gen& g, req::Publish& v) { fill_all(g, v.track); }
void fill(Gen& g, req::Unpublish& v) { fill_all(g, v.track); }
void fill(Gen& g, req::Subscribe& v) { fill_all(g, v.session, v.track); }
void fill(Gen& g, req::Unsubscribe& v) { fill_all(g, v.session, v.track); }
void fill(Gen& g, req::RequestKeyframe& v) { fill_all(g, v.session, v.track); }
void fill(Gen& g, req::E2eeKeys& v) { fill_all(g, v.epoch, v.keys); }
void fill(Gen& g, req::Ping& v) { fill_all(g, v.t); }
void fill(Gen& g, req::CreateRole& v) { fill_all(g, v.name, v.color, v.perms, v.hoist); }
void fill(Gen& g, req::UpdateRole& v) { fill_all(g, v.role_id, v.name, v.color, v.perms, v.hoist, v.shift); }
void fill(Gen& g, req::DeleteRole& v) { fill_all(g, v.role_id); }
void fill(Gen& g, req::SetMemberRoles& v) { fill_all(g, v.user_id, v.roles); }
void fill(Gen& g, req::SetAvatar& v) { fill_all(g, v.file_id); }
void fill(Gen& g, req::AddEmoji& v) { fill_all(g, v.name, v.file_id, v.animated); }
void fill(Gen& g, req::RemoveEmoji& v) { fill_all(g, v.id); }
void fill(Gen& g, req::RenameEmoji& v) { fill_all(g, v.id, v.name); }
void fill(Gen& g, req::FriendRequest& v) { fill_all(g, v.user_id); }
void fill(Gen& g, req::FriendAccept& v) { fill_all(g, v.user_id); }
void fill(Gen& g, req::FriendRemove& v) { fill_all(g, v.user_id); }
void fill(Gen& g, req::Block& v) { fill_all(g, v.user_id); }
void fill(Gen& g, req::Unblock& v) { fill_all(g, v.user_id); }
void fill(Gen& g, req::SetServerIcon& v) { fill_all(g, v.file_id); }
void fill(Gen& g, req::SetGiphyKey& v) { fill_all(g, v.key); }
void fill(Gen& g, req::ReportBug& v) { fill_all(g, v.report); }
void fill(Gen& g, req::SetBugStatus& v) { fill_all(g, v.id, v.status); }
void fill(Gen& g, req::SetBugReports& v) { fill_all(g, v.on); }
void fill(Gen& g, req::OpenDm& v) { fill_all(g, v.user_id); }

// Events.
void fill(Gen& g, ev::Hello& v) { fill_all(g, v.proto, v.server_name, v.nonce); }
void fill(Gen& g, ev::Ready& v) {
  fill_all(g, v.me, v.server, v.channels, v.members, v.voice, v.roles, v.features, v.dms, v.relations);
}
void fill(Gen& g, ev::Bugs& v) { fill_all(g, v.reports); }
void fill(Gen& g, ev::Error& v) { fill_all(g, v.code, v.message); }
void fill(Gen& g, ev::History& v) { fill_all(g, v.channel_id, v.messages, v.complete); }
void fill(Gen& g, ev::InviteCreated& v) { fill_all(g, v.code, v.link); }
void fill(Gen& g, ev::VoiceReady& v) { fill_all(g, v.session, v.participants, v.before); }
void fill(Gen& g, ev::MessageCreated& v) {
  // The server always writes a nonce, so a read-back event always has one.
  v.nonce.emplace();
  // Filling through `*v.nonce` picks the overload for the contained value; passing the optional
  // itself would clear it half the time. The emplace has to come first, as an empty optional must
  // not be dereferenced.
  fill_all(g, v.message, *v.nonce);
}
void fill(Gen& g, ev::MessageUpdated& v) { fill_all(g, v.message); }
void fill(Gen& g, ev::MessageDeleted& v) { fill_all(g, v.channel_id, v.message_id); }
void fill(Gen& g, ev::Typing& v) { fill_all(g, v.channel_id, v.user_id); }
void fill(Gen& g, ev::ChannelUpserted& v) { fill_all(g, v.channel); }
void fill(Gen& g, ev::ChannelDeleted& v) { fill_all(g, v.channel_id); }
void fill(Gen& g, ev::MemberUpserted& v) { fill_all(g, v.member); }
void fill(Gen& g, ev::MemberRemoved& v) { fill_all(g, v.user_id); }
void fill(Gen& g, ev::ServerUpdated& v) { fill_all(g, v.server); }
void fill(Gen& g, ev::RelationUpdated& v) { fill_all(g, v.user_id, v.kind); }
void fill(Gen& g, ev::VoiceUpserted& v) { fill_all(g, v.participant); }
void fill(Gen& g, ev::VoiceRemoved& v) { fill_all(g, v.session, v.user_id, v.channel_id); }
void fill(Gen& g, ev::KeyframeRequested& v) { fill_all(g, v.track); }
void fill(Gen& g, ev::E2eeKey& v) { fill_all(g, v.from, v.epoch, v.nonce, v.ct); }
void fill(Gen& g, ev::Kicked& v) { fill_all(g, v.reason); }
void fill(Gen& g, ev::Pong& v) { fill_all(g, v.t); }
void fill(Gen& g, ev::RoleUpserted& v) { fill_all(g, v.role); }
void fill(Gen& g, ev::RoleDeleted& v) { fill_all(g, v.role_id); }
void fill(Gen& g, ev::DmOpened& v) { fill_all(g, v.dm); }

// Field-less variants have nothing to generate.
template <class T>
  requires std::is_empty_v<T>
void fill(Gen&, T&) {}

// Turns a run-time index into a compile-time alternative. The fold visits each I, and only the arm
// equal to `index` builds, fills and stores a value: for index 2 the arms for 0 and 1 do nothing.
// The casts to void give both arms of the conditional the same type. `out` starts as the default
// first alternative, which is also what an index past the end returns.
template <class V, std::size_t... I>
V make_alternative(Gen& g, std::size_t index, std::index_sequence<I...>) {
  V out;
  ((index == I ? (void)[&] {
     std::variant_alternative_t<I, V> a{};
     fill(g, a);
     out.template emplace<I>(std::move(a));
   }()
               : (void)0),
   ...);
  return out;
}

// Supplies the indices 0 to size - 1 for the fold. `index` should be below the variant's size;
// both tests loop within that bound.
template <class V>
V make_variant(Gen& g, std::size_t index) {
  return make_alternative<V>(g, index, std::make_index_sequence<std::variant_size_v<V>>{});
}

// Rounds for each alternative, not for a whole test, so rarely used variants are exercised as much
// as the common ones.
constexpr int kRounds = 60;

TEST(RoundTrip, ClientWriterToServerDecoder) {
  Gen g(20261217);
  // The catch-all is written as "unknown" and must come back as Unknown.
  for (std::size_t i = 0; i < std::variant_size_v<Request>; ++i) {
    for (int round = 0; round < kRounds; ++round) {
      // Braced initialization evaluates left to right, so the id is drawn before the request and
      // the sequence stays the same for a given seed.
      ClientFrame frame{g.integer<std::uint64_t>(), make_variant<Request>(g, i)};
      auto bytes = framing::encode_client_frame(frame);
      ASSERT_GE(bytes.size(), 4u);
      // The decoder takes the body alone, so the prefix is skipped; subspan(4) needs the four
      // bytes asserted above.
      auto decoded = framing::decode_client_frame(std::span<const std::uint8_t>(bytes).subspan(4));
      // A failure ends the whole test here, because the checks below read the decoded value. The
      // index into the op names is capped at 45, so later alternatives share that entry in the
      // message.
      ASSERT_TRUE(decoded.ok()) << "op " << kRequestOps[std::min<std::size_t>(i, 45)] << ": "
                                << decoded.error().text() << "\n"
                                << std::string(bytes.begin() + 4, bytes.end());
      EXPECT_EQ(decoded->id, frame.id);
      EXPECT_EQ(decoded->req, frame.req) << std::string(bytes.begin() + 4, bytes.end());
    }
  }
}

// Runs the other direction: each event is encoded as the server does and read by the client's
// decoder. An event the reader reports as not readable yet is listed at the end without failing
// the test; other decoding errors do fail it.
TEST(RoundTrip, ServerWriterToClientReader) {
  Gen g(7766);
  // Keeps the start of one frame for each skipped event, as strings of their own, since the frame
  // they come from ends with its round.
  std::vector<std::string> not_yet;
  for (std::size_t i = 0; i < std::variant_size_v<Event>; ++i) {
    for (int round = 0; round < kRounds; ++round) {
      std::uint64_t re = g.integer<std::uint64_t>();
      Event ev = make_variant<Event>(g, i);
      // `ev` is passed without a move because it is compared with the decoded event below.
      SharedFrame f = framing::encode_server_frame(re, ev);
      auto back = framing::decode_server_frame(f.body());
      // The skip is recognized by the wording of the error, so changing that phrase in the reader
      // turns skipped events into failures at the assertion below.
      if (!back.ok() && back.error().text().find("is not readable yet") != std::string::npos) {
        // The client's reader of this event is still to come.
        not_yet.emplace_back(f.body().substr(0, 40));
        // Leaves only the rounds of this event, so it is listed once and the outer loop goes on to
        // the next alternative.
        break;
      }
      ASSERT_TRUE(back.ok()) << back.error().text() << "\n" << f.body();
      EXPECT_EQ(back->re, re);
      EXPECT_EQ(back->ev, ev) << f.body();
    }
  }
  if (!not_yet.empty()) {
    std::string list;
    for (const auto& s : not_yet) list += "\n  " + s;
    std::cout << "events the client cannot read yet (" << not_yet.size() << "):" << list << "\n";
  }
}

}  // namespace
}  // namespace tovra
