// The payload records inside events, read from buffered values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/tests/event_test_util.h"

using namespace tovra;
using test::record_fault;
using test::record_of;

namespace {

// A JSON text for one record and the exact fault expected from reading it, without a position.
struct Case {
  std::string text;
  std::string fault;
};

// Reads each text as a T and compares the fault. T cannot be deduced from the table, so callers
// name it.
template <class T>
void expect_faults(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    // A new record for each case keeps fields filled before one fault from reaching the next.
    T out{};
    EXPECT_EQ(record_fault(c.text, out), c.fault) << c.text;
  }
}

}  // namespace

// A record can be an object, with keys in any order, or an array with its fields in fixed order.
// Optional fields take null or may be absent; fields with a default may be absent but, like
// "topic", refuse null.
TEST(ChannelRecord, DefaultsNullsAndForms) {
  EXPECT_EQ(record_of<Channel>(R"({"id":1,"kind":"voice","name":"Talk"})"),
            (Channel{1, ChannelKind::Voice, "Talk", "", 0, std::nullopt, std::nullopt}));
  EXPECT_EQ(record_of<Channel>(R"({"last_from":null,"name":"g","last_message":null,"kind":"text","id":2,"position":-1})"),
            (Channel{2, ChannelKind::Text, "g", "", -1, std::nullopt, std::nullopt}));
  // Three elements are enough because the four fields after the name have defaults or are
  // optional.
  EXPECT_EQ(record_of<Channel>(R"([3,"text","g"])"), (Channel{3, ChannelKind::Text, "g", "", 0, std::nullopt, std::nullopt}));
  // An enum may also be an object with the variant as its single key. Its value must then be
  // empty, so {"text":{}} is read while {"voice":1} is refused below.
  EXPECT_EQ(record_of<Channel>(R"([3,{"text":{}},"g","topic",5,99,"bob"])"),
            (Channel{3, ChannelKind::Text, "g", "topic", 5, 99, "bob"}));
  // Keys match by exact case, so "ID" is an unknown key. Unknown keys are skipped whatever their
  // value and may repeat, while a repeated "id" is a fault.
  EXPECT_EQ(record_of<Channel>(R"({"ID":5,"id":1,"kind":"text","name":"n","ID":[{}]})").id, 1);
  // Missing fields are reported in field order once the object has been read, so {} names "id"
  // first. An integer outside the range, such as 2147483648 for i32, is an "invalid value";
  // another kind of value is an "invalid type". An array that is too short names the struct and
  // its size, while one that is too long says "elements in sequence".
  expect_faults<Channel>({
      {"{}", "missing field `id`"},
      {R"({"id":1})", "missing field `kind`"},
      {R"({"id":1,"kind":"text"})", "missing field `name`"},
      {R"({"ID":1,"kind":"text","name":"n"})", "missing field `id`"},
      {R"({"id":1,"kind":"text","name":"n","topic":null})", "invalid type: null, expected a string"},
      {R"({"id":1,"kind":"text","name":"n","position":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"id":1,"kind":"text","name":"n","position":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32"},
      // A bad value is reported before the missing "id".
      {R"({"position":"x"})", "invalid type: string \"x\", expected i32"},
      {R"({"id":1,"kind":"Voice","name":"n"})", "unknown variant `Voice`, expected `text` or `voice`"},
      {R"({"id":1,"kind":" voice","name":"n"})", "unknown variant ` voice`, expected `text` or `voice`"},
      {R"({"id":1,"kind":{},"name":"n"})", "invalid value: map, expected map with a single key"},
      {R"({"id":1,"kind":{"voice":1},"name":"n"})", "invalid type: integer `1`, expected unit"},
      {R"({"id":1,"kind":["voice"],"name":"n"})", "invalid type: sequence, expected string or map"},
      {R"({"id":1,"id":1,"kind":"text","name":"n"})", "duplicate field `id`"},
      {R"([1,"text"])", "invalid length 2, expected struct Channel with 7 elements"},
      {"[]", "invalid length 0, expected struct Channel with 7 elements"},
      {R"([1,"text","n","",0,null,null,8])", "invalid length 8, expected 7 elements in sequence"},
      {R"("general")", "invalid type: string \"general\", expected struct Channel"},
      {"1.5", "invalid type: floating point `1.5`, expected struct Channel"},
  });
}

TEST(MemberRecord, DefaultsNullsAndForms) {
  // A null avatar becomes nullopt, and the absent roles become an empty list.
  EXPECT_EQ(record_of<tovra::Member>(R"({"user_id":"u","name":"n","role":"owner","online":false,"avatar":null})"),
            (tovra::Member{"u", "n", MemberRole::Owner, false, 0, {}, std::nullopt}));
  EXPECT_EQ(record_of<tovra::Member>(R"(["u","n","admin",true,5,[1,-2],"av"])"),
            (tovra::Member{"u", "n", MemberRole::Admin, true, 5, {1, -2}, "av"}));
  // With three variants the message says "expected one of", where the two channel kinds are joined
  // by "or". Booleans are not converted from 1 or "true". A bad element inside "roles" is reported
  // by its own type, i64, without naming the list.
  expect_faults<tovra::Member>({
      {R"({"user_id":"u","name":"n","role":"member","online":true,"roles":null})",
       "invalid type: null, expected a sequence"},
      {R"({"user_id":"u","name":"n","role":"member","online":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"user_id":"u","name":"n","role":"member","online":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"user_id":"u","name":"n","role":"guest","online":true})",
       "unknown variant `guest`, expected one of `member`, `admin`, `owner`"},
      {R"({"user_id":"u","name":"n","role":"member","online":true,"roles":[1,"2"]})",
       "invalid type: string \"2\", expected i64"},
      {R"({"user_id":"u","name":"n","role":"member"})", "missing field `online`"},
      {R"(["u","n","member"])", "invalid length 3, expected struct Member with 7 elements"},
      {R"(["u","n","member",true,0,[],null,1])", "invalid length 8, expected 7 elements in sequence"},
      {"null", "invalid type: null, expected struct Member"},
  });
}

TEST(RoleDefRecord, DefaultsAndFaults) {
  // Color and perms hold the largest u32 and u64 values, so a narrower or signed type in between
  // would change them.
  EXPECT_EQ(record_of<RoleDef>(R"({"id":1,"name":"r","color":4294967295,"position":3,"perms":18446744073709551615})"),
            (RoleDef{1, "r", 4294967295u, 3, 18446744073709551615u, false}));
  EXPECT_EQ(record_of<RoleDef>(R"([1,"r",0,0,0,true])").hoist, true);
  // One past the u32 maximum and a negative number for u64 are both range faults. In array form
  // four elements stop short of the required perms.
  expect_faults<RoleDef>({
      {R"({"id":1,"name":"r","color":0,"perms":0})", "missing field `position`"},
      {R"({"id":1,"name":"r","color":0,"position":0,"perms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":1,"name":"r","color":4294967296,"position":0,"perms":0})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":1,"name":"r","color":0,"position":0,"perms":0,"hoist":null})", "invalid type: null, expected a boolean"},
      {R"([1,"r",0,0])", "invalid length 4, expected struct RoleDef with 6 elements"},
      {R"([1,"r",0,0,0,false,0])", "invalid length 7, expected 6 elements in sequence"},
  });
}

TEST(MessageRecord, NestedListsAndFaults) {
  // The attachment leaves out its width and gives a height, so the expected 0 and 7 show that the
  // default lands in the right field.
  auto m = record_of<Message>(
      R"({"id":1,"channel_id":2,"author":"a","content":"c","created_at":3,"reply_to":null,"reactions":[],"attachments":[{"id":"f","name":"a.png","mime":"image/png","size":10,"height":7}]})");
  EXPECT_EQ(m.reply_to, std::nullopt);
  EXPECT_TRUE(m.reactions.empty());
  EXPECT_EQ(m.attachments, (std::vector<Attachment>{{"f", "a.png", "image/png", 10, 0, 7}}));
  // Eight elements leave the attachments to their default. The sixth is edited_at, which is why
  // the 4 is checked there.
  auto a = record_of<Message>(R"([1,2,"a","c",3,4,5,[{"emoji":"x","users":["a","b"]}]])");
  EXPECT_EQ(a.edited_at, 4);
  EXPECT_EQ(a.reactions, (std::vector<Reaction>{{"x", {"a", "b"}}}));
  // A fault in a nested record surfaces with the name and size of the inner struct: the second
  // attachment has three elements, so the message speaks of Attachment and not Message. A float is
  // refused for an integer field even when it is whole, like 1.0. The id 9223372036854775808 is
  // 2^63, one above the i64 maximum. A repeated key is a fault even when both values are equal.
  expect_faults<Message>({
      {R"({"id":1,"channel_id":2,"author":"a","content":"c","content":"c","created_at":3})",
       "duplicate field `content`"},
      {R"({"id":1,"channel_id":2,"author":"a","content":"c","created_at":1.0})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"id":9223372036854775808,"channel_id":2,"author":"a","content":"c","created_at":1})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":1,"channel_id":2,"author":"a","content":"c","created_at":3,"attachments":[["f","n","m",1],["f","n","m"]]})",
       "invalid length 3, expected struct Attachment with 6 elements"},
      {R"({"id":1,"channel_id":2,"author":"a","content":"c","created_at":3,"attachments":[{"id":"f","name":"n","mime":"m"}]})",
       "missing field `size`"},
      {R"({"id":1,"channel_id":2,"author":"a","content":"c","created_at":3,"reactions":[["x",["a"],1]]})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"id":1,"channel_id":2,"author":"a","content":"c","created_at":3,"reactions":[{"emoji":"x"}]})",
       "missing field `users`"},
      {R"({"id":1,"channel_id":2,"author":"a","content":"c","created_at":3,"reactions":null})",
       "invalid type: null, expected a sequence"},
      {R"([1,2,"a","c"])", "invalid length 4, expected struct Message with 9 elements"},
      {R"([1,2,"a","c",3,null,null,[],[],0])", "invalid length 10, expected 9 elements in sequence"},
  });
}

TEST(TrackAndVoiceParticipantRecords, FormsAndFaults) {
  // 255 is the largest id, since ids are u8; 256 is refused below. The fields left out become
  // zeros and an empty list.
  EXPECT_EQ(record_of<TrackInfo>(R"({"id":255,"kind":"screen_audio"})"),
            (TrackInfo{255, TrackKind::ScreenAudio, 0, 0, 0, {}}));
  // The absent "tracks" become an empty list, although the two keys after it in field order are
  // required.
  EXPECT_EQ(record_of<VoiceParticipant>(
                R"({"session":1,"user_id":"u","channel_id":2,"self_mute":false,"self_deaf":true,"e2ee_pub":"p","e2ee_sig":"s"})"),
            (VoiceParticipant{1, "u", 2, false, true, {}, "p", "s"}));
  expect_faults<TrackInfo>({
      {R"({"id":256,"kind":"mic"})", "invalid value: integer `256`, expected u8"},
      {R"({"id":1,"kind":"screenaudio"})",
       "unknown variant `screenaudio`, expected one of `mic`, `camera`, `screen`, `screen_audio`"},
      {R"({"id":1,"kind":"mic","viewers":[1,-1]})", "invalid value: integer `-1`, expected u32"},
      {R"([1])", "invalid length 1, expected struct TrackInfo with 6 elements"},
  });
  // With five elements given, the sixth place, tracks, takes its default and counts as read. The
  // seventh is required and missing, so the message says length 6, not 5. With seven elements the
  // eighth is missing and the length is 7.
  expect_faults<VoiceParticipant>({
      {R"([1,"u",2,false,true,[],"p"])", "invalid length 7, expected struct VoiceParticipant with 8 elements"},
      // "tracks" has a default, but the required keys behind it do not: the
      // count names the first required place that is missing.
      {R"([1,"u",2,false,true])", "invalid length 6, expected struct VoiceParticipant with 8 elements"},
      {R"([1,"u",2,false,true,[],"p","s",0])", "invalid length 9, expected 8 elements in sequence"},
      {R"({"session":1,"user_id":"u","channel_id":2,"self_mute":false,"self_deaf":true,"e2ee_pub":"p"})",
       "missing field `e2ee_sig`"},
      {R"({"session":1,"user_id":"u","channel_id":2,"self_mute":false,"self_deaf":true,"tracks":null,"e2ee_pub":"p","e2ee_sig":"s"})",
       "invalid type: null, expected a sequence"},
      {R"([1,"u",2,false,true,[{"id":1,"kind":"lamp"}],"p","s"])",
       "unknown variant `lamp`, expected one of `mic`, `camera`, `screen`, `screen_audio`"},
  });
}

// Small records share the rules of the larger ones. Where each field has a default, as in
// SelfVoiceState and BugReport, an empty array or object is a complete record.
TEST(SmallRecords, SelfVoiceBugReportsRelationsDms) {
  EXPECT_EQ(record_of<SelfVoiceState>(R"({"self_mute":true})"), (SelfVoiceState{true, false}));
  EXPECT_EQ(record_of<SelfVoiceState>("[]"), (SelfVoiceState{}));
  EXPECT_EQ(record_of<SelfVoiceState>("[false,true]"), (SelfVoiceState{false, true}));
  EXPECT_EQ(record_of<BugReport>("{}"), (BugReport{}));
  // The report has to be present, but {} is enough because its own fields default to empty.
  EXPECT_EQ(record_of<BugEntry>(R"([7,1700000000000,"new",{}])"), (BugEntry{7, 1700000000000, BugStatus::New, {}}));
  EXPECT_EQ(record_of<BugEntry>(R"({"id":-1,"created_at":0,"status":"fixed","report":["t","b","1.0","linux","log"]})"),
            (BugEntry{-1, 0, BugStatus::Fixed, {"t", "b", "1.0", "linux", "log"}}));
  // "note" is not a field, so it is skipped twice without a duplicate fault.
  EXPECT_EQ(record_of<Relation>(R"({"user_id":"u","kind":"outgoing","note":[1],"note":null})"),
            (Relation{"u", RelationKind::Outgoing}));
  // A null last_message and an absent last_from give the same result, nullopt.
  EXPECT_EQ(record_of<Dm>(R"({"id":1,"with":"w","last_message":null})"), (Dm{1, "w", std::nullopt, std::nullopt}));
  EXPECT_EQ(record_of<Dm>(R"([1,"w",5,"w"])"), (Dm{1, "w", 5, "w"}));

  expect_faults<SelfVoiceState>({
      {R"({"self_mute":null})", "invalid type: null, expected a boolean"},
      {"[true,true,true]", "invalid length 3, expected 2 elements in sequence"},
      {"true", "invalid type: boolean `true`, expected struct SelfVoiceState"},
  });
  // Leaving the title out is allowed, yet null is not, because the field is a plain string with a
  // default.
  expect_faults<BugReport>({
      {R"({"title":null})", "invalid type: null, expected a string"},
      {R"(["","","","","",""])", "invalid length 6, expected 5 elements in sequence"},
  });
  // A report that is null or left out of the array is a fault, unlike an empty one. Variant names
  // are matched by case, so "New" is unknown.
  expect_faults<BugEntry>({
      {R"({"id":1,"created_at":2})", "missing field `status`"},
      {R"({"created_at":2,"status":"new","report":{}})", "missing field `id`"},
      {R"(["7",1,"new",{}])", "invalid type: string \"7\", expected i64"},
      {R"({"id":9223372036854775808,"created_at":2,"status":"new","report":{}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"([7,1,"new"])", "invalid length 3, expected struct BugEntry with 4 elements"},
      {R"([7,1,"new",{},1])", "invalid length 5, expected 4 elements in sequence"},
      {R"([7,1,"new",null])", "invalid type: null, expected struct BugReport"},
      {R"([7,1,"New",{}])", "unknown variant `New`, expected one of `new`, `approved`, `rejected`, `fixed`"},
  });
  // A null kind is refused as neither of the two forms an enum can take, a string or a map.
  expect_faults<Relation>({
      {R"({"user_id":"u","kind":"friend","kind":"friend"})", "duplicate field `kind`"},
      {R"({"user_id":"u","kind":null})", "invalid type: null, expected string or map"},
      {R"(["u"])", "invalid length 1, expected struct Relation with 2 elements"},
  });
  expect_faults<Dm>({
      {R"({"id":1})", "missing field `with`"},
      {R"([1])", "invalid length 1, expected struct Dm with 4 elements"},
      {R"([1,"w",null,null,null])", "invalid length 5, expected 4 elements in sequence"},
      {R"({"id":1,"with":"w","last_from":5})", "invalid type: integer `5`, expected a string"},
  });
}

TEST(SmallRecords, ServerInfoEmojiReactions) {
  // Text and number fields that are absent become empty or 0, whereas the icon is optional and a
  // null stays distinct from an empty string.
  EXPECT_EQ(record_of<ServerInfo>(R"({"name":"S","icon":null})"), (ServerInfo{"S", "", "", std::nullopt, {}, false, 0, ""}));
  // Each element of a list picks its own form, so one emoji is an object with defaults and the
  // next an array with each field given.
  EXPECT_EQ(record_of<ServerInfo>(
                R"(["S","d","fp","ic",[{"id":"e","name":"party"},["f","wave",true,"bob"]],true,18446744073709551615,"gk"])"),
            (ServerInfo{"S", "d", "fp", "ic", {{"e", "party", false, ""}, {"f", "wave", true, "bob"}}, true,
                        18446744073709551615u, "gk"}));
  // The fingerprint is kept as text, not decoded.
  EXPECT_EQ(record_of<ServerInfo>(R"({"name":"S","fingerprint":"not base64!"})").fingerprint, "not base64!");
  EXPECT_EQ(record_of<CustomEmoji>(R"({"id":"e","name":"n"})"), (CustomEmoji{"e", "n", false, ""}));
  // The list of users may be empty but not missing; the one-element array below fails with length
  // 1.
  EXPECT_EQ(record_of<Reaction>(R"(["x",[]])"), (Reaction{"x", {}}));
  // An empty array reports length 0 with the struct's name, while {} names the missing field.
  // Numbers do not convert: 2.0 is no u64 and 0 is no boolean.
  expect_faults<ServerInfo>({
      {"{}", "missing field `name`"},
      {"[]", "invalid length 0, expected struct ServerInfo with 8 elements"},
      {R"({"name":"S","emojis":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"S","new_bug_reports":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"name":"S","new_bug_reports":2.0})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"name":"S","bug_reports":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"name":"S","emojis":[["e"]]})", "invalid length 1, expected struct CustomEmoji with 4 elements"},
      {R"(["S","","",null,[],false,0,"",0])", "invalid length 9, expected 8 elements in sequence"},
  });
  expect_faults<CustomEmoji>({
      {R"(["e"])", "invalid length 1, expected struct CustomEmoji with 4 elements"},
      {R"({"id":"e","name":"n","animated":"yes"})", "invalid type: string \"yes\", expected a boolean"},
  });
  // A list of the wrong kind is reported as "expected a sequence", a bad entry in it as "expected
  // a string".
  expect_faults<Reaction>({
      {R"(["x",[],1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["x"])", "invalid length 1, expected struct Reaction with 2 elements"},
      {R"({"emoji":"x","users":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"emoji":"x","users":"a"})", "invalid type: string \"a\", expected a sequence"},
  });
}

TEST(RecordFaults, PlacedWhereTheFrameClosed) {
  // A record fault found in the second pass carries the place where the
  // enclosing read ended, with the frame prefix.
  EXPECT_EQ(test::frame_fault_text(
                R"({"re":0,"ev":{"type":"voice_upserted","participant":[1,"u",2,false,true]}})"),
            "malformed control frame: invalid length 6, expected struct VoiceParticipant with 8 elements at line 1 "
            "column 74");
  // The same holds for an array that is too long: it ends at column 81 and the frame at 83.
  EXPECT_EQ(test::frame_fault_text(R"({"re":0,"ev":{"type":"channel_upserted","channel":[1,"text","n","",0,null,null,8]}})"),
            "malformed control frame: invalid length 8, expected 7 elements in sequence at line 1 column 83");
}
