// The event reader: tag lookup, the two forms, unit variants and the reply
// and message events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/event_reader.h"
#include "proto/tests/event_test_util.h"

using namespace tovra;
using test::event_fault;
using test::event_of;
using test::variant_of;

namespace {

// A message with five fields; edited_at, reply_to, reactions and attachments are left out, so its
// uses also show that these may be absent. The tests splice it into larger JSON and check its id
// 10 or author alice.
const std::string kMessage =
    R"({"id":10,"channel_id":2,"author":"alice","content":"hi","created_at":1700000000000})";

}  // namespace

// The row number is the expected variant index, so the rows must keep the order of Event's
// alternatives. Records inside the rows are written now as objects, now as arrays, since both
// forms are accepted.
TEST(EventReader, EveryTagSelectsItsVariant) {
  // One minimal valid event per tag, in the variant order of Event.
  const char* const events[] = {
      R"({"type":"hello","proto":1,"server_name":"S","nonce":"AAEC"})",
      R"({"type":"ready","me":{"user_id":"u","name":"n","role":"owner","online":true},"server":{"name":"S"},"channels":[],"members":[],"voice":[]})",
      R"({"type":"ok"})",
      R"({"type":"bugs","reports":[]})",
      R"({"type":"error","code":"forbidden","message":"No."})",
      R"({"type":"history","channel_id":1,"messages":[],"complete":true})",
      R"({"type":"invite_created","code":"c","link":"l"})",
      R"({"type":"voice_ready","session":1,"participants":[]})",
      R"({"type":"message_created","message":{"id":1,"channel_id":2,"author":"a","content":"c","created_at":3}})",
      R"({"type":"message_updated","message":[1,2,"a","c",3]})",
      R"({"type":"message_deleted","channel_id":1,"message_id":2})",
      R"({"type":"typing","channel_id":1,"user_id":"u"})",
      R"({"type":"channel_upserted","channel":[1,"text","general"]})",
      R"({"type":"channel_deleted","channel_id":1})",
      R"({"type":"member_upserted","member":["u","n","member",false]})",
      R"({"type":"member_removed","user_id":"u"})",
      R"({"type":"server_updated","server":["S"]})",
      R"({"type":"relation_updated","user_id":"u","kind":null})",
      R"({"type":"voice_upserted","participant":[1,"u",2,false,false,[],"p","s"]})",
      R"({"type":"voice_removed","session":1,"user_id":"u","channel_id":2})",
      R"({"type":"keyframe_requested","track":1})",
      R"({"type":"e2ee_key","from":1,"epoch":2,"nonce":"","ct":""})",
      R"({"type":"kicked","reason":"r"})",
      R"({"type":"pong","t":5})",
      R"({"type":"role_upserted","role":[1,"mods",255,1,8]})",
      R"({"type":"role_deleted","role_id":1})",
      R"({"type":"dm_opened","dm":[1,"u"]})",
      R"({"type":"something_new","with":{"any":["thing"]}})",
  };
  // Stops the build when Event gains an alternative without a sample row here. It compares counts
  // alone; the order is checked by the index in the loop.
  static_assert(std::size(events) == std::variant_size_v<Event>);
  for (std::size_t i = 0; i < std::size(events); ++i) {
    // A decode failure is reported inside event_of, which then returns Unknown, so a broken row
    // before the last shows both its fault text and a wrong index.
    Event e = event_of(events[i]);
    EXPECT_EQ(e.index(), i) << events[i];
  }
}

TEST(EventReader, TagsCompareWholeAndCaseSensitively) {
  // In the last tag the reader sees the JSON escape of a NUL after ok, and a comparison that
  // stopped at the NUL would take it for ok. The others change case, add a blank or put a hyphen
  // for the underscore.
  for (const char* tag : {"Hello", "HELLO", "hello ", " hello", "", "oK", "message-created", "ok\\u0000"}) {
    // The members are those of a valid hello, so a loose match on that tag would come out as Hello
    // and not as a fault about missing fields.
    std::string ev = R"({"type":")" + std::string(tag) + R"(","proto":1,"server_name":"S","nonce":""})";
    EXPECT_TRUE(std::holds_alternative<ev::Unknown>(event_of(ev))) << ev;
  }
  // Escapes are resolved before the lookup.
  EXPECT_TRUE(std::holds_alternative<ev::Ok>(event_of(R"({"type":"\u006fk"})")));
}

// Which fields to expect is unknown until the tag is read, so members met before it must be held
// back and read afterwards. The three orders must give the same value.
TEST(EventReader, TagMayStandAnywhere) {
  auto first = variant_of<ev::Typing>(R"({"type":"typing","channel_id":4,"user_id":"bob"})");
  auto middle = variant_of<ev::Typing>(R"({"channel_id":4,"type":"typing","user_id":"bob"})");
  auto last = variant_of<ev::Typing>(R"({"channel_id":4,"user_id":"bob","type":"typing"})");
  EXPECT_EQ(first, (ev::Typing{4, "bob"}));
  EXPECT_EQ(middle, first);
  EXPECT_EQ(last, first);

  // A nested record and an optional member both come before the tag here, so what is held back
  // must keep its structure, not just plain numbers and strings.
  auto created = variant_of<ev::MessageCreated>(R"({"message":)" + kMessage + R"(,"nonce":"n1","type":"message_created"})");
  EXPECT_EQ(created.message.id, 10);
  EXPECT_EQ(created.nonce, "n1");
}

TEST(EventReader, UnitAndUnknownVariantsIgnoreTheirMembers) {
  // `a` stands twice without a fault because ok has no field to match it against. For a variant
  // that has the field, as in typing with two channel_id, the repeat is a fault.
  EXPECT_TRUE(std::holds_alternative<ev::Ok>(event_of(R"({"type":"ok","a":[[[{"b":null}]]],"a":1,"c":"x"})")));
  EXPECT_TRUE(std::holds_alternative<ev::Unknown>(event_of(R"({"x":{"y":[1,2.5,-3,true]},"type":"later"})")));
  // The members are still parsed whole: a syntax error in them fails.
  EXPECT_NE(event_fault(R"({"type":"ok","a":[1,]})"), "");
  // `tru` is not a JSON literal, so the event fails instead of becoming Unknown.
  EXPECT_NE(event_fault(R"({"type":"future","a":{"b":tru}})"), "");
}

// The texts are exact but carry no frame prefix or place, because event_fault returns the bare
// description. They pin the order of the checks as well as the wording. For example,
// `{"type":"ok","type":5}` reports the duplicate key and not the integer, so the second key is
// refused before its value is judged.
TEST(EventReader, FaultTexts) {
  struct Case {
    // Some numbers lie one step out of range: 4294967296 is 2^32, one above the largest u32, and
    // 9223372036854775808 is 2^63, one above the largest i64. An integer out of range is an
    // invalid value, while 1.0 or "1" is an invalid type even though the number would fit.
    std::string ev;
    // In the array form the length counts the elements after the tag. Too few names the variant:
    // `["typing",5]` has 1 of 2 and gives "invalid length 1, expected struct variant Event::Typing
    // with 2 elements". Too many gives the shorter text: `["typing",5,"u",1]` has 3 and gives
    // "invalid length 3, expected 2 elements in sequence". A tag without fields, known or not,
    // expects 0.
    std::string fault;
  } cases[] = {
      // The event value and its tag.
      {"null", "invalid type: null, expected internally tagged enum Event"},
      {R"("ok")", "invalid type: string \"ok\", expected internally tagged enum Event"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Event"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Event"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"type":null})", "invalid type: null, expected variant identifier"},
      {R"({"type":["ok"]})", "invalid type: sequence, expected variant identifier"},
      {"[5]", "invalid type: integer `5`, expected variant identifier"},
      {R"({"type":"ok","type":5})", "duplicate field `type`"},
      {R"({"type":"hello","type":"hello"})", "duplicate field `type`"},
      {R"({"Type":"ok"})", "missing field `type`"},
      {"{}", "missing field `type`"},
      {"[]", "missing field `type`"},
      // Tag faults come from the first pass, before any field fault.
      {R"({"channel_id":"x","type":7})", "invalid type: integer `7`, expected variant identifier"},
      {R"({"channel_id":"x","type":"typing","type":"typing"})", "duplicate field `type`"},
      // Hello.
      {R"({"type":"hello"})", "missing field `proto`"},
      {R"({"type":"hello","proto":1,"server_name":"S"})", "missing field `nonce`"},
      {R"({"type":"hello","proto":4294967296,"server_name":"S","nonce":""})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"hello","proto":-1,"server_name":"S","nonce":""})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"hello","proto":1.0,"server_name":"S","nonce":""})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"type":"hello","proto":"1","server_name":"S","nonce":""})",
       "invalid type: string \"1\", expected u32"},
      {R"({"type":"hello","proto":1,"server_name":null,"nonce":""})", "invalid type: null, expected a string"},
      {R"({"type":"hello","proto":1,"server_name":"S","nonce":7})", "invalid type: integer `7`, expected a string"},
      // Error.
      {R"({"type":"error","code":"nope","message":"m"})",
       "unknown variant `nope`, expected one of `bad_request`, `unauthorized`, `forbidden`, `not_found`, "
       "`invite_invalid`, `banned`, `rate_limited`, `version_mismatch`, `internal`"},
      {R"({"type":"error","code":"Forbidden","message":"m"})",
       "unknown variant `Forbidden`, expected one of `bad_request`, `unauthorized`, `forbidden`, `not_found`, "
       "`invite_invalid`, `banned`, `rate_limited`, `version_mismatch`, `internal`"},
      {R"({"type":"error","code":3,"message":"m"})", "invalid type: integer `3`, expected string or map"},
      {R"({"type":"error","code":"internal"})", "missing field `message`"},
      // History.
      {R"({"type":"history","channel_id":9223372036854775808,"messages":[],"complete":true})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"history","channel_id":1,"messages":[],"complete":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"history","channel_id":1,"messages":[{"id":1}],"complete":true})", "missing field `channel_id`"},
      {R"({"type":"history","channel_id":1,"messages":{},"complete":true})", "invalid type: map, expected a sequence"},
      // VoiceReady.
      {R"({"type":"voice_ready","session":1,"participants":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"voice_ready","session":1,"participants":[],"before":5})",
       "invalid type: integer `5`, expected struct SelfVoiceState"},
      {R"({"type":"voice_ready","session":1,"participants":[],"before":[true,false,true]})",
       "invalid length 3, expected 2 elements in sequence"},
      // MessageCreated / MessageUpdated.
      {R"({"type":"message_created","message":)" + kMessage + R"(,"nonce":null})",
       "invalid type: null, expected a string"},
      {R"({"type":"message_created","nonce":"n"})", "missing field `message`"},
      {R"({"type":"message_updated","message":null})", "invalid type: null, expected struct Message"},
      {R"({"type":"message_deleted","channel_id":1})", "missing field `message_id`"},
      // Typing: member faults come before missing fields.
      {R"({"type":"typing","user_id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"typing","channel_id":1,"channel_id":1,"user_id":"u"})", "duplicate field `channel_id`"},
      {R"({"type":"typing","channel_id":"1","user_id":"u"})", "invalid type: string \"1\", expected i64"},
      {R"({"type":"typing","user_id":"u"})", "missing field `channel_id`"},
      {R"({"type":"invite_created","link":"l"})", "missing field `code`"},
      {R"({"type":"channel_upserted","channel":"general"})",
       "invalid type: string \"general\", expected struct Channel"},
      {R"({"type":"bugs","reports":[[1,2,"new",{}],[1,2,"old",{}]]})",
       "unknown variant `old`, expected one of `new`, `approved`, `rejected`, `fixed`"},
      // Array form.
      {R"(["ok",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["unknown_tag",1,2])", "invalid length 2, expected 0 elements in sequence"},
      {R"(["typing",5])", "invalid length 1, expected struct variant Event::Typing with 2 elements"},
      {R"(["typing"])", "invalid length 0, expected struct variant Event::Typing with 2 elements"},
      {R"(["typing",5,"u",1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["hello",1,"S"])", "invalid length 2, expected struct variant Event::Hello with 3 elements"},
      {R"(["bugs"])", "invalid length 0, expected struct variant Event::Bugs with 1 element"},
      {R"(["bugs",[],[]])", "invalid length 2, expected 1 element in sequence"},
      {R"(["typing","5","u"])", "invalid type: string \"5\", expected i64"},
      {R"(["message_created"])", "invalid length 0, expected struct variant Event::MessageCreated with 2 elements"},
      {R"(["voice_ready",1])", "invalid length 1, expected struct variant Event::VoiceReady with 3 elements"},
      {R"(["voice_ready",1,[],null,2])", "invalid length 4, expected 3 elements in sequence"},
  };
  // A row that decodes yields an empty string, which equals none of the expected texts, so an
  // unexpected success fails here too.
  for (const auto& c : cases) EXPECT_EQ(event_fault(c.ev), c.fault) << c.ev;
}

TEST(EventReader, SyntaxErrorsWinOverFieldFaults) {
  // The first pass reads the whole event before any field is looked at.
  std::string f = event_fault(R"({"type":"typing","channel_id":"x","z":[1,}})");
  // Needed beside the next check: an event that decoded would give an empty text, which lacks
  // "invalid type" as well.
  EXPECT_NE(f, "");
  // A channel_id of "x" is an invalid type for i64. That the text does not say so shows that
  // reading stopped at `[1,}` before the field was judged.
  EXPECT_EQ(f.find("invalid type"), std::string::npos) << f;
}

// The nonce uses the URL-safe alphabet, so `-` and `_` are accepted while `+` and `/` are refused.
// Padding and white space at the ends are dropped, even where the padding is more than the length
// calls for; in the middle they are faults.
TEST(EventReader, HelloNonceIsLenientBase64) {
  struct Case {
    // The text is pasted into a JSON string, so "\\t" reaches the reader as the escape of a tab
    // and is trimmed once that escape is resolved.
    const char* text;
    // `==` has nothing left after trimming and gives an empty nonce, not a fault.
    std::vector<std::uint8_t> bytes;
  } ok_cases[] = {
      {"AAEC", {0, 1, 2}},
      {"AAEC==", {0, 1, 2}},
      {" AAEC= ", {0, 1, 2}},
      {"\\tAAEC\\n", {0, 1, 2}},
      {"", {}},
      {"==", {}},
      {"-_8", {0xfb, 0xff}},
  };
  for (const auto& c : ok_cases) {
    auto h = variant_of<ev::Hello>(R"({"type":"hello","proto":1,"server_name":"S","nonce":")" + std::string(c.text) +
                                   "\"}");
    EXPECT_EQ(h.nonce, c.bytes) << c.text;
  }
  // `A` carries six bits, too few for a byte. `AAF` carries 18 bits for two bytes, and the two
  // bits left over are not zero, so it is refused as well.
  for (const char* bad : {"AAF", "AA=C", "AA EC", "A", "AAE+", "AAE/", "AAEC=A"}) {
    std::string f =
        event_fault(R"({"type":"hello","proto":1,"server_name":"S","nonce":")" + std::string(bad) + "\"}");
    EXPECT_NE(f, "") << bad;
    // The nonce was accepted as a string and refused for its content, unlike a nonce of 7, which
    // is an invalid type.
    EXPECT_EQ(f.find("invalid type"), std::string::npos) << bad << ": " << f;
  }
}

TEST(EventReader, RepliesAndMessageEventsReadEveryField) {
  // Besides the array form, this checks that escaped quotes are resolved and that a letter outside
  // ASCII comes through unchanged.
  auto hello = variant_of<ev::Hello>(R"(["hello",1,"Büro \"HQ\"","AAEC"])");
  EXPECT_EQ(hello, (ev::Hello{1, "Büro \"HQ\"", {0, 1, 2}}));

  auto err = variant_of<ev::Error>(R"({"type":"error","code":"rate_limited","message":"Slow down.","extra":[{}]})");
  EXPECT_EQ(err, (ev::Error{ErrorCode::RateLimited, "Slow down."}));
  // An enum value may also be a map with the variant as its key and null as its value, hence
  // "expected string or map" in the fault for a code of 3.
  EXPECT_EQ(variant_of<ev::Error>(R"(["error",{"banned":null},"m"])"), (ev::Error{ErrorCode::Banned, "m"}));

  // One list mixes both record forms. The array elements run id, channel_id, author, content,
  // created_at, edited_at, reply_to, reactions, attachments, so 5, 6 and 10 are created_at,
  // edited_at and reply_to.
  auto hist = variant_of<ev::History>(R"({"type":"history","channel_id":-3,"complete":false,"messages":[)" + kMessage +
                                      R"(,[11,2,"bob","yo",5,6,10,[["👍",["alice"]]],[["f","a.png","image/png",9]]]]})");
  // Must stop the test on a wrong size, since messages[1] below would index past the end.
  ASSERT_EQ(hist.messages.size(), 2u);
  EXPECT_EQ(hist.channel_id, -3);
  EXPECT_FALSE(hist.complete);
  EXPECT_EQ(hist.messages[1].edited_at, 6);
  EXPECT_EQ(hist.messages[1].reply_to, 10);
  EXPECT_EQ(hist.messages[1].reactions, (std::vector<Reaction>{{"👍", {"alice"}}}));
  // The array gives four of the six values; the last two fall back to 0.
  EXPECT_EQ(hist.messages[1].attachments, (std::vector<Attachment>{{"f", "a.png", "image/png", 9, 0, 0}}));

  EXPECT_EQ(variant_of<ev::InviteCreated>(R"(["invite_created","abc","tovra://h/abc/fp"])"),
            (ev::InviteCreated{"abc", "tovra://h/abc/fp"}));

  // Four ways to give no `before`: key left out, null, array cut short, null in the array. Leaving
  // out participants too is a length fault, as `["voice_ready",1]` shows in FaultTexts.
  for (const char* ev : {R"({"type":"voice_ready","session":3,"participants":[]})",
                         R"({"type":"voice_ready","session":3,"participants":[],"before":null})",
                         R"(["voice_ready",3,[]])", R"(["voice_ready",3,[],null])"}) {
    auto vr = variant_of<ev::VoiceReady>(ev);
    EXPECT_EQ(vr.session, 3u) << ev;
    EXPECT_EQ(vr.before, std::nullopt) << ev;
  }
  // The object names self_deaf alone, so the other flag must read as false.
  auto vr = variant_of<ev::VoiceReady>(R"({"type":"voice_ready","session":3,"participants":[],"before":{"self_deaf":true}})");
  EXPECT_EQ(vr.before, (SelfVoiceState{false, true}));

  // A nonce left out reads as an empty string, not as an absent value. Unlike `before`, it may not
  // be null.
  auto no_nonce = variant_of<ev::MessageCreated>(R"({"type":"message_created","message":)" + kMessage + "}");
  EXPECT_EQ(no_nonce.nonce, std::optional<std::string>(""));
  // One element of two is enough because the nonce comes last and is filled in; with no element at
  // all the length fault is raised.
  auto short_array = variant_of<ev::MessageCreated>(R"(["message_created",)" + kMessage + "]");
  EXPECT_EQ(short_array.nonce, std::optional<std::string>(""));
  auto with_nonce = variant_of<ev::MessageCreated>(R"(["message_created",)" + kMessage + R"(,"n-1"])");
  EXPECT_EQ(with_nonce.nonce, std::optional<std::string>("n-1"));
  EXPECT_EQ(with_nonce.message.author, "alice");

  // The largest i64 must arrive exactly. A detour through a double would round it up to
  // 9223372036854775808.
  EXPECT_EQ(variant_of<ev::MessageDeleted>(R"(["message_deleted",-1,9223372036854775807])"),
            (ev::MessageDeleted{-1, 9223372036854775807}));
  EXPECT_EQ(variant_of<ev::Typing>(R"(["typing",5,"u"])"), (ev::Typing{5, "u"}));
  EXPECT_EQ(variant_of<ev::ChannelUpserted>(R"({"type":"channel_upserted","channel":{"id":1,"kind":"voice","name":"Talk"}})")
                .channel.kind,
            ChannelKind::Voice);
  EXPECT_TRUE(std::holds_alternative<ev::Ok>(event_of(R"(["ok"])")));
}

TEST(EventReader, FullTextCarriesFramePrefixAndPlace) {
  struct Case {
    std::string body;
    std::string text;
  } cases[] = {
      // First-pass faults are placed where the reader met them.
      {R"({"re":0,"ev":{"type":5}})",
       "malformed control frame: invalid type: integer `5`, expected variant identifier at line 1 column 22"},
      {R"({"re":0,"ev":null})",
       "malformed control frame: invalid type: null, expected internally tagged enum Event at line 1 column 17"},
      // Second-pass faults are placed where the frame object closed.
      {R"({"re":0,"ev":["typing",5]})",
       "malformed control frame: invalid length 1, expected struct variant Event::Typing with 2 elements at line 1 "
       "column 26"},
      {"{\"re\":0,\n\"ev\":{\"type\":\"pong\"}\n}",
       "malformed control frame: missing field `t` at line 3 column 1"},
      {R"([0,{"type":"pong","t":-1}])",
       "malformed control frame: invalid value: integer `-1`, expected u64 at line 1 column 26"},
  };
  for (const auto& c : cases) EXPECT_EQ(test::frame_fault_text(c.body), c.text) << c.body;
}

TEST(EventReader, StandsAfterTheValueAndKeepsNothingOfAFailure) {
  // The blank and the comma stand for the rest of an enclosing document. read_event takes one
  // value and must not report them as trailing characters.
  std::string doc = R"({"type":"pong","t":5} ,)";
  json::Reader r(doc);
  Event e;
  ASSERT_TRUE(read_event(r, e).ok());
  EXPECT_EQ(e, Event(ev::Pong{5}));
  EXPECT_EQ(r.peek(), ',');

  // A ready whose last list fails leaves no partly filled snapshot behind.
  std::string bad = R"({"type":"ready","me":["u","n","member",true],"server":["S"],"channels":[],"members":[],"voice":[],"relations":[["u","x"]]})";
  json::Reader r2(bad);
  // Starting from Kicked lets the last check tell a reset from an untouched target: a failed read
  // must replace the old event with Unknown.
  Event e2 = ev::Kicked{"before"};
  EXPECT_FALSE(read_event(r2, e2).ok());
  EXPECT_TRUE(std::holds_alternative<ev::Unknown>(e2));
}
