// The exact JSON text of every event and record the server writes: key
// order, omitted keys, nulls and escapes.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "server/codec/event_writer.h"
#include "server/codec/record_writer.h"

namespace tovra {
namespace {

// Each test builds a value, passes it to text_of, which serializes it into a fresh json::Writer
// and takes the string, and compares the whole text, so a moved, added or missing key fails. The
// bare_ builders and participant() give small values that the tests share; a test copies one and
// fills its optional fields to see their keys appear. Records are checked on their own first, then
// nested inside events, whose expected strings splice in the same record text. A changed builder
// value therefore has to be changed in those strings too.
template <class T>
std::string text_of(const T& v) {
  json::Writer w;
  serialize(w, v);
  return w.take();
}

// The edit time, reply, reactions and attachments stay unset, so the text must end after
// created_at; m_full_msg fills them for the opposite case.
Message bare_message() {
  Message m;
  m.id = 10;
  m.channel_id = 3;
  m.author = "A";
  m.content = "hi";
  // Too large for 32 bits, so a writer that narrowed the value would print other digits.
  m.created_at = 1700000000000;
  return m;
}

// The two flags differ, so a writer that swapped them would show. The track list stays empty and
// must still be written, as [].
VoiceParticipant participant() {
  VoiceParticipant p;
  p.session = 4;
  p.user_id = "U";
  p.channel_id = 2;
  p.self_mute = true;
  p.self_deaf = false;
  p.e2ee_pub = "P";
  p.e2ee_sig = "S";
  return p;
}

// The description stays unset and must still appear, as an empty string, while icon, emojis, the
// bug report fields and giphy_key must leave no key at all.
ServerInfo bare_server() {
  ServerInfo s;
  s.name = "Club";
  s.fingerprint = "FP";
  return s;
}

// No roles and no avatar are set: their keys must be missing, not written as [] or null.
Member bare_member() {
  Member m;
  m.user_id = "U";
  m.name = "Ann";
  m.role = MemberRole::Owner;
  m.online = true;
  m.joined_at = 5;
  return m;
}

// Records with optional fields come both bare and filled, which pins when such a key is left out
// and where it stands when it is written.
TEST(RecordWriters, ExactText) {
  // Both sides are finished strings, so one table can hold records of different types.
  struct Case {
    std::string got;
    std::string want;
  };
  // The two unset optionals at the end leave no keys, while the empty topic is still written. The
  // position is signed.
  Channel ch{7, ChannelKind::Voice, "Lounge", "", -1, std::nullopt, std::nullopt};
  Channel ch_full{7, ChannelKind::Text, "general", "t", 2, 99, "U"};
  Member m_full = bare_member();
  m_full.roles = {1, -2};
  m_full.avatar = "f00";
  Message m_full_msg = bare_message();
  m_full_msg.edited_at = 11;
  m_full_msg.reply_to = 9;
  m_full_msg.reactions = {Reaction{"👍", {"A", "B"}}};
  m_full_msg.attachments = {Attachment{"f1", "a.png", "image/png", 1234, 640, 480}};
  VoiceParticipant p_tracks = participant();
  // The first track has no viewers and gets no viewers key; the second has two and shows the key
  // after fps. Its zero sizes are written all the same.
  p_tracks.tracks = {TrackInfo{1, TrackKind::Screen, 1920, 1080, 30, {}},
                     TrackInfo{2, TrackKind::ScreenAudio, 0, 0, 0, {5, 6}}};
  ServerInfo s_full = bare_server();
  s_full.description = "d";
  s_full.icon = "ic";
  s_full.emojis = {CustomEmoji{"e1", "party", true, "U"}};
  s_full.bug_reports = true;
  s_full.new_bug_reports = 3;
  s_full.giphy_key = "k";
  // Only the switch is set here: bug_reports appears without new_bug_reports, which s_full shows
  // beside it.
  ServerInfo s_on = bare_server();
  s_on.bug_reports = true;

  // Unset values are not treated alike: a Dm without a last message writes last_message as null
  // and omits last_from, while a Channel omits both. Empty strings and zeros of an Attachment keep
  // their keys. The role's perms value is 2^64 - 1 and must keep all its digits; a detour through
  // a double would round it up to 18446744073709551616.
  const Case cases[] = {
      {text_of(ch), R"({"id":7,"kind":"voice","name":"Lounge","topic":"","position":-1})"},
      {text_of(ch_full),
       R"({"id":7,"kind":"text","name":"general","topic":"t","position":2,"last_message":99,"last_from":"U"})"},
      {text_of(bare_member()), R"({"user_id":"U","name":"Ann","role":"owner","online":true,"joined_at":5})"},
      {text_of(m_full),
       R"({"user_id":"U","name":"Ann","role":"owner","online":true,"joined_at":5,"roles":[1,-2],"avatar":"f00"})"},
      {text_of(RoleDef{3, "Mods", 16711680, -1, 18446744073709551615ull, true}),
       R"({"id":3,"name":"Mods","color":16711680,"position":-1,"perms":18446744073709551615,"hoist":true})"},
      {text_of(Attachment{"f1", "", "", 0, 0, 0}), R"({"id":"f1","name":"","mime":"","size":0,"width":0,"height":0})"},
      {text_of(Reaction{"x", {}}), R"({"emoji":"x","users":[]})"},
      {text_of(bare_message()), R"({"id":10,"channel_id":3,"author":"A","content":"hi","created_at":1700000000000})"},
      {text_of(m_full_msg),
       R"({"id":10,"channel_id":3,"author":"A","content":"hi","created_at":1700000000000,"edited_at":11,)"
       R"("reply_to":9,"reactions":[{"emoji":"👍","users":["A","B"]}],"attachments":[{"id":"f1","name":"a.png",)"
       R"("mime":"image/png","size":1234,"width":640,"height":480}]})"},
      {text_of(participant()),
       R"({"session":4,"user_id":"U","channel_id":2,"self_mute":true,"self_deaf":false,"tracks":[],)"
       R"("e2ee_pub":"P","e2ee_sig":"S"})"},
      {text_of(p_tracks),
       R"({"session":4,"user_id":"U","channel_id":2,"self_mute":true,"self_deaf":false,"tracks":[)"
       R"({"id":1,"kind":"screen","width":1920,"height":1080,"fps":30},)"
       R"({"id":2,"kind":"screen_audio","width":0,"height":0,"fps":0,"viewers":[5,6]}],"e2ee_pub":"P","e2ee_sig":"S"})"},
      {text_of(SelfVoiceState{false, true}), R"({"self_mute":false,"self_deaf":true})"},
      {text_of(BugEntry{8, 9, BugStatus::Rejected, BugReport{}}),
       R"({"id":8,"created_at":9,"status":"rejected","report":{"title":"","body":"","app_version":"","os":"","log":""}})"},
      {text_of(Relation{"U", RelationKind::Incoming}), R"({"user_id":"U","kind":"incoming"})"},
      {text_of(Dm{4, "U", std::nullopt, std::nullopt}), R"({"id":4,"with":"U","last_message":null})"},
      {text_of(Dm{4, "U", 12, "V"}), R"({"id":4,"with":"U","last_message":12,"last_from":"V"})"},
      {text_of(CustomEmoji{"e", "n", false, "U"}), R"({"id":"e","name":"n","animated":false,"by":"U"})"},
      {text_of(bare_server()), R"({"name":"Club","description":"","fingerprint":"FP"})"},
      {text_of(s_on), R"({"name":"Club","description":"","fingerprint":"FP","bug_reports":true})"},
      {text_of(s_full),
       R"({"name":"Club","description":"d","fingerprint":"FP","icon":"ic","emojis":[{"id":"e1","name":"party",)"
       R"("animated":true,"by":"U"}],"bug_reports":true,"new_bug_reports":3,"giphy_key":"k"})"},
  };
  // EXPECT rather than ASSERT, so one mismatch doesn't hide the cases after it.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The loops cast 0, 1, 2 and so on, so they pin the numeric order of the enumerators as well as
// their words: one inserted in the middle shifts the pairs after it.
TEST(RecordWriters, EnumerationWords) {
  EXPECT_EQ(text_of(ChannelKind::Text), R"("text")");
  // The store's hidden direct-message kind and anything else reads as text.
  EXPECT_EQ(text_of(static_cast<ChannelKind>(2)), R"("text")");
  EXPECT_EQ(text_of(MemberRole::Admin), R"("admin")");
  // A number without a word of its own falls back to member, not to admin or owner.
  EXPECT_EQ(text_of(static_cast<MemberRole>(9)), R"("member")");
  const char* relations[] = {R"("friend")", R"("incoming")", R"("outgoing")", R"("blocked")"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(text_of(static_cast<RelationKind>(i)), relations[i]);
  const char* statuses[] = {R"("new")", R"("approved")", R"("rejected")", R"("fixed")"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(text_of(static_cast<BugStatus>(i)), statuses[i]);
  const char* codes[] = {R"("bad_request")",   R"("unauthorized")", R"("forbidden")",
                         R"("not_found")",     R"("invite_invalid")", R"("banned")",
                         R"("rate_limited")",  R"("version_mismatch")", R"("internal")"};
  // The bound is written out, as in the loops above: a code added at the end goes untested until
  // both the list and the bound grow.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(text_of(static_cast<ErrorCode>(i)), codes[i]);
}

TEST(RecordWriters, TextEscapes) {
  Reaction r{"\"\\\n\x01\x1f\x7f/é\b\t\f\r", {}};
  EXPECT_EQ(text_of(r), "{\"emoji\":\"\\\"\\\\\\n\\u0001\\u001f\x7f/é\\b\\t\\f\\r\",\"users\":[]}");
}

// The eleven feature words this version sends, in order.
const std::vector<std::string> kFeatures = {"roles",        "files",   "avatars", "dms",   "server_icon",
                                            "custom_emoji", "friends", "backup",  "giphy", "bug_reports",
                                            "channel_newest"};

// Compares the text of each event and also checks that the table leaves out no alternative of the
// Event variant.
TEST(EventWriter, EveryVariant) {
  ev::Ready ready;
  ready.me = bare_member();
  ready.server = bare_server();
  ready.features = kFeatures;
  // Copied before the lists are filled, so `ready` keeps them empty: it must show channels,
  // members and voice as [] and have no keys for roles, dms and relations.
  ev::Ready ready_full = ready;
  ready_full.channels = {Channel{1, ChannelKind::Text, "c", "", 0, std::nullopt, std::nullopt}};
  ready_full.members = {bare_member()};
  ready_full.voice = {participant()};
  ready_full.roles = {RoleDef{2, "r", 0, 0, 0, false}};
  ready_full.dms = {Dm{5, "V", std::nullopt, std::nullopt}};
  ready_full.relations = {Relation{"V", RelationKind::Blocked}};
  // These strings repeat by hand what the builders' records should give. Made with text_of
  // instead, they would agree with a wrong writer.
  const std::string me = R"({"user_id":"U","name":"Ann","role":"owner","online":true,"joined_at":5})";
  const std::string server = R"({"name":"Club","description":"","fingerprint":"FP"})";
  const std::string features =
      R"(["roles","files","avatars","dms","server_icon","custom_emoji","friends","backup","giphy","bug_reports",)"
      R"("channel_newest"])";
  const std::string msg = R"({"id":10,"channel_id":3,"author":"A","content":"hi","created_at":1700000000000})";
  const std::string part =
      R"({"session":4,"user_id":"U","channel_id":2,"self_mute":true,"self_deaf":false,"tracks":[],)"
      R"("e2ee_pub":"P","e2ee_sig":"S"})";
  // Three bytes of 0xFB split into the six-bit values 62, 63, 47 and 59, which base64url writes as
  // -_v7. Ten such groups cover 30 bytes and the last two give -_s, without padding. The value
  // thus exercises both characters that differ from plain base64.
  Bytes nonce32(32, 0xFB);

  struct Case {
    Event ev;
    std::string want;
  };
  // Unset optionals differ by event: MessageCreated writes its nonce as an empty string,
  // RelationUpdated writes kind as null, and VoiceReady leaves out before. In E2eeKey the bytes 0,
  // 1, 2 become AAEC and the empty ct an empty string.
  const Case cases[] = {
      {ev::Hello{1, "Club", nonce32},
       R"({"type":"hello","proto":1,"server_name":"Club","nonce":"-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_s"})"},
      {ready, R"({"type":"ready","me":)" + me + R"(,"server":)" + server +
                  R"(,"channels":[],"members":[],"voice":[],"features":)" + features + "}"},
      {ready_full, R"({"type":"ready","me":)" + me + R"(,"server":)" + server +
                       R"(,"channels":[{"id":1,"kind":"text","name":"c","topic":"","position":0}],"members":[)" +
                       me + R"(],"voice":[)" + part +
                       R"(],"roles":[{"id":2,"name":"r","color":0,"position":0,"perms":0,"hoist":false}],)"
                       R"("features":)" +
                       features + R"(,"dms":[{"id":5,"with":"V","last_message":null}],)"
                                  R"("relations":[{"user_id":"V","kind":"blocked"}]})"},
      {ev::Ok{}, R"({"type":"ok"})"},
      {ev::Bugs{{BugEntry{1, 2, BugStatus::New, BugReport{"t", "b", "v", "o", "l"}}}},
       R"({"type":"bugs","reports":[{"id":1,"created_at":2,"status":"new","report":{"title":"t","body":"b",)"
       R"("app_version":"v","os":"o","log":"l"}}]})"},
      {ev::Error{ErrorCode::Internal, "That reply was too big to send."},
       R"({"type":"error","code":"internal","message":"That reply was too big to send."})"},
      {ev::History{3, {bare_message()}, true},
       R"({"type":"history","channel_id":3,"messages":[)" + msg + R"(],"complete":true})"},
      {ev::InviteCreated{"c0de", "tovra://h/c0de/fp"},
       R"({"type":"invite_created","code":"c0de","link":"tovra://h/c0de/fp"})"},
      {ev::VoiceReady{4, {}, std::nullopt}, R"({"type":"voice_ready","session":4,"participants":[]})"},
      {ev::VoiceReady{4, {participant()}, SelfVoiceState{true, true}},
       R"({"type":"voice_ready","session":4,"participants":[)" + part +
           R"(],"before":{"self_mute":true,"self_deaf":true}})"},
      {ev::MessageCreated{bare_message(), "n-1"},
       R"({"type":"message_created","message":)" + msg + R"(,"nonce":"n-1"})"},
      {ev::MessageCreated{bare_message(), std::nullopt},
       R"({"type":"message_created","message":)" + msg + R"(,"nonce":""})"},
      {ev::MessageUpdated{bare_message()}, R"({"type":"message_updated","message":)" + msg + "}"},
      {ev::MessageDeleted{3, 10}, R"({"type":"message_deleted","channel_id":3,"message_id":10})"},
      {ev::Typing{3, "U"}, R"({"type":"typing","channel_id":3,"user_id":"U"})"},
      {ev::ChannelUpserted{Channel{1, ChannelKind::Voice, "v", "", 0, std::nullopt, std::nullopt}},
       R"({"type":"channel_upserted","channel":{"id":1,"kind":"voice","name":"v","topic":"","position":0}})"},
      {ev::ChannelDeleted{-1}, R"({"type":"channel_deleted","channel_id":-1})"},
      {ev::MemberUpserted{bare_member()}, R"({"type":"member_upserted","member":)" + me + "}"},
      {ev::MemberRemoved{"U"}, R"({"type":"member_removed","user_id":"U"})"},
      {ev::ServerUpdated{bare_server()}, R"({"type":"server_updated","server":)" + server + "}"},
      {ev::RelationUpdated{"U", std::nullopt}, R"({"type":"relation_updated","user_id":"U","kind":null})"},
      {ev::RelationUpdated{"U", RelationKind::Friend}, R"({"type":"relation_updated","user_id":"U","kind":"friend"})"},
      {ev::VoiceUpserted{participant()}, R"({"type":"voice_upserted","participant":)" + part + "}"},
      {ev::VoiceRemoved{4, "U", 2}, R"({"type":"voice_removed","session":4,"user_id":"U","channel_id":2})"},
      {ev::KeyframeRequested{255}, R"({"type":"keyframe_requested","track":255})"},
      {ev::E2eeKey{4294967295u, 65535, {0, 1, 2}, {}},
       R"({"type":"e2ee_key","from":4294967295,"epoch":65535,"nonce":"AAEC","ct":""})"},
      {ev::Kicked{"You were removed."}, R"({"type":"kicked","reason":"You were removed."})"},
      {ev::Pong{18446744073709551615ull}, R"({"type":"pong","t":18446744073709551615})"},
      {ev::RoleUpserted{RoleDef{2, "r", 1, 3, 4, true}},
       R"({"type":"role_upserted","role":{"id":2,"name":"r","color":1,"position":3,"perms":4,"hoist":true}})"},
      {ev::RoleDeleted{2}, R"({"type":"role_deleted","role_id":2})"},
      {ev::DmOpened{Dm{5, "V", 6, "V"}},
       R"({"type":"dm_opened","dm":{"id":5,"with":"V","last_message":6,"last_from":"V"}})"},
      {ev::Unknown{}, R"({"type":"unknown"})"},
  };
  // One flag per alternative of the variant, sized by the type itself, so it grows with Event.
  std::vector<bool> seen(std::variant_size_v<Event>);
  for (const auto& c : cases) {
    seen[c.ev.index()] = true;
    // The event's type is added to the failure text, since the table has no case names.
    EXPECT_EQ(text_of(c.ev), c.want) << event_type(c.ev);
  }
  // An alternative added to Event without a case above fails here, with its index in the message.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "no case for event " << i;
}

// With features empty too, that key disappears like roles, dms and relations, while the three
// required lists stay as [].
TEST(EventWriter, EmptyReadyHasOnlyItsRequiredKeys) {
  ev::Ready empty;
  empty.me = bare_member();
  empty.server = bare_server();
  // Wrapped in Event so that text_of serializes the variant, as in the table above, and not the
  // bare Ready.
  EXPECT_EQ(text_of(Event(empty)),
            R"({"type":"ready","me":{"user_id":"U","name":"Ann","role":"owner","online":true,"joined_at":5},)"
            R"("server":{"name":"Club","description":"","fingerprint":"FP"},"channels":[],"members":[],"voice":[]})");
}

// 32 bytes are 256 bits: 42 characters of six bits hold 252, and a 43rd takes the last four.
// Padding would make it 44.
TEST(EventWriter, HelloNonceIs43Characters) {
  std::string t = text_of(Event(ev::Hello{1, "", Bytes(32, 0)}));
  // The searched text is nine characters long, so adding 9 lands on the first character of the
  // value; the next quote ends it.
  auto start = t.find(R"("nonce":")") + 9;
  EXPECT_EQ(t.find('"', start) - start, 43u);
}

}  // namespace
}  // namespace tovra
