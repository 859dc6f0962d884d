// The snapshot ("ready") and the live-state events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/tests/event_test_util.h"

using namespace tovra;
using test::event_fault;
using test::event_of;
using test::variant_of;

namespace {

// Both fragments are complete JSON objects, spliced into larger texts by the cases below. They
// must stay above kReadyHead, which is built from them when the program starts and would otherwise
// read strings not yet constructed.
const std::string kMe = R"({"user_id":"me","name":"Me","role":"admin","online":true})";
const std::string kServer = R"({"name":"Club"})";
// Holds the five required members of the snapshot without the enclosing braces, so that a case can
// append further members, each beginning with a comma, before ready() closes the object.
const std::string kReadyHead =
    R"("me":)" + kMe + R"(,"server":)" + kServer + R"(,"channels":[[1,"text","general"]],"members":[)" + kMe +
    R"(],"voice":[])";

// The members come without a leading comma, because the one after "type" is already here.
std::string ready(const std::string& members) { return R"({"type":"ready",)" + members + "}"; }

}  // namespace

TEST(ReadyEvent, ReadsEveryList) {
  // Arrays and objects mix freely inside one event: the roles are positional, the first relation
  // is an array and the second an object with its keys swapped. The unknown key "extra" appears
  // twice with different types and is skipped both times.
  auto r = variant_of<ev::Ready>(ready(
      kReadyHead +
      R"(,"roles":[[7,"mods",16711680,2,8,true]],"features":["backup","gifs"],"dms":[{"id":4,"with":"bob","last_message":null}],"relations":[["bob","friend"],{"kind":"blocked","user_id":"eve"}],"extra":[null,{"x":1}],"extra":2)"));
  // The text gives just four of the member's fields; the others come back as 0, an empty list and
  // nullopt.
  EXPECT_EQ(r.me, (Member{"me", "Me", MemberRole::Admin, true, 0, {}, std::nullopt}));
  EXPECT_EQ(r.server.name, "Club");
  // Three array elements are enough for a channel, and the remaining fields take their empty
  // values.
  EXPECT_EQ(r.channels, (std::vector<Channel>{{1, ChannelKind::Text, "general", "", 0, std::nullopt, std::nullopt}}));
  EXPECT_EQ(r.members.size(), 1u);
  EXPECT_TRUE(r.voice.empty());
  EXPECT_EQ(r.roles, (std::vector<RoleDef>{{7, "mods", 16711680, 2, 8, true}}));
  EXPECT_EQ(r.features, (std::vector<std::string>{"backup", "gifs"}));
  EXPECT_EQ(r.dms, (std::vector<Dm>{{4, "bob", std::nullopt, std::nullopt}}));
  EXPECT_EQ(r.relations,
            (std::vector<Relation>{{"bob", RelationKind::Friend}, {"eve", RelationKind::Blocked}}));
}

TEST(ReadyEvent, OptionalListsDefaultToEmptyButRefuseNull) {
  auto r = variant_of<ev::Ready>(ready(kReadyHead));
  EXPECT_TRUE(r.roles.empty() && r.features.empty() && r.dms.empty() && r.relations.empty());

  // These are the five required values in declaration order: me, server, channels, members, voice.
  // The text starts with a comma because it follows the event name in the array.
  const std::string args = R"(,{"user_id":"u","name":"n","role":"member","online":false},["S"],[],[],[])";
  auto five = variant_of<ev::Ready>(R"(["ready")" + args + "]");
  EXPECT_EQ(five.me.user_id, "u");
  EXPECT_TRUE(five.roles.empty() && five.features.empty() && five.dms.empty() && five.relations.empty());
  // Optional lists can be left off only from the end in the array form, so roles has to be given
  // as an empty array for features to be reached.
  auto seven = variant_of<ev::Ready>(R"(["ready")" + args + R"(,[],["backup"]])");
  EXPECT_EQ(seven.features, (std::vector<std::string>{"backup"}));

  // The order of checks shows in several entries. A repeated key is refused before its value is
  // read, so the null "channels" appended to the full head reports a duplicate, and a separate
  // entry builds the text without the first one to reach the null fault. Missing fields are named
  // in declaration order, whatever the order in the text. In the short array of numbers, the wrong
  // type of the first element is reported before the length.
  struct Case {
    std::string ev;
    std::string fault;
  } cases[] = {
      {ready(R"("me":)" + kMe + R"(,"server":)" + kServer + R"(,"channels":[],"members":[])"), "missing field `voice`"},
      {ready(R"("server":)" + kServer + R"(,"channels":[],"members":[])"), "missing field `me`"},
      {ready(R"("voice":[],"members":[],"channels":[],"server":{"name":"x"})"), "missing field `me`"},
      {ready(R"("me":)" + kMe + R"(,"me":)" + kMe), "duplicate field `me`"},
      {ready(kReadyHead + R"(,"roles":null)"), "invalid type: null, expected a sequence"},
      {ready(kReadyHead + R"(,"features":null)"), "invalid type: null, expected a sequence"},
      {ready(kReadyHead + R"(,"dms":null)"), "invalid type: null, expected a sequence"},
      {ready(kReadyHead + R"(,"relations":null)"), "invalid type: null, expected a sequence"},
      {ready(kReadyHead + R"(,"channels":null)"), "duplicate field `channels`"},
      {ready(R"("me":)" + kMe + R"(,"server":)" + kServer + R"(,"channels":null,"members":[],"voice":[])"),
       "invalid type: null, expected a sequence"},
      {ready(kReadyHead + R"(,"features":["backup",5])"), "invalid type: integer `5`, expected a string"},
      {ready(kReadyHead + R"(,"relations":[["bob","stranger"]])"),
       "unknown variant `stranger`, expected one of `friend`, `incoming`, `outgoing`, `blocked`"},
      {ready(R"("me":null)"), "invalid type: null, expected struct Member"},
      {R"(["ready",1,2,3,4])", "invalid type: integer `1`, expected struct Member"},
      {R"(["ready")" + args.substr(0, args.rfind(",[]")) + "]",
       "invalid length 4, expected struct variant Event::Ready with 9 elements"},
      {R"(["ready")" + args + R"(,[],[],[],[],[]])", "invalid length 10, expected 9 elements in sequence"},
  };
  // The whole text is compared, not a part of it, so a change of wording in the reader has to be
  // made here too. The lengths quoted in these messages leave out the event name: five values plus
  // five more lists give 10.
  for (const auto& c : cases) EXPECT_EQ(event_fault(c.ev), c.fault) << c.ev;
}

TEST(LiveEvents, ReadBothForms) {
  // One voice participant in pure array form, with a list of tracks nested inside and a list of
  // numbers nested inside the track.
  const std::string vp = R"([9,"u",3,true,false,[[1,"camera",1280,720,30,[4,5]]],"pub","sig"])";
  EXPECT_EQ(variant_of<ev::ChannelDeleted>(R"({"type":"channel_deleted","channel_id":-1})"), (ev::ChannelDeleted{-1}));
  // The largest signed 64-bit value must arrive exactly; a double would round it to 2^63.
  EXPECT_EQ(variant_of<ev::ChannelDeleted>(R"(["channel_deleted",9223372036854775807])").channel_id,
            9223372036854775807);
  // The event is an array while its member is an object, so the two forms can change from one
  // level to the next. Role ids are signed, hence the -4.
  EXPECT_EQ(variant_of<ev::MemberUpserted>(R"(["member_upserted",{"user_id":"u","name":"n","role":"member","online":false,"roles":[3,-4],"avatar":"f"}])")
                .member,
            (Member{"u", "n", MemberRole::Member, false, 0, {3, -4}, "f"}));
  // Here "type" comes last, so the reader cannot count on knowing the event before it meets the
  // other fields. The spaces around the user id are kept.
  EXPECT_EQ(variant_of<ev::MemberRemoved>(R"({"user_id":" u ","type":"member_removed"})"), (ev::MemberRemoved{" u "}));
  EXPECT_EQ(variant_of<ev::ServerUpdated>(R"(["server_updated",{"name":"S","bug_reports":true}])").server.bug_reports,
            true);
  auto vu = variant_of<ev::VoiceUpserted>(R"(["voice_upserted",)" + vp + "]");
  EXPECT_EQ(vu.participant, (VoiceParticipant{9, "u", 3, true, false, {{1, TrackKind::Camera, 1280, 720, 30, {4, 5}}}, "pub", "sig"}));
  EXPECT_EQ(variant_of<ev::VoiceRemoved>(R"(["voice_removed",4294967295,"u",-2])"),
            (ev::VoiceRemoved{4294967295u, "u", -2}));
  EXPECT_EQ(variant_of<ev::KeyframeRequested>(R"({"type":"keyframe_requested","track":255})").track, 255);
  // Four A characters decode to three zero bytes, and an empty string to no bytes at all. The
  // sender and the epoch are at the top of their 32-bit and 16-bit ranges.
  EXPECT_EQ(variant_of<ev::E2eeKey>(R"({"type":"e2ee_key","from":4294967295,"epoch":65535,"nonce":"AAAA","ct":""})"),
            (ev::E2eeKey{4294967295u, 65535, {0, 0, 0}, {}}));
  // Inside the raw string the backslash and n are a JSON escape, which the reader turns into a
  // real newline.
  EXPECT_EQ(variant_of<ev::Kicked>(R"(["kicked","Bye.\n"])").reason, "Bye.\n");
  EXPECT_EQ(variant_of<ev::Pong>(R"({"type":"pong","t":18446744073709551615})").t, 18446744073709551615u);
  // perms uses the full unsigned 64-bit range while position is signed, and the flag that the text
  // omits reads as false.
  EXPECT_EQ(variant_of<ev::RoleUpserted>(R"({"type":"role_upserted","role":{"id":1,"name":"r","color":0,"position":-1,"perms":18446744073709551615}})")
                .role,
            (RoleDef{1, "r", 0, -1, 18446744073709551615u, false}));
  EXPECT_EQ(variant_of<ev::RoleDeleted>(R"(["role_deleted",-5])"), (ev::RoleDeleted{-5}));
  EXPECT_EQ(variant_of<ev::DmOpened>(R"({"type":"dm_opened","dm":{"id":2,"with":"w","last_message":7,"last_from":"w"}})").dm,
            (Dm{2, "w", 7, "w"}));
}

TEST(LiveEvents, RelationKindIsOptional) {
  // An absent key, an explicit null, a short array and a null element all have to mean the same:
  // no relation kind.
  for (const char* ev : {R"({"type":"relation_updated","user_id":"u"})",
                         R"({"type":"relation_updated","user_id":"u","kind":null})", R"(["relation_updated","u"])",
                         R"(["relation_updated","u",null])"}) {
    EXPECT_EQ(variant_of<ev::RelationUpdated>(ev), (ev::RelationUpdated{"u", std::nullopt})) << ev;
  }
  EXPECT_EQ(variant_of<ev::RelationUpdated>(R"({"type":"relation_updated","kind":"friend","user_id":"u"})").kind,
            RelationKind::Friend);
  // An enum is accepted as an object with one key and a null value, also when it sits inside an
  // array.
  EXPECT_EQ(variant_of<ev::RelationUpdated>(R"(["relation_updated","u",{"incoming":null}])").kind,
            RelationKind::Incoming);
}

TEST(LiveEvents, FaultTexts) {
  // Integers past a limit give two different faults. 9223372036854775808 still fits an unsigned
  // 64-bit integer, so for i64 it is a range fault; 18446744073709551616 fits no 64-bit integer,
  // is read as floating point and becomes a type fault. Arrays differ too: a short one is reported
  // with the name of the variant, a long one with just the expected count. A null "kind" counts as
  // given, so a second one is a duplicate.
  struct Case {
    std::string ev;
    std::string fault;
  } cases[] = {
      // Ranges name the width.
      {R"({"type":"keyframe_requested","track":256})", "invalid value: integer `256`, expected u8"},
      {R"({"type":"keyframe_requested","track":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"type":"keyframe_requested","track":1.0})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"type":"e2ee_key","from":4294967296,"epoch":0,"nonce":"","ct":""})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"e2ee_key","from":0,"epoch":65536,"nonce":"","ct":""})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"type":"voice_removed","session":-1,"user_id":"u","channel_id":1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"pong","t":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"pong","t":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"type":"pong","t":"5"})", "invalid type: string \"5\", expected u64"},
      {R"({"type":"channel_deleted","channel_id":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"channel_deleted","channel_id":"1"})", "invalid type: string \"1\", expected i64"},
      {R"({"type":"role_deleted","role_id":1e2})", "invalid type: floating point `100.0`, expected i64"},
      // Missing fields, in declaration order.
      {R"({"type":"pong"})", "missing field `t`"},
      {R"({"type":"voice_removed"})", "missing field `session`"},
      {R"({"type":"voice_removed","channel_id":1,"session":1})", "missing field `user_id`"},
      {R"({"type":"e2ee_key","from":1,"epoch":1,"ct":""})", "missing field `nonce`"},
      {R"({"type":"relation_updated","kind":"friend"})", "missing field `user_id`"},
      // Null refused by every field but "kind".
      {R"({"type":"kicked","reason":null})", "invalid type: null, expected a string"},
      {R"({"type":"member_removed","user_id":null})", "invalid type: null, expected a string"},
      {R"({"type":"dm_opened","dm":null})", "invalid type: null, expected struct Dm"},
      {R"({"type":"server_updated","server":null})", "invalid type: null, expected struct ServerInfo"},
      {R"({"type":"voice_upserted","participant":null})", "invalid type: null, expected struct VoiceParticipant"},
      {R"({"type":"role_upserted","role":null})", "invalid type: null, expected struct RoleDef"},
      {R"({"type":"member_upserted","member":null})", "invalid type: null, expected struct Member"},
      {R"({"type":"e2ee_key","from":1,"epoch":1,"nonce":null,"ct":""})", "invalid type: null, expected a string"},
      // Duplicates, also after a null.
      {R"({"type":"relation_updated","user_id":"u","kind":null,"kind":null})", "duplicate field `kind`"},
      {R"({"type":"relation_updated","user_id":"u","kind":"Friend"})",
       "unknown variant `Friend`, expected one of `friend`, `incoming`, `outgoing`, `blocked`"},
      {R"({"type":"relation_updated","user_id":"u","kind":""})",
       "unknown variant ``, expected one of `friend`, `incoming`, `outgoing`, `blocked`"},
      // Array lengths.
      {R"(["pong"])", "invalid length 0, expected struct variant Event::Pong with 1 element"},
      {R"(["pong",1,2])", "invalid length 2, expected 1 element in sequence"},
      {R"(["relation_updated"])", "invalid length 0, expected struct variant Event::RelationUpdated with 2 elements"},
      {R"(["relation_updated","u",null,1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["voice_removed",1,"u"])", "invalid length 2, expected struct variant Event::VoiceRemoved with 3 elements"},
      {R"(["e2ee_key",1,2,"AAAA"])", "invalid length 3, expected struct variant Event::E2eeKey with 4 elements"},
      {R"(["e2ee_key",1,2,"AAAA","AAAA",""])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["channel_deleted",1,2])", "invalid length 2, expected 1 element in sequence"},
      {R"(["dm_opened"])", "invalid length 0, expected struct variant Event::DmOpened with 1 element"},
  };
  for (const auto& c : cases) EXPECT_EQ(event_fault(c.ev), c.fault) << c.ev;
}

TEST(LiveEvents, CallKeyBytesAreLenientBase64) {
  // Padding and outer white space are ignored, even where the amount of padding is wrong for the
  // length: four characters need none.
  for (const char* nonce : {"AAAA", "AAAA==", "  AAAA  ", "AAAA="}) {
    auto k = variant_of<ev::E2eeKey>(R"(["e2ee_key",1,2,")" + std::string(nonce) + R"(",""])");
    EXPECT_EQ(k.nonce, (Bytes{0, 0, 0})) << nonce;
  }
  // The first two use characters of the standard alphabet that the URL-safe one lacks, the third
  // leaves a single character over, and the last has padding in the middle.
  for (const char* bad : {"AA+A", "AA/A", "AAAAA", "A=AA"}) {
    // The nonce is valid here, so the fault has to come from the last element.
    std::string f = event_fault(R"(["e2ee_key",1,2,"AAAA",")" + std::string(bad) + R"("])");
    EXPECT_NE(f, "") << bad;
    // The value is a string as required, so the fault must concern its content and not its JSON
    // type. The exact wording is left open.
    EXPECT_EQ(f.find("invalid type"), std::string::npos) << f;
  }
}
