/*
 * Pins the exact JSON text that requests are written as. The first two tests drive json::Writer
 * directly, while the rest of the output checks go through written(), which runs write_request on
 * a fresh writer. Mostly whole strings are compared, so key order and the lack of spaces count as
 * much as the values. The last test ties the table of op words to the Request variant.
 */
#include <gtest/gtest.h>

#include <string>

#include "proto/json_writer.h"
#include "proto/request_codec.h"

using namespace tovra;

namespace {

std::string written(const Request& r) {
  json::Writer w;
  write_request(w, r);
  return w.take();
}

}  // namespace

TEST(JsonWriter, EscapesExactlyTheControlSet) {
  json::Writer w;
  // The slash, 0x7f and the UTF-8 bytes must pass through unchanged. 0x01 and 0x1f have no short
  // escape, so they take the four-digit form in lowercase hex.
  w.string("a\nb\tc\x01\xc3\xa9/\x7f\"\\\b\f\r\x1f");
  EXPECT_EQ(w.text(), "\"a\\nb\\tc\\u0001\xc3\xa9/\x7f\\\"\\\\\\b\\f\\r\\u001f\"");
}

TEST(JsonWriter, CompactWithCommasAndFullIntegerRange) {
  json::Writer w;
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.unsigned_integer(18446744073709551615u);
  // Spelled as a subtraction because 9223372036854775808 does not fit a signed 64-bit integer and
  // so cannot simply be negated.
  w.signed_integer(-9223372036854775807 - 1);
  w.boolean(false);
  w.null();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.key("b");
  // The bits split into 111110, 111111 and 1111 padded with zeros: 62, 63 and 60. That covers both
  // characters in which base64url differs from plain base64, and shows that no '=' follows.
  w.bytes(std::vector<std::uint8_t>{0xfb, 0xff});
  w.end_object();
  EXPECT_EQ(w.text(), R"({"a":[18446744073709551615,-9223372036854775808,false,null,{},[]],"b":"-_8"})");
}

TEST(RequestWriter, EveryShapeOfField) {
  // An unset optional is written as null. Empty lists differ by field: attachments and viewers
  // lose their key, roles and keys stay as [].
  struct Case {
    Request req;
    const char* json;
  } cases[] = {
      {req::SendMessage{5, "hi", std::nullopt, "n1", {}},
       R"({"op":"send_message","channel_id":5,"content":"hi","reply_to":null,"nonce":"n1"})"},
      {req::SendMessage{-5, "hi", 9, "n1", {"f1", "f2"}},
       R"({"op":"send_message","channel_id":-5,"content":"hi","reply_to":9,"nonce":"n1","attachments":["f1","f2"]})"},
      {req::FetchHistory{3, std::nullopt, 50}, R"({"op":"fetch_history","channel_id":3,"before":null,"limit":50})"},
      {req::CreateInvite{}, R"({"op":"create_invite","max_uses":null,"expires_secs":null})"},
      {req::UpdateRole{4, std::nullopt, 0xff0000u, std::nullopt, std::nullopt, -1},
       R"({"op":"update_role","role_id":4,"name":null,"color":16711680,"perms":null,"hoist":null,"shift":-1})"},
      {req::SetMemberRoles{"u", {}}, R"({"op":"set_member_roles","user_id":"u","roles":[]})"},
      {req::E2eeKeys{7, {}}, R"({"op":"e2ee_keys","epoch":7,"keys":[]})"},
      {req::E2eeKeys{1, {WrappedKey{3, {1, 2}, {0xff}}}},
       R"({"op":"e2ee_keys","epoch":1,"keys":[{"to":3,"nonce":"AQI","ct":"_w"}]})"},
      {req::Publish{TrackInfo{0, TrackKind::Mic, 0, 0, 0, {}}},
       R"({"op":"publish","track":{"id":0,"kind":"mic","width":0,"height":0,"fps":0}})"},
      {req::Publish{TrackInfo{2, TrackKind::ScreenAudio, 1, 2, 3, {4, 5}}},
       R"({"op":"publish","track":{"id":2,"kind":"screen_audio","width":1,"height":2,"fps":3,"viewers":[4,5]}})"},
      {req::Ping{18446744073709551615u}, R"({"op":"ping","t":18446744073709551615})"},
      {req::VoiceLeave{}, R"({"op":"voice_leave"})"},
      {req::ListBugs{}, R"({"op":"list_bugs"})"},
      {req::Unknown{}, R"({"op":"unknown"})"},
      {req::CreateChannel{"lobby", ChannelKind::Voice}, R"({"op":"create_channel","name":"lobby","kind":"voice"})"},
      {req::SetRole{"u", MemberRole::Admin}, R"({"op":"set_role","user_id":"u","role":"admin"})"},
      {req::SetBugStatus{2, BugStatus::Rejected}, R"({"op":"set_bug_status","id":2,"status":"rejected"})"},
      {req::ReportBug{BugReport{"t", "", "0.6.4", "linux", "l\n"}},
       R"({"op":"report_bug","report":{"title":"t","body":"","app_version":"0.6.4","os":"linux","log":"l\n"}})"},
      {req::VoiceJoin{1, "pub=", "sig", true, false},
       R"({"op":"voice_join","channel_id":1,"e2ee_pub":"pub=","e2ee_sig":"sig","self_mute":true,"self_deaf":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.req), c.json);
}

TEST(RequestWriter, LoginSignatureIs86Base64Characters) {
  req::Login login{1, "user", Bytes(64, 0xab), "Ann", std::nullopt, "Tovra 0.6.4"};
  std::string json = written(login);
  std::string sig = json.substr(json.find("\"sig\":\"") + 7);
  sig = sig.substr(0, sig.find('"'));
  // 64 bytes are 512 bits: 85 groups of six and two bits over, so 86 characters without padding.
  EXPECT_EQ(sig.size(), 86u);
  EXPECT_EQ(json.substr(0, 37), R"({"op":"login","proto":1,"user_id":"us)");
  EXPECT_NE(json.find(R"("name":"Ann","invite":null,"client":"Tovra 0.6.4"})"), std::string::npos);
}

TEST(RequestWriter, EveryVariantHasItsOpWord) {
  EXPECT_EQ(kRequestOps.size() + 1, std::variant_size_v<Request>);
  EXPECT_EQ(request_op_index("login"), 0u);
  EXPECT_EQ(request_op_index("open_dm"), 45u);
  EXPECT_EQ(request_op_index("unknown"), 46u);
  // Lookup is case-sensitive, and a word that is not found shares the index of "unknown".
  EXPECT_EQ(request_op_index("Login"), 46u);
  // A word listed twice would fail here, as one lookup cannot return both positions.
  for (std::size_t i = 0; i < kRequestOps.size(); ++i) EXPECT_EQ(request_op_index(kRequestOps[i]), i);
}
