// Every request decodes from its object form and from its array form to the
// same value; defaults, none and the accepted alternative forms.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include "proto/request_codec.h"
#include "server/codec/control_frames.h"

namespace tovra {
namespace {

// Wraps one request in an object-form frame, decodes it and returns the request alone, so the
// tables can list requests without an envelope. The request goes in as JSON text, which lets the
// helper take the object and the array form alike. The body dies on return, so a Request must own
// its strings and lists for the callers' comparisons to hold.
Request decode_req(std::string_view req_json, std::uint64_t id = 9) {
  std::string body = R"({"id":)" + std::to_string(id) + R"(,"req":)" + std::string(req_json) + "}";
  auto r = framing::decode_client_frame(body);
  // EXPECT is needed here, since ASSERT_TRUE returns without a value and would not compile in a
  // function that returns a Request. The test therefore runs on, and ok() has to be checked again
  // before r is dereferenced.
  EXPECT_TRUE(r.ok()) << body << "\n" << (r.ok() ? "" : r.error().text());
  // The failure is already recorded above, so returning Unknown cannot hide it, even for a row
  // that expects Unknown.
  if (!r.ok()) return req::Unknown{};
  EXPECT_EQ(r->id, id);
  return r->req;
}

// Holds one request in both forms with the value that both must give. Several rows sit on the edge
// of a range: 255 for the u8 track, 65535 for the u16 epoch, 4294967295 for the u32 session. The
// lowest i32 is written -2147483647 - 1 because 2147483648 alone does not fit an int. Repeated
// list entries, such as the roles 3,3, must be kept and not merged.
struct BothForms {
  std::string_view object;
  // Fields go by position after the op word, and records inside a request do the same: a track is
  // [1,"camera",640,480,30,[2,3]]. Changing the order of a request's fields thus changes the
  // meaning of its array form and leaves the object form alone.
  std::string_view array;
  Request want;
};

// "AAEC" is the bytes 00 01 02, "AwQ" the bytes 03 04.
const BothForms kEveryRequest[] = {
    {R"({"op":"login","proto":1,"user_id":"U","sig":"AAEC","name":"Ann","invite":"inv","client":"tovra"})",
     R"(["login",1,"U","AAEC","Ann","inv","tovra"])",
     req::Login{1, "U", {0, 1, 2}, "Ann", "inv", "tovra"}},
    {R"({"op":"send_message","channel_id":3,"content":"hi","reply_to":9,"nonce":"n1","attachments":["f","f"]})",
     R"(["send_message",3,"hi",9,"n1",["f","f"]])", req::SendMessage{3, "hi", 9, "n1", {"f", "f"}}},
    {R"({"op":"edit_message","message_id":4,"content":""})", R"(["edit_message",4,""])", req::EditMessage{4, ""}},
    {R"({"op":"delete_message","message_id":-4})", R"(["delete_message",-4])", req::DeleteMessage{-4}},
    {R"({"op":"react","message_id":4,"emoji":"👍","add":true})", R"(["react",4,"👍",true])",
     req::React{4, "👍", true}},
    {R"({"op":"fetch_history","channel_id":3,"before":100,"limit":50})", R"(["fetch_history",3,100,50])",
     req::FetchHistory{3, 100, 50}},
    {R"({"op":"typing","channel_id":3})", R"(["typing",3])", req::Typing{3}},
    {R"({"op":"create_channel","name":"general","kind":"voice"})", R"(["create_channel","general","voice"])",
     req::CreateChannel{"general", ChannelKind::Voice}},
    {R"({"op":"update_channel","channel_id":3,"name":"n","topic":""})", R"(["update_channel",3,"n",""])",
     req::UpdateChannel{3, "n", ""}},
    {R"({"op":"delete_channel","channel_id":3})", R"(["delete_channel",3])", req::DeleteChannel{3}},
    {R"({"op":"create_invite","max_uses":5,"expires_secs":3600})", R"(["create_invite",5,3600])",
     req::CreateInvite{5, 3600}},
    {R"({"op":"set_role","user_id":"U","role":"admin"})", R"(["set_role","U","admin"])",
     req::SetRole{"U", MemberRole::Admin}},
    {R"({"op":"kick","user_id":"U"})", R"(["kick","U"])", req::Kick{"U"}},
    {R"({"op":"ban","user_id":"U"})", R"(["ban","U"])", req::Ban{"U"}},
    {R"({"op":"update_profile","name":"Bob"})", R"(["update_profile","Bob"])", req::UpdateProfile{"Bob"}},
    {R"({"op":"update_server","name":"S","description":"d"})", R"(["update_server","S","d"])",
     req::UpdateServer{"S", "d"}},
    {R"({"op":"voice_join","channel_id":3,"e2ee_pub":"p","e2ee_sig":"s","self_mute":true,"self_deaf":false})",
     R"(["voice_join",3,"p","s",true,false])", req::VoiceJoin{3, "p", "s", true, false}},
    {R"({"op":"voice_leave"})", R"(["voice_leave"])", req::VoiceLeave{}},
    {R"({"op":"voice_state","self_mute":true,"self_deaf":true})", R"(["voice_state",true,true])",
     req::VoiceState{true, true}},
    {R"({"op":"publish","track":{"id":1,"kind":"camera","width":640,"height":480,"fps":30,"viewers":[2,3]}})",
     R"(["publish",[1,"camera",640,480,30,[2,3]]])",
     req::Publish{TrackInfo{1, TrackKind::Camera, 640, 480, 30, {2, 3}}}},
    {R"({"op":"unpublish","track":255})", R"(["unpublish",255])", req::Unpublish{255}},
    {R"({"op":"subscribe","session":4294967295,"track":1})", R"(["subscribe",4294967295,1])",
     req::Subscribe{4294967295u, 1}},
    {R"({"op":"unsubscribe","session":2,"track":1})", R"(["unsubscribe",2,1])", req::Unsubscribe{2, 1}},
    {R"({"op":"request_keyframe","session":3,"track":1})", R"(["request_keyframe",3,1])",
     req::RequestKeyframe{3, 1}},
    {R"({"op":"e2ee_keys","epoch":65535,"keys":[{"to":3,"nonce":"AAEC","ct":"AwQ"}]})",
     R"(["e2ee_keys",65535,[[3,"AAEC","AwQ"]]])", req::E2eeKeys{65535, {WrappedKey{3, {0, 1, 2}, {3, 4}}}}},
    {R"({"op":"ping","t":18446744073709551615})", R"(["ping",18446744073709551615])",
     req::Ping{18446744073709551615ull}},
    {R"({"op":"create_role","name":"Mods","color":4294967295,"perms":18446744073709551615,"hoist":true})",
     R"(["create_role","Mods",4294967295,18446744073709551615,true])",
     req::CreateRole{"Mods", 4294967295u, 18446744073709551615ull, true}},
    {R"({"op":"update_role","role_id":7,"name":"n","color":1,"perms":2,"hoist":false,"shift":-2147483648})",
     R"(["update_role",7,"n",1,2,false,-2147483648])", req::UpdateRole{7, "n", 1, 2, false, -2147483647 - 1}},
    {R"({"op":"delete_role","role_id":-5})", R"(["delete_role",-5])", req::DeleteRole{-5}},
    {R"({"op":"set_member_roles","user_id":"U","roles":[3,3]})", R"(["set_member_roles","U",[3,3]])",
     req::SetMemberRoles{"U", {3, 3}}},
    {R"({"op":"set_avatar","file_id":"f"})", R"(["set_avatar","f"])", req::SetAvatar{"f"}},
    {R"({"op":"add_emoji","name":"party","file_id":"f","animated":true})", R"(["add_emoji","party","f",true])",
     req::AddEmoji{"party", "f", true}},
    {R"({"op":"remove_emoji","id":"e"})", R"(["remove_emoji","e"])", req::RemoveEmoji{"e"}},
    {R"({"op":"rename_emoji","id":"e","name":"new"})", R"(["rename_emoji","e","new"])",
     req::RenameEmoji{"e", "new"}},
    {R"({"op":"friend_request","user_id":"U"})", R"(["friend_request","U"])", req::FriendRequest{"U"}},
    {R"({"op":"friend_accept","user_id":"U"})", R"(["friend_accept","U"])", req::FriendAccept{"U"}},
    {R"({"op":"friend_remove","user_id":"U"})", R"(["friend_remove","U"])", req::FriendRemove{"U"}},
    {R"({"op":"block","user_id":"U"})", R"(["block","U"])", req::Block{"U"}},
    {R"({"op":"unblock","user_id":""})", R"(["unblock",""])", req::Unblock{""}},
    {R"({"op":"set_server_icon","file_id":"f"})", R"(["set_server_icon","f"])", req::SetServerIcon{"f"}},
    {R"({"op":"set_giphy_key","key":""})", R"(["set_giphy_key",""])", req::SetGiphyKey{""}},
    {R"({"op":"report_bug","report":{"title":"t","body":"b","app_version":"v","os":"o","log":"l"}})",
     R"(["report_bug",["t","b","v","o","l"]])", req::ReportBug{BugReport{"t", "b", "v", "o", "l"}}},
    {R"({"op":"list_bugs"})", R"(["list_bugs"])", req::ListBugs{}},
    {R"({"op":"set_bug_status","id":5,"status":"fixed"})", R"(["set_bug_status",5,"fixed"])",
     req::SetBugStatus{5, BugStatus::Fixed}},
    {R"({"op":"set_bug_reports","on":false})", R"(["set_bug_reports",false])", req::SetBugReports{false}},
    {R"({"op":"open_dm","user_id":"U"})", R"(["open_dm","U"])", req::OpenDm{"U"}},
    {R"({"op":"frobnicate","x":[1,{"y":null}]})", R"(["frobnicate"])", req::Unknown{}},
};

TEST(DecodeRequests, EveryOpInBothForms) {
  // Together with the index check below, this forces one row for each alternative: row i must hold
  // alternative i, from Login at 0 to Unknown at 46, and equal sizes leave no gap at the end. A
  // request type added without a row stops the test here, before anything is decoded.
  ASSERT_EQ(std::size(kEveryRequest), std::variant_size_v<Request>);
  for (std::size_t i = 0; i < std::size(kEveryRequest); ++i) {
    const auto& c = kEveryRequest[i];
    // The index is taken from the expected value and not from the decoder, so this checks the
    // table itself. A row left out in the middle would shift all later ones, hence the stop at the
    // first mismatch.
    ASSERT_EQ(c.want.index(), i) << "table out of declaration order at " << c.object;
    EXPECT_EQ(decode_req(c.object), c.want) << c.object;
    EXPECT_EQ(decode_req(c.array), c.want) << c.array;
  }
}

TEST(DecodeRequests, FrameFormsAndKeyOrder) {
  Request want = req::Ping{5};
  for (std::string_view body : {
           R"({"id":7,"req":{"op":"ping","t":5}})",
           R"({"req":{"t":5,"op":"ping"},"id":7})",
           R"([7,{"op":"ping","t":5}])",
           R"([7,["ping",5]])",
           R"( {"id":7,"x":[[{"a":[1,{}]}],null],"req":{"op":"ping","t":5}} )",
           "{\"i\\u0064\":7,\"req\":{\"op\":\"p\\u0069ng\",\"\\u0074\":5}}\r\n\t",
       }) {
    auto r = framing::decode_client_frame(body);
    ASSERT_TRUE(r.ok()) << body << "\n" << r.error().text();
    EXPECT_EQ(r->id, 7u);
    EXPECT_EQ(r->req, want) << body;
  }
  // The largest u64 still decodes exactly. One more is read as a floating point number and
  // refused, as the fault table shows, instead of being rounded to a nearby id.
  auto max = framing::decode_client_frame(R"({"id":18446744073709551615,"req":{"op":"voice_leave"}})");
  ASSERT_TRUE(max.ok());
  EXPECT_EQ(max->id, 18446744073709551615ull);
  std::string bytes = R"({"id":0,"req":["list_bugs"]})";
  // The decoder also takes raw bytes. The span merely points at them, so the string has to stay
  // alive during the call, which is why it has a name of its own.
  auto from_span = framing::decode_client_frame(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(from_span.ok());
  EXPECT_EQ(from_span->req, Request(req::ListBugs{}));
}

// What absent keys, null and the short array forms become.
TEST(DecodeRequests, DefaultsAndNone) {
  struct Case {
    // An enum may be a word or a map with that word as its single key, so {"voice":null} equals
    // "voice". Keys a request does not have are not checked for kind: ping decodes with
    // "channel_id":"ignored". Op words that match nothing give Unknown and not a fault.
    std::string_view req;
    Request want;
  };
  // An optional field is none when it is absent, null or cut off the end of an array, while an
  // empty string is a value: "description":"" differs from no description. Fields with a plain
  // default take it by absence alone: client, nonce and shift become "", "" and 0, and the fault
  // tables refuse null for them. That is why the update_role row with four nulls stops before
  // shift. In an array, fields can be left out only from the end; an optional one in the middle
  // needs null to hold its place.
  const Case cases[] = {
      {R"({"op":"login","proto":2,"user_id":"","sig":"","name":""})", req::Login{2, "", {}, "", std::nullopt, ""}},
      {R"({"op":"login","proto":1,"user_id":"u","sig":"AAEC","name":"n","invite":null})",
       req::Login{1, "u", {0, 1, 2}, "n", std::nullopt, ""}},
      {R"(["login",1,"u","AAEC","n"])", req::Login{1, "u", {0, 1, 2}, "n", std::nullopt, ""}},
      // Padding and surrounding white space around Base64 are dropped.
      {R"({"op":"login","proto":1,"user_id":"u","sig":"  AAEC= ","name":"n"})",
       req::Login{1, "u", {0, 1, 2}, "n", std::nullopt, ""}},
      {"{\"op\":\"login\",\"proto\":1,\"user_id\":\"u\",\"sig\":\"\\u00a0AAEC\\n\",\"name\":\"n\"}",
       req::Login{1, "u", {0, 1, 2}, "n", std::nullopt, ""}},
      {R"({"content":"","channel_id":1,"op":"send_message"})", req::SendMessage{1, "", std::nullopt, "", {}}},
      {R"({"op":"send_message","channel_id":-5,"content":"x","reply_to":null})",
       req::SendMessage{-5, "x", std::nullopt, "", {}}},
      {R"(["send_message",9223372036854775807,"x"])",
       req::SendMessage{9223372036854775807ll, "x", std::nullopt, "", {}}},
      {R"({"op":"fetch_history","channel_id":1,"before":null,"limit":0})", req::FetchHistory{1, std::nullopt, 0}},
      {R"({"op":"update_channel","channel_id":1})", req::UpdateChannel{1, std::nullopt, std::nullopt}},
      {R"(["update_channel",1,null])", req::UpdateChannel{1, std::nullopt, std::nullopt}},
      {R"({"op":"create_invite"})", req::CreateInvite{}},
      {R"({"op":"create_invite","max_uses":null,"expires_secs":null})", req::CreateInvite{}},
      {R"(["create_invite"])", req::CreateInvite{}},
      {R"({"op":"create_invite","max_uses":4294967295,"expires_secs":18446744073709551615})",
       req::CreateInvite{4294967295u, 18446744073709551615ull}},
      {R"({"op":"create_channel","name":"x","kind":{"voice":null}})", req::CreateChannel{"x", ChannelKind::Voice}},
      {R"({"op":"create_channel","name":"x","kind":{"text":{}}})", req::CreateChannel{"x", ChannelKind::Text}},
      {R"({"op":"set_role","user_id":"u","role":"owner"})", req::SetRole{"u", MemberRole::Owner}},
      {R"({"op":"set_avatar"})", req::SetAvatar{}},
      {R"({"op":"set_avatar","file_id":null})", req::SetAvatar{}},
      {R"(["set_avatar"])", req::SetAvatar{}},
      {R"({"op":"ban","user_id":"u","reason":{"a":[1]}})", req::Ban{"u"}},
      {R"({"op":"create_role","name":"r","color":1,"perms":2})", req::CreateRole{"r", 1, 2, false}},
      {R"(["create_role","r",1,2])", req::CreateRole{"r", 1, 2, false}},
      {R"({"op":"update_role","role_id":7})", req::UpdateRole{7, {}, {}, {}, {}, 0}},
      {R"({"op":"update_role","role_id":7,"hoist":null})", req::UpdateRole{7, {}, {}, {}, {}, 0}},
      {R"(["update_role",7])", req::UpdateRole{7, {}, {}, {}, {}, 0}},
      {R"(["update_role",7,null,null,null,null])", req::UpdateRole{7, {}, {}, {}, {}, 0}},
      {R"({"op":"set_member_roles","user_id":"u","roles":[]})", req::SetMemberRoles{"u", {}}},
      {R"({"op":"add_emoji","name":"n","file_id":"f"})", req::AddEmoji{"n", "f", false}},
      {R"({"op":"voice_join","channel_id":1,"e2ee_pub":"","e2ee_sig":"","self_mute":false,"self_deaf":true})",
       req::VoiceJoin{1, "", "", false, true}},
      {R"({"op":"publish","track":{"id":0,"kind":"screen_audio"}})",
       req::Publish{TrackInfo{0, TrackKind::ScreenAudio, 0, 0, 0, {}}}},
      {R"({"op":"publish","track":[2,{"mic":null}]})", req::Publish{TrackInfo{2, TrackKind::Mic, 0, 0, 0, {}}}},
      {R"({"op":"e2ee_keys","epoch":0,"keys":[]})", req::E2eeKeys{0, {}}},
      {R"({"op":"e2ee_keys","epoch":1,"keys":[{"to":7,"nonce":"","ct":" AwQ= "}]})",
       req::E2eeKeys{1, {WrappedKey{7, {}, {3, 4}}}}},
      {R"({"op":"update_server"})", req::UpdateServer{}},
      {R"({"op":"update_server","name":null,"description":null})", req::UpdateServer{}},
      {R"({"op":"update_server","description":""})", req::UpdateServer{std::nullopt, ""}},
      {R"(["update_server","a"])", req::UpdateServer{"a", std::nullopt}},
      {R"({"op":"set_server_icon","file_id":null})", req::SetServerIcon{}},
      {R"(["set_server_icon"])", req::SetServerIcon{}},
      {R"({"op":"set_giphy_key","key":"k","other":5})", req::SetGiphyKey{"k"}},
      {R"({"op":"report_bug","report":{}})", req::ReportBug{}},
      {R"({"op":"report_bug","report":{"title":"t","extra":[null]}})", req::ReportBug{BugReport{"t", "", "", "", ""}}},
      {R"(["report_bug",["t","b"]])", req::ReportBug{BugReport{"t", "b", "", "", ""}}},
      {R"({"op":"set_bug_status","id":-5,"status":{"fixed":null}})", req::SetBugStatus{-5, BugStatus::Fixed}},
      {R"({"op":"list_bugs","limit":5})", req::ListBugs{}},
      {R"({"op":"voice_leave","channel_id":3})", req::VoiceLeave{}},
      {R"({"op":"ping","t":0,"channel_id":"ignored"})", req::Ping{0}},
      {R"({"op":"block","user_id":"0123456789012345678901234567890123456789012"})",
       req::Block{"0123456789012345678901234567890123456789012"}},
      // Case, "unknown" itself and words of the file stream select the catch-all.
      {R"({"op":"PING","t":1})", req::Unknown{}},
      {R"({"op":"unknown"})", req::Unknown{}},
      {R"({"op":"get","id":"x"})", req::Unknown{}},
      {R"({"op":""})", req::Unknown{}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_req(c.req), c.want) << c.req;
}

TEST(DecodeRequests, TextIsTakenUnchanged) {
  // Escapes resolved, nothing trimmed, cleaned or limited.
  auto r = decode_req(R"({"op":"send_message","channel_id":1,"content":"  a\"b\\c\n\u00e9\ud83d\ude00 "})");
  EXPECT_EQ(r, Request(req::SendMessage{1, "  a\"b\\c\n\xc3\xa9\xf0\x9f\x98\x80 ", std::nullopt, "", {}}));
  // This makes 524288 bytes. The expected value is built from the same string, so a cut anywhere
  // in the text would show as a difference.
  std::string big(1 << 19, 'x');
  auto long_text = decode_req(R"({"op":"update_profile","name":")" + big + "\"}");
  EXPECT_EQ(long_text, Request(req::UpdateProfile{big}));
}

// The op words and the alternatives of Request are two lists that must stay in step. This test
// ties a word to its place in kRequestOps, and the test of all ops ties an alternative to its
// place in the variant.
TEST(DecodeRequests, OpIndexMatchesDeclarationOrder) {
  for (std::size_t i = 0; i < kRequestOps.size(); ++i) EXPECT_EQ(request_op_index(kRequestOps[i]), i);
  // 46 is also the index of Unknown in the variant, one past OpenDm at 45. Adding a request type
  // moves it, and the three numbers here have to move along.
  EXPECT_EQ(request_op_index("unknown"), 46u);
  EXPECT_EQ(request_op_index("Login"), 46u);
  EXPECT_EQ(request_op_index(" login"), 46u);
}

}  // namespace
}  // namespace tovra
